// Whole-binary tests of `norv query --import-base`: the `.table` written beside a `.base` file
// returns the rows the base view shows where the conversion is exact, warnings and the report,
// and an existing `.table` is replaced only when asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace {

// Each test builds its own instance, so a file one test writes cannot reach another. `t` owns the
// folder that `root` points into. The files are read and written directly and the index is built
// in-process, while `norv` runs the real binary.
struct ExampleVault {
  TempDir t;
  std::string root;
  ExampleVault() {
    root = t.str("vault");
    norv::e2e::copy_sample_vault(root);
  }
  void write(const std::string& rel, const std::string& text) const { norv::e2e::put(t, "vault/" + rel, text); }
  std::string read(const std::string& rel) const { return norv::e2e::slurp(t.str("vault/" + rel)); }
  // The tests call this before their first command. A `.base` file written afterwards still has to
  // import, as plain.base, q.base and calc.base do below.
  void index() const {
    auto v = norv::Vault::open_with(root);
    norv::reindex::whole_vault(*v, true);
  }
  // Runs with the vault root as the working directory, which is why the tests pass bare names such
  // as `Crops.base`.
  norv::e2e::Run norv(std::vector<std::string> args) const { return run_norv(args, in_dir(root)); }
};

// The paths of a result in the order they are shown: group by group when grouped.
std::vector<std::string> shown_paths(const nlohmann::json& result) {
  std::vector<std::string> out;
  // In a grouped result the display order lives in the groups, whose `row_indices` are positions
  // in `rows`: a group holding [2, 0] shows row 2, then row 0. `result` is const, so `[]` cannot
  // add a missing key; `rows` and `groups` must both be present, though `groups` may be empty.
  if (!result["groups"].empty()) {
    for (const auto& g : result["groups"])
      for (const auto& i : g["row_indices"]) out.push_back(result["rows"][i.get<size_t>()]["path"]);
    return out;
  }
  for (const auto& r : result["rows"]) out.push_back(r["path"]);
  return out;
}

std::vector<std::string> group_keys(const nlohmann::json& result) {
  std::vector<std::string> out;
  // `dump()` keeps the JSON type visible: the string growing comes out with its quotes, so a null
  // key and the text "null" stay different.
  for (const auto& g : result["groups"]) out.push_back(g["key"].dump());
  return out;
}

}  // namespace

