// The text merge's primitives and steps on the cases that pin their behaviour: units, the bounded
// alignment and its tie rule, hunks and clusters, containment, and the three-way merge.
#include "sync/reconcile/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv::sync::reconcile;

namespace {

std::vector<std::string> strs(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

// The views point into `v`, which must outlive them. A temporary argument lasts only to the end of
// the full expression that makes the call.
std::vector<std::string_view> views(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Lines are distinct within one call, and two calls with different letter tags share none, which
// lets a test set the number of edits exactly.
std::vector<std::string> numbered(size_t n, const std::string& tag) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(tag + std::to_string(i) + "\n");
  return out;
}

// Gives the sides as words so that a failed comparison prints something readable.
const char* name(Side s) { return s == Side::Ours ? "Ours" : s == Side::Theirs ? "Theirs" : "Neither"; }

}  // namespace

TEST(TokenDiff, CutsTextsIntoLinesAndTokens) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
    bool as_lines;
  };
  // Units keep every byte: a line holds its own ending, `\r\n` included, and a last line without
  // one still counts. Among tokens, letters, digits and underscores run together, each space
  // stands alone, and Japanese and Thai text is cut per character, while accented letters and `²`
  // stay within their word.
  const std::vector<Row> rows = {
      {"", {}, true},
      {"a\n", {"a\n"}, true},
      {"a\nb", {"a\n", "b"}, true},
      {"x\r\n", {"x\r\n"}, true},
      {"", {}, false},
      {"foo_bar2  baz.", {"foo_bar2", " ", " ", "baz", "."}, false},
      {"日本語ok", {"日", "本", "語", "ok"}, false},
      {"naïve café", {"naïve", " ", "café"}, false},
      {"x²", {"x²"}, false},
      {"ไทย", {"ไ", "ท", "ย"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE((r.as_lines ? "lines of " : "tokens of ") + r.text);
    EXPECT_EQ(strs(r.as_lines ? lines(r.text) : tokenize(r.text)), r.want);
  }
}

TEST(TokenDiff, TieGoesToTheDeletion) {
  // Keeping A or keeping B costs two edits either way. The rule deletes the base's A first, so B
  // is matched, base 1 to side 0, and A is inserted again at the end.
  auto m = diff_units({"A", "B"}, {"B", "A"});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Matches{{1, 0}}));
  // A hunk is base start, base end, side start, side end. The first removes base unit 0 and adds
  // nothing; the second adds side unit 1 at the base's end.
  EXPECT_EQ(hunks(*m, 2, 2), (std::vector<Hunk>{{0, 1, 0, 0}, {2, 2, 1, 2}}));
}

TEST(TokenDiff, AlignmentHonoursItsBounds) {
  struct Row {
    const char* name;
    size_t base_lines, side_lines;
    bool aligns;
  };
  // Against an empty text each line is one edit, so these rows sit exactly on the limit of 2000
  // edits and one past it.
  const std::vector<Row> rows = {
      {"empty against 2000 lines", 0, 2000, true},
      {"empty against 2001 lines", 0, 2001, false},
      {"2000 lines against empty", 2000, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto a = numbered(r.base_lines, "a"), b = numbered(r.side_lines, "b");
    auto m = diff_units(views(a), views(b));
    ASSERT_EQ(m.has_value(), r.aligns);
    if (m) {
      EXPECT_TRUE(m->empty());
      // With nothing matched, the whole of both texts is a single hunk.
      EXPECT_EQ(hunks(*m, a.size(), b.size()).size(), 1u);
    }
  }
  // Characters have a smaller limit than lines: 1000 edits pass and 1001 do not.
  EXPECT_TRUE(diff_chars(U"", std::u32string(1000, U'x')));
  EXPECT_FALSE(diff_chars(U"", std::u32string(1001, U'x')));

  // Stripping the shared ends leaves a middle of one line each.
  auto a = numbered(3000, "l"), b = a;
  // Both texts are longer than 2000 lines, yet only this line differs. The 1500 lines before it
  // and the 1499 after it match, which gives the 2999 below.
  b[1500] = "changed\n";
  auto m = diff_units(views(a), views(b));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2999u);
  EXPECT_EQ(hunks(*m, 3000, 3000), (std::vector<Hunk>{{1500, 1501, 1500, 1501}}));

  // Middles of 1500 lines with nothing in common need 3000 edits.
  EXPECT_FALSE(diff_units(views(numbered(1500, "x")), views(numbered(1500, "y"))));

  // Identical texts match throughout and so leave no hunk, not an empty one.
  auto same = numbered(50, "s");
  auto full = diff_units(views(same), views(same));
  ASSERT_TRUE(full);
  EXPECT_TRUE(hunks(*full, 50, 50).empty());
}

