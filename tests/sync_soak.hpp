// A seeded soak of sync: two to eight devices on the stand-in service, each with a continuous
// runner (now and then a one-cycle run instead), doing random work as a user and norv's own
// commands do it (a rename racing another device's edit among it), while runners are killed,
// stopped and kept offline, device folders are put back from copies of an earlier moment or
// swapped with copies of themselves, and the service restarts and misbehaves. Then everything
// goes quiet and the outcome is judged: the trees agree, every acknowledged line is somewhere, nothing is torn or left half-written, no runner crashed or
// stalled, stops are prompt, and each index matches a fresh one of its files.
//
// The work a seed chooses depends only on the seed and on what the devices hold when it is
// chosen, so a seed run again replays the same choices as far as the timing lets it; every
// operation and fault is written to the run's log, which a failure prints.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/sync/faults.hpp"
#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::e2e::soak {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  uint64_t seed = 1;
  size_t ops = 120;            // operations, unless `seconds` ends the work first
  double seconds = 0;          // 0: no time bound on the work
  size_t big_min = 32 << 10;   // binary sizes
  size_t big_max = 256 << 10;
  double settle_seconds = 150;  // bound of the quiet phase
  // How long a quiet runner may take to honour `sync stop`; a sanitizer build's runner is
  // several times slower at everything.
  int stop_limit_ms = norv::test_support::kSanitizerBuild ? 5000 : 1000;
  bool keep = false;            // keep the folders of a failed run
  bool quiet_log = true;        // operations go to the log file only
  int devices = 3;              // 2 to 8
  bool nfd = false;             // the second device names what it makes in NFD, as a Mac does
  // 1: faults now and then, names rarely met twice; 2: work and faults faster, names from a
  // few, so that moves and creates meet paths another device filled; 3: faster still, names
  // from fewer still.
  int level = 1;
};

inline std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// A seconds figure with one decimal.
inline std::string secs(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", s);
  return b;
}

// One child process of the soak, with its output in files.
struct Child {
  pid_t pid = -1;
  std::string out, err;
  Clock::time_point started;
  // How it ended, once reaped: exit status or 128 + signal.
  int status = -1;
  bool reap(bool block = false) {
    if (pid <= 0) return true;
    int st = 0;
    pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
    if (r == 0) return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid = -1;
    return true;
  }
  bool alive() { return !reap(); }
};

// The norv the soak runs: NORV_SOAK_BIN when set (a long run keeps a copy of its own while the
// build goes on), else this build's.
inline std::string norv_bin() {
  static const std::string bin = [] {
    const char* v = std::getenv("NORV_SOAK_BIN");
    return std::string(v && *v ? v : NORV_BIN);
  }();
  return bin;
}

inline Child spawn(const std::string& cwd, const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
                   const std::string& out, const std::string& err) {
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", cwd}};
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  Child c;
  c.out = out;
  c.err = err;
  c.started = Clock::now();
  c.pid = ::fork();
  if (c.pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    const std::string bin = norv_bin();
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return c;
}

// One norv command run to its end in `cwd`.
inline Run run_in(const fs::path& cwd, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
  TempDir io;
  Child c = spawn(cwd.string(), args, env, io.str("out"), io.str("err"));
  c.reap(true);
  return Run{c.status, slurp(io.str("out")), slurp(io.str("err"))};
}

// The resident memory of a process in MB (0 when gone).
inline double rss_mb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// The letters of the soak's names that have a decomposed form, composed and decomposed,
inline const std::vector<std::pair<std::string, std::string>>& accented() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"\xc3\xa9", "e\xcc\x81"}, {"\xc3\xaf", "i\xcc\x88"}, {"\xc3\x9c", "U\xcc\x88"}, {"\xc3\xab", "e\xcc\x88"},
      {"\xc3\x87", "C\xcc\xa7"}, {"\xc3\x84", "A\xcc\x88"}, {"\xc3\xa0", "a\xcc\x80"},
      // and with the case of their letter flipped, as a case-only rename of an NFD name does
      {"\xc3\x89", "E\xcc\x81"}, {"\xc3\x8f", "I\xcc\x88"}, {"\xc3\xbc", "u\xcc\x88"}, {"\xc3\x8b", "E\xcc\x88"},
      {"\xc3\xa7", "c\xcc\xa7"}, {"\xc3\xa4", "a\xcc\x88"}, {"\xc3\x80", "A\xcc\x80"}};
  return t;
}
inline std::string swap_forms(std::string s, bool to_nfd) {
  for (const auto& [nfc, nfd] : accented()) {
    const std::string& from = to_nfd ? nfc : nfd;
    const std::string& to = to_nfd ? nfd : nfc;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  }
  return s;
}
inline std::string to_nfd(const std::string& s) { return swap_forms(s, true); }
inline std::string to_nfc(const std::string& s) { return swap_forms(s, false); }

constexpr std::chrono::seconds kStopBound{20};

struct Device {
  char tag;  // a, b, c, ...
  std::string name;
  fs::path root, trash, logs;  // the vault, where its user's deletions go, its runners' output
  Child runner;
  int lives = 0;
  bool running = false;           // a continuous runner is meant to be alive
  Clock::time_point back_at{};    // a stopped runner starts again then
  Child once;
  bool once_running = false;
};

struct Ack {
  std::string token, device, op, path;
  double at;
};

class Soak {
 public:
  explicit Soak(Options o) : o_(o), rng_(o.seed * 0x9e3779b97f4a7c15ull + 17) {}

  // Runs the whole soak; the problems found, empty when it held.
  std::vector<std::string> run() {
    setup();
    if (!problems_.empty()) return problems_;
    work();
    quiet();
    finish();
    return problems_;
  }
  std::string summary() const { return summary_; }
  std::string log_path() const { return (base_ / "ops.log").string(); }
  std::string log_tail(size_t lines) const {
    std::ifstream f(log_path());
    std::vector<std::string> all;
    for (std::string l; std::getline(f, l);) all.push_back(l);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
  }
  const fs::path& base() const { return base_; }
  void keep_folders() { keep_ = true; }
  ~Soak() {
    for (auto& d : devices_) {
      for (Child* c : {&d.runner, &d.once})
        if (c->pid > 0) {
          ::kill(c->pid, SIGKILL);
          c->reap(true);
        }
    }
    fake_.reset();
    if (keep_ && base_dir_) base_dir_->keep();
    base_dir_.reset();
  }

 private:
  // ---- randomness ----
  uint64_t next() { return rng_(); }
  size_t pick(size_t n) { return n ? size_t(next() % n) : 0; }
  bool chance(double p) { return double(next() % 1000000) / 1e6 < p; }
  template <class T>
  const T& one_of(const std::vector<T>& v) { return v[pick(v.size())]; }

