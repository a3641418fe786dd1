// The health check on small indexed vaults: line numbers of byte offsets, single-file checks
// from the index, and the migration that types task notes.
#include <gtest/gtest.h>

#include "core/check/check.hpp"
#include "core/migrate/migrate.hpp"
#include "core/tests/vaultops/fixture.hpp"

using vaultops_test::TempVault;
using norv::types::DiagnosticCode;

TEST(CheckLineOf, Offsets) {
  TempVault t;
  t.put("n.md", "ab\n\xc3\xa4x\r\ny\n");  // "ä" spans bytes 3-4
  struct Case {
    uint64_t offset;
    uint32_t line;
  };
  norv::check::LineCache cache;
  for (auto c : {Case{0, 1}, Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{7, 2}, Case{8, 3}, Case{999, 4}})
    EXPECT_EQ(norv::check::line_of(*t.v, cache, "n.md", c.offset), c.line) << c.offset;
  // Once the file's lines are known, earlier offsets still count from the start.
  for (auto c : {Case{8, 3}, Case{3, 2}, Case{0, 1}})
    EXPECT_EQ(norv::check::line_of(*t.v, cache, "n.md", c.offset), c.line) << "again " << c.offset;
  EXPECT_EQ(norv::check::line_of(*t.v, cache, "missing.md", 0), std::nullopt);
}

TEST(CheckCollect, UnresolvedLinkLines) {
  TempVault t;
  t.put("a.md", "---\nrel: \"[[F]]\"\n---\n[[A]] x [[B]]\n\n\xc3\xa4 [[C]]\r\n> [[D]]\n\n\n![[E]]");
  t.put("b.md", "\n[[G]]\n");
  std::vector<std::pair<std::string, uint32_t>> got;
  for (const auto& d : norv::check::collect(*t.v, std::nullopt))
    if (d.code == DiagnosticCode::UnresolvedLink) got.emplace_back(d.path + " " + d.message, d.line.value_or(0));
  std::vector<std::pair<std::string, uint32_t>> want{
      {"a.md link target `F` does not resolve to a file", 2}, {"a.md link target `A` does not resolve to a file", 4},
      {"a.md link target `B` does not resolve to a file", 4}, {"a.md link target `C` does not resolve to a file", 6},
      {"a.md link target `D` does not resolve to a file", 7}, {"a.md link target `E` does not resolve to a file", 10},
      {"b.md link target `G` does not resolve to a file", 2}};
  EXPECT_EQ(got, want);
}

TEST(CheckCollect, MissingFileStillReportsIndexRows) {
  TempVault t;
  t.put("gone.md", "---\ntitle: [unclosed\n---\n[[Nowhere]] ^dup\n");
  t.put("other.md", "x ^dup\n");
  std::filesystem::remove(t.at("gone.md"));  // the index still holds its rows
  auto ds = norv::check::collect(*t.v, std::string("gone.md"));
  std::vector<DiagnosticCode> codes;
  for (const auto& d : ds) codes.push_back(d.code);
  EXPECT_EQ(codes, (std::vector<DiagnosticCode>{DiagnosticCode::UnresolvedLink, DiagnosticCode::DuplicateBlockId}));
}

// A path neither on disk nor in the index has nothing to check: that is an error, not an empty list.
TEST(CheckCollect, PathInNeitherDiskNorIndexIsNoSuchFile) {
  TempVault t;
  t.put("a.md", "# A\n");
  for (const char* p : {"nope.md", "sub/nope.md", "a.md/x.md"}) {
    try {
      norv::check::collect(*t.v, std::string(p));
      ADD_FAILURE() << p << " was checked";
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::NoSuchFile) << p;
      EXPECT_EQ(e.message(), std::string("no such file in vault: ") + p);
    }
  }
  EXPECT_TRUE(norv::check::collect(*t.v, std::string("a.md")).empty());
}

// The pass that reads every note reports how far it has come, ending with all of them; a scope
// reads its one note.
TEST(CheckCollect, ProgressCountsTheNotesRead) {
  TempVault t;
  t.put("a.md", "# A\n");
  t.put("b.md", "# B\n");
  t.put("sub/c.md", "# C\n");
  t.put("people.csv", "name\nann\n");
  for (const auto& [scope, total] : std::vector<std::pair<std::optional<std::string>, uint64_t>>{{std::nullopt, 3},
                                                                                                {"b.md", 1}}) {
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    norv::check::collect(*t.v, scope, [&](uint64_t done, uint64_t all) { calls.emplace_back(done, all); });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(uint64_t(0), total));
    EXPECT_EQ(calls.back(), std::make_pair(total, total));
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  }
}

TEST(MigrateTaskType, OutsideEditIsSkipped) {
  TempVault t;
  t.put("t.md", "to do #task\n");
  const std::string outside = "rewritten elsewhere #task\n";
  vaultops_test::before_write = [&](std::string_view p) {
    if (p == "t.md") vaultops_test::spit(t.at("t.md"), outside);
  };
  auto r = norv::migrate::task_type_from_tag(*t.v, false);
  vaultops_test::before_write = nullptr;
  EXPECT_FALSE(r.complete);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_TRUE(r.skipped[0].second.starts_with("t.md changed on disk")) << r.skipped[0].second;
  EXPECT_EQ(t.read("t.md"), outside);
}

TEST(CheckMermaidFences, WhichFencesCountAndTheirLines) {
  const std::string text =
      "---\ntitle: x\nnote: y\n---\n\n\n"  // frontmatter on lines 1-4
      "```mermaid\ngraph TD\nA-->B\n```\n"      // line 7
      "```mermaid {theme: dark}\nx\n```\n"      // line 11
      "```mermaid,x\n```\n"                     // line 14, empty
      "```Mermaid\nno\n```\n"
      "```mermaidjs\nno\n```\n"
      "\n    mermaid\n\n"
      "- item\n\n  ```mermaid\n  a\n  ```\n"      // line 27
      "> ```mermaid;q\n> b\n> ```\n";             // line 30
  auto fences = norv::check::mermaid_fences(text);
  ASSERT_EQ(fences.size(), 5u);
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {7, "graph TD\nA-->B\n"}, {11, "x\n"}, {14, ""}, {27, "a\n"}, {30, "b\n"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(fences[i].line, want[i].first) << i;
    EXPECT_EQ(fences[i].source, want[i].second) << i;
  }
}
