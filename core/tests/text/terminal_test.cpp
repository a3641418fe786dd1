// Text shown inside one line: control characters and line breaks cannot move the cursor or
// start a line of their own.
#include "core/text/terminal.hpp"

#include <gtest/gtest.h>

using norv::text::terminal_line;

TEST(TerminalLine, NothingInANameCanBreakTheLine) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain name.md", "plain name.md"},
      {"x\nDeleted plain.md", "x\xEF\xBF\xBD" "Deleted plain.md"},
      {"a\r\nb", "a \xEF\xBF\xBD" "b"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[2Jcleared", "\xEF\xBF\xBD[2Jcleared"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_line(c.in), c.want) << c.in;
}
