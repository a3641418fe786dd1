// Methods of every value type and the global functions, as tables of expression and result.
#include "core/bases/methods.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/platform/clock.hpp"
#include "core/tests/bases/support.hpp"

namespace norv::bases {
namespace {

using testing::Env;

// Checks the methods of each kind of value and the global functions by evaluating short
// expressions and comparing their "type:content" text. The fixture fixes the current time at noon
// UTC on 15 June 2024, so relative dates have stable wording. Errors are ordinary results here,
// and their exact messages are part of the expectation. Number conversion, ties between dates and
// summary values are tested through direct C++ calls, because they need inputs that the tables
// don't build.
struct Case {
  const char* src;
  const char* want;
};

// 2024-06-15T12:00:00Z.
platform::clock::TimePoint fixed_now() { return platform::clock::TimePoint(std::chrono::seconds(1718452800)); }

// gtest creates one fixture object per test, so each test starts with its own Env. The clock
// override is shared by the process, so it is installed before each test and removed afterwards.
class Methods : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    platform::clock::set_now(fixed_now);
  }
  void TearDown() override { platform::clock::set_now(nullptr); }
  // Rows run in order on the same Env, and a failed row doesn't stop those after it.
  void run(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(env.eval_show(c.src), c.want) << c.src;
  }
  Env env;
};

TEST_F(Methods, EveryValue) {
  // Type names ignore case, and links and html values also count as strings. Being empty and being
  // truthy are separate questions: an empty list is both, and NaN counts as empty. A null receiver
  // returns null before the arguments are evaluated, as the nosuch() row shows, yet isType and
  // toString still work on null.
  run({
      {"null.isType('NULL')", "boolean:true"},
      {"null.isType('any')", "boolean:true"},
      {"(1).isType()", "boolean:false"},
      {"link('x').isType('string')", "boolean:true"},
      {"link('x').isType('Link')", "boolean:true"},
      {"html('x').isType('string')", "boolean:true"},
      {"file('a').isType('file')", "boolean:true"},
      {"(1).isType('string')", "boolean:false"},
      {"(1).isType(nosuch())", "error:Cannot find function \"nosuch\""},
      {"null.toString()", "string:null"},
      {"[1, [2]].toString()", "string:1, 2"},
      {"[].isEmpty()", "boolean:true"},
      {"[].isTruthy()", "boolean:true"},
      {"(0/0).isEmpty()", "boolean:true"},
      {"''.isEmpty()", "boolean:true"},
      {"obj.isEmpty()", "boolean:false"},
      {"(0).isTruthy()", "boolean:false"},
      {"missing.anything(nosuch())", "null"},
      {"nosuch().toString()", "error:Cannot find function \"nosuch\""},
      {"true.foo()", "error:Cannot find function \"foo\" on type Boolean"},
      {"duration('1d').foo()", "error:Cannot find function \"foo\" on type Duration"},
  });
}

TEST_F(Methods, LambdasAndSlices) {
  // The argument of map, filter and reduce is evaluated anew for each element, with value, index
  // and acc bound. An inner lambda still sees the outer acc. In the nested reduce, [1, 2] adds 1 +
  // 2 to acc 0, giving 3; then [3] maps to 3 + 3 = 6, and 3 + 6 is 9. Slices count characters,
  // take negative positions from the end and clamp huge ones. A start that isn't a number counts
  // as 0, so slice('1') returns the whole string.
  run({
      {"[1, 2, 3].map(value * 2)", "list:2, 4, 6"},
      {"['a', 'b'].map(index)", "list:0, 1"},
      {"[1, 2, 3].reduce(acc + value, 0)", "number:6"},
      {"[].reduce(acc + value, 'start')", "string:start"},
      {"[1, 2, 3].filter(value > 1)", "list:2, 3"},
      {"obj.filter(true)", "list:1, 2, 3"},
      {"obj.map(value)", "list:1, 2, 3"},
      {"[[1, 2], [3]].reduce(acc + value.map(acc + value).sum(), 0)", "number:9"},
      {"[1].map()", "error:Cannot call function \"map\", not enough arguments."},
      {"[1].FILTER()", "error:Cannot call function \"filter\", not enough arguments."},
      {"[1].Reduce(acc)", "error:Cannot call function \"reduce\", not enough arguments."},
      {"obj.Reduce(acc, 0)", "error:Cannot find function \"Reduce\" on type Object"},
      {"'abc'.Map(value)", "error:Cannot find function \"Map\" on type String"},
      {"[1, 2].map(nosuch())", "error:Cannot find function \"nosuch\""},
      {"[1, 2].reduce(acc, nosuch())", "error:Cannot find function \"nosuch\""},
      {"'abc'.slice(-2)", "string:bc"},
      {"'héllo'.slice(1, 3)", "string:él"},
      {"[1, 2, 3].slice(5)", "list:"},
      {"'abc'.slice(2, 1)", "string:"},
      {"'abc'.slice('1')", "string:abc"},
      {"'abc'.slice(-1e300, 1e300)", "string:abc"},
      {"link('x', 'shown').slice(1)", "string:hown"},
      {"(5).slice(1)", "error:Cannot find function \"slice\" on type Number"},
      {"'héllo'.reverse()", "string:olléh"},
      {"[1, 2].reverse()", "list:2, 1"},
      {"link('x').reverse()", "error:Cannot find function \"reverse\" on type Link"},
  });
  // Lambda frames must be removed again on each way out, including the rows that stop with an
  // error. A frame left behind would let value or index resolve outside its lambda.
  EXPECT_TRUE(env.ctx.frames.empty());
}

