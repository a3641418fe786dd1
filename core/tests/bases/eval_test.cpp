// Tests of expression evaluation: names, operators, indexes, fields, dates and formulas.
#include "core/bases/eval.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/bases/saturate.hpp"
#include "core/platform/clock.hpp"
#include "core/tests/bases/support.hpp"

namespace norv::bases {
namespace {

using testing::Env;

// Evaluates expression source through an Env and compares the result as text of the form
// "type:content". Failures are values too, so an expected error is simply a string that starts
// with "error:". The fixture builds a new Env for each test, so formulas registered in one test
// don't reach another. It also pins the clock and clears the offset variable, which makes now(),
// today() and local dates predictable. The Saturate test at the end calls the numeric helpers
// directly.
struct Case {
  const char* src;
  const char* want;
};

// EXPECT lets the table continue after a mismatch, and the source text in the message tells which
// row failed.
void run_table(Env& env, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(env.eval_show(c.src), c.want) << c.src;
}

// 2024-06-15T12:00:00Z.
platform::clock::TimePoint fixed_now() { return platform::clock::TimePoint(std::chrono::seconds(1718452800)); }

// The clock override and the environment variable belong to the whole process, not to the fixture.
// Each test therefore sets up both again before its body runs.
class Eval : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    platform::clock::set_now(fixed_now);
  }
  // Without this the pinned clock would stay in force for later tests in the same binary.
  void TearDown() override { platform::clock::set_now(nullptr); }
  Env env;
};

TEST_F(Eval, NamesAndPlaces) {
  // Bare names and note.name read the current note, where x is 3, while "this" refers to
  // notes/b.md, where x is 7. An unknown name is null, and ordering it against a number gives
  // null, but == null still answers true. Lambda names such as value, index and acc are null
  // outside a lambda.
  run_table(env, {
                     {"x", "number:3"},
                     {"missing", "null"},
                     {"x > 5", "boolean:false"},
                     {"missing > 5", "null"},
                     {"missing == null", "boolean:true"},
                     {"note.x", "number:3"},
                     {"note['x']", "number:3"},
                     {"NOTE.x", "number:3"},
                     {"note.A", "string:upper"},
                     {"file", "file:notes/a.md"},
                     {"file.name", "string:a.md"},
                     {"file.folder", "string:notes"},
                     {"this", "file:notes/b.md"},
                     {"this.x", "number:7"},
                     {"This.file", "file:notes/b.md"},
                     {"this.note.x", "number:7"},
                     {"this['x']", "number:7"},
                     {"obj.k", "number:1"},
                     {"obj['k']", "number:1"},
                     {"obj.nothing", "null"},
                     {"value", "null"},
                     {"index", "null"},
                     {"acc", "null"},
                     {"values", "null"},
                     {"formula", "null"},
                     {"formula.nothing", "null"},
                     {"missing.year", "null"},
                 });
}

TEST_F(Eval, OperatorsAndShortCircuits) {
  // nosuch() works as a probe: it gives an error if evaluated, so a row that returns a boolean or
  // null proves the operand or argument was skipped. '10' > 9 compares as numbers, whereas [2] >
  // [10] compares the texts "2" and "10". The remainder keeps the sign of the left operand, so -7
  // % 3 is -1.
  run_table(env, {
                     {"!null", "null"},
                     {"-null", "null"},
                     {"-'5'", "error:Unable to negate String"},
                     {"!0", "boolean:true"},
                     {"!''", "boolean:true"},
                     {"![]", "boolean:false"},
                     {"'a' || nosuch()", "boolean:true"},
                     {"0 && nosuch()", "boolean:false"},
                     {"1 && ''", "boolean:false"},
                     {"1 || 2", "boolean:true"},
                     {"nosuch() || 1", "error:Cannot find function \"nosuch\""},
                     {"'b' > 'a'", "boolean:true"},
                     {"'10' > 9", "boolean:true"},
                     {"'x' > 9", "boolean:false"},
                     {"true > false", "boolean:true"},
                     {"[2] > [10]", "boolean:true"},
                     {"date('1970-01-01') < 1", "boolean:true"},
                     {"1 % 0", "number:NaN"},
                     {"-7 % 3", "number:-1"},
                     {"1 / 0", "number:Infinity"},
                     {"1 + true", "error:Invalid operator between Number and Boolean"},
                     {"1 + null", "null"},
                     {"null + 1", "null"},
                     {"'a' + 1", "string:a1"},
                     {"1 + 'a'", "string:1a"},
                     {"'a' + null", "string:a"},
                     {"null - 'a'", "null"},
                     {"[1] + [2, 3]", "list:1, 2, 3"},
                     {"[1] - [1]", "error:Invalid operator between List and List"},
                     {"link('x') + 1", "string:x1"},
                     {"html('a') + 1", "null"},
                     {"(1)()", "error:Cannot call function on type Number"},
                     {"missing.y(nosuch())", "null"},
                     {"x.y()", "error:Cannot find function \"y\" on type Number"},
                 });
}

