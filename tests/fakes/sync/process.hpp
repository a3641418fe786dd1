// Runs norv_fake_sync_server for a whole-binary test: its path comes from NORV_FAKE_SYNC_BIN
// (else the one this build made), its commands go to its standard input and each answer is
// read back as one JSON line. Dropping the handle closes its input, which ends it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "tests/child_exit.hpp"
#include "tests/paths.hpp"

namespace norv::fakes::sync {

inline std::string fake_sync_bin() {
  if (const char* p = std::getenv("NORV_FAKE_SYNC_BIN"); p && *p) return p;
  return ::norv::test_paths::fake_sync_bin;
}

// The whole stand-in service (accounts, sites and sync on one origin), which speaks the same
// line protocol.
inline std::string fake_service_bin() {
  if (const char* p = std::getenv("NORV_FAKE_SERVICE_BIN"); p && *p) return p;
  return ::norv::test_paths::fake_service_bin;
}

class FakeSyncProcess {
 public:
  // Starts the server with `args`; the exit status and standard error of a refused start are
  // kept (`started()` false) for tests of the refusals.
  explicit FakeSyncProcess(const std::vector<std::string>& args, const std::string& bin = fake_sync_bin()) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
    // Made before the fork: the child only execs.
    std::vector<std::string> all{bin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    std::string first = line(std::chrono::seconds(30));
    if (first.empty()) {
      finish();
      return;
    }
    hello_ = nlohmann::json::parse(first);
  }
  ~FakeSyncProcess() { finish(); }
  FakeSyncProcess(const FakeSyncProcess&) = delete;

  bool started() const { return !hello_.is_null(); }
  std::string url() const { return hello_.value("sync", ""); }
  std::string blob_host() const { return hello_.value("blob_host", ""); }
  std::string ca() const { return hello_.value("ca", ""); }
  const nlohmann::json& hello() const { return hello_; }

  // One command and its answer (null when none came within the bound).
  nlohmann::json command(const std::string& text) {
    std::string l = text + "\n";
    if (::write(in_, l.data(), l.size()) != ssize_t(l.size())) return nullptr;
    std::string answer = line(std::chrono::seconds(30));
    return answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer);
  }
  nlohmann::json state() { return command("state").value("state", nlohmann::json()); }

  // Closes standard input and waits (bounded) for the exit; the status and standard error.
  int finish() {
    if (pid_ <= 0) return status_;
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    int st = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) norv::test_support::exits_by(pid_, end);
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    char buf[4096];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) stderr_.append(buf, size_t(n));
    for (int fd : {out_, err_}) ::close(fd);
    pid_ = -1;
    return status_;
  }
  const std::string& stderr_text() const { return stderr_; }

 private:
  std::string line(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      char b[65536];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, size_t(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::string buf_, stderr_;
  nlohmann::json hello_;
};

}  // namespace norv::fakes::sync
