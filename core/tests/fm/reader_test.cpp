// Frontmatter block detection, YAML loading and the conversion to property values.
#include <gtest/gtest.h>

#include <cmath>

#include "core/fm/edit.hpp"
#include "core/fm/reader.hpp"
#include "core/yaml/reader.hpp"

using norv::FmEdit;
using norv::FmValue;
using norv::yaml::Node;

// Checks the way from note text to property values in its stages: resolving plain YAML scalars,
// loading documents, finding the frontmatter block by its fence lines, and parsing that block into
// properties. Failures come back as an ok flag with an error, not as exceptions. Positions in
// parse errors must count from the top of the note, not from the top of the block.
TEST(YamlReader, ScalarResolution) {
  struct Case { const char* in; Node::Kind kind; };
  // Null is matched in lower case only, while "True" still counts as a boolean. A date stays a
  // string at this level; it becomes a date when the property values are built.
  for (auto c : {Case{"~", Node::Kind::Null}, Case{"null", Node::Kind::Null}, Case{"", Node::Kind::Null},
                 Case{"Null", Node::Kind::Str}, Case{"True", Node::Kind::Bool}, Case{"yes", Node::Kind::Str},
                 Case{"-12", Node::Kind::Int}, Case{"0x10", Node::Kind::Int}, Case{"0o17", Node::Kind::Int},
                 Case{"0x", Node::Kind::Str}, Case{"1_000", Node::Kind::Str}, Case{"1e3", Node::Kind::Float},
                 Case{".5", Node::Kind::Float}, Case{"+.inf", Node::Kind::Float}, Case{".NaN", Node::Kind::Float},
                 Case{"inf", Node::Kind::Str}, Case{"0x1p3", Node::Kind::Str}, Case{"2024-01-15", Node::Kind::Str}})
    EXPECT_EQ(norv::yaml::resolve_plain(c.in).kind, c.kind) << c.in;
  EXPECT_EQ(norv::yaml::resolve_plain("0x10").i, 16);
  // The source spelling is kept, so the trailing zero is not lost through the number.
  EXPECT_EQ(norv::yaml::resolve_plain("1.50").text, "1.50");
}

TEST(YamlReader, DocumentsAliasesAndQuotes) {
  // The alias to an unknown anchor in d must not fail the load; it becomes an Invalid node and the
  // other keys stay usable.
  auto r = norv::yaml::load_all("a: &x [1, 2]\nb: *x\nc: '5'\nd: *nope\n---\nsecond\n");
  ASSERT_TRUE(r.ok) << r.error.message;
  ASSERT_EQ(r.documents.size(), 2u);
  const Node& m = r.documents[0];
  ASSERT_TRUE(m.get("b"));
  EXPECT_EQ(m.get("b")->items.size(), 2u);
  // Quotes keep the scalar out of plain resolution, so this is no Int.
  EXPECT_EQ(m.get("c")->kind, Node::Kind::Str);
  EXPECT_EQ(m.get("d")->kind, Node::Kind::Invalid);
  EXPECT_EQ(r.documents[1].text, "second");
}

TEST(YamlReader, HostileInputIsAnErrorNotACrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(norv::yaml::load_all(deep).ok);
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each key from b to k lists the one before ten times. Starting from ten items in a, k would
  // expand to 10^11, so the loader has to stop early instead of copying it all.
  for (char c = 'b'; c <= 'k'; ++c)
    bomb += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
            ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
            char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
  EXPECT_FALSE(norv::yaml::load_all(bomb).ok);
}

