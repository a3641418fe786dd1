// Tests of quoting user text in messages, each escape set on its edges.
#include "core/text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norv::text {
namespace {

// Each message family's set, on the characters where the sets part ways; ill-formed bytes
// stand as they are in every set.
TEST(Quoted, EachSetOnItsEdges) {
  struct Case {
    Quoting how;
    std::string in;
    std::string want;
  };
  constexpr Quoting kBare{Letters::None, Hidden::AsciiControls};
  constexpr Quoting kLinesOnly{Letters::Lines, Hidden::None};
  constexpr Quoting kLines{Letters::Lines, Hidden::AsciiControls};
  constexpr Quoting kAscii{Letters::LinesAndNul, Hidden::AsciiControls};
  constexpr Quoting kControls{Letters::LinesAndNul, Hidden::Controls};
  constexpr Quoting kInvisible{Letters::LinesAndNul, Hidden::Invisible};
  constexpr Quoting kUnprintable{Letters::LinesAndNul, Hidden::Unprintable};
  constexpr Quoting kIndistinct{Letters::LinesAndNul, Hidden::Indistinct};
  const std::string nul(1, '\0');
  const Case cases[] = {
      // Quote and backslash in every set, and the empty text.
      {kBare, "", "\"\""},
      {kLinesOnly, "", "\"\""},
      {kIndistinct, "", "\"\""},
      {kBare, "a\"b\\c", "\"a\\\"b\\\\c\""},
      {kLinesOnly, "a\"b\\c", "\"a\\\"b\\\\c\""},
      {kUnprintable, "\"\\\"", "\"\\\"\\\\\\\"\""},
      // No letters: TAB, CR and LF are controls like the rest.
      {kBare, "\t\r\n" + nul + "\x1f\x7f", "\"\\u{9}\\u{d}\\u{a}\\u{0}\\u{1f}\\u{7f}\""},
      {kBare, "\xc2\x85\xff\xe2\x82", "\"\xc2\x85\xff\xe2\x82\""},
      // Letters only: every other control stands as it is.
      {kLinesOnly, "\t\r\n" + nul + "\x01\x7f", "\"\\t\\r\\n" + nul + "\x01\x7f\""},
      // NUL is a letter only where the set says so.
      {kLines, "\t" + nul + "\x1b\x7f", "\"\\t\\u{0}\\u{1b}\\u{7f}\""},
      {kAscii, "\t" + nul + "\x1b\x7f", "\"\\t\\0\\u{1b}\\u{7f}\""},
      {kAscii, "\xc3\xa9\xc2\x85\x80", "\"\xc3\xa9\xc2\x85\x80\""},
      // C1 controls as characters, not as stray bytes.
      {kControls, "a\xc2\x85z\xc2\x9f", "\"a\\u{85}z\\u{9f}\""},
      {kControls, "\xc2\xa0\x85\xc2", "\"\xc2\xa0\x85\xc2\""},
      {kControls, "\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
      // Separators, the byte-order mark and the noncharacters.
      {kInvisible, "\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xef\xbf\xbe\xef\xbf\xbf",
       "\"\\u{2028}\\u{2029}\\u{feff}\\u{fffe}\\u{ffff}\""},
      {kInvisible, "\xc2\x85\x7f", "\"\\u{85}\\u{7f}\""},
      {kInvisible, "\xef\xbf\xbd\xcc\x81", "\"\xef\xbf\xbd\xcc\x81\""},
      // A lead byte never swallows what follows it, nor does an overlong NUL read as one.
      {kInvisible, "\xc2" "A\xc0\x80", "\"\xc2" "A\xc0\x80\""},
      // Marks of every kind, format and unassigned characters; no-break space and private use
      // stand.
      {kUnprintable, "e\xcc\x81\xe0\xa4\x83\xe2\x80\x8b\xcd\xb8",
       "\"e\\u{301}\\u{903}\\u{200b}\\u{378}\""},
      {kUnprintable, "\xc2\xa0\xee\x80\x80\xf0\x9f\x8c\xb1\xff", "\"\xc2\xa0\xee\x80\x80\xf0\x9f\x8c\xb1\xff\""},
      // Extenders but not every spacing mark; every separator but the space; private use.
      {kIndistinct, "e\xcc\x81\xe2\x80\x8d\xe0\xa4\x83", "\"e\\u{301}\\u{200d}\xe0\xa4\x83\""},
      {kIndistinct, "a b\xc2\xa0\xe2\x80\xa8\xee\x80\x80\xcd\xb8",
       "\"a b\\u{a0}\\u{2028}\\u{e000}\\u{378}\""},
      {kIndistinct, "\t" + nul + "\x01\xed\xa0\x80\xff", "\"\\t\\0\\u{1}\xed\xa0\x80\xff\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quoted(c.in, c.how), c.want) << int(c.how.letters) << "/" << int(c.how.hidden) << " " << c.in;
}

}  // namespace
}  // namespace norv::text
