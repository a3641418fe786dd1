// Parsing a vault file for the index: the dispatch by kind, the Markdown note parser (frontmatter,
// one walk over the Markdown events, then the text scanners) and the `.table`/`.base` parser.
// Parsing never fails; frontmatter and YAML problems travel in fm_ok and fm_error.
#pragma once

#include <string>
#include <string_view>

#include "core/types/kind.hpp"
#include "core/types/note.hpp"

namespace norv::parse {

types::ParsedNote parse(types::Kind kind, std::string_view text);
types::ParsedNote parse_md(std::string_view text);
types::ParsedNote parse_table(std::string_view text);

// Search body builders.
void push_plain(std::string& body, std::string_view text);
void push_body_text(std::string& body, std::string_view text);
void push_html_text(std::string& body, std::string_view html);
// Trailing white space removed, then a line feed unless the body is empty.
void end_line(std::string& body);
void trim_end(std::string& body);

}  // namespace norv::parse
