// Tests of resolving a published page's links: order, files outside the rules and reach.
#include "pages/publish/resolve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/index/index.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/tests/vault_fixture.hpp"

namespace norv::pages::manifest {
namespace {

namespace fs = std::filesystem;

using Linked = testing::VaultFixture;

TEST_F(Linked, ResolutionOrder) {
  struct Case {
    std::vector<std::string> files;
    std::string folder, target;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"notes/Target", "notes/Target.md"}, "notes", "Target", "notes/Target"},
      {{"notes/Target.md", "notes/Target.html"}, "notes", "Target", "notes/Target.md"},
      {{"notes/Target.html", "notes/Target.canvas"}, "notes", "Target", "notes/Target.html"},
      {{"notes/Target.canvas", "Target.md"}, "notes", "Target", "notes/Target.canvas"},
      // A board's targets are taken from the vault root.
      {{"Target.md", "notes/Target.md"}, "", "Target", "Target.md"},
      {{"a/b.md"}, "notes", "../a/./b", "a/b.md"},
      {{"notes/b.md"}, "notes", "/b", "notes/b.md"},
      {{"a/b.md"}, "", "/a/b.md", std::nullopt},  // a path on disk outside the vault
      {{}, "notes", "Missing", std::nullopt},
      {{"notes/dir/x.md"}, "notes", "dir", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& f : c.files) put(f);
    fs::create_directories(dir / "notes");
    EXPECT_EQ(resolve_page_target(*v, c.folder, c.target), c.want) << c.target;
    for (const auto& f : c.files) fs::remove(dir / f);
  }
}

// Files a note may name but the user never chose to publish.
TEST_F(Linked, ReferencedFilesOutsideTheRules) {
  put(".env");
  put(".norv/sync/config.json");
  put(".git/config");
  put("pics/ok.png");
  std::ofstream(outside / "secret.txt") << "s";
  fs::create_symlink(outside / "secret.txt", dir / "pics/away.png");
  for (auto [name, size] : {std::pair{"pics/full.png", 26'214'400}, {"pics/big.png", 26'214'401}}) {
    put(name, "");
    fs::resize_file(dir / name, size);
  }
  struct Case {
    std::string path;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {".env", "a dotfile or dot-directory"},
      {".norv/sync/config.json", "inside a directory publishing never descends into"},
      {".git/config", "inside a directory publishing never descends into"},
      {"pics/away.png", "a link that leads outside the vault"},
      {"pics/big.png", "26214401 bytes, over the 25 MiB per-file ceiling"},
      {"pics/full.png", std::nullopt},
      {"pics/ok.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(referenced_file_problem(*v, c.path), c.problem) << c.path;
}

TEST(PartReach, WhatAPartMayLink) {
  RouteInfo pages{{"docs/a.md", {}}, {"docs/p.html", {}}};
  auto vault = PartSource::of_scope(PublishScope::vault());
  auto docs = PartSource::of_scope(PublishScope::folder("docs"));
  struct Case {
    std::string path;
    const PartSource* source;
    bool web_link, want;
  };
  const Case cases[] = {
      {"docs/a.md", &docs, false, true},
      {"docs/b.md", &docs, false, false},   // a note that is not a page of the part
      {"data.csv", &vault, false, false},   // a sheet is neither a page nor a stored file
      {"img/x.png", &vault, false, true},
      {"img/x.png", &docs, false, false},   // outside the folder
      {"docsx/x.png", &docs, false, false},
      {"docs/x.png", &docs, false, true},
      {"docs/q.html", &docs, false, true},  // linked as a plain file
      {"docs/q.html", &docs, true, false},  // but never from a web link's part
      {"docs/p.html", &docs, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(part_accepts(c.path, pages, *c.source, c.web_link), c.want) << c.path;
  EXPECT_TRUE(part_accepts("any/x.png", pages, PartSource::of_file("n.md"), true));
}

// The one-read lookup must answer exactly as the index's query does.
TEST_F(Linked, IndexLookupAnswersAsTheIndex) {
  for (const char* f : {"alpha/alpha.md", "beta/beta.md", "beta.md", "x/note", "note.md", "a/twin.md", "b/twin.md",
                        "x/my-note.md", "p/50%.md", "\xc3\xbc\xc3\xbc/n.md", "abc/n.md", "Deep/Sub/Leaf.md", "top"})
    put(f);
  reindex::whole_vault(*v, false);
  IndexTargets fast(v->index());
  struct Case {
    const char* target;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"alpha", "alpha/alpha.md"},         // folder note
      {"beta", "beta.md"},                 // a top-level note beats the folder note
      {"note", "x/note"},                  // the shorter path, without ".md"
      {"Note", "x/note"},                  // case folds after a slash
      {"Beta", "beta/beta.md"},            // but not without one
      {"my_note", std::nullopt},           // "_" is no wildcard
      {"50%", "p/50%.md"},
      {"5%", std::nullopt},                // nor is "%"
      {"n", "\xc3\xbc\xc3\xbc/n.md"},  // fewer characters, though more bytes
      {"sub/leaf", "Deep/Sub/Leaf.md"},
      {"sub/leaf.md", "Deep/Sub/Leaf.md"},
      {"deep/sub/leaf", std::nullopt},     // a "/" must come before the target
      {"top", "top"},
      {"Missing", std::nullopt},
      {"", std::nullopt},
      {"alpha/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fast.resolve(c.target), v->index().resolve_target(c.target)) << c.target;
    EXPECT_EQ(fast.resolve(c.target), c.want) << c.target;
  }
  // Equal lengths: the index decides which.
  auto twin = fast.resolve("twin");
  EXPECT_TRUE(twin == "a/twin.md" || twin == "b/twin.md");
  EXPECT_EQ(twin, v->index().resolve_target("twin"));
}

}  // namespace
}  // namespace norv::pages::manifest
