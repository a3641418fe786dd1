// Link resolution: the whole-index run, the per-path run and the batch run agree on every
// scenario; resolve_target picks the shortest candidate.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/index/links.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using V = std::vector<std::string>;

struct File {
  std::string path;
  V links;
};

enum class Mode { Whole, PerPath, PerPathInTx, Batch };
const char* mode_name(Mode m) {
  const char* names[] = {"whole", "per-path", "per-path in the caller's transaction", "batch"};
  return names[static_cast<int>(m)];
}

void resolve(Fixture& f, Mode m, const std::vector<File>& files) {
  switch (m) {
    case Mode::Whole: f.ix->resolve_links(); break;
    case Mode::PerPath:
      for (const auto& file : files) f.ix->resolve_links_touching(file.path);
      break;
    case Mode::PerPathInTx:
      f.ix->write_tx([&](Tx& tx) {
        for (const auto& file : files) links::resolve_links_touching_path(tx, file.path, links::kUniqueSuffix);
      });
      break;
    case Mode::Batch:
      f.ix->write_tx([&](Tx& tx) {
        links::fill_leaves(tx);
        V paths;
        for (const auto& file : files) paths.push_back(file.path);
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths)
          if (p.rfind(".norv/", 0) != 0) links::resolve_links_touching_batch_tx(tx, p);
      });
      break;
  }
}

// "src -> target = resolved path" for every link, "" when unresolved.
V resolutions(Fixture& f) {
  return f.rows(
      "SELECT s.path || ' -> ' || l.dst_path || ' = ' || coalesce(d.path, '') FROM links l "
      "JOIN files s ON s.id = l.src LEFT JOIN files d ON d.id = l.dst_file ORDER BY s.path, l.b_start");
}

void put_all(Fixture& f, const std::vector<File>& files) {
  f.ix->write_tx([&](Tx& tx) {
    for (const auto& file : files) {
      Note n;
      for (const auto& l : file.links) n.link(l);
      Fixture::upsert(tx, file.path, n);
    }
  });
}

TEST(ResolveLinks, Scenarios) {
  struct Case {
    const char* name;
    std::vector<File> files;
    V want;
  };
  const Case cases[] = {
      {"two notes share a name",
       {{"a/note.md", {}}, {"b/note.md", {}}, {"c.md", {"note", "a/note", "b/note.md"}}},
       {"c.md -> note = ", "c.md -> a/note = a/note.md", "c.md -> b/note.md = b/note.md"}},
      {"ASCII letters fold in the suffix test only",
       {{"projects/note.md", {}}, {"c.md", {"Note", "NOTE.md", "PROJECTS/NOTE"}}},
       {"c.md -> Note = projects/note.md", "c.md -> NOTE.md = projects/note.md", "c.md -> PROJECTS/NOTE = "}},
      {"the exact test is case-sensitive and the suffix test needs a slash",
       {{"note.md", {}}, {"c.md", {"Note"}}},
       {"c.md -> Note = "}},
      {"exact path wins over a file elsewhere", {{"note.md", {}}, {"x/note.md", {}}, {"c.md", {"note"}}},
       {"c.md -> note = note.md"}},
      {"only A to Z fold", {{"x/\xC3\xA4rger.md", {}}, {"c.md", {"\xC3\x84rger"}}}, {"c.md -> \xC3\x84rger = "}},
      {"underscore is a plain character",
       {{"x/aXb.md", {}}, {"x/my-note.md", {}}, {"y/my_note.md", {}}, {"c.md", {"a_b", "my_note"}}},
       {"c.md -> a_b = ", "c.md -> my_note = y/my_note.md"}},
      {"percent and backslash are plain characters",
       {{"x/100abc.md", {}}, {"x/50%.md", {}}, {"x/a\\b.md", {}}, {"c.md", {"100%", "50%", "a\\b", "a\\\\b"}}},
       {"c.md -> 100% = ", "c.md -> 50% = x/50%.md", "c.md -> a\\b = x/a\\b.md", "c.md -> a\\\\b = "}},
      {"files under .norv are never targets", {{".norv/notes.md", {}}, {"c.md", {".norv/notes", "notes"}}},
       {"c.md -> .norv/notes = ", "c.md -> notes = "}},
      {"a self-link", {{"a.md", {"a"}}}, {"a.md -> a = a.md"}},
      {"assets resolve by their full name", {{"img/pic.png", {}}, {"c.md", {"pic.png", "img/pic"}}},
       {"c.md -> pic.png = img/pic.png", "c.md -> img/pic = "}},
  };
  for (const auto& c : cases)
    for (Mode m : {Mode::Whole, Mode::PerPath, Mode::PerPathInTx, Mode::Batch}) {
      Fixture f;
      put_all(f, c.files);
      resolve(f, m, c.files);
      EXPECT_EQ(resolutions(f), c.want) << c.name << " (" << mode_name(m) << ")";
    }
}

TEST(ResolveLinks, RemovalThenWholeRun) {
  Fixture f;
  put_all(f, {{"a/note.md", {}}, {"b/note.md", {}}, {"c.md", {"note"}}});
  f.ix->resolve_links();
  EXPECT_EQ(resolutions(f), V{"c.md -> note = "});
  f.remove("b/note.md");
  f.ix->resolve_links();
  EXPECT_EQ(resolutions(f), V{"c.md -> note = a/note.md"});
}

