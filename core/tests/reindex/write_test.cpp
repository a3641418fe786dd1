#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/reindex/path.hpp"
#include "core/vault/warning.hpp"
#include "core/write.hpp"

using norv::Error;
using norv::reindex_testing::TempVault;
namespace fs = std::filesystem;
namespace ek = norv::error;

TEST(GuardedWrite, IfMatchGuards) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file
    std::optional<std::string> if_match;
    bool ok;
  };
  const std::string h_old = norv::write::hash_bytes("old\n");
  const Case cases[] = {
      {"empty guard, no file", nullptr, std::string(), true},
      {"empty guard, file exists", "old\n", std::string(), false},
      {"matching guard", "old\n", h_old, true},
      {"stale guard", "old\n", norv::write::hash_bytes("older\n"), false},
      {"guard in upper case", "old\n", [&] {
         std::string u = h_old;
         for (auto& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
         return u;
       }(), false},
      {"no guard", "old\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    if (c.existing) t.put("n.md", c.existing);
    if (c.ok) {
      EXPECT_EQ(t.v().write("n.md", "new\n", c.if_match), norv::write::hash_bytes("new\n"));
      EXPECT_EQ(t.get("n.md"), "new\n");
      EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "n.md"), norv::write::hash_bytes("new\n"));
      continue;
    }
    try {
      t.v().write("n.md", "new\n", c.if_match);
      ADD_FAILURE() << "write went through";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ek::Kind::Changed);
      EXPECT_EQ(e.second(), h_old);
      EXPECT_NE(std::string(e.what()).find(h_old), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.get("n.md"), "old\n");
    EXPECT_EQ(t.files().size(), 0u) << "nothing indexed";
  }
}

TEST(GuardedWrite, OwnWritesAreEchoesUntilForgotten) {
  TempVault t;
  std::string h = t.v().write("d/n.md", "x\n", std::nullopt);
  EXPECT_TRUE(t.v().is_own_echo("d/n.md", h));
  EXPECT_TRUE(t.v().is_own_echo("d/n.md", h));
  EXPECT_FALSE(t.v().is_own_echo("d/n.md", norv::write::hash_bytes("y\n")));
  EXPECT_FALSE(t.v().is_own_echo("d/other.md", h));
  std::string h2 = t.v().write("d/n.md", "y\n", h);
  EXPECT_FALSE(t.v().is_own_echo("d/n.md", h));
  EXPECT_TRUE(t.v().is_own_echo("d/n.md", h2));
  t.v().forget_echo("d/n.md");
  EXPECT_FALSE(t.v().is_own_echo("d/n.md", h2));
}

TEST(GuardedWrite, FailedReindexStillSucceedsAndWarns) {
  TempVault t;
  fs::create_directories(t.abs("ixdir"));
  auto v = norv::Vault::open_with(t.root(), t.abs("ixdir"));
  std::vector<norv::vault::WarningEvent> seen;
  auto previous = norv::vault::set_warning_sink([&](const norv::vault::WarningEvent& e) { seen.push_back(e); });
  std::string h = v->write("n.md", "body\n", std::nullopt);
  norv::vault::set_warning_sink(previous);
  EXPECT_EQ(h, norv::write::hash_bytes("body\n"));
  EXPECT_EQ(t.get("n.md"), "body\n");
  EXPECT_FALSE(v->is_own_echo("n.md", h));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "norv_core::vault");
  ASSERT_EQ(seen[0].fields.size(), 2u);
  EXPECT_EQ(seen[0].fields[0].first, "err");
  EXPECT_FALSE(seen[0].fields[0].second.empty());
  EXPECT_EQ(seen[0].fields[1], (std::pair<std::string, std::string>{"path", "n.md"}));
}

TEST(GuardedWrite, RefusesFoldersThatLeadOutOfTheVault) {
  TempVault t;
  TempVault outside;
  fs::create_directories(t.abs("inner"));
  fs::create_symlink(outside.root(), t.abs("out"));
  fs::create_symlink(t.abs("inner"), t.abs("alias"));
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"out/n.md", false},
      {"out/new/deeper/n.md", false},
      {"alias/n.md", true},
      {"inner/fresh/n.md", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      t.v().write(c.path, "x\n", std::nullopt);
      EXPECT_TRUE(c.ok) << "write went through";
    } catch (const Error& e) {
      EXPECT_FALSE(c.ok) << e.what();
      EXPECT_EQ(e.kind(), ek::Kind::NotInVault);
    }
  }
  EXPECT_FALSE(fs::exists(outside.abs("n.md")));
  EXPECT_FALSE(fs::exists(outside.abs("new")));
  EXPECT_EQ(t.get("inner/n.md"), "x\n");
}