TEST_F(Methods, ContainsFamily) {
  // Items that start with # are compared as tags, so '#workshop' does not contain 'work', because
  // a tag must match up to a slash or its end. Without the # the item 'Work/Meeting' is plain text
  // and has to match as a whole. Numbers and numeric strings are equal here: [1, '2'] contains 2.
  // Objects are searched by key, ignoring case. containsAll reports an unsupported type under the
  // name "contains".
  run({
      {"tags.contains('work')", "boolean:true"},
      {"tags.contains('Work/Meeting')", "boolean:true"},
      {"['Work/Meeting'].contains('work')", "boolean:false"},
      {"['#Work/Meeting'].contains('#work/')", "boolean:false"},
      {"['#workshop'].contains('work')", "boolean:false"},
      {"[1, '2'].contains(2)", "boolean:true"},
      {"'abc'.CONTAINS('b')", "boolean:true"},
      {"'abc'.contains()", "boolean:true"},
      {"obj.contains('k')", "boolean:true"},
      {"file.contains('b')", "boolean:true"},
      {"file.contains('nowhere')", "boolean:false"},
      {"'abc'.containsAll('a', 'c')", "boolean:true"},
      {"'abc'.containsAll('a', 'x')", "boolean:false"},
      {"'abc'.containsAny('x', 'c')", "boolean:true"},
      {"'abc'.containsAny()", "error:Cannot call function \"containsAny\", not enough arguments."},
      {"(1).containsAll(1)", "error:Cannot find function \"contains\" on type Number"},
  });
}

TEST_F(Methods, Numbers) {
  // round moves halves upwards, so -1.5 becomes -1 and -2.5 becomes -2. With one digit, 1.25 is
  // scaled to 12.5, rounded to 13 and scaled back to 1.3. A scale of 10^400 is infinite and leaves
  // the number alone, but 10^100 is finite and 1e300 times it overflows to Infinity. toFixed
  // rounds the exact binary value and sends ties to the even digit: 0.125 gives 0.12, and 1.005 is
  // stored slightly below its decimal value, so it gives 1.00.
  run({
      {"(1.5).round()", "number:2"},
      {"(-1.5).round()", "number:-1"},
      {"(-2.5).round()", "number:-2"},
      {"(1.25).round(1)", "number:1.3"},
      {"(1.25).round(-1)", "number:1"},
      {"(1.25).round('1')", "number:1"},
      {"(1.5).round(0/0)", "number:2"},
      {"(1.2345).round(1e12)", "number:1.2345"},
      {"(1.2345).round(400)", "number:1.2345"},
      {"(1e300).round(100)", "number:Infinity"},
      {"(-3.7).abs()", "number:3.7"},
      {"(0/0).abs()", "number:NaN"},
      {"(1.2).ceil()", "number:2"},
      {"(-1.2).floor()", "number:-2"},
      {"(3).toFixed(2)", "string:3.00"},
      {"(0.125).toFixed(2)", "string:0.12"},
      {"(1.005).toFixed(2)", "string:1.00"},
      {"(2.5).toFixed(0)", "string:2"},
      {"(1e21).toFixed(2)", "string:1000000000000000000000.00"},
      {"(-0.0).toFixed(1)", "string:-0.0"},
      {"(1/0).toFixed(2)", "string:inf"},
      {"(-1/0).toFixed(2)", "string:-inf"},
      {"(0/0).toFixed(2)", "string:NaN"},
      {"(1).toFixed(-1)", "error:Type error in \"toFixed\", parameter \"precision\". Expected Number, given Number."},
      {"(1).toFixed()", "error:Type error in \"toFixed\", parameter \"precision\". Expected Number, given Null."},
      {"(1).toFixed('2')", "error:Type error in \"toFixed\", parameter \"precision\". Expected Number, given String."},
      {"(1).foo()", "error:Cannot find function \"foo\" on type Number"},
  });
}

