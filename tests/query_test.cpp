// Whole-binary tests of `norv query` on a copy of the example vault: text, CSV and JSON output,
// grouping, sorting, limits, and the errors of a missing file or an invalid spec.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// The example vault copied into a temp folder and indexed once (query reads the index as it
// stands and never builds it).
struct ExampleVault {
  // Holds the folder that `root` points into, so paths derived from `root` belong to this struct's
  // own copy of the vault. Each test makes its own ExampleVault, and changes in one cannot reach
  // another.
  TempDir t;
  std::string root;
  ExampleVault() {
    root = t.str("vault");
    norv::e2e::copy_sample_vault(root);
  }
  void write(const std::string& rel, const std::string& text) const { norv::e2e::put(t, "vault/" + rel, text); }
  // Builds the index in-process through the library, not through the binary. A query after it
  // finds the index ready and prints no notice about building, which is why tests that expect an
  // empty error stream call this first. Call it after the last write(), or the new notes are
  // missing from the index.
  void index() const {
    auto v = norv::Vault::open_with(root);
    norv::reindex::whole_vault(*v, true);
  }
  // Takes the arguments by value because it puts `query` in front of them. Global flags such as
  // `--json` stand before the command in these tests, so those runs call run_norv directly instead
  // of this helper.
  norv::e2e::Run query(std::vector<std::string> args) const {
    args.insert(args.begin(), "query");
    return run_norv(args, in_dir(root));
  }
};

}  // namespace

// Column widths are shared by all groups: `status` is 9 wide even in the sown group because
// "harvested" sets it, and the last column is 20 wide for "Bed 1 - Brassicas.md". Kale's empty
// harvest_by is padded because cells follow it, while Tomato's empty last cell ends the line right
// after "2". The groups follow the first row of each in descending sowing date, not the alphabet.
const std::string kOverviewTable =
    "Crop overview\n"
    "\n"
    "status = sown  (1 note)\n"
    "file.name  status     family    sown        harvest_by  rating  file.tasks  bed.file.name\n"
    "---------  ---------  --------  ----------  ----------  ------  ----------  --------------------\n"
    "Garlic.md  sown       allium    2026-10-28  2027-07-10  5       3           Bed 3 - Alliums.md\n"
    "\n"
    "status = growing  (1 note)\n"
    "file.name  status     family    sown        harvest_by  rating  file.tasks  bed.file.name\n"
    "---------  ---------  --------  ----------  ----------  ------  ----------  --------------------\n"
    "Kale.md    growing    brassica  2026-05-20              4       2           Bed 1 - Brassicas.md\n"
    "\n"
    "status = harvested  (2 notes)\n"
    "file.name  status     family    sown        harvest_by  rating  file.tasks  bed.file.name\n"
    "---------  ---------  --------  ----------  ----------  ------  ----------  --------------------\n"
    "Carrot.md  harvested  root      2026-04-12  2026-09-30  3       1           Bed 2 - Roots.md\n"
    "Tomato.md  harvested  solanum   2026-03-08  2026-10-15  4       2\n"
    "\n"
    "4 notes\n";

// The CSV form carries the same rows in the same order but no title, group headings or note count.
// Empty cells keep their place: Kale has ",," for harvest_by and Tomato ends in a comma, so every
// line has eight fields.
const std::string kOverviewCsv =
    "file.name,status,family,sown,harvest_by,rating,file.tasks,bed.file.name\n"
    "Garlic.md,sown,allium,2026-10-28,2027-07-10,5,3,Bed 3 - Alliums.md\n"
    "Kale.md,growing,brassica,2026-05-20,,4,2,Bed 1 - Brassicas.md\n"
    "Carrot.md,harvested,root,2026-04-12,2026-09-30,3,1,Bed 2 - Roots.md\n"
    "Tomato.md,harvested,solanum,2026-03-08,2026-10-15,4,2,\n";

