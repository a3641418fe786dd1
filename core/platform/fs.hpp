// File-system calls that differ between platforms: the full and the barrier flush of an open
// file, a file's birth time, an advisory whole-file lock and whether a process is alive. Linux
// stands in with fsync, fdatasync, statx, flock and kill.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace norv::platform::fs {

// Flushes the file's data and metadata to stable storage; 0 or the errno value.
int full_fsync(int fd);
// A cheaper flush that only orders the data before later writes where the platform can;
// 0 or the errno value.
int barrier_fsync(int fd);

// Starts writing the file's dirty pages out without waiting, so that a later flush of many
// files finds most of the work done; 0 or the errno value (nothing to do where unsupported).
int start_writeback(int fd);

struct Timestamp {
  int64_t sec;
  uint32_t nsec;
};
// The birth time of the file at `path` (links followed), when the file system records one.
std::optional<Timestamp> birth_time(const std::string& path);

// Opens (creating when missing, mode 0666 before the umask) and locks the file exclusively,
// waiting for the lock; the open descriptor, or minus the errno value. Each call opens the file
// anew, so two calls exclude each other even from threads of one process.
int lock_exclusive(const std::string& path);
// The open of lock_exclusive without the lock: the descriptor, or minus the errno value. A final
// symbolic link is refused (ELOOP), never opened through.
int open_lock_file(const std::string& path);
// One exclusive lock attempt that never waits: 0, EWOULDBLOCK while another holds it, or the errno.
int try_lock_exclusive(int fd);
// The process that holds a lock on the file open at `fd`, as the system's lock table tells it;
// 0 when it cannot be told.
int64_t lock_holder(int fd);
// Releases the lock by closing the descriptor.
void unlock(int fd);

// Opens `path` for reading, `flags` (O_NONBLOCK, O_NOFOLLOW, O_DIRECTORY) added to O_RDONLY and
// O_CLOEXEC: the descriptor, or -1 with errno set.
int open_read(const std::string& path, int flags = 0);
// Opens /dev/null (for writing when `write`) to take the lowest free descriptor number; kept
// across exec, as a standard stream is. As open_read.
int open_null(bool write);
// Makes an empty file at `path` (0666 before the umask) unless one is there, which is kept;
// never through a final symbolic link. 0 or the errno value.
int make_file(const std::string& path);
// Removes the file or link at `path` (never a folder): 0, or -1 with errno set.
int remove_file(const std::string& path);
// Makes the folder `path` (0777 before the umask): 0, or -1 with errno set (EEXIST when
// anything is there).
int make_dir(const std::string& path);
// Makes the folder `path` and the missing folders above it; what failed, if anything.
std::error_code make_dirs(const std::string& path);
// Renames `from` to `to`, replacing what is there; what failed, if anything.
std::error_code rename_path(const std::string& from, const std::string& to);

// Opens the file at `path` for reading only when no part of the path is a symbolic link, in one
// call, so nothing can swap a part for a link between a check and the open: the descriptor, or
// -1 with errno set (ELOOP for a link; ENOSYS where the system cannot refuse links so).
int open_read_no_links(const std::string& path);

// Opens the folder `rel` ("" for `base` itself) below the open folder `base` for reading, never
// leaving `base` on the way: where the kernel can (openat2 with RESOLVE_BENEATH) a link that
// stays below is followed; elsewhere no part may be a link at all. The descriptor, or -1 with
// errno set: EXDEV or ELOOP for a way out (or a link refused), ENOENT, ENOTDIR as usual.
int open_dir_beneath(int base, const std::string& rel);
// Makes the folder `name` in the open folder `dir` (0777 before the umask); 0 (also when a
// folder or anything else is there already: the next open tells) or the errno value.
int make_dir_at(int dir, const std::string& name);
// Renames within or between open folders, never following a link of the names themselves;
// `replace` false: never over anything at the target (EEXIST), also where the file system has no
// rename that refuses. 0 or the errno value.
int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, bool replace);
// Removes the entry `name` (a file, a link itself, or an empty folder when `folder`) from the
// open folder; 0 or the errno value.
int remove_at(int dir, const std::string& name, bool folder);

// A reference to whatever `path` names now (a final link itself, not what it points to), or -1
// when nothing is there. A file replaced while it is held is freed when the hold is released, not
// by the rename: freeing a file's blocks can wait on the device (a discard), and that wait then
// leaves the replace.
int hold(const std::string& path);
// Closes `fd` (a hold, or any descriptor whose close nobody needs to wait for) on a background
// thread; -1 is ignored.
void release_later(int fd);

// What is at `path`, as stat (a final link followed) and lstat (a final link itself) tell it:
// 0, or -1 with errno set.
int status(const std::string& path, struct stat& st);
int link_status(const std::string& path, struct stat& st);
// The same for the entry `name` of the open folder `dir`, a final link itself.
int link_status_at(int dir, const char* name, struct stat& st);
// Whether the calling process may reach `path` so (F_OK, R_OK, W_OK, X_OK): 0, or -1 with
// errno set.
int can_access(const std::string& path, int mode);
// The absolute path with every link, `.` and `..` resolved, or nullopt with errno set.
std::optional<std::string> real_path(const std::string& path);
// What the link at `path` points to, or nullopt with errno set (EINVAL: no link).
std::optional<std::string> read_link(const std::string& path);

// A folder's entry as the listing gives it: its name and its type (a DT_ value; DT_UNKNOWN
// where the file system does not tell, and a look at the entry must).
struct DirEntry {
  std::string name;
  unsigned char type;
};
// The entries of the folder at `path` ("." and ".." left out) in the order the system lists them.
// `err` holds the errno of a failed open (`opened` false, no entries) or of a read that failed
// part way (the entries read before it kept).
struct DirListing {
  std::vector<DirEntry> entries;
  int err = 0;
  bool opened = false;
};
DirListing list_dir(const std::string& path);
// Every entry below the folder `root`, depth first in listing order, each folder before what it
// holds; a link is never entered. The entry's type is the listing's, or lstat's where the listing
// does not tell (DT_UNKNOWN once it has gone); `visit(abs, entry)` returns whether to enter it
// when it is a folder. A folder that may not be read (EACCES) is passed over; any other failure to
// list one ends the walk, and the result is false.
bool walk_tree(const std::string& root, const std::function<bool(const std::string& abs, const DirEntry& entry)>& visit);

// False only when no process of that id exists here; a process we may not signal is alive.
bool process_alive(int64_t pid);

}  // namespace norv::platform::fs
