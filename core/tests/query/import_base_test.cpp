// Tests of importing a .base file as a table query: filters, terms, views, warnings and errors.
#include "core/query/import_base.hpp"

#include <gtest/gtest.h>

#include "core/query/serde.hpp"

namespace norv::query::import_base {
namespace {

// A predicate in one line: `status eq "done"`, `tag a`, `any(...)`, `not(...)`.
std::string show(const Predicate& p) {
  // An operand appears as compact JSON, so text keeps its quotes and the number 4 and the text "4"
  // stay distinct in the expected strings.
  switch (p.type) {
    case Predicate::Type::Prop: {
      std::string s = p.text + " " + std::string(cmp_op_keyword(p.op));
      // The two emptiness operators take no operand, so the value is left out.
      if (p.op != CmpOp::Empty && p.op != CmpOp::NotEmpty) s += " " + json::compact(p.value);
      return s;
    }
    case Predicate::Type::Tag: return "tag " + p.text;
    case Predicate::Type::Search: return "search " + p.text;
    case Predicate::Type::Link: return "link " + p.text;
    case Predicate::Type::All:
    case Predicate::Type::Any: {
      std::string s = p.type == Predicate::Type::All ? "all(" : "any(";
      for (size_t i = 0; i < p.children.size(); ++i) s += (i ? ", " : "") + show(p.children[i]);
      return s + ")";
    }
    // A Not holds a single child; at() throws if there is none, which fails the test instead of
    // reading past the end.
    case Predicate::Type::Not: return "not(" + show(p.children.at(0)) + ")";
  }
  // Reached only if the type holds a value outside the enumerators above.
  return "";
}

// Top-level conditions are joined by "; ", which keeps several separate entries distinct from one
// entry that is an all(...).
std::string where_of(const TableSpec& s) {
  std::string out;
  for (const auto& p : s.where) out += (out.empty() ? "" : "; ") + show(p);
  return out;
}

// Only Error is caught; an exception of another type escapes and fails the running test. The
// marker text lets a case assert that an import succeeds.
std::string error_of(std::string_view text) {
  try {
    import_base(text);
  } catch (const Error& e) {
    return e.message();
  }
  return "<no error>";
}

// One filter text as the whole file's filter.
struct Translated {
  std::string where;
  std::vector<std::string> warnings;
};
// A dropped expression comes back as no predicate and is shown as empty text, so the warnings are
// what tells why it went.
Translated filter(const std::string& expr) {
  Warnings w;
  auto p = translate_expression(expr, w);
  return {p ? show(*p) : "", w};
}

const char* const kNoEquivalent = "was dropped: no .table equivalent";

// Without a view to read from, the spec keeps the table view and the limit of 500, yet the filter
// still applies.
TEST(ImportBase, FiltersWithoutViews) {
  auto r = import_base("filters: status == 'done'\n");
  EXPECT_EQ(where_of(r.spec), "status eq \"done\"");
  EXPECT_EQ(r.spec.view, TableView::Table);
  EXPECT_EQ(r.spec.limit, 500u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"this .base file declares no views; imported as a plain table"});
}

// Each expression either becomes exactly one predicate text or is dropped with a warning; nothing
// may vanish silently.
TEST(ImportBase, Terms) {
  struct Case {
    const char* expr;
    const char* want;  // empty: dropped
  };
  // Dates relative to today turn into a text operand: today() + '2 weeks' is shortened to
  // "@today+2w", while an hour has no such form and drops the term. Comparing isEmpty() with false
  // flips it, and != false flips it back. A bare property name means that it is not empty. 1e400
  // is beyond the range of a double and is refused.
  const Case cases[] = {
      {"file.mtime > today() - '7d'", "file.mtime gt \"@today-7d\""},
      {"due <= today() + '2 weeks'", "due lte \"@today+2w\""},
      {"seen >= now()", "seen gte \"@now\""},
      {"due < today()", "due lt \"@today\""},
      {"file.mtime > today() - '1 hour'", ""},
      {"file.hasTag('a', \"b\")", "any(tag a, tag b)"},
      {"file.hasTag('a')", "tag a"},
      {"file.hasTag(a)", ""},
      {"file.inFolder('/Projects/')", "file.path starts \"Projects/\""},
      {"file.inFolder('/')", ""},
      {"!status.isEmpty()", "status notempty"},
      {"status.isEmpty()", "status empty"},
      {"status.isEmpty() == false", "status notempty"},
      {"status.isEmpty() != false", "status empty"},
      {"status.isEmpty() > 1", ""},
      {"status != null", "status notempty"},
      {"status == null", "status empty"},
      {"status", "status notempty"},
      {"note.status == \"a \\\"b\\\"\"", "status eq \"a \\\"b\\\"\""},
      {"file.properties.rating >= 4", "rating gte 4"},
      {"rating > -2.5", "rating gt -2.5"},
      {"rating > 1e400", ""},
      {"date(sown).format('YYYY') == '2026'", "sown eq \"2026\""},
      {"sown == date('2026-01-02')", "sown eq \"2026-01-02\""},
      {"name.contains('x', 2)", "name contains \"x\""},
      {"file.name.startsWith(\"Ka\")", "file.name starts \"Ka\""},
      {"file.name.endsWith(x)", ""},
      {"file.tasksDone > 0", "file.tasks_done gt 0"},
      {"file.backlinks.isEmpty()", ""},
      {"formula.x > 1", ""},
      {"(a == 1)", "a eq 1"},
      {"!(a == 1)", "not(a eq 1)"},
      {"a == 1 || b == 2", "any(a eq 1, b eq 2)"},
      {"a == 1 && b.foo()", "all(a eq 1)"},
      {"État == 'x'", "État eq \"x\""},
      // Nothing on the left names a property: no condition is made up for it.
      {"price * 2 > 3", ""},
      {"\"done\"", ""},
      {"5", ""},
      {"this", ""},
      {"file", ""},
      {"true", ""},
      {"note[\"my prop\"]", ""},
      {"due-date", ""},
      {"'a' + 'b' == x", ""},
      {"x == 'a' + 'b'", ""},
  };
  for (const auto& c : cases) {
    auto t = filter(c.expr);
    EXPECT_EQ(t.where, c.want) << c.expr;
    if (std::string(c.want).empty()) {
      // This stops the test before back() is called on an empty vector. The last warning is the
      // one checked, as earlier ones may concern inner parts.
      ASSERT_FALSE(t.warnings.empty()) << c.expr;
      EXPECT_NE(t.warnings.back().find(kNoEquivalent), std::string::npos) << c.expr << ": " << t.warnings.back();
    } else if (std::string(c.expr) != "a == 1 && b.foo()") {
      // A full translation must be silent. The expression excluded above keeps only its first half
      // and so has a want text and a warning at once.
      EXPECT_TRUE(t.warnings.empty()) << c.expr;
    }
  }
}

// Dropping one side of an "and" only lets more rows through, so the rest is kept. Dropping one
// side of an "or" would hide rows that the file selects, so the whole expression goes. The same
// rule holds inside an expression and in the YAML blocks.
TEST(ImportBase, DroppedBranchesAndBlocks) {
  auto t = filter("a == 1 || b.foo()");
  EXPECT_EQ(t.where, "");
  EXPECT_EQ(t.warnings, (std::vector<std::string>{
                            "expression `b.foo()` was dropped: no .table equivalent",
                            "expression `a == 1 || b.foo()` was dropped whole: one branch of an `||` could not be "
                            "translated, and applying the rest would hide rows"}));
  t = filter("a == 1 && b.foo()");
  // The surviving half stays wrapped in all(...), even as its only child.
  EXPECT_EQ(t.where, "all(a eq 1)");
  EXPECT_EQ(t.warnings, std::vector<std::string>{"expression `b.foo()` was dropped: no .table equivalent"});

  // An or-list stops at its first untranslatable element; an and-list keeps the others.
  auto r = import_base("filters:\n  or:\n    - status.lower() == 'a'\n    - price * 2 > 1\n    - b == 1\n");
  // `price * 2 > 1` gets no warning of its own, because the list was given up at the element
  // before it. The warnings run from the inside out: expression, block, then the whole filter.
  EXPECT_EQ(where_of(r.spec), "");
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "expression `status.lower() == 'a'` was dropped: no .table equivalent",
                "an `or` filter block was dropped whole: one of its alternatives could not be translated, and "
                "applying the rest would hide rows",
                "the top-level `filters` block could not be translated and was dropped, so this view will show more "
                "rows than the `.base` file selects",
                "this .base file declares no views; imported as a plain table"}));
  r = import_base("filters:\n  and:\n    - status.lower() == 'a'\n    - b == 1\nviews:\n  - type: table\n");
  EXPECT_EQ(where_of(r.spec), "all(b eq 1)");
  EXPECT_EQ(r.warnings, std::vector<std::string>{"expression `status.lower() == 'a'` was dropped: no .table equivalent"});

  // A `not` list holds when none of its entries does, and is kept only whole.
  r = import_base("filters:\n  not:\n    - a == 1\n    - b == 2\nviews: [{type: table}]\n");
  // "None of them" is written as the negation of any(...): a row with a equal to 1 or b equal to 2
  // is left out.
  EXPECT_EQ(where_of(r.spec), "not(any(a eq 1, b eq 2))");
  r = import_base("filters:\n  not:\n    - a == 1\n    - b.foo()\nviews: [{type: table}]\n");
  EXPECT_EQ(where_of(r.spec), "");
  // The size is asserted first, so that reading index 1 below cannot run past the end.
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[1],
            "a `not` filter block was dropped: its inner expression could not be translated, and dropping only part "
            "of a negation would invert its meaning");

  struct Case {
    const char* filters;
    const char* warning;
  };
  const Case blocks[] = {
      {"{xor: [a]}", "filter block `xor` was dropped"},
      {"{1: [a]}", "a filter block key that is not a string was dropped"},
      {"{and: []}", "an `and` filter block was dropped: none of its clauses could be translated"},
      {"3", "a filter block cannot be an integer; it was dropped"},
      {"2.5", "a filter block cannot be a number; it was dropped"},
      {"true", "a filter block cannot be a boolean; it was dropped"},
      {"null", "a filter block cannot be null; it was dropped"},
  };
  // Only the first warning is compared, since losing the whole filter can add another after it.
  for (const auto& c : blocks) {
    auto got = import_base(std::string("filters: ") + c.filters + "\nviews: [{type: table}]\n");
    ASSERT_FALSE(got.warnings.empty()) << c.filters;
    EXPECT_EQ(got.warnings.front(), c.warning) << c.filters;
  }
}

