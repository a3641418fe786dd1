#include "core/search/trigrams.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norv::search {
namespace {

TEST(RequiredTrigrams, Cases) {
  struct Case {
    const char* pattern;
    bool case_sensitive;
    const char* want;
  };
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
    for (const auto& t : required_trigrams(c.pattern, c.case_sensitive)) got += (got.empty() ? "" : " ") + t;
    EXPECT_EQ(got, c.want) << "pattern: " << c.pattern << " case: " << c.case_sensitive;
  }
  EXPECT_EQ(trigram_match_text({"abc", "a\"b"}), "\"abc\" AND \"a\"\"b\"");
}

}  // namespace
}  // namespace norv::search
