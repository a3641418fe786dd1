// The cached frontmatter of a note (the index's fm_json text) read back into property values.
// Any failure anywhere makes the whole text unreadable; the vault map then leaves it out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/fm_value.hpp"

namespace norv::cli::records {

using CachedProps = std::vector<std::pair<std::string, FmValue>>;

// One JSON object whose members are property names and tagged values, in text order.
// Throws json::JsonReadError.
CachedProps read_cached_frontmatter(std::string_view fm_json);

// The same, or nullopt after "norv: cached frontmatter for <path> is unreadable; skipped in map"
// on standard error.
std::optional<CachedProps> cached_frontmatter_or_warn(std::string_view path, std::string_view fm_json);

}  // namespace norv::cli::records