TEST(ImportBase, Views) {
  auto r = import_base(
      "views:\n  - type: kanban\n    groupBy: status\n    sort:\n      - property: due\n        direction: desc\n");
  EXPECT_EQ(r.spec.view, TableView::Board);
  EXPECT_EQ(r.spec.group, std::optional<std::string>("status"));
  // The grouping property becomes the first sort key, ahead of the view's own keys, so that rows
  // of one group stay together. The flag is true for descending order.
  EXPECT_EQ(r.spec.sort, (std::vector<SortKey>{{"status", false}, {"due", true}}));
  EXPECT_EQ(r.warnings, std::vector<std::string>{"view type `kanban` imported as `board`"});

  // The type is mapped first and the missing group found afterwards, so both warnings appear, in
  // that order.
  r = import_base("views:\n  - type: kanban\n");
  EXPECT_EQ(r.spec.view, TableView::Table);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"view type `kanban` imported as `board`",
                                                  "a board view needs a grouping property; imported as a table instead"}));

  struct TypeCase {
    const char* type;
    TableView view;
    const char* warning;  // empty: none
  };
  // Letter case does not matter, and a longer name counts by a word within it: "my-kanban" is a
  // board. "cards-table" holds two known words and becomes a list, not a table.
  const TypeCase types[] = {
      {"Table", TableView::Table, ""},
      {"BOARD", TableView::Board, ""},
      {"my-kanban", TableView::Board, "view type `my-kanban` imported as `board`"},
      {"cards-table", TableView::List, "view type `cards-table` imported as `list`"},
      {"agenda", TableView::Calendar, "view type `agenda` imported as `calendar`"},
      {"map", TableView::Table, "unknown view type `map`; imported as a table"},
  };
  for (const auto& c : types) {
    // The grouping keeps the board rows from falling back to a table with a second warning. It is
    // given as a mapping here, with the direction in capitals, and must still give a descending
    // key for each type.
    auto got = import_base(std::string("views:\n  - type: ") + c.type + "\n    groupBy: {property: s, direction: DESC}\n");
    EXPECT_EQ(got.spec.view, c.view) << c.type;
    EXPECT_EQ(got.spec.sort, (std::vector<SortKey>{{"s", true}})) << c.type;
    std::vector<std::string> want;
    if (*c.warning) want.push_back(c.warning);
    EXPECT_EQ(got.warnings, want) << c.type;
  }

  r = import_base("views:\n  - type: table\n    order: [file.name, note.status, formula.x, file.backlinks, status, 3]\n");
  // `note.status` and `status` name the same column, which is kept once and without a warning; the
  // three other entries each leave one.
  EXPECT_EQ(r.spec.select, (std::vector<std::string>{"file.name", "status"}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "column `formula.x` was dropped: computed columns are not expressible",
                "column `file.backlinks` was dropped: `file.backlinks` is not one of the supported pseudo-properties "
                "(file.name, file.path, file.folder, file.ext, file.mtime, file.ctime, file.size, file.tasks, "
                "file.tasks_done, file.tags)",
                "a column in `order` was not a string and was dropped"}));

  r = import_base("views:\n  - type: table\n    limit: 20000\n    image: cover\n");
  EXPECT_EQ(r.spec.limit, 10000u);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"view option `image` is not supported and was dropped",
                                                  "limit 20000 exceeds the maximum 10000 and was clamped"}));
  // Zero does not mean "no rows" or "no limit": it gives the same 500 as a file that sets none.
  EXPECT_EQ(import_base("views:\n  - type: table\n    limit: 0\n").spec.limit, 500u);

  r = import_base("name: File\nviews:\n  - {type: table, name: A}\n  - {type: table}\n  - {type: table, name: C}\n");
  // The view's own name wins over the name of the file.
  EXPECT_EQ(r.spec.name, std::optional<std::string>("A"));
  EXPECT_EQ(r.warnings,
            std::vector<std::string>{"a .table file holds one view; imported the first and dropped 2: <unnamed>, C"});
  // The whole list is compared, so a malformed `views` must give this one warning and not also the
  // one about declaring no views.
  EXPECT_EQ(import_base("views: {a: 1}\n").warnings, std::vector<std::string>{"`views` was not a list and was ignored"});
  EXPECT_EQ(import_base("views: [3]\n").warnings, std::vector<std::string>{"the first view was not a mapping and was ignored"});

  // File and view filters both hold: the file's first.
  r = import_base("filters: a == 1\nviews:\n  - type: table\n    filters: b == 2\n");
  // Two filters are joined under a single all(...), not listed as separate conditions.
  EXPECT_EQ(where_of(r.spec), "all(a eq 1, b eq 2)");
}

