// Link resolution: the whole-index run, the per-path run and the batch run agree on every
// scenario; resolve_target picks the shortest candidate.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/error.hpp"
#include "core/index/links.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using V = std::vector<std::string>;

// A file to write, with its link targets in the order they stand in the note. Targets may carry
// the "md:" or "embed:" prefix that note_of strips.
struct File {
  std::string path;
  V links;
};

// mode_name uses the enumerator's value as an array index, so a new mode must take the same
// position in both lists, and resolve needs a case for it.
enum class Mode { Whole, PerPath, PerPathInTx, Batch };
const char* mode_name(Mode m) {
  const char* names[] = {"whole", "per-path", "per-path in the caller's transaction", "batch"};
  return names[static_cast<int>(m)];
}

// Expects the files to be written already. Whatever the mode, the runs together cover the listed
// files, so the same expected rows can serve all four.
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
        V paths;
        // Paths under .norv/ are kept out of the batch, while the per-path modes pass them on. The
        // scenario with .norv/notes.md expects the same unresolved links either way.
        for (const auto& file : files)
          if (file.path.rfind(".norv/", 0) != 0) paths.push_back(file.path);
        links::resolve_links_touching_batch_tx(tx, paths);
      });
      break;
  }
}

// "src -> target = resolved path" for every link, "" when unresolved.
V resolutions(Fixture& f) {
  // The left join keeps links without a target file, and coalesce gives them an empty name.
  // Note::link places each link ten bytes after the last, so ordering by b_start returns a note's
  // links in the order written, repeated targets included.
  return f.rows(
      "SELECT s.path || ' -> ' || l.dst_path || ' = ' || coalesce(d.path, '') FROM links l "
      "JOIN files s ON s.id = l.src LEFT JOIN files d ON d.id = l.dst_file ORDER BY s.path, l.b_start");
}

// A link written "md:T" or "embed:T" is a Markdown link or image to T; any other a wiki link.
Note note_of(const File& file) {
  Note n;
  for (const auto& l : file.links) {
    if (l.rfind("md:", 0) == 0) n.link(l.substr(3), LinkKind::Md);
    else if (l.rfind("embed:", 0) == 0) n.link(l.substr(6), LinkKind::Embed);
    else n.link(l);
  }
  return n;
}

void put_all(Fixture& f, const std::vector<File>& files) {
  f.ix->write_tx([&](Tx& tx) {
    for (const auto& file : files) Fixture::upsert(tx, file.path, note_of(file));
  });
}

TEST(ResolveLinks, Scenarios) {
  struct Case {
    const char* name;
    std::vector<File> files;
    V want;
  };
  // `want` follows the order of resolutions: source path, then position in the note. Two traces:
  // "note" has two suffix matches, a/note.md and b/note.md, so it stays empty, while "a/note"
  // equals a path once ".md" is added. From crops/t.md, "./sub/../../data/h.csv" goes crops/sub,
  // crops, the top folder, then data/h.csv; "../../h.csv" climbs above the top folder and stays
  // empty although h.csv exists there.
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
      {"a target with ./ or ../, wiki links' too, names the file from its note's folder",
       {{"data/h.csv", {}},
        {"crops/sub/n.md", {}},
        {"h.csv", {}},
        {"crops/t.md",
         {"md:../data/h.csv", "md:./sub/n", "embed:./sub/../../data/h.csv", "md:../h.csv", "md:./h.csv", "md:../../h.csv",
          "../data/h.csv", "md:data/h.csv", "md:h.csv", "./sub/n", "../../h.csv"}}},
       {"crops/t.md -> ../data/h.csv = data/h.csv", "crops/t.md -> ./sub/n = crops/sub/n.md",
        "crops/t.md -> ./sub/../../data/h.csv = data/h.csv", "crops/t.md -> ../h.csv = h.csv",
        "crops/t.md -> ./h.csv = ", "crops/t.md -> ../../h.csv = ", "crops/t.md -> ../data/h.csv = data/h.csv",
        "crops/t.md -> data/h.csv = data/h.csv", "crops/t.md -> h.csv = h.csv", "crops/t.md -> ./sub/n = crops/sub/n.md",
        "crops/t.md -> ../../h.csv = "}},
      {"in the note's folder, a file of another letter case answers when none has the written one",
       {{"docs/v1/Import-Module.md", {}},
        {"docs/v2/Import-Module.md", {}},
        {"docs/v2/import-module.md", {}},
        {"docs/v1/t.md", {"md:import-module.md", "md:./IMPORT-MODULE", "import-module", "./import-module"}},
        {"docs/v2/t.md", {"md:import-module.md", "md:Import-Module.md"}}},
       {"docs/v1/t.md -> import-module.md = docs/v1/Import-Module.md", "docs/v1/t.md -> ./IMPORT-MODULE = docs/v1/Import-Module.md",
        "docs/v1/t.md -> import-module = ", "docs/v1/t.md -> ./import-module = docs/v1/Import-Module.md",
        "docs/v2/t.md -> import-module.md = docs/v2/import-module.md",
        "docs/v2/t.md -> Import-Module.md = docs/v2/Import-Module.md"}},
      {"any other Markdown target names a file in its note's folder first",
       {{"a/intro.md", {}},
        {"bb/intro.md", {}},
        {"bb/sub/n.md", {}},
        {"x/sub/n.md", {}},
        {"x/only.md", {}},
        {"img/p.png", {}},
        {"bb/page.md", {"md:intro.md", "md:intro", "md:sub/n", "md:only", "embed:p.png", "intro", "md:https://a/intro.md"}},
        {"c/page.md", {"md:intro.md", "embed:p.png"}}},
       {"bb/page.md -> intro.md = bb/intro.md", "bb/page.md -> intro = bb/intro.md", "bb/page.md -> sub/n = bb/sub/n.md",
        "bb/page.md -> only = x/only.md", "bb/page.md -> p.png = img/p.png", "bb/page.md -> intro = ",
        "bb/page.md -> https://a/intro.md = ", "c/page.md -> intro.md = ", "c/page.md -> p.png = img/p.png"}},
      {"one relative target from two folders",
       {{"a/n.md", {}}, {"b/n.md", {}}, {"a/r.md", {"md:./n", "md:../b/n.md"}}, {"b/r.md", {"md:./n", "md:../b/n.md"}}},
       {"a/r.md -> ./n = a/n.md", "a/r.md -> ../b/n.md = b/n.md", "b/r.md -> ./n = b/n.md",
        "b/r.md -> ../b/n.md = b/n.md"}},
  };
  for (const auto& c : cases)
    for (Mode m : {Mode::Whole, Mode::PerPath, Mode::PerPathInTx, Mode::Batch}) {
      // A new index for each mode, so that answers stored by one run can't pass for those of the
      // next.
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
  // With b/note.md gone, "note" has a single suffix match left. The second run must therefore turn
  // a link it left empty before into an answered one.
  f.remove("b/note.md");
  f.ix->resolve_links();
  EXPECT_EQ(resolutions(f), V{"c.md -> note = a/note.md"});
}

