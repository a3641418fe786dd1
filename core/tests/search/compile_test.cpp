// Tests of compiling search leaves into full-text expressions and sharing identical ones.
#include "core/search/compile.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace norv::search {
namespace {

using testing::Vault;

// Checks how a leaf of a parsed query becomes a full-text phrase or a regular expression, and how
// equal leaves are stored once. The first test calls the helpers on hand-built nodes. The second
// runs queries against an indexed note through one Context, whose sets, matchers and regexes grow
// from call to call, so its counts depend on the order of the calls.
TEST(LeafHelpers, FtsPhraseAndTermExpression) {
  using grammar::Node;
  struct Phrase {
    Node node;
    const char* want;
  };
  // An unquoted word gets a trailing * and matches as a prefix, a quoted phrase does not. The
  // content flag limits the phrase to the body column, and a quote inside the text is doubled.
  const Phrase phrases[] = {
      {Node::text_of("alpha", false, false, false), "(\"alpha\"*)"},
      {Node::text_of("new york", true, false, false), "(\"new york\")"},
      {Node::text_of("alpha", false, true, false), "({body} : \"alpha\"*)"},
      {Node::text_of("a\"b", false, false, false), "(\"a\"\"b\"*)"},
  };
  for (const auto& c : phrases) EXPECT_EQ(fts_phrase(c.node), c.want) << c.node.text;

  struct Term {
    const char* text;
    bool case_sensitive;
    const char* subject;
    bool want;
  };
  const Term terms[] = {
      {"new york", false, "in New\n  York today", true},
      {"new york", false, "renew york", false},      // a leading word boundary
      {"étude", false, "une Étude", true},
      {"étude", false, "préétude", false},
      {"-x", false, "a-x", true},                    // no boundary before a non-word start
      {"Foo", true, "foo Foo", true},
      {"Foo", true, "foo", false},
      {"a.b", false, "axb", false},                  // words match literally
      {"pre", false, "prefix", true},                // no boundary at the end
  };
  for (const auto& c : terms)
    EXPECT_EQ(term_regex(Node::text_of(c.text, false, false, c.case_sensitive)).matches(c.subject), c.want)
        << c.text << " in " << c.subject;
  // A hyphen counts as a word character here, and so does a letter beyond ASCII.
  EXPECT_TRUE(has_word_char("-"));
  EXPECT_TRUE(has_word_char("日"));
  EXPECT_FALSE(has_word_char("!?*"));
}

TEST(RunFts, IdenticalLeavesShareSetsAndExpressions) {
  Vault v;
  v.put("a.md", "alpha\n");
  v.index().with_reader([&](index::Connection& c) {
    Context ctx;
    ctx.conn = &c;
    SetExpr twice = run_fts(ctx, grammar::parse_query("alpha alpha"));
    // Two leaves were parsed, but both children point at the same entry.
    EXPECT_EQ(ctx.sets.size(), 1u);
    EXPECT_EQ(ctx.matchers.size(), 1u);
    EXPECT_EQ(twice.children[0].set, twice.children[1].set);
    SetExpr body = run_fts(ctx, grammar::parse_query("content:alpha"));
    EXPECT_EQ(ctx.sets.size(), 2u);      // a different set key
    EXPECT_EQ(ctx.matchers.size(), 1u);  // the same expression
    EXPECT_EQ(body.matcher, twice.children[0].matcher);
    // The result is dropped; only what the call adds to ctx matters.
    run_fts(ctx, grammar::parse_query("/abc/ /abc/"));
    EXPECT_EQ(ctx.regexes.size(), 1u);
  });
}

}  // namespace
}  // namespace norv::search
