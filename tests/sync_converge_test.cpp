// Two devices syncing through the stand-in service as a user runs them, in the situations that
// used to leave them stuck or apart: a commit the server called stale, a file whose index row
// lags behind it, a move onto a name the other device took meanwhile, a damaged object on the
// server, a registry entry that does not read, a name that holds a line break, temporaries of a
// killed run, and a server that keeps refusing the token.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"
#include "tests/paths.hpp"

using norv::e2e::TempDir;
using norv::e2e::TestVault;
using norv::fakes::sync::FakeSyncProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace norv::e2e::sync_support;

namespace {

class SyncConverge : public ::testing::Test {
 protected:
  TempDir tls;
  std::unique_ptr<FakeSyncProcess> fake;
  void SetUp() override {
    fake = std::make_unique<FakeSyncProcess>(std::vector<std::string>{"--tls-dir", tls.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(fake->started()) << fake->stderr_text();
  }
  norv::e2e::Run once(const TestVault& v) { return run_in(v, {"sync", "start", "--once"}, sync_env(*fake)); }
  nlohmann::json ops() { return fake->command("state")["state"]["vaults"][kVaultId]["ops"]; }
};

TEST_F(SyncConverge, ACommitTheServerCalledStaleIsPlannedAgainstTheNewHistory) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "shared\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_EQ(once(a).status, 0);
  ASSERT_EQ(once(b).status, 0);

  b.put("from-b.md", "written on b\n");
  ASSERT_TRUE(fake->command("fault refuse stale")["ok"].get<bool>());
  auto first = once(b);
  ASSERT_EQ(first.status, 0) << first.err;
  // Meanwhile the other device moves the history on.
  a.put("from-a.md", "written on a\n");
  ASSERT_EQ(once(a).status, 0);

  auto again = once(b);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("pushed 1 op(s)"), std::string::npos) << again.out;
  EXPECT_EQ(b.get("from-a.md"), "written on a\n");
  ASSERT_EQ(once(a).status, 0);
  EXPECT_EQ(a.get("from-b.md"), "written on b\n");
  auto status = run_in(b, {"--json", "sync", "status"}, {});
  EXPECT_EQ(nlohmann::json::parse(status.out)["pending_ops"], 0) << status.out;
}

// The index row of a file can lag behind the file (a size and time that match an older read);
// the file as it is decides, and content the server holds for the path is never sent again.
TEST_F(SyncConverge, ContentTheServerHoldsForThePathIsNotCommittedAgain) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "aaaa\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_EQ(once(a).status, 0);
  ASSERT_EQ(once(b).status, 0);
  ASSERT_EQ(ops().size(), 1u);

  // b's index learns a version that never syncs, then the file is back as synced, same size
  // and time, so the index keeps the other version's hash.
  b.put("n.md", "bbbb\n");
  ASSERT_EQ(run_in(b, {"index"}, {}).status, 0);
  const auto stamp = fs::last_write_time(b.dir.path / "n.md");
  b.put("n.md", "aaaa\n");
  fs::last_write_time(b.dir.path / "n.md", stamp);

  auto r = once(b);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pushed 0 op(s)"), std::string::npos) << r.out;
  EXPECT_EQ(ops().size(), 1u) << ops().dump();
  // A real edit still goes up, once.
  b.put("n.md", "cccc edited\n");
  ASSERT_EQ(once(b).status, 0);
  ASSERT_EQ(ops().size(), 2u) << ops().dump();
  ASSERT_EQ(once(a).status, 0);
  EXPECT_EQ(a.get("n.md"), "cccc edited\n");
}

