// The text forms of byte values in frames and state records: hex, base64 and UUIDs.
#include "proto/values.hpp"

#include <limits>

#include "core/text/base64.hpp"
#include "core/text/hex.hpp"

namespace norv::proto {

namespace {

// Returns a reference into `v`, so the result must not outlive it. Any other type throws, with
// `what` naming the expected form.
const std::string& string_of(const json::Content& v, std::string_view what) {
  if (!v.is_string()) invalid_type(v, what);
  return v.s;
}
}  // namespace

std::string found(const json::Content& v) { return v.is_null() ? "unit value" : json::describe(v); }

void invalid_type(const json::Content& v, std::string_view what) {
  throw json::JsonReadError("invalid type: " + found(v) + ", expected " + std::string(what));
}
void invalid_value(const json::Content& v, std::string_view what) {
  throw json::JsonReadError("invalid value: " + found(v) + ", expected " + std::string(what));
}

// A malformed id is rethrown as JsonReadError with the same message, so callers have one error
// type to handle for bad input.
cas::Cid read_cid(const json::Content& v) {
  const std::string& s = string_of(v, "a string");
  try {
    return cas::Cid::from_hex(s);
  } catch (const ValueError& e) {
    throw json::JsonReadError(e.what());
  }
}

// A path hash is read by the same rules as a content id, and only its raw bytes are kept.
PathHash read_path_hash(const json::Content& v) { return read_cid(v).bytes; }

std::vector<uint8_t> base64_decode_field(const json::Content& v) {
  std::vector<uint8_t> out;
  // The type check in string_of runs first, so a non-string reports an invalid type rather than
  // "expected base64".
  if (!text::base64_decode_lenient(string_of(v, "a string"), out)) throw json::JsonReadError("expected base64");
  return out;
}

Uuid read_uuid(const json::Content& v) {
  const std::string& s = string_of(v, "a formatted UUID string");
  try {
    return Uuid::parse(s);
  } catch (const uuid::UuidParseError& e) {
    throw json::JsonReadError(e.what());
  }
}

int64_t read_i64(const json::Content& v) {
  using T = json::Content::Type;
  if (v.type == T::I64) return v.i;
  if (v.type == T::U64) {
    // Checked before the cast: 9223372036854775807 passes, while 9223372036854775808 would not fit
    // and is refused.
    if (v.u > uint64_t(std::numeric_limits<int64_t>::max())) invalid_value(v, "i64");
    return int64_t(v.u);
  }
  invalid_type(v, "i64");
}

uint64_t read_u64(const json::Content& v) {
  using T = json::Content::Type;
  if (v.type == T::U64) return v.u;
  // A signed number is refused whatever its value; it is reported as an invalid value because it
  // is still an integer, just not one accepted here.
  if (v.type == T::I64) invalid_value(v, "u64");
  invalid_type(v, "u64");
}

uint32_t read_u32(const json::Content& v) {
  using T = json::Content::Type;
  if (v.type == T::U64) {
    // The range is checked before narrowing, which would otherwise wrap: 4294967295 passes,
    // 4294967296 would become 0.
    if (v.u > std::numeric_limits<uint32_t>::max()) invalid_value(v, "u32");
    return uint32_t(v.u);
  }
  if (v.type == T::I64) invalid_value(v, "u32");
  invalid_type(v, "u32");
}

// Nothing is converted: 0, 1 or the string "true" is an invalid type.
bool read_bool(const json::Content& v) {
  if (v.type != json::Content::Type::Bool) invalid_type(v, "a boolean");
  return v.b;
}

std::string read_text(const json::Content& v) { return string_of(v, "a string"); }

// Appends to `out` without clearing it. Hex digits need no JSON escaping, so the quotes are added
// directly.
void write_cid(std::string& out, const cas::Cid& c) {
  out += '"';
  out += c.to_hex();
  out += '"';
}

// Empty input still writes a pair of quotes, so the field stays a valid JSON string.
void base64_encode_field(std::string& out, std::span<const uint8_t> bytes) {
  out += '"';
  out += text::base64_encode(bytes);
  out += '"';
}

void write_uuid(std::string& out, const Uuid& u) {
  out += '"';
  out += u.to_text();
  out += '"';
}

}  // namespace norv::proto