TEST_F(Eval, Indexes) {
  // A fractional index is cut towards zero, so 1.7 reads element 1, which is 2. NaN turns into
  // index 0. Huge values such as 1e300 must be clamped before they become integers, and then fall
  // outside the list and give null like a negative index does.
  run_table(env, {
                     {"[1, 2][5]", "null"},
                     {"[1, 2][-1]", "null"},
                     {"[1, 2][1.7]", "number:2"},
                     {"[1, 2]['0']", "error:Cannot access index \"0\" of non-array value"},
                     {"[1, 2][1e300]", "null"},
                     {"[1, 2][-1e300]", "null"},
                     {"[1, 2][0/0]", "number:1"},
                     {"'abc'[0]", "error:Cannot access index \"0\" of non-array value"},
                     {"null[0]", "null"},
                     {"[1][nosuch()]", "error:Cannot find function \"nosuch\""},
                 });
}

TEST_F(Eval, FieldsOfValues) {
  // Length counts characters, not bytes: "héllo" takes six bytes in UTF-8 but counts five. For a
  // link it is the length of the shown text. Duration fields convert the whole span to one unit,
  // so two hours have 120 minutes. A known field on the wrong type is an error, while an unknown
  // field such as foo is null.
  run_table(env, {
                     {"'héllo'.length", "number:5"},
                     {"[1, 2].length", "number:2"},
                     {"link('x', 'shown').length", "number:5"},
                     {"date('2024-05-01 13:45:10').Year", "number:2024"},
                     {"date('2024-05-01 13:45:10').month", "number:5"},
                     {"date('2024-05-01 13:45:10').day", "number:1"},
                     {"date('2024-05-01 13:45:10').hour", "number:13"},
                     {"date('2024-05-01 13:45:10').minute", "number:45"},
                     {"date('2024-05-01 13:45:10.25').second", "number:10"},
                     {"date('2024-05-01 13:45:10.25').millisecond", "number:250"},
                     {"date('1970-01-01T00:00:01Z').timestamp", "number:1000"},
                     {"duration('1M').days", "number:30"},
                     {"duration('1M').months", "number:1"},
                     {"duration('2h').minutes", "number:120"},
                     {"duration('1w').weeks", "number:1"},
                     {"duration('90s').seconds", "number:90"},
                     {"duration('1s').milliseconds", "number:1000"},
                     {"duration('1y').years", "number:1"},
                     {"(5).length", "error:Cannot find \"length\" on type Number"},
                     {"(5).foo", "null"},
                     {"'text'.year", "error:Cannot find \"year\" on type String"},
                     {"true.Days", "error:Cannot find \"Days\" on type Boolean"},
                 });
  // Days are turned into months by the average month of about 30.44 days, so 30 days fall just
  // short of one. The result is not a round number, hence the tolerance.
  Value months = env.run("duration('30d').months");
  EXPECT_NEAR(*months.get<double>(), 0.9856, 1e-4);
}

