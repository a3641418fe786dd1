// Tests of base values: number formatting, display, JSON, equality, order and truth.
#include "core/bases/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/bases/methods.hpp"
#include "core/json/write.hpp"

namespace norv::bases {
namespace {

TEST(FormatNumber, Cases) {
  struct Case {
    double x;
    const char* want;
  };
  const Case cases[] = {
      {3, "3"},
      {-12, "-12"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-0.000001, "-0.000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000"},
      {1e21, "1000000000000000000000"},
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.want) << c.want;
}

// The defaults give midnight at offset zero, so day(2024, 5, 1) stands for a bare date. The offset
// is in seconds: 12:00 with 3600 is the same instant as 11:00 with 0.
DateTime day(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int off = 0) {
  DateTime t;
  t.year = y, t.month = m, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.offset_seconds = off;
  return t;
}

TEST(ValueDisplay, Cases) {
  // The fields are target, resolved path and display text. Display text wins even when it is
  // empty, so empty_display shows nothing, while bare has no display text at all and falls back to
  // its target.
  Link shown{"a", "a.md", "text"}, empty_display{"a", std::nullopt, ""}, bare{"target", std::nullopt, std::nullopt};
  struct Case {
    Value v;
    const char* want;
  };
  // A time of midnight is left out of the text, and any other time is shown with its seconds. The
  // span of 90061 seconds is 86400 + 3600 + 60 + 1, hence one of each unit. Nested lists flatten
  // into one comma-separated line.
  const Case cases[] = {
      {Value(), ""},
      {Value(true), "true"},
      {Value(2.5), "2.5"},
      {Value("text"), "text"},
      {Value(day(2024, 5, 1)), "2024-05-01"},
      {Value(day(2024, 5, 1, 13, 45)), "2024-05-01 13:45:00"},
      {Value(Span{0, 90061, 0}), "1d 1h 1m 1s"},
      {Value::list({Value::list({Value(1), Value(2)}), Value(3)}), "1, 2, 3"},
      {Value::list({}), ""},
      {Value(Object{{{"a", Value(1)}, {"b", Value::list({Value(2), Value(3)})}}}), "a: 1, b: 2, 3"},
      {Value(shown), "text"},
      {Value(empty_display), ""},
      {Value(bare), "target"},
      {Value(File{"x/y.md"}), "x/y.md"},
      {Value(RegExp{"a+", "gi"}), "/a+/gi"},
      {Value(Rich{"<b>", RichKind::Html}), "<b>"},
      {Value::error("boom"), "boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.display(), c.want) << c.want;
}

TEST(ValueJson, Cases) {
  struct Case {
    Value v;
    const char* want;
  };
  // Numbers keep a decimal point, and values JSON cannot express become null. Object keys come out
  // sorted and the last of a repeated key wins: b 1, a 2, b 3 gives a 2.0, b 3.0.
  const Case cases[] = {
      {Value(3), "3.0"},
      {Value(NAN), "null"},
      {Value(INFINITY), "null"},
      {Value(Object{{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}}}), R"({"a":2.0,"b":3.0})"},
      {Value(Link{"t", std::nullopt, std::nullopt}), R"({"display":null,"kind":"link","resolved":null,"target":"t"})"},
      {Value(File{"p.md"}), R"({"kind":"file","path":"p.md"})"},
      {Value(RegExp{"x", "i"}), R"({"flags":"i","kind":"regexp","pattern":"x"})"},
      {Value(Rich{"star", RichKind::Icon}), R"({"kind":"icon","payload":"star"})"},
      {Value::error("m"), R"({"kind":"error","message":"m"})"},
      {Value(Span{1, 0, 0}), R"("1mo")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(c.v.to_json()), c.want) << c.want;
}

// The offset is pinned to zero because text such as "2024-05-01" names none, and it is compared
// with day() values whose offset defaults to zero.
TEST(ValueLooselyEq, Cases) {
  ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1);
  // a and a2 differ in target and display but share a resolved path, which decides. u1 and u2 have
  // no path, so their targets decide, and u3 shows that the case of a target counts.
  Link a{"a", "Folder/a.md", std::nullopt}, a2{"Folder/a", "Folder/a.md", "text"}, u1{"x", std::nullopt, std::nullopt},
      u2{"x", std::nullopt, "shown"}, u3{"X", std::nullopt, std::nullopt};
  struct Case {
    Value a, b;
    bool want;
    const char* what;
  };
  // Against a boolean, text is read as a number first, so "2" matches true and "0" matches false,
  // but "true" is no number. A date at midnight matches any time on its day, while 10:00 and 11:00
  // differ, so this relation is not transitive. The 400,000 nanoseconds are 0.4 ms and drop out.
  const Case cases[] = {
      {Value(), Value(), true, "null null"},
      {Value(), Value(0), false, "null 0"},
      {Value(true), Value(1), true, "true 1"},
      {Value(true), Value("2"), true, "true '2'"},
      {Value(true), Value("nan"), true, "true 'nan'"},
      {Value(false), Value("0"), true, "false '0'"},
      {Value(true), Value("true"), false, "true 'true'"},
      {Value(1), Value(" 1 "), true, "1 ' 1 '"},
      {Value(INFINITY), Value("-inf"), false, "inf '-inf'"},
      {Value(-INFINITY), Value("-Infinity"), true, "-inf '-Infinity'"},
      {Value(NAN), Value(NAN), false, "NaN NaN"},
      {Value(0.0), Value(-0.0), true, "0 -0"},
      {Value("a"), Value("A"), false, "case"},
      {Value(day(2024, 5, 1)), Value(day(2024, 5, 1, 14, 30)), true, "midnight and a time that day"},
      {Value(day(2024, 5, 1, 10)), Value(day(2024, 5, 1, 11)), false, "two times"},
      {Value(day(2024, 5, 1, 12, 0, 0, 3600)), Value(day(2024, 5, 1, 11)), true, "one instant, two offsets"},
      {Value("2024-05-01"), Value(day(2024, 5, 1, 9)), true, "text and date"},
      {Value("May 1"), Value(day(2024, 5, 1)), false, "text that is no date"},
      {Value(Span{1, 0, 0}), Value(Span{0, 30 * 86400, 0}), true, "month is 30 days"},
      {Value(Span{0, 1, 400'000}), Value(Span{0, 1, 0}), true, "below a millisecond"},
      {Value::list({Value(1), Value("2")}), Value::list({Value("1"), Value(2)}), true, "lists"},
      {Value(Object{{{"a", Value(1)}, {"b", Value(2)}}}), Value(Object{{{"b", Value(2)}, {"a", Value(1)}}}), false, "object order"},
      {Value(a), Value(a2), true, "links to one path"},
      {Value(u1), Value(u2), true, "unresolved, same target"},
      {Value(u1), Value(u3), false, "unresolved, other target"},
      {Value(a), Value(u1), false, "one resolved"},
      {Value(a), Value(File{"Folder/a.md"}), true, "link and file"},
      {Value("Folder/a.md"), Value(File{"Folder/a.md"}), false, "string and file"},
      {Value(RegExp{"a", ""}), Value(RegExp{"a", ""}), false, "regexp"},
      {Value::error("e"), Value::error("e"), false, "error"},
  };
  // The table lists a pair in one order, so both orders are checked here: a conversion applied to
  // one side alone would show up as a swapped failure.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.loosely_eq(c.b), c.want) << c.what;
    EXPECT_EQ(c.b.loosely_eq(c.a), c.want) << c.what << " (swapped)";
  }
}

// This covers operator==, which is not simply a stricter loosely_eq. Equal regular expressions and
// equal errors are the same here yet loosely unequal, while a month and 30 days are loosely equal
// but not the same.
TEST(ValueSame, Cases) {
  Link a{"a", "Folder/a.md", std::nullopt}, shown{"a", "Folder/a.md", "text"};
  struct Case {
    Value a, b;
    bool want;
    const char* what;
  };
  // Sameness, unlike loose equality, never converts and never reads one instant at two offsets.
  const Case cases[] = {
      {Value(), Value(), true, "null null"},
      {Value(1), Value("1"), false, "number and its text"},
      {Value(true), Value(1), false, "true and 1"},
      {Value(0.0), Value(-0.0), true, "0 -0"},
      {Value(NAN), Value(NAN), false, "NaN NaN"},
      {Value(day(2024, 5, 1, 12, 0, 0, 3600)), Value(day(2024, 5, 1, 11)), false, "one instant, two offsets"},
      {Value(day(2024, 5, 1)), Value(day(2024, 5, 1)), true, "one reading"},
      {Value(Span{1, 0, 0}), Value(Span{0, 30 * 86400, 0}), false, "month and 30 days"},
      {Value::list({Value(1), Value::list({Value("x")})}), Value::list({Value(1), Value::list({Value("x")})}), true, "nested lists"},
      {Value::list({Value(1)}), Value::list({Value(1), Value()}), false, "longer list"},
      {Value(Object{{{"a", Value(1)}}}), Value(Object{{{"a", Value(2)}}}), false, "object values"},
      {Value(a), Value(shown), false, "link display"},
      {Value(RegExp{"a", "i"}), Value(RegExp{"a", "i"}), true, "regexp"},
      {Value(Rich{"x", RichKind::Html}), Value(Rich{"x", RichKind::Icon}), false, "rich kinds"},
      {Value::error("#REF!"), Value::error("#REF!"), true, "error"},
      {Value::error("#REF!"), Value("#REF!"), false, "error and its text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.want) << c.what;
    EXPECT_EQ(c.b == c.a, c.want) << c.what << " (swapped)";
  }
}

// Text that reads as a number sorts among the numbers by value, so 2 comes before "10", though as
// text it would come after. Other text follows, then booleans, with null last.
TEST(ValueSortCmp, MixedListOrder) {
  std::vector<Value> v = {Value(), Value("b"), Value(2), Value("10"), Value(true), Value("a")};
  stable_sort_safe(v, [](const Value& a, const Value& b) { return a.sort_cmp(b) < 0; });
  std::string got;
  // Null displays as an empty string, so it is spelled out to make its place visible in the joined
  // text.
  for (const auto& x : v) got += (x.is_null() ? "null" : x.display()) + " ";
  EXPECT_EQ(got, "2 10 a b true null ");
  // A link and a string showing the same text are still ordered, with the link first.
  EXPECT_TRUE(Value(Link{"x", std::nullopt, std::nullopt}).sort_cmp(Value("x")) < 0);
  // Compared as text, "10" would come before "9"; a positive result proves that the numbers were
  // compared.
  EXPECT_TRUE(Value(10).sort_cmp(Value("9")) > 0);
}

// Lists and objects are true even when empty, and text is false when it is empty, whatever it
// spells. So "0" is true here although it loosely equals false.
TEST(ValueTruthy, Cases) {
  EXPECT_TRUE(Value::list({}).truthy());
  EXPECT_TRUE(Value(Object{}).truthy());
  EXPECT_TRUE(Value("false").truthy());
  EXPECT_TRUE(Value("0").truthy());
  EXPECT_FALSE(Value(NAN).truthy());
  EXPECT_FALSE(Value(-0.0).truthy());
  EXPECT_FALSE(Value("").truthy());
  EXPECT_FALSE(Value::error("x").truthy());
  EXPECT_FALSE(Value().truthy());
}

// The two names serve different forms: type_name gives "HTML" and "RegExp", while kind_name is
// lower case. For rich values the name follows the RichKind, not the shared Rich type.
TEST(ValueNames, RichKinds) {
  EXPECT_EQ(Value(Rich{"", RichKind::Html}).type_name(), "HTML");
  EXPECT_EQ(Value(Rich{"", RichKind::Image}).kind_name(), "image");
  EXPECT_EQ(Value(RegExp{}).type_name(), "RegExp");
  EXPECT_EQ(Value(Span{}).kind_name(), "duration");
}

}  // namespace
}  // namespace norv::bases
