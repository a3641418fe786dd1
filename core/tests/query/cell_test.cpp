// Tests of query cell display texts.
#include "core/query/cell.hpp"

#include <gtest/gtest.h>

namespace norv::query {
namespace {

using json::Value;

// Floats and integers part ways: 3.0 loses its fraction, 1e15 keeps ".0", and a big integer must
// not pass through a double, which would lose digits.
TEST(DisplayCell, Cases) {
  struct Case {
    const char* name;
    Value in;
    const char* want;
  };
  // A link shows its display text, else the part of its target after the last slash without a
  // lower-case ".md"; "notes/" has nothing after the slash and shows as empty. Other objects
  // become compact JSON with sorted keys.
  const Case cases[] = {
      {"null", Value(nullptr), ""},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"whole float", Value(3.0), "3"},
      {"fraction", Value(2.5), "2.5"},
      {"negative zero", Value(-0.0), "0"},
      {"1e15 keeps its JSON form", Value(1e15), "1000000000000000.0"},
      {"big integer keeps its digits", Value(int64_t(1234567890123456789)), "1234567890123456789"},
      {"small integer", Value(int64_t(-7)), "-7"},
      {"text", Value("a b"), "a b"},
      {"list", Value::parse(R"(["a","b"])"), "a, b"},
      {"nested list flattened", Value::parse(R"(["a",["b","c"],1])"), "a, b, c, 1"},
      {"link display", Value::parse(R"({"kind":"link","display":"Shown","target":"x/y.md"})"), "Shown"},
      {"link leaf", Value::parse(R"({"kind":"link","target":"dir/Note.md"})"), "Note"},
      {"link ends with slash", Value::parse(R"({"kind":"link","target":"notes/"})"), ""},
      {"upper-case extension kept", Value::parse(R"({"kind":"link","target":"Readme.MD"})"), "Readme.MD"},
      {"link without target", Value::parse(R"({"kind":"link"})"), ""},
      {"other object", Value::parse(R"({"b":1,"a":"x"})"), R"({"a":"x","b":1})"},
  };
  // The case name labels a failure, since the values themselves may print alike.
  for (const auto& c : cases) EXPECT_EQ(display_cell(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace norv::query
