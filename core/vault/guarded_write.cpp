// Guarded writes and read-modify-writes: the expected-hash check (and for an edit, the read it
// starts from) and the atomic replace under one hold of the vault's write lock, the record of
// the handle's own write (so the watcher recognises its echo) and the re-index of the path once
// the lock is released (beside the flush of the folder, which ends before the write returns).
// An edit makes its new rows while its replace waits for the disk and commits them once the
// bytes are in place.
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/platform/worker.hpp"
#include "core/vault/config.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/warning.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/write_lock.hpp"
#include "core/text/unicode.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "core/write/read.hpp"
#include "core/write/trash.hpp"

namespace norv {

namespace vault::testing {
std::function<void(std::string_view)> before_write;
}  // namespace vault::testing

namespace {

std::string current_hash(const std::string& abs) {
  struct stat st;
  return ::stat(abs.c_str(), &st) == 0 ? write::hash_file(abs) : std::string();
}

// A replace run on another thread, so that the thread holding the write lock can make the
// file's new index rows while the replace waits for the disk.
struct Replace {
  std::mutex lock;
  std::condition_variable wake;
  bool over = false;
  std::optional<write::Replacing> done;
  std::exception_ptr failed;

  void finish(std::optional<write::Replacing> r, std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> l(lock);
      if (r) done.emplace(std::move(*r));
      failed = std::move(e);
      over = true;
    }
    wake.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(lock);
    wake.wait(l, [&] { return over; });
  }
};

// One thread for these replaces: the file's write, flush and rename, nothing else.
platform::Worker& replacer() {
  static platform::Worker* w = new platform::Worker;
  return *w;
}

// The guarded replace of bytes whose hash is `expected`; Changed names the vault path.
write::Replacing replace_expecting(std::string_view path, const std::string& abs, std::string_view bytes,
                                  std::string_view expected) {
  try {
    return write::write_atomic_soon_expecting(abs, bytes, expected);
  } catch (const Error& e) {
    if (e.kind() == error::Kind::Changed) throw Error::changed(path, e.current_hash());
    throw;
  }
}

// What another program wrote into the replaced file while it was being replaced is kept, not lost.
void keep_late(const std::string& root, std::string_view path, const std::optional<std::string>& late) {
  if (!late) return;
  const std::string kept = write::keep_version(root, path, *late);
  vault::emit_warning({"norv_core::vault", "a file changed while it was replaced; the replaced version is kept",
                       {{"path", std::string(path)}, {"kept", kept}}});
}

std::shared_ptr<Replace> replace_elsewhere(std::string_view path, const std::string& abs, const std::string& bytes,
                                           const std::string& expected) {
  auto r = std::make_shared<Replace>();
  auto job = [r, path = std::string(path), abs, bytes, expected] {
    try {
      r->finish(replace_expecting(path, abs, bytes, expected), nullptr);
    } catch (...) {
      r->finish(std::nullopt, std::current_exception());
    }
  };
  if (!replacer().submit(job, 1)) return nullptr;
  return r;
}

// Waits for the replace on every way out, so that it never outlives the bytes and path it names.
struct ReplaceWaiter {
  std::shared_ptr<Replace> r;
  ~ReplaceWaiter() {
    if (r) r->wait();
  }
};

}  // namespace

std::string Vault::write(std::string_view path, std::string_view bytes, const std::optional<std::string>& if_match) {
  if (vault::testing::before_write) vault::testing::before_write(path);
  const std::string abs = abs_path(path);
  vault::check_parents_inside(root_, path);
  // A configuration file this program could not read back would stop every later command.
  vault::config::refuse_unreadable_config(root_, path, bytes);
  std::string hash;
  // The folder's flush runs beside the re-index; the write is durable before this returns.
  std::optional<write::Replacing> replacing;
  {
    // The compare and the replace as one step for every norv writer of this vault.
    vault::WriteLock lock(root_);
    // A link to a file outside the vault is refused rather than replaced by a file of its own.
    vault::check_inside_resolved_root(root_, path);
    if (if_match) {
      std::string current = current_hash(abs);
      if (current != *if_match) throw Error::changed(path, current);
    }
    if (if_match && if_match->empty()) {
      // A creation: a file that another program made meanwhile is not replaced either.
      try {
        hash = write::write_atomic_new(abs, bytes);
      } catch (const Error& e) {
        if (e.kind() != error::Kind::AlreadyExists) throw;
        throw Error::changed(path, current_hash(abs));
      }
    } else if (if_match) {
      // Another program's save that lands while this one is written is not replaced either.
      replacing.emplace(replace_expecting(path, abs, bytes, *if_match));
      hash = replacing->hash;
    } else {
      replacing.emplace(write::write_atomic_soon(abs, bytes));
      hash = replacing->hash;
    }
  }
  if (replacing) keep_late(root_, path, replacing->late);
  after_write(path, hash);
  if (replacing) replacing->wait();
  return hash;
}

