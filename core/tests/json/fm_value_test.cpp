// Tests of frontmatter values read from JSON, with the nesting budget and positions.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"

using norv::FmValue;

namespace {
// The value read, or "error: <message without position>".
std::string read(std::string_view text) {
  try {
    norv::json::Reader r(text);
    FmValue v = norv::types::fm_value_from_json(r);
    // Reading stops after one value, so leftover text is noticed only by this check.
    r.expect_end();
    // Writing the value back gives one standard form: `["number",3]` and an object with `v` before
    // `t` both come out as an object with `t` first.
    return v.serialize();
  } catch (const norv::json::JsonReadError& e) {
    // The bare message keeps the case table free of columns; a position is checked in the test
    // below.
    return "error: " + e.bare();
  }
}
}  // namespace

// The order of members matters. With `t` first, `v` is read directly as that type; with `v` first,
// it has to be held until the type is known, and then slightly different rules apply. A list item
// `[0,"x"]` is refused in the first order but read as text in the second, where 0 is a variant
// index. An item with three elements is `trailing characters` when read directly and `invalid
// length 3` when held.
TEST(FmValueFromJson, Cases) {
  // Variant names are matched exactly, so a capital letter is enough to be refused.
  const std::string unknown =
      "error: unknown variant `Text`, expected one of `text`, `number`, `bool`, `date`, `datetime`, `list`, `object`, "
      "`null`";
  struct Case { std::string in; std::string want; };
  // Null may omit `v` in an object, yet the array form needs both elements even for null. An
  // object value is a list of pairs, not a JSON map, so a repeated key `a` survives in its place.
  // Date text is not checked here: `later` passes. Unknown members are skipped, but a second `t`
  // or `v` is an error, and a repeated `v` is reported even when `t` is missing.
  for (const auto& c : {
           Case{R"({"t":"null"})", R"({"t":"null"})"},
           Case{R"({"t":"null","v":null})", R"({"t":"null"})"},
           Case{R"({"t":"null","v":0})", "error: invalid type: integer `0`, expected unit variant FmValue::Null"},
           Case{R"({"v":"x","t":"text"})", R"({"t":"text","v":"x"})"},
           Case{R"({"t":"text","v":"x","extra":[1,{"a":2}]})", R"({"t":"text","v":"x"})"},
           Case{R"({"t":"text","v":"x","t":"text"})", "error: duplicate field `t`"},
           Case{R"({"t":"text","v":"x","v":"y"})", "error: duplicate field `v`"},
           Case{R"({"v":1,"v":2})", "error: duplicate field `v`"},
           Case{R"({"extra":1})", "error: missing field `t`"},
           Case{R"({"v":1})", "error: missing field `t`"},
           Case{R"({"t":"text"})", "error: missing field `v`"},
           Case{R"(["number",3])", R"({"t":"number","v":3})"},
           Case{R"(["number"])", "error: invalid length 1, expected adjacently tagged enum FmValue"},
           Case{R"([])", "error: invalid length 0, expected adjacently tagged enum FmValue"},
           Case{R"(["null",null])", R"({"t":"null"})"},
           Case{R"(["null"])", "error: invalid length 1, expected adjacently tagged enum FmValue"},
           Case{R"(["text","x","y"])", "error: trailing characters"},
           Case{R"([1,"x"])", "error: invalid type: integer `1`, expected variant identifier"},
           Case{R"({"t":"number","v":"3"})", "error: invalid type: string \"3\", expected f64"},
           Case{R"({"t":"number","v":null})", "error: invalid type: null, expected f64"},
           Case{R"({"t":"number","v":-7})", R"({"t":"number","v":-7})"},
           Case{R"({"t":"bool","v":1})", "error: invalid type: integer `1`, expected a boolean"},
           Case{R"({"t":"date","v":"later"})", R"({"t":"date","v":"later"})"},
           Case{R"({"t":"datetime","v":3})", "error: invalid type: integer `3`, expected a string"},
           Case{R"({"t":"object","v":[["a",{"t":"bool","v":true}],["a",{"t":"null"}]]})",
                R"({"t":"object","v":[["a",{"t":"bool","v":true}],["a",{"t":"null"}]]})"},
           Case{R"({"t":"object","v":{"a":{"t":"text","v":"x"}}})", "error: invalid type: map, expected a sequence"},
           Case{R"({"t":"object","v":[5]})", "error: invalid type: integer `5`, expected a tuple of size 2"},
           Case{R"({"t":"object","v":[["a"]]})", "error: invalid length 1, expected a tuple of size 2"},
           Case{R"({"t":"object","v":[[]]})", "error: invalid length 0, expected a tuple of size 2"},
           Case{R"({"t":"Text","v":"x"})", unknown},
           Case{R"({"t":{"text":null},"v":"x"})", R"({"t":"text","v":"x"})"},
           Case{R"({"t":{"text":1},"v":"x"})", "error: invalid type: integer `1`, expected unit"},
           Case{R"({"t":{},"v":"x"})", "error: expected value"},
           Case{R"({"t":5,"v":"x"})", "error: expected value"},
           Case{R"(["text","x"])", R"({"t":"text","v":"x"})"},
           Case{R"([{"text":null},"x"])", "error: invalid type: map, expected variant identifier"},
           Case{R"({"v":[[0,"x"]],"t":"list"})", R"({"t":"list","v":[{"t":"text","v":"x"}]})"},
           Case{R"({"t":"list","v":[[0,"x"]]})", "error: invalid type: integer `0`, expected variant identifier"},
           Case{R"({"v":[[8,"x"]],"t":"list"})", "error: invalid value: integer `8`, expected variant index 0 <= i < 8"},
           Case{R"({"v":[["text","x","y"]],"t":"list"})", "error: invalid length 3, expected 2 elements in sequence"},
           Case{R"({"v":"x","t":{"text":{}}})", "error: invalid type: map, expected unit"},
           Case{R"({"v":[{"t":{"text":{}},"v":"x"}],"t":"list"})", R"({"t":"list","v":[{"t":"text","v":"x"}]})"},
           Case{R"({"v":[{"v":1,"t":"bool"}],"t":"list"})", "error: invalid type: integer `1`, expected a boolean"},
           Case{R"("x")", "error: invalid type: string \"x\", expected adjacently tagged enum FmValue"},
           Case{"", "error: EOF while parsing a value"},
           Case{"  \n ", "error: EOF while parsing a value"},
       })
    EXPECT_EQ(read(c.in), c.want) << c.in;
}