TEST(ResolveLinks, PerPathRunReconsidersEveryLinkThePathCanMatch) {
  for (Mode m : {Mode::PerPath, Mode::Batch}) {
    SCOPED_TRACE(mode_name(m));
    Fixture f;
    put_all(f, {{"c.md", {"note", "note.md", "projects/note", "projects/note.md", "Note", "PROJECTS/Note.MD",
                          "x/projects/note", "other"}},
                {"d.md", {"Other", "y/OTHER.md"}}});
    // No target exists yet, so this run answers none of the links; the answers expected below can
    // only appear once the two files are written.
    f.ix->resolve_links();
    f.put("x/projects/note.md");
    f.put("y/Other.md");
    // Only the new files are touched: the links of c.md and d.md are found by their targets.
    if (m == Mode::PerPath) {
      f.ix->resolve_links_touching("x/projects/note.md");
      f.ix->resolve_links_touching("y/Other.md");
    } else {
      f.ix->write_tx([](Tx& tx) { links::resolve_links_touching_batch_tx(tx, {"x/projects/note.md", "y/Other.md"}); });
    }
    // Targets in another letter case or with more than the leaf are reconsidered too, as the
    // whole-index run would.
    const V want{"c.md -> note = x/projects/note.md",       "c.md -> note.md = x/projects/note.md",
                 "c.md -> projects/note = x/projects/note.md", "c.md -> projects/note.md = x/projects/note.md",
                 "c.md -> Note = x/projects/note.md",       "c.md -> PROJECTS/Note.MD = x/projects/note.md",
                 "c.md -> x/projects/note = x/projects/note.md", "c.md -> other = y/Other.md",
                 "d.md -> Other = y/Other.md",              "d.md -> y/OTHER.md = "};
    // "y/OTHER.md" stays empty: the exact test minds letter case, and the folding suffix test
    // wants a slash before "y", which y/Other.md doesn't have. "PROJECTS/Note.MD" does match,
    // because in x/projects/note.md that part follows "x/".
    EXPECT_EQ(resolutions(f), want);
    // The same rows must survive a whole run, which shows that `want` is that run's answer as well
    // and not a peculiarity of the narrower runs.
    f.ix->resolve_links();
    EXPECT_EQ(resolutions(f), want);
  }
}

// One write of a walk: files removed, then files written, then the runs of `m` for every path
// touched, all in one transaction.
struct Step {
  const char* name;
  std::vector<File> put;
  V remove;
};
// Takes the index from one state to the next and resolves only what the step touched. The callers
// then compare the stored answers with those of a whole run.
void apply_step(Fixture& f, const Step& step, Mode m) {
  f.ix->write_tx([&](Tx& tx) {
    V touched;
    for (const auto& p : step.remove) {
      Index::remove_path(tx, p, false);
      // A removed path counts as touched: links that pointed to it need another answer, and a name
      // it made ambiguous may now have a single match.
      touched.push_back(p);
    }
    for (const auto& file : step.put) {
      Fixture::upsert(tx, file.path, note_of(file));
      touched.push_back(file.path);
    }
    // The runs start after the last write, so a note can link to a file that comes later in the
    // same step, as f.md does with y.md. They use the same transaction and so see its uncommitted
    // rows.
    if (m == Mode::Batch) {
      links::resolve_links_touching_batch_tx(tx, touched);
    } else {
      // Every mode other than Batch ends up here; the tests pass PerPathInTx.
      for (const auto& p : touched) links::resolve_links_touching_path(tx, p, links::kUniqueSuffix);
    }
  });
}