TEST(TokenDiff, ClustersGroupTouchingHunks) {
  auto c = clusters({{1, 2, 1, 4}}, {{5, 5, 5, 6}});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(std::vector<size_t>({c[0].base_start, c[0].base_end, c[0].ours_start, c[0].ours_end, c[0].theirs_start,
                                 c[0].theirs_end}),
            std::vector<size_t>({1, 2, 1, 4, 1, 2}));
  EXPECT_EQ(std::vector<size_t>({c[1].base_start, c[1].base_end, c[1].ours_start, c[1].ours_end, c[1].theirs_start,
                                 c[1].theirs_end}),
            std::vector<size_t>({5, 5, 7, 7, 5, 6}));

  // The ranges 2 to 4 and 4 to 6 share only their boundary, and that is enough to join them into 2
  // to 6.
  auto touch = clusters({{2, 4, 2, 3}}, {{4, 6, 4, 4}});
  ASSERT_EQ(touch.size(), 1u);
  EXPECT_EQ(touch[0].base_start, 2u);
  EXPECT_EQ(touch[0].base_end, 6u);
  // Two insertions at the same point also join, though neither covers a base line.
  EXPECT_EQ(clusters({{3, 3, 3, 4}}, {{3, 3, 3, 5}}).size(), 1u);
}

TEST(TokenDiff, EditDistanceCountsInsertionsAndDeletions) {
  struct Row {
    std::u32string a, b;
    size_t bound;
    bool within;
    size_t distance;
  };
  // A replacement counts as a deletion plus an insertion, so `abc` to `axc` is 2. `kitten` and
  // `sitting` share `ittn`, which gives 6 + 7 - 2 * 4 = 5. The bound is inclusive: distance 3
  // passes with bound 3 and fails with bound 2.
  const std::vector<Row> rows = {
      {U"abc", U"axc", 10, true, 2},
      {U"", U"abc", 2, false, 0},
      {U"", U"abc", 3, true, 3},
      {U"abc", U"abc", 0, true, 0},
      {U"kitten", U"sitting", 3, false, 0},
      {U"kitten", U"sitting", 5, true, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.bound) + " " + std::to_string(r.a.size()) + "/" + std::to_string(r.b.size()));
    auto d = edit_distance(r.a, r.b, r.bound);
    EXPECT_EQ(d.within, r.within);
    // The distance means something only when it is within the bound, so the other rows leave it
    // unchecked.
    if (r.within) EXPECT_EQ(d.distance, r.distance);
  }
}

