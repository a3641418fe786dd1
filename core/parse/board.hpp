// What a board gives the index: its card texts as the body, wiki links in text cards, file
// cards and group backgrounds as embeds (each with its byte range in the file), and the board's
// own frontmatter and tags. Also the context a backlink from a board shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/canvas/document/json.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/note.hpp"

namespace norv::parse::board {

// Never fails: a text that is not a board gives the empty record.
types::ParsedNote parse_canvas(std::string_view text);
std::optional<std::string> backlink_context(const canvas::CJson& board, std::string_view text, std::string_view path,
                                            uint64_t offset);
types::FmValue fm_value(const canvas::CJson& v);

}  // namespace norv::parse::board
