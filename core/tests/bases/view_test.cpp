// Tests of running base views: order and limit, groups and summaries, diagnostics and options.
#include "core/bases/view.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/fm/schema.hpp"
#include "core/json/write.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::bases::view {
namespace {

using index::testing::Fixture;
using index::testing::Note;
using types::FmValue;

// The tests share one index of four notes and a picture. Property values are missing on purpose:
// d.md has none at all, so it yields null for n, s and done.
class ViewRun : public ::testing::Test {
 protected:
  // A test elsewhere in the same process may have set the offset variable, so it is cleared before
  // the runs.
  void SetUp() override {
    ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    // The numbers 10, 9 and 100 order differently as text (10, 100, 9) and as numbers (9, 10,
    // 100), so a sort that compared text would fail the tests below.
    f.ix->write_tx([&](index::Tx& tx) {
      Fixture::upsert(tx, "a.md", Note().prop("n", FmValue::number(10)).prop("done", FmValue::boolean(true)).prop("s", FmValue::text("x")));
      Fixture::upsert(tx, "b.md", Note().prop("n", FmValue::number(9)).prop("s", FmValue::text("y")));
      Fixture::upsert(tx, "c.md", Note().prop("n", FmValue::number(100)).prop("done", FmValue::boolean(false)));
      Fixture::upsert(tx, "d.md", Note());
      Fixture::upsert(tx, "pic.png", Note());
    });
  }
  // The name "t.base" is what a diagnostic later reports as its path.
  BaseRun run(const std::string& yaml, ThisPath t = ThisPath::base()) {
    return run_source(*f.ix, schema, slot, "t.base", yaml, t);
  }
  // Joining the paths in row order lets one string comparison check both which rows are there and
  // how they are sorted.
  static std::string paths(const BaseView& v) {
    std::string out;
    for (const auto& r : v.rows) out += (out.empty() ? "" : ",") + r.path;
    return out;
  }
  // An empty result means that there were no diagnostics, and comparing with "" prints the
  // unexpected messages when a test fails.
  static std::string messages(const std::vector<types::Diagnostic>& ds) {
    std::string out;
    for (const auto& d : ds) out += (out.empty() ? "" : "\n") + d.message;
    return out;
  }
  Fixture f;
  // No property is declared, so no declared type takes part in these runs.
  fm::schema::PropertySchema schema = fm::schema::PropertySchema::from_yaml_str("properties: {}\n", "p.yaml");
  UniverseSlot slot;
};

TEST_F(ViewRun, OrderLimitAndNullsLast) {
  struct Case {
    const char* view;
    const char* rows;
  };
  // d.md has no n and stays last in both directions. Sorting by s descending gives b (y) and a
  // (x); c and d both lack s, so the second key decides and c, with 100, precedes the empty d. The
  // last filter keeps rows for which neither condition holds: 10 and 100 are above 9, and 9 is
  // below 9.5, which leaves the null of d.md.
  for (const Case& c : std::initializer_list<Case>{
           {"{type: table, name: V, sort: [{property: n, direction: DESC}]}", "c.md,a.md,b.md,d.md"},
           {"{type: table, name: V, sort: [{property: n, direction: ASC}]}", "b.md,a.md,c.md,d.md"},
           {"{type: table, name: V, sort: [{property: s, direction: DESC}, {property: n, direction: DESC}]}", "b.md,a.md,c.md,d.md"},
           {"{type: table, name: V, sort: [{property: n, direction: DESC}], limit: 2}", "c.md,a.md"},
           {"{type: table, name: V, filters: 'n > 9'}", "a.md,c.md"},
           {"{type: table, name: V, filters: {not: ['n > 9', 'n < 9.5']}}", "d.md"},
       }) {
    // The outer filter applies to the view as well and drops pic.png, which would otherwise appear
    // among the rows.
    BaseRun r = run(std::string("filters: 'file.ext == \"md\"'\nviews:\n  - ") + c.view + "\n");
    // This must stop the test on failure, because the next line reads the first view.
    ASSERT_EQ(r.views.size(), 1u) << c.view;
    EXPECT_EQ(paths(r.views[0]), c.rows) << c.view;
    EXPECT_EQ(messages(r.diagnostics), "") << c.view;
  }
  // The total counts the matching rows before the limit cuts them, so it stays 4 with a limit of
  // 2.
  BaseRun lim = run("filters: 'file.ext == \"md\"'\nviews:\n  - {type: table, name: V, limit: 2}\n");
  EXPECT_EQ(lim.views[0].total, 4u);
}

TEST_F(ViewRun, GroupsAndSummaries) {
  BaseRun r = run(
      "filters: 'file.ext == \"md\"'\n"
      "views:\n"
      "  - type: table\n"
      "    name: V\n"
      "    order: [file.name, n, s, done]\n"
      "    groupBy: {property: n, direction: ASC}\n"
      "    summaries: {n: Sum, s: Sum, done: Count}\n");
  const BaseView& v = r.views[0];
  // Keys are compared as JSON so that the group of rows without a value shows up as null.
  std::vector<std::string> keys;
  for (const auto& g : v.groups) keys.push_back(json::compact(g.key));
  // Number keys in numeric order, the empty group last.
  EXPECT_EQ(keys, (std::vector<std::string>{"9.0", "10.0", "100.0", "null"}));
  // Columns follow the order list, so index 1 is n. The sum is 10 + 9 + 100, and the missing value
  // of d.md adds nothing.
  EXPECT_EQ(json::compact(*v.columns[1].summary), "119.0");
  EXPECT_FALSE(v.columns[2].summary);
  // A group holds one summary slot for each column, including columns without a summary, so the
  // same index works for both.
  ASSERT_EQ(v.groups[0].summaries.size(), 4u);
  // The first group is n = 9, which holds b.md alone.
  EXPECT_EQ(json::compact(*v.groups[0].summaries[1]), "9.0");
  // An unusable summary leaves its cell empty and is reported, and the rest of the view still
  // runs. The done column mixes true, false and missing values, and that adds no third message.
  EXPECT_EQ(messages(v.diagnostics),
            "view \"V\": summary `Sum` is not defined for a string column, so the cell is empty."
            "\nview \"V\": `Count` is not a summary. Names are case-sensitive and the 14 are Average, Min, Max, Sum, "
            "Median, Stddev, Range, Earliest, Latest, Checked, Unchecked, Empty, Filled, Unique. There is no `Count`; "
            "`Filled` and `Empty` are the counts.")
      << "booleans beside empties in a column that is no sort key are not reported";
}

TEST_F(ViewRun, RunLevelDiagnostics) {
  BaseRun r = run("formulas:\n  good: n * 2\n  bad: 'n +'\n");
  // A formula that does not parse is still listed, in the order of declaration.
  EXPECT_EQ(r.formulas, (std::vector<std::string>{"good", "bad"}));
  ASSERT_EQ(r.views.size(), 1u);
  // The default view has no filter, so the picture counts as a fifth row and causes the last
  // diagnostic.
  EXPECT_EQ(r.views[0].total, 5u);
  ASSERT_EQ(r.diagnostics.size(), 3u);
  EXPECT_TRUE(r.diagnostics[0].message.starts_with("formula \"bad\": ")) << r.diagnostics[0].message;
  EXPECT_EQ(r.diagnostics[1].message, "no `views` key: rendering the synthesised default `{type: table, name: Table}`");
  EXPECT_TRUE(r.diagnostics[2].message.starts_with("1 matching row(s) are not markdown notes.")) << r.diagnostics[2].message;

  // The list is left unclosed, so the YAML cannot be read. The run then returns no views and one
  // diagnostic instead of throwing.
  BaseRun bad = run("views: [\n");
  EXPECT_TRUE(bad.views.empty());
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_EQ(bad.diagnostics[0].path, "t.base");

  // The base may sit in a fenced block. The opening fence has a space and a capital in its label,
  // and the closing fence is indented. The line after it is broken YAML, so reading past the fence
  // would fail the run.
  BaseRun fence = run("\n```` Base\nviews:\n  - {type: list, name: F}\n  ````\nignored: [\n");
  ASSERT_EQ(fence.views.size(), 1u);
  EXPECT_EQ(fence.views[0].name, "F");

  BaseRun cols = run("formulas: {bad: 'n +'}\nviews:\n  - {type: table, name: V, order: [file.Name, formula.bad, formula.nope, x], filters: 'file.ext =='}\n");
  // formula.bad is declared, so it stays a column (of nulls) though it does not parse.
  EXPECT_EQ(cols.views[0].columns.size(), 2u);
  // A filter that does not parse lets no row through, rather than being dropped and showing all
  // five files.
  EXPECT_EQ(cols.views[0].total, 0u);
  EXPECT_EQ(cols.views[0].diagnostics.size(), 3u) << messages(cols.views[0].diagnostics);
}

// A long expression that does not parse is shown around its fault, not whole; a short one whole.
TEST_F(ViewRun, LongExpressionsAreShownAroundTheirFault) {
  // The first character takes two bytes in UTF-8 and sits close to the fault, so the excerpt has
  // to keep it whole to satisfy the search below.
  const std::string tail = "é" + std::string(200000, 'x');
  BaseRun r = run("formulas:\n  bad: 'n + + " + tail + "'\n  short: 'n +'\n");
  ASSERT_GE(r.diagnostics.size(), 2u);
  const std::string& longer = r.diagnostics[0].message;
  EXPECT_LT(longer.size(), 600u) << longer.substr(0, 600);
  // The opening backtick stands directly before n: the fault is near the start, so nothing is cut
  // off there. The ellipsis in the next check marks the cut at the other end.
  EXPECT_NE(longer.find("in `n + + \u00e9xxx"), std::string::npos) << longer.substr(0, 600);
  EXPECT_NE(longer.find("x\u2026`"), std::string::npos) << longer.substr(0, 600);
  EXPECT_NE(r.diagnostics[1].message.find("in `n +`."), std::string::npos) << r.diagnostics[1].message;
}

// A broken index fails the run: a link question must not answer "none" and empty the view.
TEST_F(ViewRun, IndexErrorsFailTheRun) {
  const char* link_filters[] = {"file.hasLink(\"b\")", "link(\"a\").linksTo(\"b\")", "file.links.length > 0",
                                "file.backlinks.length > 0"};
  // Running the filters on the whole index first proves that they are valid, so the errors
  // expected below come from the missing table.
  for (const char* filter : link_filters)
    EXPECT_NO_THROW(run(std::string("views:\n  - {type: table, name: V, filters: '") + filter + "'}\n")) << filter;
  // Renaming the table makes any query that names it fail, while the rest of the index keeps
  // working.
  f.ix->write_tx([](index::Tx& tx) { tx.db().exec("ALTER TABLE links RENAME TO links_gone"); });
  for (const char* filter : link_filters)
    EXPECT_THROW(run(std::string("views:\n  - {type: table, name: V, filters: '") + filter + "'}\n"), Error) << filter;
  f.ix->write_tx([](index::Tx& tx) { tx.db().exec("ALTER TABLE tags RENAME TO tags_gone"); });
  // This view has no filter and so asks no link question itself, yet the run must still throw.
  EXPECT_THROW(run("views:\n  - {type: table, name: V}\n"), Error);
}

}  // namespace
}  // namespace norv::bases::view