TEST(EditContainment, PicksTheSideWhoseEditHoldsTheOther) {
  struct Row {
    std::string base, ours, theirs;
    Side want;
  };
  // In the first row ours has both `black` and the ending, so it holds theirs; in the second each
  // side has something the other lacks. A near miss can still be held, as `soonn` is by `soon,
  // ok`, but `maybee` is not held by `maybe later`. Equal edits go to ours.
  const std::vector<Row> rows = {
      {"The cat sat.", "The black cat sat on the mat.", "The black cat sat.", Side::Ours},
      {"The cat sat.", "The black cat sat.", "The cat sat on the mat.", Side::Neither},
      {"I like tea", "I like green tea", "I like greentea", Side::Ours},
      {"foobar baz", "foo bar baz!", "foobar baz!", Side::Neither},
      {"call me", "call me maybe soon, ok", "call me maybe soonn", Side::Ours},
      {"call me", "call me maybe later", "call me maybee", Side::Neither},
      {"", "hello", "hello world", Side::Theirs},
      {"same base", "both wrote this", "both wrote this", Side::Ours},
      {"x", "x yes", "x ye", Side::Ours},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.base + " | " + r.ours + " | " + r.theirs);
    EXPECT_STREQ(name(pick_side_trimmed(r.base, r.ours, r.theirs)), name(r.want));
  }
}

