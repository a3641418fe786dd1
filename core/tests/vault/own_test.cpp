// The machine's own files under `.norv/`: written, renamed and removed there, refused anywhere
// else with nothing touched; and the folder listing and tree walk the sweeps read.
#include "core/vault/own.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using norv::test_support::TempDir;

TEST(OwnFiles, OnlyBelowNorvFolder) {
  struct Case {
    const char* rel;
    bool own;
  };
  const Case cases[] = {
      {".norv/sync/state.json", true},       {".norv/cache/page.html", true}, {"sub/.norv/x", true},
      {"notes/a.md", false},                 {".norv", false},                {".norvx/a", false},
      {"notes/.norv-tmp-1-ab", false},
  };
  for (const auto& c : cases) {
    TempDir d("norv-own");
    const std::string abs = d.abs(c.rel);
    if (c.own) {
      norv::vault::own::write(abs, "one");
      EXPECT_EQ(d.read(c.rel), "one") << c.rel;
      EXPECT_EQ(norv::vault::own::rename(abs, abs + ".b", false), 0) << c.rel;
      EXPECT_EQ(norv::vault::own::remove(abs + ".b"), 0) << c.rel;
      EXPECT_FALSE(fs::exists(abs + ".b")) << c.rel;
    } else {
      d.write("notes/kept", "kept");
      EXPECT_THROW(norv::vault::own::write(abs, "one"), norv::Error) << c.rel;
      EXPECT_THROW(norv::vault::own::write_unhashed(abs, "one"), norv::Error) << c.rel;
      EXPECT_THROW(norv::vault::own::rename(d.abs("notes/kept"), abs, true), norv::Error) << c.rel;
      EXPECT_THROW(norv::vault::own::remove(d.abs("notes/kept")), norv::Error) << c.rel;
      EXPECT_FALSE(fs::exists(abs)) << c.rel;
      EXPECT_EQ(d.read("notes/kept"), "kept") << c.rel;
    }
  }
}

TEST(OwnFiles, FolderListing) {
  TempDir d("norv-list");
  d.write("a.md", "a");
  d.mkdir("sub");
  fs::create_symlink("a.md", d.at("link"));
  const norv::platform::fs::DirListing listed = norv::platform::fs::list_dir(d.str());
  EXPECT_TRUE(listed.opened);
  EXPECT_EQ(listed.err, 0);
  std::vector<std::string> names;
  for (const auto& e : listed.entries) {
    names.push_back(e.name);
    // Where the file system tells the type, a link is the link itself.
    if (e.name == "link") EXPECT_TRUE(e.type == DT_LNK || e.type == DT_UNKNOWN);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "link", "sub"}));

  const auto missing = norv::platform::fs::list_dir(d.abs("nothere"));
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.err, ENOENT);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(norv::platform::fs::list_dir(d.abs("a.md")).err, ENOTDIR);
}

TEST(OwnFiles, TreeWalk) {
  TempDir d("norv-tree");
  d.write("a/b/c.md", "c");
  d.write("a/skip/hidden.md", "h");
  d.write("top.md", "t");
  fs::create_symlink(d.at("a"), d.at("link"));
  std::vector<std::string> seen;
  const bool whole = norv::platform::fs::walk_tree(d.str(), [&](const std::string& abs, const norv::platform::fs::DirEntry& e) {
    seen.push_back(fs::path(abs).lexically_relative(d.path()).generic_string() + (e.type == DT_DIR ? "/" : ""));
    return e.name != "skip";
  });
  EXPECT_TRUE(whole);
  // Each folder comes before what it holds; a folder's own entries keep the listing's order.
  auto at = [&](const std::string& rel) { return std::find(seen.begin(), seen.end(), rel) - seen.begin(); };
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  // A link to a folder is reported, never entered; a folder the visit declines is not entered.
  EXPECT_EQ(sorted, (std::vector<std::string>{"a/", "a/b/", "a/b/c.md", "a/skip/", "link", "top.md"}));
  EXPECT_LT(at("a/"), at("a/b/"));
  EXPECT_LT(at("a/b/"), at("a/b/c.md"));
  EXPECT_FALSE(norv::platform::fs::walk_tree(d.abs("top.md"), [](const std::string&, const auto&) { return true; }));
}
