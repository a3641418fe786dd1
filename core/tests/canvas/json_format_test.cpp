// The board reader and the canonical writer, byte for byte.
#include <gtest/gtest.h>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"

namespace {

using norv::Error;
using norv::canvas::CJson;
namespace json = norv::canvas::json;
namespace format = norv::canvas::format;

std::string read_error(std::string_view text) {
  try {
    json::parse(text);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(CanvasJson, ErrorsNameTheByte) {
  struct Case {
    std::string text;
    const char* want;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // The byte counts from the start of the input, including a byte order mark: the missing colon
  // moves from 5 to 8 behind its three bytes. A bad literal or escape is reported where it begins.
  // In 01 the 0 is a complete number, so the 1 counts as trailing text.
  for (const auto& c : std::vector<Case>{
           {"", "invalid canvas JSON: unexpected end of input at byte 0"},
           {"[1,2] x", "invalid canvas JSON: trailing characters after the document at byte 6"},
           {"01", "invalid canvas JSON: trailing characters after the document at byte 1"},
           {"-", "invalid canvas JSON: invalid number at byte 1"},
           {"1.", "invalid canvas JSON: invalid number at byte 2"},
           {"1e", "invalid canvas JSON: invalid number at byte 2"},
           {".5", "invalid canvas JSON: unexpected character at byte 0"},
           {"[1,]", "invalid canvas JSON: unexpected character at byte 3"},
           {"{\"a\":1,}", "invalid canvas JSON: expected a string key at byte 7"},
           {"{\"a\" 1}", "invalid canvas JSON: expected ':' at byte 5"},
           {"[1 2]", "invalid canvas JSON: expected ',' or ']' at byte 3"},
           {"{\"a\":1 \"b\"}", "invalid canvas JSON: expected ',' or '}' at byte 7"},
           {"tru", "invalid canvas JSON: invalid literal at byte 0"},
           {"\"\\u12\"", "invalid canvas JSON: invalid escape at byte 1"},
           {"\"\\x\"", "invalid canvas JSON: invalid escape at byte 1"},
           {"\"a\tb\"", "invalid canvas JSON: control character in string at byte 2"},
           {"\"abc", "invalid canvas JSON: unterminated string at byte 4"},
           {"\"ab\\", "invalid canvas JSON: unterminated string at byte 5"},
           {bom + "{\"a\" 1}", "invalid canvas JSON: expected ':' at byte 8"},
           {std::string(514, '[') + std::string(514, ']'), "invalid canvas JSON: nesting too deep at byte 513"},
       })
    EXPECT_EQ(read_error(c.text), c.want) << c.text.substr(0, 20);
  // 513 open brackets are the deepest nesting accepted; in the table above, the 514th at byte 513
  // fails.
  EXPECT_EQ(read_error(std::string(513, '[') + std::string(513, ']')), "");
  EXPECT_EQ(read_error("[1,2]  \n"), "");
  EXPECT_EQ(read_error(bom + "{}"), "");
}

TEST(CanvasJson, KeepsOrderNumberTextAndStringRanges) {
  // The repeated a keeps its first place and takes the last value, so four written members become
  // three. Numbers keep their source text, which is why 1e+5 and 1E5 stay different.
  CJson v = json::parse(R"({"a":1,"a":2,"b":3,"n":[-0,0.5,1e+5,1E5]})");
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].first, "a");
  EXPECT_EQ(v.members[0].second.text, "2");
  EXPECT_EQ(v.members[1].first, "b");
  std::vector<std::string> nums;
  for (const auto& n : v.get("n")->items) nums.push_back(n.text);
  EXPECT_EQ(nums, (std::vector<std::string>{"-0", "0.5", "1e+5", "1E5"}));

  std::string text = R"({"t":"x\ny"})";
  // The member is copied out because the parsed document is gone after this statement. Its text
  // holds the 3 decoded bytes, while start and end span the 4 raw bytes between the quotes.
  CJson s = json::parse(text).members[0].second;
  EXPECT_EQ(s.text, "x\ny");
  EXPECT_EQ(text.substr(s.start, s.end - s.start), "x\\ny");
}

TEST(CanvasJson, Escapes) {
  struct Case {
    const char* literal;
    const char* want;
  };
  // A surrogate pair joins into one character: d83d and de00 give 0x10000 + 0x3d * 0x400 + 0x200 =
  // 0x1F600. A half on its own becomes U+FFFD, and the character after it is kept. Byte 7F is
  // allowed unescaped.
  for (auto c : {Case{R"("\u00e9")", "\xC3\xA9"}, Case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                 Case{R"("\ud83d")", "\xEF\xBF\xBD"}, Case{R"("\ude00")", "\xEF\xBF\xBD"},
                 Case{R"("\ud83dx")", "\xEF\xBF\xBDx"}, Case{R"("\/\b\f\n\r\t\"\\")", "/\b\f\n\r\t\"\\"},
                 Case{"\"\x7F\xC3\xA9\"", "\x7F\xC3\xA9"}})
    EXPECT_EQ(json::parse(c.literal).text, c.want) << c.literal;
}

TEST(CanvasJson, EqualityAndSet) {
  struct Case {
    const char* a;
    const char* b;
    bool eq;
  };
  // Numbers compare by value: 1e400 and 2e400 both exceed the range of a double and compare as
  // equal. Member order counts, spacing does not.
  for (auto c : {Case{"1.0", "1", true}, Case{"-0", "0", true}, Case{"1e400", "2e400", true}, Case{"1e0", "1", true},
                 Case{R"({"a":1,"b":2})", R"({"b":2,"a":1})", false}, Case{R"(["x"])", R"( [ "x" ] )", true},
                 Case{"[1,2]", "[1]", false}, Case{"null", "false", false}, Case{R"("1")", "1", false}})
    EXPECT_EQ(json::parse(c.a).eq(json::parse(c.b)), c.eq) << c.a << " vs " << c.b;
  EXPECT_FALSE(CJson::number("x").eq(CJson::number("x ")));

  CJson arr = json::parse("[1]");
  // On a list, set returns false and changes nothing.
  EXPECT_FALSE(arr.set("a", CJson::null()));
  EXPECT_TRUE(arr.eq(json::parse("[1]")));
  CJson obj = json::parse(R"({"a":1,"b":2})");
  EXPECT_TRUE(obj.set("a", CJson::number("9")));
  EXPECT_EQ(format::format(obj), R"({"a":9,"b":2})");
  EXPECT_EQ(obj.remove("a")->text, "9");
  EXPECT_FALSE(obj.remove("zz"));
}

TEST(CanvasFormat, SixLineBoard) {
  CJson board = json::parse(
      R"({"nodes":[{"id":"1","type":"text","text":"Hi","x":0,"y":0,"width":250,"height":60}],"edges":[]})");
  // The outer object and the nodes list break over lines because they hold containers. The node
  // holds only plain values and stays on one line, and an empty list stays closed up.
  EXPECT_EQ(format::format(board),
            "{\n"
            "\t\"nodes\":[\n"
            "\t\t{\"id\":\"1\",\"type\":\"text\",\"text\":\"Hi\",\"x\":0,\"y\":0,\"width\":250,\"height\":60}\n"
            "\t],\n"
            "\t\"edges\":[]\n"
            "}");
}

TEST(CanvasFormat, NodeHoldingAnObjectIsBlockForm) {
  CJson board = json::parse(R"({"nodes":[{"id":"a","type":"text","text":"x","styleAttributes":{"shape":"pill"}}]})");
  // An object inside a node puts each member on its own line, while that inner object, holding
  // only plain values, stays inline.
  EXPECT_EQ(format::format(board),
            "{\n\t\"nodes\":[\n"
            "\t\t{\n"
            "\t\t\t\"id\":\"a\",\n"
            "\t\t\t\"type\":\"text\",\n"
            "\t\t\t\"text\":\"x\",\n"
            "\t\t\t\"styleAttributes\":{\"shape\":\"pill\"}\n"
            "\t\t}\n"
            "\t]\n}");
}

TEST(CanvasFormat, LayoutsAndKeyOrder) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {
           Case{R"({"b":1,"a":2,"10":3,"2":4,"02":5,"-1":6})", R"({"2":4,"10":3,"b":1,"a":2,"02":5,"-1":6})"},
           Case{R"({"4294967295":1,"4294967294":2,"a":3})", R"({"4294967294":2,"4294967295":1,"a":3})"},
           Case{"[null]", "[\n\tnull\n]"},
           Case{R"({"a":null})", "{\n\t\"a\":null\n}"},
           Case{R"([1,"x",true])", R"([1,"x",true])"},
           Case{R"({"a":1})", R"({"a":1})"},
           Case{"[]", "[]"},
           Case{"{}", "{}"},
           Case{"[[]]", "[\n\t[]\n]"},
           Case{"[1.50,1E+2]", "[1.50,1E+2]"},
           Case{R"(["\u0041\/"])", R"(["A/"])"},
           Case{"[\"\\u0001\\t\x7F\xE2\x80\xA8\\u001b\"]", "[\"\\u0001\\t\x7F\xE2\x80\xA8\\u001b\"]"},
       })
    EXPECT_EQ(format::format(json::parse(c.in)), c.want) << c.in;
}

