// Whole-binary tests of norv processes writing one vault at the same moment: writers that expect
// the same hash, concurrent property edits, appends and creations. Each round starts every
// process together and waits for all of them within a generous bound; the assertions are on
// the outcomes (exit statuses and what the files hold), never on timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/read.hpp"
#include "core/write/hash.hpp"
#include "tests/support.hpp"
#include "tests/paths.hpp"

namespace fs = std::filesystem;
using norv::e2e::TempDir;

namespace {

struct Proc {
  std::vector<std::string> args;
  std::string input;  // standard input; empty: /dev/null
  int status = -1;
  std::string err;
  std::string out;
  // Further commands the same writer runs after `args`, one after another; the first failure
  // ends the writer with its status.
  std::vector<std::vector<std::string>> then = {};
};

// Runs norv with `args` in this (forked) process: never returns.
[[noreturn]] void exec_norv(const fs::path& vault, const std::vector<std::string>& rest) {
  std::vector<std::string> args = {NORV_BIN, "--vault", vault.string()};
  args.insert(args.end(), rest.begin(), rest.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string path = "PATH=/usr/bin:/bin", home = "HOME=" + vault.string(), tz = "NORV_TZ_OFFSET_MINUTES=0";
  char* envp[] = {path.data(), home.data(), tz.data(), nullptr};
  ::execve(NORV_BIN, argv.data(), envp);
  ::_exit(127);
}

// Starts every process at once (each waits on one pipe until all are forked) and waits for all;
// a process still running after the bound is killed and fails the test.
void run_together(const fs::path& vault, std::vector<Proc>& procs) {
  TempDir io;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (size_t i = 0; i < procs.size(); ++i) {
    std::string in = "/dev/null";
    if (!procs[i].input.empty()) {
      in = io.str("in" + std::to_string(i));
      std::ofstream(in, std::ios::binary) << procs[i].input;
    }
    std::string err = io.str("err" + std::to_string(i));
    std::string out = io.str("out" + std::to_string(i));
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // the writer and the commands it runs end together
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int n = ::open(in.c_str(), O_RDONLY);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::dup2(n, 0);
      if (procs[i].then.empty()) exec_norv(vault, procs[i].args);
      std::vector<std::vector<std::string>> steps = {procs[i].args};
      steps.insert(steps.end(), procs[i].then.begin(), procs[i].then.end());
      for (const auto& step : steps) {
        pid_t one = ::fork();
        if (one == 0) exec_norv(vault, step);
        int st = 0;
        if (one < 0 || ::waitpid(one, &st, 0) != one) ::_exit(126);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for every child at once
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  size_t left = pids.size();
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] == 0) continue;
      int st = 0;
      if (::waitpid(pids[i], &st, WNOHANG) == pids[i]) {
        procs[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        procs[i].err = norv::e2e::slurp(io.str("err" + std::to_string(i)));
        procs[i].out = norv::e2e::slurp(io.str("out" + std::to_string(i)));
        pids[i] = 0;
        --left;
      }
    }
    if (left > 0 && std::chrono::steady_clock::now() > deadline) {
      for (pid_t p : pids)
        if (p) ::kill(-p, SIGKILL), ::kill(p, SIGKILL), ::waitpid(p, nullptr, 0);
      FAIL() << left << " norv processes did not finish";
    }
    norv::test_support::any_exits_by(pids, deadline);
  }
}

struct RaceVault {
  TempDir t;
  fs::path root = t.path / "v";
  RaceVault() {
    fs::create_directories(root / ".norv");
    // Opened once first, so the processes race on the write and not on creating the vault.
    EXPECT_EQ(norv::e2e::run_norv({"--vault", root.string(), "index"}, norv::e2e::in_dir(t.str())).status, 0);
  }
  void put(const std::string& rel, const std::string& bytes) const { std::ofstream(root / rel, std::ios::binary) << bytes; }
  std::string get(const std::string& rel) const { return norv::e2e::slurp((root / rel).string()); }
};

}  // namespace

