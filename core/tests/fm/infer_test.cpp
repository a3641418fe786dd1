// Property values parsed from command-line text and JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/fm/infer.hpp"

namespace {

using norv::Error;
using norv::FmValue;
using norv::types::PropType;
using namespace norv::fm;
using nlohmann::json;

// Checks how property values are built from command-line text, with or without a declared type,
// and from JSON. The tests walk tables of inputs and compare the whole value or the exact error
// message, with SCOPED_TRACE naming the failing row. The two short helpers only build expected
// values.
FmValue num(double d) { return FmValue::number(d); }
FmValue txt(const char* s) { return FmValue::text(s); }

TEST(ParsePropValue, TextToValue) {
  struct Case {
    const char* text;
    std::optional<PropType> type;
    FmValue want;
  };
  // With no type, text is split at commas and each trimmed piece picks its own kind, so " 1, true,
  // 2024-05-01, x " gives a number, a boolean, a date and a text. A declared type overrides this:
  // Text keeps "Hello, world" whole and Checkbox turns "0" into false. For Tags, blank pieces are
  // dropped, so " , ," is an empty list, while a lone "#" leaves one empty text.
  const std::vector<Case> cases = {
      {"a, b", {}, FmValue::list({txt("a"), txt("b")})},
      {"Hello, world", PropType::Text, txt("Hello, world")},
      {" 1, true, 2024-05-01, x ", {}, FmValue::list({num(1), FmValue::boolean(true), FmValue::date("2024-05-01"), txt("x")})},
      {"True", {}, txt("True")},
      {"On", PropType::Checkbox, FmValue::boolean(true)},
      {"0", PropType::Checkbox, FmValue::boolean(false)},
      {"+5", {}, num(5)},
      {"5-", {}, txt("5-")},
      {"1-2", {}, txt("1-2")},
      {"1e3", {}, num(1000)},
      {"5.", PropType::Number, num(5)},
      {"-INF", PropType::Number, num(-std::numeric_limits<double>::infinity())},
      {"2024-05-01 09:30", {}, FmValue::datetime("2024-05-01 09:30")},
      {"#", PropType::Tags, FmValue::list({txt("")})},
      {" , ,", PropType::Tags, FmValue::list({})},
      {",,", PropType::Links, FmValue::list({})},
      {"x", PropType::Select, txt("x")},
      {"\u00a0tight\u3000", {}, txt("tight")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_prop_value(c.text, c.type), c.want);
  }
  // NaN never equals itself; check its kind instead.
  FmValue nan = parse_prop_value("NaN", PropType::Number);
  // num() is read only once the kind is known to be a number.
  EXPECT_TRUE(nan.is_number() && std::isnan(nan.num()));
}

TEST(ParsePropValue, Refusals) {
  struct Case {
    const char* text;
    std::optional<PropType> type;
    std::string message;
  };
  const std::string empty = "invalid value: empty value; a null property is an omitted key — use `norv prop rm`";
  // Blank text is refused even for a List, although ",," for Links above is accepted as an empty
  // list.
  const std::vector<Case> cases = {
      {"  ", {}, empty},
      {"\t\n", PropType::List, empty},
      {"{a: 1}", PropType::Object, "invalid value: an object property cannot be set from the command line; edit the YAML block directly"},
      {"x", PropType::Objects, "invalid value: an object property cannot be set from the command line; edit the YAML block directly"},
      {".", PropType::Number, "invalid value: `.` is not a number"},
      {"1e", PropType::Number, "invalid value: `1e` is not a number"},
      {"2024-5-01", PropType::Date, "invalid value: `2024-5-01` is not a date; expected YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_prop_value(c.text, c.type);
      // This records a failure without throwing an Error, so the catch below cannot mistake it for
      // the expected refusal.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(PropFromJson, Values) {
  EXPECT_EQ(prop_from_json("k", json("2024-05-01")), FmValue::date("2024-05-01"));
  // JSON strings are not trimmed, unlike command-line text: the trailing space keeps this one from
  // being a date.
  EXPECT_EQ(prop_from_json("k", json("2024-05-01 ")), txt("2024-05-01 "));
  EXPECT_EQ(prop_from_json("k", json("2024-05-01T10:00Z")), FmValue::datetime("2024-05-01T10:00Z"));
  EXPECT_EQ(prop_from_json("k", json::parse("[1, false, \"a\"]")), FmValue::list({num(1), FmValue::boolean(false), txt("a")}));
  struct Case {
    const char* json_text;
    std::string message;
  };
  const std::string null_msg = "invalid property k: null is not a value; a null property is an omitted key — use op `prop_remove`";
  // A null gives the same message alone or inside a list, while an object has one wording at the
  // top level and another as a list item.
  const std::vector<Case> cases = {
      {"null", null_msg},
      {"[1, null]", null_msg},
      {"[[1]]", "invalid property k: nested lists and objects are not frontmatter values"},
      {"[{}]", "invalid property k: nested lists and objects are not frontmatter values"},
      {"{}", "invalid property k: objects are not frontmatter values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_text);
    try {
      prop_from_json("k", json::parse(c.json_text));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