// A batch run after each write must leave what a whole-index run gives, whichever way an answer
// moves: unresolved to found, found to ambiguous, one file to another, and a file removed.
TEST(ResolveLinks, BatchRunAfterEachStepAgreesWithAWholeRun) {
  // The link "note" in d.md shows the moves: a/note.md after the first step, empty once b/note.md
  // makes two matches, b/note.md when a/note.md goes, note.md when the exact file arrives,
  // b/note.md again when that is removed, and empty at the end.
  const Step steps[] = {
      {"first notes",
       {{"a/note.md", {}}, {"c.md", {"note", "a/note", "Note", "b/note", "x", "note"}}, {"d.md", {"note", "NOTE.md"}}},
       {}},
      {"a second note of the name makes the suffix ambiguous", {{"b/note.md", {}}}, {}},
      {"new notes link to targets other notes hold", {{"e.md", {"b/note", "note", "a/note", "Note", "x"}}}, {}},
      {"a new note links to a name that arrives beside it", {{"f.md", {"a/note", "y"}}, {"y.md", {}}}, {"a/note.md"}},
      {"an exact file wins over the ambiguous ones", {{"note.md", {}}}, {}},
      {"a removed file frees its name", {}, {"a/note.md"}},
      {"the exact file goes, the suffix takes over", {{"x.md", {"note"}}}, {"note.md"}},
      {"a rewritten note with other links", {{"c.md", {"x", "b/note", "missing"}}}, {}},
      {"the last target goes", {}, {"b/note.md"}},
  };
  Fixture f;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    apply_step(f, step, Mode::Batch);
    // Taken before the whole run, which stores its own answers over these. The next step then
    // starts from the whole run's answers, so each step tests one batch run by itself and no
    // difference is carried along.
    const V batch = resolutions(f);
    f.ix->resolve_links();
    EXPECT_EQ(batch, resolutions(f));
  }
  // The steps did move answers (an empty or frozen result would agree with anything).
  EXPECT_EQ(resolutions(f),
            (V{"c.md -> x = x.md", "c.md -> b/note = ", "c.md -> missing = ", "d.md -> note = ", "d.md -> NOTE.md = ",
               "e.md -> b/note = ", "e.md -> note = ", "e.md -> a/note = ", "e.md -> Note = ", "e.md -> x = x.md",
               "f.md -> a/note = ", "f.md -> y = y.md", "x.md -> note = "}));
}

// Relative Markdown links follow their targets and their own note through the per-path and the
// batch runs as the whole-index run has them.
TEST(ResolveLinks, RelativeLinksAgreeWithAWholeRunAfterEachStep) {
  // "./n" means crops/n in crops/t.md and x/n in x/t.md, so the arrival of crops/n.md answers the
  // first link and leaves the second empty until x/n.md comes. After the move to data/sub,
  // "../data/h.csv" names data/data/h.csv, which doesn't exist, while "../h.csv" names data/h.csv.
  // The last step answers "../data/h" in x/t.md by adding ".md".
  const Step steps[] = {
      {"notes before their targets", {{"crops/t.md", {"md:../data/h.csv", "md:./n"}}, {"x/t.md", {"md:./n", "md:../data/h"}}}, {}},
      {"the targets arrive", {{"data/h.csv", {}}, {"crops/n.md", {}}}, {}},
      {"a target of the same name in another folder", {{"x/n.md", {}}}, {}},
      {"a target goes", {}, {"crops/n.md"}},
      {"a note moves to another folder", {{"data/sub/t.md", {"md:../data/h.csv", "md:../h.csv"}}}, {"crops/t.md"}},
      {"a target arrives with .md", {{"data/h.md", {}}}, {}},
  };
  for (Mode m : {Mode::PerPathInTx, Mode::Batch}) {
    SCOPED_TRACE(mode_name(m));
    Fixture f;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      apply_step(f, step, m);
      const V got = resolutions(f);
      f.ix->resolve_links();
      EXPECT_EQ(got, resolutions(f));
    }
    EXPECT_EQ(resolutions(f), (V{"data/sub/t.md -> ../data/h.csv = ", "data/sub/t.md -> ../h.csv = data/h.csv",
                                 "x/t.md -> ./n = x/n.md", "x/t.md -> ../data/h = data/h.md"}));
  }
}