// Of many writers that all expect the hash of the same text, exactly one replaces it; every
// other one is told the file changed (exit 4), and the file holds the winner's text. The
// read-modify-writes compare under the lock, against what is there.
TEST(WriteRaces, OneOfTheWritersExpectingTheSameHashWins) {
  struct Case {
    const char* what;
    std::string file, start;
    std::function<std::vector<std::string>(int, const std::string&)> args;  // writer i, expected hash
    std::function<std::string(int)> result;  // the file after writer i won
  };
  const std::vector<Case> cases = {
      {"note write", "n.md", "start\n",
       [](int i, const std::string& h) {
         return std::vector<std::string>{"note", "write", "n.md", "--content=writer " + std::to_string(i) + "\n", "--if-match", h};
       },
       [](int i) { return "writer " + std::to_string(i) + "\n"; }},
      {"note patch", "n.md", "start\n",
       [](int i, const std::string& h) {
         return std::vector<std::string>{"note", "patch", "n.md", "--find", "start", "--replace", "w" + std::to_string(i), "--if-match", h};
       },
       [](int i) { return "w" + std::to_string(i) + "\n"; }},
      {"prop set", "n.md", "---\na: 1\n---\n",
       [](int i, const std::string& h) {
         return std::vector<std::string>{"prop", "set", "n.md", "a=" + std::to_string(i + 2), "--if-match", h};
       },
       [](int i) { return "---\na: " + std::to_string(i + 2) + "\n---\n"; }},
      {"sheet set", "s.csv", "a,b\n",
       [](int i, const std::string& h) {
         return std::vector<std::string>{"sheet", "set", "s.csv", "A1", "w" + std::to_string(i), "--if-match", h};
       },
       [](int i) { return "w" + std::to_string(i) + ",b\n"; }},
  };
  RaceVault v;
  for (const auto& c : cases) {
    for (int round = 0; round < 4; ++round) {
      v.put(c.file, c.start);
      const std::string h = norv::write::hash_bytes(c.start);
      std::vector<Proc> procs;
      for (int i = 0; i < 16; ++i) procs.push_back({c.args(i, h)});
      run_together(v.root, procs);
      int winners = 0;
      std::string winner;
      for (int i = 0; i < int(procs.size()); ++i) {
        if (procs[i].status == 0) {
          ++winners;
          winner = c.result(i);
        } else {
          EXPECT_EQ(procs[i].status, 4) << c.what << " writer " << i << ": " << procs[i].err;
          EXPECT_NE(procs[i].err.find(c.file + " changed on disk"), std::string::npos) << procs[i].err;
        }
      }
      EXPECT_EQ(winners, 1) << c.what << " round " << round;
      EXPECT_EQ(v.get(c.file), winner) << c.what << " round " << round;
    }
  }
}

// Edits that read, change and write back (a property set, a batch append) without an expected
// hash never lose one another and are never refused because of one another.
TEST(WriteRaces, ReportedPropertyEditsAndAppendsAreKept) {
  struct Case {
    const char* what;
    std::function<Proc(int)> make;
    std::function<std::string(int)> mark;  // what a done edit leaves in the file
  };
  const std::vector<Case> cases = {
      {"prop set", [](int i) { return Proc{{"prop", "set", "n.md", "k" + std::to_string(i) + "=v" + std::to_string(i)}}; },
       [](int i) { return "k" + std::to_string(i) + ": v" + std::to_string(i) + "\n"; }},
      {"batch append",
       [](int i) {
         return Proc{{"note", "write", "--batch", "-"},
                     "{\"op\":\"append\",\"path\":\"n.md\",\"content\":\"line " + std::to_string(i) + "\\n\"}\n"};
       },
       [](int i) { return "line " + std::to_string(i) + "\n"; }},
  };
  for (const auto& c : cases) {
    RaceVault v;
    v.put("n.md", "---\ntitle: t\n---\nbody\n");
    std::vector<Proc> procs;
    for (int i = 0; i < 24; ++i) procs.push_back(c.make(i));
    run_together(v.root, procs);
    const std::string text = v.get("n.md");
    for (int i = 0; i < int(procs.size()); ++i) {
      EXPECT_EQ(procs[i].status, 0) << c.what << " " << i << ": " << procs[i].err;
      EXPECT_NE(text.find(c.mark(i)), std::string::npos) << c.what << " " << i << " is lost";
    }
    EXPECT_EQ(text.find("title: t\n"), 4u) << c.what << ": " << text;
  }
}

