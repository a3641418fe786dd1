// Whole-binary tests of notes whose names on disk are in NFD, as notes copied from a Mac are:
// every command names them by their NFC vault path and a write keeps the name on disk; between
// two devices syncing through the stand-in service such a note goes both ways, and a pulled name
// that such a file already holds is that file, not a new one beside it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"

using norv::e2e::Background;
using norv::e2e::slurp;
using norv::e2e::TempDir;
using norv::e2e::TestVault;
using norv::fakes::sync::FakeSyncProcess;
namespace fs = std::filesystem;

using namespace norv::e2e::sync_support;

namespace {

const std::string kNfc = "Caf\xc3\xa9.md";
const std::string kNfd = "Cafe\xcc\x81.md";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != ".norv") out.insert(e.path().filename().string());
  return out;
}

// A line appended to a file, named by its bytes on disk.
void append(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// Everything a device holds that could keep a line: its files and the versions it set aside.
std::string kept_by(const TestVault& v) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(v.dir.path)) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), v.dir.path).string();
    if (rel.rfind(".norv/", 0) == 0 && rel.rfind(".norv/conflicts/", 0) != 0 && rel.rfind(".norv/trash/", 0) != 0) continue;
    all += slurp(e.path().string());
  }
  return all;
}

// A device's files by vault path, for the one NFD name these tests give; two files for one path
// show as a key of their own.
std::map<std::string, std::string> by_vault_path(const TestVault& v) {
  const std::string nfd = "cafe\xcc\x81", nfc = "caf\xc3\xa9";
  std::map<std::string, std::string> out;
  for (const auto& [on_disk, bytes] : tree(v)) {
    std::string rel = on_disk;
    for (size_t at = rel.find(nfd); at != std::string::npos; at = rel.find(nfd, at + nfc.size())) rel.replace(at, nfd.size(), nfc);
    if (!out.emplace(rel, bytes).second) out["two files for " + rel] = "";
  }
  return out;
}

}  // namespace

