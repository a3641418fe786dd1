// The vault handle: opening it (with the seeds of .norv/ and its ignore list), the reads of its
// files, the record of its own writes that tells the watcher's echoes apart, and its guarded writes.
#include "core/vault/vault.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "core/error.hpp"
#include "core/index/notice.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/worker.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/config.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/schema_file.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/warning.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/atomic.hpp"
#include "core/write/within.hpp"
#include "core/write/hash.hpp"
#include "core/write/read.hpp"
#include "core/write/trash.hpp"

namespace norv {

namespace vault {

const std::string_view kGitignoreSeed =
    "# Derived, disposable, machine-local. Never commit or sync these.\n"
    "cache.sqlite3\ncache.sqlite3-wal\ncache.sqlite3-shm\nlocks/\ntrash/\npublish/\nthumbs/\nlinks/\ncache/\n"
    "conflicts/\nwindow.json\nlocal.json\nenv.json\n";

std::vector<std::string> missing_gitignore_entries(std::string_view text) {
  static const char* kRequired[] = {"thumbs/", "links/", "cache/", "conflicts/"};
  std::vector<std::string_view> lines;
  size_t b = 0;
  while (b <= text.size()) {
    size_t nl = text.find('\n', b);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text::trim_unicode_ws(text.substr(b, nl - b)));
    b = nl + 1;
  }
  std::vector<std::string> missing;
  for (const char* e : kRequired) {
    std::string neg = std::string("!") + e;
    bool present = false;
    for (auto l : lines)
      if (l == e || l == neg) present = true;
    if (!present) missing.emplace_back(e);
  }
  return missing;
}

}  // namespace vault

namespace {

// Whether the file is missing; any other failure to look at it ends the open, so a file that
// exists but cannot be read is never overwritten by its seed.
bool missing(const std::string& path) {
  struct stat st;
  if (platform::fs::link_status(path, st) == 0) return false;
  if (errno == ENOENT) return true;
  throw Error::io_errno(path, errno);
}

// A seed never replaces a file another norv process made (and perhaps edited) since the check.
void seed(const std::string& path, std::string_view text) {
  try {
    write::write_atomic_new(path, text);
  } catch (const Error& e) {
    if (e.kind() != error::Kind::AlreadyExists) throw;
  }
}

// A failed read reads as EIO, as it did when this went through a stream; a folder as a folder.
std::string read_file(const std::string& path, int& err, bool* regular = nullptr) {
  write::FileBytes r = write::read_whole(path);
  err = r.err && r.opened && r.err != EISDIR ? EIO : r.err;
  if (regular) *regular = r.regular;
  return std::move(r.bytes);
}

// Each left-out line of .norv/ignore is told once per process, however often the vault opens.
void tell_skipped_ignore_lines(const Vault& v) {
  static std::mutex mu;
  static std::set<std::string> told;
  for (const auto& [line, why] : vault::skipped_lines(v.ignores(), v.config().ignore_lines)) {
    std::string text = "warning: .norv/ignore line " + std::to_string(line) + " is left out: " + why;
    {
      std::lock_guard lock(mu);
      if (!told.insert(v.root() + '\n' + text).second) continue;
    }
    index::notice(text);
  }
}

}  // namespace

Vault::~Vault() = default;

