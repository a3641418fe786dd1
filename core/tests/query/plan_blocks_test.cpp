// Tests of query plan pieces: file pseudo-columns, tag predicates and clocked comparisons.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/platform/clock.hpp"
#include "core/query/plan.hpp"

namespace norv::query::plan {
namespace {

using json::Value;
using types::PropType;
using time::UtcOffset;

// Writes a bound parameter so that its type shows as well as its value: text gets quotes, a double
// gets a trailing f, an integer stays bare. A wrong binding type therefore fails the string
// comparison, since 42 as a double prints as 42f and as an integer as 42.
std::string show(const Param& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The choice has to be made at compile time, because std::to_string has no overload for
        // std::monostate or std::string and the last branch would not compile for them.
        if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
        else if constexpr (std::is_same_v<T, std::string>) return "'" + v + "'";
        else if constexpr (std::is_same_v<T, double>) return fmt::format("{}f", v);
        else return std::to_string(v);
      },
      p);
}

// Puts the SQL before the bar and the parameters after it in binding order. A condition without
// parameters ends right at the bar, which is why expected strings such as "1 |" have no trailing
// space.
std::string show(const Condition& c) {
  std::string out = c.sql + " |";
  for (const auto& p : c.params) out += " " + show(p);
  return out;
}

// 2024-05-06T14:03:09Z, a Monday.
platform::clock::TimePoint fixed_now() {
  return platform::clock::TimePoint(std::chrono::seconds(1715004189));
}

// Pins the clock so that @today, @now and @week give fixed results. The hook is process-wide, so
// TearDown clears it to keep the pinned time out of tests that run later.
class Clocked : public ::testing::Test {
 protected:
  void SetUp() override { platform::clock::set_now(&fixed_now); }
  void TearDown() override { platform::clock::set_now(nullptr); }
};

TEST(FilePseudoSql, NamesAndUnknowns) {
  // The next check dereferences the optional, so an empty result has to stop the test here.
  auto name = file_pseudo_sql("file.name", "files", 0);
  ASSERT_TRUE(name);
  // rtrim strips from the end every character that is not a slash, which leaves the folder part.
  // For Projects/a.md that is "Projects/", 9 characters, so substr starts at 10 and gives a.md. A
  // path without a slash is stripped to nothing and read from position 1.
  EXPECT_EQ(name->first, "substr(files.path, length(rtrim(files.path, replace(files.path, '/', ''))) + 1)");
  // The table name is a parameter because the same expression is also used on joined files such as
  // rf_0. The offset is in seconds, here minus 90 minutes, and goes into the SQL text rather than
  // into a bound parameter.
  EXPECT_EQ(file_pseudo_sql("file.mtime", "rf_0", -5400)->first,
            "strftime('%Y-%m-%dT%H:%M:%S', rf_0.mtime_ms / 1000 + (-5400), 'unixepoch')");
  EXPECT_EQ(file_pseudo_sql("file.mtime", "files", 0)->second, PropType::Datetime);
  EXPECT_EQ(file_pseudo_sql("file.tasks", "files", 0)->first, "files.tasks_total");
  EXPECT_EQ(file_pseudo_sql("file.size", "files", 0)->second, PropType::Number);
  // file.tags gives no result here because a file can have several tags and no single expression
  // on the files row yields them. File.name shows that the lookup is case-sensitive.
  for (const char* unknown : {"file.tags", "file.nope", "name", "File.name"})
    EXPECT_FALSE(file_pseudo_sql(unknown, "files", 0)) << unknown;
}

TEST(TagPredicateSql, BindsTagLengthAndPrefix) {
  // The leading # is dropped. A tag matches when it equals work or when its first 5 characters are
  // "work/", so work/urgent matches and workshop does not. The length has to count characters as
  // SQLite's substr does: éèa plus the slash is 4, although it takes 6 bytes.
  EXPECT_EQ(show(tag_predicate_sql("#work")),
            "EXISTS (SELECT 1 FROM tags tg WHERE tg.file_id = files.id AND (tg.tag = ? OR substr(tg.tag, 1, ?) = ?)) "
            "| 'work' 5 'work/'");
  // Characters are counted, not bytes.
  EXPECT_EQ(show(tag_predicate_sql("éèa")).substr(show(tag_predicate_sql("éèa")).find('|')), "| 'éèa' 4 'éèa/'");
}

