// Whole-binary tests of the tree command: order, totals, filters and cuts.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// Folders first, then lower-cased names byte by byte ("b.md" before "beta.md").
void tree_vault(const TempDir& t) {
  fs::create_directories(t.path / ".norv");
  put(t, "alpha.md", "12345");                  // 5 B
  put(t, "Beta.md", "1");                       // 1 B
  // Names compare in lower case: '.' is a smaller byte than 'e', so b.md precedes Beta.md, while
  // raw bytes would put the capital B before alpha.md.
  put(t, "b.md", "12");                         // 2 B
  // 2048 / 1024 prints as 2.0 KB. Zeta's 2048 + 2 + 3 = 2053 bytes and the vault's 2064 round to
  // the same text.
  put(t, "Zeta/z.md", std::string(2048, 'x'));  // 2.0 KB
  // The only canvas file, so --kind canvas leaves just Zeta with 1 file and 2 B.
  put(t, "Zeta/board.canvas", "{}");
  put(t, "Zeta/deep/d.md", "abc");
  put(t, "art/pic.png", "png");
  // Holds no file, yet an unfiltered tree lists it and counts it among the 4 directories; a kind
  // filter drops it.
  fs::create_directories(t.path / "empty");
}

}  // namespace

// All cases read one vault, so its contents must stay fixed between runs. --depth and --dirs-only
// hide lines but leave the totals whole, whereas --kind and --path narrow the totals too. The
// starting folder is not counted as a directory.
TEST(TreeCommand, Text) {
  TempDir t;
  tree_vault(t);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"whole vault", {"tree"}, 0,
            ".\n"
            "  art/  1 file, 3 B\n"
            "    pic.png  3 B\n"
            "  empty/  0 files, 0 B\n"
            "  Zeta/  3 files, 2.0 KB\n"
            "    deep/  1 file, 3 B\n"
            "      d.md  3 B\n"
            "    board.canvas  2 B\n"
            "    z.md  2.0 KB\n"
            "  alpha.md  5 B\n"
            "  b.md  2 B\n"
            "  Beta.md  1 B\n"
            "\n4 directories, 7 files, 2.0 KB\n"},
           {"depth 1 keeps full totals", {"tree", "--depth", "1"}, 0,
            ".\n  art/  1 file, 3 B\n  empty/  0 files, 0 B\n  Zeta/  3 files, 2.0 KB\n  alpha.md  5 B\n  b.md  2 B\n"
            "  Beta.md  1 B\n\n4 directories, 7 files, 2.0 KB\n"},
           {"depth 0 acts as 1", {"tree", "--depth", "0"}, 0,
            ".\n  art/  1 file, 3 B\n  empty/  0 files, 0 B\n  Zeta/  3 files, 2.0 KB\n  alpha.md  5 B\n  b.md  2 B\n"
            "  Beta.md  1 B\n\n4 directories, 7 files, 2.0 KB\n"},
           {"dirs only", {"tree", "--dirs-only"}, 0,
            ".\n  art/  1 file, 3 B\n  empty/  0 files, 0 B\n  Zeta/  3 files, 2.0 KB\n    deep/  1 file, 3 B\n"
            "\n4 directories, 7 files, 2.0 KB\n"},
           {"kind canvas drops folders without boards", {"tree", "--kind", "canvas"}, 0,
            ".\n  Zeta/  1 file, 2 B\n    board.canvas  2 B\n\n1 directory, 1 file, 2 B\n"},
           {"subfolder", {"tree", "--path", "Zeta/deep"}, 0, "Zeta/deep\n  d.md  3 B\n\n0 directories, 1 file, 3 B\n"},
           {"one file", {"tree", "--path", "Zeta/z.md"}, 0, "Zeta/z.md\n  z.md  2.0 KB\n\n0 directories, 1 file, 2.0 KB\n"},
           {"not in the tree", {"tree", "--path", "Zeta/nope"}, 1, ""},
           {"kind config refused", {"tree", "--kind", "config"}, 1, ""},
           {"kind in capitals refused", {"tree", "--kind", "MD"}, 1, ""},
       }) {
    auto r = run_norv(c.args, in_dir(t.str()));
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    // Refused runs must leave standard output empty; their messages are checked after the loop.
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  EXPECT_EQ(run_norv({"tree", "--kind", "MD"}, in_dir(t.str())).err,
            "norv: invalid kind: unknown kind `MD`; expected md, html, table, base, sheet, workbook, canvas or asset\n");
  EXPECT_EQ(run_norv({"tree", "--path", "Zeta/nope"}, in_dir(t.str())).err, "norv: no such file in vault: Zeta/nope\n");
}

TEST(TreeCommand, JsonAndEmpty) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  auto r = run_norv({"tree"}, in_dir(t.str()));
  // The .norv folder itself is neither listed nor counted.
  EXPECT_EQ(r.out, ".\n\n0 directories, 0 files, 0 B\n");
  r = run_norv({"--json", "tree"}, in_dir(t.str()));
  EXPECT_EQ(r.out, "[]\n");

  // The index still holds no file, so this run scans the vault again.
  put(t, "d/x.md", "hi");
  // Depth 2 is needed to reach d/x.md, since depth 1 would stop at d.
  r = run_norv({"--json", "tree", "--depth", "2"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 0) << r.err;
  // mtime varies; compare around it.
  const std::string head =
      "[\n  {\n    \"path\": \"d\",\n    \"name\": \"d\",\n    \"is_dir\": true,\n    \"kind\": \"asset\",\n"
      "    \"mtime_ms\": 0,\n    \"size\": 0,\n    \"children\": [\n      {\n        \"path\": \"d/x.md\",\n"
      "        \"name\": \"x.md\",\n        \"is_dir\": false,\n        \"kind\": \"md\",\n        \"mtime_ms\": ";
  // Must hold before going on, because the search below starts where this prefix ends.
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  // The first comma and newline after the prefix end the mtime digits, so the rest can be compared
  // exactly.
  size_t comma = r.out.find(",\n", head.size());
  EXPECT_EQ(r.out.substr(comma),
            ",\n        \"size\": 2,\n        \"children\": []\n      }\n    ]\n  }\n]\n");
}

// The cut counts a folder's direct entries: a-sub plus 250 files make 251, of which 200 are shown
// and 51 are left. inner.md sits one level down and does not use up a place.
TEST(TreeCommand, LongFolderIsCut) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  for (int i = 0; i < 250; ++i) {
    char name[16];
    // Three padded digits make name order match number order, so the cut falls at a known file.
    // The longest name, 11 characters and a terminator, fits the 16 bytes.
    std::snprintf(name, sizeof name, "big/f%03d.md", i);
    put(t, name, "");
  }
  put(t, "big/a-sub/inner.md", "");
  auto r = run_norv({"tree"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The folder shows first and is expanded; then 199 files and the cut line at the entries' indent.
  EXPECT_NE(r.out.find("  big/  251 files, 0 B\n    a-sub/  1 file, 0 B\n      inner.md  0 B\n    f000.md  0 B\n"),
            std::string::npos);
  // f000 to f198 are the 199 files shown after a-sub. The totals still count all 250 files plus
  // inner.md.
  EXPECT_NE(r.out.find("    f198.md  0 B\n    \u2026 51 more\n\n2 directories, 251 files, 0 B\n"), std::string::npos);
  EXPECT_EQ(r.out.find("f199.md"), std::string::npos);
}