// Markdown links without "./" move between their folder's file and the vault-wide answer as
// files come and go, through the per-path and the batch runs as the whole-index run has them.
TEST(ResolveLinks, FolderFirstLinksAgreeWithAWholeRunAfterEachStep) {
  // The Markdown link "intro.md" in bb/page.md is empty at first, then a/intro.md as the only
  // match in the vault, then bb/intro.md from its own folder, and a/intro.md again when that file
  // goes. The wiki link "intro" beside it has no folder rule, so it turns empty while both files
  // exist.
  const Step steps[] = {
      {"a note before its targets", {{"bb/page.md", {"md:intro.md", "md:intro", "embed:p.png", "intro"}}}, {}},
      {"a target elsewhere", {{"a/intro.md", {}}, {"img/p.png", {}}}, {}},
      {"the target in the note's folder", {{"bb/intro.md", {}}, {"bb/p.png", {}}}, {}},
      {"another note links to the same targets", {{"c/page.md", {"md:intro.md", "embed:p.png"}}}, {}},
      {"the folder's file goes", {}, {"bb/intro.md"}},
      {"the note moves to the other folder", {{"a/page.md", {"md:intro.md", "embed:p.png"}}}, {"bb/page.md"}},
  };
  for (Mode m : {Mode::PerPathInTx, Mode::Batch}) {
    SCOPED_TRACE(mode_name(m));
    Fixture f;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      apply_step(f, step, m);
      const V got = resolutions(f);
      f.ix->resolve_links();
      EXPECT_EQ(got, resolutions(f));
    }
    // p.png ends up empty for both notes: img/p.png and bb/p.png remain, two matches, and neither
    // lies in a/ or c/.
    EXPECT_EQ(resolutions(f), (V{"a/page.md -> intro.md = a/intro.md", "a/page.md -> p.png = ",
                                 "c/page.md -> intro.md = a/intro.md", "c/page.md -> p.png = "}));
  }
}

// Random walks over a few folders and names, Markdown links with and without "./" beside wiki
// links: after each step the per-path and the batch runs leave what a whole-index run gives,
// and every stored Markdown link names the file the outgoing lookup names, where the vault-wide
// match is unique.
TEST(ResolveLinks, RandomWalksOfFolderFirstLinksAgreeWithAWholeRun) {
  // Few folders and names make collisions frequent, which is what moves answers. A name without a
  // dot gets ".md" below. "../../n" reaches the top folder from a/sub/ but climbs out of the vault
  // from a/, bb/ or the top folder itself.
  const char* folders[] = {"", "a/", "bb/", "a/sub/"};
  const char* names[] = {"intro", "n", "p.png"};
  const char* targets[] = {"md:intro.md", "md:intro", "md:./n", "md:../intro.md", "md:sub/n.md", "embed:p.png",
                           "md:a/intro.md", "intro", "n", "md:../../n"};
  for (Mode m : {Mode::PerPathInTx, Mode::Batch})
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(mode_name(m)) + ", seed " + std::to_string(seed));
      // The C++ standard fixes the sequence of mt19937, and plain modulo adds nothing that depends
      // on the library, so the seed in a failure message is enough to repeat the walk.
      std::mt19937 rng(seed);
      auto pick = [&](size_t n) { return size_t(rng() % n); };
      // Mirrors the files in the index. The candidate count after the walk relies on it, so it has
      // to change exactly as apply_step changes the index.
      std::set<std::string> present;
      Fixture f;
      for (int step = 0; step < 12; ++step) {
        Step s{"step", {}, {}};
        for (int k = 0; k < 3; ++k) {
          std::string folder = folders[pick(std::size(folders))];
          std::string name = names[pick(std::size(names))];
          std::string path = folder + (name.find('.') == std::string::npos ? name + ".md" : name);
          // A file that exists is removed in about one of three draws and otherwise rewritten with
          // new links. The second pick is only drawn for existing files, so reordering this
          // condition changes the walk that each seed gives.
          if (present.count(path) && pick(3) == 0) {
            if (std::find(s.remove.begin(), s.remove.end(), path) == s.remove.end()) s.remove.push_back(path);
            continue;
          }
          File file{path, {}};
          // Only notes get links; p.png is written without them.
          if (path.ends_with(".md"))
            for (int l = 0; l < 3; ++l) file.links.push_back(targets[pick(std::size(targets))]);
          s.put.push_back(file);
        }
        for (const auto& r : s.remove) present.erase(r);
        // A path drawn for both writing and removal is only removed. Its write is dropped before
        // `present` takes in the rest, so the set agrees with the index after the step. A path may
        // still be written twice in a step, and then the later links replace the earlier ones.
        std::erase_if(s.put, [&](const File& p) { return std::count(s.remove.begin(), s.remove.end(), p.path) > 0; });
        for (const auto& p : s.put) present.insert(p.path);
        apply_step(f, s, m);
        const V got = resolutions(f);
        f.ix->resolve_links();
        // ASSERT leaves the whole test at the first difference, so the remaining seeds and modes
        // don't run after it.
        ASSERT_EQ(got, resolutions(f)) << "step " << step;
      }
      // Stored answers against the outgoing lookup, for Markdown links whose target has at
      // most one vault-wide candidate (the lookup takes the shortest of several; stored links
      // take none).
      for (const auto& row : f.rows("SELECT s.path || char(9) || l.kind || char(9) || l.dst_path || char(9) || "
                                    "coalesce(d.path, '') FROM links l JOIN files s ON s.id = l.src "
                                    "LEFT JOIN files d ON d.id = l.dst_file WHERE l.kind IN ('md', 'embed')")) {
        std::vector<std::string> col;
        // The loop condition is <= so that an empty last column still counts. For an unresolved
        // link the row ends in a tab: `at` then equals row.size(), an empty string is added, and
        // col[3] exists. At the end `tab` becomes row.size(), which puts the next `at` past the
        // limit.
        for (size_t at = 0, tab; at <= row.size(); at = tab + 1) {
          tab = row.find('\t', at);
          if (tab == std::string::npos) tab = row.size();
          col.push_back(row.substr(at, tab - at));
        }
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole target is the
        // leaf: "n" stays "n", and "../intro.md" becomes "intro.md".
        const std::string leaf = col[2].substr(col[2].rfind('/') + 1);
        size_t candidates = 0;
        for (const auto& p : present)
          if (p.substr(p.rfind('/') + 1) == leaf || p.substr(p.rfind('/') + 1) == leaf + ".md") ++candidates;
        // Counting by leaf ignores the target's folders, so it may find more candidates than
        // really match and skip a few links needlessly. A link that has a stored answer is
        // compared in spite of several candidates, for instance one answered from its own note's
        // folder.
        if (candidates > 1 && col[3].empty()) continue;
        auto kind = col[1] == "md" ? LinkKind::Md : LinkKind::Embed;
        EXPECT_EQ(f.ix->resolve_link(col[0], kind, col[2]).value_or(""), col[3]) << row;
      }
    }
}

