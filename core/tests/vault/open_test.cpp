// Opening a vault (first opens, the .gitignore, version, root, unreadable config, dangling schema link),
// reading its files, and echoes of its own writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/vault/config.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using norv::Error;
using norv::Vault;

namespace {

// Opens vaults in temporary folders and compares the files on disk, the bytes read and the error
// texts with exact expected values. Each test lays out its tree with spit before the call that
// should meet it, and a TempDir declared inside a loop gives each case a folder of its own. Errors
// are mostly compared through message(), so their wording and the form of the path in them are
// held fixed too. path is initialised from tmp, so tmp has to stay declared before it.
struct TempDir {
  norv::test_support::TempDir tmp{"norv-vault"};
  fs::path path = tmp.path();
};

using norv::test_support::read_file;
using norv::test_support::write_file;
std::string slurp(const fs::path& p) { return read_file(p); }
void spit(const fs::path& p, std::string_view s) { write_file(p, s); }

}  // namespace

TEST(VaultOpen, InitialisesEmptyFolderAndIsIdempotent) {
  TempDir t;
  auto v = Vault::open_with(t.path.string());
  EXPECT_EQ(v->root(), fs::canonical(t.path).string());
  EXPECT_EQ(slurp(t.path / ".norv/vault.yaml"), norv::vault::config::kSeedText);
  EXPECT_EQ(slurp(t.path / ".norv/.gitignore"), norv::vault::kGitignoreSeed);
  // The comparison above uses the constant itself and would follow any change to it; the fixed
  // length catches an edit that alters its size.
  EXPECT_EQ(norv::vault::kGitignoreSeed.size(), 204u);
  EXPECT_TRUE(fs::exists(t.path / ".norv/properties.yaml"));
  EXPECT_FALSE(fs::exists(t.path / ".norv/cache.sqlite3"));
  // The modification time shows a rewrite even when the bytes come out the same, which comparing
  // the text would miss.
  auto before_yaml = fs::last_write_time(t.path / ".norv/vault.yaml");
  auto before_gi = slurp(t.path / ".norv/.gitignore");
  auto before_props = slurp(t.path / ".norv/properties.yaml");
  // v is still open here, so the second open also meets a vault that is already in use.
  Vault::open_with(t.path.string());
  EXPECT_EQ(fs::last_write_time(t.path / ".norv/vault.yaml"), before_yaml);
  EXPECT_EQ(slurp(t.path / ".norv/.gitignore"), before_gi);
  EXPECT_EQ(slurp(t.path / ".norv/properties.yaml"), before_props);
}

// Missing entries are appended in a fixed order and the bytes already there are kept. A line
// counts as present with blanks or a carriage return around it, and also when negated: in the
// third case "  cache/  " and "!links/" are both found, so only thumbs/ and conflicts/ are added.
TEST(VaultOpen, CompletesGitignore) {
  struct Case { const char* have; const char* want; };
  // Text that does not end in a newline gets one first, so "foo" does not become "foothumbs/". The
  // empty file is treated alike, which is why its result starts with a blank line.
  for (auto c : {Case{"foo", "foo\nthumbs/\nlinks/\ncache/\nconflicts/\n"},
                 Case{"", "\nthumbs/\nlinks/\ncache/\nconflicts/\n"},
                 Case{"  cache/  \n!links/\n", "  cache/  \n!links/\nthumbs/\nconflicts/\n"},
                 Case{"thumbs/\r\nlinks/\r\ncache/\r\nconflicts/\r\n", "thumbs/\r\nlinks/\r\ncache/\r\nconflicts/\r\n"}}) {
    TempDir t;
    spit(t.path / ".norv/.gitignore", c.have);
    Vault::open_with(t.path.string());
    EXPECT_EQ(slurp(t.path / ".norv/.gitignore"), c.want) << c.have;
  }
}

// Opens of a new vault at once: each may find .norv/.gitignore missing and then made by
// another before it looks again, or lose the race to seed it; every open reads what was made.
TEST(VaultOpen, FirstOpensAtOnceAllSucceed) {
  // The race depends on timing, so it is tried on forty new vaults with eight opens each.
  for (int round = 0; round < 40; ++round) {
    TempDir t;
    // One slot per thread, sized before any thread starts: each thread writes only its own string,
    // so no lock is needed.
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errors.size(); ++i)
      threads.emplace_back([&, i] {
        // An exception that leaves a thread's function ends the whole program, so the error is
        // kept as text and checked after the join.
        try {
          Vault::open_with(t.path.string());
        } catch (const Error& e) {
          errors[i] = e.what();
        }
      });
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i], "") << "round " << round << ", open " << i;
    // Comparing the whole file also catches a seed written twice or entries appended to a
    // half-written one.
    EXPECT_EQ(slurp(t.path / ".norv/.gitignore"), norv::vault::kGitignoreSeed) << "round " << round;
  }
}

TEST(VaultOpen, VersionAndRoot) {
  TempDir t;
  spit(t.path / "v/.norv/vault.yaml", "version: 2\n");
  try {
    Vault::open_with((t.path / "v").string());
    FAIL() << "version 2 opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "vault at " + fs::canonical(t.path / "v").string() +
                               " was written by a newer norv; update the app");
  }
  spit(t.path / "w/.norv/vault.yaml", "version: 1\n");
  // root() gives the resolved folder, not the link the vault was opened through.
  fs::create_directory_symlink(t.path / "w", t.path / "link");
  auto v = Vault::open_with((t.path / "link").string());
  EXPECT_EQ(v->root(), fs::canonical(t.path / "w").string());
  EXPECT_THROW(Vault::open_with((t.path / "missing").string()), Error);
}