TEST(ImportBase, TopLevelWarnings) {
  auto r = import_base(
      "display: {x: y}\nsummaries: {}\nextra: 1\n3: x\nformulas:\n  twice: price * 2\n  1: x\n"
      "properties:\n  note.a: {displayName: A}\n  note.b: {displayName: B}\nviews: [{type: table}]\n");
  // The order is fixed: unknown keys, then formulas, then display names. `display` and `summaries`
  // add nothing here. A formula whose key is the number 1 has no usable name and is shown as
  // `<unnamed>`, and the two display names are counted in one warning.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "top-level `extra` is not supported and was dropped",
                            "a top-level key that is not a string was ignored",
                            "formula `twice` was dropped: computed columns are not expressible in a .table view",
                            "formula `<unnamed>` was dropped: computed columns are not expressible in a .table view",
                            "2 property display name(s) were dropped: a .table view labels columns by their property name"}));
}

TEST(ImportBase, Errors) {
  // An empty text and an explicit null both count as empty, unlike a list, which is content of the
  // wrong kind.
  EXPECT_EQ(error_of(""), "this .base file is empty; there is nothing to import");
  EXPECT_EQ(error_of("null\n"), "this .base file is empty; there is nothing to import");
  EXPECT_EQ(error_of("- a\n"), "a .base file must be a mapping, found a list");
  EXPECT_EQ(error_of("a: [1\n"), "invalid YAML at line 2, column 1: did not find expected ',' or ']'");
  EXPECT_EQ(error_of("views:\n  - type: table\n    groupBy: s\n    limit: 5\n"), "<no error>");

  // Nesting past the fixed depth fails the import instead of recursing without bound.
  std::string deep = "filters:\n";
  std::string indent = "  ";
  // Each round opens an `and` block inside the list item of the round before, four spaces further
  // in, so the depth grows with the number of rounds.
  for (size_t i = 0; i < kMaxNesting + 1; ++i) {
    deep += indent + "and:\n" + indent + "  -\n";
    indent += "    ";
  }
  deep += indent + "a == 1\n";
  EXPECT_EQ(error_of(deep), "the filters of this .base file nest more than 64 levels deep");
  std::string shallow = "filters:\n";
  indent = "  ";
  // The same shape with three rounds fewer must pass, which shows that the depth is what fails
  // above and not the form of the text.
  for (size_t i = 0; i < kMaxNesting - 2; ++i) {
    shallow += indent + "and:\n" + indent + "  -\n";
    indent += "    ";
  }
  shallow += indent + "a == 1\n";
  EXPECT_EQ(error_of(shallow), "<no error>");

  // Two ways for an expression to nest are tried: 200 negations in front, and 200 date(...) calls
  // around the value on the right.
  for (const std::string& expr : {std::string(200, '!') + "a", "a == " + [] {
                                    std::string s = "1";
                                    for (int i = 0; i < 200; ++i) s = "date(" + s + ")";
                                    return s;
                                  }()}) {
    // The quotes are needed because YAML would read a leading "!" as a tag.
    EXPECT_EQ(error_of("filters: '" + expr + "'\n"), "a filter expression of this .base file nests more than 64 levels deep")
        << expr;
  }
  // A double negation is kept as written, not cancelled out.
  EXPECT_EQ(where_of(import_base("filters: '!!(a == 1)'\n").spec), "not(not(a eq 1))");
}

