// Whole-binary tests of the links command on a small vault.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// a.md links out in every way; b.md and notes/c.md link back to it.
void links_vault(const TempDir& t) {
  // The fixture for three of the tests below. Its exact bytes matter: the JSON test expects byte
  // offsets into a.md, b.md and notes/c.md, and the text reports quote whole lines.
  fs::create_directories(t.path / ".norv");
  put(t, "a.md", "# A\n[[b#Part]] and ![[notes/c]]\n[[missing]] here\n[web](https://example.com) [m](mailto:x@y.z)\n");
  // The blanks are there on purpose. A backlink's context is its line with the ends trimmed and
  // the inner double blanks kept, "first  [[a]]  line".
  put(t, "b.md", "# B\n  first  [[a]]  line  \n");
  put(t, "notes/c.md", "see [[a]]\n");
  put(t, "lone.md", "nothing\n");
}

}  // namespace

TEST(LinksCommand, TextReports) {
  TempDir t;
  links_vault(t);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The path column is as wide as its longest entry, notes/c.md, plus two blanks, so another
  // linking note in the fixture can shift every row.
  const std::string back = "backlinks (2)\n  b.md        wiki   first  [[a]]  line\n  notes/c.md  wiki   see [[a]]\n";
  // Rows follow the order of the links in the note. The target column leaves out the anchor, which
  // is shown behind the resolved path instead, as in b.md#Part.
  const std::string out =
      "outgoing (5)\n"
      "  b                    wiki   -> b.md#Part\n"
      "  notes/c              embed  -> notes/c.md\n"
      "  missing              wiki   unresolved\n"
      "  https://example.com  md     external\n"
      "  mailto:x@y.z         md     external\n";
  // No index command runs first, so the links command has to cope with a vault that was not
  // indexed. Note the last two cases: outgoing links of a missing note are an error, while its
  // backlinks are an empty list with status 0.
  for (const auto& c : std::vector<Case>{
           {"both directions", {"links", "a.md"}, 0, back + "\n" + out},
           {"both flags", {"links", "a.md", "--backlinks", "--outgoing"}, 0, back + "\n" + out},
           {"outgoing only", {"links", "a.md", "--outgoing"}, 0, out},
           {"backlinks only", {"links", "a.md", "--backlinks"}, 0, back},
           {"embedded note", {"links", "notes/c.md", "--backlinks"}, 0,
            "backlinks (1)\n  a.md  embed  [[b#Part]] and ![[notes/c]]\n"},
           {"no backlinks", {"links", "lone.md"}, 0, "backlinks (0)\n  none\n\noutgoing (0)\n  none\n"},
           {"no outgoing", {"links", "notes/c.md", "--outgoing"}, 0,
            "outgoing (1)\n  a  wiki   -> a.md\n"},
           {"unresolved in the vault", {"links", "--unresolved"}, 0, "a.md  -> missing\n\n1 unresolved link\n"},
           {"unresolved of a clean note", {"links", "b.md", "--unresolved"}, 0, "no unresolved links\n"},
           {"no path", {"links"}, 1, ""},
           {"outgoing of a missing note", {"links", "nope.md", "--outgoing"}, 1, ""},
           {"backlinks of a missing note", {"links", "nope.md", "--backlinks"}, 0, "backlinks (0)\n  none\n"},
       }) {
    auto r = run_norv(c.args, in_dir(t.str()));
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // The table compares standard output, which is empty for the failing cases, so the wording of
  // the two errors is checked here.
  auto r = run_norv({"links"}, in_dir(t.str()));
  EXPECT_EQ(r.err, "norv: invalid path: a note path is required, or pass --unresolved to list the whole vault\n");
  r = run_norv({"links", "nope.md"}, in_dir(t.str()));
  EXPECT_EQ(r.err, "norv: no such file in vault: nope.md\n");
}

TEST(LinksCommand, UnresolvedCountsAndNotesIndexedOnDemand) {
  TempDir t;
  links_vault(t);
  // Run for its side effect: the index exists before late.md is written, which makes late.md a
  // note the index has not seen.
  ASSERT_EQ(run_norv({"links", "--unresolved"}, in_dir(t.str())).status, 0);
  // Written behind the index's back: the outgoing lookup indexes it once.
  put(t, "late.md", "[[ghost]] [[a]]\n");
  auto r = run_norv({"links", "late.md", "--outgoing"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "outgoing (2)\n  ghost  wiki   unresolved\n  a      wiki   -> a.md\n");
  // The listing for the whole vault now has late.md's link as well, stored by the lookup above.
  // Both the column width and the plural "links" follow from the second row.
  r = run_norv({"links", "--unresolved"}, in_dir(t.str()));
  EXPECT_EQ(r.out, "a.md     -> missing\nlate.md  -> ghost\n\n2 unresolved links\n");
}

TEST(LinksCommand, Json) {
  TempDir t;
  links_vault(t);
  auto r = run_norv({"--json", "links", "b.md"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Offsets count bytes from the start of the linking note, and the end is exclusive. In a.md the
  // heading line takes 4 bytes and [[b#Part]] takes 10, giving 4 to 14; in b.md 4 + 9 bytes come
  // before [[a]], giving 13 to 18.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"backlinks\": [\n"
            "    {\n"
            "      \"anchor\": \"Part\",\n"
            "      \"b_end\": 14,\n"
            "      \"b_start\": 4,\n"
            "      \"context\": \"[[b#Part]] and ![[notes/c]]\",\n"
            "      \"from\": \"a.md\",\n"
            "      \"kind\": \"wiki\",\n"
            "      \"title\": \"A\"\n"
            "    }\n"
            "  ],\n"
            "  \"outgoing\": [\n"
            "    {\n"
            "      \"alias\": null,\n"
            "      \"anchor\": null,\n"
            "      \"b_end\": 18,\n"
            "      \"b_start\": 13,\n"
            "      \"external\": false,\n"
            "      \"kind\": \"wiki\",\n"
            "      \"resolved\": \"a.md\",\n"
            "      \"target\": \"a\"\n"
            "    }\n"
            "  ],\n"
            "  \"path\": \"b.md\"\n"
            "}\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  // Asking for one direction drops the other member altogether instead of leaving it empty. An
  // empty unresolved list still exits with 0, so scripts have to look at "total".
  for (const auto& c : std::vector<Case>{
           {"vault", {"--json", "links", "--unresolved"},
            "{\n  \"total\": 1,\n  \"unresolved\": [\n    {\n      \"from\": \"a.md\",\n      \"target\": \"missing\"\n"
            "    }\n  ]\n}\n"},
           {"clean note", {"--json", "links", "b.md", "--unresolved"}, "{\n  \"total\": 0,\n  \"unresolved\": []\n}\n"},
           {"outgoing only", {"--json", "links", "notes/c.md", "--outgoing"},
            "{\n  \"outgoing\": [\n    {\n      \"alias\": null,\n      \"anchor\": null,\n      \"b_end\": 9,\n"
            "      \"b_start\": 4,\n      \"external\": false,\n      \"kind\": \"wiki\",\n      \"resolved\": \"a.md\",\n"
            "      \"target\": \"a\"\n    }\n  ],\n  \"path\": \"notes/c.md\"\n}\n"},
       }) {
    auto r2 = run_norv(c.args, in_dir(t.str()));
    EXPECT_EQ(r2.status, 0) << c.name << "\n" << r2.err;
    EXPECT_EQ(r2.out, c.out) << c.name;
  }
}

// The index is a cache: after norv's own writes, moves and trashes it answers as a rebuild
// does. Here the one link to "Same" must pass to the last note of that name once the exact
// match goes to the trash.
TEST(LinksCommand, OwnWritesResolveAsARebuild) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  put(t, "Same.md", "root\n");
  put(t, "a/Same.md", "a\n");
  auto o = in_dir(t.str());
  ASSERT_EQ(run_norv({"index"}, o).status, 0);
  // The order makes the link change hands: it is written while Same.md and a/Same.md both exist,
  // then the second moves to b/Same.md, and removing the first leaves b/Same.md as the one note of
  // that name.
  for (const auto& step : std::vector<std::vector<std::string>>{{"note", "write", "a/New.md", "--content", "[[Same]]\n"},
                                                               {"note", "move", "a/Same.md", "b/Same.md"},
                                                               {"note", "rm", "Same.md"}}) {
    auto r = run_norv(step, o);
    ASSERT_EQ(r.status, 0) << step[1] << ": " << r.err;
  }
  const std::string back = "backlinks (1)\n  a/New.md  wiki   [[Same]]\n\noutgoing (0)\n  none\n";
  // Asked before the rebuild and again after it against the same string, so a difference between
  // the kept-up index and a fresh one shows in one of the two.
  EXPECT_EQ(run_norv({"links", "b/Same.md"}, o).out, back);
  EXPECT_EQ(run_norv({"links", "--unresolved"}, o).out, "no unresolved links\n");
  ASSERT_EQ(run_norv({"index", "--rebuild"}, o).status, 0);
  EXPECT_EQ(run_norv({"links", "b/Same.md"}, o).out, back);
}

// A Markdown link or image written "./..." or "../..." names the file from its note's folder, in
// every listing that reads the index and in `check`, as the renderer links it.
TEST(LinksCommand, RelativeMarkdownTargets) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // There are two pictures called p.png. From crops/T.md, ./img/p.png has to reach
  // crops/img/p.png, though the path without its "./" also fits the one at the top of the vault.
  put(t, "data/h.csv", "a,b\n");
  put(t, "crops/img/p.png", "png");
  put(t, "img/p.png", "png");
  put(t, "crops/T.md", "# T\n[log](../data/h.csv) ![p](./img/p.png) ![gone](./img/none.png)\n");
  auto o = in_dir(t.str());
  auto r = run_norv({"links", "crops/T.md", "--outgoing"}, o);
  EXPECT_EQ(r.out,
            "outgoing (3)\n"
            "  ../data/h.csv   md     -> data/h.csv\n"
            "  ./img/p.png     embed  -> crops/img/p.png\n"
            "  ./img/none.png  embed  unresolved\n")
      << r.err;
  // Backlinks work for a file that is no note, here a CSV. The context is the whole line, so it
  // shows the other two links as well.
  EXPECT_EQ(run_norv({"links", "data/h.csv", "--backlinks"}, o).out,
            "backlinks (1)\n  crops/T.md  md     [log](../data/h.csv) ![p](./img/p.png) ![gone](./img/none.png)\n");
  // The counterpart of the choice made above: the picture at the top of the vault gets no backlink
  // from the relative link.
  EXPECT_EQ(run_norv({"links", "img/p.png", "--backlinks"}, o).out, "backlinks (0)\n  none\n");
  // An unresolved target is listed as it was written, with its "./", and not as the path it would
  // have had from crops/.
  EXPECT_EQ(run_norv({"links", "--unresolved"}, o).out, "crops/T.md  -> ./img/none.png\n\n1 unresolved link\n");
  r = run_norv({"check"}, o);
  EXPECT_EQ(r.out,
            "crops/T.md:2  unresolved_link     link target `./img/none.png` does not resolve to a file\n\n"
            "1 diagnostic: 1 unresolved_link\n");
}