std::shared_ptr<Vault> Vault::open_with(const std::string& root, const std::optional<std::string>& index_path) {
  std::shared_ptr<Vault> v(new Vault());
  v->inferred_types_ = std::make_unique<vault::InferredTypes>();
  if (root.find('\0') != std::string::npos) throw Error::io(root, "file name contains a NUL byte");
  auto real = platform::fs::real_path(root);
  if (!real) throw Error::io_errno(root, errno);
  v->root_ = std::move(*real);
  write::contain_within(v->root_);
  const std::string norv_dir = v->root_ + "/.norv";
  if (std::error_code ec = platform::fs::make_dirs(norv_dir)) throw Error::io(norv_dir, ec);

  const std::string yaml = norv_dir + "/vault.yaml";
  if (missing(yaml)) seed(yaml, vault::config::kSeedText);

  const std::string gi = norv_dir + "/.gitignore";
  int gi_err;
  std::string gi_text = read_file(gi, gi_err);
  // Read first and look only when that fails: a link to nowhere is not a missing file. Another
  // norv opening the same new vault may make the file between the read and the look, or beat
  // this one to the seed: then what it made is read.
  if (gi_err == ENOENT) {
    if (missing(gi)) seed(gi, vault::kGitignoreSeed);
    gi_text = read_file(gi, gi_err);
  }
  {
    std::string& text = gi_text;
    if (gi_err || !text::valid_utf8(text)) throw Error::io_errno(gi, gi_err ? gi_err : EILSEQ);
    auto need = vault::missing_gitignore_entries(text);
    if (!need.empty()) {
      if (text.empty() || text.back() != '\n') text += '\n';
      for (auto& e : need) text += e + "\n";
      write::write_atomic(gi, text);
    }
  }

  std::string yaml_text;
  v->config_ = VaultConfig::load(yaml, yaml_text);
  if (v->config_.version >= 2) throw Error::newer_vault(v->root_);
  vault::config::import_daily_notes(v->root_, yaml, yaml_text, v->config_);

  v->index_ = index_path ? index::Index::open(*index_path) : index::Index::open(norv_dir + "/cache.sqlite3", true);
  v->schema_ = vault::load_schema(v->root_);  // an unreadable schema file fails the open
  v->ignores_ = vault::Ignores::create(v->config_.ignore);
  tell_skipped_ignore_lines(*v);
  return v;
}

std::string Vault::abs_path(std::string_view p) const { return vault::abs_path(root_, p); }

std::string Vault::read(std::string_view p) const {
  // Every reader comes through here, so a link out of the vault is refused for all of them.
  // A path of plain names below the resolved root, opened by a call that refuses a link on any
  // part of the way, is inside: one system call instead of a look at each part, and nothing
  // can be swapped in between. Any failure there is judged the thorough way.
  if (vault::plain_parts(p)) {
    int fd = platform::fs::open_read_no_links(abs_path(p));
    if (fd >= 0) {
      write::FileBytes r = write::read_whole_fd(fd);
      if (r.err) throw write::read_failure(abs_path(p), r);
      return std::move(r.bytes);
    }
  }
  vault::check_inside_resolved_root(root_, p);
  std::string abs = abs_path(p);
  int err;
  bool regular = true;
  std::string bytes = read_file(abs, err, &regular);
  if (!regular) throw Error::io(abs, "not a regular file");
  if (err == ENOENT) throw Error::no_such_file(p);
  if (err) throw Error::io_errno(abs, err);
  return bytes;
}

std::string Vault::read_to_string(std::string_view p) const {
  std::string bytes = read(p);
  if (!text::valid_utf8(bytes)) throw Error::invalid(p, "file is not valid UTF-8");
  return bytes;
}

void Vault::remember_write(std::string_view p, std::string_view hash) {
  std::lock_guard lock(last_written_mu_);
  last_written_[std::string(p)] = std::string(hash);
}

bool Vault::take_own_write(std::string_view p, std::string_view hash) {
  std::lock_guard lock(last_written_mu_);
  auto it = last_written_.find(std::string(p));
  if (it == last_written_.end()) return false;
  bool own = it->second == hash;
  last_written_.erase(it);
  return own;
}

bool Vault::is_own_echo(std::string_view p, std::string_view hash) const {
  std::lock_guard lock(last_written_mu_);
  auto it = last_written_.find(std::string(p));
  return it != last_written_.end() && it->second == hash;
}

void Vault::forget_echo(std::string_view p) {
  std::lock_guard lock(last_written_mu_);
  last_written_.erase(std::string(p));
}

// Guarded writes and read-modify-writes: the expected-hash check (and for an edit, the read it
// starts from) and the atomic replace under one hold of the vault's write lock, the record of
// the handle's own write (so the watcher recognises its echo) and the re-index of the path once
// the lock is released (beside the flush of the folder, which ends before the write returns).
// An edit makes its new rows while its replace waits for the disk and commits them once the
// bytes are in place.

namespace vault::testing {
std::function<void(std::string_view)> before_write;
}  // namespace vault::testing

namespace {

std::string current_hash(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 ? write::hash_file(abs) : std::string();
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
