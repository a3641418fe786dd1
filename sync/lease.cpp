// The runner lease that keeps one sync runner per vault (read, taken, beaten and released under an
// exclusive lock), and the stop request.
#include "sync/lease.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include "core/json/fields.hpp"
#include "core/json/read.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/own.hpp"
#include "core/write/atomic.hpp"
#include "core/write/read.hpp"
#include "sync/config.hpp"
#include "sync/error.hpp"
#include "sync/state.hpp"
#include "sync/state_records.hpp"

namespace norv::sync::state {

namespace fs = std::filesystem;
using json::Content;

namespace {

int kill_probe(uint32_t pid) { return ::kill(pid_t(pid), 0) == 0 ? 0 : errno; }
std::atomic<AliveProbe> probe{kill_probe};

// When the system started, in ms since 1970, where it tells it (0 otherwise).
int64_t boot_ms() {
  static const int64_t ms = [] {
    std::istringstream in(norv::write::read_whole("/proc/stat").bytes);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("btime ", 0) == 0) return int64_t(std::strtoll(line.c_str() + 6, nullptr, 10)) * 1000;
    return int64_t(0);
  }();
  return ms;
}

// When the process `pid` started, in ms since 1970, where the system tells it: the start time is
// the 22nd field of its stat line, in clock ticks since boot, after the name in parentheses.
std::optional<unsigned long long> start_ticks(uint32_t pid) {
  std::istringstream in(norv::write::read_whole("/proc/" + std::to_string(pid) + "/stat").bytes);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) rest >> field;
  unsigned long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  return ticks;
}

std::optional<int64_t> started_ms(uint32_t pid) {
  const int64_t boot = boot_ms();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || hz <= 0) return std::nullopt;
  const auto ticks = start_ticks(pid);
  if (!ticks) return std::nullopt;
  return boot + int64_t(*ticks * 1000 / static_cast<unsigned long long>(hz));
}

// The boot time is known to the second and the start to a clock tick.
constexpr int64_t kStartSlackMs = 2000;

uint32_t self_pid() { return uint32_t(::getpid()); }

