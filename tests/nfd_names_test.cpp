// Whole-binary tests of notes whose names on disk are in NFD, as notes copied from a Mac are:
// every command names them by their NFC vault path, and a write keeps the name on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support.hpp"

using norv::e2e::TestVault;
namespace fs = std::filesystem;

namespace {

const std::string kNfc = "Caf\xc3\xa9.md";
const std::string kNfd = "Cafe\xcc\x81.md";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != ".norv") out.insert(e.path().filename().string());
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
