// The search report's white-space squashing: every Unicode White_Space run becomes one space.
#include <gtest/gtest.h>

#include "cli/commands/search.hpp"

using norv::cli::commands::search::squash_whitespace;

// Each case names itself through c.name, so one loop reports which input failed without stopping
// the others.
TEST(SquashWhitespace, Cases) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Leading and trailing runs vanish instead of becoming a space, and an input of nothing but
  // white space gives "". In "a\r\n\r\nb" four breaks give one space. Invalid UTF-8 bytes must
  // pass through unchanged, neither dropped nor replaced.
  const Case cases[] = {
      {"plain", "a b", "a b"},
      {"ends trimmed", " \t a b \n", "a b"},
      {"line breaks", "a\r\n\r\nb\fc\vd", "a b c d"},
      {"no-break and ideographic spaces", "a\u00A0\u3000b\u2028c\u205Fd\u202Fe", "a b c d e"},
      {"next line and ogham mark", "a\u0085b\u1680c", "a b c"},
      {"en quad to hair space", "a\u2000\u2005\u200Ab", "a b"},
      {"zero width space is not white space", "a\u200Bb", "a\u200Bb"},
      {"only white space", " \u3000\n", ""},
      {"non-ASCII kept", "caf\u00E9  \u00E0", "caf\u00E9 \u00E0"},
      {"ASCII controls that are not white space kept", "a\x1c\x1f b\x01", "a\x1c\x1f b\x01"},
      {"white space between runs of both kinds", "ab\u3000\t\u00E9\u0085 cd\x0b", "ab \u00E9 cd"},
      {"bad bytes kept", "a \xFF\xC3 b", "a \xFF\xC3 b"},
  };
  for (const auto& c : cases) EXPECT_EQ(squash_whitespace(c.in), c.want) << c.name;
}