TEST(ImportBase, TextHelpers) {
  // Separators inside brackets or quotes do not split, and the pieces keep their surrounding
  // spaces.
  EXPECT_EQ(split_top_level("a, f(b, c), 'd,e', [1, 2]", ","),
            (std::vector<std::string_view>{"a", " f(b, c)", " 'd,e'", " [1, 2]"}));
  EXPECT_EQ(split_top_level("a || \"x || y\" || b", "||"), (std::vector<std::string_view>{"a ", " \"x || y\" ", " b"}));
  EXPECT_EQ(strip_parens(" (a) "), "a");
  // One call removes one pair only.
  EXPECT_EQ(strip_parens("((a))"), "(a)");
  // The first and last characters are parentheses here but do not belong to each other; removing
  // them would leave "a) && (b".
  EXPECT_EQ(strip_parens("(a) && (b)"), "(a) && (b)");
  // A parenthesis inside quotes does not count as the closing one.
  EXPECT_EQ(strip_parens("(')' )"), "')'");
  EXPECT_EQ(unquote(" 'it\\'s' "), std::optional<std::string>("it's"));
  // Only the escaped quotes lose their backslash; the backslash before "n" stays as it is.
  EXPECT_EQ(unquote("\"say \\\"hi\\\" \\n\""), std::optional<std::string>("say \"hi\" \\n"));
  // The opening quote closes before the end of the text, so this is not one literal, even though
  // it starts and ends with a quote.
  EXPECT_EQ(unquote("'a' + 'b'"), std::nullopt);
  // The last quote is escaped, so the literal never ends.
  EXPECT_EQ(unquote("'a\\'"), std::nullopt);
  EXPECT_EQ(unquote("'"), std::nullopt);
  EXPECT_EQ(unquote("\"a'"), std::nullopt);
  EXPECT_EQ(duration_suffix(" 3 Weeks "), std::optional<std::string>("3w"));
  // Months are written as "m", not "mo".
  EXPECT_EQ(duration_suffix("10mo"), std::optional<std::string>("10m"));
  EXPECT_EQ(duration_suffix("1 hour"), std::nullopt);
  EXPECT_EQ(duration_suffix("days"), std::nullopt);
  // Twenty nines exceed the range of a 64-bit integer, and the result is nothing rather than a
  // wrapped number.
  EXPECT_EQ(duration_suffix("99999999999999999999d"), std::nullopt);
  // The "note." prefix goes first, and what remains is looked at as a column name in its own
  // right.
  EXPECT_EQ(column_name("note.file.name"), std::optional<std::string>("file.name"));
  EXPECT_EQ(column_name("file.properties.x"), std::optional<std::string>("x"));
  EXPECT_EQ(column_name("a.b"), std::nullopt);
  // Parentheses and the number(...) call are peeled off until a plain name is left; a trailing
  // format call goes the same way.
  EXPECT_EQ(property_ref("(number(rating))"), std::optional<std::string>("rating"));
  EXPECT_EQ(property_ref("sown.format('a')"), std::optional<std::string>("sown"));
  EXPECT_EQ(drop_reason("x.y"), "it is not a plain property reference");
}

// The spec the import makes is written and read back unchanged.
TEST(ImportBase, WrittenSpecReadsBack) {
  // The texts are chosen to be awkward in YAML: a name with ": " in it, a column called "-5" that
  // could be read back as a number, and the value "yes", which some readers take for a boolean.
  auto r = import_base(
      "name: \"2024: plan\"\nfilters:\n  and:\n    - file.hasTag('a', 'b')\n    - '!done.isEmpty()'\n"
      "    - 'kind != \"yes\"'\n  not:\n    - rating < 3\nviews:\n  - type: cards\n    order: [file.name, '-5', rating]\n"
      "    groupBy: kind\n    limit: 7\n");
  TableSpec back = serde::parse_spec(r.spec.to_yaml());
  // The comparison covers the whole spec, and a failure prints the YAML that was written.
  EXPECT_EQ(back, r.spec) << r.spec.to_yaml();
}

}  // namespace
}  // namespace norv::query::import_base
