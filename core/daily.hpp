// Daily notes: reading the ISO day a user or agent names.
#pragma once

#include <string_view>

#include "core/datefmt.hpp"

namespace norv::daily {

// The YYYY-MM-DD day in `text` (trimmed); Error::Invalid on `label` otherwise.
datefmt::Date parse_iso(std::string_view text, std::string_view label);

}  // namespace norv::daily