  double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  void log(const std::string& line) {
    std::string l = "[" + secs(now()) + "] " + line + "\n";
    log_ << l;
    log_.flush();
    if (!o_.quiet_log) std::fputs(l.c_str(), stderr);
  }
  void problem(const std::string& p) {
    log("PROBLEM " + p);
    problems_.push_back(p);
  }

  std::map<std::string, std::string> env() const {
    auto e = sync_support::sync_env(*fake_);
    e["NORV_TZ_OFFSET_MINUTES"] = "0";
    return e;
  }

  // ---- set-up ----
  void setup() {
    try {
      base_dir_.emplace("norv-soak");
    } catch (const std::exception&) {
      problems_.push_back("cannot make the soak folder");
      return;
    }
    base_ = base_dir_->path();
    log_.open(base_ / "ops.log");
    start_ = Clock::now();
    log("seed " + std::to_string(o_.seed) + ", ops " + std::to_string(o_.ops) + ", seconds " + secs(o_.seconds) + ", devices " +
        std::to_string(o_.devices) + ", level " + std::to_string(o_.level) + (o_.nfd ? ", NFD names" : ""));
    fake_ = std::make_unique<fakes::sync::FakeSyncProcess>(
        std::vector<std::string>{"--tls-dir", (base_ / "tls").string(), "--lifetime", "86400"});
    if (!fake_->started()) {
      problems_.push_back("the stand-in did not start: " + fake_->stderr_text());
      return;
    }
    const char* names[] = {"laptop", "desktop", "phone", "tablet", "reader", "studio", "netbook", "kiosk"};
    for (int i = 0; i < std::clamp(o_.devices, 2, 8); ++i) {
      Device d;
      d.tag = char('a' + i);
      d.name = names[i];
      d.root = base_ / ("dev-" + std::string(1, d.tag));
      d.trash = base_ / ("trash-" + std::string(1, d.tag));
      d.logs = base_ / ("logs-" + std::string(1, d.tag));
      fs::create_directories(d.root / ".norv/sync");
      fs::create_directories(d.trash);
      fs::create_directories(d.logs);
      std::ofstream(d.root / ".norv/sync/config.json")
          << "{\n  \"server\": \"" << fake_->url() << "\",\n  \"vault_id\": \"" << sync_support::kVaultId
          << "\",\n  \"salt\": \"" << sync_support::kSalt << "\",\n  \"device_name\": \"" << d.name
          << "\",\n  \"poll_ms\": 300,\n  \"blob_wait_ms\": 3000\n}\n";
      devices_.push_back(std::move(d));
    }
    // A few notes to start from, carried to every device by one-cycle runs.
    Device& a = devices_[0];
    for (const char* p : {"d1/first note.md", "d2/sub/café.md", "d2/plan.md", "Ärger/naïve idea.md", "top.md"})
      create_file(a, p, "seed");
    // Notes of the NFD device's own, and one that the other device holds under the NFC form
    // of the same path: one note each way, and two versions of one path to be kept.
    if (o_.nfd) {
      Device& b = devices_[1];
      create_file(b, to_nfd("Ärger/résumé mac.md"), "seed");
      create_file(b, to_nfd("déjà vu/idée.md"), "seed");
      create_file(b, to_nfd("d2/sub/café.md"), "seed");
    }
    for (auto& d : devices_) {
      auto r = run_in(d.root, {"sync", "start", "--once"}, env());
      if (r.status != 0) problem("the first one-cycle run of " + d.name + " ended with " + std::to_string(r.status) + ": " + r.err);
    }
    for (auto& d : devices_) start_runner(d);
  }

  // ---- runners ----
  void start_runner(Device& d) {
    ++d.lives;
    ++runner_lives_;
    const std::string stem = (d.logs / ("runner-" + std::to_string(d.lives))).string();
    d.runner = spawn(d.root.string(), {"sync", "start"}, env(), stem + ".out", stem + ".err");
    d.running = true;
    log(d.name + ": runner life " + std::to_string(d.lives) + " started (pid " + std::to_string(d.runner.pid) + ")");
  }

  // An end the soak did not ask for is a crash.
  void check_runner(Device& d) {
    if (!d.running || d.runner.pid <= 0) return;
    if (double m = rss_mb(d.runner.pid); m > max_rss_) max_rss_ = m;
    if (d.runner.reap()) {
      d.running = false;
      // A runner whose very first connection fails ends at once, by design (the stand-in was
      // restarting): started again, it connects.
      if (found_no_server(d.runner)) {
        log(d.name + ": runner life " + std::to_string(d.lives) + " found no server and ended");
        d.back_at = Clock::now() + 1s;
        return;
      }
      problem(d.name + ": runner life " + std::to_string(d.lives) + " ended by itself with status " +
              std::to_string(d.runner.status) + "; its error output: " + tail_of(d.runner.err, 600));
      d.back_at = Clock::now() + 1s;
    }
  }

  // A runner whose very first connection failed ends at once, by design.
  static bool found_no_server(const Child& c) {
    return c.status == 1 && slurp(c.err).find("cannot connect") != std::string::npos &&
           slurp(c.out).find("Connected to the sync server") == std::string::npos;
  }

  static std::string tail_of(const std::string& path, size_t n) {
    std::string s = slurp(path);
    return s.size() > n ? s.substr(s.size() - n) : s;
  }

  void kill_runner(Device& d, Clock::duration off) {
    if (!d.running) return;
    killed_.insert(d.runner.pid);
    ::kill(d.runner.pid, SIGKILL);
    d.runner.reap(true);
    d.running = false;
    d.back_at = Clock::now() + off;
    log(d.name + ": runner killed, back in " + secs(std::chrono::duration<double>(off).count()) + " s");
  }

