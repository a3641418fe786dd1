// Tests of the JSON reader: messages, nesting, numbers, strings, surrogates and record fields.
#include <gtest/gtest.h>

#include <string>

#include "core/json/read.hpp"

using norv::json::Content;
using norv::json::JsonReadError;

namespace {
// Returns the full message with its position. The text for success is in parentheses, so it can't
// be mistaken for a reader message.
std::string error_of(std::string_view text) {
  try {
    norv::json::parse_content(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}
// nest(2) is `[[]]`: n arrays, each inside the one before.
std::string nest(int n) { return std::string(n, '[') + std::string(n, ']'); }
}  // namespace

TEST(JsonRead, SyntaxMessages) {
  struct Case { std::string in; const char* want; };
  // A literal that is cut short (`tru`) is an early end, but a wrong letter in it (`nul1`) is
  // `expected ident`. A leading zero is reported at the digit after it: in `{"id":01}` the zero is
  // column 7 and the error column 8. `1e999` is well formed but too large for a double, so it gets
  // a range message.
  for (const auto& c : {
           Case{"", "EOF while parsing a value at line 1 column 0"},
           Case{"   ", "EOF while parsing a value at line 1 column 3"},
           Case{"ok", "expected value at line 1 column 1"},
           Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
           Case{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
           Case{"{1:2}", "key must be a string at line 1 column 2"},
           Case{"[1,]", "trailing comma at line 1 column 4"},
           Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
           Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
           Case{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           Case{"{\"op\":\"delete\",\"path\":\"a.md\"} x", "trailing characters at line 1 column 31"},
           Case{"[1,\n2,\nx]", "expected value at line 3 column 1"},
           Case{"tru", "EOF while parsing a value at line 1 column 3"},
           Case{"nul1", "expected ident at line 1 column 4"},
           Case{"-", "EOF while parsing a value at line 1 column 1"},
           Case{"{\"id\":01}", "invalid number at line 1 column 8"},
           Case{"-00", "invalid number at line 1 column 3"},
           Case{"[0.5, 007]", "invalid number at line 1 column 8"},
           Case{"1e999", "number out of range at line 1 column 5"},
           Case{"\"\\q\"", "invalid escape at line 1 column 3"},
           Case{"[1] [2]", "trailing characters at line 1 column 5"},
       })
    EXPECT_EQ(error_of(c.in), c.want) << c.in;
}

TEST(JsonRead, NestingBudget) {
  EXPECT_EQ(error_of(nest(127)), "(no error)");
  // The error falls on the 128th opening bracket, before any closing one is read.
  EXPECT_EQ(error_of(nest(128)), "recursion limit exceeded at line 1 column 128");
  // Skipped values spend nothing, so a deep skipped value passes where a read one fails.
  const std::string deep = "{\"x\":" + nest(200) + "}";
  // The reader is driven by hand here because parse_content would read the nested value instead of
  // skipping it.
  norv::json::Reader r(deep);
  r.begin_object();
  std::string k;
  // The key has to be taken first, since that leaves the reader standing at the value to skip.
  ASSERT_TRUE(r.next_key(k));
  r.skip_value();
  // Finding the end of the object proves that the skip consumed the nested value exactly, no more
  // and no less.
  EXPECT_FALSE(r.next_key(k));
}

TEST(JsonRead, NumbersAndStrings) {
  Content c = norv::json::parse_content(
      R"([0, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1.5, 2e0, "\u00e9\ud83d\ude00\/"])");
  // Stops the test before the indexed checks below if the array has the wrong size.
  ASSERT_EQ(c.items.size(), 8u);
  EXPECT_EQ(c.items[0].type, Content::Type::U64);
  // The largest unsigned 64-bit value is still exact; the next item, one higher, falls back to a
  // double.
  EXPECT_EQ(c.items[1].u, 18446744073709551615ull);
  EXPECT_EQ(c.items[2].type, Content::Type::F64);
  // The lowest signed 64-bit value stays an integer, and one below it becomes a double.
  EXPECT_EQ(c.items[3].type, Content::Type::I64);
  EXPECT_EQ(c.items[4].type, Content::Type::F64);
  EXPECT_EQ(c.items[5].f, 1.5);
  // The notation decides the type, not the value: `2e0` is a whole number but has an exponent, so
  // it is a double.
  EXPECT_EQ(c.items[6].type, Content::Type::F64);
  // The escapes become UTF-8. The pair d83d de00 is one character: 0x10000 + 0x3D * 0x400 + 0x200
  // = 0x1F600, written in four bytes. The escaped slash becomes a plain one.
  EXPECT_EQ(c.items[7].s, "\xC3\xA9\xF0\x9F\x98\x80/");
}

// Half a surrogate pair: the strict reader refuses it with its message; the replacing reader
// reads U+FFFD for the lone half and still reads an escape that follows it.
TEST(JsonRead, LoneSurrogates) {
  struct Case {
    std::string in;
    const char* strict;  // the strict reader's error
    std::string replaced;
  };
  // U+FFFD in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  for (const auto& c : {
           Case{R"("\ud800")", "unexpected end of hex escape at line 1 column 7", fffd},
           Case{R"("\udc00x")", "lone leading surrogate in hex escape at line 1 column 7", fffd + "x"},
           Case{R"("a\ud800b")", "unexpected end of hex escape at line 1 column 8", "a" + fffd + "b"},
           Case{R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13", fffd + "A"},
           Case{R"("\ud800\ud800\ude00")", "lone leading surrogate in hex escape at line 1 column 13",
                fffd + "\xF0\x90\x88\x80"},
           Case{R"("\ud83d\ude00")", "(no error)", "\xF0\x9F\x98\x80"},
       }) {
    // Both readers get the same text, so each case shows what the strict one refuses and what the
    // other makes of it.
    EXPECT_EQ(error_of(c.in), c.strict) << c.in;
    EXPECT_EQ(norv::json::parse_replacing_lone_surrogates(c.in).get<std::string>(), c.replaced) << c.in;
  }
  // Only the surrogate rule is eased: the rest of the syntax is read as strictly.
  EXPECT_THROW(norv::json::parse_replacing_lone_surrogates(R"("\ud800\uzz00")"), JsonReadError);
  // The string is acceptable to this reader; it is the missing closing brace that must still
  // throw.
  EXPECT_THROW(norv::json::parse_replacing_lone_surrogates(R"({"a":"\ud800")"), JsonReadError);
}

TEST(JsonRead, BufferedTreeKeepsRepeatsAndOrder) {
  Content c = norv::json::parse_content(R"({"b":1,"a":2,"b":3})");
  // Repeats stay as separate members in text order. Readers that work on this tree, such as Fields
  // below, can therefore still report a duplicate.
  ASSERT_EQ(c.members.size(), 3u);
  EXPECT_EQ(c.members[0].first, "b");
  EXPECT_EQ(c.members[2].second.u, 3u);
  // The value tree keeps the last of a repeated member.
  EXPECT_EQ(norv::json::parse(R"({"b":1,"a":2,"b":3})").dump(), R"({"a":2,"b":3})");
}

TEST(JsonRead, Describe) {
  struct Case { const char* in; const char* want; };
  // Strings are quoted and escaped again for the message. A whole double keeps its `.0`, so
  // `100.0` cannot be taken for an integer, and containers are named without their contents.
  for (auto c : {Case{R"("a\"b\\")", R"(string "a\"b\\")"}, Case{"5", "integer `5`"}, Case{"-3", "integer `-3`"},
                 Case{"1.5", "floating point `1.5`"}, Case{"100.0", "floating point `100.0`"},
                 Case{"2.0", "floating point `2.0`"}, Case{"true", "boolean `true`"}, Case{"null", "null"},
                 Case{"[]", "sequence"}, Case{"{}", "map"}})
    EXPECT_EQ(norv::json::describe(norv::json::parse_content(c.in)), c.want) << c.in;
  // The wording depends on the count: one name stands alone, two are joined by `or`, three become
  // a `one of` list.
  EXPECT_EQ(norv::json::expected_names({"path"}), "`path`");
  EXPECT_EQ(norv::json::expected_names({"from", "to"}), "`from` or `to`");
  EXPECT_EQ(norv::json::expected_names({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

#include "core/json/fields.hpp"

namespace {
// The fields read, as their indices in text order, or the message; `path` must be a string.
std::string read_fields(const char* text, norv::json::Fields::Unknown unknown) {
  // The position in this list is the index the callback gets: path 0, content 1, if_match 2.
  norv::json::Fields f({"path", "content", "if_match"}, unknown);
  std::string got;
  try {
    // The callback runs for each known member in text order, and an exception from it ends the
    // read. A bad value therefore hides any later offence.
    f.read(norv::json::parse_content(text), [&](size_t i, const Content& v) {
      if (i == 0 && !v.is_string())
        throw JsonReadError("invalid type: " + norv::json::describe(v) + ", expected a string");
      got += std::to_string(i);
    });
    // Runs after the whole text is read, so a missing field is reported only if no member was at
    // fault. When both are missing the message names `path`, although 1 is listed first; if_match
    // is optional.
    f.require({1, 0});
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return got;
}
}  // namespace

TEST(JsonFields, FirstOffendingMemberDecides) {
  auto read = [](const char* text) { return read_fields(text, norv::json::Fields::Unknown::Refuse); };
  struct Case { const char* in; const char* want; };
  // The second and third cases hold the same two faults in opposite order, and the message changes
  // with the order. `10` means content was read before path.
  for (auto c : {Case{R"({"content":"x","path":"a"})", "10"},
                 Case{R"({"x":1,"path":5})", "unknown field `x`, expected one of `path`, `content`, `if_match`"},
                 Case{R"({"path":5,"x":1})", "invalid type: integer `5`, expected a string"},
                 Case{R"({"path":"a","path":"b"})", "duplicate field `path`"},
                 Case{R"({"content":"x"})", "missing field `path`"},
                 Case{R"({"if_match":null})", "missing field `path`"},
                 Case{R"({"path":"a"})", "missing field `content`"}})
    EXPECT_EQ(read(c.in), c.want) << c.in;
}

// Skipping unknown members changes nothing else: what a known member decides, it decides in both.
TEST(JsonFields, UnknownSkippedOrRefused) {
  using norv::json::Fields;
  const std::string unknown_x = "unknown field `x`, expected one of `path`, `content`, `if_match`";
  struct Case { const char* in; std::string refused; std::string skipped; };
  // The two modes differ only when an unknown member comes before whatever else decides the
  // result. With `path` repeated before `x`, both report the duplicate. Names are case-sensitive:
  // `Path` is unknown, so skipping it leaves `path` missing.
  for (const auto& c : {
           Case{R"({"path":"a","content":"c"})", "01", "01"},
           Case{R"({"x":1,"path":"a","content":"c"})", unknown_x, "01"},
           // Never a duplicate, and its value is not looked into.
           Case{R"({"x":1,"path":"a","x":{"k":1,"k":2},"content":"c"})", unknown_x, "01"},
           Case{R"({"Path":"a","content":"c"})", "unknown field `Path`, expected one of `path`, `content`, `if_match`",
                "missing field `path`"},
           Case{R"({"x":1,"path":"a","path":"b"})", unknown_x, "duplicate field `path`"},
           Case{R"({"path":"a","path":"b","x":1})", "duplicate field `path`", "duplicate field `path`"},
           Case{R"({"x":1,"path":5})", unknown_x, "invalid type: integer `5`, expected a string"},
           Case{R"({"path":5,"x":1})", "invalid type: integer `5`, expected a string",
                "invalid type: integer `5`, expected a string"},
           Case{R"({"x":1,"content":"c"})", unknown_x, "missing field `path`"},
       }) {
    EXPECT_EQ(read_fields(c.in, Fields::Unknown::Refuse), c.refused) << c.in;
    EXPECT_EQ(read_fields(c.in, Fields::Unknown::Skip), c.skipped) << c.in;
  }
}
