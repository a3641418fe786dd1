// Whole-binary tests of `norv base` on a copy of the example vault: the example base in text,
// CSV and JSON, every view kind from standard input, --view, --limit and the no-view errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace {

// Runs `norv base` on a private copy of the example vault and compares what it prints as a table,
// CSV and JSON. ExampleVault copies the vault and builds its index inside the test process, so
// that the program starts from a finished index; base() then runs the command in that folder,
// piping a base definition when one is given. Expected values come from the notes of the example
// vault, so a change to its crops means a change here.
struct ExampleVault {
  TempDir t;
  std::string root;
  ExampleVault() {
    root = t.str("vault");
    norv::e2e::copy_sample_vault(root);
    auto v = norv::Vault::open_with(root);
    norv::reindex::whole_vault(*v, true);
  }
  norv::e2e::Run base(std::vector<std::string> args, const std::string& stdin_text = "") const {
    args.insert(args.begin(), "base");
    auto o = in_dir(root);
    // The piped text is stored beside the vault folder, not in it, so it cannot turn up among the
    // files the query looks at.
    if (!stdin_text.empty()) {
      norv::e2e::put(t, "stdin.yaml", stdin_text);
      o.stdin_path = t.str("stdin.yaml");
    }
    return run_norv(args, o);
  }
};

// Cells are padded to the widest entry of their column, but a row ends after its last filled cell:
// Kale shows a gap for its harvest date and nothing at all for its yield.
const char* kAllCrops =
    "All crops  [table]\n"
    "\n"
    "Name    Status     Family    Sown        Harvest by  Rating  Yield (kg)\n"
    "------  ---------  --------  ----------  ----------  ------  ----------\n"
    "Tomato  harvested  solanum   2026-03-08  2026-10-15  4       18.5\n"
    "Carrot  harvested  root      2026-04-12  2026-09-30  3       7.2\n"
    "Kale    growing    brassica  2026-05-20              4\n"
    "Garlic  sown       allium    2026-10-28  2027-07-10  5\n"
    "\n"
    "4 notes\n";