TEST(FmBlock, Detection) {
  struct Case { const char* text; bool has; size_t body; };
  // The body offset counts bytes past the closing fence and its line break: with CRLF that is 5 +
  // 6 + 5 = 16. Trailing blanks are allowed on the closing fence but not on the opening one, and
  // an indented fence does not close. Without a block the body starts at 0.
  for (auto c : {Case{"---\n---\nbody", true, 8}, Case{"---\n", false, 0}, Case{"---\na: 1\n", false, 0},
                 Case{"--- \na: 1\n---\n", false, 0}, Case{"---\na: 1\n---  \t\nx", true, 16},
                 Case{"---\na: 1\n  ---\n", false, 0}, Case{"---\r\na: 1\r\n---\r\nb", true, 16},
                 Case{"---\na: 1\n---", true, 12}, Case{"\xEF\xBB\xBF---\na: 1\n---\n", false, 0}}) {
    EXPECT_EQ(FmEdit::block(c.text).has_value(), c.has) << c.text;
    EXPECT_EQ(FmEdit::body_start(c.text), c.body) << c.text;
  }
}

TEST(FmParse, Messages) {
  struct Case { const char* text; const char* error; };
  for (auto c : {Case{"---\n- x\n---\n", "frontmatter must be a mapping of properties, found a list at line 2"},
                 Case{"---\n5\n---\n", "frontmatter must be a mapping of properties, found a number at line 2"},
                 Case{"---\nhello\n---\n", "frontmatter must be a mapping of properties, found a string at line 2"},
                 Case{"---\ntrue\n---\n", "frontmatter must be a mapping of properties, found a boolean at line 2"}}) {
    FmEdit e = FmEdit::parse(c.text);
    EXPECT_FALSE(e.ok) << c.text;
    EXPECT_EQ(e.error.value_or(""), c.error) << c.text;
  }
  FmEdit bad = FmEdit::parse("---\ntitle: [a, b\n---\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.props.empty());
  ASSERT_TRUE(bad.error);
  // The list is still open when the block ends, which is the start of the note's third line.
  EXPECT_NE(bad.error->find(" at line 3, column 1"), std::string::npos) << *bad.error;
  // Encoding errors carry an offset, not a mark; the position must still be the note's.
  FmEdit ctl = FmEdit::parse("---\na: 1\nb: \x01\n---\n");
  EXPECT_FALSE(ctl.ok);
  EXPECT_NE(ctl.error.value_or("").find(" at line 3, column 4"), std::string::npos) << ctl.error.value_or("");
  for (const char* ok : {"---\n---\n", "---\n  \n---\n", "---\n~\n---\n", "no block"}) {
    FmEdit e = FmEdit::parse(ok);
    EXPECT_TRUE(e.ok && e.props.empty()) << ok;
  }
}

TEST(FmParse, Values) {
  FmEdit e = FmEdit::parse(
      "---\na: &x 1\nb: *x\nd1: 2024-01-15\nd2: '2024-01-15'\ndt: 2024-01-15T10:30\nt: 2024-01-15T10\n"
      "h: 0x10\n1: int\n\"1\": str\nn:\n  1: a\n  true: b\n  [x, y]: c\nf: .inf\n---\n");
  ASSERT_TRUE(e.ok) << e.error.value_or("");
  auto& p = e.props;
  EXPECT_EQ(p.at("a"), FmValue::number(1));
  EXPECT_EQ(p.at("b"), FmValue::number(1));
  EXPECT_EQ(p.at("d1"), FmValue::date("2024-01-15"));
  EXPECT_EQ(p.at("d2"), FmValue::date("2024-01-15"));
  EXPECT_EQ(p.at("dt"), FmValue::datetime("2024-01-15T10:30"));
  EXPECT_EQ(p.at("t"), FmValue::text("2024-01-15T10"));
  EXPECT_EQ(p.at("h"), FmValue::number(16));
  // The integer 1 and the quoted "1" become the same property name, and the later entry wins.
  EXPECT_EQ(p.at("1"), FmValue::text("str"));
  EXPECT_TRUE(std::isinf(p.at("f").num()));
  const auto& n = p.at("n").pairs();
  ASSERT_EQ(n.size(), 3u);
  // Nested keys of any YAML kind are turned into text, and the pairs keep their source order.
  EXPECT_EQ(n[0].first, "1");
  EXPECT_EQ(n[1].first, "true");
  EXPECT_EQ(n[2].first, "[x, y]");
}