// folder_target works on the two strings alone, with no index: it returns the path a target names
// from the note's folder, whether or not a file exists there.
TEST(FolderTarget, Cases) {
  struct Case {
    const char* src;
    const char* target;
    std::optional<std::string> want;
  };
  // "sub/../x" from a/b/t.md enters sub and leaves it again, giving a/b/x. Climbing above the top
  // folder, an empty target, a URL and a target starting with "//" give no path. In the last row
  // "e" plus a combining acute accent (CC 81) becomes the single composed character (C3 A9).
  const Case cases[] = {
      {"bb/page.md", "intro.md", "bb/intro.md"},
      {"page.md", "intro.md", "intro.md"},
      {"a/b/t.md", "sub/../x", "a/b/x"},
      {"a/t.md", "../x.md", "x.md"},
      {"t.md", "../x.md", std::nullopt},
      {"a/t.md", "", std::nullopt},
      {"a/t.md", "https://example.com/x.md", std::nullopt},
      {"a/t.md", "//cdn/x.png", std::nullopt},
      {"a/t.md", "Cafe\xCC\x81.md", "a/Caf\xC3\xA9.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(links::folder_target(c.src, c.target), c.want) << c.src << " " << c.target;
}

TEST(RelativeTarget, Cases) {
  struct Case {
    const char* src;
    const char* target;
    std::optional<std::string> want;
  };
  // Unlike folder_target, this one accepts only targets that start with "./" or "../", so "x.md"
  // and ".hidden/x.md" give nothing. Empty and "." segments drop out: "./a//b/./c" is a/b/c.
  // "./.." from a/t.md arrives at the top folder itself, which names no file, and the byte FF is
  // refused because it is not valid UTF-8.
  const Case cases[] = {
      {"crops/t.md", "../data/h.csv", "data/h.csv"},
      {"crops/t.md", "./n", "crops/n"},
      {"t.md", "./a//b/./c", "a/b/c"},
      {"a/b/t.md", "../../x.md", "x.md"},
      {"t.md", "../x.md", std::nullopt},
      {"a/t.md", "./..", std::nullopt},
      {"a/t.md", "x.md", std::nullopt},
      {"a/t.md", ".hidden/x.md", std::nullopt},
      {"a/t.md", "./Cafe\xCC\x81.md", "a/Caf\xC3\xA9.md"},
      {"a/t.md", "./bad\xFF.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(links::relative_target(c.src, c.target), c.want) << c.src << " " << c.target;
}

TEST(ResolveLink, RelativeFromTheNoteAnyOtherThroughTheTarget) {
  Fixture f;
  // None of the notes that the calls below name as source is stored, so their answers are worked
  // out from the files and not read from stored links.
  put_all(f, {{"data/h.csv", {}}, {"crops/n.md", {}}, {"x/h.csv", {}}});
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Md, "../data/h.csv"), "data/h.csv");
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Embed, "./n"), "crops/n.md");
  // "./h.csv" names crops/h.csv and nothing else: the files of that name in data/ and x/ don't
  // stand in for it.
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Md, "./h.csv"), std::nullopt);
  EXPECT_EQ(f.ix->resolve_link("t.md", LinkKind::Md, "../h.csv"), std::nullopt);
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Wiki, "../data/h.csv"), "data/h.csv");
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Wiki, "./N"), "crops/n.md");
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Wiki, "./h.csv"), std::nullopt);
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Md, "n"), "crops/n.md");
  // A plain target: the file in the note's folder first, else the vault-wide answer.
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Md, "h.csv"), "x/h.csv");
  // Until here x/h.csv with 7 characters beat data/h.csv with 10. Once crops/h.csv exists it
  // answers Markdown links and embeds from crops/ although it is the longest, because the note's
  // own folder is asked before lengths are compared.
  f.put("crops/h.csv");
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Md, "h.csv"), "crops/h.csv");
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Embed, "h.csv"), "crops/h.csv");
  EXPECT_EQ(f.ix->resolve_link("data/t.md", LinkKind::Md, "h.csv"), "data/h.csv");
  // A plain wiki target ignores the note's folder, so the result must equal resolve_target even
  // with crops/h.csv present.
  EXPECT_EQ(f.ix->resolve_link("crops/t.md", LinkKind::Wiki, "h.csv"), f.ix->resolve_target("h.csv"));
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
  // Both runs are needed: the one for the old path empties "old" in c.md, and the one for the new
  // path answers "new" there and the link "b" of the moved note.
  f.ix->resolve_links_touching("a/old.md");
  f.ix->resolve_links_touching("a/new.md");
  EXPECT_EQ(resolutions(f), (V{"a/new.md -> b = b.md", "c.md -> old = ", "c.md -> new = a/new.md"}));
}

