// The spaces command in-process: its listing in both forms, whose registry it reads, what
// relocating reports, and the lease it keeps fresh while a relocation takes long.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/spaces.hpp"
#include "cli/tests/shared/support.hpp"
#include "core/error.hpp"
#include "sync/lease.hpp"

namespace sharedtest {
namespace {

using norv::cli::commands::run_spaces;
namespace app = norv::cli::app;

// Runs the spaces command in this process against a temporary vault, checking its text and JSON
// output, which user's registry it picks and what relocating leaves on disk. The fixture turns one
// command into its captured output or its error text. Environment variables are process-wide, so
// this guard sets or unsets one for a scope and unsets it at the end, without bringing an earlier
// value back.
struct Env {
  const char* name;
  explicit Env(const char* n, const char* value) : name(n) {
    if (value) ::setenv(n, value, 1);
    else ::unsetenv(n);
  }
  ~Env() { ::unsetenv(name); }
};

class Spaces : public ::testing::Test {
 protected:
  synctest::TempDir t{"norv-spaces"};
  // A value set in the shell running the tests would otherwise decide whose registry is read.
  void SetUp() override { ::unsetenv("NORV_ACCOUNT_ID"); }
  std::string run(app::SpacesCommand cmd, bool json = false) {
    app::Cli cli;
    cli.json = json;
    ::testing::internal::CaptureStdout();
    // The capture has to be ended on the error path too: GoogleTest allows one stdout capture at a
    // time, and one left open would abort the next run.
    try {
      run_spaces(cli, cmd, t.path);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
  std::string failure(app::SpacesCommand cmd) {
    try {
      run(cmd);
    } catch (const norv::Error& e) {
      return e.what();
    }
    // Reached when the command did not fail, so an unexpected success shows up as an empty text in
    // the comparison.
    return "";
  }
};

TEST_F(Spaces, ListShowsEveryRegistryInByteOrder) {
  EXPECT_EQ(run(app::spaces::List{}), "no shared spaces are mounted in this vault\n");
  EXPECT_EQ(run(app::spaces::List{}, true), "{\n  \"spaces\": []\n}\n");
  synctest::write_file(fs::path(t.path) / "team/n.md", "n");
  synctest::write_file(fs::path(t.path) / "Plan.md", "p");
  // An empty prefix mounts the whole vault, listed as "(the whole vault)" with kind "vault".
  // "team" is a folder on disk, and gets its kind from that.
  write_registry(t.path, {{1, "team", "Team"}, {2, "", "All"}}, "zed");
  // Written by hand because write_registry gives each entry the role "editor". Here an empty role
  // must be listed as "member", and a prefix leading out of the vault must be listed as invalid,
  // not dropped.
  synctest::write_file(ns::space::registry_path(t.path, "amy"),
                       "{\"version\": 1, \"spaces\": [{\"vault_id\": \"" + norv::json::uuid_text(space_id(3)) +
                           "\", \"prefix\": \"Plan.md\", \"name\": \"Plan\", \"role\": \"\"}, {\"vault_id\": \"" +
                           norv::json::uuid_text(space_id(4)) +
                           "\", \"prefix\": \"../out\", \"name\": \"Bad\", \"role\": \"owner\"}]}");
  std::string id1 = norv::json::uuid_text(space_id(1)), id2 = norv::json::uuid_text(space_id(2)),
              id3 = norv::json::uuid_text(space_id(3)), id4 = norv::json::uuid_text(space_id(4));
  // The byte order is that of the user names: amy comes before zed though written later. Within
  // one registry the stored order stays, so "Plan.md" precedes "../out", which would sort first.
  EXPECT_EQ(run(app::spaces::List{}),
            "Plan.md  ←  “Plan”  member, note  [" + id3 + "]  user amy\n" +
                "../out  ←  “Bad”  owner, invalid prefix  [" + id4 + "]  user amy\n" +
                "team  ←  “Team”  editor, folder  [" + id1 + "]  user zed\n" +
                "(the whole vault)  ←  “All”  editor, vault  [" + id2 + "]  user zed\n");
  // Naming a user leaves the other registries out, so two of the four entries remain. Values the
  // registry does not hold, such as "joined_at", appear as null.
  auto j = nlohmann::json::parse(run(app::spaces::List{{"zed"}}, true));
  ASSERT_EQ(j["spaces"].size(), 2u);
  EXPECT_EQ(j["spaces"][1].dump(),
            "{\"joined_at\":null,\"kind\":\"vault\",\"name\":\"All\",\"prefix\":\"\",\"remote\":null,\"role\":\"editor\","
            "\"user\":\"zed\",\"vault_id\":\"" + id2 + "\"}");
}

TEST_F(Spaces, WhoseRegistryComesFromUserOrTheEnvironment) {
  std::string upper = kUser;
  // The cast is needed because toupper is defined only for values of unsigned char and for EOF.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  synctest::write_file(fs::path(t.path) / "team/n.md", "n");
  write_registry(t.path, {{1, "team", "Team"}});
  struct Case {
    const char* what;
    const char* env;
    std::optional<std::string> user;
    std::string listed_or_error;
  };
  // A case that finds the registry expects "user " and the lower-case id in the listing. The same
  // bad variable is harmless once a user is given, and an error when it is the sole source.
  std::vector<Case> cases = {
      {"an upper-case id names the lower-case folder", upper.c_str(), std::nullopt, "user " + kUser},
      {"blank counts as unset", "  ", std::nullopt, "user " + kUser},
      {"--user skips the variable", "not-a-uuid", std::string("nobody"), "no shared spaces are mounted in this vault"},
      {"a variable that is no id", "not-a-uuid", std::nullopt,
       "invalid NORV_ACCOUNT_ID: `not-a-uuid` is not an account id (a UUID)"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the variable is unset again by the time the relocate
    // check below runs.
    Env env("NORV_ACCOUNT_ID", c.env);
    std::string got;
    try {
      got = run(app::spaces::List{{c.user}});
    } catch (const norv::Error& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(c.listed_or_error), std::string::npos) << c.what << ": " << got;
  }
  // Listing can cover all registries, but relocating needs one user: with neither the option nor
  // the variable it refuses.
  EXPECT_EQ(failure(app::spaces::Relocate{}),
            "invalid spaces: whose mounts? pass --user <account id> or set NORV_ACCOUNT_ID");
}

TEST_F(Spaces, RelocateReportsMovesAndLeavesUntouchedVaultsAlone) {
  synctest::write_file(fs::path(t.path) / "old/n.md", "n");
  write_registry(t.path, {{1, "new", "Team"}});
  // The files are in "old" and the registry says "new", yet nothing moves: without a recorded
  // state there is no earlier mount to compare with.
  EXPECT_EQ(run(app::spaces::Relocate{{kUser}}), "every shared space is where its registry says\n")
      << "no space has state on this device";
  EXPECT_FALSE(fs::exists(ns::state::runner_path(t.path))) << "and no lease was taken";
  // Now the state gives the old mount, and the same command finds a difference to act on.
  seed_space_state(t.path, 1, "old");
  // An event line printed beside the result would make this parse throw, so it also checks that
  // the output is a single JSON value.
  auto j = nlohmann::json::parse(run(app::spaces::Relocate{{kUser}}, true));
  EXPECT_EQ(j["moves"].dump(), "[{\"from\":\"old\",\"outcome\":\"moved\",\"reason\":\"\",\"to\":\"new\",\"vault_id\":\"" +
                                   norv::json::uuid_text(space_id(1)) + "\"}]")
      << "no event line with --json";
  EXPECT_TRUE(fs::exists(fs::path(t.path) / "new/n.md"));
  EXPECT_FALSE(fs::exists(ns::state::runner_path(t.path)));
}

// The relocation outlasts the 30 s after which a lease that is not beaten counts as stale: the
// keeper's beats keep it live, so a runner starting meanwhile is refused.
TEST_F(Spaces, ALongRelocationKeepsItsLeaseLive) {
  synctest::write_file(fs::path(t.path) / "old/n.md", "n");
  write_registry(t.path, {{1, "new", "Team"}});
  seed_space_state(t.path, 1, "old");
  // The clock moves only when the test moves it, so the lease's age depends on the 31 s step below
  // and not on the machine's speed.
  synctest::FixedClock clock(1'800'000'000'000);
  bool live_after = false;
  // Runs inside the relocation, while the command holds its lease, and so stands for a move that
  // takes long.
  norv::cli::commands::spaces::testing::during_relocate = [&] {
    // One second past the 30 s limit: the beat written before this step is stale by now, and only
    // a new one can make the lease live.
    synctest::fixed_ms() += 31'000;
    // The next beat stamps the moved-on clock.
    for (int i = 0; i < 100; ++i) {
      auto l = ns::state::Lease::read(t.path);
      if (l && l->heartbeat_ms == synctest::fixed_ms()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto l = ns::state::Lease::read(t.path);
    // A missing lease counts as not live, so the result stays false if the file was never written
    // or is already gone.
    live_after = l && l->live(ns::state::lease_now_ms());
  };
  run(app::spaces::Relocate{{kUser}});
  // The hook is global and holds references to this test's locals, so it must not outlast them.
  norv::cli::commands::spaces::testing::during_relocate = nullptr;
  EXPECT_TRUE(live_after);
  EXPECT_FALSE(fs::exists(ns::state::runner_path(t.path))) << "released when done";
}

}  // namespace
}  // namespace sharedtest
