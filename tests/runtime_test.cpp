// Whole-binary tests of process entry, exit statuses, vault discovery and dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fakes/fake_app.hpp"
#include "tests/support.hpp"

using norv::e2e::run_norv;
using norv::e2e::in_dir;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {
const std::string kNoVault =
    "invalid vault: no .norv/ found in this directory or any parent; pass --vault or set NORV_VAULT";
}

TEST(Entry, ExitStatuses) {
  TempDir t;
  fs::create_directories(t.path / "empty");
  const std::string sock = t.str("app.sock");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // prefix of stderr
  };
  std::vector<Case> cases = {
      {"version", {"--version"}, 0, "norv 1.6.0\n", ""},
      // The parser's own wording is its own; only the stream and the status are fixed.
      {"bare", {}, 2, "", ""},
      {"unknown command with --json", {"--json", "frob"}, 2, "", ""},
      {"no vault", {"--json", "tree"}, 1, "{\"code\":1,\"error\":\"" + kNoVault + "\",\"ok\":false}\n",
       "norv: " + kNoVault + "\n"},
      {"app absent", {"shot", "p.html"}, 3, "", "norv: the norv app is not running"},
  };
  for (const auto& c : cases) {
    auto r = run_norv(c.args, in_dir(t.str("empty"), {{"NORV_CLI_SOCKET", sock}}));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << ": " << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(r.err.empty()) << c.name;
    }
  }
}

TEST(Entry, ContentChangedExitsFour) {
  TempDir t;
  norv::fakes::FakeApp app(t.str("app.sock"), norv::fakes::reply(R"({"ok":false,"code":4,"error":"abc"})"));
  auto r = run_norv({"--json", "bootstrap"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", t.str("app.sock")}}));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "{\"code\":4,\"error\":\"bootstrap changed on disk (current hash abc)\",\"ok\":false}\n");
  EXPECT_EQ(r.err, "norv: bootstrap changed on disk (current hash abc)\n");
}

// A result that cannot be written to standard output fails the command with the Io error for
// "<stdout>" (1); a reader that went away ends the run quietly (0), and an error object still
// leaves its status behind.
TEST(Entry, FailedWritesToStandardOutput) {
  TempDir t;
  const std::string sock = t.str("app.sock");
  fs::create_directories(t.path / "v/.norv");
  std::ofstream(t.path / "v/a.md") << "hello\n";
  const std::string full = "norv: io error at <stdout>: No space left on device (os error 28)\n";
  const std::string closed = "norv: io error at <stdout>: Bad file descriptor (os error 9)\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool to_full;  // else standard output is closed
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"version", {"--version"}, true, full},
           {"note read", {"note", "read", "a.md"}, true, full},
           {"note read, json", {"--json", "note", "read", "a.md"}, true, full},
           {"report", {"tree"}, true, full},
           {"note read, closed", {"note", "read", "a.md"}, false, closed},
           {"report, closed", {"tree"}, false, closed},
       }) {
    auto o = in_dir(t.str("v"));
    auto r = run_norv(c.args, c.to_full ? o.to_file("/dev/full") : o.closed_stdout());
    EXPECT_EQ(r.status, 1) << c.name;
    // The build of the cache may announce itself first; the error is the last line.
    EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << c.name << ": " << r.err;
  }
  {
    auto r = run_norv({"note", "read", "a.md"}, in_dir(t.str("v")).closed_pipe());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  {
    norv::fakes::FakeApp app(sock, norv::fakes::reply(R"({"ok":true,"out":"page.png"})"));
    auto r = run_norv({"shot", "p.html"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", sock}}).closed_pipe());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  {
    auto r = run_norv({"--json", "tree"}, in_dir(t.str()).closed_pipe());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norv: " + kNoVault + "\n");
  }
}

TEST(Dispatch, VaultDiscovery) {
  TempDir t;
  fs::create_directories(t.path / "v/.norv");
  fs::create_directories(t.path / "v/a/b");
  std::ofstream(t.path / "v/a/.norv") << "a file, not a vault";
  fs::create_directories(t.path / "outside");
  // A handler that fails after opening the vault it was given shows which root dispatch found.
  const std::string found =
      "norv: cache is empty, building it once\u2026\n"
      "norv: invalid path: a note path is required, or pass --unresolved to list the whole vault\n";
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"nearest ancestor, a .norv file skipped", t.str("v/a/b"), {"links"}, {}, found},
           {"vault folder itself", t.str("v"), {"links"}, {}, found},
           {"none found", t.str("outside"), {"links"}, {}, "norv: " + kNoVault + "\n"},
           {"--vault as given", t.str("outside"), {"--vault", "nowhere", "links"}, {},
            "norv: io error at nowhere: No such file or directory (os error 2)\n"},
           {"NORV_VAULT", t.str("outside"), {"links"}, {{"NORV_VAULT", t.str("v")}}, found},
           {"empty NORV_VAULT ignored", t.str("outside"), {"links"}, {{"NORV_VAULT", ""}}, "norv: " + kNoVault + "\n"},
           {"NORV_VAULT not UTF-8 ignored", t.str("outside"), {"links"}, {{"NORV_VAULT", "\xff"}}, "norv: " + kNoVault + "\n"},
           {"mcp needs the root", t.str("outside"), {"--json", "mcp"}, {}, "norv: " + kNoVault + "\n"},
           {"auth needs no vault", t.str("outside"), {"auth", "whoami", "--server", "https://example.com"}, {},
            "norv: invalid auth: no account token: run `norv auth login` and set $NORV_ACCOUNT_TOKEN to the token it "
            "prints, or pass --token-file\n"},
       }) {
    // The vault has no notes: only a first build announces itself, so each case starts without one.
    for (const char* f : {"cache.sqlite3", "cache.sqlite3-wal", "cache.sqlite3-shm"}) fs::remove(t.path / "v/.norv" / f);
    auto r = run_norv(c.args, in_dir(c.cwd, c.env));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // mcp never gets the JSON error object.
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(Entry, JsonErrorObjectComesFirst) {
  TempDir t;
  fs::create_directories(t.path / "x");
  auto r = run_norv({"--json", "--vault", "v", "search", "word"}, in_dir(t.str("x")));
  EXPECT_EQ(r.status, 1);
  // The named vault does not exist: the command's own error, as a JSON object and on stderr.
  EXPECT_EQ(r.out, "{\"code\":1,\"error\":\"io error at v: No such file or directory (os error 2)\",\"ok\":false}\n");
  EXPECT_EQ(r.err, "norv: io error at v: No such file or directory (os error 2)\n");
  r = run_norv({"--json", "tree"}, in_dir(t.str("x")).merged());
  EXPECT_EQ(r.out, "{\"code\":1,\"error\":\"" + kNoVault + "\",\"ok\":false}\nnorv: " + kNoVault + "\n");
}
