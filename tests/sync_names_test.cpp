// Two devices syncing notes whose names on disk are not in NFC (as files copied from a Mac
// are): the note goes both ways under its vault path, keeps its name on disk, and a pulled name
// that such a file already holds is that file, not a new one beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"

using norv::e2e::TempDir;
using norv::e2e::TestVault;
using norv::fakes::sync::FakeSyncProcess;
namespace fs = std::filesystem;

using namespace norv::e2e::sync_support;

namespace {

const std::string kNfc = "Caf\xc3\xa9.md";   // "Café.md", é as one character
const std::string kNfd = "Cafe\xcc\x81.md";  // the same name, e + combining acute

// The names of a folder's entries as the file system holds them (.norv left out).
std::set<std::string> names(const TestVault& v, const std::string& dir = "") {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(v.dir.path / dir)) {
    std::string n = e.path().filename().string();
    if (n != ".norv") out.insert(n);
  }
  return out;
}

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
  EXPECT_EQ(names(a), (std::set<std::string>{kNfd, folder_nfd}));
  EXPECT_EQ(names(a, folder_nfd), (std::set<std::string>{kNfd}));

  // And back: an edit of the file under its own name goes up as an edit of the vault path.
  a.put(kNfd, "edited on the mac again\n");
  once(a);
  once(b);
  EXPECT_EQ(b.get(kNfc), "edited on the mac again\n");
  EXPECT_EQ(names(b), (std::set<std::string>{kNfc, "R\xc3\xa9sum\xc3\xa9"}));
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
    auto in_b = names(b);
    EXPECT_EQ(in_b.count(kNfc), 0u);
    EXPECT_EQ(in_b.count(kNfd), 1u);
    if (b_text == "the same note\n") EXPECT_EQ(in_b.size(), 1u);
    // Both devices agree on its text, and later edits from the other device land in that file.
    EXPECT_EQ(a.get(kNfc), b.get(kNfd));
    a.put(kNfc, "edited on a\n");
    run(a);
    run(b);
    EXPECT_EQ(b.get(kNfd), "edited on a\n");
    EXPECT_EQ(names(b).count(kNfc), 0u);
  }
}

}  // namespace