// A vault whose index was never built is indexed once, as the table query does, instead of
// answering as if no note matched.
TEST(Base, NeverIndexedVaultIsIndexedFirst) {
  // ExampleVault is not used here because its constructor builds the very index that has to be
  // missing.
  TempDir t;
  std::string root = t.str("vault");
  norv::e2e::copy_sample_vault(root);
  auto o = in_dir(root);
  auto r = run_norv({"base", "Crops.base"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAllCrops);
}

TEST(Base, ExampleBase) {
  ExampleVault v;
  auto r = v.base({"Crops.base"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAllCrops);
  EXPECT_EQ(r.err, "");

  // The Varieties cells contain commas, so CSV must quote them. Carrot, rated 3, is absent from
  // this view.
  r = v.base({"--view", "Best rated", "--format", "csv", "Crops.base"});
  EXPECT_EQ(r.out,
            "Name,Rating,Varieties\n"
            "Garlic,5,\"purple hardneck, white softneck\"\n"
            "Kale,4,\"black Tuscan, red-stemmed flat leaf\"\n"
            "Tomato,4,\"yellow cherry, red cherry, black beefsteak\"\n");

  r = v.base({"--view", "In the ground", "Crops.base"});
  EXPECT_NE(r.out.find("Kale  "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Tomato"), std::string::npos) << r.out;

  // View names are matched by exact case: "all crops" is not "All crops", and the message lists
  // the names that would work.
  r = v.base({"--view", "all crops", "Crops.base"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not in Crops.base; it has \"All crops\", \"In the ground\", \"Best rated\""), std::string::npos) << r.err;

  auto j = v.base({"--json", "Crops.base"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["path"], "Crops.base");
  ASSERT_EQ(doc["views"].size(), 3u);
  EXPECT_EQ(doc["views"][2]["rows"].size(), 3u);
  EXPECT_EQ(doc["tabs"][2]["limit"], 10);
  EXPECT_EQ(doc["file_filters"]["node"], "and");
  // Index 6 is the seventh column, the last one in the table above.
  EXPECT_EQ(doc["views"][0]["columns"][6]["display_name"], "Yield (kg)");
}

TEST(Base, EveryViewKindFromStdin) {
  ExampleVault v;
  const std::string yaml =
      "filters: 'file.inFolder(\"crops\")'\n"
      "views:\n"
      "  - {type: table, name: T, order: [file.name, yield_kg], summaries: {yield_kg: Sum}}\n"
      "  - {type: cards, name: C, image: cover}\n"
      "  - {type: list, name: L}\n"
      "  - {type: gallery, name: G}\n"
      "  - {type: kanban, name: K, groupBy: {property: status, direction: ASC}}\n"
      "  - {type: calendar, name: Cal, dateProperty: sown}\n"
      "  - {type: chart, name: Ch, chart: {type: bar}}\n"
      "  - {type: tasknotesKanban, name: P}\n";
  auto r = v.base({"--json", "-"}, yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["path"], "(stdin)");
  std::vector<std::string> kinds;
  for (const auto& view : doc["views"]) kinds.push_back(view["kind"]["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"table", "cards", "list", "gallery", "kanban", "calendar", "chart", "plugin"}));
  // Tomato's 18.5 and Carrot's 7.2 add up to 25.7; Kale and Garlic have no yield and add nothing.
  EXPECT_EQ(doc["views"][0]["columns"][1]["summary"], 25.7);
  // Groups are sorted upwards by status, so "growing" comes before "harvested" and "sown".
  EXPECT_EQ(doc["views"][4]["groups"][0]["key"], "growing");
  EXPECT_EQ(doc["views"][5]["date"], "note.sown");
  // The four crops were sown on four different days.
  EXPECT_EQ(doc["views"][5]["dates"].size(), 4u);
  // Text from standard input is embedded in the chart spec, not named as a file.
  std::string spec = doc["views"][6]["kind"]["spec"];
  EXPECT_TRUE(spec.starts_with("source:\n  base: |\n    filters: 'file.inFolder(\"crops\")'\n    views:\n")) << spec;
  EXPECT_TRUE(spec.ends_with("  view: Ch\ntype: bar\n")) << spec;
  EXPECT_EQ(doc["views"][7]["kind"]["approximate_as"]["kind"], "kanban");
  EXPECT_NE(r.err.find("norv: (stdin): view \"P\": unknown view type: tasknotesKanban (owned by a third-party plugin); "
                       "rendering it as a kanban loses only that plugin's cosmetics\n"),
            std::string::npos)
      << r.err;

  // The limit leaves one of the four notes, and the count in the heading follows it.
  auto t = v.base({"--view", "K", "--limit", "1", "-"}, yaml);
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_TRUE(t.out.starts_with("K  [kanban]\n\n")) << t.out;
  EXPECT_NE(t.out.find("(1 note)"), std::string::npos) << t.out;

  auto s = v.base({"--view", "T", "-"}, yaml);
  // This definition gives yield_kg no display name, so the label is made from the property name
  // instead of the "Yield (kg)" of Crops.base.
  EXPECT_TRUE(s.out.ends_with("\nYield Kg = 25.7\n")) << s.out;
}

TEST(Base, NoRunnableView) {
  ExampleVault v;
  // Even with nothing to show, JSON mode must print the document, so a caller gets its path along
  // with the failing status.
  auto j = v.base({"--json", "-"}, "views: []\n");
  EXPECT_NE(j.status, 0);
  EXPECT_TRUE(j.out.starts_with("{\n  \"path\": \"(stdin)\"")) << j.out;
  EXPECT_NE(j.err.find("(stdin): no runnable view; see the diagnostics above"), std::string::npos) << j.err;
  auto t = v.base({"-"}, "views: []\n");
  EXPECT_NE(t.status, 0);
  EXPECT_NE(t.err.find("(stdin): no runnable view"), std::string::npos) << t.err;
  // The list is never closed, so this is a YAML syntax error and must be reported as such, not as
  // a base without views.
  auto bad = v.base({"-"}, "views: [\n");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("norv: (stdin): Unable to parse your base file: "), std::string::npos) << bad.err;
}

}  // namespace
