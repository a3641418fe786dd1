// Tests of the trigrams a search needs and the ones that cover a run.
#include "core/search/trigrams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace norv::search {
namespace {

TEST(RequiredTrigrams, Cases) {
  struct Case {
    const char* pattern;
    bool case_sensitive;
    const char* want;
  };
  // Only text that must occur counts: "colou?r" guarantees "colo", hence col and olo. Groups,
  // classes and escapes such as \d end a run, and an alternation leaves nothing. Repeated trigrams
  // are listed once, and a longer run comes before an earlier shorter one, as in "abc.defg".
  // Without case sensitivity, a non-ASCII letter empties the whole result.
  const Case cases[] = {
      {"colou?r", false, "col olo"},
      {"(abc)def", false, "def"},
      {"abcdefgh", false, "abc bcd cde def efg fgh"},
      {"x{2,3}yzw", false, "yzw"},
      {"a|b", false, ""},
      {"abcd|efgh", false, ""},
      {"caféteria", false, ""},
      {"caféteria", true, "caf afé fét éte ter eri ria"},
      {"fooBarBaz\\.md", false, "foo ooB oBa Bar arB rBa Baz az. z.m .md"},
      {"foobar\\d+", false, "foo oob oba bar"},
      {"ab\\d{2}cdef", false, "cde def"},
      {"abc.defg", false, "def efg abc"},
      {"\\x41bc", false, ""},
      {"\\x{41}bcd", false, "bcd"},
      {"\\pLbcd", false, "bcd"},
      {"\\cAbc", false, ""},
      {"(a)\\1bc", false, ""},
      {"[]ab]cde", false, "cde"},
      {"[a\\]b]cde", false, "cde"},
      {"(?x)abc def", false, ""},
      {"ab\\.c", false, "ab. b.c"},
      {"say \"hi\"", false, "say ay  y \"  \"h \"hi hi\""},
      {"abcabc", false, "abc bca cab"},
  };
  for (const auto& c : cases) {
    std::string got;
    // Joining with blanks makes the comparison depend on order too; trigrams may themselves
    // contain blanks.
    for (const auto& t : required_trigrams(c.pattern, c.case_sensitive)) got += (got.empty() ? "" : " ") + t;
    EXPECT_EQ(got, c.want) << "pattern: " << c.pattern << " case: " << c.case_sensitive;
    // The few the index is asked for are all required, and there are some whenever any are.
    auto all = required_trigrams(c.pattern, c.case_sensitive);
    auto few = covering_trigrams(c.pattern, c.case_sensitive);
    EXPECT_EQ(few.empty(), all.empty()) << c.pattern;
    for (const auto& t : few)
      EXPECT_NE(std::find(all.begin(), all.end(), t), all.end()) << c.pattern << ": " << t;
  }
  // Each trigram is quoted, with a quote inside it doubled, and all are joined by AND.
  EXPECT_EQ(trigram_match_text({"abc", "a\"b"}), "\"abc\" AND \"a\"\"b\"");
}

TEST(CoveringTrigrams, EveryCharacterOfEachRunIsCovered) {
  struct Case {
    const char* pattern;
    bool case_sensitive;
    const char* want;
  };
  // Each run is taken in steps of three characters, and a remainder is covered by the run's last
  // three: "abcdefgh" gives abc, def, then fgh, which overlaps at f. Steps count characters, not
  // bytes, so "smörgåsbord" gives smö, rgå, sbo, ord. In the agenda case " solution" is the longer
  // run and comes first; "agenda " then ends with "da ".
  const Case cases[] = {
      {"abc", false, "abc"},
      {"abcd", false, "abc bcd"},
      {"abcde", false, "abc cde"},
      {"abcdef", false, "abc def"},
      {"abcdefgh", false, "abc def fgh"},
      {"abcabcabc", false, "abc"},
      {"agenda \\w+ solution", false, " so lut ion age nda da "},
      {"smörgåsbord", true, "smö rgå sbo ord"},
      {"smörgåsbord", false, ""},
      {"[Bb]udget plan\\w+", false, "udg et  pla lan"},
      {"ab", false, ""},
      {"a|bcdef", false, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& t : covering_trigrams(c.pattern, c.case_sensitive)) got += (got.empty() ? "" : " ") + t;
    EXPECT_EQ(got, c.want) << "pattern: " << c.pattern << " case: " << c.case_sensitive;
  }
}

}  // namespace
}  // namespace norv::search