// One device renames x.md to y.md while the other makes a y.md of its own: whichever reaches
// the server first, both end with the same two notes and neither is replaced.
TEST_F(SyncConverge, AMoveOntoANameTheOtherDeviceTookConvergesOnBoth) {
  for (bool mover_first : {true, false}) {
    SCOPED_TRACE(mover_first ? "the move reaches the server first" : "the new y.md reaches the server first");
    TempDir tls2;
    FakeSyncProcess server({"--tls-dir", tls2.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(server.started()) << server.stderr_text();
    TestVault a(std::vector<std::pair<std::string, std::string>>{{"x.md", "the moved note\n"}});
    TestVault b(std::vector<std::pair<std::string, std::string>>{});
    enrol(a, server.url(), "laptop");
    enrol(b, server.url(), "desktop");
    auto run = [&](const TestVault& v) {
      auto r = run_in(v, {"sync", "start", "--once"}, sync_env(server));
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      return r;
    };
    run(a);
    run(b);
    ASSERT_EQ(b.get("x.md"), "the moved note\n");

    fs::rename(a.dir.path / "x.md", a.dir.path / "y.md");
    b.put("y.md", "b's own y\n");
    const TestVault& first = mover_first ? a : b;
    const TestVault& second = mover_first ? b : a;
    for (int round = 0; round < 2; ++round) {
      run(first);
      run(second);
    }
    auto ta = tree(a), tb = tree(b);
    EXPECT_EQ(ta, tb) << "a: " << dump(ta) << "\nb: " << dump(tb);
    ASSERT_EQ(ta.size(), 2u) << dump(ta);
    EXPECT_EQ(ta["y.md"], "b's own y\n");
    auto moved = std::find_if(ta.begin(), ta.end(), [](const auto& kv) { return kv.first != "y.md"; });
    EXPECT_EQ(moved->first.rfind("y.conflict-", 0), 0u) << moved->first;
    EXPECT_EQ(moved->second, "the moved note\n");
  }
}

// A blob stored damaged on the server: the op that needs it is set aside and told, the other
// notes arrive, later runs are not stopped by it, and a new version of the note comes through.
TEST_F(SyncConverge, ADamagedObjectOnTheServerIsSetAsideWhileTheOtherNotesArrive) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"bad.md", "stored damaged\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_TRUE(fake->command("fault corrupt-stored")["ok"].get<bool>());
  ASSERT_EQ(once(a).status, 0);
  a.put("good.md", "arrives\n");
  a.put("also.md", "arrives too\n");
  ASSERT_EQ(once(a).status, 0);

  for (int i = 0; i < 2; ++i) {
    auto r = once(b);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (i == 0) {
      EXPECT_NE(r.out.find("Could not apply bad.md: its content from the server is damaged"), std::string::npos) << r.out;
      auto st = run_in(b, {"sync", "status"}, {});
      EXPECT_NE(st.out.find("error   bad.md could not be applied"), std::string::npos) << st.out;
    }
  }
  EXPECT_EQ(b.get("good.md"), "arrives\n");
  EXPECT_EQ(b.get("also.md"), "arrives too\n");
  EXPECT_FALSE(fs::exists(b.dir.path / "bad.md"));

  a.put("bad.md", "stored whole this time\n");
  ASSERT_EQ(once(a).status, 0);
  ASSERT_EQ(once(b).status, 0);
  EXPECT_EQ(b.get("bad.md"), "stored whole this time\n");
}

TEST_F(SyncConverge, AnEntryOfTheSpacesListThatDoesNotReadIsToldAndTheRestRuns) {
  const std::string account = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aaa";
  TestVault v(std::vector<std::pair<std::string, std::string>>{
      {"mine.md", "mine\n"},
      {"other/kept-out.md", "in the unreadable entry's folder\n"},
      {".norv/users/" + account + "/spaces.json",
       "{\"version\": 1, \"spaces\": [{\"vault_id\": \"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4bbb\", \"prefix\": "
       "\"team\", \"name\": \"Team\", \"role\": \"editor\"}, {\"vault_id\": 42, \"prefix\": \"other\"}]}"}});
  v.put("team/theirs.md", "theirs\n");
  enrol(v, fake->url(), "laptop");
  auto env = sync_env(*fake);
  env["NORV_ACCOUNT_ID"] = account;
  TempDir io;
  norv::e2e::Background bg(v, {"sync", "start"}, env, io.str());
  const std::string told = "is not synced: entry 2 of .norv/users/" + account + "/spaces.json does not read";
  const std::string team = "\u201cTeam\u201d is not syncing";
  ASSERT_TRUE(eventually([&] {
    auto out = norv::e2e::slurp(bg.out_path);
    return out.find(told) != std::string::npos && out.find(team) != std::string::npos &&
           out.find("Fully synced") != std::string::npos;
  })) << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  ASSERT_EQ(run_in(v, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(60s), 0);
  // The vault's note and the registry went up; neither mounted folder's note did.
  std::vector<uint64_t> sizes;
  for (const auto& op : ops()) sizes.push_back(op["size"].get<uint64_t>());
  std::sort(sizes.begin(), sizes.end());
  ASSERT_EQ(sizes.size(), 2u) << ops().dump();
  EXPECT_EQ(sizes[0], 5u);
}

TEST_F(SyncConverge, ANameWithALineBreakCannotPrintALineOfItsOwn) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"x\nDeleted plain.md", "odd name\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_EQ(once(a).status, 0);
  auto r = once(b);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(b.get("x\nDeleted plain.md"), "odd name\n");
  EXPECT_NE(r.out.find("Downloaded x\uFFFDDeleted plain.md\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nDeleted plain.md"), std::string::npos) << r.out;
}

// A name this device holds but the others refuse is never sent: the sender says why, once per
// path, and the other device neither sees it nor has anything to drop.
TEST_F(SyncConverge, ANameOtherDevicesRefuseIsNotUploadedAndTheSenderSaysSo) {
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {{"a\\b.md", "contains a backslash; vault paths are /-separated"},
                        {"C:/x.md", "has a Windows drive-letter component"}};
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"fine.md", "fine\n"}});
  for (const auto& c : cases) a.put(c.path, std::string("held here only: ") + c.path + "\n");
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  auto r = once(a);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& c : cases) {
    const std::string told = std::string("Not uploading ") + c.path + ": other devices cannot hold its name (" + c.why + ")";
    size_t at = r.out.find(told);
    EXPECT_NE(at, std::string::npos) << c.path << "\n" << r.out;
    if (at != std::string::npos) EXPECT_EQ(r.out.find(told, at + 1), std::string::npos) << "told twice: " << c.path;
  }
  EXPECT_EQ(ops().size(), 1u) << ops().dump();
  auto got = once(b);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(tree(b), (std::map<std::string, std::string>{{"fine.md", "fine\n"}})) << dump(tree(b));
  EXPECT_EQ(got.err.find("could not be applied"), std::string::npos) << got.err;
}

