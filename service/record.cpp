// The shared reading rules of the service's reply records and the files publishing reads.
#include "service/record.hpp"

#include "proto/cas.hpp"

namespace norv::service::record {

namespace {
std::string tick(std::string_view n) { return "`" + std::string(n) + "`"; }
// Only 1 takes the singular; 0 is written "0 elements".
std::string elements(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }
}  // namespace

void duplicate(std::string_view f) { throw JsonReadError("duplicate field " + tick(f)); }
void missing(std::string_view f) { throw JsonReadError("missing field " + tick(f)); }
// Two values for struct Dcv give "invalid length 2, expected struct Dcv with 3 elements". The
// number expected is the full field count, even where a shorter array would be accepted.
void wrong_length(size_t given, std::string_view record, size_t fields) {
  throw JsonReadError("invalid length " + std::to_string(given) + ", expected " + std::string(record) + " with " +
                      elements(fields));
}

std::string text(const Content& v) { return proto::read_text(v); }
bool boolean(const Content& v) { return proto::read_bool(v); }
int64_t i64(const Content& v) { return proto::read_i64(v); }
uint64_t u64(const Content& v) { return proto::read_u64(v); }
uint32_t u32(const Content& v) { return proto::read_u32(v); }
Uuid uuid(const Content& v) { return proto::read_uuid(v); }

proto::pages::PageHash page_hash(const Content& v) {
  // The type is checked first, so from_hex is only given the text of an actual string.
  if (!v.is_string()) proto::invalid_type(v, "a string");
  try {
    return proto::pages::PageHash{proto::cas::Cid::from_hex(v.s).bytes};
  } catch (const proto::ValueError& e) {
    // The error changes type but keeps its text, so callers that catch JsonReadError also see a
    // bad hash.
    throw JsonReadError(e.what());
  }
}

}  // namespace norv::service::record