// Holds the cross-process lock on runner.lock for one read-test-write step.
class FileLock {
 public:
  explicit FileLock(const std::string& root) {
    config::ensure_sync_dir(root);
    std::string path = runner_lock_path(root);
    fd_ = platform::fs::lock_exclusive(path);
    if (fd_ < 0) throw error::Error(norv::error::Error::io_errno(path, -fd_));
  }
  ~FileLock() { platform::fs::unlock(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

Lease parse(std::string_view text) {
  Content c = json::parse_content(text);
  if (!c.is_object()) throw json::JsonReadError("expected an object");
  Lease l;
  json::Fields f({"pid", "device_id", "started_at", "heartbeat_ms", "connected"}, json::Fields::Unknown::Skip);
  f.read(c, [&](size_t i, const Content& v) {
    switch (i) {
      case 0: l.pid = read::u32(v); break;
      case 1: l.device_id = read::uuid(v); break;
      case 2: l.started_at = read::text(v); break;
      case 3: l.heartbeat_ms = read::i64(v); break;
      case 4: l.connected = read::boolean(v); break;
    }
  });
  f.require({0, 1, 2, 3});
  return l;
}

bool is_ours(const std::optional<Lease>& l, const LeaseShared& s) {
  return l && l->pid == self_pid() && l->started_at == s.started_at;
}

}  // namespace

std::string runner_path(const std::string& root) { return (fs::path(config::sync_dir(root)) / "runner.json").string(); }
std::string runner_lock_path(const std::string& root) { return (fs::path(config::sync_dir(root)) / "runner.lock").string(); }
std::string stop_path(const std::string& root) { return (fs::path(config::sync_dir(root)) / "stop").string(); }

int64_t lease_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

void set_alive_probe(AliveProbe p) { probe = p ? p : kill_probe; }

int64_t Lease::age_ms(int64_t now) const {
  int64_t out;
  if (__builtin_sub_overflow(now, heartbeat_ms, &out))
    return heartbeat_ms < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

bool Lease::live(int64_t now) const {
  if (age_ms(now) > 30000) return false;
  const AliveProbe p = probe.load();
  const int err = p(pid);
  if (err != 0 && err != EPERM) return false;
  // A process that started after the holder's last beat took the pid of a holder that is gone.
  if (p == kill_probe)
    if (auto started = started_ms(pid); started && *started > heartbeat_ms + kStartSlackMs) return false;
  return true;
}

std::string to_json(const Lease& l) {
  std::string out = "{\"pid\":" + std::to_string(l.pid) + ",\"device_id\":\"" + json::uuid_text(l.device_id) +
                    "\",\"started_at\":";
  json::write_string(out, l.started_at);
  out += ",\"heartbeat_ms\":" + std::to_string(l.heartbeat_ms) + ",\"connected\":" + (l.connected ? "true" : "false") + "}";
  return out;
}

std::optional<Lease> Lease::read(const std::string& root) {
  try {
    norv::write::FileBytes in = norv::write::read_whole(runner_path(root));
    if (!in.opened) return std::nullopt;
    std::string text = std::move(in.bytes);
    if (!text::valid_utf8(text)) return std::nullopt;
    return parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

void Lease::write(const std::string& root) const {
  config::ensure_sync_dir(root);
  std::string text;
  try {
    text = to_json(*this);
  } catch (const json::WriteError& e) {
    throw error::Error::state_unreadable(runner_path(root), e.what());
  }
  try {
    norv::vault::own::write(runner_path(root), text);
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
}

Lease Lease::acquire(const std::string& root, const json::Uuid& device_id) {
  FileLock lock(root);
  if (auto cur = read(root); cur && cur->pid != self_pid() && cur->live(lease_now_ms()))
    throw error::Error::lease_held(cur->pid, cur->age_ms(lease_now_ms()));
  Lease l;
  l.pid = self_pid();
  l.device_id = device_id;
  l.started_at = now_iso();
  l.heartbeat_ms = lease_now_ms();
  l.write(root);
  return l;
}

void Lease::release(const std::string& root) {
  platform::fs::remove_file(runner_path(root));
}

void LeaseLink::beat() const {
  LeaseShared& s = *shared_;
  std::lock_guard guard(s.lock);
  FileLock lock(s.root);
  auto cur = Lease::read(s.root);
  // A lease of another holder stands: this process was taken over while it could not beat.
  if (cur && !is_ours(cur, s)) {
    s.lost = true;
    throw error::Error::lease_held(cur->pid, cur->age_ms(lease_now_ms()));
  }
  Lease l;
  l.pid = self_pid();
  l.device_id = s.device_id;
  l.started_at = s.started_at;
  l.heartbeat_ms = lease_now_ms();
  l.connected = s.connected.load();
  l.write(s.root);
}

void LeaseLink::set_connected(bool connected) const {
  shared_->connected = connected;
  try {
    beat();
  } catch (const error::Error&) {
    // The next beat of the keeper tries again.
  }
}

std::unique_ptr<LeaseKeeper> LeaseKeeper::acquire(const std::string& root, const json::Uuid& device_id) {
  Lease l = Lease::acquire(root, device_id);
  std::unique_ptr<LeaseKeeper> k(new LeaseKeeper());
  k->shared_ = std::make_shared<LeaseShared>();
  k->shared_->root = root;
  k->shared_->started_at = l.started_at;
  k->shared_->device_id = device_id;
  k->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    k->thread_ = std::thread([shared = k->shared_, stop = k->stop_] {
      pthread_setname_np(pthread_self(), "norv-lease");
      LeaseLink link(shared);
      while (!stop->load()) {
        try {
          link.beat();
        } catch (...) {
          // Dropped: the next beat tries again; a lost lease is visible through lost().
        }
        // Sleep 2 s in short steps so a drop is noticed soon.
        for (int i = 0; i < 40 && !stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  } catch (const std::system_error& e) {
    throw error::Error::state_unreadable(runner_path(root), std::string("could not start the lease keeper: ") + e.what());
  }
  return k;
}

LeaseKeeper::~LeaseKeeper() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
  try {
    std::lock_guard guard(shared_->lock);
    FileLock lock(shared_->root);
    // Only this process's own lease is removed; a successor's stays.
    if (is_ours(Lease::read(shared_->root), *shared_)) Lease::release(shared_->root);
  } catch (...) {
    // Removal failures are ignored.
  }
}

void request_stop(const std::string& root) {
  config::ensure_sync_dir(root);
  try {
    norv::vault::own::write(stop_path(root), now_iso());
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
}

void clear_stop(const std::string& root) {
  platform::fs::remove_file(stop_path(root));
}

bool stop_requested(const std::string& root) {
  struct stat st;
  return platform::fs::status(stop_path(root), st) == 0;
}

StartMark start_mark() {
  struct timespec ts {};
  // The coarse clock is the one file times come from: a file written later never has an
  // earlier time than this, as a finer reading could give.
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0) return {};
  StartMark mark{int64_t(ts.tv_sec), int64_t(ts.tv_nsec)};
  // The process began before this, perhaps long before on a busy machine: a `sync stop` typed
  // after the start command but before this reading is meant for this runner too. The start is
  // known to a clock tick of the time since boot, rounded down, so the mark is never later.
  const long hz = ::sysconf(_SC_CLK_TCK);
  const auto ticks = start_ticks(self_pid());
  struct timespec real {}, boot {};
  if (hz <= 0 || !ticks || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return mark;
  constexpr int64_t kNs = 1000000000;
  const int64_t since_boot = int64_t(boot.tv_sec) * kNs + boot.tv_nsec;
  const int64_t started = int64_t(*ticks / static_cast<unsigned long long>(hz)) * kNs +
                          int64_t(*ticks % static_cast<unsigned long long>(hz)) * (kNs / hz);
  if (started > since_boot) return mark;
  const int64_t at = int64_t(real.tv_sec) * kNs + real.tv_nsec - (since_boot - started);
  if (at < 0 || at / kNs > mark.sec || (at / kNs == mark.sec && at % kNs >= mark.nsec)) return mark;
  return {at / kNs, at % kNs};
}

void clear_stop_before(const std::string& root, StartMark mark) {
  struct stat st;
  if (platform::fs::status(stop_path(root), st) != 0) return;
  const int64_t sec = int64_t(st.st_mtim.tv_sec), nsec = int64_t(st.st_mtim.tv_nsec);
  if (sec < mark.sec || (sec == mark.sec && nsec < mark.nsec)) clear_stop(root);
}

}  // namespace norv::sync::state