TEST(ThreeWayMerge, MergeLinesCases) {
  struct Row {
    std::string base, ours, theirs;
    bool prose;
    bool clean;
    std::string want;
  };
  // Prose lets edits within one line combine, as in the fox row, and keeps both of two insertions
  // at one place, theirs first; with prose off the same insertions conflict. When both sides
  // replace the same word, the conflict shows the whole line, not just the word. A change made
  // alike on both sides, `SAME`, appears once.
  const std::vector<Row> rows = {
      {"The quick fox.\n", "The quick brown fox.\n", "The quick fox jumps.\n", true, true,
       "The quick brown fox jumps.\n"},
      {"one two three\n", "one 2 three\n", "one two 3\n", true, true, "one 2 3\n"},
      {"a b c\n", "a c\n", "a b X c\n", true, true, "a X c\n"},
      {"a\nb\n", "a\nB\n", "A\nb\n", true, true, "A\nB\n"},
      {"The cat sat.\n", "The dog sat.\n", "The cow sat.\n", true, false,
       "<<<<<<< ours\nThe dog sat.\n||||||| base\nThe cat sat.\n=======\nThe cow sat.\n>>>>>>> theirs\n"},
      {"# Log\n\nend\n", "# Log\n\n- a\nend\n", "# Log\n\n- b\nend\n", true, true, "# Log\n\n- b\n- a\nend\n"},
      {"# Log\n\nend\n", "# Log\n\n- a\nend\n", "# Log\n\n- b\nend\n", false, false,
       "# Log\n\n<<<<<<< ours\n- a\n||||||| base\n=======\n- b\n>>>>>>> theirs\nend\n"},
      {"x\n||||||| original\ny\n", "x\n||||||| original\nY1\n", "x\n||||||| original\nY2\n", true, false,
       "x\n||||||| base\n<<<<<<< ours\nY1\n||||||| base\ny\n=======\nY2\n>>>>>>> theirs\n"},
      {"p\nkeep\nq\n", "P\nkeep\nq\n", "p\nkeep\nQ\n", false, true, "P\nkeep\nQ\n"},
      {"same\n\nThe quick fox.\n", "SAME\n\nThe quick brown fox.\n", "SAME\n\nThe quick fox jumps.\n", true, true,
       "SAME\n\nThe quick brown fox jumps.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.base + " | " + r.ours + " | " + r.theirs + (r.prose ? " (prose)" : ""));
    auto m = merge_lines(r.base, r.ours, r.theirs, r.prose);
    EXPECT_EQ(m.clean(), r.clean);
    EXPECT_EQ(m.text, r.want);
  }
}

TEST(ThreeWayMerge, InsertionsAtOnePlace) {
  struct Row {
    const char* name;
    std::string base, ours, theirs;
    std::optional<std::string> want;
  };
  // The result is empty when the base is empty or a side changed a base line, since then the edits
  // are not pure insertions. With shared lines, `- s` and `- s2` appear once and the lines of one
  // side go between them, theirs before ours. A blank line alone does not tie the sides together,
  // so each block stays whole.
  const std::vector<Row> rows = {
      {"both added", "# Log\n\nend\n", "# Log\n\n- a\nend\n", "# Log\n\n- b\nend\n", "# Log\n\n- b\n- a\nend\n"},
      {"theirs contains ours", "# Log\n\nend\n", "# Log\n\n- a\nend\n", "# Log\n\n- a\n- b\nend\n",
       "# Log\n\n- a\n- b\nend\n"},
      {"empty base", "", "a\n", "b\n", std::nullopt},
      {"a base line changed", "x\ny\n", "x\nY\n", "x\nz\ny\n", std::nullopt},
      // Both hold lines their base lacks (an edit both have seen since): each line once.
      {"shared lines", "# Log\n\nend\n", "# Log\n\n- o\n- s\n\n- s2\nend\n", "# Log\n\n- s\n- t\n\n- s2\nend\n",
       "# Log\n\n- s\n- t\n- o\n\n- s2\nend\n"},
      {"shared blank lines stay", "# Log\n\nend\n", "# Log\n\n- o\n\n- o2\nend\n", "# Log\n\n- t\n\n- t2\nend\n",
       "# Log\n\n- t\n\n- t2\n- o\n\n- o2\nend\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(merge_insertions(r.base, r.ours, r.theirs), r.want);
  }
  // `b` has no line ending, so a line placed after it would run on into it; the union is refused.
  EXPECT_FALSE(union_insertions({"a\n", "b"}, {"c\n"}));
}

TEST(ThreeWayMerge, FarApartTextsEndInTheConflictedFallback) {
  // Far more than 2000 lines apart on both sides: no alignment, one conflict region, both texts kept.
  std::string base, ours, theirs;
  // The generated lines never match across the three texts; only the head and tail added below are
  // common.
  for (size_t i = 0; i < 200000; ++i) {
    base += "b" + std::to_string(i) + "\n";
    ours += "o" + std::to_string(i) + "\n";
    theirs += "t" + std::to_string(i) + "\n";
  }
  base = "head\n" + base + "tail\n";
  ours = "head\n" + ours + "tail\n";
  theirs = "head\n" + theirs + "tail\n";
  auto m = merge_lines(base, ours, theirs, true);
  ASSERT_FALSE(m.clean());
  // `head\n` and `tail\n` are 5 bytes each, so skipping 5 and shortening by 10 leaves the middle
  // alone. The shared ends must stay outside the markers.
  std::string want = "head\n<<<<<<< ours\n" + ours.substr(5, ours.size() - 10) + "||||||| base\n" +
                     base.substr(5, base.size() - 10) + "=======\n" + theirs.substr(5, theirs.size() - 10) +
                     ">>>>>>> theirs\ntail\n";
  EXPECT_EQ(m.text, want);
}

TEST(ThreeWayMerge, LineMergeOnItsOwn) {
  struct Row {
    const char* name;
    std::string base, ours, theirs;
    bool conflict;
    std::string want;
  };
  // This step labels the base `original`, where merge_lines writes `base`. In the third row no
  // text ends in a line feed, so one is added to each, or the next marker would not start its own
  // line. A deletion wins over a side that left the line alone.
  const std::vector<Row> rows = {
      {"apart", "a\nb\nc\nd\n", "A\nb\nc\nd\n", "a\nb\nc\nD\n", false, "A\nb\nc\nD\n"},
      {"same change", "a\nb\n", "a\nX\n", "a\nX\n", false, "a\nX\n"},
      {"no final line feed", "a\nb", "a\nB", "a\nC", true,
       "a\n<<<<<<< ours\nB\n||||||| original\nb\n=======\nC\n>>>>>>> theirs\n"},
      {"delete and keep", "a\nb\nc\n", "a\nc\n", "a\nb\nc\n", false, "a\nc\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = diff3(r.base, r.ours, r.theirs);
    EXPECT_EQ(d.conflict, r.conflict);
    EXPECT_EQ(d.text, r.want);
  }
}