TEST(CanvasFormat, CanonicalTextRoundTrips) {
  // The empty frontmatter object still counts as a container, so metadata is written over several
  // lines.
  std::string text =
      "{\n\t\"nodes\":[\n\t\t{\n\t\t\t\"id\":\"a\",\n\t\t\t\"norv\":{\"by\":\"cli\",\"at\":1}\n\t\t}\n\t],\n"
      "\t\"edges\":[],\n\t\"metadata\":{\n\t\t\"version\":\"1.0-1.0\",\n\t\t\"frontmatter\":{}\n\t}\n}";
  EXPECT_EQ(format::format(json::parse(text)), text);
}

TEST(CanvasFormat, Pretty) {
  std::string out;
  // This form indents by two spaces and breaks even a list of plain numbers, which format would
  // keep on one line.
  format::write_value_pretty(json::parse(R"({"a":[1,2],"b":{}})"), 0, out);
  EXPECT_EQ(out, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

}  // namespace

namespace {

TEST(CanvasJson, WideObjectsKeepFirstPlaceAndLastValue) {
  std::string text = "{";
  // Each entry ends in a comma so that the next line can go on. Of the 103 members written, k3 and
  // k70 are repeats, which leaves 101.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"late\",\"k70\":true,\"z\":0}";
  CJson v = json::parse(text);
  ASSERT_EQ(v.members.size(), 101u);
  EXPECT_EQ(v.members[3].first, "k3");
  EXPECT_EQ(v.members[3].second.text, "late");
  EXPECT_TRUE(v.members[70].second.b);
  EXPECT_EQ(v.members[100].first, "z");
}

}  // namespace
