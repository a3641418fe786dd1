// Tests of running table queries: filters, columns, sort, groups, plan errors and kinds.
#include "core/query/run.hpp"

#include <gtest/gtest.h>

#include "core/query/serde.hpp"
#include "core/tests/index/fixture.hpp"
#include "core/vault/vault.hpp"

#include <fstream>

namespace norv::query {
namespace {

using index::testing::Fixture;
using index::testing::Note;
using json::Value;
using types::FmValue;
using types::LinkKind;

// Joins the cells as compact JSON with a bar between them. Text keeps its quotes, so a null cell
// and the text "null" stay distinguishable.
std::string shown(const std::vector<Value>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? "|" : "") + json::compact(cells[i]);
  return out;
}

// Builds a small index in which six files can show up in results, plus one config file that
// queries leave out. The expected lists in the tests depend on exactly this data, so adding a file
// or property here changes many of them.
class QueryRun : public ::testing::Test {
 protected:
  // Clears the offset so file times are in UTC. This also covers a test that set the variable and
  // then left through an exception before unsetting it.
  void SetUp() override {
    ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    // The first file carries its owner both as property text and as a frontmatter link. A relation
    // needs the two together: the join cuts the text down to People/Ann and looks for a link with
    // that path.
    f.ix->write_tx([&](index::Tx& tx) {
      Fixture::upsert(tx, "Projects/a.md",
                      Note().prop("status", FmValue::text("done")).prop("n", FmValue::number(3)).tag("work")
                          .prop("owner", FmValue::text("[[People/Ann|Ann]]")).link("People/Ann", LinkKind::Fm));
      // Has a list as status, so filters must look at more than the first value, and a nested tag
      // that a filter on work should find.
      Fixture::upsert(tx, "Projects/sub/b.md",
                      Note().prop("status", FmValue::list({FmValue::text("open"), FmValue::text("done")}))
                          .prop("n", FmValue::number(1)).tag("work/urgent").tag("alpha"));
      // A near miss in three ways: its folder only begins with Projects, its tag only begins with
      // work, and its n is the text "1" rather than a number.
      Fixture::upsert(tx, "Projects2/c.md", Note().prop("status", FmValue::text("open")).prop("n", FmValue::text("1")).tag("workshop"));
      // A file named like the folder, with no extension, tags or properties. It must not count as
      // being inside Projects.
      Fixture::upsert(tx, "Projects", Note());
      Fixture::upsert(tx, "People/Ann.md", Note().prop("role", FmValue::text("lead")).tag("person"));
      // The non-ASCII folder tests folder matching and sorts after the ASCII paths, because paths
      // are ordered by bytes.
      Fixture::upsert(tx, "Ärger/x.md", Note().prop("due", FmValue::date("2024-05-06")));
      Fixture::upsert(tx, ".norv/vault.yaml", Note());
    });
    // Has to follow the upserts, so that the target of the owner link is already in the index.
    // Relation joins skip links whose dst_file is NULL.
    f.ix->resolve_links();
  }

  // Runs without a schema, so property kinds are inferred from the stored values. Queries within
  // one test share the cache.
  QueryResult q(const std::string& yaml) { return run(*f.ix, serde::parse_spec(yaml), RunContext{nullptr, &cache}); }

  // Keeps the order of the result, so comparing with an expected list checks the sorting as well
  // as the filter.
  std::vector<std::string> paths(const std::string& yaml) {
    std::vector<std::string> out;
    for (const auto& r : q(yaml).rows) out.push_back(r.path);
    return out;
  }

  // The marker for success lets a query that wrongly succeeds fail as a plain text mismatch.
  std::string error_of(const std::string& yaml) {
    try {
      q(yaml);
    } catch (const Error& e) {
      return e.message();
    }
    return "<no error>";
  }