TEST_F(SyncConverge, TemporariesOfAProcessThatIsGoneAreRemovedByTheNextRun) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "note\n"}});
  enrol(v, fake->url(), "laptop");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = "sub/.big.bin.norv-tmp-" + std::to_string(gone) + "-1f2e3d";
  const std::string alive = ".n.md.norv-tmp-" + std::to_string(::getpid()) + "-abc";
  const std::string fresh = ".m.md.norv-tmp-" + std::to_string(gone) + "-abd";
  const std::string lookalike = "notes.norv-tmp-" + std::to_string(gone) + "-abc.md";
  for (const auto& p : {dead, alive, fresh, lookalike}) v.put(p, "partial download");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& p : {dead, alive, lookalike}) fs::last_write_time(v.dir.path / p, old);
  auto r = once(v);
  ASSERT_EQ(r.status, 0) << r.err;
  // A writer that is gone left its temporary behind, however recently it wrote it.
  EXPECT_FALSE(fs::exists(v.dir.path / dead));
  EXPECT_FALSE(fs::exists(v.dir.path / fresh));
  // A living writer's and a note that only looks like one stay.
  EXPECT_TRUE(fs::exists(v.dir.path / alive));
  EXPECT_TRUE(fs::exists(v.dir.path / lookalike));
}

// A token the server keeps refusing is retried for ever; the status says what and since when.
TEST_F(SyncConverge, ARepeatedFatalServerErrorIsShownWithItsCount) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "note\n"}});
  enrol(v, fake->url(), "laptop");
  TempDir io;
  norv::e2e::Background bg(v, {"sync", "start"}, sync_env(*fake, "revoked-token"), io.str());
  std::string shown;
  ASSERT_TRUE(eventually([&] {
    shown = run_in(v, {"sync", "status"}, {}).out;
    return shown.find("(repeated ") != std::string::npos;
  })) << shown << norv::e2e::slurp(bg.out_path);
  EXPECT_NE(shown.find("error   server error bad_token"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" times since "), std::string::npos) << shown;
  ASSERT_EQ(run_in(v, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(60s), 0);
}

}  // namespace