TEST(ResolveLinks, PerPathRunReconsidersTheNameFormsOnly) {
  Fixture f;
  put_all(f, {{"c.md", {"note", "note.md", "projects/note", "projects/note.md", "Note", "x/projects/note"}}});
  f.ix->resolve_links();
  f.put("projects/note.md");
  f.ix->resolve_links_touching("projects/note.md");
  // "Note" would resolve too, but it is none of the path's name forms.
  EXPECT_EQ(resolutions(f), (V{"c.md -> note = projects/note.md", "c.md -> note.md = projects/note.md",
                               "c.md -> projects/note = projects/note.md",
                               "c.md -> projects/note.md = projects/note.md", "c.md -> Note = ",
                               "c.md -> x/projects/note = "}));
}

TEST(ResolveLinks, RenameReResolvesOldAndNewNames) {
  Fixture f;
  put_all(f, {{"a/old.md", {"b"}}, {"b.md", {}}, {"c.md", {"old", "new"}}});
  f.ix->resolve_links();
  ASSERT_EQ(resolutions(f), (V{"a/old.md -> b = b.md", "c.md -> old = a/old.md", "c.md -> new = "}));
  // A move: the rows go to the new path, then both paths are re-resolved.
  f.ix->write_tx([](Tx& tx) {
    Index::remove_path(tx, "a/old.md");
    Note n;
    n.link("b");
    Fixture::upsert(tx, "a/new.md", n);
  });
  f.ix->resolve_links_touching("a/old.md");
  f.ix->resolve_links_touching("a/new.md");
  EXPECT_EQ(resolutions(f), (V{"a/new.md -> b = b.md", "c.md -> old = ", "c.md -> new = a/new.md"}));
}

TEST(ResolveLinks, GenerationGrowsOncePerRun) {
  Fixture f;
  f.put("a.md");
  uint64_t g = f.ix->generation();
  f.ix->resolve_links();
  f.ix->resolve_links_touching("a.md");
  EXPECT_EQ(f.ix->generation(), g + 2);
}

TEST(NameForms, Table) {
  struct Case {
    const char* path;
    std::array<std::string, 4> want;
  };
  for (const auto& c : {Case{"notes/Plan.md", {"notes/Plan.md", "notes/Plan", "Plan.md", "Plan"}},
                        Case{"img/pic.png", {"img/pic.png", "img/pic.png", "pic.png", "pic.png"}},
                        Case{"x.MD", {"x.MD", "x.MD", "x.MD", "x.MD"}}})
    EXPECT_EQ(links::name_forms(c.path), c.want) << c.path;
}

TEST(ResolveTarget, ShortestCandidateWins) {
  struct Case {
    const char* name;
    V files;
    const char* target;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"folder note", {"alpha/alpha.md"}, "alpha", "alpha/alpha.md"},
      {"top-level note beats folder note", {"alpha/alpha.md", "alpha.md"}, "alpha", "alpha.md"},
      {"shorter path without .md", {"note.md", "x/note"}, "note", "x/note"},
      {"ambiguous suffix resolves to the shorter", {"a/note.md", "bb/note.md"}, "note", "a/note.md"},
      {"case needs a slash", {"note.md"}, "Note", std::nullopt},
      {"case folds after a slash", {"x/note.md"}, "Note", "x/note.md"},
      {"underscore is literal", {"x/my-note.md"}, "my_note", std::nullopt},
      {"config is never a target", {".norv/x.md"}, ".norv/x", std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& p : c.files) f.put(p);
    EXPECT_EQ(f.ix->resolve_target(c.target), c.want) << c.name;
  }
}

}  // namespace
}  // namespace norv::index::testing

namespace norv::index::testing {
namespace {

TEST(ResolveLinks, SeesFilesWrittenByAnotherHandle) {
  Fixture f;
  f.put("c.md", Note().link("note"));
  auto other = Index::open(f.ix->path());  // like another process on the same file
  other->write_tx([](Tx& tx) { Fixture::upsert(tx, "x/note.md"); });
  f.ix->resolve_links_touching("c.md");
  EXPECT_EQ(resolutions(f), V{"c.md -> note = x/note.md"});
  other->write_tx([](Tx& tx) { Index::remove_path(tx, "x/note.md"); Fixture::upsert(tx, "y/other/note.md"); });
  f.ix->resolve_links_touching("c.md");
  EXPECT_EQ(resolutions(f), V{"c.md -> note = y/other/note.md"});
}

TEST(ResolveLinks, RolledBackWriteLeavesNoLeaf) {
  Fixture f;
  f.put("c.md", Note().link("note"));
  EXPECT_THROW(f.ix->write_tx([](Tx& tx) {
    Fixture::upsert(tx, "x/note.md");
    throw Error::invalid("test", "rolled back");
  }),
               Error);
  f.put("y/note.md");
  f.put("z/note.md");
  f.remove("z/note.md");
  f.ix->resolve_links_touching("c.md");
  EXPECT_EQ(resolutions(f), V{"c.md -> note = y/note.md"});
}

}  // namespace
}  // namespace norv::index::testing