TEST_F(Eval, DateArithmetic) {
  // A string to the right of a date is parsed as a duration, and one that can't be parsed gives
  // null. Multiplying a duration flattens its months to 30 days each, so one month times 1 prints
  // as 30d. The duration must be the left operand. Results outside the range of dates or durations
  // become null instead of errors.
  run_table(env, {
                     {"date('2024-01-31') + '1 month'", "date:2024-02-29"},
                     {"date('2024-01-31') + duration('1M')", "date:2024-02-29"},
                     {"date('2024-03-01') - date('2024-02-01')", "duration:29d"},
                     {"date('2024-02-01') - date('2024-03-01')", "duration:-29d"},
                     {"date('2024-03-01') - '1d'", "date:2024-02-29"},
                     {"date('2024-03-01') + 'abc'", "null"},
                     {"now() * duration('1d')", "error:Invalid date operator"},
                     {"now() * 2", "error:Invalid operator between Date and Number"},
                     {"duration('1d') * 2", "duration:2d"},
                     {"duration('1d') / 4", "duration:6h"},
                     {"duration('1M') * 1", "duration:30d"},
                     {"2 * duration('1d')", "error:Invalid operator between Number and Duration"},
                     {"duration('1d') + duration('2h')", "duration:1d 2h"},
                     {"duration('1d') - duration('2d')", "duration:-1d"},
                     {"duration('1d') * (1/0)", "null"},
                     {"duration('1d') * 1e300", "null"},
                     {"date('9999-12-31') + '1d'", "null"},
                     {"date('2024-01-01') - duration('-9223372036854775807s') - '1s'", "null"},
                     {"now()", "date:2024-06-15 12:00:00"},
                     {"today()", "date:2024-06-15"},
                     {"today(nosuch())", "error:Cannot find function \"nosuch\""},
                 });
}

// The variable is set after SetUp has cleared it and after env was constructed, so the offset has
// to be read later than that. With 90 minutes, 12:00 UTC is shown as 13:30. The next test's SetUp
// removes it again.
TEST_F(Eval, LocalOffsetReachesNowAndDates) {
  ::setenv("NORV_TZ_OFFSET_MINUTES", "90", 1);
  run_table(env, {
                     {"now()", "date:2024-06-15 13:30:00"},
                     {"date('2024-06-15T12:00:00Z')", "date:2024-06-15 13:30:00"},
                     {"date('2024-06-15T12:00:00Z').format('Z')", "string:+01:30"},
                 });
}

// Formulas refer to each other by name and are looked up when evaluated, so "a" can be registered
// before "b". With x = 3, counter is 6 and twice is 12. A loop is found whether it runs through
// another formula or through "this".
TEST_F(Eval, Formulas) {
  env.formula("a", "formula.b + 1");
  env.formula("b", "formula.a");
  env.formula("twice", "formula.counter + formula.counter");
  env.formula("counter", "x * 2");
  env.formula("self", "this.formula.self");
  run_table(env, {
                     {"formula.a", "error:Infinite loop detected in formula"},
                     {"formula.twice", "number:12"},
                     {"formula['counter']", "number:6"},
                     {"formula.self", "error:Infinite loop detected in formula"},
                     {"formula.missing", "null"},
                 });
  // The table has already read note properties, so the counter restarts here. It would reach 2 if
  // both references to counter read x, and stay at 0 if results from the earlier run were reused.
  env.rows.note_property_calls = 0;
  env.run("formula.twice");
  EXPECT_EQ(env.rows.note_property_calls, 1) << "a formula referenced twice is computed once per context";
}

TEST_F(Eval, FormulaChainStopsAtItsNestingLimit) {
  // No formula repeats in this chain, yet its length alone gives the loop error. Starting at f0
  // involves 301 formulas and fails; starting at f100 involves 201 and works, so the limit lies in
  // between.
  for (int i = 0; i < 300; ++i) env.formula("f" + std::to_string(i), "formula.f" + std::to_string(i + 1));
  env.formula("f300", "1");
  EXPECT_EQ(env.eval_show("formula.f0"), "error:Infinite loop detected in formula");
  EXPECT_EQ(env.eval_show("formula.f100"), "number:1");
}

// Formulas of deep expressions chained together would nest far past the stack; the budget turns
// that into an Error value.
TEST_F(Eval, DepthBudgetCoversFormulasAndLambdas) {
  // Each formula adds 120 nested negations before it refers to the next one. Depth therefore grows
  // much faster than the number of formulas, up to about 30000 levels if nothing stopped it.
  std::string deep(120, '-');
  deep += "formula.g{}";
  for (int i = 0; i < 250; ++i) {
    std::string src = deep;
    src.replace(src.find("{}"), 2, std::to_string(i + 1));
    env.formula("g" + std::to_string(i), src);
  }
  env.formula("g250", "1");
  EXPECT_EQ(env.eval_show("formula.g0"), fmt::format("error:expression evaluation nested deeper than {} levels", kMaxEvalDepth));
  // Nested lambdas count too.
  std::string lambdas = "[1]";
  // One hundred nested lambdas still fit in the budget. Only the start of the result is compared,
  // since the nested lists matter less than the absence of an error.
  for (int i = 0; i < 100; ++i) lambdas = "[1].map(" + lambdas + ")";
  EXPECT_EQ(env.eval_show(lambdas).substr(0, 5), "list:");
  std::string chain = "1";
  // The additions group to the left, so this flat-looking source becomes a tree about 5000 levels
  // deep.
  for (int i = 0; i < 5000; ++i) chain += "+1";
  EXPECT_EQ(env.eval_show(chain), fmt::format("error:expression evaluation nested deeper than {} levels", kMaxEvalDepth));
}