  Fixture f;
  // GoogleTest builds a new fixture object for each test, so inferred kinds do not carry over from
  // one test to the next.
  plan::InferredTypes cache;
};

using Paths = std::vector<std::string>;

TEST_F(QueryRun, Filters) {
  struct Case {
    const char* yaml;
    Paths want;
  };
  // Slashes around a folder name are ignored, and // means the whole vault. Link targets must be
  // full paths: People/Ann.md matches, People/Ann does not. An empty all is true and an empty any
  // is false, so negating them keeps no file or every file. Through a relation, ne also keeps
  // files that have no owner, just as it keeps files without the property itself.
  const Case cases[] = {
      {"from: {folder: /Projects/}\n", {"Projects/a.md", "Projects/sub/b.md"}},
      {"from: {folder: //}\n", {"People/Ann.md", "Projects", "Projects/a.md", "Projects/sub/b.md", "Projects2/c.md", "Ärger/x.md"}},
      {"from: {folder: Ärger}\n", {"Ärger/x.md"}},
      {"from: {tags: '#work'}\n", {"Projects/a.md", "Projects/sub/b.md"}},
      {"where: [{tag: work/urgent}]\n", {"Projects/sub/b.md"}},
      {"where: [{prop: status, value: done}]\n", {"Projects/a.md", "Projects/sub/b.md"}},
      // ne on a list property excludes files where any value matches, includes files without it.
      {"from: {folder: Projects}\nwhere: [{prop: status, op: ne, value: done}]\n", {}},
      {"where: [{prop: status, op: ne, value: done}]\n", {"People/Ann.md", "Projects", "Projects2/c.md", "Ärger/x.md"}},
      {"where: [{prop: n, op: gt, value: 2}]\n", {"Projects/a.md"}},
      {"where: [{prop: status, op: nin, value: [open]}]\n", {"People/Ann.md", "Projects", "Projects/a.md", "Ärger/x.md"}},
      {"where: [{prop: status, op: empty}]\n", {"People/Ann.md", "Projects", "Ärger/x.md"}},
      {"where: [{prop: file.tags, value: alpha}]\n", {"Projects/sub/b.md"}},
      {"where: [{prop: file.tags, op: empty}]\n", {"Projects", "Ärger/x.md"}},
      {"where: [{prop: file.name, op: starts, value: ANN}]\n", {"People/Ann.md"}},
      {"where: [{prop: file.folder, value: \"\"}]\n", {"Projects"}},
      {"where: [{prop: due, value: \"2024-05-06\"}]\n", {"Ärger/x.md"}},
      {"where: [{link: to, target: People/Ann.md}]\n", {"Projects/a.md"}},
      {"where: [{link: to, target: People/Ann}]\n", {}},
      {"where: [{link: from, target: Projects/a.md}]\n", {"People/Ann.md"}},
      {"where: [{all: []}, {not: {any: []}}]\nfrom: {kind: md}\n",
       {"People/Ann.md", "Projects/a.md", "Projects/sub/b.md", "Projects2/c.md", "Ärger/x.md"}},
      {"where: [{not: {all: []}}]\n", {}},
      {"where: [{any: [{tag: alpha}, {tag: person}]}]\n", {"People/Ann.md", "Projects/sub/b.md"}},
      {"relations: {owner: {}}\nwhere: [{prop: owner.role, value: lead}]\n", {"Projects/a.md"}},
      {"relations: {owner: {}}\nwhere: [{prop: owner.role, op: ne, value: lead}]\n",
       {"People/Ann.md", "Projects", "Projects/sub/b.md", "Projects2/c.md", "Ärger/x.md"}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(c.yaml), c.want) << c.yaml;
}

TEST_F(QueryRun, ColumnsSortLimitAndTotal) {
  QueryResult r = q("select: [file.name, n, file.tags, n, owner.role, owner.file.path]\nrelations: {owner: {}}\n"
                    "sort: {prop: n, dir: desc}\nlimit: 3\n");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"file.name", "n", "file.tags", "n", "owner.role", "owner.file.path"}));
  // The total counts the matches before the limit is applied, so it is 6 although 3 rows come
  // back.
  EXPECT_EQ(r.total, 6);
  ASSERT_EQ(r.rows.size(), 3u);
  // n is a number property (two numbers against one text), so b.md's 1 and c.md's text sort as numbers, nulls last.
  EXPECT_EQ(r.rows[0].path, "Projects/a.md");
  // A column selected twice gives two cells. The owner cells are filled through the relation, and
  // a file without an owner, like b.md below, gets null there but keeps its row.
  EXPECT_EQ(shown(r.rows[0].cells), R"("a.md"|3.0|["work"]|3.0|"lead"|"People/Ann.md")");
  EXPECT_EQ(r.rows[1].path, "Projects/sub/b.md");
  EXPECT_EQ(shown(r.rows[1].cells), R"("b.md"|1.0|["alpha","work/urgent"]|1.0|null|null)");

  // Nulls come last ascending too; ties fall back to the path.
  QueryResult asc = q("sort: n\nselect: n\n");
  std::vector<std::string> order;
  for (const auto& row : asc.rows) order.push_back(row.path);
  // The text "1" in Projects2/c.md has no numeric sort value, so that file falls among the nulls
  // and is placed by its path.
  EXPECT_EQ(order, (Paths{"Projects/sub/b.md", "Projects/a.md", "People/Ann.md", "Projects", "Projects2/c.md", "Ärger/x.md"}));
  // Row 4 is Projects2/c.md. Cells are read from the stored frontmatter, so the text stays text
  // although the property sorts as a number.
  EXPECT_EQ(json::compact(asc.rows[4].cells[0]), R"("1")");

  QueryResult none = q("where: [{tag: nothing}]\ngroup: status\n");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.groups.empty());
  // The total comes from a window count carried on the rows, so a query without rows has to report
  // 0 by itself.
  EXPECT_EQ(none.total, 0);
}