// Bases whose first view has an exact `.table` equivalent: the imported spec, run as a table
// query, shows the rows of the base view, in the same order and groups.
TEST(ImportBase, TableShowsTheRowsOfTheBaseView) {
  ExampleVault v;
  // Sort and limit have to work together here. Crops.base sorts by `sown` ascending and ends with
  // Kale, Garlic; descending with a limit of 2 must therefore give Garlic, Kale. Cutting before
  // sorting could keep other rows.
  v.write("late.base",
          "filters: 'file.inFolder(\"crops\") && sown >= date(\"2026-04-01\")'\n"
          "views:\n"
          "  - type: table\n"
          "    name: Late\n"
          "    order: [file.name, sown, rating]\n"
          "    sort:\n"
          "      - property: sown\n"
          "        direction: DESC\n"
          "    limit: 2\n");
  // A `not` list holds when none of its entries does; Garlic (sown, with a harvest date) is out.
  v.write("picks.base",
          "filters:\n"
          "  and:\n"
          "    - file.inFolder(\"crops\")\n"
          "    - or:\n"
          "        - file.hasTag(\"crop/solanum\", 'crop/root')\n"
          "        - rating >= 5\n"
          "views:\n"
          "  - type: table\n"
          "    name: Picks\n"
          "    filters:\n"
          "      not:\n"
          "        - status == \"sown\"\n"
          "        - harvest_by.isEmpty()\n"
          "    order: [file.name, note.status]\n"
          "    sort:\n"
          "      - property: file.name\n"
          "        direction: ASC\n");
  // `&&` binds tighter than `||`, so the folder test covers only the left half. That is how
  // `beds/Bed 1 - Brassicas.md` gets in: it lies outside `crops/` and can match only through its
  // status.
  v.write("board.base",
          "filters: 'file.inFolder(\"crops\") && !yield_kg.isEmpty() || status == \"growing\"'\n"
          "views:\n"
          "  - type: kanban\n"
          "    name: Board\n"
          "    groupBy:\n"
          "      property: status\n"
          "      direction: ASC\n"
          "    order: [file.name, yield_kg]\n"
          "    sort:\n"
          "      - property: file.name\n"
          "        direction: DESC\n");
  v.index();

  struct Case {
    const char* base;
    const char* table;
    std::vector<std::string> rows;
  };
  // The rows are spelled out rather than only compared between view and table, since two results
  // that are wrong in the same way would otherwise pass. For board.base the names run downwards
  // inside each group, Kale then Bed 1, and start again at Tomato with the next group.
  const Case cases[] = {
      {"Crops.base", "Crops.table", {"crops/Tomato.md", "crops/Carrot.md", "crops/Kale.md", "crops/Garlic.md"}},
      {"late.base", "late.table", {"crops/Garlic.md", "crops/Kale.md"}},
      {"picks.base", "picks.table", {"crops/Carrot.md", "crops/Tomato.md"}},
      {"board.base", "board.table", {"crops/Kale.md", "beds/Bed 1 - Brassicas.md", "crops/Tomato.md", "crops/Carrot.md"}},
  };
  for (const auto& c : cases) {
    auto b = v.norv({"base", c.base, "--json"});
    ASSERT_EQ(b.status, 0) << c.base << ": " << b.err;
    // Only the first view is compared, because the import converts just that one.
    auto view = nlohmann::json::parse(b.out)["views"][0];

    auto imp = v.norv({"query", "--import-base", c.base});
    ASSERT_EQ(imp.status, 0) << c.base << ": " << imp.err;
    EXPECT_NE(imp.out.find(std::string("\nwrote ") + c.table + "\n"), std::string::npos) << imp.out;

    auto q = v.norv({"query", c.table, "--json"});
    ASSERT_EQ(q.status, 0) << c.table << ": " << q.err << "\n" << v.read(c.table);
    auto table = nlohmann::json::parse(q.out);
    EXPECT_EQ(shown_paths(view), c.rows) << c.base;
    EXPECT_EQ(shown_paths(table), c.rows) << c.table << ":\n" << v.read(c.table);
    EXPECT_EQ(group_keys(table), group_keys(view)) << c.table;
    // No literal is given for the total: it only has to agree with the base view, also where a
    // limit cuts the rows.
    EXPECT_EQ(table["total"], view["total"]) << c.table;
  }
  // The loop compares group keys only with each other, which two ungrouped results would satisfy,
  // so the keys are pinned here. The base's `kanban` type becomes `board` in the table.
  auto board = nlohmann::json::parse(v.norv({"query", "board.table", "--json"}).out);
  EXPECT_EQ(board["view"], "board");
  EXPECT_EQ(group_keys(board), (std::vector<std::string>{"\"growing\"", "\"harvested\""}));
}

