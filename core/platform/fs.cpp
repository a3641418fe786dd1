// Flushes, birth times, advisory locks and process checks through the Linux calls.
#include "core/platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/platform/worker.hpp"

namespace norv::platform::fs {

int full_fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int barrier_fsync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

int start_writeback(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno; }

std::optional<Timestamp> birth_time(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0) return std::nullopt;
  if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  return Timestamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}

int hold(const std::string& path) {
  // O_PATH: no read permission needed, never blocks (a FIFO), never follows a final link.
  return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Past this many waiting closes the caller closes its own: a device slower than the writes
// then slows the writes, instead of piling up open files.
constexpr size_t kMaxWaitingCloses = 64;

void release_later(int fd) {
  if (fd < 0) return;
  static Worker* closer = new Worker;
  if (!closer->submit([fd] { ::close(fd); }, kMaxWaitingCloses)) ::close(fd);
}

int lock_exclusive(const std::string& path) {
  int fd = open_lock_file(path);
  if (fd < 0) return fd;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

int open_lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  // A lock file that exists can be locked through a read-only descriptor too. One that does not
  // exist fails for the reason it could not be made.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    const int made = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) errno = made;
  }
  if (fd < 0) return -errno;
  return fd;
}

int try_lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

int64_t lock_holder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  FILE* f = std::fopen("/proc/locks", "re");
  if (!f) return 0;
  // Lines like "3: FLOCK  ADVISORY  WRITE 4242 fd:01:1234567 0 EOF"; a waiter's has "->" after
  // the number. The device is told in hex, the inode in decimal. A layered file system may tell
  // another device than fstat: the inode alone is the fallback.
  int64_t exact = 0, by_inode = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char kind[16], how[16], mode[16];
    long long pid;
    unsigned maj, min;
    unsigned long long ino;
    const char* p = std::strchr(line, ':');
    if (!p || std::strstr(line, "->")) continue;
    if (std::sscanf(p + 1, " %15s %15s %15s %lld %x:%x:%llu", kind, how, mode, &pid, &maj, &min, &ino) != 7) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || ino != uint64_t(st.st_ino) || pid <= 0) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev)) exact = pid;
    else if (!by_inode) by_inode = pid;
  }
  std::fclose(f);
  return exact ? exact : by_inode;
}

void unlock(int fd) {
  if (fd >= 0) ::close(fd);
}

int open_read(const std::string& path, int flags) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags); }

int open_null(bool write) { return ::open("/dev/null", write ? O_WRONLY : O_RDONLY); }

int make_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int remove_file(const std::string& path) { return ::unlink(path.c_str()); }

int make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0777); }

std::error_code make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec;
}

std::error_code rename_path(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

int open_read_no_links(const std::string& path) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // a FIFO must not hang the open
  how.resolve = RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

namespace {

// The walk for kernels without openat2: one part at a time, none of them a link.
int open_dir_walk(int base, const std::string& rel) {
  int fd = ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t i = 0; i < rel.size();) {
    size_t slash = rel.find('/', i);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ::close(fd);
      errno = EXDEV;
      return -1;
    }
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == EACCES) next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(fd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    fd = next;
  }
  return fd;
}

}  // namespace

int open_dir_beneath(int base, const std::string& rel) {
  const char* p = rel.empty() ? "." : rel.c_str();
#ifdef SYS_openat2
  struct open_how how {};
  how.resolve = RESOLVE_BENEATH;
  for (uint64_t flags : {uint64_t(O_RDONLY), uint64_t(O_PATH)}) {
    how.flags = flags | O_DIRECTORY | O_CLOEXEC;
    long fd;
    do fd = ::syscall(SYS_openat2, base, p, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    // A folder this process may not list is still one it may write into.
    if (errno == EACCES) continue;
    if (errno != ENOSYS && errno != EPERM) return -1;
    break;
  }
  if (errno == EACCES) return -1;
#endif
  return open_dir_walk(base, rel);
}

int make_dir_at(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, bool replace) {
  if (replace) return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No refusing rename here: a look just before it is the best left.
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

int remove_at(int dir, const std::string& name, bool folder) {
  return ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

int status(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st); }

int link_status(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st); }

int link_status_at(int dir, const char* name, struct stat& st) { return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW); }

int can_access(const std::string& path, int mode) { return ::access(path.c_str(), mode); }

std::optional<std::string> real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> read_link(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, size_t(n));
}

DirListing list_dir(const std::string& path) {
  DirListing out;
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    out.err = errno;
    return out;
  }
  out.opened = true;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.entries.push_back({std::string(name), e->d_type});
    errno = 0;
  }
  out.err = errno;
  ::closedir(d);
  return out;
}

bool walk_tree(const std::string& root, const std::function<bool(const std::string& abs, const DirEntry& entry)>& visit) {
  DirListing listed = list_dir(root);
  if (!listed.opened) return listed.err == EACCES;
  const std::string base = root.empty() || root.back() == '/' ? root : root + "/";
  for (DirEntry& e : listed.entries) {
    const std::string abs = base + e.name;
    if (e.type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(abs.c_str(), &st) == 0)
        e.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (visit(abs, e) && e.type == DT_DIR && !walk_tree(abs, visit)) return false;
  }
  return listed.err == 0;
}

bool process_alive(int64_t pid) {
  if (pid <= 0 || pid != int64_t(pid_t(pid))) return false;
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace norv::platform::fs