TEST(VaultOpen, UnreadableConfigIsNotReseeded) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  fs::create_symlink("vault.yaml", t.path / ".norv/vault.yaml");  // a loop: exists, cannot be read
  EXPECT_THROW(Vault::open_with(t.path.string()), Error);
  // is_symlink looks at the link itself, so it works on a loop that cannot be followed, and it
  // fails if a seed file has taken the link's place.
  EXPECT_TRUE(fs::is_symlink(t.path / ".norv/vault.yaml"));
}

TEST(VaultRead, Errors) {
  TempDir t;
  auto v = Vault::open_with(t.path.string());
  // The byte 0xff never occurs in UTF-8: read returns it untouched, while read_to_string refuses
  // the file. Both files are made after the open, so the reads have to find them on disk.
  spit(t.path / "notes/x.md", "ok\xff");
  spit(t.path / "notes/y.md", "fine");
  EXPECT_EQ(v->read_to_string("notes/y.md"), "fine");
  EXPECT_EQ(v->read("notes/x.md"), "ok\xff");
  try {
    v->read("notes/none.md");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "no such file in vault: notes/none.md");
  }
  try {
    v->read_to_string("notes/x.md");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "invalid notes/x.md: file is not valid UTF-8");
  }
}

// Reads go through links that stay inside the vault and refuse those that leave it, whichever
// part of the path the link is; a vault opened through a linked root reads as usual.
TEST(VaultRead, LinksInsideAndOut) {
  TempDir t;
  const fs::path root = t.path / "vault", outside = t.path / "outside";
  spit(outside / "secret.md", "secret");
  spit(root / "notes/deep/a.md", "a");
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(root / "notes", root / "alias");
  fs::create_symlink(outside / "secret.md", root / "notes/leak.md");
  fs::create_symlink("deep/a.md", root / "notes/same.md");
  fs::create_directory_symlink(root, t.path / "via");
  for (const fs::path& opened : {root, t.path / "via"}) {
    auto v = Vault::open_with(opened.string());
    struct Case { const char* path; const char* want; };  // want: the bytes, or the error
    // A missing file behind an outward link gets the same refusal as an existing one, so the error
    // does not tell what exists outside. Parts with ".." are judged by where they lead: the last
    // case goes up and down again within the vault and is read.
    const Case cases[] = {
        {"notes/deep/a.md", "a"},
        {"alias/deep/a.md", "a"},
        {"notes/same.md", "a"},
        {"out/secret.md", "out/secret.md is not inside the vault"},
        {"notes/leak.md", "notes/leak.md is not inside the vault"},
        {"out/missing.md", "out/missing.md is not inside the vault"},
        {"notes/deep/none.md", "no such file in vault: notes/deep/none.md"},
        // No link on the way, yet out of the vault by its parts.
        {"../outside/secret.md", "../outside/secret.md is not inside the vault"},
        {"notes/../../outside/secret.md", "notes/../../outside/secret.md is not inside the vault"},
        {"notes/deep/../deep/a.md", "a"},
    };
    for (const auto& c : cases) {
      // got takes either the bytes or the message, so a read that should have been refused shows
      // up as a mismatch with the content it returned.
      std::string got;
      try {
        got = v->read(c.path);
      } catch (const Error& e) {
        got = e.message();
      }
      EXPECT_EQ(got, c.want) << c.path << " opened as " << opened;
    }
  }
}

TEST(VaultRead, WholeFilesOfEverySize) {
  TempDir t;
  auto v = Vault::open_with(t.path.string());
  for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{8193}, size_t{300001}}) {
    std::string bytes;
    // The pattern repeats every 251 bytes, which does not divide 4096, so a block of that size
    // lost or read twice would shift the bytes and be noticed.
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 7 % 251);
    spit(t.path / "f.bin", bytes);
    EXPECT_EQ(v->read("f.bin"), bytes) << n;
  }
  fs::create_directories(t.path / "dir.md");
  try {
    v->read("dir.md");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("dir.md"), std::string::npos) << e.message();
  }
}

TEST(VaultEchoes, ConsumedOnceAndDroppedByOtherHash) {
  TempDir t;
  auto v = Vault::open_with(t.path.string());
  v->remember_write("a.md", "h1");
  EXPECT_TRUE(v->take_own_write("a.md", "h1"));
  EXPECT_FALSE(v->take_own_write("a.md", "h1"));
  v->remember_write("a.md", "h1");
  // Another hash means the file now holds something other than the remembered write. The record is
  // dropped although it did not match, so asking for h1 afterwards fails as well.
  EXPECT_FALSE(v->take_own_write("a.md", "h2"));
  EXPECT_FALSE(v->take_own_write("a.md", "h1"));
}

TEST(VaultOpen, DanglingSchemaLinkIsNotReplaced) {
  // A link to nowhere fails the open and stays; it is not a missing file to seed.
  for (const char* name : {"properties.yaml", ".gitignore"}) {
    TempDir t;
    fs::create_directories(t.path / ".norv");
    // Nothing creates "elsewhere", so a check that follows the link reports no file, just as for
    // one that was never made.
    fs::create_symlink(std::string("elsewhere/") + name, t.path / ".norv" / name);
    EXPECT_THROW(Vault::open_with(t.path.string()), Error) << name;
    EXPECT_TRUE(fs::is_symlink(t.path / ".norv" / name)) << name;
  }
}