TEST_F(Methods, Strings) {
  // Case mapping follows Unicode: a capital sigma at the end of a word becomes ς, and ß grows to
  // SS in a title. A negative split limit means no limit, while 0 returns an empty list. Splitting
  // an empty string gives no items for the separator '' but one empty item for ','. A string
  // pattern replaces each occurrence, and the empty pattern matches the four gaps in "abc". Links
  // use their shown text, so link('x', 'ABC').lower() is "abc".
  run({
      {"' \u00a0a b\u2003 '.trim()", "string:a b"},
      {"'ÉCOLE ΟΔΟΣ'.lower()", "string:école οδος"},
      {"'hello-world foo_bar'.title()", "string:Hello-World Foo_Bar"},
      {"'ÉCOLE'.title()", "string:École"},
      {"'ß x'.title()", "string:SS X"},
      {"'a,b,,c'.split(',')", "list:a, b, , c"},
      {"'a,b,,c'.split(',').length", "number:4"},
      {"'a,b,,c'.split(',', 2)", "list:a, b"},
      {"'a,b'.split(',', 0).length", "number:0"},
      {"'a,b'.split(',', -1).length", "number:2"},
      {"'abc'.split('')", "list:a, b, c"},
      {"''.split('').length", "number:0"},
      {"''.split(',').length", "number:1"},
      {"'abc'.split()", "error:Cannot call function \"split\", not enough arguments."},
      {"'ab'.repeat(2.9)", "string:abab"},
      {"'ab'.repeat(0)", "string:"},
      {"'ab'.repeat(-1)", "error:Invalid count value: -1"},
      {"'ab'.repeat(0/0)", "error:Invalid count value: NaN"},
      {"'ab'.repeat('2')", "error:Type error in \"repeat\", parameter \"count\". Expected Number, given String."},
      {"'ab'.repeat()", "error:Type error in \"repeat\", parameter \"count\". Expected Number, given Null."},
      {"'aaa'.replace('a', 'b')", "string:bbb"},
      {"'abc'.replace('', '-')", "string:-a-b-c-"},
      {"'abc'.replace('b')", "error:Cannot call function \"replace\", not enough arguments."},
      {"'#Work/x'.matches('work')", "boolean:true"},
      {"'abc'.startsWith('ab')", "boolean:true"},
      {"'abc'.startsWith()", "boolean:true"},
      {"'abc'.endsWith()", "boolean:true"},
      {"'abc'.endsWith('b')", "boolean:false"},
      {"link('x', 'ABC').lower()", "string:abc"},
      {"link('x').foo()", "error:Cannot find function \"foo\" on type Link"},
      {"'abc'.foo()", "error:Cannot find function \"foo\" on type String"},
  });
}

