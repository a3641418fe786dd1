// Text made safe to print on a terminal. Names, titles, values and messages come from files and
// users; a control character among them could move the cursor or start an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace norv::text {

// Every C0 and C1 control character other than tab and line feed (and DEL) becomes U+FFFD, as
// does a byte that is not UTF-8; carriage return, vertical tab, form feed and NEL become a space.
std::string terminal_safe(std::string_view text);
// The same for text shown inside one line (a name in an event or status line): a line feed
// becomes U+FFFD as well, so a name cannot print a line of its own.
std::string terminal_line(std::string_view text);

}  // namespace norv::text
