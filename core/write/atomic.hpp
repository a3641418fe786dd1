// Atomic writes. Files in the vault are only ever replaced whole and atomically (temporary file
// beside the target, flush, rename, folder sync), or not at all; a guarded write replaces only
// the bytes the caller decided on. Works on absolute paths; knows nothing of the index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::write {

// The flush step given the open temporary file descriptor; returns 0 or an errno value.
using FlushStep = std::function<int(int fd)>;

// Atomic replace of `abs_target` by `bytes` with a full flush and a folder sync; returns the hash.
// A replaced file keeps its permission bits; a new file gets 0666 minus the umask.
std::string write_atomic(const std::string& abs_target, std::string_view bytes);
// write_atomic whose last step, the flush of the folder that makes the rename durable, runs on a
// background thread while the caller goes on (to index the file, say). The replace is durable
// once wait() returns; the destructor waits as well.
class Replacing {
 public:
  struct Flush;
  Replacing(std::string hash, std::shared_ptr<Flush> flush) : hash(std::move(hash)), flush_(std::move(flush)) {}
  Replacing(Replacing&&) = default;
  Replacing& operator=(Replacing&&) = delete;
  ~Replacing() { wait(); }
  void wait();

  std::string hash;
  // As Replaced::late, for write_atomic_soon_expecting.
  std::optional<std::string> late;

 private:
  std::shared_ptr<Flush> flush_;
};
Replacing write_atomic_soon(const std::string& abs_target, std::string_view bytes);
// write_atomic_soon under the guard of write_atomic_expecting (`expected` not empty: the target
// must hold those bytes; Error::Changed otherwise, the target untouched).
Replacing write_atomic_soon_expecting(const std::string& abs_target, std::string_view bytes, std::string_view expected);
// write_atomic for a file no hash identifies (a large device-local record saved often): the
// same flushes, without hashing the bytes.
void replace_durably(const std::string& abs_target, std::string_view bytes);
// Like write_atomic, but never replaces: when anything is at the target, or appears there before
// the rename, nothing is written and the result is Error::AlreadyExists carrying the target.
std::string write_atomic_new(const std::string& abs_target, std::string_view bytes);
// The same with the caller's flush step and no folder sync.
std::string write_atomic_with(const std::string& abs_target, std::string_view bytes, const FlushStep& flush);

struct Replaced {
  std::string hash;  // of the bytes written
  // The replaced file's bytes when they changed after the last look at them: a program that
  // does not take the vault's write lock still had the file open and wrote to it in that
  // instant. The caller keeps them.
  std::optional<std::string> late;
};
// write_atomic_with that replaces only what the caller decided on: after the flush the target
// must still hold the bytes whose content hash is `expected` ("" for no file, and then nothing
// that appeared meanwhile is replaced). Otherwise Error::Changed carrying the target and its
// current hash, and the target is untouched. The replace is an exchange, and what it displaced
// must be the very file compared: another program's save renamed over the target in between
// goes back to the path (Error::Changed). Where the file system has no exchange, the target's
// identity, size and change time are compared once more just before the rename.
Replaced write_atomic_expecting(const std::string& abs_target, std::string_view bytes, const FlushStep& flush,
                                std::string_view expected);

// An open folder descriptor with one owner: closed once, by whoever holds it last.
class Folder {
 public:
  Folder() = default;
  explicit Folder(int fd) : fd_(fd) {}
  Folder(Folder&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Folder& operator=(Folder&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { close(); }
  int fd() const { return fd_; }
  // The descriptor, no longer owned here.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();

 private:
  int fd_ = -1;
};

// A write batch's atomic write in two steps, so that many files share one flush pass: the
// temporary is written beside the target and closed unflushed; once every temporary of the
// batch is durable (flush_staged), finish_staged renames it over the target under the same
// guard as write_atomic_expecting.
// Every write holds the target's folder open from the temporary's creation on and makes,
// renames and removes the temporary relative to it, so that a move of the folder (or of one
// above it) never carries the temporary out of the writer's reach. A write whose folder no
// longer sits at its path when the rename is due does not happen: the temporary is removed
// wherever the folder went, and the error is Error::Changed (a guarded write, carrying the
// target path's current hash) or Error::Io.
struct Staged {
  std::string tmp;     // absolute path of the temporary, as made
  std::string target;  // absolute path it replaces
  std::string hash;    // of the bytes written
  Folder dir;          // the folder the temporary is in; closed once it is renamed or dropped
};
// Error::Io carrying the temporary (removed again) when it cannot be written whole.
Staged stage_atomic(const std::string& abs_target, std::string_view bytes);
// The barrier flush of every listed temporary: all of them are written before the first flush,
// so the file system commits them together. Error::Io carrying the first that fails.
void flush_staged(const std::vector<const Staged*>& staged);
// Only for a temporary that flush_staged made durable. Error::Changed as write_atomic_expecting
// (the temporary removed), or Error::Io; on every failure the target is untouched. Settles it:
// a second finish or drop does nothing to the disk (finish: Error::Invalid).
Replaced finish_staged(Staged& s, std::string_view expected);
// Removes a temporary that will not be renamed.
void drop_staged(Staged& s);

// The temporary name an atomic write of `name` uses: "." name ".norv-tmp-" pid "-" random in hex,
// with the name cut (on a character boundary) so the whole stays within 255 bytes.
std::string temp_name(std::string_view name, int64_t pid, uint64_t random);
// The process id in a file name temp_name made; 0 when the name is not one.
int64_t temp_writer(std::string_view file_name);
// Removes the file at `abs` when it is the temporary of an atomic write whose writer is gone:
// the process named in it runs no more here, or it was last written over a day ago. Only a plain
// file so named is removed, never one reached through a link; true when it was.
bool remove_abandoned_temp(const std::string& abs);

// Full flush of an open file, retried while interrupted; 0 or the errno value.
int full_flush_fd(int fd);
// Barrier flush of an open file, falling back to the full flush; 0 or the errno value.
int barrier_flush(int fd);
// Opens the file read-only and flushes it fully; Error::Io carrying the path.
void full_flush(const std::string& abs_path);
// One fsync of the folder; Error::Io carrying the path.
void sync_dir(const std::string& abs_dir);

namespace testing {
// The steps of an atomic write at which a test can make it fail. PutBack: the exchange of a
// guarded replace that puts another program's save back at the target.
enum class Step { Create, Write, Flush, Rename, PutBack };
// Called before each step; a non-zero result is taken as that step's errno. nullptr disables.
// In write_atomic_expecting the rename's call comes after the compare.
using FailHook = int (*)(Step);
void set_fail_hook(FailHook hook);
// Makes guarded replaces act as on a file system without an atomic exchange.
void set_no_exchange(bool on);
}  // namespace testing

}  // namespace norv::write
