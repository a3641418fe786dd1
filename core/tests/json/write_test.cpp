// Tests of the JSON writers: floats, integers, escapes, layouts and value builders.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"

using norv::json::Value;

// Pins the exact text that the JSON producers give for chosen values, comparing whole strings so
// that spacing, key order and number spelling all count. Loose values go through format_float,
// quote, compact and uuid_text, while whole documents are made in three ways: by printing a Value,
// by streaming into PrettyWriter, or by filling an ObjectBuilder that is then printed as a Value.
// A Value prints its keys in byte order, whereas PrettyWriter keeps the order of the calls. The
// escape test alone has no fixed text: it compares with a simple reference writer and parses the
// result back.
TEST(JsonWrite, Floats) {
  struct Case { double in; const char* want; };
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs sit on both sides of each switch in notation: 1e15 is written out and 1e16 takes an
  // exponent, 0.00001 is written out and 0.000001 becomes 1e-6. Whole numbers keep ".0", negative
  // zero keeps its sign, and NaN and the infinities become null because JSON has no spelling for
  // them. 9007199254740993.0 is 2^53 + 1, which a double can't hold, so the nearest even value
  // ending in 992 is printed.
  for (auto c : {Case{1.0, "1.0"}, Case{0.1, "0.1"}, Case{1e15, "1000000000000000.0"}, Case{1e16, "1e+16"},
                 Case{0.00001, "0.00001"}, Case{0.000001, "1e-6"}, Case{1.5e-7, "1.5e-7"}, Case{-0.0, "-0.0"},
                 Case{0.0, "0.0"}, Case{std::nan(""), "null"}, Case{inf, "null"}, Case{-inf, "null"},
                 Case{1500.0, "1500.0"}, Case{0.00012, "0.00012"}, Case{12.5, "12.5"}, Case{1.25e20, "1.25e+20"},
                 Case{-2.5, "-2.5"}, Case{123456789012345.6, "123456789012345.6"}, Case{9007199254740993.0, "9007199254740992.0"},
                 Case{5e-324, "5e-324"}, Case{1.7976931348623157e308, "1.7976931348623157e+308"}})
    EXPECT_EQ(norv::json::format_float(c.in), c.want) << c.want;
}