// Folds the result and the thrown Error into one string, so a single table can hold both outcomes.
// C stands in for the column expression and shows up in the SQL, while f is the field name that
// the error messages quote.
std::string compare_text(CmpOp op, PropType kind, const Value& v, UtcOffset off = {}) {
  try {
    return show(compare(off, "C", kind, op, v, "f"));
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// A day compared with a date property becomes a half-open range, because the column may also hold
// a time: '2024-05-06T14:03:09' sorts at or after '2024-05-06' and before '2024-05-07'. So Gt
// starts at the next day and Lte stops before it. Text properties, and lists under In, compare
// with the plain day.
TEST_F(Clocked, CompareCases) {
  struct Case {
    CmpOp op;
    PropType kind;
    // The JSON type of the value matters, not just its content: a checkbox accepts true and the
    // text " Yes " but refuses the number 1.
    Value value;
    std::string want;
  };
  const PropType T = PropType::Text, N = PropType::Number, B = PropType::Checkbox, D = PropType::Date;
  // Ending shared by the messages for unknown dynamic values; it must match the planner's text
  // exactly.
  const char* const help =
      "allowed dynamic values are @today, @today±Nd (also w, m, y), @now and @week; write @@ for a literal @";
  // Offsets are counted from Monday 2024-05-06: @Today+2W adds 14 days and gives the 20th, and
  // +007d gives the 13th. A doubled @ stands for a literal one. Edge cases fold to constants:
  // Contains with empty text and Nin with an empty list are true (1), In with an empty list is
  // false (0). Empty and NotEmpty ignore the value, and only the text and date kinds also test for
  // ''.
  const Case cases[] = {
      {CmpOp::Eq, D, "@today", "(C >= ? AND C < ?) | '2024-05-06' '2024-05-07'"},
      {CmpOp::Ne, D, "@today", "NOT (C >= ? AND C < ?) | '2024-05-06' '2024-05-07'"},
      {CmpOp::Gt, D, "@today", "C >= ? | '2024-05-07'"},
      {CmpOp::Gte, D, "@today", "C >= ? | '2024-05-06'"},
      {CmpOp::Lt, D, "@today", "C < ? | '2024-05-06'"},
      {CmpOp::Lte, D, "@today", "C < ? | '2024-05-07'"},
      {CmpOp::Eq, T, "@today", "C = ? | '2024-05-06'"},
      {CmpOp::In, D, Value::parse(R"(["@today"])"), "C IN (?) | '2024-05-06'"},
      {CmpOp::Eq, N, "@today", "error: f is a number property; the dynamic value @today is a date"},
      {CmpOp::Eq, B, "@now", "error: f is a checkbox property; the dynamic value @now is a date"},
      {CmpOp::Eq, D, "@now", "C = ? | '2024-05-06T14:03:09'"},
      {CmpOp::Eq, D, "@week", "(C >= ? AND C < ?) | '2024-05-06' '2024-05-07'"},
      {CmpOp::Eq, T, "@Today+2W", "C = ? | '2024-05-20'"},
      {CmpOp::Eq, T, "@today-0d", "C = ? | '2024-05-06'"},
      {CmpOp::Eq, T, "@today-1y", "C = ? | '2023-05-06'"},
      {CmpOp::Eq, T, "@today+1m", "C = ? | '2024-06-06'"},
      {CmpOp::Eq, T, "@today+007d", "C = ? | '2024-05-13'"},
      {CmpOp::Eq, T, "@@home", "C = ? | '@home'"},
      {CmpOp::Eq, N, "@@home", "error: f is a number property; \"@@home\" is not a number"},
      {CmpOp::Eq, T, "@", std::string("error: unknown dynamic value @; ") + help},
      {CmpOp::Eq, T, "@today+3", std::string("error: unknown dynamic value @today+3; ") + help},
      {CmpOp::Eq, T, "@today+d", std::string("error: unknown dynamic value @today+d; ") + help},
      {CmpOp::Eq, T, "@today+1dd", std::string("error: unknown dynamic value @today+1dd; ") + help},
      {CmpOp::Eq, T, "@tomorrow", std::string("error: unknown dynamic value @tomorrow; ") + help},
      {CmpOp::Eq, T, "@today +1d", std::string("error: unknown dynamic value @today +1d; ") + help},
      {CmpOp::Eq, B, " Yes ", "C = ? | 1"},
      {CmpOp::Eq, B, "no", "C = ? | 0"},
      {CmpOp::Eq, B, true, "C = ? | 1"},
      {CmpOp::Eq, B, "y", "error: f is a checkbox property; \"y\" is not true or false"},
      {CmpOp::Eq, B, 1, "error: f is a checkbox property; a number cannot be compared to it"},
      {CmpOp::Eq, N, " 42 ", "C = ? | 42f"},
      {CmpOp::Eq, N, "1e3", "C = ? | 1000f"},
      {CmpOp::Eq, N, "-.5", "C = ? | -0.5f"},
      {CmpOp::Eq, N, "4 2", "error: f is a number property; \"4 2\" is not a number"},
      {CmpOp::Eq, N, "1.2.3", "error: f is a number property; \"1.2.3\" is not a number"},
      {CmpOp::Eq, N, true, "C = ? | 1f"},
      {CmpOp::Eq, N, Value::array(), "error: f is a number property; a list cannot be compared to it"},
      {CmpOp::Eq, T, 3.0, "C = ? | '3'"},
      {CmpOp::Eq, T, 2.5, "C = ? | '2.5'"},
      {CmpOp::Eq, T, false, "C = ? | 'false'"},
      {CmpOp::Gt, T, Value::parse("[1]"), "error: f: a list cannot be compared to a text property"},
      {CmpOp::Eq, T, nullptr, "error: f: comparing to null is ambiguous; use `op: empty` or `op: notempty`"},
      {CmpOp::Ne, T, "x", "C <> ? | 'x'"},
      {CmpOp::Contains, T, "", "1 |"},
      {CmpOp::Contains, T, "Ab", "instr(lower(C), lower(?)) > 0 | 'Ab'"},
      {CmpOp::Contains, N, "x", "error: f: `contains` is only valid on text-like properties (this one is number)"},
      {CmpOp::Starts, T, "é", "lower(substr(C, 1, ?)) = lower(?) | 1 'é'"},
      {CmpOp::Ends, D, "@today", "lower(substr(C, -?)) = lower(?) | 10 '2024-05-06'"},
      {CmpOp::In, T, Value::array(), "0 |"},
      {CmpOp::Nin, T, Value::array(), "1 |"},
      {CmpOp::Nin, T, Value::parse(R"(["a","b"])"), "NOT C IN (?, ?) | 'a' 'b'"},
      {CmpOp::In, T, "a", "error: f: `in` needs a list value"},
      {CmpOp::In, N, Value::parse(R"([1,"x"])"), "error: f is a number property; \"x\" is not a number"},
      {CmpOp::Empty, N, nullptr, "NOT C IS NOT NULL |"},
      {CmpOp::NotEmpty, T, Value::array(), "(C IS NOT NULL AND C <> '') |"},
      {CmpOp::Empty, D, "anything", "NOT (C IS NOT NULL AND C <> '') |"},
  };
  // One expectation serves the whole table, so the operator and value are printed to identify a
  // failing row.
  for (const auto& c : cases)
    EXPECT_EQ(compare_text(c.op, c.kind, c.value), c.want) << cmp_op_keyword(c.op) << " " << json::compact(c.value);
}

TEST_F(Clocked, LocalDateFollowsTheOffset) {
  // 14:03 UTC plus 10 hours is the next day; minus 15 hours the day before.
  EXPECT_EQ(compare_text(CmpOp::Eq, PropType::Text, "@today", UtcOffset{10, 0, 0}), "C = ? | '2024-05-07'");
  // The time of day moves with the offset too: 14:03:09 minus 12 hours is 02:03:09, still on the
  // 6th.
  EXPECT_EQ(compare_text(CmpOp::Eq, PropType::Text, "@now", UtcOffset{-12, 0, 0}), "C = ? | '2024-05-06T02:03:09'");
  // On Tuesday 2024-05-07 local time the week still starts on Monday the 6th.
  EXPECT_EQ(compare_text(CmpOp::Eq, PropType::Text, "@week", UtcOffset{10, 0, 0}), "C = ? | '2024-05-06'");
  // Here the local day is itself Monday, so the week starts on the same day.
  EXPECT_EQ(compare_text(CmpOp::Eq, PropType::Text, "@week", UtcOffset{-12, 0, 0}), "C = ? | '2024-05-06'");
}

}  // namespace
}  // namespace norv::query::plan
