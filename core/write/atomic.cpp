// Atomic writes: temporary file beside the target, flush, rename over it, folder sync; staged
// writes that share one flush pass; the guarded rename that replaces only the bytes compared.
#include "core/write/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/pool.hpp"
#include "core/platform/random.hpp"
#include "core/platform/worker.hpp"
#include "core/write/hash.hpp"
#include "core/write/path.hpp"
#include "core/write/within.hpp"

namespace norv::write {
namespace {

std::atomic<testing::FailHook> fail_hook{nullptr};
std::atomic<bool> no_exchange{false};

int injected(testing::Step s) {
  testing::FailHook h = fail_hook.load(std::memory_order_acquire);
  return h ? h(s) : 0;
}

// The folder and file name of a target; Error::Invalid when it has either none.
struct Place {
  std::string dir;  // empty: the current folder
  std::string name;
};

int retry_eintr(int (*call)(int), int fd) {
  int e;
  do e = call(fd);
  while (e == EINTR);
  return e;
}

}  // namespace

namespace testing {
void set_fail_hook(FailHook hook) { fail_hook.store(hook, std::memory_order_release); }
void set_no_exchange(bool on) { no_exchange.store(on, std::memory_order_release); }
}  // namespace testing

int full_flush_fd(int fd) { return retry_eintr(platform::fs::full_fsync, fd); }

int barrier_flush(int fd) {
  if (platform::fs::barrier_fsync(fd) == 0) return 0;
  return full_flush_fd(fd);
}

void full_flush(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(p, errno);
  int e = full_flush_fd(fd);
  ::close(fd);
  if (e) throw Error::io_errno(p, e);
}

void sync_dir(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(p, errno);
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (e) throw Error::io_errno(p, e);
}

namespace {

Place place_of(const std::string& target) {
  detail::SplitPath sp = detail::split(target);
  if (sp.parts.empty()) throw Error::invalid("path", fmt::format("{} has no parent", error::display_path(target)));
  Place pl{detail::join_dir(sp, sp.parts.size() - 1), std::string(sp.parts.back())};
  if (!detail::plain_name(pl.name)) throw Error::invalid("path", fmt::format("{} has no file name", error::display_path(target)));
  return pl;
}

// The longest file name the file systems we write to accept, in bytes.
constexpr size_t kNameMax = 255;

// Renames within the folder without replacing; false (errno EEXIST) when something is at `to`.
bool rename_new(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No no-replace rename on this file system: a hard link refuses an existing name just as well.
  if (::linkat(dir, from, dir, to, 0) != 0) return false;
  ::unlinkat(dir, from, 0);
  return true;
}

// Everything an open file holds now, read from its start; false on a read error.
bool read_fd(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, size_t(n));
    at += n;
  }
}

const char* dir_arg(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// The target's folder (made when missing), held from before the temporary is made until it is
// renamed or removed; below a vault's root it is reached without leaving the root.
Folder open_folder(const std::string& dir) { return open_folder_within(dir, true); }

// One write's temporary: names relative to the held folder, paths for messages.
struct Temp {
  int dir;             // the folder, wherever it is now
  std::string at;      // the folder's path as the caller named it ("" for the current folder)
  std::string name;    // the target's name in it
  std::string leaf;    // the temporary's name in it
  std::string tmp;     // absolute paths
  std::string target;

  void remove() const { ::unlinkat(dir, leaf.c_str(), 0); }
  // Whether the target's path still leads into the held folder: false once the folder, or one
  // above it, was moved away or removed (a new folder made at its path included).
  bool in_place() const {
    struct stat held, now;
    if (::fstat(dir, &held) != 0 || ::stat(dir_arg(at), &now) != 0) return false;
    return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
  }
};

Temp temp_in(const Place& pl, int dir, std::string leaf) {
  return Temp{dir, pl.dir, pl.name, leaf, detail::join(pl.dir, leaf), detail::join(pl.dir, pl.name)};
}

// The content hash of what the target's path holds now; "" for no readable file.
std::string hash_at_path(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return "";
  return hash_file(target);
}

std::string hash_at(int dir, const std::string& name, const std::string& shown) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(shown, errno);
  std::string bytes;
  bool ok = read_fd(fd, bytes);
  int e = errno;
  ::close(fd);
  if (!ok) throw Error::io_errno(shown, e);
  return hash_bytes(bytes);
}