TEST(ToNumber, Cases) {
  struct C {
    Value v;
    const char* want;
  };
  // A default DateTime is the start of 1970 in UTC, so one second and 999 milliseconds later is
  // 1999 as a number.
  DateTime epoch_plus;
  epoch_plus.second = 1;
  epoch_plus.nanos = 999'000'000;
  // Parsing takes the longest numeric start of the text and ignores the rest, so "12px" is 12. An
  // exponent without digits isn't part of the number, which makes "1e" equal to 1. At least one
  // digit is required, apart from the word Infinity. A span becomes milliseconds with 30 days per
  // month: 2592000000 + 1000 + 5. Links and lists are refused even when their text is a number.
  const C cases[] = {
      {Value(" 42 "), "number:42"},
      {Value("Infinityx"), "number:Infinity"},
      {Value("Infinity"), "number:Infinity"},
      {Value("-Infinity"), "number:-Infinity"},
      {Value("Infinit"), "error:Unable to parse \"Infinit\" as a number."},
      {Value("12px"), "number:12"},
      {Value("1e5x"), "number:100000"},
      {Value(".5"), "number:0.5"},
      {Value("5."), "number:5"},
      {Value("1e"), "number:1"},
      {Value("+3"), "number:3"},
      {Value("-.5e-1"), "number:-0.05"},
      {Value("abc"), "error:Unable to parse \"abc\" as a number."},
      {Value(" "), "error:Unable to parse \" \" as a number."},
      {Value("-"), "error:Unable to parse \"-\" as a number."},
      {Value("."), "error:Unable to parse \".\" as a number."},
      {Value("e5"), "error:Unable to parse \"e5\" as a number."},
      {Value(true), "number:1"},
      {Value(), "null"},
      {Value(epoch_plus), "number:1999"},
      {Value(Span{1, 1, 5'000'000}), "number:2592001005"},
      {Value(Link{"x", std::nullopt, "5"}), "error:Unable to parse \"5\" as a number."},
      {Value::list({Value(1)}), "error:Unable to parse \"1\" as a number."},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::show(to_number(c.v)), c.want) << c.want;
}

TEST_F(Methods, ListsAndObjects) {
  // Sums skip strings instead of converting them, so [1, '2', 3] gives 4, and a list without
  // numbers gives null. The -0.0 row rules out starting the sum at +0.0, which would lose the
  // sign. stddev divides by the number of items: the squared distances from the mean 5 add up to
  // 32, and the root of 32 / 8 is 2. If min or max finds nothing but NaN, its infinite starting
  // value remains.
  run({
      {"[1, '2', 3].sum()", "number:4"},
      {"[].sum()", "null"},
      {"['a'].sum()", "null"},
      {"[-0.0].sum().toFixed(1)", "string:-0.0"},
      {"[1, 2].mean()", "number:1.5"},
      {"[3, 1, 2].median()", "number:2"},
      {"[4, 1, 3, 2].median()", "number:2.5"},
      {"[2, 4, 4, 4, 5, 5, 7, 9].stddev()", "number:2"},
      {"[5].stddev()", "number:0"},
      {"[0/0, 5].min()", "number:5"},
      {"[0/0, 5].max()", "number:5"},
      {"[0/0].min()", "number:Infinity"},
      {"[0/0, 0/0].max()", "number:-Infinity"},
      {"[1, null, 2].join('-')", "string:1--2"},
      {"[].join('-')", "string:"},
      {"[[1, 2], 3].join(';')", "string:1, 2;3"},
      {"[1].join()", "error:Cannot call function \"join\", not enough arguments."},
      {"[1, [2], [[3]]].flat().length", "number:3"},
      {"[1, [2], [[3]]].flat()[2].length", "number:1"},
      {"[null, 'b', 2, '10', true, 'a'].sort()", "list:2, 10, a, b, true, "},
      {"[1, '1', 1, null].unique()", "list:1, 1, "},
      {"[1, '1', 1, null].unique().length", "number:3"},
      {"[[1, 2], ['1, 2']].unique().length", "number:1"},
      {"[date('2024-01-02'), 3, date('2024-01-01')].earliest()", "date:2024-01-01"},
      {"[date('2024-01-02'), date('2024-01-01')].latest()", "date:2024-01-02"},
      {"[1, 2].earliest()", "null"},
      {"[date('2024-01-01T10:00:00Z'), date('2024-01-01T12:00:00+02:00')].latest().format('Z')", "string:+00:00"},
      {"obj.keys()", "list:K, b"},
      {"obj.values()", "list:1, 2, 3"},
      {"[1].foo()", "error:Cannot find function \"foo\" on type List"},
      {"obj.foo()", "error:Cannot find function \"foo\" on type Object"},
  });
}