// Creating the same note from many processes: one creates it, the others are refused and the
// note keeps the creator's text.
TEST(WriteRaces, OnlyOneCreatesANote) {
  RaceVault v;
  for (int round = 0; round < 3; ++round) {
    const std::string name = "new" + std::to_string(round) + ".md";
    std::vector<Proc> procs;
    for (int i = 0; i < 12; ++i) procs.push_back({{"note", "new", name, "--prop", "by=" + std::to_string(i)}});
    run_together(v.root, procs);
    int created = 0;
    std::string want;
    for (int i = 0; i < int(procs.size()); ++i) {
      if (procs[i].status == 0) {
        ++created;
        want = "---\nby: " + std::to_string(i) + "\n---\n";
      } else {
        EXPECT_EQ(procs[i].status, 1) << procs[i].err;
        EXPECT_EQ(procs[i].err, "norv: " + name + " already exists\n");
      }
    }
    EXPECT_EQ(created, 1) << "round " << round;
    EXPECT_EQ(v.get(name), want) << "round " << round;
  }
}

namespace {

// One `norv mcp` server's standard input: a tools/call line per argument object.
std::string mcp_calls(const std::string& tool, const std::vector<std::string>& args) {
  std::string in;
  for (size_t i = 0; i < args.size(); ++i)
    in += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + R"(,"method":"tools/call","params":{"name":")" + tool +
          R"(","arguments":)" + args[i] + "}}\n";
  return in;
}

// The replies of a server that are not tool successes, one line each; empty when every one of
// the `calls` succeeded.
std::string mcp_failures(const std::string& out, size_t calls) {
  std::string bad;
  size_t ok = 0;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    if (line.empty()) continue;
    norv::json::Value v = norv::json::parse(line);
    if (v.contains("result") && !v["result"]["isError"].get<bool>()) ++ok;
    else bad += line + "\n";
  }
  if (ok != calls && bad.empty()) bad = std::to_string(ok) + " of " + std::to_string(calls) + " calls answered\n";
  return bad;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Every writer finished with success: CLI and batch writers exit 0, every MCP call succeeded.
void expect_all_done(const std::vector<Proc>& procs, const std::vector<size_t>& mcp_calls_of, const std::string& what) {
  for (size_t i = 0; i < procs.size(); ++i) {
    EXPECT_EQ(procs[i].status, 0) << what << " writer " << i << ": " << procs[i].err;
    if (mcp_calls_of[i]) EXPECT_EQ(mcp_failures(procs[i].out, mcp_calls_of[i]), "") << what << " server " << i;
  }
}

constexpr int kEdits = 8;

std::string tag(const std::string& who, int e) { return who + "e" + std::to_string(e); }

}  // namespace

// Patches and property edits of one note from command lines, MCP servers and batches at once,
// none with an expected hash: every one succeeds and every one is in the note afterwards.
TEST(WriteRaces, EveryEditOfANoteIsKept) {
  RaceVault v;
  std::string note = "---\ntitle: t\n---\n";
  for (const char* who : {"c0", "c1", "m0", "m1"})
    for (int e = 0; e < kEdits; ++e) note += tag(who, e) + ": old\n";
  v.put("n.md", note);

  std::vector<Proc> procs;
  std::vector<size_t> calls;
  for (const char* who : {"c0", "c1"}) {  // CLI patches, one command per edit
    Proc p;
    for (int e = 0; e < kEdits; ++e) {
      std::vector<std::string> cmd = {"note", "patch", "n.md", "--find", tag(who, e) + ": old", "--replace", tag(who, e) + ": new"};
      if (e == 0) p.args = cmd;
      else p.then.push_back(cmd);
    }
    procs.push_back(p);
    calls.push_back(0);
  }
  {  // CLI property sets
    Proc p;
    for (int e = 0; e < kEdits; ++e) {
      std::vector<std::string> cmd = {"prop", "set", "n.md", "cp" + std::to_string(e) + "=x"};
      if (e == 0) p.args = cmd;
      else p.then.push_back(cmd);
    }
    procs.push_back(p);
    calls.push_back(0);
  }
  for (const char* who : {"m0", "m1"}) {  // MCP patches
    std::vector<std::string> args;
    for (int e = 0; e < kEdits; ++e)
      args.push_back(R"({"path":"n.md","find":)" + quoted(tag(who, e) + ": old") + R"(,"replace":)" + quoted(tag(who, e) + ": new") + "}");
    procs.push_back({{"mcp"}, mcp_calls("norv_note_patch", args)});
    calls.push_back(kEdits);
  }
  {  // MCP property sets
    std::vector<std::string> args;
    for (int e = 0; e < kEdits; ++e) args.push_back(R"({"path":"n.md","key":"mp)" + std::to_string(e) + R"(","value":"x"})");
    procs.push_back({{"mcp"}, mcp_calls("norv_prop_set", args)});
    calls.push_back(kEdits);
  }
  {  // a batch of property sets and appends
    std::string lines;
    for (int e = 0; e < kEdits; ++e)
      lines += R"({"op":"prop_set","path":"n.md","key":"bp)" + std::to_string(e) + R"(","value":"x"})" "\n"
               R"({"op":"append","path":"n.md","content":"appended )" + std::to_string(e) + R"(\n"})" "\n";
    procs.push_back({{"note", "write", "--batch", "-"}, lines});
    calls.push_back(0);
  }
  run_together(v.root, procs);
  expect_all_done(procs, calls, "note");

  const std::string text = v.get("n.md");
  for (const char* who : {"c0", "c1", "m0", "m1"})
    for (int e = 0; e < kEdits; ++e) EXPECT_NE(text.find(tag(who, e) + ": new\n"), std::string::npos) << tag(who, e) << " lost";
  const size_t fm_end = text.find("\n---\n");
  ASSERT_NE(fm_end, std::string::npos) << text;
  for (const char* key : {"cp", "mp", "bp"})
    for (int e = 0; e < kEdits; ++e) {
      size_t at = text.find(std::string(key) + std::to_string(e) + ": x\n");
      EXPECT_LT(at, fm_end) << key << e << " lost: " << text;
    }
  for (int e = 0; e < kEdits; ++e)
    EXPECT_NE(text.find("appended " + std::to_string(e) + "\n"), std::string::npos) << "append " << e << " lost";
  EXPECT_EQ(text.find("old\n"), std::string::npos) << text;
}

