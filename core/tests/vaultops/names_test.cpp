// Files whose names on disk are not in NFC (real NFD names on this machine's file system): the
// vault reaches them by their NFC vault path for reads, writes, edits, moves, trash and both
// re-indexes, a write keeps the name on disk, and two names of one form in a folder are a finding.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/check/check.hpp"
#include "core/reindex/path.hpp"
#include "core/reindex/reindex.hpp"
#include "core/tests/vaultops/fixture.hpp"
#include "core/write/hash.hpp"

using vaultops_test::slurp;
using vaultops_test::spit;
using vaultops_test::TempVault;
namespace fs = std::filesystem;

namespace {

const std::string kNfc = "Caf\xc3\xa9.md";
const std::string kNfd = "Cafe\xcc\x81.md";
const std::string kDirNfc = "No\xc3\xabl";
const std::string kDirNfd = "Noe\xcc\x88l";

// Vault path -> content hash, as the index holds them.
std::map<std::string, std::string> rows(TempVault& t) {
  return t.v->index().with_reader([](norv::index::Connection& db) {
    std::map<std::string, std::string> out;
    auto s = db.prepare("SELECT path, hash FROM files WHERE kind != 'config' ORDER BY path");
    while (s.step()) out[s.col_text(0)] = s.col_text(1);
    return out;
  });
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != ".norv") out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(NfdNames, EveryOperationReachesTheFileByItsVaultPath) {
  TempVault t;
  const fs::path root = t.v->root();
  spit(root / kNfd, "from a mac\n");
  spit(root / kDirNfd / kNfd, "deeper\n");
  norv::reindex::whole_vault(*t.v, false);
  const std::string deep = kDirNfc + "/" + kNfc;
  EXPECT_EQ(rows(t), (std::map<std::string, std::string>{{kNfc, norv::write::hash_bytes("from a mac\n")},
                                                         {deep, norv::write::hash_bytes("deeper\n")}}));
  EXPECT_EQ(t.v->read(kNfc), "from a mac\n");
  EXPECT_EQ(t.v->read_to_string(deep), "deeper\n");

  // A write and an edit replace the file under its own name; nothing appears beside it.
  t.v->write(kNfc, "rewritten\n", std::nullopt);
  t.v->edit_text(deep, [](const std::string& s) { return s + "appended\n"; }, std::nullopt);
  EXPECT_EQ(slurp(root / kNfd), "rewritten\n");
  EXPECT_EQ(slurp(root / kDirNfd / kNfd), "deeper\nappended\n");
  EXPECT_EQ(names_in(root), (std::set<std::string>{kNfd, kDirNfd}));
  EXPECT_EQ(names_in(root / kDirNfd), (std::set<std::string>{kNfd}));
  EXPECT_EQ(rows(t).at(kNfc), norv::write::hash_bytes("rewritten\n"));
  // An expected hash is compared with the file under its own name.
  EXPECT_THROW(t.v->write(kNfc, "x", std::string("")), norv::Error);

  // Moves out of and into such a folder, and the trash.
  t.v->move_path(kNfc, kDirNfc + "/moved.md");
  EXPECT_EQ(slurp(root / kDirNfd / "moved.md"), "rewritten\n");
  EXPECT_FALSE(fs::exists(root / kDirNfc));
  t.v->trash(deep);
  EXPECT_FALSE(fs::exists(root / kDirNfd / kNfd));
  EXPECT_EQ(rows(t), (std::map<std::string, std::string>{{kDirNfc + "/moved.md", norv::write::hash_bytes("rewritten\n")}}));
  t.v->move_path(kDirNfc, "Plain");
  EXPECT_EQ(slurp(root / "Plain/moved.md"), "rewritten\n");
  EXPECT_EQ(rows(t).count("Plain/moved.md"), 1u);

  // An outside edit of the NFD file is seen by the subtree re-index.
  spit(root / kNfd, "made again\n");
  t.v->reindex_tree("");
  EXPECT_EQ(rows(t).at(kNfc), norv::write::hash_bytes("made again\n"));
}

// Two names of one form in a folder: the exact bytes win for reads and the index, once, and
// the check names the vault path; one NFD name alone is no finding.
TEST(NfdNames, TwoNamesOfOneFormAreOneFileAndAFinding) {
  TempVault t;
  const fs::path root = t.v->root();
  spit(root / kNfd, "the nfd one\n");
  norv::reindex::whole_vault(*t.v, false);
  auto shared = [&](const std::optional<std::string>& path) {
    std::vector<std::string> out;
    for (const auto& d : norv::check::collect(*t.v, path))
      if (d.message.find("differs only by Unicode normalization") != std::string::npos) out.push_back(d.path);
    return out;
  };
  EXPECT_TRUE(shared(std::nullopt).empty());
  EXPECT_TRUE(shared(kNfc).empty());

  spit(root / kNfc, "the exact one\n");
  spit(root / kDirNfd / "x.md", "x\n");
  spit(root / kDirNfc / "y.md", "y\n");
  for (bool full : {false, true}) {
    auto rep = norv::reindex::whole_vault(*t.v, full);
    EXPECT_EQ(rows(t).at(kNfc), norv::write::hash_bytes("the exact one\n")) << full;
  }
  EXPECT_EQ(t.v->read(kNfc), "the exact one\n");
  EXPECT_EQ(shared(std::nullopt), (std::vector<std::string>{kNfc, kDirNfc}));
  EXPECT_EQ(shared(kNfc), std::vector<std::string>{kNfc});
  EXPECT_EQ(norv::check::collect(*t.v, std::nullopt).front().message,
            kNfc + " collides with another name on disk that differs only by Unicode normalization");
}