TEST_F(QueryRun, Groups) {
  // Grouping by tags puts a file in one group per tag. The rows are a.md (0) and b.md (1), and
  // groups appear in the order their keys are first met: work from row 0, then alpha and
  // work/urgent from row 1.
  QueryResult tags = q("from: {folder: Projects}\ngroup: file.tags\n");
  ASSERT_EQ(tags.groups.size(), 3u);
  EXPECT_EQ(json::compact(tags.groups[0].key), R"("work")");
  EXPECT_EQ(json::compact(tags.groups[1].key), R"("alpha")");
  EXPECT_EQ(tags.groups[1].row_indices, (std::vector<uint64_t>{1}));
  EXPECT_EQ(json::compact(tags.groups[2].key), R"("work/urgent")");

  QueryResult status = q("group: status\nwhere: [{tag: work}]\nfrom: {kind: md}\n");
  ASSERT_EQ(status.groups.size(), 2u);
  // Unlike tags, a list property is not split up: the whole list is one key.
  EXPECT_EQ(json::compact(status.groups[1].key), R"(["open","done"])");

  // Rows come in path order: Ann, Projects, a.md, b.md, c.md, Ärger. The first has no n, so the
  // null group leads, and it gathers rows 0, 1 and 5.
  QueryResult n = q("group: n\n");
  std::vector<std::string> keys;
  for (const auto& g : n.groups) {
    keys.push_back(json::compact(g.key));
    EXPECT_EQ(g.count, g.row_indices.size());
  }
  // The text "1" and the number 1 are different keys; files without n share the null group.
  EXPECT_EQ(keys, (std::vector<std::string>{"null", "3.0", "1.0", "\"1\""}));
  EXPECT_EQ(n.groups[0].row_indices, (std::vector<uint64_t>{0, 1, 5}));

  // A file without tags still gets a group, with a null key, so grouping does not lose rows.
  QueryResult untagged = q("group: file.tags\nwhere: [{prop: file.path, value: Projects}]\n");
  ASSERT_EQ(untagged.groups.size(), 1u);
  EXPECT_TRUE(untagged.groups[0].key.is_null());
}