// Cell sets of one sheet (csv and xlsx) from command lines, an MCP server and a batch at once,
// each writer on a column of its own and none with an expected hash: every cell set stays.
TEST(WriteRaces, EveryCellSetOfASheetIsKept) {
  const std::vector<std::string> cols = {"A", "B", "C", "D", "E"};  // c0 c1 c2 (CLI), m0 (MCP), b0 (batch)
  const std::vector<std::string> who = {"c0", "c1", "c2", "m0", "b0"};
  std::string grid;
  for (int r = 0; r < kEdits; ++r) grid += "-,-,-,-,-\n";
  for (const std::string file : {"s.csv", "book.xlsx"}) {
    SCOPED_TRACE(file);
    RaceVault v;
    v.put("s.csv", grid);
    if (file == "book.xlsx") {
      auto made = norv::e2e::run_norv({"--vault", v.root.string(), "sheet", "export", "s.csv", "--format", "xlsx", "--out", "book.xlsx"},
                                      norv::e2e::in_dir(v.root.string()));
      ASSERT_EQ(made.status, 0) << made.err;
    }
    std::vector<Proc> procs;
    std::vector<size_t> calls;
    for (int w = 0; w < 3; ++w) {
      Proc p;
      for (int e = 0; e < kEdits; ++e) {
        std::vector<std::string> cmd = {"sheet", "set", file, cols[w] + std::to_string(e + 1), tag(who[w], e)};
        if (e == 0) p.args = cmd;
        else p.then.push_back(cmd);
      }
      procs.push_back(p);
      calls.push_back(0);
    }
    std::vector<std::string> args;
    std::string lines;
    for (int e = 0; e < kEdits; ++e) {
      args.push_back(R"({"path":")" + file + R"(","cell":"D)" + std::to_string(e + 1) + R"(","text":")" + tag("m0", e) + "\"}");
      lines += R"({"op":"sheet_set","path":")" + file + R"(","cell":"E)" + std::to_string(e + 1) + R"(","text":")" + tag("b0", e) + "\"}\n";
    }
    procs.push_back({{"mcp"}, mcp_calls("norv_sheet_set", args)});
    calls.push_back(kEdits);
    procs.push_back({{"note", "write", "--batch", "-"}, lines});
    calls.push_back(0);
    run_together(v.root, procs);
    expect_all_done(procs, calls, file);

    std::string want;
    for (int e = 0; e < kEdits; ++e) {
      for (size_t w = 0; w < who.size(); ++w) want += (w ? "," : "") + tag(who[w], e);
      want += "\n";
    }
    auto shown = norv::e2e::run_norv({"--vault", v.root.string(), "sheet", "show", file, "--format", "csv"},
                                     norv::e2e::in_dir(v.root.string()));
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, want);
  }
}