TEST(ResolveLinks, GenerationGrowsOncePerRun) {
  Fixture f;
  f.put("a.md");
  // Read after the put so that its write isn't counted. a.md has no links, yet each of the two
  // runs adds one to the generation, unlike a sync_dirs call that finds nothing to change.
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
  // The four forms are the path, the path without ".md", the leaf, and the leaf without ".md", in
  // that order. Only a lower-case ".md" is cut, so x.MD keeps its ending, and a form with nothing
  // to cut repeats the one before it instead of being empty.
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
  // Length alone decides, whichever rule found the candidate: x/note with 6 characters beats
  // note.md with 7, though the latter is the target plus ".md". For two suffix matches a/note.md
  // (9) beats bb/note.md (10), where a stored link would stay empty.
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
  // The run on the first handle has to take in files that a different handle committed, so nothing
  // it remembers about file names may outlive such a write.
  f.ix->resolve_links_touching("c.md");
  EXPECT_EQ(resolutions(f), V{"c.md -> note = x/note.md"});
  // Removal and new file come in one transaction. The first handle must both forget x/note.md and
  // find y/other/note.md; keeping the old one would give two matches and an empty answer.
  other->write_tx([](Tx& tx) { Index::remove_path(tx, "x/note.md"); Fixture::upsert(tx, "y/other/note.md"); });
  f.ix->resolve_links_touching("c.md");
  EXPECT_EQ(resolutions(f), V{"c.md -> note = y/other/note.md"});
}

TEST(ResolveLinks, RolledBackWriteLeavesNoLeaf) {
  Fixture f;
  f.put("c.md", Note().link("note"));
  // The exception leaves the callback after the upsert, so the transaction is rolled back with
  // x/note.md already written in it. If any trace of that file stayed a candidate, "note" would
  // match it beside y/note.md and resolve to nothing.
  EXPECT_THROW(f.ix->write_tx([](Tx& tx) {
    Fixture::upsert(tx, "x/note.md");
    throw Error::invalid("test", "rolled back");
  }),
               Error);
  f.put("y/note.md");
  f.put("z/note.md");
  // A file that is written and then properly removed must leave no candidate either, so that
  // y/note.md remains the only match.
  f.remove("z/note.md");
  f.ix->resolve_links_touching("c.md");
  EXPECT_EQ(resolutions(f), V{"c.md -> note = y/note.md"});
}

}  // namespace
}  // namespace norv::index::testing

