// Reading op lists: the array and line forms, and the exact messages of malformed ops.
#include <gtest/gtest.h>

#include "core/canvas/edit/ops.hpp"
#include "core/error.hpp"

namespace {

using norv::Error;
using namespace norv::canvas;
using namespace norv::canvas::ops;

// An empty result means the text was accepted. The subject is checked here once for all cases,
// which lets the table list the detail alone.
std::string parse_error(std::string_view text) {
  try {
    parse_ops(text);
  } catch (const Error& e) {
    EXPECT_EQ(e.subject(), "canvas ops");
    return e.detail();
  }
  return "";
}

TEST(CanvasOpsRead, Messages) {
  struct Case {
    const char* text;
    const char* detail;
  };
  for (auto c : {
           Case{R"({"op":"move","ids":["a"],"dx":null})", "line 1: invalid type: null, expected f64"},
           Case{R"({"op":"add_node","kind":"Text"})",
                "line 1: unknown variant `Text`, expected one of `text`, `file`, `link`, `group`"},
           Case{R"({"op":"delete","ids":[],"id":"x"})", "line 1: unknown field `id`, expected `ids`"},
           Case{R"({"op":"align","ids":["a"]})", "line 1: missing field `to`"},
           Case{R"({"op":"layout","algo":"tree","extra":1})",
                "line 1: unknown field `extra`, expected one of `algo`, `root`, `direction`, `ids`"},
           Case{R"({"op":"add_node","kind":"text","near":{"id":"a","dir":"top"}})",
                "line 1: unknown variant `top`, expected one of `right`, `left`, `up`, `down`"},
           Case{R"({"op":"add_node","kind":"text","near":{"id":"a","dir":{"up":null,"down":null}}})",
                "line 1: invalid value: map, expected map with a single key"},
           Case{R"({"op":"add_node","kind":"text","near":5})", "line 1: invalid type: integer `5`, expected struct Near"},
           Case{R"({"op":"add_node","kind":"text","near":[]})",
                "line 1: invalid length 0, expected struct Near with 3 elements"},
           Case{R"({"op":"ungroup","id":5})", "line 1: invalid type: integer `5`, expected a string"},
           Case{R"({"op":"connect","to":"b"})", "line 1: missing field `from`"},
           Case{R"({"op":"connect","from":"a","to":"b","from_side":3})",
                "line 1: invalid type: integer `3`, expected string or map"},
           Case{R"({"op":"connect","from":"a","to":"b","to_end":"dot"})",
                "line 1: unknown variant `dot`, expected `none` or `arrow`"},
           Case{R"({"op":"draw","points":[[1,"2"]]})", "line 1: invalid type: string \"2\", expected f64"},
           Case{R"({"op":"delete","ids":[],"ids":[]})", "line 1: duplicate field `ids`"},
           Case{R"({"ids":[]})", "line 1: missing field `op` at line 1 column 10"},
           Case{R"({"op":"delete","op":"delete","ids":[]})", "line 1: duplicate field `op` at line 1 column 38"},
           Case{R"({"op":"remove"})",
                "line 1: unknown variant `remove`, expected one of `add_node`, `update`, `delete`, `move`, `move_to`, "
                "`connect`, `disconnect`, `group`, `ungroup`, `align`, `distribute`, `tidy`, `layout`, `draw`, "
                "`from_mermaid` at line 1 column 15"},
           Case{R"({"op":4,"id":"a","x":1,"y":2})", "line 1: invalid type: integer `4`, expected variant identifier at line 1 column 29"},
           Case{"5", "line 1: invalid type: integer `5`, expected internally tagged enum Op at line 1 column 1"},
           Case{R"([["ungroup"]])", "invalid length 0, expected struct variant Op::Ungroup with 1 element at line 1 column 12"},
           Case{"{\"op\":\"delete\",\"ids\":[]}\n[\"delete\",[],1]",
                "line 2: invalid length 2, expected 1 element in sequence"},
           Case{"\n{\"op\":\"delete\",\"ids\":[]}\n[\"add_node\",null,\"text\"]",
                "line 2: invalid length 2, expected struct variant Op::AddNode with 15 elements"},
           Case{R"(["ungroup"])", "invalid type: string \"ungroup\", expected internally tagged enum Op at line 1 column 10"},
           Case{R"([])", ""},
           Case{"{\"op\":\"delete\",\"ids\":[]}\n\n{\"op\":\"delete\"}", "line 2: missing field `ids`"},
           Case{"{\"op\":\"delete\",\"ids\":[]\n}", "line 1: EOF while parsing an object at line 1 column 23"},
           Case{R"({"op":"delete","ids":[]} {"op":"delete","ids":[]})",
                "line 1: trailing characters at line 1 column 26"},
           Case{"[{\"op\":\"delete\",\"ids\":[]}]\n{\"op\":\"delete\",\"ids\":[]}", "trailing characters at line 2 column 1"},
           Case{"[{\"op\":\"delete\",\"ids\":[]},\n {\"op\":\"move\"}]", "missing field `ids` at line 2 column 14"},
       })
    EXPECT_EQ(parse_error(c.text), c.detail) << c.text;
}

TEST(CanvasOpsRead, ShapesAndDefaults) {
  // No ops at all is a valid list, whether the text is empty, blank or an empty array.
  EXPECT_TRUE(parse_ops("").empty());
  EXPECT_TRUE(parse_ops(" \n\t ").empty());
  EXPECT_TRUE(parse_ops("[]").empty());

  // One line for each accepted variation: the tag after the fields, a CRLF ending, left-out
  // offsets, fields given by position, a nested struct as an array, an update without changes, and
  // an enum written as a map with a null value.
  auto ops = parse_ops(
      "{\"ids\":[\"a\"],\"op\":\"delete\"}\r\n"
      "{\"op\":\"move\",\"ids\":[\"a\"]}\n"
      "[\"move\",[\"b\"],3]\n"
      "{\"op\":\"add_node\",\"kind\":\"text\",\"x\":null,\"near\":[\"a\"],\"style\":{\"k\":1e3,\"k\":2.50,\"n\":-3}}\n"
      "{\"op\":\"update\",\"id\":\"a\"}\n"
      "{\"op\":\"align\",\"ids\":[],\"to\":{\"center_x\":null}}");
  // The checks below index into the list, so a wrong count has to stop the test here.
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(std::get<Delete>(ops[0]).ids, std::vector<std::string>{"a"});
  const auto& m = std::get<Move>(ops[1]);
  EXPECT_EQ(m.dx, 0);
  EXPECT_EQ(m.dy, 0);
  // In the array form the values follow the order of the fields, so the 3 after the ids is dx.
  EXPECT_EQ(std::get<Move>(ops[2]).dx, 3);
  const auto& add = std::get<AddNode>(ops[3]);
  // For an optional field null means the same as leaving it out. That does not hold for the
  // offsets of move, where null is refused as a wrong type.
  EXPECT_FALSE(add.x);
  ASSERT_TRUE(add.near);
  EXPECT_EQ(add.near->id, "a");
  EXPECT_FALSE(add.near->dir);
  ASSERT_TRUE(add.style);
  // The repeated key `k` is kept once: the later value wins but stays in the first one's place,
  // ahead of `n`.
  ASSERT_EQ(add.style->members.size(), 2u);
  // Numbers are normalised while reading, so 2.50 is kept as 2.5.
  EXPECT_EQ(add.style->members[0].second.text, "2.5");
  EXPECT_EQ(add.style->members[1].second.text, "-3");
  const auto& up = std::get<Update>(ops[4]);
  EXPECT_FALSE(up.set);
  EXPECT_TRUE(up.unset.empty());
  EXPECT_EQ(std::get<Align>(ops[5]).to, AlignTo::CenterX);
}

TEST(CanvasOpsRead, FromJsonValues) {
  // In this form a tag may also be a number, the zero-based position in the list of op names:
  // add_node is 0, so 4 is move_to. The same number in op text is refused.
  norv::json::Content batch = norv::json::parse_content(R"([{"op":4,"id":"a","x":1,"y":2},["delete",["b"]]])");
  auto ops = ops_from_content(batch);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(tag_of(ops[0]), "move_to");
  struct Case {
    const char* json;
    const char* message;
  };
  // The input has to be a sequence even for a single op. Fifteen ops make 14 the highest index, so
  // 15 is the first one refused. An enum given as a map has to carry null, not a value.
  for (auto c : {Case{R"({"op":"delete","ids":[]})", "invalid type: map, expected a sequence"},
                 Case{R"([{"op":15}])", "invalid value: integer `15`, expected variant index 0 <= i < 15"},
                 Case{R"([{"op":"connect","from":"a","to":"b","to_end":{"arrow":1}}])",
                      "invalid type: integer `1`, expected unit"}}) {
    try {
      ops_from_content(norv::json::parse_content(c.json));
      // Without this a call that failed to throw would pass unnoticed, since the message is
      // compared only in the catch.
      ADD_FAILURE() << c.json;
    } catch (const norv::json::JsonReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.json;
    }
  }
  // A JSON value names the tag only by a string.
  try {
    // This is the op that was accepted as move_to above, so the two readers differ in how they
    // take the tag and not in the fields.
    ops_from_value(norv::json::parse(R"([{"op":4,"id":"a","x":1,"y":2}])"));
    ADD_FAILURE();
  } catch (const norv::json::JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid type: integer `4`, expected variant identifier");
  }
}

}  // namespace
