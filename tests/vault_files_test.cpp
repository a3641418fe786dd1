// Whole-binary tests of what a given path may name: every tool and command that writes, moves or
// deletes by a path refuses one the vault's own rules leave out (`.git/`, dot folders,
// `node_modules`, `.norv/vault.yaml`), with one message, and reads follow the same rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json/read.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;
using norv::json::Value;
namespace fs = std::filesystem;

namespace {

// The paths outside the vault's files, each with the bytes it starts with (the vault's own
// file is written by the first run).
const std::vector<std::pair<std::string, std::string>> kLeftOut = {
    {".git/config", "[core]\n\tbare = false\n"},
    {".norv/vault.yaml", ""},
    {"node_modules/x.md", "---\na: 1\n---\n# x\n"},
    {".hidden/x.md", "---\na: 1\n---\n# x\n"},
};

struct Vault {
  TempDir t;
  fs::path root = t.path / "v";
  Vault() {
    fs::create_directories(root / ".norv");
    put("page.html", "<p>x</p>\n");
    put("a.md", "# a\n");
    for (const auto& [p, bytes] : kLeftOut)
      if (!bytes.empty()) put(p, bytes);
    EXPECT_EQ(norv({"index"}).status, 0);
    for (const auto& [p, bytes] : kLeftOut) before[p] = get(p);
    EXPECT_FALSE(before[".norv/vault.yaml"].empty());
  }
  std::map<std::string, std::string> before;
  void put(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
  std::string get(const std::string& rel) const { return norv::e2e::slurp((root / rel).string()); }
  norv::e2e::Run norv(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"--vault", root.string()});
    auto o = in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}, {"NORV_CLI_SOCKET", t.str("no-app.sock")}});
    if (!input.empty()) {
      o.stdin_path = t.str("stdin");
      std::ofstream(o.stdin_path, std::ios::binary) << input;
    }
    return run_norv(args, o);
  }
  // Every left-out file still holds its bytes, and nothing was made beside it.
  void expect_untouched(const std::string& label) const {
    for (const auto& [p, bytes] : before) EXPECT_EQ(get(p), bytes) << label << ": " << p;
    EXPECT_FALSE(fs::exists(root / ".norv/trash")) << label;
  }
};

std::string call(int id, const std::string& tool, const Value& args) {
  Value msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}};
  return norv::json::compact(msg);
}

// The writing tools with a call that aims at `p`.
std::vector<std::pair<std::string, Value>> writing_calls(const std::string& p) {
  const Value ops = norv::json::parse(R"([{"op":"add_node","kind":"text","text":"x"}])");
  return {
      {"norv_note_write", {{"path", p}, {"content", "x"}}},
      {"norv_note_patch", {{"path", p}, {"find", "a"}, {"replace", "b"}}},
      {"norv_note_move", {{"from", p}, {"to", "moved.md"}}},
      {"norv_note_move", {{"from", "a.md"}, {"to", p}}},
      {"norv_note_delete", {{"path", p}}},
      {"norv_prop_set", {{"path", p}, {"key", "a"}, {"value", 2}}},
      {"norv_prop_remove", {{"path", p}, {"key", "a"}}},
      {"norv_sheet_set", {{"path", p}, {"cell", "A1"}, {"text", "x"}}},
      {"norv_sheet_edit", {{"path", p}, {"edit", "insert-row"}, {"at", 1}}},
      {"norv_sheet_convert", {{"path", p}}},
      {"norv_shot", {{"path", "page.html"}, {"out", p}}},
      {"norv_canvas_apply", {{"path", p}, {"ops", ops}}},
      {"norv_canvas_layout", {{"path", p}, {"algo", "grid"}}},
      {"norv_canvas_create", {{"path", p}}},
  };
}