// The temporary is removed wherever its folder went; what the caller decided on no longer sits
// at the target's path, and nothing was written there.
[[noreturn]] void moved_away(const Temp& t, bool guarded) {
  t.remove();
  if (guarded) throw Error::changed(t.target, hash_at_path(t.target));
  throw Error::io(t.target, "its folder was moved or removed while it was written");
}

struct Guard {
  std::string_view expected;
  std::optional<std::string>* late;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Swaps the temporary and the target atomically: afterwards the temporary's name holds what was
// at the target, so nothing another program saved there meanwhile is gone unseen.
bool exchange(const Temp& t) {
  if (no_exchange.load(std::memory_order_acquire)) {
    errno = EINVAL;
    return false;
  }
  return ::renameat2(t.dir, t.leaf.c_str(), t.dir, t.name.c_str(), RENAME_EXCHANGE) == 0;
}

// What the temporary's name holds now; false when it cannot be told.
bool at_leaf(const Temp& t, struct stat& st) { return ::fstatat(t.dir, t.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; }

// Puts what the exchange displaced (`theirs`) back at the target and removes the temporary. A
// save that replaced ours in that instant is newer than the one displaced and stays at the
// target; the older one goes, as that save would have replaced it had this write never been.
void put_back(const Temp& t, const struct stat& ours, const struct stat& theirs) {
  const int e = injected(testing::Step::PutBack);
  if (e) errno = e;
  if (e || !exchange(t)) {
    // The path holds our bytes and the temporary's name theirs: a plain rename restores them.
    if (::renameat(t.dir, t.leaf.c_str(), t.dir, t.name.c_str()) != 0) throw Error::io_errno(t.tmp, errno);
    return;
  }
  struct stat back;
  if (!at_leaf(t, back) || same_file(back, ours)) {
    t.remove();
    return;
  }
  // A newer save took our place: it is at the temporary's name now, the older one at the path.
  if (!exchange(t)) throw Error::io_errno(t.tmp, errno);
  // Newer still: a save replaced the older one meanwhile; it goes to the path as well.
  if (at_leaf(t, back) && !same_file(back, theirs) && !exchange(t)) throw Error::io_errno(t.tmp, errno);
  t.remove();
}

// After the exchange: the file displaced must be the one compared (`was`); then it is removed
// (what was written into it since the compare is the caller's to keep, see Replaced::late).
// Another program's save renamed over the target meanwhile goes back to the path, and the
// result is Error::Changed.
void replace_exchanged(const Temp& t, const struct stat& was, const struct stat& ours) {
  struct stat gone;
  if (!at_leaf(t, gone)) throw Error::io_errno(t.tmp, errno);
  if (same_file(gone, was)) {
    t.remove();
    return;
  }
  put_back(t, ours, gone);
  throw Error::changed(t.target, hash_at_path(t.target));
}

// Without an exchange (a file system that has none): the target must still be the file compared,
// with the size and change time it had then, just before the rename.
void replace_rechecked(const Temp& t, const struct stat& was) {
  struct stat now;
  if (::fstatat(t.dir, t.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, was) ||
      now.st_size != was.st_size || now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
      now.st_ctim.tv_nsec != was.st_ctim.tv_nsec) {
    t.remove();
    throw Error::changed(t.target, hash_at_path(t.target));
  }
  if (::renameat(t.dir, t.leaf.c_str(), t.dir, t.name.c_str()) != 0) {
    int e = errno;
    t.remove();
    throw Error::io_errno(t.target, e);
  }
}

// The rename of a guarded replace: the compare and the rename as close together as the file
// system allows, both in the held folder, so that the bytes compared are the bytes replaced.
// The temporary file is removed on every failure.
void guarded_rename(const Temp& t, const Guard& g) {
  auto fail = [&](int err) {
    t.remove();
    return Error::io_errno(t.target, err);
  };
  int e = 0;
  if (g.expected.empty()) {
    if ((e = injected(testing::Step::Rename))) throw fail(e);
    if (!t.in_place()) moved_away(t, true);
    if (rename_new(t.dir, t.leaf.c_str(), t.name.c_str())) return;
    if (errno != EEXIST) throw fail(errno);
    // Only a readable file has content to lose; a dangling link in the way is replaced.
    struct stat st;
    if (::fstatat(t.dir, t.name.c_str(), &st, 0) == 0) {
      t.remove();
      throw Error::changed(t.target, hash_at(t.dir, t.name, t.target));
    }
    if (::renameat(t.dir, t.leaf.c_str(), t.dir, t.name.c_str()) != 0) throw fail(errno);
    return;
  }
  int old = ::openat(t.dir, t.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (old < 0) {
    if (errno != ENOENT) throw fail(errno);
    t.remove();
    throw Error::changed(t.target, t.in_place() ? "" : hash_at_path(t.target));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{old};
  std::string before;
  if (!read_fd(old, before)) throw fail(errno);
  const std::string current = hash_bytes(before);
  if (current != g.expected) {
    t.remove();
    throw Error::changed(t.target, t.in_place() ? current : hash_at_path(t.target));
  }
  // The file compared is the one the exchange must displace: the entry at the target (a link
  // stands for the file it leads to) must still be the file opened.
  struct stat opened, was, ours;
  if (::fstat(old, &opened) != 0 || ::fstatat(t.dir, t.leaf.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) throw fail(errno);
  const bool listed = ::fstatat(t.dir, t.name.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0;
  if (!listed && errno != ENOENT) throw fail(errno);
  if (!listed || (!S_ISLNK(was.st_mode) && !same_file(was, opened))) {
    t.remove();
    throw Error::changed(t.target, hash_at_path(t.target));
  }
  if ((e = injected(testing::Step::Rename))) throw fail(e);
  if (!t.in_place()) moved_away(t, true);
  if (exchange(t)) {
    replace_exchanged(t, was, ours);
  } else {
    // A file system without the exchange (or a layered one that refuses it here).
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EXDEV) throw fail(errno);
    replace_rechecked(t, was);
  }
  // The replaced file is still open here: what another program wrote to it after the last look
  // is handed back rather than lost.
  std::string after;
  if (read_fd(old, after) && after != before) *g.late = std::move(after);
}

// Creates the temporary in the held folder, writes the bytes and runs the flush step; the
// temporary is removed on every failure.
// A staged temporary's flush step is the batch's flush pass, where the test hook runs instead.
void write_temp(const Temp& t, std::string_view bytes, const FlushStep& flush, bool staged = false) {
  int fd = -1;
  int e = injected(testing::Step::Create);
  if (!e) {
    fd = ::openat(t.dir, t.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) e = errno;
  }
  // Nothing of ours to remove: the name may belong to another writer's file.
  if (e) throw Error::io_errno(t.tmp, e);
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    t.remove();
    // Past the file-size limit the file cannot be written at all, whatever the temporary.
    return Error::io_errno(err == EFBIG ? t.target : t.tmp, err);
  };
  // Keep the permissions of the file being replaced: a private note stays private.
  struct stat old;
  if (::fstatat(t.dir, t.name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 0777) != 0)
    throw fail(errno);
  if ((e = injected(testing::Step::Write))) throw fail(e);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail(errno);
    if (n == 0) {
      ::close(fd);
      t.remove();
      throw Error::io(t.tmp, "failed to write whole buffer");
    }
    off += size_t(n);
  }
  if ((!staged && (e = injected(testing::Step::Flush))) || (e = flush(fd))) throw fail(e);
  // A failed close can mean lost data on some file systems; treat it as a failed flush.
  int c = ::close(fd);
  fd = -1;
  if (c != 0 && errno != EINTR) throw fail(errno);
}

// The write without the hash of the bytes, which not every caller wants; `dir` is the target's
// folder, opened by the caller.
void write_unhashed(const Place& pl, const Folder& dir, std::string_view bytes, const FlushStep& flush, bool replace,
                    const Guard* guard = nullptr) {
  const Temp t = temp_in(pl, dir.fd(), temp_name(pl.name, ::getpid(), platform::random::thread_u64()));
  write_temp(t, bytes, flush);
  if (guard) {
    guarded_rename(t, *guard);
    return;
  }
  int e = injected(testing::Step::Rename);
  if (!e && !t.in_place()) moved_away(t, false);
  if (!e && !(replace ? ::renameat(t.dir, t.leaf.c_str(), t.dir, t.name.c_str()) == 0
                      : rename_new(t.dir, t.leaf.c_str(), t.name.c_str())))
    e = errno;
  if (e) {
    t.remove();
    if (!replace && e == EEXIST) throw Error::already_exists(t.target);
    throw Error::io_errno(t.target, e);
  }
}

std::string write_in(const Place& pl, std::string_view bytes, const FlushStep& flush, bool replace,
                     const Guard* guard = nullptr) {
  write_unhashed(pl, open_folder(pl.dir), bytes, flush, replace, guard);
  return hash_bytes(bytes);
}

// The temporary of a staged write, named relative to the folder it holds.
Temp temp_of(const Staged& s) {
  const detail::SplitPath target = detail::split(s.target);
  const detail::SplitPath tmp = detail::split(s.tmp);
  Place pl{detail::join_dir(target, target.parts.empty() ? 0 : target.parts.size() - 1),
           target.parts.empty() ? std::string() : std::string(target.parts.back())};
  return temp_in(pl, s.dir.fd(), tmp.parts.empty() ? std::string() : std::string(tmp.parts.back()));
}

}  // namespace

void Folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string temp_name(std::string_view name, int64_t pid, uint64_t random) {
  std::string suffix = fmt::format(".norv-tmp-{}-{:x}", pid, random);
  size_t room = kNameMax > suffix.size() + 1 ? kNameMax - suffix.size() - 1 : 0;
  if (name.size() > room) {
    // Cut on a character boundary so the name stays valid UTF-8 (the walk tests it as text).
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return "." + std::string(name) + suffix;
}

int64_t temp_writer(std::string_view name) {
  static constexpr std::string_view kMark = ".norv-tmp-";
  const size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark == 0) return 0;
  const std::string_view rest = name.substr(mark + kMark.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10) return 0;
  int64_t pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  const std::string_view random = rest.substr(dash + 1);
  if (random.empty() || random.size() > 16) return 0;
  for (char c : random)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  return pid;
}

bool remove_abandoned_temp(const std::string& abs) {
  // A writer that has not finished within a day is gone, whatever its process id says now.
  static constexpr time_t kMaxAge = 24 * 60 * 60;
  const size_t slash = abs.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : abs.substr(0, slash);
  const std::string name = abs.substr(slash + 1);
  const int64_t pid = temp_writer(name);
  if (pid <= 0) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat st;
  bool removed = false;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    const bool gone = pid != ::getpid() && !platform::fs::process_alive(pid);
    const bool old = ::time(nullptr) - st.st_mtim.tv_sec > kMaxAge;
    removed = (gone || old) && ::unlinkat(dir, name.c_str(), 0) == 0;
  }
  ::close(dir);
  return removed;
}

std::string write_atomic_with(const std::string& target, std::string_view bytes, const FlushStep& flush) {
  return write_in(place_of(target), bytes, flush, true);
}

Replaced write_atomic_expecting(const std::string& target, std::string_view bytes, const FlushStep& flush,
                                std::string_view expected) {
  Replaced out;
  Guard g{expected, &out.late};
  out.hash = write_in(place_of(target), bytes, flush, true, &g);
  return out;
}

Staged stage_atomic(const std::string& target, std::string_view bytes) {
  Place pl = place_of(target);
  Staged s;
  s.dir = open_folder(pl.dir);
  const Temp t = temp_in(pl, s.dir.fd(), temp_name(pl.name, ::getpid(), platform::random::thread_u64()));
  // The flush comes later, for the whole batch at once; the writing out starts now. A file
  // system that cannot start it early still gets the flush.
  write_temp(
      t, bytes,
      [](int fd) {
        platform::fs::start_writeback(fd);
        return 0;
      },
      true);
  s.tmp = t.tmp;
  s.target = t.target;
  s.hash = hash_bytes(bytes);
  return s;
}

void flush_staged(const std::vector<const Staged*>& staged) {
  std::vector<int> errs(staged.size());
  for (size_t i = 0; i < staged.size(); ++i) errs[i] = injected(testing::Step::Flush);
  // Every temporary still gets its own flush; issued side by side, the flushes share the file
  // system's journal commits instead of each waiting for one of its own.
  pool::for_each_index(staged.size(), [&](size_t i) {
    if (errs[i]) return;
    const Temp t = temp_of(*staged[i]);
    int fd = ::openat(t.dir, t.leaf.c_str(), O_RDONLY | O_CLOEXEC);
    int e = fd < 0 ? errno : barrier_flush(fd);
    if (fd >= 0) ::close(fd);
    errs[i] = e;
  });
  for (size_t i = 0; i < staged.size(); ++i)
    if (errs[i]) throw Error::io_errno(staged[i]->tmp, errs[i]);
}

Replaced finish_staged(Staged& s, std::string_view expected) {
  if (s.dir.fd() < 0) throw Error::invalid("batch", "a staged write was settled twice");
  Replaced out;
  Guard g{expected, &out.late};
  // Settled whatever the outcome: the temporary is renamed or removed.
  Folder dir = std::move(s.dir);
  Temp t = temp_of(s);
  t.dir = dir.fd();
  guarded_rename(t, g);
  out.hash = s.hash;
  return out;
}

void drop_staged(Staged& s) {
  if (s.dir.fd() < 0) return;
  temp_of(s).remove();
  s.dir.close();
}

namespace {

// The file replaced is freed off this thread, after the flushes (see platform::fs::hold).
struct Held {
  int fd;
  ~Held() { platform::fs::release_later(fd); }
};

// The rename is durable once the folder is; a failure here leaves a complete file either way.
// A folder this process may not read is held without read access and cannot be flushed.
void flush_folder(const Folder& dir) { full_flush_fd(dir.fd()); }

void write_durable(const std::string& target, std::string_view bytes, bool replace) {
  Place pl = place_of(target);
  Held held{replace ? platform::fs::hold(detail::join(pl.dir, pl.name)) : -1};
  Folder dir = open_folder(pl.dir);
  write_unhashed(pl, dir, bytes, full_flush_fd, replace);
  flush_folder(dir);
}

}  // namespace

struct Replacing::Flush {
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  void finish() {
    {
      std::lock_guard<std::mutex> l(lock);
      done = true;
    }
    wake.notify_all();
  }
};

void Replacing::wait() {
  if (!flush_) return;
  std::unique_lock<std::mutex> l(flush_->lock);
  flush_->wake.wait(l, [&] { return flush_->done; });
  l.unlock();
  flush_.reset();
}

namespace {

Replacing replace_soon(const std::string& target, std::string_view bytes, const std::string_view* expected) {
  // One thread for these folder flushes, apart from the closes: a writer waits for its flush.
  static platform::Worker* flusher = new platform::Worker;
  Place pl = place_of(target);
  Held held{platform::fs::hold(detail::join(pl.dir, pl.name))};
  Folder dir = open_folder(pl.dir);
  std::optional<std::string> late;
  Guard guard{expected ? *expected : std::string_view(), &late};
  write_unhashed(pl, dir, bytes, full_flush_fd, true, expected ? &guard : nullptr);
  auto done = std::make_shared<Replacing::Flush>();
  auto job = [dir_fd = dir.release(), fd = held.fd, done] {
    {
      Held again{fd};
      Folder folder{dir_fd};
      flush_folder(folder);
    }
    done->finish();
  };
  held.fd = -1;  // now the job's, as is the folder
  if (!flusher->submit(job)) job();
  Replacing r(hash_bytes(bytes), std::move(done));
  r.late = std::move(late);
  return r;
}

}  // namespace

Replacing write_atomic_soon(const std::string& target, std::string_view bytes) {
  return replace_soon(target, bytes, nullptr);
}

Replacing write_atomic_soon_expecting(const std::string& target, std::string_view bytes, std::string_view expected) {
  return replace_soon(target, bytes, &expected);
}

std::string write_atomic(const std::string& target, std::string_view bytes) {
  write_durable(target, bytes, true);
  return hash_bytes(bytes);
}

void replace_durably(const std::string& target, std::string_view bytes) { write_durable(target, bytes, true); }

std::string write_atomic_new(const std::string& target, std::string_view bytes) {
  write_durable(target, bytes, false);
  return hash_bytes(bytes);
}

}  // namespace norv::write
