// Tests of the search query grammar: trees, nesting, bounds, errors and every operator.
#include "core/search/grammar.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "core/error.hpp"

namespace norv::search::grammar {
namespace {

// Parses query strings and compares the printed tree or the error text, byte offset included. Most
// checks go through error_of, which turns either outcome into one string, so a table can list both
// and a surprise shows up as a readable difference. tree is for queries that must parse, and lets
// the exception escape otherwise. The last test walks the parser's own operator table, so a new
// row there is checked without a new case here.
std::string tree(const std::string& q) { return debug_text(parse_query(q)); }

// The "parsed: " prefix keeps a tree apart from an error message, so a query that was wrongly
// accepted cannot pass for a refusal. An exception of another type is not caught and fails the
// test.
std::string error_of(const std::string& q) {
  try {
    return "parsed: " + debug_text(parse_query(q));
  } catch (const Error& e) {
    return e.message();
  }
}

TEST(ParseQuery, Trees) {
  struct Case {
    std::string query, want;
  };
  // OR binds tighter than the space between terms: "a b OR c" is a and (b or c). It counts as an
  // operator only in capitals and as a separate word with a term before it, so "foo or bar",
  // "fooOR bar" and "OR a" keep it as text. An operator in front of a group applies to each term
  // inside, as in tag:(a -b), unless a term names its own.
  const Case cases[] = {
      {"a", "Text(a)"},
      {"a b OR c", "And[Text(a), Or[Text(b), Text(c)]]"},
      {"a OR b c", "And[Or[Text(a), Text(b)], Text(c)]"},
      {"-a OR b", "Or[Not[Text(a)], Text(b)]"},
      {"a OR b OR c", "Or[Text(a), Text(b), Text(c)]"},
      {"a b OR c -d", "And[Text(a), Or[Text(b), Text(c)], Not[Text(d)]]"},
      {"foo or bar", "And[Text(foo), Text(or), Text(bar)]"},
      {"fooOR bar", "And[Text(fooOR), Text(bar)]"},
      {"a OR(b)", "Or[Text(a), Text(b)]"},
      {"OR a", "And[Text(OR), Text(a)]"},
      {"(a b) c", "And[And[Text(a), Text(b)], Text(c)]"},
      {"(a)", "Text(a)"},
      {"--x", "Not[Not[Text(x)]]"},
      {"a-b", "Text(a-b)"},
      {"\"exact phrase\"", "Text(exact phrase,quoted)"},
      {"pre\"fix a\"b", "Text(prefix ab)"},
      {"word \"quoted\"", "And[Text(word), Text(quoted,quoted)]"},
      {"foo(bar", "Text(foo(bar)"},
      {"a\u3000b", "And[Text(a), Text(b)]"},
      {"/a\\/b/", "Regex(a/b)"},
      {"/a\\d/", "Regex(a\\d)"},
      {"/ab/c", "And[Regex(ab), Text(c)]"},
      {"foo:bar", "Text(foo:bar)"},
      {"due:friday", "Text(due:friday)"},
      {"TAG:Work", "Tag(Work)"},
      {"tag:#Work", "Tag(Work)"},
      {"tag:##a", "Tag(a)"},
      {"tag:(a OR b)", "Or[Tag(a), Tag(b)]"},
      {"tag:(a -b)", "And[Tag(a), Not[Tag(b)]]"},
      {"tag:/x/", "Regex(x)"},
      {"tag:(kind:md)", "Kind(md)"},
      {"tag:(line:x)", "Line[Tag(x)]"},
      {"file:notes", "File(notes)"},
      {"path:Notes", "Path(Notes)"},
      {"match-case:(path:Notes)", "Path(Notes,case)"},
      {"match-case:path:Notes", "Text(path:Notes,case)"},
      {"kind:MD", "Kind(md)"},
      {"kind:(md OR canvas)", "Or[Kind(md), Kind(canvas)]"},
      {"prop:status=done", "Prop(status=done)"},
      {"prop:status", "Prop(status)"},
      {"prop:status=", "Prop(status)"},
      {"prop:\"a = b\"", "Prop(a=b)"},
      {"type:Book", "Prop(type=Book)"},
      {"content:alpha", "Text(alpha,content)"},
      {"content:\"new york\"", "Text(new york,quoted,content)"},
      {"match-case:(Foo)", "Text(Foo,case)"},
      {"match-case:(Foo /Ba+r/)", "And[Text(Foo,case), Regex(Ba+r,case)]"},
      {"match-case:(Foo ignore-case:bar)", "And[Text(Foo,case), Text(bar)]"},
      {"match-case:Foo bar", "And[Text(Foo,case), Text(bar)]"},
      {"match-case:(content:Foo)", "Text(Foo,content,case)"},
      {"ignore-case:\"A b\"", "Text(A b,quoted)"},
      {"task:", "Task[Any]"},
      {"task: x", "And[Task[Any], Text(x)]"},
      {"task-todo:", "TaskTodo[Any]"},
      {"task-done:ship", "TaskDone[Text(ship)]"},
      {"line:(alpha beta)", "Line[And[Text(alpha), Text(beta)]]"},
      {"block:/a+b/", "Block[Regex(a+b)]"},
      {"section:intro", "Section[Text(intro)]"},
  };
  // Going through error_of rather than tree means a query that is refused by mistake reports its
  // message and the loop goes on to the remaining rows.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.query), "parsed: " + c.want) << "query: " << c.query;
}

TEST(ParseQuery, Nesting) {
  // Twenty-four levels is the deepest nesting accepted. The brackets add no node of their own, so
  // the tree is just the word.
  std::string ok = std::string(24, '(') + "a" + std::string(24, ')');
  EXPECT_EQ(tree(ok), "Text(a)");
  std::string deep = std::string(25, '(') + "a" + std::string(25, ')');
  // The 25 opening brackets take bytes 0 to 24, so the offset points just past the last of them.
  EXPECT_EQ(error_of(deep), "query is nested too deeply (at byte 25 of the query)");
  // A long run of minus signs is bounded the same way instead of nesting without end.
  EXPECT_EQ(error_of(std::string(100000, '-') + "x"), "query is nested too deeply (at byte 24 of the query)");
}

// A query's terms and bytes are bounded, so one search cannot hold a server for long: the bound
// itself parses, one more fails at the byte where it is passed, and a fault in the text is
// still named before its length.
TEST(ParseQuery, Bounds) {
  // Joins n copies with single spaces and no trailing one, so the length is n × (word length + 1)
  // - 1. The offsets expected below rely on that.
  auto words = [](size_t n, const std::string& w) {
    std::string q;
    for (size_t i = 0; i < n; ++i) q += (i ? " " : "") + w;
    return q;
  };
  const std::string at_bound = words(kMaxTerms, "a");
  struct Case {
    std::string name, query, want;
  };
  // At the bound, 256 one-letter words take 511 bytes, so the next word starts at byte 512. With
  // "budget" each word takes 7 bytes and the 257th starts at 256 × 7 = 1792. In the grouped row
  // the refusal comes at x, byte 515, after only 254 words, so plain words are not all that is
  // counted. A quoted phrase is a single term however many words it has, so there the byte limit
  // applies.
  const Case cases[] = {
      {"terms at the bound", at_bound, "parsed"},
      {"one term more", at_bound + " b", "query has too many terms; at most 256 are searched (at byte 512 of the query)"},
      {"terms inside groups and operators",
       "(" + words(kMaxTerms - 2, "a") + ") tag:(x y)",
       "query has too many terms; at most 256 are searched (at byte 515 of the query)"},
      {"150,000 repeats of a word", words(150000, "budget"),
       "query has too many terms; at most 256 are searched (at byte 1792 of the query)"},
      {"bytes at the bound", std::string(kMaxQueryBytes, 'a'), "parsed"},
      {"one byte more", std::string(kMaxQueryBytes + 1, 'a'),
       "query is too long; at most 4096 bytes are searched (at byte 4096 of the query)"},
      {"a phrase of 150,000 words", "\"" + words(150000, "budget") + "\"",
       "query is too long; at most 4096 bytes are searched (at byte 4096 of the query)"},
      {"a fault in a long text", std::string(kMaxQueryBytes, 'a') + " )",
       "unexpected `)` with no matching `(` (at byte 4097 of the query)"},
  };
  for (const auto& c : cases) {
    std::string got = error_of(c.query);
    // Only the start is compared, because the tree of a query at the bound is very long; the
    // failure output is cut to 200 bytes for the same reason.
    if (c.want == "parsed") EXPECT_EQ(got.rfind("parsed: ", 0), 0u) << c.name << ": " << got.substr(0, 200);
    else EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ParseQuery, Errors) {
  struct Case {
    std::string query, want;
  };
  // The offset names the place to correct. An unclosed bracket is reported where it opens, a
  // missing term after OR where the term should stand, and a bad kind at its operator, even inside
  // a group. For a range test it is the comparison sign: in "prop:n>3" the > is byte 6. A query of
  // blanks reports byte 0.
  const Case cases[] = {
      {"", "expected a search term (at byte 0 of the query)"},
      {"  \t", "expected a search term (at byte 0 of the query)"},
      {"a)", "unexpected `)` with no matching `(` (at byte 1 of the query)"},
      {"foo(bar)", "unexpected `)` with no matching `(` (at byte 7 of the query)"},
      {"a OR", "expected a term after `OR` (at byte 4 of the query)"},
      {"a OR )", "expected a term after `OR` (at byte 5 of the query)"},
      {"a - b", "expected a term after `-` (at byte 2 of the query)"},
      {"a -", "expected a term after `-` (at byte 2 of the query)"},
      {"(a", "unclosed `(` (at byte 0 of the query)"},
      {"x tag:(a", "unclosed `(` (at byte 6 of the query)"},
      {"()", "expected a search term (at byte 1 of the query)"},
      {"\"\"", "expected a search term (at byte 0 of the query)"},
      {"\"abc", "unterminated quoted phrase (at byte 0 of the query)"},
      {"//", "empty regular expression (at byte 0 of the query)"},
      {"/abc", "unterminated regular expression (missing closing `/`) (at byte 0 of the query)"},
      {"a /b\\", "unterminated regular expression (missing closing `/`) (at byte 2 of the query)"},
      {"tag:", "`tag:` expects a value (at byte 0 of the query)"},
      {"tag: work", "`tag:` expects a value (at byte 0 of the query)"},
      {"x PATH:", "`path:` expects a value (at byte 2 of the query)"},
      {"line:", "`line:` expects a term or a `(…)` sub-query (at byte 0 of the query)"},
      {"a section: x", "`section:` expects a term or a `(…)` sub-query (at byte 2 of the query)"},
      {"kind:folder", "`kind:folder` is not a kind; expected md, html, table or asset (at byte 0 of the query)"},
      {"kind:config", "`kind:config` is not a kind; expected md, html, table or asset (at byte 0 of the query)"},
      {"a kind:(md doc)", "`kind:doc` is not a kind; expected md, html, table or asset (at byte 2 of the query)"},
      {"prop:x!=1", "`prop:x!=1` needs a property name before the `=` (at byte 0 of the query)"},
      {"prop:=1", "`prop:=1` needs a property name before the `=` (at byte 0 of the query)"},
      {"prop:n>3",
       "`prop:` compares for equality only; a range test like `n>3` belongs in a `.table` view (at byte 6 of the query)"},
      {"ab prop:count<=2",
       "`prop:` compares for equality only; a range test like `count<=2` belongs in a `.table` view (at byte 13 of the "
       "query)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.query), c.want) << "query: " << c.query;
}

// The operator table is what the parser reads: each row's name, in any case, is that operator and
// not a plain word, and the row's kind decides the node its value makes.
TEST(ParseQuery, EveryOperatorOfTheTableParses) {
  std::set<std::string_view> names;
  for (const Operator& op : operators()) {
    const std::string name(op.name);
    SCOPED_TRACE(name);
    // The second member of insert's result is false when the name was already in the set.
    EXPECT_TRUE(names.insert(op.name).second) << "listed twice";
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The value md suits every row, since kind: accepts only its listed kinds and would refuse an
    // arbitrary word.
    for (const std::string& q : {name + ":md", upper + ":md"}) {
      const Node n = parse_query(q);
      // A name the parser does not know is kept as a word together with its colon, so this form
      // would mean the row is not read.
      EXPECT_NE(debug_text(n), "Text(" + q + ")") << q;
      switch (op.kind) {
        case OperatorKind::Scoped:
          // This one asserts, because the scope compared next has a meaning only on a scoped node.
          ASSERT_EQ(n.type, NodeType::Scoped) << q;
          EXPECT_EQ(n.scope, op.scope) << q;
          break;
        // The switch leaves no node of its own; it shows only as the case flag on the word it
        // applies to.
        case OperatorKind::CaseSwitch: EXPECT_EQ(n, Node::text_of("md", false, false, op.case_sensitive)) << q; break;
        case OperatorKind::Filter: EXPECT_NE(n.type, NodeType::Scoped) << q; break;
      }
    }
    // Only a task scope may be written without a value.
    const std::string bare = error_of(name + ":");
    // A bare task scope stands for any task, so its child is the Any node. The other operators
    // must refuse and quote their own name in the message.
    if (op.bare) EXPECT_EQ(bare, "parsed: " + debug_text(Node::scoped_of(op.scope, Node::any())));
    else EXPECT_NE(bare.find("`" + name + ":` expects"), std::string::npos) << bare;
  }
  // Names beside the table's are words that keep their colon.
  for (std::string q : {"tags:md", "tas:md", "match:md", "task-:md", "case:md", "regex:md"})
    EXPECT_EQ(tree(q), "Text(" + q + ")");
}

}  // namespace
}  // namespace norv::search::grammar