namespace norv::index::testing {
namespace {

// The lookup as it was first written: one statement testing every file. It stays here as the
// reference the indexed lookup must agree with.
std::optional<std::string> scan_all(Fixture& f, std::string_view target) {
  // The leaf serves the folder-note rule: "alpha" is tried as alpha/alpha.md and "b/c" as
  // b/c/c.md. Without a slash the whole target is the leaf, and a target ending in a slash has an
  // empty one.
  auto slash = target.rfind('/');
  std::string leaf(slash == std::string_view::npos ? target : target.substr(slash + 1));
  std::string esc = links::like_escape(target);
  return f.ix->with_reader([&](Connection& db) -> std::optional<std::string> {
    // ?1 is the raw target for the tests by equality, which mind letter case. ?2 is the escaped
    // target for LIKE, so "%" and "_" match only themselves; SQLite's LIKE folds ASCII letters
    // only. ORDER BY compares nothing but length, so which of several equally long paths comes
    // first is a matter of row order.
    Stmt s = db.prepare(
        "SELECT path FROM files WHERE kind <> 'config' AND (path = ?1 OR path = ?1 || '.md' "
        "OR path LIKE '%/' || ?2 ESCAPE '\\' OR path LIKE '%/' || ?2 || '.md' ESCAPE '\\' "
        "OR path = ?1 || '/' || ?3 || '.md') ORDER BY length(path) LIMIT 1");
    s.bind(1, target).bind(2, esc).bind(3, leaf);
    if (s.step()) return s.col_text(0);
    return std::nullopt;
  });
}

TEST(ResolveTarget, AgreesWithAScanOfEveryFile) {
  // Written in both orders, so that equally long candidates meet the tie rule both ways round.
  const V files = {
      "Note.md", "x/note.md", "x/NOTE.md", "y/z/note.md", "w/Note", "my_note.md", "a/my%note.md", "a/my_note.md",
      "b/myxnote.md", "a/my-note.md", "alpha/alpha.md", "beta/beta.md", "beta.md", "img/pic.png", "img/Pic.PNG",
      "docs/\xC3\x9Cn\xC3\xAF.md", "dicts/\xC3\xBCn\xC3\xAF.md", "x/\xC3\x84" "B.md", "q/file.MD", "deep/a/b/c.md",
      "a/b/c.md", "r/tie.md", "p/tie.md", "s/TIE.md", "a/back\\slash.md", "plain", "sub/plain", "n/x.md.md",
      "folder/folder", "f/f.md/f.md", ".norv/config.md", ".norv/x/note.md", "100%.md", "d/100%.md", "e/_.md",
      "sp ace/sp ace.md", "dot.s/dot.s.md"};
  // The targets include bare wildcards, empty segments, doubled backslashes and non-ASCII letters
  // in both cases, where an indexed lookup could drift from the LIKE tests. The literals are split
  // before "b" because a hex escape takes in every hex digit that follows it, and "b" is one.
  const V targets = {
      "note", "Note", "NOTE", "note.md", "Note.md", "NOTE.MD", "x/note", "X/Note", "z/note", "y/z/note", "Z/NOTE",
      "my_note", "my%note", "my-note", "my_", "%", "_", "%note", "alpha", "ALPHA", "beta", "pic.png", "PIC.PNG",
      "Pic", "img/pic", "\xC3\xBCn\xC3\xAF", "\xC3\x9Cn\xC3\xAF", "\xC3\xBCN\xC3\x8F", "\xC3\xA4" "b",
      "\xC3\x84" "b", "file", "file.md", "File.Md", "c", "b/c", "a/b/c", "B/C.MD", "tie", "TIE", "Tie.md",
      "back\\slash", "back\\\\slash", "back", "plain", "PLAIN", "x.md", "x", "folder", "f", "f.md", "f/f.md", "",
      "/", "note/", "a/", "/note", "x//note", ".norv/config", "config", ".norv/x/note", "100%", "_.md", "e/_",
      "sp ace", "dot.s", "dot", "nowhere"};
  // The order of writing decides ties, so each order gets its own index. For "tie" the paths
  // r/tie.md, p/tie.md and s/TIE.md all have 8 characters: the first wins in list order, and
  // s/TIE.md when reversed.
  for (bool reversed : {false, true}) {
    Fixture f;
    f.ix->write_tx([&](Tx& tx) {
      if (reversed)
        for (auto it = files.rbegin(); it != files.rend(); ++it) Fixture::upsert(tx, *it);
      else
        for (const auto& p : files) Fixture::upsert(tx, p);
    });
    for (const auto& t : targets)
      EXPECT_EQ(f.ix->resolve_target(t), scan_all(f, t)) << "target \"" << t << "\"" << (reversed ? " (reversed)" : "");
  }
}

TEST(ResolveTarget, TiesGoToTheOlderFile) {
  struct Case {
    const char* name;
    V files;  // in the order they are written
    const char* target;
    const char* want;
  };
  // b/note.md and a/note.md have 9 characters each, so the one written first wins against the
  // alphabet. ab/note.md and abcde/note have 10 each, which shows that a match with ".md" and one
  // without it tie in the same way.
  const Case cases[] = {
      {"older first", {"b/note.md", "a/note.md"}, "note", "b/note.md"},
      {"newer is first by name", {"a/note.md", "c/note.md", "b/note.md"}, "note", "a/note.md"},
      {"folder note against a suffix match", {"zz/note.md", "note/note.md"}, "note", "zz/note.md"},
      {"with and without .md", {"ab/note.md", "abcde/note"}, "note", "ab/note.md"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // One put per file in list order; this order is what makes a file the older one, so it must
    // not be sorted.
    for (const auto& p : c.files) f.put(p);
    EXPECT_EQ(f.ix->resolve_target(c.target), std::optional<std::string>(c.want)) << c.name;
    EXPECT_EQ(f.ix->resolve_target(c.target), scan_all(f, c.target)) << c.name;
  }
}

TEST(ResolveTarget, LooksCandidatesUpThroughIndexes) {
  // A plan that scans files tests every row on every call: slow on a large vault.
  Fixture f;
  f.put("x/note.md");
  V plan = f.rows(std::string("EXPLAIN QUERY PLAN ") + links::kResolveTarget);
  std::string joined;
  for (const auto& row : plan) joined += row + "\n";
  // The two checks complement each other: the first rules out reading the whole table, the second
  // makes sure that files_leaf is used and not only some other index.
  EXPECT_EQ(joined.find("SCAN files"), std::string::npos) << joined;
  EXPECT_NE(joined.find("files_leaf"), std::string::npos) << joined;
}

// The link side of a suffix match computes its leaf with leaf_name(); the file side with the
// leaf index's expression. Both must give the same text, or a match would be missed.
TEST(LeafName, GivesWhatTheLeafIndexExpressionGives) {
  Fixture f;
  V texts = {"", "a", "a/", "/a", "/", "//", "a//b", "a/b/c.md", "x/Note.MD", "\u00fc/\u00e9t\u00e9.md", "a b/c d",
             "https://github.com/npm/cli/issues/1234", "a/b%_\\c", "abcabc/cba", "ba/ab", "\u6f22/\u5b57/\u6f22"};
  std::mt19937 rng(11);
  const V pieces = {"a", "b", "/", ".", "\u00e9", "\u4e2d", "\U0001F600", "-", "ab/"};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // Draws 0 to 11 pieces, so empty texts, runs of slashes and texts ending in a slash turn up
    // too. Multi-byte characters are whole pieces, which keeps every text valid UTF-8.
    for (int k = int(rng() % 12); k > 0; --k) t += pieces[rng() % pieces.size()];
    texts.push_back(t);
  }
  f.ix->with_reader([&](Connection& db) {
    // In the index expression the inner replace collects all characters except slashes, and rtrim
    // strips these from the right until it meets a slash. For "a/b/c.md" that leaves "a/b/", and
    // taking this out of the text gives "c.md". Without any slash rtrim leaves an empty string,
    // and SQLite's replace with an empty pattern returns the text unchanged.
    Stmt s = db.prepare("SELECT leaf_name(?1), replace(?1, rtrim(?1, replace(?1, '/', '')), ''), leaf_name(NULL)");
    for (const auto& t : texts) {
      // SQLite takes new bindings only on a statement that has been reset since its last step, so
      // this has to come before bind.
      s.reset();
      s.bind(1, t);
      ASSERT_TRUE(s.step());
      EXPECT_EQ(s.col_text(0), s.col_text(1)) << t;
      EXPECT_TRUE(s.is_null(2));
    }
  });
  // And the statements that use it still look the files up through files_leaf.
  V plan = f.rows(std::string("EXPLAIN QUERY PLAN ") + links::kUniqueSuffix);
  std::string joined;
  for (const auto& row : plan) joined += row + "\n";
  // "f" is the table's alias in this statement, so the text to look for differs from the "SCAN
  // files" of the resolve_target check.
  EXPECT_EQ(joined.find("SCAN f"), std::string::npos) << joined;
  EXPECT_NE(joined.find("files_leaf"), std::string::npos) << joined;
}

// A note's link finds its stored answer through the index on (note, target, kind), not by
// reading every link of the note; an index file made before that index gets it when opened, and
// answers alike before and after.
TEST(ResolveLink, StoredAnswerIsOneLookUp) {
  TempDir dir;
  std::string path = dir.file(".norv/cache.sqlite3");
  {
    auto ix = Index::open(path);
    ix->write_tx([](Tx& tx) {
      Fixture::upsert(tx, "x/note.md");
      // "note" is linked twice, as a wiki and as a Markdown link, so note and target alone don't
      // pick out one row and the kind is needed as well. "gone" has no file and gives a stored
      // link without an answer.
      Fixture::upsert(tx, "a.md", Note().link("note").link("gone").link("note", LinkKind::Md));
      links::resolve_all_links(tx.db());
    });
    EXPECT_EQ(ix->resolve_link("a.md", LinkKind::Wiki, "note"), std::optional<std::string>("x/note.md"));
    // The drop leaves the rows alone, so the next call shows that the index affects speed and not
    // the answer. The block then closes this handle, and the open that follows meets a file
    // without the index.
    ix->write_tx([](Tx& tx) { tx.db().exec("DROP INDEX links_src_target"); });
    EXPECT_EQ(ix->resolve_link("a.md", LinkKind::Wiki, "note"), std::optional<std::string>("x/note.md"));
  }
  auto ix = Index::open(path);
  EXPECT_EQ(ix->resolve_link("a.md", LinkKind::Wiki, "note"), std::optional<std::string>("x/note.md"));
  EXPECT_EQ(ix->resolve_link("a.md", LinkKind::Wiki, "gone"), std::nullopt);
  auto plan = ix->with_reader([](Connection& db) {
    // The fourth column of EXPLAIN QUERY PLAN holds the readable description of each step, hence
    // col_text(3).
    Stmt s = db.prepare(std::string("EXPLAIN QUERY PLAN ") + links::kStoredAnswer);
    std::string joined;
    while (s.step()) joined += s.col_text(3) + "\n";
    return joined;
  });
  // All three columns must appear as equalities. With src alone SQLite would still use the index
  // but read every link of the note.
  EXPECT_NE(plan.find("links_src_target (src=? AND dst_path=? AND kind=?)"), std::string::npos) << plan;
}

TEST(ResolveTarget, AnIndexFileWithoutTheLeafIndexGetsIt) {
  TempDir dir;
  std::string path = dir.file(".norv/cache.sqlite3");
  {
    auto ix = Index::open(path);
    ix->write_tx([](Tx& tx) {
      Fixture::upsert(tx, "x/note.md");
      // Dropped after the file's row is written, so the index made on the next open has to cover
      // rows that already exist and not just later ones.
      tx.db().exec("DROP INDEX files_leaf");
    });
  }
  auto ix = Index::open(path);
  EXPECT_EQ(ix->resolve_target("Note"), std::optional<std::string>("x/note.md"));
  auto has = ix->with_reader([](Connection& db) {
    // Asks the schema itself, since a right answer from resolve_target does not by itself prove
    // that the index is back.
    Stmt s = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'files_leaf'");
    return s.step() && s.col_int(0) == 1;
  });
  EXPECT_TRUE(has);
}

}  // namespace
}  // namespace norv::index::testing
