// Tests of property rename (splicing, dry runs, refusals, races) and of the property survey.
#include "core/vault/props.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/tests/vaultops/fixture.hpp"

using norv::vault::PropertyValue;
using norv::vault::PropRenameReport;
using norv::vault::SkippedNote;
using vaultops_test::TempVault;

namespace {

// Notes carrying `status`, with what a rename to `state` must make of each ("" = unchanged).
struct NoteCase {
  std::string path, before, after;
};

// The first three can be renamed. In `a.md` the renamed key moves to the end of the frontmatter
// and loses its trailing comment; in `b.md` the block list and the CRLF line ends stay. `e.md`
// already has the new key and `f.md` holds a nested mapping, so both are left alone.
const std::vector<NoteCase> kNotes = {
    {"a.md", "---\ntitle: A\nstatus: open # why\ntags: [x]\n---\nbody [[b]]\n",
     "---\ntitle: A\ntags: [x]\nstate: open\n---\nbody [[b]]\n"},
    {"b.md", "---\r\nstatus:\r\n  - one\r\n  - two\r\n---\r\ntext\r\n",
     "---\r\nstate:\r\n  - one\r\n  - two\r\n---\r\ntext\r\n"},
    {"c/d.md", "---\nstatus: done\n---\n", "---\nstate: done\n---\n"},
    {"e.md", "---\nstatus: x\nstate: y\n---\n", ""},
    {"f.md", "---\nstatus:\n  nested: 1\n---\n", ""},
};

void put_notes(TempVault& t) {
  // Each note is indexed as it is written, because the rename finds its candidates through the
  // index.
  for (const auto& n : kNotes) t.put(n.path, n.before);
}

// In path order, as the report lists them.
const std::vector<std::string> kChanged = {"a.md", "b.md", "c/d.md"};

// Skipped notes come in path order too, each with its reason. For `f.md` only the start of the
// reason is compared, so the detail after it may change freely. The size is asserted first, since
// the lines below index into the list.
void expect_skips(const PropRenameReport& r) {
  ASSERT_EQ(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[0],
            (SkippedNote{"e.md", "invalid e.md: already has a `state`; merging two values is the caller's decision"}));
  EXPECT_EQ(r.skipped[1].path, "f.md");
  EXPECT_TRUE(r.skipped[1].reason.starts_with("cannot safely edit frontmatter of f.md: ")) << r.skipped[1].reason;
}

}  // namespace

// One note that can't be edited doesn't stop the others: the three good notes are rewritten and
// the two skipped ones keep their bytes.
TEST(PropRename, RenamesSplicingOnlyThatKey) {
  TempVault t;
  put_notes(t);
  PropRenameReport r = t.v->prop_rename("status", "state", false);
  EXPECT_EQ(r.changed, kChanged);
  expect_skips(r);
  for (const auto& n : kNotes)
    EXPECT_EQ(t.read(n.path), n.after.empty() ? n.before : n.after) << n.path;
  // The writes re-indexed the notes: nothing carries the old key any more except the skipped.
  EXPECT_EQ(t.v->prop_rename("status", "state", true).changed, std::vector<std::string>{});
}

// A dry run has to go through the same checks as a real one, so its report can be relied on before
// writing: same changed list, same skips, and every file as it was.
TEST(PropRename, DryRunReportsTheSameAndWritesNothing) {
  TempVault t;
  put_notes(t);
  PropRenameReport r = t.v->prop_rename("status", "state", true);
  EXPECT_EQ(r.changed, kChanged);
  expect_skips(r);
  for (const auto& n : kNotes) EXPECT_EQ(t.read(n.path), n.before) << n.path;
}

// No note is put in this vault, because indexing one would create the cache file. Its absence at
// the end shows that equal keys are refused before the index is touched.
TEST(PropRename, SameKeysRefusedBeforeTheIndexOpens) {
  TempVault t;
  try {
    t.v->prop_rename("status", "status", false);
    FAIL() << "expected an error";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid prop rename: the old and new keys are the same");
  }
  EXPECT_FALSE(std::filesystem::exists(t.at(".norv/cache.sqlite3")));
}

TEST(PropRename, NoteChangedSinceIndexingIsSkipped) {
  TempVault t;
  t.put("a.md", "---\nstatus: x\n---\n");
  t.put("b.md", "---\nstatus: y\n---\n");
  // The index still lists `a.md` under `status`, so the rename picks it, reads the file and finds
  // the key gone. It trusts the file over the index and reports a skip; `b.md` is still renamed.
  vaultops_test::spit(t.at("a.md"), "---\nother: 1\n---\n");  // index not told
  PropRenameReport r = t.v->prop_rename("status", "state", false);
  EXPECT_EQ(r.changed, std::vector<std::string>{"b.md"});
  EXPECT_EQ(r.skipped, (std::vector<SkippedNote>{{"a.md", "invalid a.md: no longer carries `status`"}}));
  EXPECT_EQ(t.read("a.md"), "---\nother: 1\n---\n");
}

