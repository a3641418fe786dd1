// The ignore rules and the vault walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.hpp"
#include "core/vault/walk.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using norv::vault::Ignores;

// Checks which paths the ignore rules leave out, which folders can be skipped whole, and what a
// walk reports under those rules. Ignores::create joins the built-in rules with the user's, and
// is_ignored judges one path while is_pruned_dir judges whether a folder need be entered at all.
// The walk relies on both, so the last tests run it over real trees. Where there are two ways to
// an answer, built-in shortcut or compiled rules, sequential or parallel walk, the tests require
// the same result from both.
TEST(Ignores, Matrix) {
  struct Case { std::vector<std::string> user; const char* path; bool ignored; };
  const Case cases[] = {
      {{}, "notes/a.md", false},
      {{}, ".git/config", true},
      {{}, "a/.hidden/b.md", true},
      {{}, ".norv-app/app.json", true},
      {{}, "node_modules/x/y.js", true},
      {{}, "lib/node_modules/z.js", true},
      {{}, "notes/a.md.norv-tmp-1234", true},
      {{}, ".norv/vault.yaml", false},
      {{}, ".norv/properties.yaml", false},
      {{}, ".norv/icons/star.svg", false},
      {{}, ".norv/users/u1/links.json", false},
      {{}, ".norv/cache.sqlite3", true},
      {{}, ".norv/sync/state.json", true},
      {{}, ".norv/users/local/x.json", true},
      {{}, ".norv/icons/.cache/a", true},
      {{}, ".norv/icons/a.tmp-123", true},
      {{}, ".norv/icons/a.tmp-12a", false},
      {{"*.log"}, "a.log", true},
      {{"*.log"}, "deep/b.log", true},
      {{"build"}, "build", true},
      {{"build"}, "build/a.md", false},
      {{"build/**"}, "build/a.md", true},
      {{"build/**", "!build/keep.md"}, "build/keep.md", false},
      {{"build/**", "!build/keep.md"}, "build/other.md", true},
      {{"!.git/**"}, ".git/config", false},
  };
  for (const auto& c : cases) {
    Ignores ig = Ignores::create(c.user);
    EXPECT_EQ(ig.is_ignored(c.path), c.ignored) << c.path << " with " << c.user.size() << " user rules";
  }
}