TEST_F(QueryRun, PlanErrors) {
  struct Case {
    const char* yaml;
    const char* want;
  };
  // Messages are compared in full, including the list of known names, so a new pseudo-property has
  // to be added to these texts too. An error reached through a relation also names that relation.
  const Case cases[] = {
      {"select: file.nope\n",
       "unknown pseudo-property file.nope; known: file.name, file.path, file.folder, file.ext, file.mtime, file.ctime, "
       "file.size, file.tasks, file.tasks_done, file.tags"},
      {"select: a.b\n",
       "unknown field a.b: \"a\" is neither a declared relation nor a property in this vault, and `file` is the only "
       "pseudo-property namespace"},
      {"relations: {owner: {}}\nselect: owner.file.x\n",
       "unknown pseudo-property file.x on relation owner; known: file.name, file.path, file.folder, file.ext, "
       "file.mtime, file.ctime, file.size, file.tasks, file.tasks_done, file.tags"},
      {"where: [{search: '!!!'}]\n", "search predicate \"!!!\" has no searchable terms"},
      {"where: [{prop: n, op: contains, value: x}]\n", "n: `contains` is only valid on text-like properties (this one is number)"},
      {"view: list\nlimit: 1\nwhere: [{prop: due, value: '@soon'}]\n",
       "unknown dynamic value @soon; allowed dynamic values are @today, @today±Nd (also w, m, y), @now and @week; write "
       "@@ for a literal @"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.yaml), c.want) << c.yaml;
  // Built by hand to bypass the YAML parser, which has its own limit check; run must refuse a
  // limit of 0 as well.
  TableSpec bad;
  bad.limit = 0;
  EXPECT_THROW(run(*f.ix, bad), Error);
}

// Pins the exact SQL and parameter order. A change to aliases, join order or spacing fails here
// even when the results stay the same.
TEST_F(QueryRun, StatementShapes) {
  f.ix->with_reader([&](index::Connection& conn) {
    // Makes a new Plan for each statement, so alias numbers start again at 0. The p, px and tgp
    // aliases share one running number, while rf aliases are counted separately.
    auto build = [&](const std::string& yaml) {
      plan::Plan p(conn, nullptr, nullptr, nullptr, time::UtcOffset{});
      return build_statement(p, serde::parse_spec(yaml));
    };
    // An empty spec still leaves out config files, sorts by path, selects the file name and
    // applies a limit of 500.
    Statement d = build("");
    EXPECT_EQ(d.sql,
              "SELECT files.path, files.fm_json, substr(files.path, length(rtrim(files.path, replace(files.path, '/', "
              "''))) + 1), count(*) OVER () FROM files WHERE files.kind != 'config' ORDER BY files.path ASC LIMIT ?");
    EXPECT_EQ(d.params, (std::vector<plan::Param>{int64_t(500)}));

    // One relation used by a column and a predicate is joined once, after its props join; a
    // second relation gets rf_1; sort keys on the same property share one join.
    Statement r = build(
        "relations: {owner: {}, boss: {prop: owner}}\nselect: [owner.role, boss.role]\n"
        "where: [{prop: owner.role, value: x}, {prop: status, value: y}, {prop: file.tags, value: z}]\n"
        "sort: [owner, owner]\n");
    // Takes the link target out of the property text: trim brackets and spaces, cut at the bar,
    // then cut at the #. For example [[People/Ann#Bio|Ann]] becomes People/Ann#Bio|Ann, then
    // People/Ann#Bio, then People/Ann. The inner expression is repeated because SQL cannot name it
    // within the expression.
    const std::string t =
        "CASE WHEN instr(CASE WHEN instr(trim(p_0.v_text, '[] '), '|') > 0 THEN substr(trim(p_0.v_text, '[] '), 1, "
        "instr(trim(p_0.v_text, '[] '), '|') - 1) ELSE trim(p_0.v_text, '[] ') END, '#') > 0 THEN substr(CASE WHEN "
        "instr(trim(p_0.v_text, '[] '), '|') > 0 THEN substr(trim(p_0.v_text, '[] '), 1, instr(trim(p_0.v_text, '[] "
        "'), '|') - 1) ELSE trim(p_0.v_text, '[] ') END, 1, instr(CASE WHEN instr(trim(p_0.v_text, '[] '), '|') > 0 "
        "THEN substr(trim(p_0.v_text, '[] '), 1, instr(trim(p_0.v_text, '[] '), '|') - 1) ELSE trim(p_0.v_text, '[] ') "
        "END, '#') - 1) ELSE CASE WHEN instr(trim(p_0.v_text, '[] '), '|') > 0 THEN substr(trim(p_0.v_text, '[] '), 1, "
        "instr(trim(p_0.v_text, '[] '), '|') - 1) ELSE trim(p_0.v_text, '[] ') END END";
    // The subquery picks one link, the earliest by b_start, so a relation adds no rows and the
    // total stays right. It refers to p_0, so the props join must come first in the FROM clause.
    auto rel = [&](const char* a) {
      return std::string(" LEFT JOIN files AS ") + a + " ON " + a +
             ".id = (SELECT l.dst_file FROM links l WHERE l.src = files.id AND l.kind = 'fm' AND l.dst_file IS NOT "
             "NULL AND l.dst_path = " + t + " ORDER BY l.b_start LIMIT 1)";
    };
    // Both relations read the owner property and therefore share p_0, as do the two sort keys.
    // That join takes only idx 0, the first value. Filters use EXISTS instead, so they see the
    // other values of a list without multiplying rows.
    EXPECT_EQ(r.sql,
              "SELECT files.path, files.fm_json, rf_0.fm_json, rf_1.fm_json, count(*) OVER () FROM files"
              " LEFT JOIN props AS p_0 ON p_0.file_id = files.id AND p_0.key = ? AND p_0.idx = 0" +
                  rel("rf_0") + rel("rf_1") +
                  " WHERE files.kind != 'config'"
                  " AND EXISTS (SELECT 1 FROM props px_1 WHERE px_1.file_id = rf_0.id AND px_1.key = ? AND (px_1.v_text = ?))"
                  " AND EXISTS (SELECT 1 FROM props px_2 WHERE px_2.file_id = files.id AND px_2.key = ? AND (px_2.v_text = ?))"
                  " AND EXISTS (SELECT 1 FROM tags tgp_3 WHERE tgp_3.file_id = files.id AND (tgp_3.tag = ?))"
                  " ORDER BY p_0.v_text ASC NULLS LAST, p_0.v_text ASC NULLS LAST, files.path ASC LIMIT ?");
    // Parameters must follow the question marks from left to right: the join key first, then the
    // filters in the order written, and the limit last.
    EXPECT_EQ(r.params, (std::vector<plan::Param>{std::string("owner"), std::string("role"), std::string("x"),
                                                  std::string("status"), std::string("y"), std::string("z"),
                                                  int64_t(500)}));
    // A dotted name that is a whole property key reads that property.
    return 0;
  });
}

