// Three-way merge of frontmatter property maps (sync reconciliation), and the two guards every
// property-editing command uses: which files carry frontmatter, and naming the note in an error.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/types/fm_value.hpp"

namespace norv::fm {

types::PropMap merge_frontmatter(const types::PropMap& base, const types::PropMap& ours,
                                 const types::PropMap& theirs, bool prefer_theirs);

// Throws Error::UnsafeFrontmatter for files whose kind is not markdown.
void ensure_frontmatter_supported(std::string_view path);

// An UnsafeFrontmatter error with the note's path filled in; any other error unchanged.
Error with_path(const Error& err, std::string_view path);

}  // namespace norv::fm
