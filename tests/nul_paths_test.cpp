// Paths holding a NUL byte, from every input that can carry one (MCP arguments, batch lines on
// standard input, vault.yaml): refused with the path error before any file is touched. Every
// system call would read such a path only up to the NUL, so it would name another file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/json/read.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::slurp;
using norv::e2e::TempDir;
using norv::e2e::TestVault;

namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The MCP test looks for this text inside each reply, while the other two build exact standard
// error text from it, so a change of wording in the program must be matched here.
const std::string kRefusal = "invalid path: contains a NUL byte";

const Files kFiles = {{"b.canvas", "{\"nodes\": [], \"edges\": []}\n"},
                      {"s.csv", "a,b\n1,2\n"},
                      {"n.md", "---\ntitle: N\n---\nbody\n"}};

// Every file under the vault folder (outside .norv/) with its bytes.
std::map<std::string, std::string> snapshot(const TestVault& v) {
  // Keyed by relative path, so comparing two snapshots with == catches a file added, removed or
  // changed. A folder gets a placeholder, so a new empty one counts too.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(v.dir.path)) {
    const std::string rel = fs::relative(e.path(), v.dir.path).string();
    if (rel.rfind(".norv", 0) == 0) continue;
    out[rel] = e.is_regular_file() ? slurp(e.path().string()) : std::string("<not a file>");
  }
  return out;
}

// snapshot() skips .norv/, so the trash needs its own check; a trash folder that was never made
// counts as empty.
bool trash_is_empty(const TestVault& v) {
  const fs::path t = v.dir.path / ".norv/trash";
  return !fs::exists(t) || fs::is_empty(t);
}

std::string call(int id, const std::string& tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + args + "}}";
}

}  // namespace

TEST(NulPaths, McpToolsRefuseThemAndTouchNothing) {
  TestVault v(kFiles);
  const auto before = snapshot(v);
  struct Case {
    const char* tool;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"norv_sheet_set", R"({"path":"b.canvas\u0000.csv","cell":"A1","text":"x"})"},
      {"norv_note_delete", R"({"path":"s.csv\u0000a"})"},
      {"norv_canvas_create", R"({"path":"x\u0000.canvas"})"},
      {"norv_note_write", R"({"path":"n.md\u0000.txt","content":"replaced"})"},
      {"norv_prop_set", R"({"path":"n.md\u0000x","key":"k","value":1})"},
      {"norv_note_move", R"({"from":"n.md","to":"m\u0000.md"})"},
  };
  std::string input;
  // Replies are matched to cases by position, so the requests go in the order of the table.
  for (size_t i = 0; i < cases.size(); ++i) input += call(int(i + 1), cases[i].tool, cases[i].args) + "\n";
  // Kept under .norv/ because it is written after the first snapshot, which would otherwise differ
  // from the last.
  const std::string in = v.dir.str(".norv/mcp-input");
  std::ofstream(in, std::ios::binary) << input;
  auto o = in_dir(v.dir.str());
  o.stdin_path = in;
  auto r = run_norv({"mcp"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    // Stops the test at a surplus reply, before cases[n] would read past the end.
    ASSERT_LT(n, cases.size()) << line;
    norv::json::Value reply = norv::json::parse(line);
    // A refusal may come as a tool result or as a JSON-RPC error; both carry the text.
    const std::string text = reply.contains("result") ? reply["result"]["content"][0]["text"].get<std::string>()
                                                       : reply["error"]["message"].get<std::string>();
    EXPECT_NE(text.find(kRefusal), std::string::npos) << cases[n].tool << ": " << line;
  }
  // Too few replies would pass the loop unnoticed.
  EXPECT_EQ(n, cases.size()) << r.out;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_TRUE(trash_is_empty(v));
}

TEST(NulPaths, BatchLinesRefuseThemAndTouchNothing) {
  struct Case {
    const char* what;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"write", R"({"op":"write","path":"n.md\u0000.txt","content":"replaced"})"},
      {"append", R"({"op":"append","path":"n.md\u0000","content":"more"})"},
      {"delete", R"({"op":"delete","path":"s.csv\u0000a"})"},
      {"move", R"({"op":"move","from":"n.md","to":"m\u0000.md"})"},
      {"sheet_set", R"({"op":"sheet_set","path":"b.canvas\u0000.csv","cell":"A1","text":"x"})"},
      {"prop_set", R"({"op":"prop_set","path":"n.md\u0000x","key":"k","value":1})"},
  };
  for (const auto& c : cases) {
    // A fresh vault for each case, so damage done by one cannot show up in the next.
    TestVault v(kFiles);
    const auto before = snapshot(v);
    TempDir io;
    norv::e2e::put(io, "in", c.line + "\n");
    auto o = in_dir(v.dir.str());
    o.stdin_path = io.str("in");
    auto r = run_norv({"note", "write", "--batch", "-"}, o);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err, "norv: invalid batch line 1: " + kRefusal + "; 0 applied before this point\n") << c.what;
    EXPECT_EQ(snapshot(v), before) << c.what;
    EXPECT_TRUE(trash_is_empty(v)) << c.what;
  }
}

// vault.yaml is a file that syncs: a folder setting with a NUL byte in it names no folder.
TEST(NulPaths, ConfiguredFoldersRefuseThemAndWriteNothing) {
  TestVault v(kFiles);
  // The NUL is appended as a char because a string literal converted to std::string would end at
  // it. Here the file holds the raw byte, not an escape.
  v.put(".norv/vault.yaml", std::string("version: 1\ndaily_folder: jour") + '\0' + "nal\n");
  const auto before = snapshot(v);
  auto r = run_norv({"daily", "--date=2026-01-05", "--create"}, in_dir(v.dir.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}}));
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string refusal = "norv: " + kRefusal + "\n";
  // Only the end of standard error is compared, and the size is checked first because the unsigned
  // subtraction would wrap on a shorter text.
  EXPECT_TRUE(r.err.size() >= refusal.size() && r.err.substr(r.err.size() - refusal.size()) == refusal) << r.err;
  // A folder named by the part before the NUL, "jour", would appear here as a new entry.
  EXPECT_EQ(snapshot(v), before);
}
