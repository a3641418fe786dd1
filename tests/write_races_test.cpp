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

#include "core/write.hpp"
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
};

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
    std::vector<std::string> args = {NORV_BIN, "--vault", vault.string()};
    args.insert(args.end(), procs[i].args.begin(), procs[i].args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      int o = ::open("/dev/null", O_WRONLY);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int n = ::open(in.c_str(), O_RDONLY);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::dup2(n, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::string path = "PATH=/usr/bin:/bin", home = "HOME=" + vault.string(), tz = "NORV_TZ_OFFSET_MINUTES=0";
      char* envp[] = {path.data(), home.data(), tz.data(), nullptr};
      ::execve(NORV_BIN, argv.data(), envp);
      ::_exit(127);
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
        pids[i] = 0;
        --left;
      }
    }
    if (left > 0 && std::chrono::steady_clock::now() > deadline) {
      for (pid_t p : pids)
        if (p) ::kill(p, SIGKILL), ::waitpid(p, nullptr, 0);
      FAIL() << left << " norv processes did not finish";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
// other one is told the file changed (exit 4), and the file holds the winner's text.
TEST(WriteRaces, OneOfTheWritersExpectingTheSameHashWins) {
  RaceVault v;
  const std::string start = "start\n";
  const std::string h = norv::write::hash_bytes(start);
  for (int round = 0; round < 4; ++round) {
    v.put("n.md", start);
    std::vector<Proc> procs;
    for (int i = 0; i < 16; ++i)
      procs.push_back({{"note", "write", "n.md", "--content=writer " + std::to_string(i) + "\n", "--if-match", h}});
    run_together(v.root, procs);
    int winners = 0;
    std::string winner;
    for (size_t i = 0; i < procs.size(); ++i) {
      if (procs[i].status == 0) {
        ++winners;
        winner = "writer " + std::to_string(i) + "\n";
      } else {
        EXPECT_EQ(procs[i].status, 4) << "round " << round << " writer " << i << ": " << procs[i].err;
        EXPECT_NE(procs[i].err.find("n.md changed on disk"), std::string::npos) << procs[i].err;
      }
    }
    EXPECT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(v.get("n.md"), winner) << "round " << round;
  }
}

// Edits that read, change and write back (a property set, a batch append) never lose one another:
// every edit reported done is in the file; one that lost the race says the file changed.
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
    int done = 0;
    for (int i = 0; i < int(procs.size()); ++i) {
      if (procs[i].status == 0) {
        ++done;
        EXPECT_NE(text.find(c.mark(i)), std::string::npos) << c.what << " " << i << " reported done but is lost";
      } else {
        EXPECT_NE(procs[i].err.find("n.md changed on disk"), std::string::npos) << c.what << " " << i << ": " << procs[i].err;
      }
    }
    EXPECT_GE(done, 1) << c.what;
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
