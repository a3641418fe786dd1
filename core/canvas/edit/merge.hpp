// Three-way merge of boards: elements matched by id, objects by key, and only an element's
// content members ("text", "file", "url", "label") can collide. Declines (none) when the texts
// are not boards it can merge by id, so the caller falls back to a text merge.
#pragma once

#include <optional>
#include <string_view>

#include "core/types/reconciled.hpp"

namespace norv::canvas::merge {

std::optional<types::Reconciled> merge(std::string_view base, std::string_view ours, std::string_view theirs,
                                           bool prefer_theirs);

bool merged_by_id(std::string_view key, int level);

}  // namespace norv::canvas::merge