TEST_F(QueryRun, KindInferenceAndCache) {
  // The counts are chosen per key: mix has two numbers against one date, so number wins; dd has
  // two dates and two booleans, a tie that goes to date; bb has a single boolean.
  f.ix->write_tx([&](index::Tx& tx) {
    Fixture::upsert(tx, "k/1.md", Note().prop("mix", FmValue::number(1)).prop("dd", FmValue::date("2024-01-01")).prop("a.b", FmValue::text("v")));
    Fixture::upsert(tx, "k/2.md", Note().prop("mix", FmValue::number(2)).prop("dd", FmValue::boolean(true)));
    Fixture::upsert(tx, "k/3.md", Note().prop("mix", FmValue::date("2024-01-02")).prop("dd", FmValue::date("2024-01-03")).prop("bb", FmValue::boolean(false)));
    Fixture::upsert(tx, "k/4.md", Note().prop("dd", FmValue::boolean(false)));
  });
  f.ix->with_reader([&](index::Connection& conn) {
    // Captured by reference below, so changing this variable acts like a change to the index.
    uint64_t gen = 7;
    plan::Plan p(conn, nullptr, &cache, [&] { return gen; }, time::UtcOffset{});
    struct Case {
      const char* key;
      types::PropType want;
    };
    for (auto c : {Case{"mix", types::PropType::Number}, Case{"dd", types::PropType::Date},
                   Case{"bb", types::PropType::Checkbox}, Case{"status", types::PropType::Text},
                   Case{"missing", types::PropType::Text}})
      EXPECT_EQ(p.prop_type(c.key), c.want) << c.key;
    EXPECT_EQ(cache.generation, 7u);
    // The key missing is counted too: its fallback to text is cached like an inferred kind.
    EXPECT_EQ(cache.kinds.size(), 5u);
    // A new generation misses and the next store starts the map afresh.
    gen = 8;
    plan::Plan q(conn, nullptr, &cache, [&] { return gen; }, time::UtcOffset{});
    EXPECT_EQ(q.prop_type("mix"), types::PropType::Number);
    EXPECT_EQ(cache.generation, 8u);
    // Only mix is left, because the kinds stored under generation 7 were dropped rather than mixed
    // with the new one.
    EXPECT_EQ(cache.kinds.size(), 1u);
    // A cached kind is used without asking the index again.
    cache.kinds["bb"] = types::PropType::Number;
    // The cached kind was set to a wrong one on purpose. The data says checkbox, so getting number
    // back proves that the cache answered.
    EXPECT_EQ(q.prop_type("bb"), types::PropType::Number);
    return 0;
  });
  // The key contains a dot but exists as a whole property, so it is not taken for a relation named
  // a.
  EXPECT_EQ(paths("select: a.b\nwhere: [{prop: a.b, value: v}]\n"), (Paths{"k/1.md"}));

  // A declared kind takes precedence over inference. Without the schema, mix counts as a number
  // and contains would be an error.
  auto schema = fm::schema::PropertySchema::from_yaml_str("properties:\n  mix:\n    type: text\n", "properties.yaml");
  QueryResult r = run(*f.ix, serde::parse_spec("where: [{prop: mix, op: contains, value: '2024'}]\n"), RunContext{&schema, &cache});
  // Declared text, so `contains` is allowed although the values are mostly numbers.
  ASSERT_EQ(r.rows.size(), 1u);
  // Only the date 2024-01-02 contains 2024; the other two values are 1 and 2.
  EXPECT_EQ(r.rows[0].path, "k/3.md");
}