TEST(NfdNames, TheCommandsSeeANoteNamedInNfd) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{kNfd, "---\ntags: [menu]\n---\nCroissant quinoa\n"},
                                                                {"Home.md", "see [[Caf\xc3\xa9]]\n"}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out_has;
  };
  for (const auto& c : std::vector<Case>{
           {"index", {"index"}, "updated 4"},  // the two notes and the two configuration files
           {"tree", {"tree"}, kNfc + "  "},
           {"search", {"search", "quinoa"}, kNfc},
           {"tag search", {"search", "tag:menu"}, kNfc},
           {"read", {"note", "read", kNfc}, "Croissant quinoa\n"},
           {"read by the NFD name", {"note", "read", kNfd}, "Croissant quinoa\n"},
           {"backlinks", {"links", kNfc, "--backlinks"}, "Home.md"},
           {"properties", {"prop", "get", kNfc, "tags"}, "menu"},
       }) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.name << ": " << r.out;
  }
  auto check = v.run({"check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // Writes keep the name on disk.
  ASSERT_EQ(v.run({"note", "write", kNfc, "--content", "rewritten quinoa\n"}).status, 0);
  ASSERT_EQ(v.run({"prop", "set", kNfc, "status=done"}).status, 0);
  EXPECT_EQ(names_in(v.dir.path), (std::set<std::string>{kNfd, "Home.md"}));
  EXPECT_NE(v.get(kNfd).find("status: done"), std::string::npos) << v.get(kNfd);
  auto hits = v.run({"search", "rewritten"});
  EXPECT_NE(hits.out.find(kNfc), std::string::npos) << hits.out;

  // A second name of the same form beside it: the exact bytes are read, and check says so.
  v.put(kNfc, "the exact name\n");
  auto read = v.run({"note", "read", kNfc});
  EXPECT_EQ(read.out, "the exact name\n");
  check = v.run({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(kNfc + "  path_collision"), std::string::npos) << check.out;

  // Moves and deletes reach the NFD file by its vault path.
  fs::remove(v.dir.path / kNfc);
  auto moved = v.run({"note", "move", kNfc, "moved.md"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(names_in(v.dir.path), (std::set<std::string>{"moved.md", "Home.md"}));
  ASSERT_EQ(v.run({"note", "move", "moved.md", kNfc}).status, 0);
  v.put(kNfc, "");
  fs::rename(v.dir.path / kNfc, v.dir.path / kNfd);
  auto rm = v.run({"note", "rm", kNfc});
  EXPECT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(names_in(v.dir.path), (std::set<std::string>{"Home.md"}));
}

namespace {

class SyncNames : public ::testing::Test {
 protected:
  TempDir tls;
  std::unique_ptr<FakeSyncProcess> fake;
  void SetUp() override {
    fake = std::make_unique<FakeSyncProcess>(std::vector<std::string>{"--tls-dir", tls.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(fake->started()) << fake->stderr_text();
  }
  void once(const TestVault& v) {
    auto r = run_in(v, {"sync", "start", "--once"}, sync_env(*fake));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
};

TEST_F(SyncNames, ANoteNamedInNfdOnDiskSyncsBothWaysAndKeepsItsName) {
  const std::string folder_nfd = "Re\xcc\x81sume\xcc\x81";  // a folder named the same way
  TestVault a(std::vector<std::pair<std::string, std::string>>{{kNfd, "from the mac\n"},
                                                                {folder_nfd + "/" + kNfd, "deeper\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  once(a);
  once(b);
  // The other device names it by its vault path.
  EXPECT_EQ(b.get(kNfc), "from the mac\n");
  EXPECT_EQ(b.get("R\xc3\xa9sum\xc3\xa9/" + kNfc), "deeper\n");

  b.put(kNfc, "edited on the other device\n");
  b.put("R\xc3\xa9sum\xc3\xa9/" + kNfc, "deeper, edited\n");
  once(b);
  once(a);
  EXPECT_EQ(a.get(kNfd), "edited on the other device\n");
  EXPECT_EQ(a.get(folder_nfd + "/" + kNfd), "deeper, edited\n");
  EXPECT_EQ(names_in(a.dir.path), (std::set<std::string>{kNfd, folder_nfd}));
  EXPECT_EQ(names_in(a.dir.path / folder_nfd), (std::set<std::string>{kNfd}));

  // And back: an edit of the file under its own name goes up as an edit of the vault path.
  a.put(kNfd, "edited on the mac again\n");
  once(a);
  once(b);
  EXPECT_EQ(b.get(kNfc), "edited on the mac again\n");
  EXPECT_EQ(names_in(b.dir.path), (std::set<std::string>{kNfc, "R\xc3\xa9sum\xc3\xa9"}));
}

TEST_F(SyncNames, APulledNameThatAnNfdFileHoldsIsThatFile) {
  // The same note copied onto both devices before either synced: one holds it in NFC, the
  // other under the name a Mac gave it, with the same text or with one of its own.
  for (std::string b_text : {"the same note\n", "b's own version\n"}) {
    SCOPED_TRACE(b_text);
    TempDir tls2;
    FakeSyncProcess server({"--tls-dir", tls2.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(server.started()) << server.stderr_text();
    auto run = [&](const TestVault& v) {
      auto r = run_in(v, {"sync", "start", "--once"}, sync_env(server));
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    };
    TestVault a(std::vector<std::pair<std::string, std::string>>{{kNfc, "the same note\n"}});
    TestVault b(std::vector<std::pair<std::string, std::string>>{{kNfd, b_text}});
    enrol(a, server.url(), "laptop");
    enrol(b, server.url(), "desktop");
    run(a);
    run(b);
    run(a);
    // b's file is the note: nothing was written beside it under the NFC name.
    auto in_b = names_in(b.dir.path);
    EXPECT_EQ(in_b.count(kNfc), 0u);
    EXPECT_EQ(in_b.count(kNfd), 1u);
    if (b_text == "the same note\n") EXPECT_EQ(in_b.size(), 1u);
    // Both devices agree on its text, and later edits from the other device land in that file.
    EXPECT_EQ(a.get(kNfc), b.get(kNfd));
    a.put(kNfc, "edited on a\n");
    run(a);
    run(b);
    EXPECT_EQ(b.get(kNfd), "edited on a\n");
    EXPECT_EQ(names_in(b.dir.path).count(kNfc), 0u);
  }
}

// Moves on both sides of a note and a folder that one device names in NFD: each device follows
// the other's moves, and no device ends with two files, or two folders, for one vault path.
TEST_F(SyncNames, MovesOfNfdNamesLeaveOneFilePerPath) {
  const std::string dir_nfd = "Re\xcc\x81sume\xcc\x81", dir_nfc = "R\xc3\xa9sum\xc3\xa9";
  TestVault a(std::vector<std::pair<std::string, std::string>>{});
  TestVault b(std::vector<std::pair<std::string, std::string>>{{dir_nfd + "/" + kNfd, "in the folder\n"},
                                                                {kNfd, "at the top\n"}});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  once(b);
  once(a);
  // The NFC device fills the NFD device's folder, and moves the note at the top into it.
  a.put(dir_nfc + "/new.md", "new from a\n");
  fs::rename(a.dir.path / kNfc, a.dir.path / dir_nfc / ("x " + kNfc));
  once(a);
  once(b);
  // The NFD device moves its folder under a new NFD name; the NFC device renames a note in it.
  const std::string moved_nfd = "d\xc3\xa9ja\xcc\x80", moved_nfc = "d\xc3\xa9j\xc3\xa0";
  fs::rename(b.dir.path / dir_nfd, b.dir.path / moved_nfd);
  once(b);
  once(a);
  fs::rename(a.dir.path / moved_nfc / "new.md", a.dir.path / moved_nfc / "renamed.md");
  once(a);
  once(b);
  once(a);
  const std::map<std::string, std::string> want = {{moved_nfc + "/" + kNfc, "in the folder\n"},
                                                   {moved_nfc + "/renamed.md", "new from a\n"},
                                                   {moved_nfc + "/x " + kNfc, "at the top\n"}};
  for (const TestVault* v : {&a, &b}) {
    std::map<std::string, std::string> got;
    for (const auto& [rel, bytes] : tree(*v)) {
      // The vault path of what is on disk: the test's names compose in these two places only.
      std::string nfc = rel;
      for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
               {dir_nfd, dir_nfc}, {moved_nfd, moved_nfc}, {kNfd, kNfc}})
        for (size_t at = nfc.find(from); at != std::string::npos; at = nfc.find(from, at + to.size()))
          nfc.replace(at, from.size(), to);
      EXPECT_TRUE(got.emplace(nfc, bytes).second) << "two files for " << nfc << ":\n" << dump(tree(*v));
    }
    EXPECT_EQ(got, want) << dump(tree(*v));
  }
  EXPECT_EQ(names_in(b.dir.path), (std::set<std::string>{moved_nfd}));
}

// A device that holds one name twice, in NFC and in NFD (a copy from a Mac beside a note of its
// own), a file and a folder alike: the vault reads one of each, and the other never reached
// another device. The runner renames the other to a name of its own, which then syncs.
TEST_F(SyncNames, TwoNamesForOnePathBecomeTwoPaths) {
  const std::string dir_nfd = "Re\xcc\x81", dir_nfc = "R\xc3\xa9";
  TestVault a(std::vector<std::pair<std::string, std::string>>{});
  TestVault b(std::vector<std::pair<std::string, std::string>>{{kNfd, "nfd twin\n"},
                                                                {kNfc, "nfc twin\n"},
                                                                {dir_nfd + "/x.md", "x in the nfd folder\n"},
                                                                {dir_nfc + "/y.md", "y in the nfc folder\n"}});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  auto r = run_in(b, {"sync", "start", "--once"}, sync_env(*fake));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Two names here stand for " + kNfc + "; the one the vault did not read is now Caf\xc3\xa9.conflict-"),
            std::string::npos)
      << r.out;
  once(a);
  once(b);
  const auto ta = tree(a), tb = tree(b);
  EXPECT_EQ(ta, tb) << "a:\n" << dump(ta) << "b:\n" << dump(tb);
  std::string all;
  for (const auto& [rel, bytes] : ta) {
    all += bytes;
    EXPECT_EQ(rel.find('\xcc'), std::string::npos) << rel;
  }
  for (const char* text : {"nfd twin", "nfc twin", "x in the nfd folder", "y in the nfc folder"})
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << dump(ta);
  EXPECT_EQ(ta.size(), 4u) << dump(ta);
  EXPECT_EQ(a.get(kNfc), "nfc twin\n");
  EXPECT_EQ(a.get(dir_nfc + "/y.md"), "y in the nfc folder\n");
}

// The note both devices made at one path before they first synced, one naming it in NFD, moved
// into a folder of its own and that folder renamed by case only, on one device and the other and
// on both at once, while each appends to the note: every line stays, and the devices agree.
TEST_F(SyncNames, CaseOnlyRenamesOfAFolderCarryingAnNfdNoteKeepEveryLine) {
  const std::string nfc = "caf\xc3\xa9.md", nfd = "cafe\xcc\x81.md";
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"d2/sub/" + nfc, "# caf\xc3\xa9\n\nL apple orchard\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{{"d2/sub/" + nfd, "# caf\xc3\xa9\n\nL bright lantern\n"}});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  once(a);
  once(b);
  once(a);
  // The note in `folder` on `v`, under whichever form of its name `v` holds.
  auto note_in = [&](const TestVault& v, const std::string& folder) {
    for (const auto& n : names_in(v.dir.path / folder))
      if (n.rfind("caf", 0) == 0 && n.find(".conflict-") == std::string::npos) return v.dir.path / folder / n;
    ADD_FAILURE() << "no note in " << folder << ":\n" << dump(tree(v));
    return v.dir.path / folder / nfc;
  };
  std::vector<std::string> lines = {"L apple orchard", "L bright lantern"};
  auto add = [&](const TestVault& v, const std::string& folder, const std::string& line) {
    append(note_in(v, folder), line);
    lines.push_back(line);
  };
  auto expect_kept = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(by_vault_path(a), by_vault_path(b)) << "a:\n" << dump(tree(a)) << "b:\n" << dump(tree(b));
    const std::string all = kept_by(a) + kept_by(b);
    for (const auto& l : lines) EXPECT_NE(all.find(l), std::string::npos) << l << "\n" << dump(tree(a));
  };
  expect_kept("made on both");

  fs::rename(a.dir.path / "d2/sub", a.dir.path / "sub");
  add(b, "d2/sub", "L copper kettle");
  once(a);
  once(b);
  once(a);
  expect_kept("moved on the NFC device");

  fs::rename(b.dir.path / "sub", b.dir.path / "Sub");
  add(a, "sub", "L elegant falcon");
  once(b);
  once(a);
  once(b);
  expect_kept("renamed by case on the NFD device");

  fs::rename(a.dir.path / "Sub", a.dir.path / "sub");
  add(b, "Sub", "L gentle quarry");
  once(a);
  once(b);
  once(a);
  expect_kept("renamed by case on the NFC device");

  fs::rename(a.dir.path / "sub", a.dir.path / "SUB");
  fs::rename(b.dir.path / "sub", b.dir.path / "Sub");
  add(a, "SUB", "L hollow island");
  add(b, "Sub", "L jagged kernel");
  once(a);
  once(b);
  once(a);
  once(b);
  expect_kept("renamed by case on both at once");
}

// A case-only rename on the NFD device gives a folder two names for one path while its runner
// runs (the NFC one is read; the NFD one, the note that held the path, drops out of sight), and
// lines go on reaching both files and the other device's copy. The runner carries the NFC file
// as the path's new version; the next one renames the NFD file to a name of its own, which then
// syncs: no line is lost, and no device ends with two files for one path.
TEST_F(SyncNames, ATwinMadeByACaseOnlyRenameWhileTheRunnerRunsKeepsEveryLine) {
  const std::string nfc = "caf\xc3\xa9.md", nfd = "cafe\xcc\x81.md", upper = "Caf\xc3\xa9.md";
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"sub/" + upper, "# Caf\xc3\xa9\n\nL apple orchard\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{{"sub/" + nfd, "# caf\xc3\xa9\n\nL bright lantern\n"}});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  once(a);
  once(b);
  once(a);
  ASSERT_EQ(names_in(b.dir.path / "sub"), (std::set<std::string>{upper, nfd}));
  {
    TempDir io;
    Background runner(b, {"sync", "start"}, sync_env(*fake), io.str());
    auto said = [&](const std::string& what) {
      return eventually([&] { return slurp(runner.out_path).find(what) != std::string::npos; });
    };
    ASSERT_TRUE(said("Connected to the sync server")) << slurp(runner.err_path);
    fs::rename(b.dir.path / "sub" / upper, b.dir.path / "sub" / nfc);
    append(b.dir.path / "sub" / nfd, "L copper kettle");
    ASSERT_TRUE(said("Removed sub/" + upper + " on the server")) << slurp(runner.out_path);
    once(a);
    append(a.dir.path / "sub" / nfc, "L dusty meadow");
    once(a);
    ASSERT_TRUE(said("Updated sub/" + nfc)) << slurp(runner.out_path);
    append(b.dir.path / "sub" / nfd, "L frozen harbor");
    ::kill(runner.pid, SIGKILL);
  }
  auto r = run_in(b, {"sync", "start", "--once"}, sync_env(*fake));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Two names here stand for sub/" + nfc + "; the one the vault did not read is now sub/caf\xc3\xa9.conflict-"),
            std::string::npos)
      << r.out;
  once(a);
  once(b);
  EXPECT_EQ(by_vault_path(a), by_vault_path(b)) << "a:\n" << dump(tree(a)) << "b:\n" << dump(tree(b));
  const std::string all = kept_by(a) + kept_by(b);
  for (const char* l : {"L apple orchard", "L bright lantern", "L copper kettle", "L dusty meadow", "L frozen harbor"}) {
    EXPECT_NE(all.find(l), std::string::npos) << l << "\n" << dump(tree(a));
    // Not only set aside on the device that wrote it: the other device has it too.
    std::string in_a;
    for (const auto& [rel, bytes] : tree(a)) in_a += bytes;
    EXPECT_NE(in_a.find(l), std::string::npos) << l << "\n" << dump(tree(a));
  }
}

}  // namespace