namespace {

// Replaces everything in `to` with a copy of `from`, as a backup tool restores a folder.
void put_back(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(to)) fs::remove_all(e.path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The two folders trade places.
void swap_folders(const fs::path& x, const fs::path& y, const fs::path& spare) {
  fs::rename(x, spare);
  fs::rename(y, x);
  fs::rename(spare, y);
}

std::map<std::string, std::string> tree_at(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel.rfind(".norv", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = norv::e2e::slurp(it->path().string());
  }
  return out;
}

// A vault put back from a copy of itself taken earlier, its .norv/ included: what it pushed
// after that copy comes back to it as to any other device, a note made, one deleted, one edited.
TEST_F(SyncConverge, AVaultRestoredFromAnEarlierCopyOfItselfTakesInWhatItPushedSince) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"keep.md", "kept\n"}, {"gone.md", "to be deleted\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_EQ(once(a).status, 0);
  ASSERT_EQ(once(b).status, 0);
  TempDir backup;
  fs::copy(a.dir.path, backup.path / "v", fs::copy_options::recursive);

  a.put("made.md", "made after the copy\n");
  fs::remove(a.dir.path / "gone.md");
  a.put("keep.md", "kept\nedited after the copy\n");
  ASSERT_EQ(once(a).status, 0);

  put_back(backup.path / "v", a.dir.path);
  for (int i = 0; i < 2; ++i) {
    auto r = once(a);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  ASSERT_EQ(once(b).status, 0);
  EXPECT_EQ(a.get("made.md"), "made after the copy\n");
  EXPECT_FALSE(fs::exists(a.dir.path / "gone.md"));
  EXPECT_EQ(a.get("keep.md"), "kept\nedited after the copy\n");
  EXPECT_EQ(tree(a), tree(b)) << dump(tree(a)) << "\n---\n" << dump(tree(b));
}

// Two copies of one vault folder, both with its sync identity, take turns at the same path
// (copied to another machine at the same path, or swapped back and forth here): each syncs
// between the swaps and takes in what the other made, and a third device ends with the same.
TEST_F(SyncConverge, TwoCopiesOfOneVaultSwappedAtOnePathTakeInEachOthersChanges) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"base.md", "base\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_EQ(once(a).status, 0);
  ASSERT_EQ(once(b).status, 0);
  TempDir other, spare;
  const fs::path copy = other.path / "v";
  fs::copy(a.dir.path, copy, fs::copy_options::recursive);

  std::map<std::string, std::string> made;
  for (int round = 0; round < 4; ++round) {
    const std::string name = "round-" + std::to_string(round) + ".md";
    made[name] = "made in round " + std::to_string(round) + " by copy " + std::to_string(round % 2) + "\n";
    a.put(name, made[name]);
    if (round == 2) a.put("base.md", "base\nedited by copy 0\n");
    auto r = once(a);
    ASSERT_EQ(r.status, 0) << "round " << round << ": " << r.out << r.err;
    swap_folders(a.dir.path, copy, spare.path / "x");
  }
  for (int turn = 0; turn < 2; ++turn) {
    auto r = once(a);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    swap_folders(a.dir.path, copy, spare.path / "x");
  }
  ASSERT_EQ(once(b).status, 0);
  for (const auto& [name, text] : made) EXPECT_EQ(b.get(name), text) << name;
  EXPECT_EQ(b.get("base.md"), "base\nedited by copy 0\n");
  EXPECT_EQ(tree(a), tree(b)) << dump(tree(a)) << "\n---\n" << dump(tree(b));
  EXPECT_EQ(tree_at(copy), tree(b)) << dump(tree_at(copy)) << "\n---\n" << dump(tree(b));
}

}  // namespace
