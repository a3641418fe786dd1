// Conflict sidecars: the names they take, the block that marks them, and the board form.
#include "sync/reconcile/sidecar.hpp"

#include <gtest/gtest.h>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "sync/tests/support.hpp"

using namespace norv::sync::reconcile;
using synctest::read_file;
using synctest::write_file;

namespace {

constexpr int64_t kAt = 1773479702000;  // 2026-03-14 09:15:02 UTC
// The instant of kAt in the compact form that sidecar names carry. The block inside a sidecar
// writes the same instant as 2026-03-14T09:15:02+00:00, so a change to kAt means changing both
// spellings.
const std::string kStamp = "20260314T091502Z";

// Member order matters: the directory exists before the vault opens it, and the vault is destroyed
// before the directory.
struct Fixture {
  synctest::TempDir dir{"norv-sidecar"};
  synctest::FixedClock clock{kAt};
  std::shared_ptr<norv::Vault> vault = norv::Vault::open_with(dir.path);
  std::string at(const std::string& p) const { return dir.path + "/" + p; }
};

}  // namespace

TEST(Sidecar, NamesFollowTheFile) {
  struct Row {
    std::string path, want;
  };
  // A lower-case `.md` and a `.canvas` in either case keep their stem, and the suffix comes out in
  // lower case. Other names, `Idea.MD` among them, stay whole and gain `.md`. The last row shows
  // `./` and doubled slashes being dropped first.
  const std::vector<Row> rows = {
      {"notes/idea.md", "notes/idea.conflict-" + kStamp + ".md"},
      {"Boards/Plan.CANVAS", "Boards/Plan.conflict-" + kStamp + ".canvas"},
      {"data/list.csv", "data/list.csv.conflict-" + kStamp + ".md"},
      {"idea.md", "idea.conflict-" + kStamp + ".md"},
      {"Idea.MD", "Idea.MD.conflict-" + kStamp + ".md"},
      {"./notes//idea.md", "notes/idea.conflict-" + kStamp + ".md"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    // Each row needs an empty vault: the first and last rows want the same name, and in a shared
    // one the last would get `-2`.
    Fixture f;
    std::filesystem::create_directories(f.dir.path + "/notes");
    std::filesystem::create_directories(f.dir.path + "/Boards");
    std::filesystem::create_directories(f.dir.path + "/data");
    EXPECT_EQ(write_conflict_sidecar(*f.vault, r.path, "x", "h", "Ann"), r.want);
    EXPECT_TRUE(std::filesystem::exists(f.at(r.want)));
  }
}

TEST(Sidecar, CountsUpToTheFirstFreeName) {
  Fixture f;
  const std::string plain = "notes/idea.conflict-" + kStamp + ".md";
  write_file(f.at(plain), "taken");
  // The plain name counts as the first, so numbering starts at 2. With 2 to 5 taken, the next
  // sidecar is `-6`.
  for (int n = 2; n <= 5; ++n) write_file(f.at("notes/idea.conflict-" + kStamp + "-" + std::to_string(n) + ".md"), "t");
  EXPECT_EQ(write_conflict_sidecar(*f.vault, "notes/idea.md", "x", "h", "Ann"),
            "notes/idea.conflict-" + kStamp + "-6.md");

  // The call above has just created `-6`, so filling resumes at 7 and leaves only `-999` free.
  for (int n = 7; n <= 998; ++n)
    write_file(f.at("notes/idea.conflict-" + kStamp + "-" + std::to_string(n) + ".md"), "t");
  EXPECT_EQ(write_conflict_sidecar(*f.vault, "notes/idea.md", "x", "h", "Ann"),
            "notes/idea.conflict-" + kStamp + "-999.md");
  try {
    // The plain name and 2 to 999 make 999 sidecars, so this call has no name left and must throw
    // instead of overwriting one.
    write_conflict_sidecar(*f.vault, "notes/idea.md", "x", "h", "Ann");
    FAIL() << "expected an error";
  } catch (const norv::Error& e) {
    EXPECT_STREQ(e.what(), ("invalid conflict sidecar: 999 sidecars already exist for notes/idea.md at " + kStamp).c_str());
  }
  EXPECT_EQ(read_file(f.at(plain)), "taken");
}

TEST(Sidecar, NoteBlockQuotesWhatYamlWouldMisread) {
  struct Row {
    std::string by, base_hash, by_line, hash_line;
  };
  // A colon followed by a space, a leading `@`, a trailing colon and an empty value each force
  // double quotes; plain words stay bare.
  const std::vector<Row> rows = {
      {"Ann", "abc", "  by: Ann\n", "  base_hash: abc\n"},
      {"Ann: team", "", "  by: \"Ann: team\"\n", "  base_hash: \"\"\n"},
      {"@ann", "x", "  by: \"@ann\"\n", "  base_hash: x\n"},
      {"ends:", "x", "  by: \"ends:\"\n", "  base_hash: x\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.by);
    Fixture f;
    // The text has front matter of its own, which must follow the block unchanged and not be
    // merged into it.
    auto p = write_conflict_sidecar(*f.vault, "idea.md", "---\ntitle: T\n---\nbody", r.base_hash, r.by);
    EXPECT_EQ(read_file(f.at(p)), "---\nnorv_conflict:\n  of: idea.md\n  at: 2026-03-14T09:15:02+00:00\n" + r.by_line +
                                      r.hash_line + "---\n\n---\ntitle: T\n---\nbody");
  }
}

TEST(Sidecar, BoardsCarryTheBlockAsTheirFirstMember) {
  Fixture f;
  // The board already holds a `norv_conflict` from an earlier conflict; it is replaced, not
  // repeated.
  auto p = write_conflict_sidecar(*f.vault, "plan.canvas",
                                  R"({"norv_conflict":{"of":"old"},"nodes":[],"edges":[]})", "h1", "Ann: team");
  auto want = norv::canvas::format::format(norv::canvas::json::parse(
      R"({"norv_conflict":{"of":"plan.canvas","at":"2026-03-14T09:15:02+00:00","by":"Ann: team","base_hash":"h1"},"nodes":[],"edges":[]})"));
  EXPECT_EQ(read_file(f.at(p)), want);

  // An array has no members to put the block in, so the text is written as it came, under the
  // usual board name.
  auto q = write_conflict_sidecar(*f.vault, "list.canvas", "[1, 2]", "h1", "Ann");
  EXPECT_EQ(q, "list.conflict-" + kStamp + ".canvas");
  EXPECT_EQ(read_file(f.at(q)), "[1, 2]");
}

TEST(Sidecar, RefusesPathsOutsideTheVault) {
  Fixture f;
  EXPECT_THROW(write_conflict_sidecar(*f.vault, "../elsewhere.md", "x", "h", "Ann"), norv::Error);
}
