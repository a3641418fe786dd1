// The frontmatter editor: splices, the YAML value writer and the write-then-read round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/fm/edit.hpp"

using namespace norv::fm;
using norv::FmValue;
using norv::types::FmList;
using norv::types::FmPairs;

namespace {
// Returns the reason of a norv::Error, and a marker when `f` returns normally, so a refusal that
// did not happen fails the comparison with readable text.
std::string reason_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const norv::Error& e) {
    return e.reason();
  }
  return "<no error>";
}
// Builds a list value whose items are all text, so `yes` or `0x10` in it must be written as
// strings.
FmValue strs(std::initializer_list<const char*> xs) {
  FmList l;
  for (auto x : xs) l.push_back(FmValue::text(x));
  return FmValue::list(l);
}
}  // namespace

TEST(FmEditSplice, Results) {
  struct Case { const char* name; const char* in; const char* key; FmValue value; const char* out; };
  // A single-line value keeps its trailing comment, but replacing a value that spans lines drops
  // the comment on the key line. With a duplicate key only the first is changed. New lines follow
  // the block's line ending, null deletes the key, and the edit works by lines, so a block that
  // does not parse can still be edited.
  const Case cases[] = {
      {"no block", "body\n", "title", FmValue::text("Hello"), "---\ntitle: Hello\n---\nbody\n"},
      {"comment kept", "---\na: 1 # note\n---\n", "a", FmValue::number(2), "---\na: 2 # note\n---\n"},
      {"multi-line loses comment", "---\na: # c\n  - x\n---\n", "a", FmValue::number(2), "---\na: 2\n---\n"},
      {"append before close", "---\na: 1\n# tail\n\n---\nb\n", "z", FmValue::boolean(true),
       "---\na: 1\n# tail\n\nz: true\n---\nb\n"},
      {"first of two", "---\na: 1\na: 2\n---\n", "a", FmValue::number(3), "---\na: 3\na: 2\n---\n"},
      {"crlf list", "---\r\nx: 1\r\n---\r\n", "tags", strs({"a", "b"}),
       "---\r\nx: 1\r\ntags:\r\n  - a\r\n  - b\r\n---\r\n"},
      {"null removes", "---\na: 1\nb: 2\n---\n", "a", FmValue::null(), "---\nb: 2\n---\n"},
      {"tab inside key", "---\nx: 1\n---\n", "a\tb", FmValue::number(1), "---\nx: 1\na\tb: 1\n---\n"},
      {"unparsable yaml still edits", "---\na: 'x\nb: 1\n---\n", "b", FmValue::number(2), "---\na: 'x\nb: 2\n---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmEdit::set(c.in, c.key, c.value), c.out) << c.name;
}

TEST(FmEditSplice, Remove) {
  // Removing a key takes its whole nested block, including the blank line inside it, up to the
  // next top-level key.
  EXPECT_EQ(FmEdit::remove("---\nmeta:\n  x: 1\n\n  y: 2\nb: 1\n---\n", "meta"), "---\nb: 1\n---\n");
  EXPECT_EQ(FmEdit::remove("---\na: 1\n---\n", "zz"), "---\na: 1\n---\n");
  EXPECT_EQ(FmEdit::remove("plain", "zz"), "plain");
  // Only the first duplicate is removed, so the second, `a: 2`, becomes the value afterwards.
  EXPECT_EQ(FmEdit::remove("---\na: 1\na: 2\n---\n", "a"), "---\na: 2\n---\n");
}

TEST(FmEditSplice, Refusals) {
  const std::string nested = "---\nmeta:\n  x: 1\n---\n";
  const std::string tabbed = "---\na: 1\n\tb: 2\n---\n";
  const std::string tab_msg = "line 3 indents with a tab, which YAML forbids and on which no two editors agree";
  struct Case { const char* name; std::function<void()> f; std::string reason; };
  // The inputs `x` have no frontmatter block, so object values and dotted keys must be refused
  // before any block is looked for. An object is found even two lists deep. A tab indent stops the
  // edit although the key asked for, `a`, is on another line.
  const Case cases[] = {
      {"object value", [] { FmEdit::set("x", "a", FmValue::object({{"k", FmValue::number(1)}})); },
       "an object value cannot be written by the line splicer; edit the YAML block directly"},
      {"list holding object", [] { FmEdit::set("x", "a", FmValue::list({FmValue::list({FmValue::object({})})})); },
       "an object value cannot be written by the line splicer; edit the YAML block directly"},
      {"over object", [&] { FmEdit::set(nested, "meta", FmValue::number(1)); },
       "`meta` holds an object; overwriting it would delete the nested block \xE2\x80\x94 edit the YAML directly, or "
       "`remove` the key first"},
      {"nested path without block", [] { FmEdit::set("x", "a.b", FmValue::number(1)); },
       "\"a.b\" looks like a nested path; only top-level properties can be edited"},
      {"nested path remove", [] { FmEdit::remove("x", "a.b"); },
       "\"a.b\" looks like a nested path; only top-level properties can be edited"},
      {"tab set", [&] { FmEdit::set(tabbed, "a", FmValue::number(1)); }, tab_msg},
      {"tab remove", [&] { FmEdit::remove(tabbed, "a"); }, tab_msg},
      {"replace object", [] { FmEdit::replace_block("x", {{"o", FmValue::object({})}}); },
       "`o` holds an object; a whole-block rewrite cannot preserve it"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(c.f), c.reason) << c.name;
}

TEST(FmEditSplice, ReplaceBlock) {
  // The map keeps its insertion order, so `b` comes before `c`. The null entry writes no line, and
  // the old block's comment and `x` are gone, while the body is untouched.
  norv::types::PropMap m{{"b", FmValue::number(1)}, {"a", FmValue::null()}, {"c", FmValue::boolean(true)}};
  EXPECT_EQ(FmEdit::replace_block("---\n# c\nx: 1\n---\nbody\n", m), "---\nb: 1\nc: true\n---\nbody\n");
  // An empty map still writes a block, just the two fences, using the CRLF found in the text.
  EXPECT_EQ(FmEdit::replace_block("a\r\nb", {}), "---\r\n---\r\na\r\nb");
}

TEST(FmYamlWriter, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { const char* name; FmValue v; const char* yaml; };
  // The result is what follows `key:`, so nested lists and objects start with a line break, and
  // the last line break is left to the caller. Text ending in one newline uses `|`, in none `|-`,
  // in several `|+`. When the first line starts with a space, the digit 2 states the indent, since
  // a reader would otherwise take that space as part of it.
  const Case cases[] = {
      {"3", FmValue::number(3), "3"},
      {"-0", FmValue::number(-0.0), "0"},
      {"1.5", FmValue::number(1.5), "1.5"},
      {"1e15", FmValue::number(1e15), "1000000000000000"},
      {"nan", FmValue::number(std::nan("")), ".nan"},
      {"-inf", FmValue::number(-inf), "-.inf"},
      {"0.1", FmValue::number(0.1), "0.1"},
      {"block clip", FmValue::text("a\nb\n"), "|\n  a\n  b"},
      {"block strip", FmValue::text("a\nb"), "|-\n  a\n  b"},
      {"block keep", FmValue::text("a\nb\n\n"), "|+\n  a\n  b\n"},
      {"block indent", FmValue::text(" a\nb"), "|2-\n   a\n  b"},
      {"list of empty list", FmValue::list({FmValue::list({})}), "\n  - []"},
      {"object of empty object", FmValue::object({{"k", FmValue::object({})}}), "\n  k: {}"},
      {"null item", FmValue::list({FmValue::null()}), "\n  -"},
      {"object in list", FmValue::list({FmValue::object({{"a", FmValue::number(1)}})}), "\n  - \n    a: 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_value(c.v, 0), c.yaml) << c.name;
  // Whole numbers are written with all their digits and no exponent, so 1e300 is a 1 followed by
  // 300 zeros.
  EXPECT_EQ(yaml_value(FmValue::number(1e300), 0), "1" + std::string(300, '0'));
}

TEST(FmYamlWriter, Scalars) {
  struct Case { const char* text; const char* yaml; };
  // Text stays plain only where it is not mistaken for something else. A `#` counts after a space
  // and a `:` before a space or at the end, so `a#b` and `a:b` need no quotes. Words and digits
  // that look like a boolean, null or number are quoted, and control characters become two-digit
  // hex escapes.
  for (auto c : {Case{"", "\"\""}, Case{" a", "\" a\""}, Case{"a:", "\"a:\""}, Case{"a: b", "\"a: b\""},
                 Case{"a #b", "\"a #b\""}, Case{"it's", "\"it's\""}, Case{"-x", "\"-x\""}, Case{"yes", "\"yes\""},
                 Case{"Null", "\"Null\""}, Case{"12", "\"12\""}, Case{"+5", "\"+5\""}, Case{"1e3", "\"1e3\""},
                 Case{"inf", "\"inf\""}, Case{"[[x]]", "\"[[x]]\""}, Case{"a#b", "a#b"}, Case{"a:b", "a:b"},
                 Case{"2024-05-01", "2024-05-01"}, Case{"two words", "two words"}, Case{"1_000", "1_000"},
                 Case{"tab\there", "\"tab\\there\""}, Case{"a\\b", "\"a\\\\b\""},
                 // Plain forms the reader would turn into numbers or null are quoted.
                 Case{"0x10", "\"0x10\""}, Case{"0o17", "\"0o17\""}, Case{"+.inf", "\"+.inf\""},
                 Case{"+.INF", "\"+.INF\""}, Case{".NaN", "\".NaN\""}, Case{"~", "\"~\""},
                 // Raw control characters would make the block unreadable.
                 // Plain forms the line scanner would refuse on the next edit are quoted.
                 Case{"a, &b", "\"a, &b\""}, Case{"see [link", "\"see [link\""}, Case{"a [b]", "a [b]"},
                 Case{"\x01", "\"\\x01\""}, Case{"a\x7f", "\"a\\x7F\""}, Case{"\x1b[0m", "\"\\x1B[0m\""}})
    EXPECT_EQ(yaml_scalar(c.text), c.yaml) << c.text;
}

TEST(FmRoundTrip, SetThenParse) {
  const double inf = std::numeric_limits<double>::infinity();
  // These texts are prone to change on the way: lookalikes of other types, leading and trailing
  // blanks or newlines, byte order marks, the Unicode line breaks U+0085 and U+2028, and a body
  // line equal to the closing fence.
  const FmValue values[] = {
      FmValue::text(""), FmValue::text("yes"), FmValue::text("null"), FmValue::text("0x10"), FmValue::text("1e3"),
      FmValue::text("a: b"), FmValue::text("#x"), FmValue::text("- x"), FmValue::text("line1\nline2"),
      FmValue::text("tab\there"), FmValue::text("\x01"), FmValue::text("0o17"), FmValue::text("+.inf"),
      FmValue::text("~"), FmValue::text("True"), FmValue::text("a\r\nb"), FmValue::text("\n"),
      FmValue::text("x\x02\ny"), FmValue::text("ends\n\n\n"), FmValue::text(" lead\nx"), FmValue::text("\xC2\x85"),
      FmValue::text("[[Note]]"), FmValue::text("\"q\" \\"), FmValue::text("caf\xC3\xA9"),
      FmValue::text("\xEF\xBB\xBF" "bom"), FmValue::text("a\n\xEF\xBB\xBF"), FmValue::text("abc\n   "),
      FmValue::text("\n   \nabc"), FmValue::text(" \n x"), FmValue::text("\n\n"), FmValue::text("a, &b"),
      FmValue::text("see [link"), FmValue::text("\xE2\x80\xA8"), FmValue::text("x\n---\n..."),
      FmValue::number(3), FmValue::number(-2.5), FmValue::number(1e300), FmValue::number(1.5e-7),
      FmValue::number(-inf), FmValue::number(inf), FmValue::boolean(false), FmValue::date("2024-05-01"),
      FmValue::datetime("2024-05-01T10:30"), FmValue::list({}), strs({"a", "yes", "0x10", ""}),
      FmValue::list({FmValue::list({FmValue::number(1), FmValue::text("b")}), FmValue::null()}),
  };
  for (const auto& v : values) {
    // Each value goes into a document without a block, one with LF endings and one with CRLF
    // endings, since the writer takes a different path for each.
    for (const char* base : {"", "---\nx: 1\n---\nbody\n", "---\r\nx: 1\r\n---\r\n"}) {
      std::string out = FmEdit::set(base, "k", v);
      FmEdit e = FmEdit::parse(out);
      ASSERT_TRUE(e.ok) << v.serialize() << " -> " << out << ": " << e.error.value_or("");
      // Must be fatal, because at() below would throw on a missing key and hide the written text
      // from the report.
      ASSERT_TRUE(e.props.count("k")) << out;
      // The comparison covers the type as well as the content, so the text `yes` must not come
      // back as a boolean.
      EXPECT_EQ(e.props.at("k"), v) << v.serialize() << " written as\n" << out;
    }
  }
  // Every ASCII character alone, inside a word and leading one: what is written reads back.
  for (int c = 0; c < 128; ++c) {
    // Built from a count and a character, because a C string could not hold character 0.
    const std::string ch(1, char(c));
    // Position decides how YAML reads a character, so each is tried alone, between letters, before
    // a letter, last after a space, and first before a space.
    for (const std::string& s : {ch, "a" + ch + "b", ch + "x", "x " + ch, ch + " y"}) {
      FmValue v = FmValue::text(s);
      std::string out = FmEdit::set("---\nx: 1\n---\n", "k", v);
      FmEdit e = FmEdit::parse(out);
      ASSERT_TRUE(e.ok) << "char " << c << ": " << out << ": " << e.error.value_or("");
      EXPECT_EQ(e.props.at("k"), v) << "char " << c << " written as\n" << out;
      // The written block stays editable.
      EXPECT_NO_THROW(FmEdit::set(out, "x", FmValue::number(2))) << "char " << c << ": " << out;
    }
  }
  // Nested objects cannot be spliced; they round-trip through the value writer.
  const FmValue objects[] = {
      FmValue::object({{"a", FmValue::number(1)}, {"b", strs({"x", "y"})}, {"c", FmValue::object({})}}),
      FmValue::object({{"deep", FmValue::object({{"k", FmValue::text("no")}, {"n", FmValue::null()}})}}),
      FmValue::list({FmValue::object({{"a", FmValue::text("1")}}), FmValue::object({{"b", FmValue::boolean(true)}})}),
      FmValue::object({{"odd: key", FmValue::number(1)}, {"#h", FmValue::number(2)}}),
  };
  for (const auto& v : objects) {
    // FmEdit::set refuses objects, so entry_lines writes the key and value directly and the fences
    // are added by hand to make a block that parse() accepts.
    std::string out = "---\n" + entry_lines("k", v, "\n") + "---\n";
    FmEdit e = FmEdit::parse(out);
    ASSERT_TRUE(e.ok) << out << ": " << e.error.value_or("");
    EXPECT_EQ(e.props.at("k"), v) << out;
  }
}