TEST(JsonWrite, IntegersAndStrings) {
  EXPECT_EQ(norv::json::compact(Value(-5)), "-5");
  EXPECT_EQ(norv::json::compact(Value(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  // 2^53 + 1 keeps its last digit here; a detour through double would print 9007199254740992.
  EXPECT_EQ(norv::json::compact(Value(uint64_t{9007199254740993})), "9007199254740993");
  EXPECT_EQ(norv::json::compact(Value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  struct Case { std::string in; const char* want; };
  // 0x1f is the last control character that JSON requires to be escaped. Slash, 0x7f and the two
  // UTF-8 bytes of a non-ASCII letter pass through as they are.
  for (const auto& c : {Case{"\t", R"("\t")"}, Case{"\x01", R"("\u0001")"}, Case{"\x1f", R"("\u001f")"},
                        Case{"/", R"("/")"}, Case{"\xC3\xA9", "\"\xC3\xA9\""}, Case{"\x7f", "\"\x7f\""},
                        Case{"a\"b\\c", R"("a\"b\\c")"}, Case{"\b\f\n\r", R"("\b\f\n\r")"}})
    EXPECT_EQ(norv::json::quote(c.in), c.want) << c.want;
  // The byte 0xff can't occur in UTF-8, so quoting it throws instead of giving text that is not
  // valid JSON.
  EXPECT_THROW(norv::json::quote("\xff"), norv::json::WriteError);
}

// The writer measures and copies runs; a byte-by-byte writer is the reference, over seeded
// random text dense in escapes, long plain runs and non-ASCII, appended to a buffer in use.
TEST(JsonWrite, EscapesMatchAByteByByteWriter) {
  auto reference = [](std::string_view s) {
    std::string o = "\"";
    // The loop variable is unsigned on purpose: where char is signed, bytes from 0x80 up would be
    // negative and fall into the c < 0x20 branch.
    for (unsigned char c : s) {
      if (c == '"') o += "\\\"";
      else if (c == '\\') o += "\\\\";
      else if (c == '\b') o += "\\b";
      else if (c == '\f') o += "\\f";
      else if (c == '\n') o += "\\n";
      else if (c == '\r') o += "\\r";
      else if (c == '\t') o += "\\t";
      else if (c < 0x20) o += fmt::format("\\u{:04x}", c);
      else o += char(c);
    }
    return o + "\"";
  };
  // Each piece is a complete UTF-8 sequence, so any concatenation stays valid and can be parsed
  // back.
  const std::vector<std::string> pieces = {"\"", "\\", "\n", "\x01", "\x1f", " ", "    ", "abcdefghijklmnop",
                                           "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7f", "/", "a"};
  // A fixed seed makes the sequence repeat, so the round number in a failure message is enough to
  // find the same input again.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int k = int(rng() % 40); k > 0; --k) s += pieces[rng() % pieces.size()];
    // Zero to two bytes already in the buffer show that write_string appends and leaves earlier
    // content alone.
    std::string out(size_t(rng() % 3), 'x');
    const std::string prefix = out;
    norv::json::write_string(out, s);
    ASSERT_EQ(out, prefix + reference(s)) << round;
    // The prefix is cut off first, since the parser must see only the string literal.
    ASSERT_EQ(norv::json::parse(out.substr(prefix.size())).get<std::string>(), s) << round;
  }
}

TEST(JsonWrite, UuidText) {
  using norv::json::Uuid;
  Uuid counting{};
  // Multiplying by 17 repeats the hex digit: byte 1 is 0x11, byte 10 is 0xaa and byte 15 is 255,
  // or 0xff, which still fits.
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i * 17);
  Uuid high{};
  // Bytes with the top bit set would print wrongly if they were sign-extended on the way to hex.
  high.bytes.fill(0xf0);
  for (const auto& [u, want] : {std::pair{Uuid{}, "00000000-0000-0000-0000-000000000000"},
                                std::pair{counting, "00112233-4455-6677-8899-aabbccddeeff"},
                                std::pair{high, "f0f0f0f0-f0f0-f0f0-f0f0-f0f0f0f0f0f0"}})
    EXPECT_EQ(norv::json::uuid_text(u), want);
}

TEST(JsonWrite, Layouts) {
  Value v = Value::object();
  v["path"] = "a.md";
  v["message"] = "m";
  v["code"] = 1;
  EXPECT_EQ(norv::json::compact(v), R"({"code":1,"message":"m","path":"a.md"})");
  v["code"] = 2;  // a second put replaces
  EXPECT_EQ(norv::json::compact(v), R"({"code":2,"message":"m","path":"a.md"})");
  Value check = {{"ok", true}, {"counts", Value::object()}, {"diagnostics", Value::array()}, {"scope", nullptr}};
  EXPECT_EQ(norv::json::pretty(check),
            "{\n  \"counts\": {},\n  \"diagnostics\": [],\n  \"ok\": true,\n  \"scope\": null\n}");
  EXPECT_EQ(norv::json::pretty(Value::array()), "[]");
  // The keys Z, _ and a have the codes 0x5a, 0x5f and 0x61, so byte order puts the capital first,
  // then the underscore.
  Value nested = {{"a", {1, {{"b", Value::array()}}}}, {"Z", 0.5}, {"_", false}};
  EXPECT_EQ(norv::json::pretty(nested),
            "{\n  \"Z\": 0.5,\n  \"_\": false,\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ]\n}");
  EXPECT_EQ(norv::json::compact(nested), R"({"Z":0.5,"_":false,"a":[1,{"b":[]}]})");
}

TEST(JsonWrite, PrettyWriterDeclaredOrder) {
  norv::json::PrettyWriter w;
  w.begin_array();
  w.begin_item();
  w.begin_object();
  w.field_str("path", "a.md");
  w.field_str("name", "a.md");
  w.field_bool("is_dir", false);
  w.field_str("kind", "md");
  w.field_i64("mtime_ms", 500);
  w.field_u64("size", 12);
  // field writes only the key; the begin_array that follows supplies its value.
  w.field("children");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_array();
  EXPECT_EQ(w.take(),
            "[\n  {\n    \"path\": \"a.md\",\n    \"name\": \"a.md\",\n    \"is_dir\": false,\n    \"kind\": \"md\",\n"
            "    \"mtime_ms\": 500,\n    \"size\": 12,\n    \"children\": []\n  }\n]");

  norv::json::PrettyWriter x;
  x.begin_object();
  // An absent optional still writes its key, with null as the value.
  x.field_opt_str("title", std::nullopt);
  x.field_opt_u32("line", 3);
  // Pairs become two-element arrays, not object members, so order and repeated first elements can
  // be kept.
  x.field_string_pairs("pairs", {{"a", "b"}});
  x.field_value("v", Value{{"k", 1}});
  x.field_f64("score", std::nan(""));
  x.end_object();
  EXPECT_EQ(x.take(),
            "{\n  \"title\": null,\n  \"line\": 3,\n  \"pairs\": [\n    [\n      \"a\",\n      \"b\"\n    ]\n  ],\n"
            "  \"v\": {\n    \"k\": 1\n  },\n  \"score\": null\n}");
}

#include "core/json/value.hpp"

TEST(JsonValue, Builders) {
  norv::json::Uuid u{};
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(norv::json::uuid_text(u), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
  norv::json::ObjectBuilder b;
  norv::json::value_field_str(b, "path", "a.md");
  norv::json::value_field_opt_u32(b, "line", std::nullopt);
  norv::json::value_field_u64(b, "code", 1);
  // The second put under "code" replaces the first, so the object ends with one member holding 2.
  norv::json::value_field_u64(b, "code", 2);
  norv::json::value_field_string_pairs(b, "pairs", {{"a", "b"}});
  norv::json::value_field_values(b, "vals", {std::nullopt, Value(1)});
  norv::json::value_field_from_device(b, u);
  EXPECT_EQ(norv::json::compact(b.object),
            R"({"code":2,"from_device":"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf","line":null,"pairs":[["a","b"]],"path":"a.md","vals":[null,1]})");
  // This call gives a value but no key, and the builder must answer with a logic_error.
  EXPECT_THROW(norv::json::value_map_put(b, Value(1)), std::logic_error);
}
