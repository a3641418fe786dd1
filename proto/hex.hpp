// The protocol's name for core/text/hex.hpp's digit reader, for readers still spelling it so.
#pragma once

#include "core/text/hex.hpp"

namespace norv::proto {

using text::hex_digit;

}  // namespace norv::proto