// Each list level costs two containers, its object and the array in `v`. 63 levels make 126 and
// the innermost null object makes 127, which still passes.
TEST(FmValueFromJson, NestingBudgetAndPositions) {
  // 63 lists hold 126 containers; one more object reaches 128 and fails.
  std::string ok, bad;
  for (int i = 0; i < 63; ++i) ok += R"({"t":"list","v":[)";
  ok += R"({"t":"null"})";
  for (int i = 0; i < 63; ++i) ok += "]}";
  // Six characters are enough to tell success from failure, since a failed read starts with
  // `error:`. The full text is printed on a mismatch.
  EXPECT_EQ(read(ok).substr(0, 6), "{\"t\":\"") << read(ok);
  // The extra list around `ok` adds an array here and an object below, so 127 becomes 129 and the
  // read stops at the 128th container.
  bad = "[" + ok + "]";
  // The outer array is not a tagged value, so read the inner text one level deeper through a list.
  std::string deeper = R"({"t":"list","v":)" + bad + "}";
  EXPECT_EQ(read(deeper), "error: recursion limit exceeded");

  try {
    // deserialize turns the reader's exception into a norv::Error, with a prefix and the position.
    // Column 6 is the `1`, the last character before the closing brace.
    FmValue::deserialize(R"({"x":1})");
    // Without this the test would pass silently if nothing were thrown.
    FAIL();
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid json: missing field `t` at line 1 column 6");
  }
  // The keys are deliberately out of alphabetical order, and a date sits in a list inside the
  // object, so the round trip covers nesting as well as scalars.
  auto v = FmValue::object({{"b", FmValue::number(1)}, {"a", FmValue::list({FmValue::date("2024-05-01")})}});
  EXPECT_EQ(FmValue::deserialize(v.serialize()), v);
}
