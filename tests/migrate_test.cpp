// Whole-binary tests of `norv migrate`: dry run and real run in text and JSON, the applied
// count in vault.yaml, and the migrations that leave work pending.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct Vault : norv::e2e::TestVault {
  using TestVault::TestVault;
  // Reads the file afresh on each call, so a test can compare the count before and after a run.
  // The count comes back as text, and an empty string means the key was not found, which differs
  // from a recorded "0".
  std::string applied() const {
    std::string y = get(".norv/vault.yaml");
    size_t at = y.find("migrations: ");
    // The 12 is the length of "migrations: " with its trailing space. For "migrations: 4\n" the
    // newline lies at + 13, so the length is 13 - 12 = 1 and the result is "4". On a last line
    // without a newline, substr stops at the end of the text.
    return at == std::string::npos ? "" : y.substr(at + 12, y.find('\n', at) - at - 12);
  }
};

// The tag appears inline in a.md and capitalised in the frontmatter of b.md; plain.md has none and
// must stay out of the changed lists. The dry run check reads a.md's text by index 0, so keep it
// first.
const std::vector<std::pair<std::string, std::string>> kTasks = {
    {"a.md", "# A\n\nto do #task\n"},
    {"b.md", "---\ntags: [Task]\ntitle: B\n---\nbody\n"},
    {"plain.md", "nothing here\n"},
};

}  // namespace

TEST(Migrate, DryRunThenRun) {
  Vault v(kTasks);
  // Opening seeds the schema file; the dry run must leave it as it was.
  ASSERT_EQ(v.run({"migrate", "--dry-run"}).status, 0);
  std::string schema_before = v.get(".norv/properties.yaml");
  auto dry = v.run({"migrate", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Here 0003 reports a change because nothing has been written yet. In the real run below an
  // earlier migration has already declared `flagged`, so the same step reports a skip instead.
  EXPECT_EQ(dry.out,
            "0001  note-type  Declare the reserved `type` property in .norv/properties.yaml.\n"
            "      changed  .norv/properties.yaml\n"
            "0002  task-properties  Declare the task properties: status, priority, due, scheduled and six more.\n"
            "      changed  .norv/properties.yaml\n"
            "0003  task-flagged  Declare the `flagged` task property.\n"
            "      changed  .norv/properties.yaml\n"
            "0004  task-type-from-tag  Give every note tagged `task` the reserved `type: task`.\n"
            "      changed  a.md\n"
            "      changed  b.md\n"
            "\n"
            "dry run: nothing was written. Re-run without --dry-run to apply.\n");
  EXPECT_EQ(v.get(".norv/properties.yaml"), schema_before);
  EXPECT_EQ(v.get("a.md"), kTasks[0].second);
  EXPECT_EQ(v.applied(), "0");
  auto dj = nlohmann::json::parse(v.run({"--json", "migrate", "--dry-run"}).out);
  EXPECT_EQ(dj["applied_watermark"], 0);
  EXPECT_EQ(dj["dry_run"], true);
  for (const auto& m : dj["migrations"]) EXPECT_EQ(m["applied"], false) << m["name"];

  auto r = v.run({"--json", "migrate"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["applied_watermark"], 4);
  EXPECT_EQ(j["dry_run"], false);
  // Stops the test on a wrong size, since indexing a non-const json array past its end would pad
  // it with nulls.
  ASSERT_EQ(j["migrations"].size(), 4u);
  // A skip does not by itself leave work pending: this one is applied with nothing changed, and
  // the count still reaches 4.
  EXPECT_EQ(j["migrations"][2], nlohmann::json::parse(R"({"applied":true,"changed":[],"id":3,"name":"task-flagged",
      "pending_after":false,"skipped":[{"file":".norv/properties.yaml","reason":"`flagged` is already declared as checkbox; nothing to do"}],
      "summary":"Declare the `flagged` task property."})"));
  EXPECT_EQ(j["migrations"][3]["changed"], nlohmann::json::parse(R"(["a.md","b.md"])"));
  EXPECT_EQ(v.applied(), "4");
  // A note without frontmatter gains a new block above its text, while b.md gets the key after its
  // existing ones, with its tags untouched.
  EXPECT_EQ(v.get("a.md"), "---\ntype: task\n---\n# A\n\nto do #task\n");
  EXPECT_EQ(v.get("b.md"), "---\ntags: [Task]\ntitle: B\ntype: task\n---\nbody\n");
  std::string schema = v.get(".norv/properties.yaml");
  for (const char* key : {"type:", "status:", "priority:", "due:", "projects:", "group:", "flagged:"})
    EXPECT_NE(schema.find(key), std::string::npos) << key;

  auto again = v.run({"migrate"});
  EXPECT_EQ(again.out, "nothing to migrate (applied through 0004)\n");
  auto again_dry = v.run({"migrate", "--dry-run"});
  EXPECT_EQ(again_dry.out, "nothing to migrate (applied through 0004)\n");
}

TEST(Migrate, PendingWork) {
  // Both p.md and t.md use `type`, which gives the "2 notes" that block 0001. For 0004, t.md has a
  // type of its own and h.html cannot hold one.
  Vault v({{"p.md", "---\ntype: project\n---\n"},
           {"t.md", "---\ntype: Task\ntags: [task]\n---\n"},
           {"h.html", "<p>todo #task</p>\n"}});
  auto r = v.run({"migrate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0001  note-type  Declare the reserved `type` property in .norv/properties.yaml.\n"
                       "      skipped  .norv/properties.yaml: `type` is already in use by 2 notes \u2014 adopt it "
                       "from Settings > Properties\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("      skipped  t.md: invalid t.md: already typed as `Task`; a note's own type is yours to "
                       "change, not this migration's\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("      skipped  h.html: cannot safely edit frontmatter of h.html: html files have no "
                       "frontmatter; properties are a markdown convention\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(v.applied(), "0") << "a complete migration behind an incomplete one is not counted";
  auto j = nlohmann::json::parse(v.run({"--json", "migrate"}).out);
  ASSERT_EQ(j["migrations"].size(), 4u);
  // The count covers the unbroken run of finished migrations from 0001, so 0002 being applied does
  // not raise it above 0.
  EXPECT_EQ(j["migrations"][0]["pending_after"], true);
  EXPECT_EQ(j["migrations"][1]["applied"], true);
  EXPECT_EQ(j["applied_watermark"], 0);

  Vault none(Files{{"n.md", "plain\n"}});
  auto n = none.run({"migrate"});
  // Finding no task notes counts as finished, so the count still reaches 4.
  EXPECT_NE(n.out.find("0004  task-type-from-tag  Give every note tagged `task` the reserved `type: task`.\n"
                       "      nothing  #task: every task note already declares `type: task`\n"),
            std::string::npos)
      << n.out;
  EXPECT_EQ(none.applied(), "4");
}