TEST(ImportBase, ReportWarningsAndJson) {
  ExampleVault v;
  v.index();
  auto r = v.norv({"query", "--import-base", "Crops.base"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Warnings go to standard error and leave the exit status at 0.
  EXPECT_EQ(r.err,
            "norv: Crops.base: 3 property display name(s) were dropped: a .table view labels columns by their property "
            "name\n"
            "norv: Crops.base: a .table file holds one view; imported the first and dropped 2: In the ground, Best rated\n");
  const std::string yaml =
      "name: All crops\n"
      "where:\n"
      "  - all:\n"
      "      - prop: file.path\n"
      "        op: starts\n"
      "        value: crops/\n"
      "      - tag: crop\n"
      "select:\n"
      "  - file.name\n"
      "  - status\n"
      "  - family\n"
      "  - sown\n"
      "  - harvest_by\n"
      "  - rating\n"
      "  - yield_kg\n"
      "sort:\n"
      "  - prop: sown\n"
      "    dir: asc\n"
      "view: table\n"
      "limit: 500\n";
  EXPECT_EQ(v.read("Crops.table"), yaml);
  ASSERT_TRUE(r.out.starts_with(yaml + "\nwrote Crops.table\nhash ")) << r.out;
  // The closing count is of warnings, not of lost items: 3 display names and 2 views make two
  // warning lines, hence 2 and not 5.
  EXPECT_TRUE(r.out.ends_with("\n2 thing(s) could not be converted; see the warnings above\n")) << r.out;

  v.write("plain.base", "filters: status == \"sown\"\nviews:\n  - {type: table, name: P}\n");
  auto j = v.norv({"query", "--import-base", "plain.base", "--format", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.err, "");
  auto doc = nlohmann::json::parse(j.out);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "source", "spec", "warnings", "written"}));
  EXPECT_EQ(doc["source"], "plain.base");
  EXPECT_EQ(doc["written"], "plain.table");
  // A lone condition stands directly in `where`, without the `all` list that an `&&` filter
  // produces.
  EXPECT_EQ(doc["spec"]["where"][0], nlohmann::json::parse(R"({"prop": "status", "op": "eq", "value": "sown"})"));
  EXPECT_EQ(doc["warnings"], nlohmann::json::array());
  // The key list above cannot show the printed order, because `nlohmann::json` keeps object keys
  // sorted. The order is therefore checked by position in the raw text.
  EXPECT_TRUE(j.out.find("\"source\"") < j.out.find("\"written\"") && j.out.find("\"written\"") < j.out.find("\"hash\"") &&
              j.out.find("\"hash\"") < j.out.find("\"spec\"") && j.out.find("\"spec\"") < j.out.find("\"warnings\""))
      << j.out;

  // csv falls back to the text report; a loss-free conversion says so.
  v.write("q.base", "views:\n  - {type: table, name: Q, order: [file.name]}\n");
  auto c = v.norv({"query", "--import-base", "q.base", "--format", "csv"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(c.out.ends_with("\nconverted with no loss\n")) << c.out;

  // A term that names no property is dropped with a warning, not made into a property.
  v.write("calc.base", "filters: 'price * 2 > 3 && rating >= 4'\n");
  auto d = v.norv({"query", "--import-base", "calc.base"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err,
            "norv: calc.base: expression `price * 2 > 3` was dropped: no .table equivalent\n"
            "norv: calc.base: this .base file declares no views; imported as a plain table\n");
  // The surviving term stays inside its `all` list even when it is the only one left. The base
  // sets no limit, yet the table carries `limit: 500`.
  EXPECT_EQ(v.read("calc.table"), "where:\n  - all:\n      - prop: rating\n        op: gte\n        value: 4\nview: table\nlimit: 500\n");
}

// A `.table` already beside the base is kept unless --force asks to replace it.
TEST(ImportBase, ExistingTableIsReplacedOnlyWithForce) {
  ExampleVault v;
  v.index();
  v.write("Crops.table", "# my own edits\nname: Mine\n");
  auto r = v.norv({"query", "--import-base", "Crops.base"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norv: Crops.table already exists; pass --force to replace it\n");
  // A refused import prints no spec either, so standard output cannot be mistaken for a conversion
  // that was written.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(v.read("Crops.table"), "# my own edits\nname: Mine\n");

  auto f = v.norv({"query", "--import-base", "Crops.base", "--force"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(v.read("Crops.table").starts_with("name: All crops\n")) << v.read("Crops.table");

  // `--force` without `--import-base` is a usage error, exit 2, unlike the exit 1 of a refused
  // import.
  auto usage = v.norv({"query", "Crops.table", "--force"});
  EXPECT_EQ(usage.status, 2) << usage.err;
}

TEST(ImportBase, FailuresWriteNothing) {
  ExampleVault v;
  v.index();
  struct Case {
    const char* file;
    const char* text;  // null: not written
    const char* err;
  };
  const Case cases[] = {
      {"empty.base", "", "norv: this .base file is empty; there is nothing to import\n"},
      {"list.base", "- a\n", "norv: a .base file must be a mapping, found a list\n"},
      {"bad.base", "views: [\n", "norv: invalid YAML at line 2, column 1: did not find expected node content\n"},
      {"missing.base", nullptr, "norv: no such file in vault: missing.base\n"},
      {"../out.base", nullptr, "norv: ../out.base is not inside the vault\n"},
  };
  for (const auto& c : cases) {
    // This tests the pointer, not the text: `""` still creates empty.base, while null leaves the
    // file absent.
    if (c.text) v.write(c.file, c.text);
    auto r = v.norv({"query", "--import-base", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
    // Dropping the 5 characters of `.base` and adding `.table` turns list.base into list.table.
    // For `../out.base` the path resolves to a place beside the vault, so a table written outside
    // it would be noticed too.
    EXPECT_FALSE(std::filesystem::exists(v.t.path / "vault" / (std::string(c.file).substr(0, std::string(c.file).size() - 5) + ".table")))
        << c.file;
  }
  // Nesting past the fixed depth is refused, not recursed into.
  std::string deep = "filters: '" + std::string(500, '!') + "a'\n";
  // The single quotes matter: a bare leading `!` would start a YAML tag. With them the 500
  // negations reach the filter parser, far past the limit of 64.
  v.write("deep.base", deep);
  auto r = v.norv({"query", "--import-base", "deep.base"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norv: a filter expression of this .base file nests more than 64 levels deep\n");
}