TEST_F(QueryRun, MissingOrBrokenFrontmatterReadsAsNull) {
  // Only the stored JSON is damaged; the row in files stays. Selected properties are read from
  // that JSON and become null, while the file name comes from the path and still works.
  f.ix->write_tx([&](index::Tx& tx) { tx.db().exec("UPDATE files SET fm_json = '{broken' WHERE path = 'Projects/a.md'"); });
  QueryResult r = q("select: [status, file.name]\nfrom: {folder: Projects}\n");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(shown(r.rows[0].cells), R"(null|"a.md")");
  EXPECT_EQ(shown(r.rows[1].cells), R"(["open","done"]|"b.md")");
}

TEST_F(QueryRun, FileTimesFollowTheOffset) {
  // 1999 ms is just short of two seconds, so the expected :01 shows that the division cuts off the
  // fraction instead of rounding.
  f.ix->write_tx([&](index::Tx& tx) { tx.db().exec("UPDATE files SET mtime_ms = 1999 WHERE path = 'Projects'"); });
  const std::string yaml = "select: file.mtime\nwhere: [{prop: file.path, value: Projects}]\n";
  EXPECT_EQ(json::compact(q(yaml).rows.at(0).cells.at(0)), R"("1970-01-01T00:00:01")");
  ::setenv("NORV_TZ_OFFSET_MINUTES", "60", 1);
  // The variable is read again for each run, so the same query moves by 3600 seconds without
  // reopening the index.
  EXPECT_EQ(json::compact(q(yaml).rows.at(0).cells.at(0)), R"("1970-01-01T01:00:01")");
  ::unsetenv("NORV_TZ_OFFSET_MINUTES");
}

}  // namespace
}  // namespace norv::query

namespace norv::query {
namespace {

// Covers the path from a table file on disk to a result, using a real vault in a temporary
// directory.
TEST(LoadTable, ReadsTheVaultFile) {
  index::testing::TempDir dir;
  auto vault = Vault::open_with(dir.path());
  {
    // The inner block closes the stream, which flushes the text to disk before load_table reads
    // it.
    std::ofstream out(dir.file("q.table"));
    out << "name: Open\nwhere: [{prop: status, value: open}]\nlimit: 10\n";
  }
  TableSpec s = load_table(*vault, "q.table");
  EXPECT_EQ(s.name, "Open");
  EXPECT_EQ(s.limit, 10u);
  QueryResult r = run(*vault, s);
  // The vault has no notes, so an empty result only shows that the loaded spec can be run.
  EXPECT_TRUE(r.rows.empty());
  {
    std::ofstream out(dir.file("bad.table"));
    out << "limit: 0\n";
  }
  try {
    load_table(*vault, "bad.table");
    // Without this line the test would pass when load_table accepts the bad file.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The limit is already checked while loading, so a bad table file fails before it is run.
    EXPECT_EQ(e.message(), "limit must be between 1 and 10000 (got 0)");
  }
}

}  // namespace
}  // namespace norv::query