  // `sync stop` and the wait for the runner to end; the time it took.
  double stop_runner(Device& d, Clock::duration off, bool quiet) {
    if (!d.running) return 0;
    // A runner that has not taken its lease yet is not running to `sync stop`, and the stop
    // request it leaves is cleared by that runner as an old one: asked again, as a user told
    // "it was not running" would.
    Run r;
    for (int tries = 0; tries < 100; ++tries) {
      r = run_in(d.root, {"sync", "stop"});
      if (r.status != 0 || r.out.find("asked the runner") != std::string::npos || !d.runner.alive()) break;
      std::this_thread::sleep_for(50ms);
    }
    const auto asked = Clock::now();
    if (r.status != 0) problem(d.name + ": sync stop ended with " + std::to_string(r.status) + ": " + r.err);
    // A runner in the middle of a cycle finishes it first; one that keeps going this long
    // ignores the request.
    const auto bound = asked + kStopBound;
    bool ignored = false;
    while (!d.runner.reap()) {
      if (Clock::now() > bound) {
        killed_.insert(d.runner.pid);
        ::kill(d.runner.pid, SIGKILL);
        d.runner.reap(true);
        problem(d.name + ": runner life " + std::to_string(d.lives) + " did not honour sync stop within " +
                std::to_string(kStopBound.count()) + " s; its last output: " + tail_of(d.runner.out, 300));
        ignored = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    stop_times_.push_back(took);
    if (d.runner.status != 0 && !ignored && !found_no_server(d.runner))
      problem(d.name + ": runner life " + std::to_string(d.lives) + " ended with status " + std::to_string(d.runner.status) +
              " after sync stop; its error output: " + tail_of(d.runner.err, 600));
    if (quiet && took * 1000 > o_.stop_limit_ms)
      problem(d.name + ": a quiet runner took " + secs(took) + " s to honour sync stop");
    if (!quiet && took > slow_stop_) slow_stop_ = took;
    d.running = false;
    d.back_at = Clock::now() + off;
    log(d.name + ": runner stopped in " + std::to_string(int(took * 1000)) + " ms, back in " +
        secs(std::chrono::duration<double>(off).count()) + " s");
    return took;
  }

  void tend(Device& d) {
    check_runner(d);
    if (d.once_running && d.once.reap()) {
      d.once_running = false;
      const double took = std::chrono::duration<double>(Clock::now() - d.once.started).count();
      log(d.name + ": one-cycle run ended with " + std::to_string(d.once.status) + " after " + secs(took) + " s");
      // A one-cycle run reports a link that failed under it (the stand-in restarted or
      // dropped it on purpose) and ends; the next run carries on.
      if (d.once.status == 1 && slurp(d.once.err).find("sync transport: ") != std::string::npos)
        log(d.name + ": the one-cycle run lost its link: " + tail_of(d.once.err, 200));
      else if (d.once.status != 0)
        problem(d.name + ": a one-cycle run ended with status " + std::to_string(d.once.status) + ": " + tail_of(d.once.err, 600));
    }
    if (d.once_running && Clock::now() - d.once.started > 90s) {
      killed_.insert(d.once.pid);
      ::kill(d.once.pid, SIGKILL);
      d.once.reap(true);
      d.once_running = false;
      problem(d.name + ": a one-cycle run stalled (killed after 90 s); its output: " + tail_of(d.once.out, 600));
    }
    if (!d.running && !d.once_running && Clock::now() >= d.back_at) start_runner(d);
  }

  // ---- the vault as a user sees it ----
  // User files (not .norv/) with their bytes, or only a digest of them (size and hash).
  static std::string digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
  }
  // Temporaries left by killed writers are judged apart (check_files), not as differences.
  static std::map<std::string, std::string> tree(const fs::path& root, bool digests = false) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto rel = fs::relative(it->path(), root, ec).string();
      if (rel == ".norv") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec)) continue;
      if (digests && it->path().filename().string().find(".norv-tmp-") != std::string::npos) continue;
      std::string bytes = slurp(it->path().string());
      out[rel] = digests ? digest(bytes) : std::move(bytes);
    }
    return out;
  }
  static std::vector<std::string> files(const fs::path& root, const std::string& ext = "") {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto rel = fs::relative(it->path(), root, ec).string();
      if (rel == ".norv" || it->path().filename().string()[0] == '.') {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec) && (ext.empty() || it->path().extension() == ext) &&
          rel.find(".conflict-") == std::string::npos)
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> folders(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename().string()[0] == '.') {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(ec)) out.push_back(fs::relative(it->path(), root, ec).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A unique token, and with it words of its own: the merge takes a side whose edit holds the
  // other's but for a few letters (a typo fixed), so lines that differ in a letter or two
  // would stand for one edit, which no user's two lines are.
  std::string token(const Device& d, const std::string& op, const std::string& path) {
    char b[64];
    std::snprintf(b, sizeof b, "tok-%llu-%c%06zu.", static_cast<unsigned long long>(o_.seed), d.tag, ++tokens_);
    pending_ = Ack{b, d.name, op, path, now()};
    std::string words = b;
    for (int w = 0; w < 3; ++w) {
      words += ' ';
      for (size_t n = 4 + pick(5); n > 0; --n) words += char('a' + pick(26));
    }
    return words;
  }
  void acked() {
    acks_.push_back(pending_);
    log("  acknowledged " + pending_.token);
  }

  std::string new_name(const std::string& ext) {
    static const std::vector<std::string> stems = {"café", "note", "Über plan", "a b", "naïve", "résumé 2", "x",
                                                   "Zoë's list", "plain", "déjà vu", "ideas", "Ça va"};
    static const std::vector<std::string> few = {"Case", "CASE", "case", "alpha", "Alpha", "Über", "über"};
    if (o_.level >= 2 && chance(0.5)) return one_of(few) + " " + std::to_string(pick(o_.level >= 3 ? 4 : 10)) + ext;
    return one_of(stems) + " " + std::to_string(pick(o_.level >= 3 ? 30 : o_.level >= 2 ? 100 : 1000)) + ext;
  }
  std::string new_folder_name() {
    static const std::vector<std::string> names = {"d1", "d2", "sub", "moved dir", "Ärger", "dossier é", "inbox", "z z"};
    // One folder name in several cases: folders that a case-blind device would hold as one.
    static const std::vector<std::string> cased = {"dir one", "Dir One", "DIR ONE", "Über", "über"};
    if (o_.level >= 2 && chance(0.4)) return one_of(cased);
    return one_of(names) + (chance(0.5) ? " " + std::to_string(pick(o_.level >= 2 ? 10 : 100)) : "");
  }
  // A path as this device writes it on disk: the folders that exist under the names they have
  // (a Mac's file system finds a folder by either form), new names in NFD on the NFD device.
  std::string on_disk(const Device& d, const std::string& rel) const {
    std::string out;
    fs::path at = d.root;
    bool exists = true;
    for (const auto& part : fs::path(rel)) {
      std::string name = part.string();
      std::string found;
      std::error_code ec;
      if (exists)
        for (auto it = fs::directory_iterator(at, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
          if (to_nfc(it->path().filename().string()) == to_nfc(name)) {
            found = it->path().filename().string();
            break;
          }
      if (found.empty()) {
        exists = false;
        found = o_.nfd && d.tag == 'b' ? to_nfd(name) : name;
      }
      at /= found;
      out = join(out, found);
    }
    return out;
  }
  // A folder to put something in: the root, an existing one, or a new one.
  std::string some_folder(const Device& d) {
    auto fl = folders(d.root);
    if (fl.empty() || chance(0.2)) return chance(0.5) ? "" : new_folder_name();
    return one_of(fl);
  }
  static std::string join(const std::string& folder, const std::string& name) { return folder.empty() ? name : folder + "/" + name; }

  void create_file(Device& d, const std::string& rel, const std::string& op) {
    const fs::path p = d.root / rel;
    fs::create_directories(p.parent_path());
    const std::string t = token(d, op, rel);
    // Made only where no file is: the runner may have filled the name since it was looked at,
    // and a user's new file does not truncate one that is there.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return log("  " + rel + " was filled meanwhile: " + std::strerror(errno));
    const std::string bytes = "# " + fs::path(rel).stem().string() + "\n\nL " + t + "\n";
    const bool wrote = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    if (wrote) acked();
  }

  // ---- operations ----
  void op_append(Device& d) {
    auto notes = files(d.root, ".md");
    if (notes.empty()) return op_create(d);
    append_to(d, one_of(notes), "append");
  }

  // A line appended to `rel` as a shell's >> does, acknowledged once it is in the file.
  void append_to(Device& d, const std::string& rel, const std::string& what) {
    log(d.name + ": " + what + " " + rel);
    const std::string t = token(d, what, rel);
    const std::string line = "L " + t + "\n";
    for (int tries = 0; tries < 3; ++tries) {
      // The writer that replaced the file may have read it after the line went in: then the
      // line is there, and writing it again would make one edit two lines.
      if (tries > 0 && slurp((d.root / rel).string()).find(pending_.token) != std::string::npos) {
        log("  the replacement holds the line");
        return acked();
      }
      int fd = ::open((d.root / rel).c_str(), O_WRONLY | O_APPEND);
      if (fd < 0) {
        log("  the file is gone");
        return;
      }
      bool wrote = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
      struct stat mine{}, now_at{};
      ::fstat(fd, &mine);
      const bool replaced = ::stat((d.root / rel).c_str(), &now_at) == 0 && (now_at.st_ino != mine.st_ino);
      ::close(fd);
      // A write into a file that another writer replaced meanwhile reached no one; a careful
      // writer notices and writes again. A file moved away still holds it.
      if (wrote && !replaced && mine.st_nlink > 0) return acked();
      log("  the file was replaced under the append; again");
    }
  }

  void op_editor_save(Device& d) {
    auto notes = files(d.root, ".md");
    if (notes.empty()) return op_create(d);
    const std::string rel = one_of(notes);
    log(d.name + ": editor save of " + rel);
    const fs::path p = d.root / rel;
    const fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".soak-save");
    const std::string t = token(d, "editor", rel);
    for (int tries = 0; tries < 3; ++tries) {
      std::error_code ec;
      if (!fs::exists(p, ec)) return log("  the file is gone");
      const std::string before = slurp(p.string());
      // The editor inserts its line after the heading, as a user types in the middle.
      std::string after = before;
      size_t at = after.find('\n');
      at = at == std::string::npos ? after.size() : at + 1;
      after.insert(at, "E " + t + "\n");
      std::ofstream(tmp, std::ios::binary) << after;
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(30)));
      // An editor that checks the file did not change since it read it (else it reloads).
      if (slurp(p.string()) != before || !fs::exists(p, ec)) {
        fs::remove(tmp, ec);
        log("  the file changed while saving; again");
        continue;
      }
      // The runner may still write the file between that look and the rename, which then drops
      // what the runner wrote: a user's editor did that, not norv. The version replaced is kept
      // by a second name for the look, and its markers that the save does not hold are retired.
      const fs::path prev = p.parent_path() / ("." + p.filename().string() + ".soak-prev");
      fs::remove(prev, ec);
      const bool linked = ::link(p.c_str(), prev.c_str()) == 0;
      if (::rename(tmp.c_str(), p.c_str()) == 0) {
        if (linked) retire_dropped(slurp(prev.string()), before, after);
        fs::remove(prev, ec);
        return acked();
      }
      fs::remove(prev, ec);
      fs::remove(tmp, ec);
    }
  }

  // An editor's save of `after` (made from `before`) replaced `replaced`: markers of another
  // writer in it that the save does not hold were dropped by the user's editor.
  void retire_dropped(const std::string& replaced, const std::string& before, const std::string& after) {
    if (replaced == before) return;
    std::set<std::string> in_replaced, in_after;
    tokens_in(replaced, in_replaced);
    tokens_in(after, in_after);
    for (const auto& t : in_replaced)
      if (!in_after.count(t) && retired_.insert(t).second) log("  the save dropped " + t + ", which the runner wrote after the read");
  }

  void op_create(Device& d) {
    const std::string rel = on_disk(d, join(some_folder(d), new_name(".md")));
    std::error_code ec;
    if (fs::exists(d.root / rel, ec)) return;
    log(d.name + ": create " + rel);
    create_file(d, rel, "create");
  }

  void op_note_new(Device& d) {
    const std::string rel = join(some_folder(d), new_name(".md"));
    log(d.name + ": norv note new " + rel);
    const std::string t = token(d, "note new", rel);
    auto r = run_in(d.root, {"note", "new", rel, "--title", t});
    if (r.status == 0) acked();
    else log("  refused: " + r.err);
  }

  void op_prop_set(Device& d) {
    auto notes = files(d.root, ".md");
    if (notes.empty()) return op_create(d);
    const std::string rel = one_of(notes);
    log(d.name + ": norv prop set on " + rel);
    const std::string t = token(d, "prop set", rel);
    auto r = run_in(d.root, {"prop", "set", rel, "k" + std::to_string(tokens_) + "=" + t});
    if (r.status == 0) acked();
    else log("  refused: " + r.err);
  }

  void op_canvas(Device& d) {
    auto boards = files(d.root, ".canvas");
    std::string rel;
    if (boards.empty() || chance(0.15)) {
      rel = join(some_folder(d), new_name(".canvas"));
      log(d.name + ": norv canvas new " + rel);
      auto r = run_in(d.root, {"canvas", "new", rel});
      if (r.status != 0) return log("  refused: " + r.err);
    } else {
      rel = one_of(boards);
    }
    log(d.name + ": norv canvas apply on " + rel);
    const std::string t = token(d, "canvas", rel);
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(next()));
    const std::string ops = base_.string() + "/ops-" + d.tag + ".json";
    std::ofstream(ops) << R"({"op":"add_node","kind":"text","id":")" << id << R"(","text":")" << t << "\"}\n";
    auto r = run_in(d.root, {"canvas", "apply", rel, "--ops", ops});
    if (r.status == 0) acked();
    else log("  refused: " + r.err);
  }

  // One device renames a note while another appends to it, each runner syncing as it goes: the
  // edit follows the rename whichever reaches the server first.
  void op_rename_racing_edit(Device& d) {
    auto notes = files(d.root, ".md");
    if (notes.empty()) return op_create(d);
    const std::string rel = one_of(notes);
    std::vector<Device*> others;
    for (auto& e : devices_) {
      std::error_code ec;
      if (&e != &d && fs::exists(e.root / on_disk(e, to_nfc(rel)), ec)) others.push_back(&e);
    }
    if (others.empty()) return op_append(d);
    Device& e = *others[pick(others.size())];
    const std::string to = on_disk(d, join(some_folder(d), new_name(".md")));
    rename_in(d, rel, to, "rename racing an edit:");
    append_to(e, on_disk(e, to_nfc(rel)), "edit racing a rename:");
  }

  void op_move_file(Device& d) {
    auto all = files(d.root);
    if (all.empty()) return;
    const std::string from = one_of(all);
    const std::string ext = fs::path(from).extension().string();
    const std::string to = join(some_folder(d), chance(0.5) ? fs::path(from).filename().string() : new_name(ext));
    rename_in(d, from, on_disk(d, to), "move");
  }

  void op_move_folder(Device& d) {
    auto fl = folders(d.root);
    if (fl.empty()) return;
    const std::string from = one_of(fl);
    std::string parent = chance(0.6) ? fs::path(from).parent_path().string() : some_folder(d);
    if (parent == from || parent.rfind(from + "/", 0) == 0) parent = "";
    rename_in(d, from, on_disk(d, join(parent, new_folder_name())), "move folder");
  }

  void op_case_rename(Device& d) {
    std::vector<std::string> all = folders(d.root);
    for (auto& f : files(d.root)) all.push_back(f);
    if (all.empty()) return;
    const std::string from = one_of(all);
    std::string leaf = fs::path(from).filename().string();
    // Flip the case of the first ASCII letter of the name.
    for (char& c : leaf)
      if (std::isalpha(static_cast<unsigned char>(c))) {
        c = std::islower(static_cast<unsigned char>(c)) ? char(std::toupper(c)) : char(std::tolower(c));
        break;
      }
    rename_in(d, from, join(fs::path(from).parent_path().string(), leaf), "case-only rename");
  }

  void rename_in(Device& d, const std::string& from, const std::string& to, const std::string& what) {
    std::error_code ec;
    if (from == to || fs::exists(d.root / to, ec)) return;
    log(d.name + ": " + what + " " + from + " -> " + to);
    fs::create_directories((d.root / to).parent_path(), ec);
    // Never onto a name the runner filled since it was looked at: a user's move does not replace
    // a file. Where the disk cannot rename so, a file is linked to its new name and unlinked.
    const fs::path src = d.root / from, dst = d.root / to;
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL && fs::is_regular_file(src, ec)) {
      if (::link(src.c_str(), dst.c_str()) == 0) {
        ::unlink(src.c_str());
        return;
      }
    }
    log("  failed: " + std::string(std::strerror(errno)));
  }

  void op_delete(Device& d) {
    auto all = files(d.root);
    if (all.empty()) return;
    const std::string rel = one_of(all);
    deleted_[d.tag].push_back(rel);
    if (fs::path(rel).extension() == ".md" && chance(0.3)) {
      log(d.name + ": norv note rm " + rel);
      auto r = run_in(d.root, {"note", "rm", rel});
      if (r.status != 0) log("  refused: " + r.err);
      return;
    }
    // Out of the vault as a desktop's trash does; what the file held stays findable there.
    log(d.name + ": delete " + rel);
    const fs::path to = d.trash / std::to_string(++trashed_);
    if (::rename((d.root / rel).c_str(), to.c_str()) != 0) log("  failed: " + std::string(std::strerror(errno)));
  }

  void op_recreate(Device& d) {
    auto& gone = deleted_[d.tag];
    if (gone.empty()) return op_create(d);
    // The folders on the way may have come back under another form of their names meanwhile.
    const std::string rel = on_disk(d, to_nfc(gone[pick(gone.size())]));
    std::error_code ec;
    if (fs::exists(d.root / rel, ec)) return;
    log(d.name + ": re-create " + rel);
    const std::string ext = fs::path(rel).extension().string();
    if (ext == ".md") {
      create_file(d, rel, "re-create");
    } else if (ext == ".canvas") {
      auto r = run_in(d.root, {"canvas", "new", rel});
      if (r.status != 0) log("  refused: " + r.err);
    } else {
      write_binary(d, rel);
    }
  }

  void op_binary(Device& d) {
    auto bins = files(d.root, ".bin");
    const std::string rel = !bins.empty() && chance(0.5) ? one_of(bins) : on_disk(d, join(some_folder(d), new_name(".bin")));
    log(d.name + ": binary " + rel);
    write_binary(d, rel);
  }

  // A binary the soak can recognise whole: a header naming it, then bytes from its own seed.
  void write_binary(Device& d, const std::string& rel) {
    const size_t n = o_.big_min + pick(o_.big_max - o_.big_min + 1);
    const uint64_t id = ++binaries_;
    std::string bytes = "SOAKBIN " + std::to_string(o_.seed) + " " + std::to_string(id) + " " + std::to_string(n) + "\n";
    std::mt19937_64 g(o_.seed ^ (id * 0x2545f4914f6cdd1dull));
    while (bytes.size() < n) {
      uint64_t v = g();
      bytes.append(reinterpret_cast<const char*>(&v), std::min<size_t>(8, n - bytes.size()));
    }
    whole_binaries_.insert(digest(bytes));
    const fs::path p = d.root / rel;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    const fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".soak-save");
    std::ofstream(tmp, std::ios::binary) << bytes;
    ::rename(tmp.c_str(), p.c_str());
  }

  void operate(Device& d) {
    struct Weighted {
      int weight;
      void (Soak::*fn)(Device&);
      const char* name;
    };
    static const std::vector<Weighted> ops = {
        {25, &Soak::op_append, "append"},         {14, &Soak::op_editor_save, "editor save"},
        {7, &Soak::op_create, "create"},          {5, &Soak::op_note_new, "note new"},
        {7, &Soak::op_prop_set, "prop set"},      {4, &Soak::op_canvas, "canvas"},
        {6, &Soak::op_move_file, "move file"},    {3, &Soak::op_move_folder, "move folder"},
        {3, &Soak::op_case_rename, "case rename"}, {4, &Soak::op_delete, "delete"},
        {3, &Soak::op_recreate, "re-create"},     {3, &Soak::op_binary, "binary"},
        {3, &Soak::op_rename_racing_edit, "rename racing an edit"},
    };
    int total = 0;
    for (const auto& w : ops) total += w.weight;
    int r = int(pick(size_t(total)));
    for (const auto& w : ops) {
      if ((r -= w.weight) >= 0) continue;
      ++op_counts_[w.name];
      (this->*w.fn)(d);
      return;
    }
  }

  // ---- faults ----
  void fault() {
    static const std::vector<std::string> kinds = {"kill",           "stop",         "offline", "once",
                                                   "server restart", "server fault", "restore", "copy"};
    const std::string kind = one_of(kinds);
    Device& d = devices_[pick(devices_.size())];
    ++fault_counts_[kind];
    if (kind == "kill") {
      kill_runner(d, std::chrono::milliseconds(pick(3000)));
    } else if (kind == "stop") {
      stop_runner(d, std::chrono::milliseconds(500 + pick(4000)), false);
    } else if (kind == "offline") {
      log(d.name + ": offline for a while");
      if (chance(0.5)) kill_runner(d, std::chrono::milliseconds(5000 + pick(15000)));
      else stop_runner(d, std::chrono::milliseconds(5000 + pick(15000)), false);
    } else if (kind == "once") {
      if (d.running) stop_runner(d, 0s, false);
      if (d.once_running) return;
      log(d.name + ": one-cycle run");
      const std::string stem = (d.logs / ("once-" + std::to_string(++onces_))).string();
      d.once = spawn(d.root.string(), {"sync", "start", "--once"}, env(), stem + ".out", stem + ".err");
      d.once_running = true;
      d.back_at = Clock::now() + std::chrono::milliseconds(pick(3000));
    } else if (kind == "restore" || kind == "copy") {
      trade_folder(d, kind == "restore");
    } else if (kind == "server restart") {
      const std::string ms = std::to_string(100 + pick(1500));
      log("stand-in restarts after " + ms + " ms");
      fake_->command("restart " + ms);
    } else {
      static const std::vector<std::string> faults = [this] {
        std::vector<std::string> out;
        for (const auto& k : fakes::sync::kFaultNames) {
          if (!k.soak) continue;
          std::string f(k.name);
          if (k.value == fakes::sync::FaultValue::Count) f += " " + std::to_string(1 + pick(6));
          else if (k.value == fakes::sync::FaultValue::Code) f += " stale";
          out.push_back(std::move(f));
        }
        return out;
      }();
      const std::string f = one_of(faults);
      if (f == "corrupt-stored") corrupt_at_ = Clock::now();
      ++fault_counts_["server: " + f.substr(0, f.find(' ') == std::string::npos ? f.size() : f.find(' '))];
      log("stand-in fault " + f);
      auto ans = fake_->command("fault " + f);
      if (ans.is_null() || !ans.value("ok", false)) problem("the stand-in refused the fault " + f);
    }
  }

  // A device's folder, its .norv/ included, put back from a copy of an earlier moment (restore),
  // or traded with a copy of itself made earlier and kept elsewhere (copy): both hold the
  // device's identity and an older state. The first time only makes the copy. What the device
  // holds is synced whole first (its runner stopped, one cycle run), so that what the folder
  // loses is on the server; where that cycle leaves anything behind, the folder stays.
  void trade_folder(Device& d, bool restore) {
    if (d.once_running) return;
    // Content the stand-in was just told to store damaged may be what this device uploads
    // next, and its uploader is never told: trading its folder away would lose the one whole
    // copy, which is no fault of the folder's trade.
    if (Clock::now() - corrupt_at_ < 10s) return log(d.name + ": no folder trade so soon after corrupt-stored");
    // The stand-in damages the next upload after that fault, however late it comes: where the
    // other devices said a path's content came damaged and this device holds a version of it
    // that another device lacks, that version may be its one whole copy.
    if (auto p = held_alone_while_damaged(d)) return log(d.name + ": no folder trade while " + *p + " came damaged to others");
    if (d.running) stop_runner(d, 0s, false);
    d.back_at = Clock::now();
    const fs::path kept = base_ / ((restore ? "restore-" : "copy-") + std::string(1, d.tag));
    auto r = run_in(d.root, {"sync", "start", "--once"}, env());
    auto st = nlohmann::json::parse(run_in(d.root, {"--json", "sync", "status"}).out, nullptr, false);
    if (r.status != 0 || r.out.find("more local changes remain") != std::string::npos || !st.is_object() ||
        st.value("pending_ops", 1) != 0) {
      log(d.name + ": not synced whole before the " + (restore ? "restore" : "copy") + "; the folder stays");
      return;
    }
    std::error_code ec;
    if (fs::exists(kept, ec)) {
      // The versions the folder kept (conflicts, trash) leave with it, and stay findable as the
      // user's old folder keeps them.
      const fs::path gone = base_ / ("traded-" + std::to_string(++trades_));
      for (const char* sub : {".norv/conflicts", ".norv/trash"})
        if (fs::exists(d.root / sub, ec) && fs::create_directories(gone / sub, ec))
          fs::copy(d.root / sub, gone / sub, fs::copy_options::recursive, ec);
    }
    if (!fs::exists(kept, ec)) {
      fs::copy(d.root, kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      log(d.name + ": folder copied aside for a later " + (restore ? "restore" : "swap") + (ec ? ": " + ec.message() : ""));
      return;
    }
    if (restore) {
      for (const auto& e : fs::directory_iterator(d.root, ec)) fs::remove_all(e.path(), ec);
      fs::copy(kept, d.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      log(d.name + ": folder restored from the copy of an earlier moment" + (ec ? ": " + ec.message() : ""));
    } else {
      const fs::path spare = base_ / ("spare-" + std::string(1, d.tag));
      fs::rename(d.root, spare, ec);
      if (!ec) fs::rename(kept, d.root, ec);
      if (!ec) fs::rename(spare, kept, ec);
      log(d.name + ": folder swapped with its copy" + (ec ? ": " + ec.message() : ""));
    }
  }

  // ---- phases ----
  void work() {
    const auto end = o_.seconds > 0 ? Clock::now() + std::chrono::milliseconds(int64_t(o_.seconds * 1000)) : Clock::time_point::max();
    size_t next_fault = 5 + pick(10);
    for (size_t i = 0; i < o_.ops && Clock::now() < end; ++i) {
      for (auto& d : devices_) tend(d);
      if (i == next_fault) {
        fault();
        next_fault = o_.level >= 3 ? i + 1 + pick(5) : o_.level == 2 ? i + 2 + pick(9) : i + 4 + pick(16);
      }
      operate(devices_[pick(devices_.size())]);
      ++ops_done_;
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(o_.level >= 3 ? 40 : o_.level == 2 ? 120 : 250)));
    }
    log("work done: " + std::to_string(ops_done_) + " ops");
  }

  // A device's tree by vault path (the NFC form of the name on disk); two files on one device
  // for one vault path are a difference of their own.
  std::map<std::string, std::string> vault_tree(const Device& d, std::string* diff) {
    std::map<std::string, std::string> out;
    for (auto& [rel, dig] : tree(d.root, true)) {
      const std::string key = to_nfc(rel);
      if (!out.emplace(key, dig).second) {
        if (diff) *diff += "  two files for one path on " + d.name + ": " + key + "\n";
        out[key] = "two files";
        split_ = true;
      }
    }
    return out;
  }

  // Trees of the devices, equal or not.
  bool agree(std::string* diff = nullptr) {
    split_ = false;
    auto t0 = vault_tree(devices_[0], diff);
    for (size_t i = 1; i < devices_.size(); ++i) {
      auto ti = vault_tree(devices_[i], diff);
      if (ti == t0 && !split_) continue;
      if (diff) {
        std::set<std::string> names;
        for (auto& [k, v] : t0) names.insert(k);
        for (auto& [k, v] : ti) names.insert(k);
        for (const auto& n : names) {
          auto a = t0.find(n), b = ti.find(n);
          if (a == t0.end()) *diff += "  only on " + devices_[i].name + ": " + n + "\n";
          else if (b == ti.end()) *diff += "  only on " + devices_[0].name + ": " + n + "\n";
          else if (a->second != b->second) *diff += "  differs between " + devices_[0].name + " and " + devices_[i].name + ": " + n + "\n";
        }
      }
      return false;
    }
    return !split_;
  }

  int64_t server_head() {
    auto j = fake_->command("head");
    return j.is_null() ? -1 : j.value("head", int64_t(-1));
  }

  // Paths whose content the server holds damaged, as the runners said: they wait for a new
  // version, which only an edit brings.
  std::set<std::string> damaged_paths() {
    std::set<std::string> out;
    const std::string mark = "Could not apply ";
    const std::string why = ": its content from the server is damaged";
    for (auto& d : devices_)
      for (auto& e : fs::directory_iterator(d.logs)) {
        std::string s = slurp(e.path().string());
        for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
          size_t end = s.find(why, at);
          size_t nl = s.find('\n', at);
          // The NFD device tells its names in the form it holds; the trees are compared in NFC.
          if (end != std::string::npos && end < nl) out.insert(to_nfc(s.substr(at + mark.size(), end - at - mark.size())));
        }
      }
    return out;
  }

  // A path the runners said came damaged that `d` holds in a version some other device lacks.
  std::optional<std::string> held_alone_while_damaged(const Device& d) {
    const auto damaged = damaged_paths();
    if (damaged.empty()) return std::nullopt;
    const bool split = split_;
    std::vector<std::map<std::string, std::string>> trees;
    for (const auto& e : devices_) trees.push_back(vault_tree(e, nullptr));
    split_ = split;
    const auto& mine = trees[size_t(&d - devices_.data())];
    for (const auto& p : damaged) {
      auto it = mine.find(p);
      if (it == mine.end()) continue;
      for (const auto& t : trees) {
        auto other = t.find(p);
        if (other == t.end() || other->second != it->second) return p;
      }
    }
    return std::nullopt;
  }

  void quiet() {
    log("quiet: all runners up, no more work");
    const auto begun = Clock::now();
    for (auto& d : devices_) d.back_at = Clock::now();
    const auto bound = begun + std::chrono::milliseconds(int64_t(o_.settle_seconds * 1000));
    std::set<std::string> healed;
    bool reconnected = false;
    Clock::time_point reconnect_at;
    int stable = 0;
    int64_t last_head = -1;
    while (Clock::now() < bound) {
      for (auto& d : devices_) tend(d);
      std::this_thread::sleep_for(1s);
      std::string diff;
      const bool same = agree(&diff);
      const int64_t head = server_head();
      // Settled: the same trees and no new op on the server for three seconds running.
      if (same && head == last_head) {
        if (++stable >= 3) break;
      } else {
        stable = 0;
      }
      last_head = head;
      // Content that came damaged is fetched again on the next connection; content the
      // stand-in stored damaged on purpose only a new save of the file replaces.
      if (!same && !reconnected && Clock::now() - begun > 20s && !damaged_paths().empty()) {
        reconnected = true;
        log("stand-in restarts, so that content set aside as damaged is asked for again");
        fake_->command("restart 200");
        reconnect_at = Clock::now();
      }
      if (!same && reconnected && Clock::now() - reconnect_at > 15s) {
        // A damaged move is told under the path it goes to while the trees differ under the one
        // it comes from: where no damaged path is among the differences, each is saved anew.
        const auto damaged = damaged_paths();
        bool named = false;
        for (const auto& p : damaged) named = named || diff.find(": " + p + "\n") != std::string::npos;
        for (const auto& p : damaged) {
          if (healed.count(p) || (named && diff.find(": " + p + "\n") == std::string::npos)) continue;
          for (auto& d : devices_) {
            // The name as the device holds it: the NFD device may hold any part decomposed.
            std::error_code ec;
            const std::string held = on_disk(d, p);
            if (!fs::exists(d.root / held, ec)) continue;
            healed.insert(p);
            log(d.name + ": a new save of " + p + ", whose stored content was damaged");
            const std::string ext = fs::path(p).extension().string();
            if (ext == ".bin") {
              write_binary(d, held);
            } else if (ext == ".canvas") {
              const std::string ops = base_.string() + "/heal.json";
              char id[17];
              std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(next()));
              std::ofstream(ops) << R"({"op":"add_node","kind":"text","id":")" << id << R"(","text":"heal"})" << "\n";
              auto r = run_in(d.root, {"canvas", "apply", held, "--ops", ops});
              if (r.status != 0) log("  refused: " + r.err);
            } else {
              std::ofstream(d.root / held, std::ios::app | std::ios::binary) << "heal\n";
            }
            break;
          }
        }
      }
    }
    settle_time_ = std::chrono::duration<double>(Clock::now() - begun).count();
    std::string diff;
    if (!agree(&diff)) {
      converged_ = false;
      problem("the trees still differ " + secs(settle_time_) + " s after the work ended:\n" + diff);
      for (auto& d : devices_) {
        auto st = run_in(d.root, {"sync", "status"});
        log(d.name + " status:\n" + st.out);
      }
    } else {
      log("converged in " + secs(settle_time_) + " s");
    }
    for (auto& d : devices_) {
      if (d.once_running) {
        d.once.reap(true);
        d.once_running = false;
      }
      stop_runner(d, 24h, true);
    }
  }

  // A temporary of a process the soak killed: the next runs remove it once it is old enough
  // to be sure no one writes it still.
  bool killed_temp(const std::string& leaf) const {
    const size_t at = leaf.rfind(".norv-tmp-");
    return at != std::string::npos && killed_.count(pid_t(std::atoll(leaf.c_str() + at + 10)));
  }

  // Every token in the bytes.
  void tokens_in(const std::string& s, std::set<std::string>& out) {
    const std::string prefix = "tok-" + std::to_string(o_.seed) + "-";
    for (size_t at = s.find(prefix); at != std::string::npos; at = s.find(prefix, at + 1)) {
      size_t dot = s.find('.', at);
      if (dot != std::string::npos && dot - at == prefix.size() + 7) out.insert(s.substr(at, dot - at + 1));
    }
  }
  void tokens_under(const fs::path& dir, std::set<std::string>& out) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && it->path().extension() != ".bin") tokens_in(slurp(it->path().string()), out);
    }
  }

  void check_files() {
    std::set<std::string> found;
    for (auto& d : devices_) {
      for (auto& [rel, bytes] : tree(d.root)) {
        const std::string leaf = fs::path(rel).filename().string();
        if (leaf.find(".soak-save") != std::string::npos || (leaf.find(".norv-tmp-") != std::string::npos && !killed_temp(leaf)))
          ++temps_left_, problem(d.name + ": a temporary file is left: " + rel);
        // A killed writer's temporary holds what it got to write: no user file, and no proof
        // that a line is kept.
        if (leaf.find(".norv-tmp-") != std::string::npos) continue;
        if (fs::path(rel).extension() == ".bin" || bytes.rfind("SOAKBIN ", 0) == 0) {
          if (!whole_binaries_.count(digest(bytes))) problem(d.name + ": " + rel + " is no whole binary that was written (" + std::to_string(bytes.size()) + " bytes)");
          continue;
        }
        if (fs::path(rel).extension() == ".canvas" && !nlohmann::json::accept(bytes))
          problem(d.name + ": " + rel + " is not a whole board (no JSON)");
        tokens_in(bytes, found);
        // One edit applied twice: a token is written once, so a file holds it at most once.
        {
          std::set<std::string> once;
          const std::string prefix = "tok-" + std::to_string(o_.seed) + "-";
          for (size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
            const std::string t = bytes.substr(at, prefix.size() + 8);
            if (!once.insert(t).second) {
              ++duplicated_;
              problem(d.name + ": " + rel + " holds " + t + " twice");
            }
          }
        }
        // A torn line: a token cut short.
        const std::string prefix = "tok-" + std::to_string(o_.seed) + "-";
        for (size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
          size_t dot = bytes.find('.', at);
          if (dot == std::string::npos || dot - at != prefix.size() + 7) {
            problem(d.name + ": " + rel + " holds a token cut short at byte " + std::to_string(at));
            break;
          }
        }
      }
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(d.root / ".norv", ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (const std::string leaf = it->path().filename().string();
            leaf.find(".norv-tmp-") != std::string::npos && !killed_temp(leaf))
          ++temps_left_, problem(d.name + ": a temporary file is left: " + it->path().string());
      tokens_under(d.root / ".norv/conflicts", found);
      tokens_under(d.root / ".norv/trash", found);
      tokens_under(d.trash, found);
    }
    for (size_t i = 1; i <= trades_; ++i) {
      const fs::path gone = base_ / ("traded-" + std::to_string(i));
      tokens_under(gone / ".norv/conflicts", found);
      tokens_under(gone / ".norv/trash", found);
    }
    size_t& lost = lost_;
    for (const auto& a : acks_)
      if (!found.count(a.token) && !retired_.count(a.token)) {
        ++lost;
        problem("lost: " + a.token + " (" + a.op + " on " + a.device + " at " + secs(a.at) + " s, " + a.path + ")");
      }
    log(std::to_string(acks_.size()) + " acknowledged writes, " + std::to_string(lost) + " lost");
  }

  // The index as the runner left it against a fresh index of a copy of the same files.
  void check_index(Device& d) {
    auto dump = [](const fs::path& root) {
      return shell("sqlite3 -readonly '" + (root / ".norv/cache.sqlite3").string() +
                   "' \"SELECT path, kind, size, hash, coalesce(title, ''), coalesce(fm_json, '') FROM files ORDER BY path\" 2>&1");
    };
    const std::string have = dump(d.root);
    const fs::path copy = base_ / ("fresh-" + std::string(1, d.tag));
    std::error_code ec;
    fs::remove_all(copy, ec);
    fs::copy(d.root, copy, fs::copy_options::recursive, ec);
    for (const char* f : {"cache.sqlite3", "cache.sqlite3-wal", "cache.sqlite3-shm"}) fs::remove(copy / ".norv" / f, ec);
    auto r = run_in(copy, {"index"});
    if (r.status != 0) return problem(d.name + ": a fresh index of its files failed: " + r.err);
    const std::string fresh = dump(copy);
    fs::remove_all(copy, ec);
    if (have != fresh) {
      std::string diff;
      std::istringstream a(have), b(fresh);
      std::set<std::string> la, lb;
      for (std::string l; std::getline(a, l);) la.insert(l);
      for (std::string l; std::getline(b, l);) lb.insert(l);
      for (auto& l : la)
        if (!lb.count(l)) diff += "  index only: " + l.substr(0, 200) + "\n";
      for (auto& l : lb)
        if (!la.count(l)) diff += "  files only: " + l.substr(0, 200) + "\n";
      problem(d.name + ": its index differs from its files:\n" + diff);
    }
  }

  void finish() {
    check_files();
    for (auto& d : devices_) check_index(d);
    // What the server holds, for a look at a failed seed.
    if (!problems_.empty()) std::ofstream(base_ / "server-state.json") << fake_->command("state").dump(1);
    std::ostringstream s;
    size_t faults = 0;
    for (auto& [k, v] : fault_counts_)
      if (k.rfind("server: ", 0) != 0) faults += v;
    s << "seed " << o_.seed << " (" << devices_.size() << " devices, level " << o_.level << (o_.nfd ? ", NFD names" : "")
      << "): " << ops_done_ << " ops (";
    bool first = true;
    for (auto& [k, v] : op_counts_) s << (first ? "" : ", ") << k << " " << v, first = false;
    s << "), " << faults << " faults (";
    first = true;
    for (auto& [k, v] : fault_counts_) s << (first ? "" : ", ") << k << " " << v, first = false;
    double max_stop = 0;
    for (double t : stop_times_) max_stop = std::max(max_stop, t);
    s << "), " << acks_.size() << " acknowledged writes, " << runner_lives_ << " runner lives, converged in "
      << secs(settle_time_) << " s after the work (" << secs(now()) << " s in all), slowest stop " << secs(max_stop)
      << " s, runner memory at most " << int(max_rss_) << " MB, lost " << lost_ << ", duplicated lines " << duplicated_
      << ", temporaries left " << temps_left_ << ", lines an editor's save dropped " << retired_.size() << (converged_ ? ", converged" : ", NOT converged") << ", " << problems_.size()
      << " problem(s)";
    summary_ = s.str();
    log(summary_);
  }

  Options o_;
  std::mt19937_64 rng_;
  std::optional<test_support::TempDir> base_dir_;
  fs::path base_;
  bool keep_ = false;
  std::ofstream log_;
  Clock::time_point start_;
  std::unique_ptr<fakes::sync::FakeSyncProcess> fake_;
  std::vector<Device> devices_;
  std::vector<std::string> problems_;
  std::vector<Ack> acks_;
  // Markers an editor's save dropped from a version the runner wrote after the editor read it.
  std::set<std::string> retired_;
  Ack pending_;
  size_t tokens_ = 0, trashed_ = 0, onces_ = 0, ops_done_ = 0, runner_lives_ = 0, trades_ = 0;
  Clock::time_point corrupt_at_{};
  uint64_t binaries_ = 0;
  std::set<std::string> whole_binaries_;
  std::set<pid_t> killed_;
  std::map<char, std::vector<std::string>> deleted_;
  std::map<std::string, size_t> op_counts_, fault_counts_;
  std::vector<double> stop_times_;
  double slow_stop_ = 0, max_rss_ = 0, settle_time_ = 0;
  bool split_ = false, converged_ = true;
  size_t lost_ = 0, duplicated_ = 0, temps_left_ = 0;
  std::string summary_;
};

}  // namespace norv::e2e::soak