// The rename reads a note, works out the new text and writes it with the hash of what it read. The
// hook changes `a.md` between those steps, so the hashes differ and the write is refused. That
// becomes a skip for this note, not an error for the whole run, and the outside text survives.
TEST(PropRename, EditRacingTheWriteIsKeptAndTheNoteSkipped) {
  TempVault t;
  t.put("a.md", "---\nstatus: x\n---\nold body\n");
  t.put("b.md", "---\nstatus: done\n---\n");
  const std::string outside = "---\nstatus: x\n---\nnew body from elsewhere\n";
  vaultops_test::before_write = [&](std::string_view p) {
    // Only `a.md` is touched, so `b.md` shows that the run goes on after the conflict.
    if (p == "a.md") vaultops_test::spit(t.at("a.md"), outside);
  };
  PropRenameReport r = t.v->prop_rename("status", "state", false);
  // Cleared at once, since the hook refers to local variables of this test.
  vaultops_test::before_write = nullptr;
  EXPECT_EQ(r.changed, std::vector<std::string>{"b.md"});
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].path, "a.md");
  EXPECT_TRUE(r.skipped[0].reason.starts_with("a.md changed on disk (current hash ")) << r.skipped[0].reason;
  EXPECT_EQ(t.read("a.md"), outside);
  EXPECT_EQ(t.read("b.md"), "---\nstate: done\n---\n");
}

// Values are counted by note and sorted by count, highest first, with ties in byte order, so
// `Zeta` comes before `alpha`. The limit caps the sample paths but not the count: `a` is in three
// notes and lists two. The total counts notes with a usable value, not the sum over values: `[x,
// x]` and `[x, y]` give 2 for `x` and 1 for `y`, but a total of 2. A null value adds nothing.
TEST(PropertySurvey, GroupsCountsAndSorts) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> notes;  // path -> frontmatter line(s)
    size_t limit;
    std::vector<PropertyValue> want;
    uint64_t total;
  };
  std::vector<Case> cases = {
      {"most common first, samples capped",
       {{"n1.md", "k: a"}, {"n2.md", "k: b"}, {"n3.md", "k: a"}, {"n4.md", "k: a"}},
       2,
       {{"a", 3, {"n1.md", "n3.md"}}, {"b", 1, {"n2.md"}}},
       4},
      {"equal counts by byte order",
       {{"1.md", "k: alpha"}, {"2.md", "k: Zeta"}, {"3.md", "k: alpha"}, {"4.md", "k: Zeta"}},
       3,
       {{"Zeta", 2, {"2.md", "4.md"}}, {"alpha", 2, {"1.md", "3.md"}}},
       4},
      {"repeated list item counts once", {{"l.md", "k: [x, x]"}, {"m.md", "k: [x, y]"}}, 3,
       {{"x", 2, {"l.md", "m.md"}}, {"y", 1, {"m.md"}}}, 2},
      {"null has no text form; booleans do", {{"z.md", "k: null"}, {"t.md", "k: true"}, {"o.md", "other: 1"}}, 3,
       {{"true", 1, {"t.md"}}}, 1},
  };
  for (const auto& c : cases) {
    TempVault t;
    for (const auto& [p, fm] : c.notes) t.put(p, "---\n" + fm + "\n---\n");
    auto s = t.v->property_survey("k", c.limit);
    EXPECT_EQ(s.key, "k") << c.what;
    EXPECT_EQ(s.values, c.want) << c.what;
    EXPECT_EQ(s.total, c.total) << c.what;
  }
}

// The index reads properties from an HTML comment, so the page is a candidate, but the editor
// can't rewrite them there. It has to show up among the skipped notes, or the caller would not
// learn that the old key is still in use.
TEST(PropRename, NonMarkdownNoteIsSkipped) {
  TempVault t;
  t.put("page.html", "<!--\n---\nstatus: x\n---\n-->\n<p>hi</p>\n");
  PropRenameReport r = t.v->prop_rename("status", "state", false);
  EXPECT_EQ(r.changed, std::vector<std::string>{});
  EXPECT_EQ(r.skipped,
            (std::vector<SkippedNote>{{"page.html", "cannot safely edit frontmatter of page.html: html files have no "
                                                    "frontmatter; properties are a markdown convention"}}));
}
