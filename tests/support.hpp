// Running the built norv from whole-binary tests: a temporary folder that removes itself, and
// one run with a chosen working directory, environment and standard output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include "tests/child_exit.hpp"
#include "tests/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::e2e {

struct TempDir {
  test_support::TempDir tmp{"norv-e2e"};
  std::filesystem::path path = tmp.path();
  std::string str(const std::string& rel = "") const { return rel.empty() ? path.string() : (path / rel).string(); }
};

struct Run {
  int status = -1;
  std::string out, err;
};

// Output of a shell command (the tests' own oracles: b3sum, sqlite3).
inline std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct RunOptions {
  std::string cwd;
  std::map<std::string, std::string> env;  // on top of PATH and HOME (HOME defaults to cwd)
  std::string stdout_path;                  // default: a file read back into Run::out
  bool stdout_closed_pipe = false;          // standard output is a pipe nobody reads
  bool stdout_closed = false;               // no standard output at all (descriptor 1 closed)
  bool merge_stderr = false;                // standard error joins standard output (order shows)
  std::string stdin_path;                   // default: /dev/null
  std::vector<std::string> wrapper;         // a program (absolute path) and arguments that run norv

  RunOptions to_file(std::string p) const { RunOptions o = *this; o.stdout_path = std::move(p); return o; }
  RunOptions closed_pipe() const { RunOptions o = *this; o.stdout_closed_pipe = true; return o; }
  RunOptions closed_stdout() const { RunOptions o = *this; o.stdout_closed = true; return o; }
  RunOptions merged() const { RunOptions o = *this; o.merge_stderr = true; return o; }
  RunOptions wrapped(std::vector<std::string> w) const { RunOptions o = *this; o.wrapper = std::move(w); return o; }
};

inline RunOptions in_dir(std::string cwd, std::map<std::string, std::string> env = {}) {
  RunOptions o;
  o.cwd = std::move(cwd);
  o.env = std::move(env);
  return o;
}

inline Run run_norv(const std::vector<std::string>& args, const RunOptions& o) {
  TempDir io;
  std::string out_file = o.stdout_path.empty() ? io.str("out") : o.stdout_path;
  std::string err_file = io.str("err");
  int pipefd[2] = {-1, -1};
  if (o.stdout_closed_pipe) {
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    ::close(pipefd[0]);
  }
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", o.cwd}};
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(127);
    int out = o.stdout_closed_pipe ? pipefd[1] : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = o.merge_stderr ? out : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open(o.stdin_path.empty() ? "/dev/null" : o.stdin_path.c_str(), O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    if (o.stdout_closed) ::close(1);
    std::vector<char*> argv;
    for (const auto& w : o.wrapper) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(NORV_BIN));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (o.stdout_closed_pipe) ::close(pipefd[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  Run r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (o.stdout_path.empty() && !o.stdout_closed_pipe && !o.stdout_closed) r.out = slurp(out_file);
  r.err = slurp(err_file);
  return r;
}

// Writes a file below `t`, making its folders.
inline void put(const TempDir& t, const std::string& rel, const std::string& text) {
  std::filesystem::create_directories((t.path / rel).parent_path());
  std::ofstream(t.path / rel, std::ios::binary) << text;
}

// The sample vault of the source tree copied to `dest`, without the cache that running norv on
// the sample in place may have left.
inline void copy_sample_vault(const std::filesystem::path& dest) {
  namespace fs = std::filesystem;
  fs::copy(fs::path(NORV_SOURCE_DIR) / "examples/vault", dest, fs::copy_options::recursive);
  for (const char* f : {"cache.sqlite3", "cache.sqlite3-wal", "cache.sqlite3-shm"}) fs::remove(dest / ".norv" / f);
}

// A vault in a temporary folder (with its .norv/ folder), filled with the given files; norv runs
// with the vault as its working directory.
struct TestVault {
  TempDir dir;
  explicit TestVault(const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(dir.path / ".norv");
    for (const auto& [p, text] : files) put(p, text);
  }
  void put(const std::string& p, const std::string& text) const { e2e::put(dir, p, text); }
  std::string get(const std::string& p) const { return slurp(dir.str(p)); }
  Run run(std::vector<std::string> args) const { return run_norv(args, in_dir(dir.str())); }
};

// norv started and left running, its standard output and error in files under `io_dir`;
// killed when the test ends.
struct Background {
  pid_t pid = -1;
  std::string out_path, err_path;
  Background(const TestVault& v, const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
             const std::string& io_dir) {
    out_path = io_dir + "/bg.out";
    err_path = io_dir + "/bg.err";
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", v.dir.str()}};
    for (const auto& [k, val] : extra) env[k] = val;
    std::vector<std::string> envs;
    for (const auto& [k, val] : env) envs.push_back(k + "=" + val);
    pid = ::fork();
    if (pid == 0) {
      if (::chdir(v.dir.str().c_str()) != 0) ::_exit(127);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::dup2(in, 0);
      std::vector<char*> argv{const_cast<char*>(NORV_BIN)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // Waits for the process, killing it after `limit` so a broken run cannot hang the suite.
  int wait(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (::waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        pid = -1;
        return -1;
      }
      norv::test_support::exits_by(pid, end);
    }
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  ~Background() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace norv::e2e
