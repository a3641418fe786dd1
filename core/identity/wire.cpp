// Reading the identity secret and a wrapped space key from their base64 text forms.
#include "core/identity/wire.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/text/base64.hpp"

namespace norv::identity::wire {

// Decodes the base64 forms of the identity secret and of a wrapped space key into key objects;
// both functions allocate for the longest possible result first and then go by the count the
// decoder returns.
IdentityKeys identity(std::string_view text) {
  crypto::Secret buf(text::base64_max_decoded(text));
  std::optional<size_t> n = text::base64_decode_strict(text, buf.data());
  if (!n) throw Error::invalid("identity secret", "not standard base64");
  if (*n != secret_len)
    throw Error::invalid("identity secret", std::to_string(*n) + " bytes, not " + std::to_string(secret_len));
  return IdentityKeys::from_secret(buf.view<secret_len>());
}

crypto::VaultKeys space_keys(const IdentityKeys& id, std::string_view wrapped_text) {
  std::vector<uint8_t> wrapped(text::base64_max_decoded(wrapped_text));
  std::optional<size_t> n = text::base64_decode_strict(wrapped_text, wrapped.data());
  if (!n) throw Error::invalid("wrapped space key", "not standard base64");
  // Drops the unused tail: `unwrap` takes the box's length from this size, and extra bytes would
  // make it fail to open.
  wrapped.resize(*n);
  crypto::Secret master = id.unwrap(wrapped);
  return crypto::VaultKeys::from_master(master.view<master_len>());
}

}  // namespace norv::identity::wire
