#include "proto/values.hpp"

#include <limits>

#include "core/text/base64.hpp"
#include "core/text/hex.hpp"

namespace norv::proto {

namespace {

[[noreturn]] void uuid_fail(const std::string& why) { throw ValueError("UUID parsing failed: " + why); }

const std::string& string_of(const json::Content& v, std::string_view what) {
  if (!v.is_string()) invalid_type(v, what);
  return v.s;
}
}  // namespace

std::string Uuid::to_text() const {
  std::string h = text::hex_lower(bytes);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Uuid Uuid::parse(std::string_view t) {
  std::string_view body = t;
  if (t.size() == 45 && t.substr(0, 9) == "urn:uuid:") body = t.substr(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') body = t.substr(1, 36);
  Uuid u;
  size_t digits = 0;
  if (body.size() == 32) {
    for (size_t i = 0; i < 32; ++i) {
      int n = text::hex_digit(body[i]);
      if (n < 0) uuid_fail("invalid character at position " + std::to_string(i + 1));
      u.bytes[i / 2] = uint8_t(u.bytes[i / 2] << 4 | n);
    }
    return u;
  }
  if (body.size() != 36) uuid_fail("invalid length: expected 32 or 36 characters, found " + std::to_string(t.size()));
  static constexpr size_t groups[5] = {8, 4, 4, 4, 12};
  size_t p = 0;
  for (int g = 0; g < 5; ++g) {
    for (size_t k = 0; k < groups[g]; ++k, ++p) {
      if (body[p] == '-') uuid_fail("invalid group length in group " + std::to_string(g + 1));
      int n = text::hex_digit(body[p]);
      if (n < 0) uuid_fail("invalid character at position " + std::to_string(p + 1));
      u.bytes[digits / 2] = uint8_t(u.bytes[digits / 2] << 4 | n);
      ++digits;
    }
    if (g < 4) {
      if (body[p] != '-') uuid_fail("invalid group count: expected 5 groups");
      ++p;
    }
  }
  return u;
}

std::string found(const json::Content& v) { return v.is_null() ? "unit value" : json::describe(v); }

void invalid_type(const json::Content& v, std::string_view what) {
  throw json::ReadError("invalid type: " + found(v) + ", expected " + std::string(what));
}
void invalid_value(const json::Content& v, std::string_view what) {
  throw json::ReadError("invalid value: " + found(v) + ", expected " + std::string(what));
}

cas::Cid read_cid(const json::Content& v) {
  const std::string& s = string_of(v, "a string");
  try {
    return cas::Cid::from_hex(s);
  } catch (const ValueError& e) {
    throw json::ReadError(e.what());
  }
}

PathHash read_path_hash(const json::Content& v) { return read_cid(v).bytes; }

std::vector<uint8_t> base64_decode_field(const json::Content& v) {
  std::vector<uint8_t> out;
  if (!text::base64_decode_lenient(string_of(v, "a string"), out)) throw json::ReadError("expected base64");
  return out;
}

Uuid read_uuid(const json::Content& v) {
  const std::string& s = string_of(v, "a formatted UUID string");
  try {
    return Uuid::parse(s);
  } catch (const ValueError& e) {
    throw json::ReadError(e.what());
  }
}

int64_t read_i64(const json::Content& v) {
  using T = json::Content::Type;
  if (v.type == T::I64) return v.i;
  if (v.type == T::U64) {
    if (v.u > uint64_t(std::numeric_limits<int64_t>::max())) invalid_value(v, "i64");
    return int64_t(v.u);
  }
  invalid_type(v, "i64");
}

uint64_t read_u64(const json::Content& v) {
  using T = json::Content::Type;
  if (v.type == T::U64) return v.u;
  if (v.type == T::I64) invalid_value(v, "u64");
  invalid_type(v, "u64");
}

uint32_t read_u32(const json::Content& v) {
  using T = json::Content::Type;
  if (v.type == T::U64) {
    if (v.u > std::numeric_limits<uint32_t>::max()) invalid_value(v, "u32");
    return uint32_t(v.u);
  }
  if (v.type == T::I64) invalid_value(v, "u32");
  invalid_type(v, "u32");
}

bool read_bool(const json::Content& v) {
  if (v.type != json::Content::Type::Bool) invalid_type(v, "a boolean");
  return v.b;
}

std::string read_text(const json::Content& v) { return string_of(v, "a string"); }

void write_cid(std::string& out, const cas::Cid& c) {
  out += '"';
  out += c.to_hex();
  out += '"';
}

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