// The dates are built by hand because date() would convert both to the local offset and hide which
// one was chosen.
TEST(ListMethods, LatestAndEarliestKeepTheirOwnOffsets) {
  DateTime a, b;
  a.hour = 10;
  b.hour = 12;
  b.offset_seconds = 7200;  // the same instant as a
  Value list = Value::list({Value(a), Value(b)});
  Env env;
  Value latest = list_method(*list.get<List>(), list, "latest", "latest", {});
  Value earliest = list_method(*list.get<List>(), list, "earliest", "earliest", {});
  // Among equal instants latest returns the later list item and earliest the first one. Here that
  // is b with its offset of 7200, and a with 0.
  EXPECT_EQ(latest.get<DateTime>()->offset_seconds, 7200);
  EXPECT_EQ(earliest.get<DateTime>()->offset_seconds, 0);
}

TEST_F(Methods, DatesLinksFiles) {
  // Relative times are rounded to the nearest unit: 12:01:40 is 100 seconds ahead and reads "in 2
  // minutes", and 1000 days are about 2.7 years and read as 3. Folder names match on whole path
  // parts, so 'projects' does not cover projects-old, and a trailing slash is ignored. '/' accepts
  // a note inside a folder, while '' accepts just one at the top level. hasTag, inFolder and
  // hasProperty insist on an argument, but hasLink and linksTo answer false without one.
  run({
      {"date('2024-05-01 13:45:10').date()", "date:2024-05-01"},
      {"date('2024-05-01').time()", "string:00:00:00"},
      {"date('2024-05-01 03:04:05').time()", "string:03:04:05"},
      {"date('2024-01-07').format('dddd, MMMM Do')", "string:Sunday, January 7th"},
      {"date('2024-01-07').format()", "error:Cannot call function \"format\", not enough arguments."},
      {"date('2024-06-15 11:59:30').relative()", "string:a few seconds ago"},
      {"date('2024-06-15 12:01:40').relative()", "string:in 2 minutes"},
      {"(now() - '84m').relative()", "string:an hour ago"},
      {"(now() + '3d').relative()", "string:in 3 days"},
      {"(now() - '400d').relative()", "string:a year ago"},
      {"(now() - '40d').relative()", "string:a month ago"},
      {"(now() - '100d').relative()", "string:3 months ago"},
      {"(now() - '30h').relative()", "string:a day ago"},
      {"(now() - '5h').relative()", "string:5 hours ago"},
      {"(now() - '1000d').relative()", "string:3 years ago"},
      {"now().relative()", "string:a few seconds ago"},
      {"date('2024-01-01').lower()", "error:Cannot find function \"lower\" on type Date"},
      {"link('b').asFile()", "file:notes/b.md"},
      {"link('nowhere').asFile()", "null"},
      {"link('a').linksTo(link('b'))", "boolean:true"},
      {"link('a').linksTo(file('projects/2024/c.md'))", "boolean:false"},
      {"link('a').linksTo()", "boolean:false"},
      {"file.asLink()", "link:notes/a.md"},
      {"file.asLink(null)", "link:notes/a.md"},
      {"file.asLink('shown')", "link:shown"},
      {"file.hasTag('#Project')", "boolean:true"},
      {"file.hasTag('nothing', 'home')", "boolean:true"},
      {"file.hasTag()", "error:Cannot call function \"hasTag\", not enough arguments."},
      {"file.hasLink('b')", "boolean:true"},
      {"file.hasLink()", "boolean:false"},
      {"file.inFolder('notes')", "boolean:true"},
      {"file.inFolder('/')", "boolean:true"},
      {"file.inFolder('')", "boolean:false"},
      {"file('root').inFolder('')", "boolean:true"},
      {"file('root').inFolder('//')", "boolean:true"},
      {"file('projects/2024/c.md').inFolder('projects/')", "boolean:true"},
      {"file('projects-old/d.md').inFolder('projects')", "boolean:false"},
      {"file.inFolder()", "error:Cannot call function \"inFolder\", not enough arguments."},
      {"file.hasProperty('x')", "boolean:true"},
      {"file.hasProperty('empty')", "boolean:false"},
      {"file.hasProperty()", "error:Cannot call function \"hasProperty\", not enough arguments."},
      {"file.foo()", "error:Cannot find function \"foo\" on type File"},
  });
}