// The writing commands aimed at `p`.
std::vector<std::vector<std::string>> writing_commands(const std::string& p) {
  return {
      {"note", "write", p, "--content", "x"},
      {"note", "patch", p, "--find", "a", "--replace", "b"},
      {"note", "move", p, "moved.md"},
      {"note", "move", "a.md", p},
      {"note", "rm", p},
      {"note", "new", p},
      {"prop", "set", p, "a=2"},
      {"prop", "rm", p, "a"},
      {"sheet", "set", p, "A1", "x"},
      {"sheet", "convert", p},
      {"canvas", "new", p},
      {"map", "--write", "--file", p},
  };
}

}  // namespace

TEST(VaultFiles, WritingToolsRefuseWhatTheRulesLeaveOut) {
  Vault v;
  std::string input;
  std::vector<std::string> labels;
  int id = 0;
  for (const auto& [p, bytes] : kLeftOut)
    for (const auto& [tool, args] : writing_calls(p)) {
      input += call(++id, tool, args) + "\n";
      labels.push_back(tool + " " + norv::json::compact(args));
    }
  const std::string in = v.t.str("mcp-input");
  std::ofstream(in, std::ios::binary) << input;
  auto o = in_dir(v.root.string(), {{"NORV_CLI_SOCKET", v.t.str("no-app.sock")}});
  o.stdin_path = in;
  auto r = run_norv({"mcp"}, o);
  std::vector<Value> replies;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    replies.push_back(norv::json::parse(r.out.substr(at, nl - at)));
  ASSERT_EQ(replies.size(), labels.size()) << r.out << r.err;
  size_t i = 0;
  for (const auto& [p, bytes] : kLeftOut)
    for (size_t k = 0; k < writing_calls(p).size(); ++k, ++i) {
      const Value& reply = replies[i];
      ASSERT_TRUE(reply.contains("result")) << labels[i] << ": " << norv::json::compact(reply);
      EXPECT_EQ(reply["result"]["isError"], true) << labels[i];
      EXPECT_EQ(reply["result"]["content"][0]["text"], "outside_vault: " + p) << labels[i];
    }
  v.expect_untouched("mcp");
  EXPECT_FALSE(fs::exists(v.root / "moved.md"));
}

TEST(VaultFiles, WritingCommandsRefuseWhatTheRulesLeaveOut) {
  Vault v;
  for (const auto& [p, bytes] : kLeftOut)
    for (const auto& args : writing_commands(p)) {
      std::string label;
      for (const auto& a : args) label += a + " ";
      auto r = v.norv(args);
      EXPECT_EQ(r.status, 1) << label << r.err;
      EXPECT_EQ(r.err, "norv: " + p + " is not inside the vault\n") << label;
      v.expect_untouched(label);
    }
  // A batch names its paths too.
  const std::string line = R"({"op":"write","path":".git/config","content":"x"})";
  auto b = v.norv({"note", "write", "--batch", "-"}, line + "\n");
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find(".git/config is not inside the vault"), std::string::npos) << b.err;
  v.expect_untouched("batch");
}

// Reads follow the rules: what they leave out is not a file of the vault; the vault's own
// configuration stays readable.
TEST(VaultFiles, ReadsFollowTheRules) {
  Vault v;
  for (const char* p : {".git/config", "node_modules/x.md", ".hidden/x.md"})
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"note", "read", p}, {"prop", "get", p}, {"sheet", "show", p}, {"canvas", "read", p},
          {"query", p}, {"base", p}, {"render", p}, {"check", p}}) {
      auto r = v.norv(args);
      EXPECT_EQ(r.status, 1) << args[0] << " " << p;
      EXPECT_EQ(r.err, std::string("norv: ") + p + " is not inside the vault\n") << args[0] << " " << p;
    }
  auto r = v.norv({"note", "read", ".norv/vault.yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, v.before[".norv/vault.yaml"]);
  // The rest of the vault's configuration stays text that may be edited.
  r = v.norv({"note", "write", ".norv/properties.yaml", "--content", "properties: {}\n"});
  EXPECT_EQ(r.status, 0) << r.err;
}