// The sample table: grouped by status, sorted by sowing date (newest first) inside the groups,
// a trailing empty cell leaves no trailing spaces, every output format.
TEST(Query, ExampleTableInEveryFormat) {
  ExampleVault v;
  v.index();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // empty: JSON, checked below
  };
  std::vector<Case> cases = {
      {"text by default", {"Crop overview.table"}, kOverviewTable},
      {"--format table", {"--format", "table", "Crop overview.table"}, kOverviewTable},
      {"--format csv", {"--format", "csv", "Crop overview.table"}, kOverviewCsv},
      {"--format json", {"--format", "json", "Crop overview.table"}, ""},
      {"--json", {"Crop overview.table"}, ""},
      {"--json wins over csv", {"--format", "csv", "Crop overview.table"}, ""},
      {"spec path below a folder", {"./Crop overview.table"}, kOverviewTable},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "query");
    // The case name decides how the case runs. A name starting with "--json" gets the global flag
    // before `query`; "--format json" does not match, since it starts with "--format". Renaming a
    // case can therefore change what it tests.
    if (std::string(c.name).rfind("--json", 0) == 0) args.insert(args.begin(), "--json");
    auto r = run_norv(args, in_dir(v.root));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.name;
      continue;
    }
    // Stops the test here on empty output, because back() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty()) << c.name;
    EXPECT_EQ(r.out.back(), '\n') << c.name;
    // Members in their fixed order, not sorted.
    size_t at = 0;
    for (const char* key : {"\"name\": \"Crop overview\"", "\"view\": \"table\"", "\"columns\"", "\"total\": 4",
                            "\"returned\": 4", "\"truncated\": false", "\"rows\"", "\"groups\""}) {
      // Each search starts where the previous key was found, so a key that comes too early in the
      // output is reported as missing. When a key is not found, `at` stays put and the remaining
      // keys are still checked.
      size_t found = r.out.find(key, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << key;
      if (found != std::string::npos) at = found;
    }
    auto j = nlohmann::json::parse(r.out);
    std::vector<std::string> paths;
    for (const auto& row : j["rows"]) paths.push_back(row["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"crops/Garlic.md", "crops/Kale.md", "crops/Carrot.md", "crops/Tomato.md"}))
        << c.name;
    // Row 1 is Kale and cell 4, counted from zero, is harvest_by. A missing value must be a JSON
    // null, not an empty string.
    EXPECT_TRUE(j["rows"][1]["cells"][4].is_null()) << c.name;
    ASSERT_EQ(j["groups"].size(), 3u) << c.name;
    EXPECT_EQ(j["groups"][2]["key"], "harvested") << c.name;
    EXPECT_EQ(j["groups"][2]["count"], 2) << c.name;
    // The indices point into the top-level `rows` array: Carrot is row 2 and Tomato row 3. Groups
    // refer to rows instead of repeating them.
    EXPECT_EQ(j["groups"][2]["row_indices"], nlohmann::json::array({2, 3})) << c.name;
    EXPECT_FALSE(j["groups"][0].contains("summaries")) << c.name;
  }
}

// Specs written beside the sample: empty results, limits, single rows, empty group keys, widths
// counted in characters and CSV quoting.
TEST(Query, LayoutCases) {
  ExampleVault v;
  // The label holds both double quotes and a comma. Text output shows it as it is, while CSV must
  // wrap it in quotes and double the inner ones.
  v.write("extra/A.md", "---\nlabel: 'say \"hi\", then go'\nsize: 1\n---\n");
  // Six characters of which five take two bytes and the euro sign three, so 13 bytes for 6
  // columns. Padding to the 17 columns of A's label takes 11 spaces, plus 2 between columns;
  // counting bytes would give only 4 plus 2.
  v.write("extra/B.md", "---\nlabel: \xc3\xa9\xc3\xa9\xe2\x82\xac\xc3\xb1\xc3\xbc\xc3\x9f\nsize: 2\n---\n");
  // Has no label at all, which covers the blank text cell, the leading comma in CSV and the
  // "(empty)" group heading.
  v.write("extra/C.md", "---\nsize: 3\n---\n");
  v.write("q/none.table", "name: Nothing\nfrom:\n  folder: no-such-folder\nselect: [file.name]\n");
  v.write("q/unnamed-none.table", "from:\n  folder: no-such-folder\nselect: [file.name]\n");
  // The four crops sort as Carrot, Garlic, Kale, Tomato, and the limit keeps the first two. The
  // sort is what makes the surviving rows predictable.
  v.write("q/limited.table", "from:\n  folder: crops\nselect: [file.name, rating]\nsort:\n  - prop: file.name\nlimit: 2\n");
  v.write("q/one.table", "from:\n  folder: crops\nwhere:\n  - prop: status\n    op: eq\n    value: sown\n"
                         "select: [file.name]\n");
  v.write("q/labels.table", "from:\n  folder: extra\nselect: [label, size]\nsort:\n  - prop: size\n");
  v.write("q/grouped.table", "from:\n  folder: extra\nselect: [size]\nsort:\n  - prop: size\ngroup: label\n");
  v.index();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string e6 = "\xc3\xa9\xc3\xa9\xe2\x82\xac\xc3\xb1\xc3\xbc\xc3\x9f";  // 6 characters, 12 bytes
  std::vector<Case> cases = {
      {"nothing matches", {"q/none.table"}, "Nothing\n\nno matching notes\n"},
      {"nothing matches, no name", {"q/unnamed-none.table"}, "no matching notes\n"},
      {"nothing matches, csv", {"--format", "csv", "q/none.table"}, "file.name\n"},
      {"limit cuts the rows", {"q/limited.table"},
       "file.name  rating\n---------  ------\nCarrot.md  3\nGarlic.md  5\n\n2 of 4 notes (limit 2)\n"},
      {"a single row", {"q/one.table"}, "file.name\n---------\nGarlic.md\n\n1 note\n"},
      {"widths in characters, text cells unquoted", {"q/labels.table"},
       "label              size\n-----------------  ----\nsay \"hi\", then go  1\n" + e6 +
           "             2\n                   3\n\n3 notes\n"},
      {"csv quoting", {"--format", "csv", "q/labels.table"},
       "label,size\n\"say \"\"hi\"\", then go\",1\n" + e6 + ",2\n,3\n"},
  };
  for (const auto& c : cases) {
    auto r = v.query(c.args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }

  // An absent group key reads "(empty)"; the heading names the group property.
  auto g = v.query({"q/grouped.table"});
  EXPECT_EQ(g.status, 0) << g.err;
  // Looks only for the heading lines, so the order of the groups and the layout of their rows are
  // left open here.
  EXPECT_NE(g.out.find("label = (empty)  (1 note)\n"), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("label = " + e6 + "  (1 note)\n"), std::string::npos) << g.out;

  struct JsonCase {
    const char* name;
    std::string spec;
    // `total` counts the matches before the limit and `returned` the rows left after it: 4 and 2
    // for the limited spec, with `truncated` true because they differ.
    uint64_t total, returned;
    bool truncated;
  };
  for (const auto& c : std::vector<JsonCase>{{"empty", "q/unnamed-none.table", 0, 0, false},
                                             {"limited", "q/limited.table", 4, 2, true}}) {
    auto r = run_norv({"--json", "query", c.spec}, in_dir(v.root));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["name"].is_null()) << c.name;
    EXPECT_EQ(j["total"], c.total) << c.name;
    EXPECT_EQ(j["returned"], c.returned) << c.name;
    EXPECT_EQ(j["truncated"], c.truncated) << c.name;
    EXPECT_EQ(j["rows"].size(), c.returned) << c.name;
    // A spec without grouping still has the `groups` member, as an empty array. Were it absent,
    // the lookup would yield null and this comparison would fail.
    EXPECT_EQ(j["groups"], nlohmann::json::array()) << c.name;
  }
}

TEST(Query, Errors) {
  ExampleVault v;
  v.write("bad-limit.table", "from:\n  folder: crops\nselect: [file.name]\nlimit: 0\n");
  v.write("bad-key.table", "from:\n  color: red\nselect: [file.name]\n");
  v.index();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // exact, or a prefix when it ends in "*"
  };
  // The arguments include `query` themselves, so a case controls the whole command line. Status 1
  // stands for a file or spec that cannot be used, status 2 for a combination of arguments that
  // makes no sense.
  std::vector<Case> cases = {
      {"missing file", {"query", "nope.table"}, 1, "norv: no such file in vault: nope.table\n"},
      {"outside the vault", {"query", "../elsewhere.table"}, 1, "norv: ../elsewhere.table is not inside the vault\n"},
      {"limit out of range", {"query", "bad-limit.table"}, 1, "norv: limit must be between 1 and 10000 (got 0)\n"},
      {"unknown key", {"query", "bad-key.table"}, 1, "norv: unknown `from` key \"color\"*"},
      {"import of a missing base", {"query", "--import-base", "nope.base"}, 1, "norv: no such file in vault: nope.base\n"},
      {"force without import", {"query", "Crops.table", "--force"}, 2, "*"},
      {"neither spec nor import", {"query"}, 2, "*"},
      {"both spec and import", {"query", "a.table", "--import-base", "Crops.base"}, 2, "*"},
  };
  for (const auto& c : cases) {
    auto r = run_norv(c.args, in_dir(v.root));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // An expected text must not be empty, since back() needs a character. A lone "*" leaves an
    // empty prefix that matches everything, so for those cases the check that some error was
    // printed does the work.
    if (c.err.back() == '*') {
      std::string prefix = c.err.substr(0, c.err.size() - 1);
      EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << c.name << ": " << r.err;
      EXPECT_FALSE(r.err.empty()) << c.name;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
  // With --json the error is the JSON error object on standard output.
  auto r = run_norv({"--json", "query", "nope.table"}, in_dir(v.root));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"code\":1,\"error\":\"no such file in vault: nope.table\",\"ok\":false}\n");
  // None of the refused runs above, including the one that names Crops.base for import, may leave
  // a Crops.table behind.
  EXPECT_FALSE(fs::exists(fs::path(v.root) / "Crops.table"));
}

TEST(Query, BuildsANeverBuiltIndexOnce) {
  {
    ExampleVault v;  // no cache yet
    auto r = v.query({"Crop overview.table"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kOverviewTable);
    // The notice goes to the error stream, so standard output is still exactly the table and can
    // be piped. The second run below finds the cache and must stay silent.
    EXPECT_EQ(r.err, "norv: cache is empty, building it once\u2026\n");
    r = v.query({"Crop overview.table"});
    EXPECT_EQ(r.out, kOverviewTable);
    EXPECT_EQ(r.err, "");
  }
  {
    ExampleVault v;
    // A fresh vault is needed, because the block above has already built its cache. With `--json`
    // the same first build happens without the notice.
    auto r = run_norv({"--json", "query", "Crop overview.table"}, in_dir(v.root));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(nlohmann::json::parse(r.out).empty()) << r.out;
  }
  {
    // A spec that does not parse fails before anything is built.
    ExampleVault v;
    auto r = v.query({"nope.table"});
    EXPECT_EQ(r.err, "norv: no such file in vault: nope.table\n");
    // The missing spec is found before the cache is created, so a mistyped name costs no indexing
    // and leaves no file.
    EXPECT_FALSE(fs::exists(fs::path(v.root) / ".norv/cache.sqlite3"));
  }
  {
    // A vault without notes is built once, not announced again on every call.
    TempDir t, spec;
    fs::create_directories(t.path / ".norv");
    norv::e2e::put(spec, "q.table", "from:\n  folder: crops\nselect: [file.name]\n");
    auto opts = in_dir(t.str());
    // The spec comes in on standard input, through `-`, from a second temp folder. That keeps the
    // vault itself empty but for its `.norv` folder.
    opts.stdin_path = spec.str("q.table");
    auto first = run_norv({"query", "-"}, opts);
    EXPECT_EQ(first.err.rfind("norv: cache is empty", 0), 0u) << first.err;
    auto second = run_norv({"query", "-"}, opts);
    // Compared with the first run instead of a fixed number: the point is that repeating the query
    // changes nothing but the notice.
    EXPECT_EQ(second.status, first.status);
    EXPECT_EQ(second.err.find("cache is empty"), std::string::npos) << second.err;
  }
}
