// The frontmatter line scanner and the key rules.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/scan.hpp"

using namespace norv::fm;

namespace {
// Checks the line scanner, which splits a block into top-level entries or refuses it with one
// line-numbered reason, and the rules for editable keys. The helper finds the block first and
// hands its bounds to the scanner, so the text passed in must contain one. Entry offsets index the
// whole text, which is why the tests cut from that same string.
scan::Scan scan_text(const std::string& t) {
  auto b = FmEdit::block(t);
  EXPECT_TRUE(b) << t;
  return scan::scan_block(t, b->first, b->second);
}
}  // namespace

TEST(FmScan, Refusals) {
  struct Case { const char* block; const char* error; };
  // A null error means the block must be accepted. Position decides most refusals: "&" or "!"
  // counts at the start of a value but not inside "5 & 6" or "a!b", and "%" counts only in the
  // first column. A colon ends a key only when a blank or line end follows, so "key:value" is
  // refused while "a:b: c" is fine.
  for (auto c : {
           Case{"title: [a, b\n", "line 2 opens a flow collection that does not close on the same line"},
           Case{"title: it's [wip\n", nullptr},
           Case{"tags: [a, b] # c\nx: a#b\n", nullptr},
           Case{"a: &x 1\nb: *x\n", "line 2 contains a YAML anchor"},
           Case{"k: !!str 5\n", "line 2 contains a YAML tag"},
           Case{"k: a!b\nj: 5 & 6\n", nullptr},
           Case{"%YAML 1.2\n", "line 2 contains a YAML directive"},
           Case{"a:\n  %x\n", nullptr},
           Case{"- x\n", "line 2 is not a plain top-level property key"},
           Case{"a: 1\n----\n", "line 3 is a YAML document separator"},
           Case{"a: 1\n...\n", "line 3 is a YAML document end marker"},
           Case{"a: 1\n\tb: 2\n", "line 3 indents with a tab, which YAML forbids and on which no two editors agree"},
           Case{"  a: 1\n", "line 2 is indented but belongs to no property"},
           Case{"key:value\n", "line 2 is not a plain top-level property key"},
           Case{"\"q\": 1\n", "line 2 is not a plain top-level property key"},
           Case{"$a: 1\n(b): 2\na:b: c\n", nullptr},
           Case{"meta:\n  x: 1\n  y: [1]\n", nullptr},
       }) {
    std::string t = std::string("---\n") + c.block + "---\n";
    auto s = scan_text(t);
    if (c.error) EXPECT_EQ(s.error.value_or("<none>"), c.error) << c.block;
    else EXPECT_FALSE(s.error) << c.block << ": " << *s.error;
  }
}

TEST(FmScan, EntriesAndComments) {
  std::string t = "---\ntags: [a, b] # c\nbody: |\n  one\n\n  two\nnext: 1\nm:\n# note\n  k: v\n\n---\n";
  auto s = scan_text(t);
  ASSERT_FALSE(s.error) << *s.error;
  ASSERT_EQ(s.entries.size(), 4u);
  const auto& tags = s.entries[0];
  EXPECT_EQ(tags.key, "tags");
  ASSERT_TRUE(tags.comment);
  EXPECT_EQ(t[*tags.comment], '#');
  EXPECT_EQ(tags.trailing_comment(t).value_or(""), "# c");
  const auto& body = s.entries[1];
  // A blank line between indented lines belongs to the entry.
  EXPECT_EQ(t.substr(body.start, body.end - body.start), "body: |\n  one\n\n  two\n");
  EXPECT_EQ(s.entries[2].key, "next");
  const auto& m = s.entries[3];
  // The unindented comment stays inside m because an indented line follows it, but the final blank
  // line is left out.
  EXPECT_EQ(t.substr(m.start, m.end - m.start), "m:\n# note\n  k: v\n");
  // The continuation range skips the comment and stops before the line break.
  EXPECT_EQ(t.substr(m.more.first, m.more.second - m.more.first), "  k: v");
  EXPECT_EQ(scan::find_entry(s.entries, "next"), &s.entries[2]);
  EXPECT_EQ(scan::find_entry(s.entries, "nope"), nullptr);
}

TEST(FmScan, LineBreak) {
  struct Case { const char* text; const char* eol; };
  // One CRLF inside the block is enough for the whole block to count as CRLF.
  for (auto c : {Case{"---\r\na: 1\n---\n", "\r\n"}, Case{"---\na: 1\nb: 2\r\n---\n", "\r\n"},
                 Case{"---\na: 1\n---\n", "\n"}})
    EXPECT_EQ(scan_text(c.text).eol, c.eol) << c.text;
}

TEST(FmKeys, CheckKey) {
  struct Case { const char* key; const char* reason; };
  // The literal "\xc2" "A.b" is split because "A" is a hex digit and would otherwise join the
  // escape.
  for (auto c : {Case{"", "property key is empty"},
                 Case{"a.b", "\"a.b\" looks like a nested path; only top-level properties can be edited"},
                 Case{"a\nb", "\"a\\nb\" contains a line break"},
                 // A stray lead byte is shown as it is, not read together with the letter after it.
                 Case{"\xc2" "A.b", "\"\xc2" "A.b\" looks like a nested path; only top-level properties can be edited"},
                 Case{" a", "\" a\" is not a plain top-level property key; edit the block as raw YAML"},
                 Case{"a\x01: b", "\"a\\u{1}: b\" is not a plain top-level property key; edit the block as raw YAML"},
                 Case{"#x", "\"#x\" is not a plain top-level property key; edit the block as raw YAML"},
                 Case{"title", nullptr}}) {
    try {
      check_key(c.key);
      EXPECT_EQ(c.reason, nullptr) << c.key;
    } catch (const norv::Error& e) {
      // This stops the test before a null reason reaches the comparison below.
      ASSERT_NE(c.reason, nullptr) << c.key;
      EXPECT_EQ(e.kind(), norv::error::Kind::UnsafeFrontmatter);
      EXPECT_EQ(e.reason(), c.reason) << c.key;
    }
  }
}