TEST_F(Methods, GlobalFunctions) {
  // if evaluates just the branch it takes, so nosuch() in the other branch causes no error, and a
  // missing else gives null. For other functions the arguments come first: nosuch((1).year)
  // reports the field, not the unknown function. In min and max a null argument gives null even
  // next to a string that would otherwise be a type error, and NaN is skipped unless there is
  // nothing else. Wrapping a link in link() drops its shown text, so the result displays as b.
  run({
      {"IF(x, 1, 2)", "number:1"},
      {"if(x)", "error:Cannot call function \"if\", not enough arguments."},
      {"if(false, 1)", "null"},
      {"if(true, 1, nosuch())", "number:1"},
      {"if(0, nosuch(), 2, nosuch())", "number:2"},
      {"nosuch(1/0)", "error:Cannot find function \"nosuch\""},
      {"nosuch((1).year)", "error:Cannot find \"year\" on type Number"},
      {"date('2024-05-01')", "date:2024-05-01"},
      {"date('May 1')", "null"},
      {"date(null)", "null"},
      {"date(5)", "error:Type error in \"date\", parameter \"input\". Expected String, given Number."},
      {"date(link('2024-05-01'))", "date:2024-05-01"},
      {"date(date('2024-05-01'))", "date:2024-05-01"},
      {"duration('2h')", "duration:2h"},
      {"duration('soon')", "null"},
      {"duration(2)", "error:Type error in \"duration\", parameter \"input\". Expected String, given Number."},
      {"number('12px')", "number:12"},
      {"number(true)", "number:1"},
      {"number([1])", "error:Unable to parse \"1\" as a number."},
      {"list(null)", "null"},
      {"list([1])", "list:1"},
      {"list(1)", "list:1"},
      {"min(3, 1, 2)", "number:1"},
      {"max()", "null"},
      {"max(1, null)", "null"},
      {"max(1, 'a')", "error:Type error in \"max\", parameter \"inputs\". Expected Number, given String."},
      {"MIN(null, 'a')", "null"},
      {"max(0/0, 2)", "number:2"},
      {"min(0/0, 0/0)", "number:NaN"},
      {"escapeHTML('<b>Tom & Jerry</b>')", "string:&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"},
      {"escapehtml('\"x\\'')", "string:&quot;x&#39;"},
      {"escapeHTML()", "string:"},
      {"link('b', 'Shown')", "link:Shown"},
      {"link('b', 'Shown').asFile()", "file:notes/b.md"},
      {"link(link('b', 'Shown'))", "link:b"},
      {"link(file)", "link:notes/a.md"},
      {"link(null)", "null"},
      {"file('Missing note')", "null"},
      {"file('b')", "file:notes/b.md"},
      {"file(link('b'))", "file:notes/b.md"},
      {"html('<i>')", "html:<i>"},
      {"image('x.png').isType('image')", "boolean:true"},
      {"icon('star')", "icon:star"},
      {"complete('status')", "boolean:true"},
      {"statusOrder('status')", "number:2"},
      {"complete()", "error:Cannot call function \"complete\", not enough arguments."},
      {"StatusOrder()", "error:Cannot call function \"statusorder\", not enough arguments."},
  });
  // The value differs between runs, so it is checked against its range, with 0 allowed and 1
  // excluded, instead of being a table row.
  Value r = env.run("random()");
  // The checks below dereference the result of get, which requires a number, so the test must stop
  // here for other types.
  ASSERT_TRUE(r.is_number());
  EXPECT_GE(*r.get<double>(), 0.0);
  EXPECT_LT(*r.get<double>(), 1.0);
}

TEST_F(Methods, SummaryValues) {
  env.reset();
  // The expression is parsed separately so that the context can be filled in before evaluation.
  // The parsed tree stays in e and must live until eval has finished.
  auto e = parse("values.sum()");
  // In a summary, the name values stands for one column's values across rows and is supplied
  // through the context. Where it isn't set, the name evaluates to null.
  env.ctx.values = std::vector<Value>{Value(1), Value(2)};
  // std::get throws if parsing returned an error instead of an expression, so a syntax problem
  // fails the test before evaluation starts.
  EXPECT_EQ(testing::show(eval(std::get<Expr>(e), env.ctx)), "number:3");
}

}  // namespace
}  // namespace norv::bases
