// Enrolment values read from text: the vault's salt.
#pragma once

#include <string_view>

#include "core/crypto/keys.hpp"

namespace norv::sync::enrol {

// 32 hex digits of either case, white space around them trimmed; Invalid "salt" otherwise.
crypto::Salt parse_salt(std::string_view text);

}  // namespace norv::sync::enrol