void Vault::after_write(std::string_view path, const std::string& hash) {
  remember_write(path, hash);
  try {
    reindex_path(path, true);
  } catch (const Error& e) {
    // The write itself succeeded; the watcher or the next command's re-index repairs the row,
    // and without the echo entry the watcher does not skip it.
    forget_echo(path);
    vault::emit_warning({"norv_core::vault", "indexing a write failed; the watcher reindexes it",
                         {{"err", e.what()}, {"path", std::string(path)}}});
    vault::warn_index_behind("writing " + std::string(path), e);
  } catch (const std::exception& e) {
    // Out of memory while indexing a note that is written already: the write is not failed for
    // it. The next command's re-index takes the note up again.
    if (!error::out_of_memory(e)) throw;
    forget_echo(path);
    index().mark_stale();
    vault::warn_index_behind("writing " + std::string(path), error::kOutOfMemory);
  }
}

std::string Vault::edit(std::string_view path, const EditFn& fn, const std::optional<std::string>& if_match,
                        bool must_exist) {
  return edit_locked(path, fn, if_match, must_exist, false);
}

std::string Vault::edit_text(std::string_view path, const std::function<std::string(const std::string&)>& fn,
                             const std::optional<std::string>& if_match) {
  return edit_locked(path, [&](const std::optional<std::string>& current) { return fn(*current); }, if_match, true, true);
}

std::string Vault::edit_locked(std::string_view path, const EditFn& fn, const std::optional<std::string>& if_match,
                               bool must_exist, bool utf8) {
  const std::string abs = abs_path(path);
  vault::check_parents_inside(root_, path);
  std::string hash;
  std::optional<write::Replacing> replacing;
  bool indexed = false;
  {
    // The read, the compare and the replace as one step for every norv writer of this vault.
    std::optional<vault::WriteLock> lock(std::in_place, root_);
    vault::check_inside(root_, path);
    std::optional<std::string> current;
    write::FileBytes r = write::read_whole(abs);
    if (r.err == ENOENT && !r.opened) {
      if (must_exist) throw Error::no_such_file(path);
    } else if (r.err) {
      throw write::read_failure(abs, r);
    } else {
      current = std::move(r.bytes);
    }
    if (utf8 && !text::valid_utf8(*current)) throw Error::invalid(path, "file is not valid UTF-8");
    const std::string read_hash = current ? write::hash_bytes(*current) : std::string();
    if (if_match && *if_match != read_hash) throw Error::changed(path, read_hash);
    std::optional<std::string> next = fn(current);
    if (!next || (current && *next == *current)) return read_hash;
    if (vault::testing::before_write) vault::testing::before_write(path);
    vault::config::refuse_unreadable_config(root_, path, *next);
    // Programs other than norv do not take the lock: a change of theirs since the read, up to
    // the replace itself, is reported, not overwritten.
    if (!current) {
      try {
        hash = write::write_atomic_new(abs, *next);
      } catch (const Error& e) {
        if (e.kind() != error::Kind::AlreadyExists) throw;
        throw Error::changed(path, current_hash(abs));
      }
    } else {
      if (auto r = replace_elsewhere(path, abs, *next, read_hash)) {
        ReplaceWaiter waiter{r};
        // The rows are written while the replace runs and committed only once the bytes are in
        // place; the lock goes as soon as both the replace and the rows are done.
        indexed = reindex_beside(path, std::move(*next), [&] {
          r->wait();
          if (r->failed) return false;
          remember_write(path, r->done->hash);
          lock.reset();
          return true;
        });
        r->wait();
        if (r->failed) std::rethrow_exception(r->failed);
        replacing.emplace(std::move(*r->done));
      } else {
        replacing.emplace(replace_expecting(path, abs, *next, read_hash));
      }
      hash = replacing->hash;
    }
  }
  if (replacing) keep_late(root_, path, replacing->late);
  if (!indexed) after_write(path, hash);
  if (replacing) replacing->wait();
  return hash;
}

}  // namespace norv