TEST_F(Eval, BuildingCapsGiveErrors) {
  // The caps apply to the size of the result, not to the count asked for, which is why an empty
  // string may be repeated 1e18 times. Replacing '' inserts at 5001 gaps: 5001 * 5000 + 5000 is
  // about 25 million bytes, above the cap of 16777216. Splitting is limited by items instead, and
  // 9000000 characters exceed one million.
  run_table(env, {
                     {"'ab'.repeat(1e12)", "error:repeat would be longer than 16777216 bytes"},
                     {"''.repeat(1e18)", "string:"},
                     {"(1).toFixed(1e9)", "error:toFixed would be longer than 16777216 bytes"},
                     {"'x'.repeat(9000000).split('').length", "error:split would have more than 1000000 items"},
                     {"'x'.repeat(10000000) + 'x'.repeat(10000000)", "error:+ would be longer than 16777216 bytes"},
                     {"'x'.repeat(5000).replace('', 'y'.repeat(5000))", "error:replace would be longer than 16777216 bytes"},
                     {"'x'.repeat(5000).replace(/x/g, 'y'.repeat(5000))", "error:replace would be longer than 16777216 bytes"},
                 });
  const std::string too_big = "error:value nested deeper than 512 levels or larger than 67108864 bytes";
  // The first two build lists 1000 levels deep, and the second fails even though only its length
  // is asked for. In the last one each string is below the cap for a single string, but the fifth
  // brings the total to 80000000 bytes, above 67108864.
  for (const char* src : {
           "'x'.repeat(1000).split('').reduce([acc], 0)",
           "'x'.repeat(1000).split('').reduce([acc, value], 0).length",
           // Doubling at every step: 2^40 items if nothing stopped it.
           "'x'.repeat(40).split('').reduce([acc, acc], 0)",
           "'x'.repeat(100).split('').map('y'.repeat(16000000))",
       })
    EXPECT_EQ(env.eval_show(src), too_big) << src;
  // Each formula uses the next one twice, so d0 would hold 2^60 leaves. Computing each formula
  // once doesn't help: the size check must count a shared value at each place where it appears.
  for (int i = 0; i < 60; ++i) env.formula("d" + std::to_string(i), fmt::format("[formula.d{0}, formula.d{0}]", i + 1));
  env.formula("d60", "1");
  EXPECT_EQ(env.eval_show("formula.d0"), too_big);
  // Below the limits the same shapes work.
  EXPECT_EQ(env.eval_show("'x'.repeat(10).split('').reduce([acc, acc], 0).flat().flat().length"), "number:8");
  // The list doubles at each step, so the twentieth would hold 1048576 items and is refused.
  EXPECT_EQ(env.eval_show("'x'.repeat(40).split('').reduce(acc + acc, [1])"), "error:+ would have more than 1000000 items");
}

TEST(Saturate, Cases) {
  EXPECT_EQ(saturate_i64(1e300), INT64_MAX);
  EXPECT_EQ(saturate_i64(-1e300), INT64_MIN);
  // This literal rounds up to 2^63 as a double, one more than INT64_MAX. Converting it directly
  // would be undefined behaviour in C++, so the helper has to test the range first.
  EXPECT_EQ(saturate_i64(9223372036854775807.0), INT64_MAX);
  EXPECT_EQ(saturate_i64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(saturate_i64(NAN), 0);
  EXPECT_EQ(saturate_i64(-2.9), -2);
  EXPECT_EQ(saturate_i32(3e9), INT32_MAX);
  EXPECT_EQ(saturate_i32(-3e9), INT32_MIN);
  // -INT64_MIN doesn't fit in int64. Negation therefore gives INT64_MAX, while magnitude returns
  // the exact 2^63 as an unsigned number.
  EXPECT_EQ(saturating_neg(INT64_MIN), INT64_MAX);
  EXPECT_EQ(magnitude(INT64_MIN), uint64_t(1) << 63);
}

}  // namespace
}  // namespace norv::bases
