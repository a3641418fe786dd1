// The text forms of identity material: the identity secret (88 characters of canonical standard
// base64) and a wrapped space key (standard base64 of a sealed box).
#pragma once

#include <string_view>

#include "core/crypto/keys.hpp"
#include "core/identity/keys.hpp"

namespace norv::identity::wire {

// Invalid "identity secret" for text that is not canonical base64 or not 64 bytes; the decoded
// bytes are wiped on every path.
IdentityKeys identity(std::string_view text);

// The VaultKeys of one key epoch from its wrapped master key; the master key is wiped.
crypto::VaultKeys space_keys(const IdentityKeys& id, std::string_view wrapped_text);

}  // namespace norv::identity::wire