// Column inserts into one csv from command lines and MCP servers at once: every inserted column
// is there afterwards.
TEST(WriteRaces, EveryColumnInsertIsKept) {
  RaceVault v;
  v.put("s.csv", "x\ny\n");
  std::vector<Proc> procs;
  std::vector<size_t> calls;
  for (int w = 0; w < 2; ++w) {
    Proc p;
    p.args = {"sheet", "insert", "s.csv", "--col", "A"};
    for (int e = 1; e < kEdits; ++e) p.then.push_back(p.args);
    procs.push_back(p);
    calls.push_back(0);
  }
  for (int w = 0; w < 2; ++w) {
    procs.push_back({{"mcp"}, mcp_calls("norv_sheet_edit", std::vector<std::string>(kEdits, R"({"path":"s.csv","edit":"insert-col","at":1})"))});
    calls.push_back(kEdits);
  }
  run_together(v.root, procs);
  expect_all_done(procs, calls, "insert-col");
  const std::string commas(4 * kEdits, ',');
  EXPECT_EQ(v.get("s.csv"), commas + "x\n" + commas + "y\n");
}

// Nodes added to one board from command lines, MCP servers and a batch at once: every node is
// on the board afterwards.
TEST(WriteRaces, EveryNodeAddedToABoardIsKept) {
  RaceVault v;
  v.put("b.canvas", "{\"nodes\":[],\"edges\":[]}\n");
  TempDir ops;
  auto add = [](const std::string& text) { return R"({"op":"add_node","kind":"text","text":")" + text + "\"}"; };
  std::vector<Proc> procs;
  std::vector<size_t> calls;
  for (const char* w : {"c0", "c1"}) {
    Proc p;
    for (int e = 0; e < kEdits; ++e) {
      const std::string file = ops.str(tag(w, e) + ".json");
      std::ofstream(file, std::ios::binary) << add(tag(w, e));
      std::vector<std::string> cmd = {"canvas", "apply", "b.canvas", "--ops", file};
      if (e == 0) p.args = cmd;
      else p.then.push_back(cmd);
    }
    procs.push_back(p);
    calls.push_back(0);
  }
  for (const char* w : {"m0", "m1"}) {
    std::vector<std::string> args;
    for (int e = 0; e < kEdits; ++e) args.push_back(R"({"path":"b.canvas","ops":[)" + add(tag(w, e)) + "]}");
    procs.push_back({{"mcp"}, mcp_calls("norv_canvas_apply", args)});
    calls.push_back(kEdits);
  }
  std::string lines;
  for (int e = 0; e < kEdits; ++e) lines += R"({"op":"canvas_apply","path":"b.canvas","ops":[)" + add(tag("b0", e)) + "]}\n";
  procs.push_back({{"note", "write", "--batch", "-"}, lines});
  calls.push_back(0);
  run_together(v.root, procs);
  expect_all_done(procs, calls, "board");
  const std::string board = v.get("b.canvas");
  for (const char* w : {"c0", "c1", "m0", "m1", "b0"})
    for (int e = 0; e < kEdits; ++e) EXPECT_NE(board.find(quoted(tag(w, e))), std::string::npos) << tag(w, e) << " lost";
}

// Design-system assignments of many folders at once: .norv/explorer.json keeps every one.
TEST(WriteRaces, EveryDesignAssignmentIsKept) {
  RaceVault v;
  fs::create_directories(v.root / "design/systems/brand");
  v.put("design/systems/brand/system.css", ":root {}\n");
  for (int i = 0; i < 12; ++i) fs::create_directories(v.root / ("f" + std::to_string(i)));
  std::vector<Proc> procs;
  for (int i = 0; i < 12; ++i) procs.push_back({{"design", "use", "brand", "--folder", "f" + std::to_string(i)}});
  run_together(v.root, procs);
  for (size_t i = 0; i < procs.size(); ++i) EXPECT_EQ(procs[i].status, 0) << i << ": " << procs[i].err;
  norv::json::Value explorer = norv::json::parse(v.get(".norv/explorer.json"));
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(explorer["folderDesign"]["f" + std::to_string(i)].get<std::string>(), "brand") << "f" << i << " lost";
}