namespace norv::bases::view {
namespace {

using file::ViewDef;

// The item becomes the single entry of a views list. If it yields no view, the failure is recorded
// and an empty definition returned, so callers do not read past an empty vector.
ViewDef view_of(const std::string& item) {
  auto p = file::parse::parse_base("views:\n  - " + item + "\n");
  EXPECT_EQ(p.base.views.size(), 1u) << item;
  return p.base.views.empty() ? ViewDef{} : p.base.views[0];
}

TEST(ViewOptions, TabsAndWidths) {
  struct Case {
    const char* options;
    std::optional<uint32_t> card_size;
    std::optional<double> ratio;
  };
  // Zero and negative sizes count as not set, and so does a number written as text. A size too
  // large for 32 bits is clamped: 99999999999 becomes 4294967295.
  for (const Case& c : std::initializer_list<Case>{
           {"cardSize: 3, imageAspectRatio: 1.5", 3u, 1.5},
           {"cardSize: 0, imageAspectRatio: 0", std::nullopt, std::nullopt},
           {"cardSize: -3, imageAspectRatio: 2", std::nullopt, 2.0},
           {"cardSize: '4'", std::nullopt, std::nullopt},
           {"cardSize: 99999999999", 4294967295u, std::nullopt},
       }) {
    ViewTab t = tab_of(view_of(std::string("{type: cards, name: V, ") + c.options + "}"));
    EXPECT_EQ(t.card_size, c.card_size) << c.options;
    EXPECT_EQ(t.image_aspect_ratio, c.ratio) << c.options;
  }
  ViewDef v = view_of("{type: table, name: V, columnSize: {due: 120, note.title: 0, file.name: 99.5, file.size: 5000000000}}");
  // A bare name gains the note. prefix, so due becomes note.due. The widths 0 and 99.5 are
  // dropped, the first for not being positive and the second for not being whole, and 5000000000
  // is clamped to the 32-bit maximum.
  EXPECT_EQ(column_widths(v.extra), (std::map<std::string, uint32_t>{{"file.size", 4294967295u}, {"note.due", 120u}}));
  // The first property holds a number instead of a name, so the lookup moves on to the second.
  EXPECT_EQ(calendar_date_id(view_of("{type: calendar, name: V, dateProperty: 12, startDateProperty: due}").extra), "note.due");
  EXPECT_FALSE(calendar_date_id(view_of("{type: calendar, name: V}").extra));
  // The column order arrives as JSON inside a string, keyed by property. Grouping by status
  // selects the note.status entry, and the 3 in its list is skipped because it is not text.
  ViewTab tn = tab_of(view_of(
      "{type: tasknotesKanban, name: V, groupBy: {property: status, direction: ASC}, config: {columnWidth: 300}, "
      "columnOrder: '{\"note.status\": [\"open\", 3, \"done\"]}'}"));
  EXPECT_EQ(tn.column_width, 300u);
  EXPECT_EQ(tn.column_order, (std::vector<std::string>{"open", "done"}));
  // Option values are case-sensitive, so the capitalised word does not switch the fit on.
  EXPECT_FALSE(tab_of(view_of("{type: table, name: V, imageFit: Contain}")).image_contain);
}

// A type that is not built in parses as a plugin view, and effective() gives the built-in kind it
// is shown as. Matching is case-sensitive, so "Table" is a plugin with no known owner rather than
// the built-in table.
TEST(ViewOptions, Kinds) {
  ViewKind k = ViewKind::parse("tasknotesKanban");
  EXPECT_EQ(k.type, ViewKind::Type::Plugin);
  EXPECT_EQ(k.owner, "a third-party plugin");
  EXPECT_EQ(k.effective(), ViewKind::Type::Kanban);
  ViewKind cap = ViewKind::parse("Table");
  EXPECT_EQ(cap.type, ViewKind::Type::Plugin);
  EXPECT_FALSE(cap.owner);
  ViewKind empty = ViewKind::parse("");
  EXPECT_EQ(empty.id, "");
  EXPECT_FALSE(empty.approximate_as);
  EXPECT_EQ(ViewKind::parse("map").owner, "Maps");
}

}  // namespace
}  // namespace norv::bases::view
