// Tests of search snippets: marked matches, highlight caps, the body start and snippet choice.
#include "core/search/snippet.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/search/grammar.hpp"
#include "core/search/search.hpp"

namespace norv::search::snippet {
namespace {

// make_snippets and spans_for take compiled expressions rather than a query string, so the tests
// build theirs through the grammar's text node.
Regex term(const std::string& t) { return term_regex(grammar::Node::text_of(t, false, false, false)); }

// True when offset `at` does not fall inside a UTF-8 character. Continuation bytes have the form
// 10xxxxxx, so masking with 0xC0 gives 0x80 for them alone. In a three-byte character at offset 0,
// offsets 1 and 2 fail and 3 passes; the end of the text counts as a boundary.
bool on_boundary(const std::string& t, size_t at) {
  return at >= t.size() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80;
}

TEST(MarkMatches, Cases) {
  struct Case {
    const char* query;
    const char* text;
    const char* want;
  };
  // Negated terms and tag: or path: filters mark nothing, even where their words occur in the
  // text. Plain terms match a word's beginning in either case, and the marked text keeps its own
  // spelling. Text that is not valid UTF-8 comes back unmarked although it contains the word.
  const Case cases[] = {
      {"fox", "the quick fox", "the quick <fox>"},
      {"qu", "Quick quiet", "<Qu>ick <qu>iet"},
      {"-foo bar", "foo bar foo", "foo <bar> foo"},
      {"tag:x path:y bar", "bar x y", "<bar> x y"},
      {"ab /bc/", "abc", "<abc>"},       // overlapping matches merge
      {"ab bc", "abc", "<ab>c"},          // a term starts at a word boundary
      {"ab c", "ab c", "<ab> <c>"},
      {"/b+/ ab", "abbb", "<abbb>"},     // touching matches merge
      {"\"new york\"", "new  york", "<new  york>"},
      {"line:(dog)", "a dog", "a <dog>"},
      {"a OR", "a OR b", "a OR b"},      // not parsable: unchanged
      {"/(/ fox", "fox", "<fox>"},       // a leaf that does not compile marks nothing
      {"étude", "une Étude", "une <Étude>"},
      {"été", "un été, deux étés", "un <été>, deux <été>s"},
      {"fox", "a fox, then a byte that is not UTF-8: \xFF", "a fox, then a byte that is not UTF-8: \xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_matches(c.query, c.text, "<", ">"), c.want) << "query: " << c.query;
  // A pattern that hits the matching limit marks nothing instead of failing the printing.
  std::string costly = "xyz" + std::string(40, 'a') + "!";
  // The nested repeats can split the 40 letters in exponentially many ways, and the final "!"
  // makes `$` fail for each of them, so the matcher runs into its limit.
  EXPECT_EQ(mark_matches("/xyz(a+)+$/", costly, "<", ">"), costly);
}

TEST(HighlightSpans, CapsMatchesPerExpression) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ab ";
  // The text holds 300 matches, so both caps have to stay at or below 300 for these equalities to
  // hold.
  EXPECT_EQ(highlight_spans("ab", text).size(), kMatchesForHighlight);
  EXPECT_EQ(spans_for({term("ab")}, text, kMatchesForSnippets).size(), kMatchesForSnippets);
}

TEST(BodyStart, Cases) {
  struct Case {
    const char* text;
    size_t want;
  };
  // The wanted values are byte offsets. In the second case two newlines and a blank line of three
  // bytes give 5; in the fourth, 4 + 5 + 4 bytes of frontmatter and one empty line give 14. With
  // no body the offset equals the text's length, 13.
  const Case cases[] = {
      {"plain", 0},
      {"\n\n  \nfirst", 5},
      {"---\n\n-----\nbody", 11},
      {"---\na: 1\n---\n\nbody", 14},
      {"---\na: 1\n---\n", 13},
      {"--", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(body_start(c.text), c.want) << "text: " << c.text;
}

TEST(MakeSnippets, NearTheBodyStartKeepsTheStart) {
  std::string text = "---\nt: x\n---\nSome words before the target here and more.\n";
  auto s = make_snippets(text, {term("target")});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].b_start, body_start(text));
  EXPECT_EQ(s[0].text, "Some words before the target here and more.");
  // The snippet's end is exclusive and leaves out the final newline.
  EXPECT_EQ(s[0].b_end, text.size() - 1);
}

TEST(MakeSnippets, FarIntoTheBodyStartsOnAWholeWord) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "word" + std::to_string(i) + " ";
  // The words before the match take 340 bytes (10 of 6 and 40 of 7), so kContextBefore must stay
  // below that for the start to be cut.
  size_t at = text.size();
  text += "needle";
  for (int i = 0; i < 50; ++i) text += " tail" + std::to_string(i);
  auto s = make_snippets(text, {term("needle")});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_GT(s[0].b_start, 0u);
  EXPECT_LE(at - s[0].b_start, kContextBefore);
  EXPECT_EQ(text[s[0].b_start - 1], ' ');               // begins after a blank: a whole word
  // 6 is the length of "needle". The subtraction is unsigned, so a snippet that ended inside the
  // match would wrap to a huge value and fail here too.
  EXPECT_LE(s[0].b_end - (at + 6), kContextAfter);
  EXPECT_EQ(text[s[0].b_end], ' ');                     // cut back to a blank
  EXPECT_EQ(s[0].text, text.substr(s[0].b_start, s[0].b_end - s[0].b_start));
}

TEST(MakeSnippets, AtMostThreeAndNearbyMatchesShareOne) {
  std::string text;
  // Each line is 205 bytes, which keeps the hits too far apart to share a snippet, and ten of them
  // exceed the limit.
  for (int i = 0; i < 10; ++i) text += "hit " + std::string(200, 'x') + "\n";
  EXPECT_EQ(make_snippets(text, {term("hit")}).size(), kSnippetsPerHit);
  auto close = make_snippets("one hit and another hit nearby", {term("hit")});
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].text, "one hit and another hit nearby");
}

