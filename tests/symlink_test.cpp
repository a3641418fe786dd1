// Whole-binary tests of reads through symbolic links: a link that leads out of the vault is
// refused like any path outside it, whatever command reads through it; links inside still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

// Each test builds a vault `v/` next to a folder `out/` in one temporary folder, links from the
// first into both, and runs the binary with the vault as its working directory. The read test goes
// through a table of commands and compares status, stdout and stderr whole. The write test also
// looks at the disk afterwards, because a refused write must leave both the link and its target as
// they were.
TEST(SymlinkReads, LinksOutOfTheVaultAreRefused) {
  TempDir t;
  const fs::path v = t.path / "v";
  fs::create_directories(v / ".norv");
  put(t, "out/s.md", "---\nk: secret\n---\nsecret\n");
  put(t, "out/tpl/t.md", "secret template\n");
  put(t, "v/a.md", "---\nk: own\n---\nhello\n");
  put(t, "v/real/n.md", "inside\n");
  // A relative target is resolved from the folder that holds the link: `../out` seen from `v/` is
  // the folder beside the vault, while `real` below is `v/real`.
  fs::create_directory_symlink("../out", v / "link");
  fs::create_symlink("../out/s.md", v / "link.md");
  fs::create_directory_symlink("../out/tpl", v / "templates");
  fs::create_directory_symlink("real", v / "alias");
  fs::create_symlink("a.md", v / "inlink.md");
  fs::create_symlink("nowhere.md", v / "dangling.md");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // `link/x.md` exists nowhere, yet it gets the same message as the existing `link/s.md`, so the
  // answer does not tell what is present outside. The dangling link points to a name within the
  // vault and is reported as a missing file instead.
  for (const auto& c : std::vector<Case>{
           {"folder link out", {"note", "read", "link/s.md"}, 1, "", "norv: link/s.md is not inside the vault\n"},
           {"missing file in a folder link out", {"note", "read", "link/x.md"}, 1, "",
            "norv: link/x.md is not inside the vault\n"},
           {"file link out", {"note", "read", "link.md"}, 1, "", "norv: link.md is not inside the vault\n"},
           {"property read through a file link out", {"prop", "get", "link.md"}, 1, "",
            "norv: link.md is not inside the vault\n"},
           {"templates folder link out", {"note", "new", "n.md", "--template", "t"}, 1, "",
            "norv: templates/t.md is not inside the vault\n"},
           {"file link inside", {"note", "read", "inlink.md"}, 0, "---\nk: own\n---\nhello\n", ""},
           {"folder link inside", {"note", "read", "alias/n.md"}, 0, "inside\n", ""},
           {"property read through a link inside", {"prop", "get", "inlink.md", "k"}, 0, "own\n", ""},
           {"dangling link", {"note", "read", "dangling.md"}, 1, "", "norv: no such file in vault: dangling.md\n"},
       }) {
    auto r = run_norv(c.args, in_dir(v.string()));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // `n.md` is the note the template case asked for; the refusal must come before anything is
  // created.
  EXPECT_FALSE(fs::exists(v / "n.md"));
}

// A write onto a link to a file outside the vault is refused, as a read through it is: the link
// stays a link and the outside file keeps its bytes. A link inside the vault is written.
TEST(SymlinkWrites, ALinkOutOfTheVaultIsNotReplaced) {
  TempDir t;
  const fs::path v = t.path / "v";
  fs::create_directories(v / ".norv");
  put(t, "out/s.md", "outside\n");
  put(t, "v/a.md", "inside\n");
  // Inside the raw string `\n` stays two characters, a JSON escape for the content's line break;
  // the ordinary "\n" after it ends the record's line.
  put(t, "batch.ndjson", R"({"op":"write","path":"link.md","content":"replaced\n"})" "\n");
  fs::create_symlink("../out/s.md", v / "link.md");
  fs::create_symlink("a.md", v / "inlink.md");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_path;
  };
  // The cases share one vault with no reset between them, so each one needs the link and
  // `out/s.md` left untouched by the one before.
  for (const auto& c : std::vector<Case>{
           {"note write", {"note", "write", "link.md", "--content", "replaced\n"}, ""},
           {"note write --if-match", {"note", "write", "link.md", "--content", "replaced\n", "--if-match", ""}, ""},
           {"a batch write", {"note", "write", "--batch", "-"}, t.str("batch.ndjson")},
       }) {
    auto o = in_dir(v.string());
    o.stdin_path = c.stdin_path;
    auto r = run_norv(c.args, o);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_NE(r.err.find("link.md is not inside the vault"), std::string::npos) << c.name << ": " << r.err;
    // is_symlink looks at the link itself. A write that renamed a new file over the link would
    // leave the outside bytes alone and pass the next check, so both are needed.
    EXPECT_TRUE(fs::is_symlink(v / "link.md")) << c.name;
    EXPECT_EQ(norv::e2e::slurp(t.str("out/s.md")), "outside\n") << c.name;
  }
  auto r = run_norv({"note", "write", "inlink.md", "--content", "through the link\n"}, in_dir(v.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(norv::e2e::slurp((v / "inlink.md").string()), "through the link\n");
}