// A batch whose index step fails (the index refuses every row change) still writes, moves and
// deletes, says so (the change is made), and marks the index stale: once the index works
// again, the next command catches up and finds what the batch left. A single move or delete
// answers the same way.
TEST(WriteRaces, FailedBatchIndexStepMarksTheIndexStale) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the batch line; empty for a single command
    std::string path;  // the file left, searched for afterwards; empty when none
    std::string gone;  // the file that must be gone; empty when none
  };
  const std::vector<std::string> batch = {"note", "write", "--batch", "-"};
  const std::vector<Case> cases = {
      {"write", batch, R"({"op":"write","path":"new.md","content":"zebrafinch\n"})", "new.md", ""},
      {"append", batch, R"({"op":"append","path":"n.md","content":"zebrafinch\n"})", "n.md", ""},
      {"prop_set", batch, R"({"op":"prop_set","path":"n.md","key":"bird","value":"zebrafinch"})", "n.md", ""},
      {"move", batch, R"({"op":"move","from":"old.md","to":"moved.md"})", "moved.md", "old.md"},
      {"delete", batch, R"({"op":"delete","path":"old.md"})", "", "old.md"},
      {"folder move", batch, R"({"op":"move","from":"d","to":"e"})", "e/in.md", "d/in.md"},
      {"folder delete", batch, R"({"op":"delete","path":"d"})", "", "d/in.md"},
      {"single move", {"note", "move", "old.md", "moved.md"}, "", "moved.md", "old.md"},
      {"single delete", {"note", "rm", "old.md"}, "", "", "old.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RaceVault v;
    v.put("n.md", "---\ntitle: t\n---\nbody\n");
    v.put("old.md", "zebrafinch\n");
    fs::create_directories(v.root / "d");
    v.put("d/in.md", "zebrafinch in a folder\n");
    auto opts = norv::e2e::in_dir(v.t.str());
    ASSERT_EQ(norv::e2e::run_norv({"--vault", v.root.string(), "index"}, opts).status, 0);
    const std::string db = (v.root / ".norv/cache.sqlite3").string();
    const std::string stale = (v.root / ".norv/locks/cache.sqlite3.stale").string();
    norv::e2e::shell("sqlite3 '" + db +
                     "' \"CREATE TRIGGER refuse_i BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                     " CREATE TRIGGER refuse_u BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                     " CREATE TRIGGER refuse_d BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;\"");
    ASSERT_FALSE(fs::exists(stale));
    std::vector<Proc> procs = {{c.args, c.line.empty() ? "" : c.line + "\n"}};
    run_together(v.root, procs);
    EXPECT_EQ(procs[0].status, 0) << procs[0].out << procs[0].err;
    if (!c.path.empty()) EXPECT_NE(v.get(c.path).find("zebrafinch"), std::string::npos) << procs[0].err;
    if (!c.gone.empty()) EXPECT_FALSE(fs::exists(v.root / c.gone));
    EXPECT_TRUE(fs::exists(stale)) << procs[0].status << " " << procs[0].err;

    norv::e2e::shell("sqlite3 '" + db + "' \"DROP TRIGGER refuse_i; DROP TRIGGER refuse_u; DROP TRIGGER refuse_d;\"");
    auto found = norv::e2e::run_norv({"--vault", v.root.string(), "search", "zebrafinch"}, opts);
    EXPECT_EQ(found.status, 0) << found.err;
    if (!c.path.empty()) EXPECT_NE(found.out.find(c.path), std::string::npos) << found.out;
    if (!c.gone.empty()) EXPECT_EQ(found.out.find(c.gone), std::string::npos) << found.out;
  }
}

// First opens of a new vault beside a migration that declares properties and records its
// progress: the seeds of vault.yaml and properties.yaml never replace what the migration wrote.
TEST(WriteRaces, FirstOpensKeepWhatAMigrationWrote) {
  TempDir t;
  const fs::path root = t.path / "v";
  fs::create_directories(root);
  std::ofstream(root / "a.md", std::ios::binary) << "to do #task\n";
  std::vector<Proc> procs = {{{"migrate"}}};
  for (int i = 0; i < 11; ++i) procs.push_back({{"tags"}});
  run_together(root, procs);
  for (size_t i = 0; i < procs.size(); ++i) EXPECT_EQ(procs[i].status, 0) << i << ": " << procs[i].err;
  const std::string schema = norv::e2e::slurp((root / ".norv/properties.yaml").string());
  for (const char* key : {"type:", "status:", "flagged:"}) EXPECT_NE(schema.find(key), std::string::npos) << key << "\n" << schema;
  EXPECT_NE(norv::e2e::slurp((root / ".norv/vault.yaml").string()).find("migrations: 4"), std::string::npos);
  EXPECT_EQ(norv::e2e::slurp((root / "a.md").string()), "---\ntype: task\n---\nto do #task\n");
}