TEST(MakeSnippets, MatchOnlyInFrontmatterFallsBackToTheBody) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "filler ";
  std::string text = "---\nkey: needle\n---\n" + body;
  auto s = make_snippets(text, {term("needle")});
  ASSERT_EQ(s.size(), 1u);
  // The only match lies before the body, so the snippet is taken from the body's beginning instead
  // of showing frontmatter.
  EXPECT_EQ(s[0].b_start, body_start(text));
  EXPECT_LE(s[0].b_end - s[0].b_start, kFallbackLength);
  EXPECT_EQ(text[s[0].b_end], ' ');
  // With no body to fall back to, the result is an empty list, not a snippet with empty text.
  EXPECT_TRUE(make_snippets("---\nkey: needle\n---\n", {term("needle")}).empty());
}

TEST(MakeSnippets, MultiByteEdgesAreNeverSplit) {
  // Runs of three-byte characters put every window edge at risk of landing mid-character.
  for (size_t pad = 0; pad < 4; ++pad) {
    // Pads 0 to 2 shift the three-byte characters through every alignment against a fixed window
    // width; 3 repeats the first. The text has no blanks, so the edges cannot be settled by moving
    // to a word break.
    std::string text = std::string(pad, 'a');
    for (int i = 0; i < 60; ++i) text += "日";
    text += "needle";
    for (int i = 0; i < 60; ++i) text += "本";
    for (const auto& s : make_snippets(text, {term("needle")})) {
      EXPECT_TRUE(on_boundary(text, s.b_start)) << "pad " << pad;
      EXPECT_TRUE(on_boundary(text, s.b_end)) << "pad " << pad;
    }
    std::string fallback = std::string(pad, 'a');
    for (int i = 0; i < 80; ++i) fallback += "日";
    // An empty expression list leads to the fallback, whose length limit has to respect characters
    // as well.
    for (const auto& s : make_snippets(fallback, {}))
      EXPECT_TRUE(on_boundary(fallback, s.b_end)) << "fallback pad " << pad;
  }
}

TEST(TerminalSafe, ControlCharactersAreReplaced) {
  // The fields are std::string, not const char*, so that a case can carry a NUL byte with an
  // explicit length.
  struct Case {
    std::string in, want;
  };
  // Tab and newline stay, while carriage return, vertical tab, form feed and U+0085 become a
  // blank. Other controls become U+FFFD, one per character: the two bytes C2 9B give one. Invalid
  // UTF-8 gives one per byte, so E6 97 before "y" gives two. Literals are split after some hex
  // escapes because the escape would otherwise swallow following hex digits.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"a\x1b]52;c;ZXZpbA==\x07z", "a\xEF\xBF\xBD]52;c;ZXZpbA==\xEF\xBF\xBDz"},
      {"csi\xC2\x9B" "31m", "csi\xEF\xBF\xBD" "31m"},
      {"del\x7f", "del\xEF\xBF\xBD"},
      {"crlf\r\n", "crlf \n"},
      {"nul", "nul"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"é日", "é日"},
      // Where runs of plain ASCII meet what is not: each control and each bad byte on its own.
      {"\x01\x1f \x7f~", "\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD~"},
      {"ab\xFF" "cd\xC3", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD"},
      {"x\xE6\x97y", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\v\f\xC2\x85z\xC2\xA0", "   z\xC2\xA0"},
      {"\n\t\r", "\n\t "},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.in), c.want) << "input: " << c.in;
  // The escape in the text is replaced, but the reverse-video codes put around the match must
  // survive, so the cleaning must not touch the added marks.
  EXPECT_EQ(terminal_snippet("fox", "\x1b[2J fox"), "\xEF\xBF\xBD[2J \x1b[7mfox\x1b[27m");
}

}  // namespace
}  // namespace norv::search::snippet