TEST(Ignores, Pruning) {
  struct Case { std::vector<std::string> user; const char* dir; bool pruned; };
  const Case cases[] = {
      {{}, ".git", true},           {{}, "node_modules", true},      {{}, ".norv/sync", true},
      {{}, ".norv", false},         {{}, ".norv/icons", false},      {{}, ".norv/users/u1", false},
      {{}, ".norv/users/local", true}, {{}, ".norv/icons/.cache", true}, {{}, "notes", false},
      {{"build"}, "build", false},  {{"build/**"}, "build", true},
      // Any negation may bring a file back anywhere, so nothing is pruned.
      {{"build/**", "!build/keep.md"}, "build", false}, {{"!x"}, ".git", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ignores::create(c.user).is_pruned_dir(c.dir), c.pruned) << c.dir << " with " << c.user.size();
}

// Most paths are judged against the built-in rules without the pattern engine. A user rule that
// matches none of these paths sends every one through the compiled rules: the answers must agree.
TEST(Ignores, ShortcutAgreesWithCompiledRules) {
  const Ignores quick = Ignores::create({});
  const Ignores compiled = Ignores::create({"zz-none/**"});
  // The list holds near misses: empty and dot parts, other letter case, names that only begin or
  // end like a rule's, and bytes that are not UTF-8. "\xc5\xbf" is the long s, which Unicode case
  // folding turns into a plain s. The string with a NUL needs its length given, or it would end at
  // "nul".
  const std::string paths[] = {
      "notes/a.md", "a.b/c.md", "a/b..c", "...", ".", "a/./b", "a//b", "a/", "/a", "a/.", ".a", "a/.b/c",
      "node_modules", "node_modules/x", "Node_Modules/x", "x/NODE_MODULES/y", "x/node_modules", "node_modulesx/y",
      "xnode_modules/y", "a.norv-tmp-1", "a/b.NORV-TMP-x", "a.norv-tmp-", "a.norv-tmpx", "norv-tmp-1/a",
      "caf\xc3\xa9/a.md", "x/\xc3\xa9.md", "bad\xff/a.md", "node_module\xc5\xbf/a", std::string("nul\0x", 5),
      ".norv/vault.yaml", ".norv/users/local/x", ".norv/icons/a.tmp-1", ".norv", "a b/c d.md", ""};
  for (const auto& p : paths) EXPECT_EQ(quick.is_ignored(p), compiled.is_ignored(p)) << p;
  for (const auto& d : paths)
    if (!d.empty()) EXPECT_EQ(quick.is_pruned_dir(d), compiled.is_pruned_dir(d)) << d;
}

// The rules compile on first use: copies made before it, and threads asking at once, all get
// the same answers, and an Ignores never created ignores nothing.
TEST(Ignores, FirstUseFromCopiesAndThreads) {
  struct Case { const char* path; bool ignored; };
  const Case cases[] = {{".git/config", true}, {"notes/a.md", false}, {".norv/vault.yaml", false},
                        {".norv/cache.sqlite3", true}, {"node_modules/x.js", true}};
  for (const std::vector<std::string>& user : {std::vector<std::string>{}, std::vector<std::string>{"*.log"}}) {
    const Ignores ig = Ignores::create(user);
    // The copy is made before anything has been asked of ig, so the rules are not yet compiled
    // when it is taken.
    const Ignores copy = ig;
    std::vector<std::thread> threads;
    // One int per thread, not a bool: vector<bool> packs its elements together, and threads
    // writing neighbouring ones would race.
    std::vector<int> wrong(8, 0);
    for (size_t t = 0; t < wrong.size(); ++t)
      threads.emplace_back([&, t] {
        // Odd threads ask the copy and even ones the original, so both meet their first use from
        // several threads at once.
        const Ignores& mine = t % 2 ? copy : ig;
        for (const auto& c : cases)
          if (mine.is_ignored(c.path) != c.ignored) ++wrong[t];
      });
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << " with " << user.size();
    // Only the "*.log" rule covers this path, so the answer shows whether the user's rules were
    // compiled in as well.
    EXPECT_EQ(ig.is_ignored("a.log"), !user.empty());
  }
  EXPECT_FALSE(Ignores().is_ignored(".git/config"));
  EXPECT_FALSE(Ignores().is_pruned_dir(".git"));
}

// A pattern that does not compile is left out with its reason; the others still apply.
TEST(Ignores, BadPatternIsLeftOut) {
  Ignores ig = Ignores::create({"*.log", "[", "!{a,{b}}", "build/**"});
  ASSERT_EQ(ig.skipped().size(), 2u);
  // The index is the position in the list given to create, counting the good patterns too.
  EXPECT_EQ(ig.skipped()[0].index, 1u);
  // rfind with position 0 tests for a prefix: the pattern is quoted in the reason, without its "!"
  // if negated, and the engine's own text after it is left open.
  EXPECT_EQ(ig.skipped()[0].reason.rfind("invalid ignore pattern: [: ", 0), 0u) << ig.skipped()[0].reason;
  EXPECT_EQ(ig.skipped()[1].index, 2u);
  EXPECT_EQ(ig.skipped()[1].reason.rfind("invalid ignore pattern: {a,{b}}: ", 0), 0u) << ig.skipped()[1].reason;
  EXPECT_TRUE(ig.is_ignored("deep/x.log"));
  EXPECT_TRUE(ig.is_ignored("build/a.md"));
  EXPECT_FALSE(ig.is_ignored("a"));
  // A counted negation would switch off pruning for every folder.
  EXPECT_FALSE(ig.has_negations()) << "the bad negation is not counted";
  EXPECT_EQ(norv::vault::skipped_lines(ig, {1, 4, 6, 7}),
            (std::vector<std::pair<uint32_t, std::string>>{{4, ig.skipped()[0].reason}, {6, ig.skipped()[1].reason}}));
}

TEST(Ignores, IndexableDirAndPath) {
  Ignores ig = Ignores::create({"private/**"});
  struct Case { const char* dir; bool want; };
  // The root and .norv are refused here although the ignore rules do not prune .norv, so this is a
  // stricter question than is_pruned_dir.
  for (auto c : {Case{"", false}, Case{".norv", false}, Case{".norv/sync", false}, Case{"notes", true},
                 Case{"private", false}, Case{".git", false}})
    EXPECT_EQ(norv::vault::is_indexable_dir(ig, c.dir), c.want) << c.dir;
  // "!**" brings back whatever the rules ignore, yet norv's temporary files must still stay out of
  // the index.
  Ignores neg = Ignores::create({"!**"});
  EXPECT_FALSE(norv::vault::is_indexable("/v", neg, "/v/x.md.norv-tmp-ab12"));
  // "/vx" begins with the text "/v" but is not below it, so the root has to be matched up to a
  // separator.
  EXPECT_FALSE(norv::vault::is_indexable("/v", ig, "/vx/a.md"));
  EXPECT_FALSE(norv::vault::is_indexable("/v", ig, "/other/a.md"));
  EXPECT_TRUE(norv::vault::is_indexable("/v", ig, "/v/notes/a.md"));
  EXPECT_FALSE(norv::vault::is_indexable("/v", ig, "/v/private/a.md"));
}

TEST(VaultWalk, PrunesAndReportsLinks) {
  norv::test_support::TempDir root_dir("norv-walk"), outside_dir("norv-walk-out");
  const fs::path &root = root_dir.path(), &outside = outside_dir.path();
  for (auto f : {"notes/a.md", ".git/x", "node_modules/m.js", ".norv/sync/s.json", ".norv/vault.yaml",
                 ".norv/icons/i.svg", ".norv/users/u1/l.json", ".norv/users/local/p.json", "build/b.md"})
    fs::create_directories((root / f).parent_path()), std::ofstream(root / f) << "x";
  std::ofstream(outside / "secret.md") << "x";
  fs::create_directory_symlink(outside, root / "link");
  Ignores ig = Ignores::create({"build/**"});
  std::vector<std::string> rels;
  int links = 0;
  norv::vault::walk(root.string(), ig, root.string(), [&](const norv::vault::WalkEntry& e) {
    rels.emplace_back(e.rel);
    if (e.type == norv::vault::FileType::Symlink) ++links;
  });
  auto has = [&](const char* r) { return std::find(rels.begin(), rels.end(), r) != rels.end(); };
  // The walk reports its starting folder first, and the root's relative path is empty.
  EXPECT_EQ(rels.front(), "");
  for (auto r : {"notes", "notes/a.md", ".norv", ".norv/vault.yaml", ".norv/icons", ".norv/users/u1", "link"})
    EXPECT_TRUE(has(r)) << r;
  for (auto r : {".git", ".git/x", "node_modules", ".norv/sync", ".norv/users/local", "build", "link/secret.md"})
    EXPECT_FALSE(has(r)) << r;
  // The link itself is reported once; secret.md behind it is not, as checked above.
  EXPECT_EQ(links, 1);
  // Depth first: a folder's entries come right after it.
  auto at = [&](const char* r) { return std::find(rels.begin(), rels.end(), r) - rels.begin(); };
  // Exactly one place further, because a.md is the only entry in notes.
  EXPECT_EQ(at("notes/a.md"), at("notes") + 1);
  std::vector<std::string> sub;
  // Starting lower down does not change the relative paths: they are still counted from the root,
  // so the first entry is "notes" and not "".
  for (const auto& e : norv::vault::walk(root.string(), ig, (root / "notes").string())) sub.emplace_back(e.rel);
  EXPECT_EQ(sub, (std::vector<std::string>{"notes", "notes/a.md"}));
  // A start outside the root gives no entries, not an error.
  EXPECT_TRUE(norv::vault::walk(root.string(), ig, outside.string()).empty());
  // The parallel walk gives the same entries in the same order, whatever the tree's shape.
  for (int i = 0; i < 40; ++i) {
    // The remainders spread forty leaf folders over fifteen parents; i = 7 gives d2/e1/f7.
    fs::path d = root / ("d" + std::to_string(i % 5)) / ("e" + std::to_string(i % 3)) / ("f" + std::to_string(i));
    fs::create_directories(d);
    std::ofstream(d / "n.md") << "x";
  }
  auto rels_of = [](const norv::vault::WalkList& es) {
    std::vector<std::string> out;
    // The slash puts the entry's type into the compared text, so a folder reported as a file would
    // differ too.
    for (const norv::vault::WalkEntry e : es) out.push_back(std::string(e.rel) + (e.type == norv::vault::FileType::Dir ? "/" : ""));
    return out;
  };
  // The starts include a single file and a folder outside the root, where there is no tree to
  // divide among threads.
  for (const fs::path& start : {root, root / "d1", root / "notes" / "a.md", outside})
    EXPECT_EQ(rels_of(norv::vault::walk_parallel(root.string(), ig, start.string())),
              rels_of(norv::vault::walk(root.string(), ig, start.string())))
        << start;
}

// A name whose relative form is not its own bytes (a backslash, bytes that are not UTF-8) keeps
// both: the path names the file on disk, the relative form is what the rules judge; the
// sequential and the parallel walk give the same, deep in a tree as at its top.
TEST(VaultWalk, NamesWhoseRelativeFormDiffers) {
  norv::test_support::TempDir tmp("norv-walk-names");
  const fs::path& root = tmp.path();
  const std::string odd[] = {"back\\slash.md", "bad\xff.md", "caf\xc3\xa9.md"};
  for (const char* dir : {"", "d/e/"})
    for (const auto& name : odd) fs::create_directories(root / dir), std::ofstream(root / (dir + name)) << "x";
  const Ignores ig = Ignores::create({});
  for (const auto& list : {norv::vault::walk(root.string(), ig, root.string()),
                           norv::vault::walk_parallel(root.string(), ig, root.string())}) {
    size_t files = 0;
    for (const norv::vault::WalkEntry e : list) {
      // The folders d and d/e are listed as well, but only the files carry the odd names.
      if (e.type != norv::vault::FileType::File) continue;
      ++files;
      std::string_view raw = e.path.substr(e.path.rfind('/') + 1);
      EXPECT_TRUE(std::find(std::begin(odd), std::end(odd), raw) != std::end(odd)) << e.path;
      // c_path() must be NUL-terminated exactly where path ends, so that it can be handed to
      // system calls as it is.
      EXPECT_EQ(e.c_path()[e.path.size()], '\0');
      EXPECT_EQ(e.rel.find('\\'), std::string_view::npos) << e.rel;
      EXPECT_EQ(e.rel.find('\xff'), std::string_view::npos) << e.rel;
      EXPECT_EQ(e.rel.substr(e.rel.size() - 3), ".md");
      // The end of path, cut to the length of rel, equals rel only for the name that needed no
      // change. "café.md" is not ASCII but is valid UTF-8, so it keeps its bytes.
      if (raw == "caf\xc3\xa9.md") EXPECT_EQ(e.path.substr(e.path.size() - e.rel.size()), e.rel);
      else EXPECT_NE(e.path.substr(e.path.size() - e.rel.size()), e.rel);
    }
    // Three names in two folders make six files, so a name that was dropped or listed twice is
    // noticed.
    EXPECT_EQ(files, 6u);
  }
}
