// Small YAML writing helpers shared by the frontmatter editor and other writers: the
// double-quoted form and the test for characters a YAML stream may not carry raw.
#pragma once

#include <string>
#include <string_view>

namespace norv::yaml {

// True when the text holds a character that must be escaped to survive in YAML: C0 controls
// other than tab and LF, CR, DEL, C1 controls, U+2028, U+2029, U+FEFF, U+FFFE, U+FFFF.
bool needs_escape(std::string_view text);

// The text in double quotes. Tab, LF, CR, '"' and '\' get their short escapes; the other
// characters of needs_escape get \xNN or \uNNNN; everything else is written as is.
std::string double_quoted(std::string_view text);

}  // namespace norv::yaml
