// Every command that writes an output file with --out: inside the vault it takes the refusals of
// `note write` (the index, the sync state, the trash, machine-local settings, a folder that
// leads out of the vault), also when the path reaches the vault through a link from outside.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.hpp"

using norv::e2e::slurp;
using norv::e2e::TempDir;
using norv::e2e::TestVault;

namespace fs = std::filesystem;

TEST(OutPaths, InsideTheVaultTakeTheVaultsRefusals) {
  TempDir outside;
  TestVault v({{"n.md", "# N\n\nbody\n"},
               {"b.canvas", R"({"nodes":[{"id":"t","type":"text","text":"a","x":0,"y":0,"width":10,"height":10}]})"},
               {"c.csv", "a,b\n1,2\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  fs::create_directory_symlink(outside.path, v.dir.path / "out");
  for (const char* d : {".norv/sync", ".norv/users/local", ".norv/trash", ".norv/cache"})
    fs::create_directories(v.dir.path / d);
  // A link outside the vault that leads back into its machine-local folder.
  fs::create_directory_symlink(v.dir.path / ".norv/sync", outside.path / "back");
  struct Command {
    std::vector<std::string> args;  // --out and its value follow
    const char* ext;
  };
  const std::vector<Command> commands = {
      {{"canvas", "export", "b.canvas"}, "svg"},
      {{"canvas", "export", "b.canvas"}, "png"},
      {{"canvas", "to-note", "b.canvas"}, "md"},
      {{"sheet", "export", "c.csv", "--format", "csv"}, "csv"},
      {{"render", "n.md"}, "html"},
  };
  struct Target {
    std::string out;    // without the extension
    std::string shown;  // the vault path the refusal names, without the extension
  };
  const std::vector<Target> targets = {
      {".norv/x", ".norv/x"},
      {".norv/cache/x", ".norv/cache/x"},
      {".norv/sync/x", ".norv/sync/x"},
      {".norv/users/local/x", ".norv/users/local/x"},
      {".norv/trash/x", ".norv/trash/x"},
      {"./.norv/../.norv/x", ".norv/x"},
      {"out/x", "out/x"},
      {outside.str("back/y"), ".norv/sync/y"},
  };
  for (const Command& c : commands)
    for (const Target& t : targets) {
      std::vector<std::string> args = c.args;
      args.push_back("--out");
      args.push_back(t.out + "." + c.ext);
      std::string what = args[0] + " " + args[1] + " --out " + args.back();
      auto r = v.run(args);
      EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
      EXPECT_EQ(r.err, "norv: " + t.shown + "." + c.ext + " is not inside the vault\n") << what;
      EXPECT_EQ(r.out, "") << what;
    }
  for (const char* d : {".norv/sync", ".norv/users/local", ".norv/trash", ".norv/cache"})
    EXPECT_TRUE(fs::is_empty(v.dir.path / d)) << d;
  for (const auto& e : fs::directory_iterator(v.dir.path / ".norv"))
    EXPECT_NE(e.path().filename().string().rfind("x.", 0), 0u) << e.path();
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path), fs::directory_iterator()), 1) << "only the link";

  // Elsewhere in the vault, and outside it, the outputs are written as before.
  auto in = v.run({"canvas", "export", "b.canvas", "--out", "exports/b.svg"});
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(v.get("exports/b.svg").rfind("<?xml", 0), 0u);
  auto away = v.run({"canvas", "export", "b.canvas", "--out", outside.str("b.svg")});
  ASSERT_EQ(away.status, 0) << away.err;
  EXPECT_EQ(slurp(outside.str("b.svg")).rfind("<?xml", 0), 0u);
}
