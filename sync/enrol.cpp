#include "sync/enrol.hpp"

#include "core/error.hpp"
#include "core/text/trim.hpp"

namespace norv::sync::enrol {

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

crypto::Salt parse_salt(std::string_view text) {
  std::string_view t = text::trim_unicode_ws(text);
  if (t.size() != 2 * crypto::salt_len)
    throw Error::invalid("salt", "a salt is 16 bytes, so 32 hex characters; got " + std::to_string(t.size()));
  crypto::Salt salt{};
  for (size_t i = 0; i < crypto::salt_len; ++i) {
    int hi = nibble(t[2 * i]), lo = nibble(t[2 * i + 1]);
    if (hi < 0 || lo < 0) throw Error::invalid("salt", "a salt is hex");
    salt[i] = uint8_t(hi << 4 | lo);
  }
  return salt;
}

}  // namespace norv::sync::enrol
