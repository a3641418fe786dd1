// SQLite connection and statement cache of the index.
#include "core/index/db.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/fs.hpp"
#include "sqlite3.h"

#include "core/error.hpp"
#include "core/index/links.hpp"
#include "core/index/vfs.hpp"
#include "core/types/note.hpp"

namespace norv::index {

namespace {

// The system's reason a write of the database could not be done, where it has one the user can
// act on; 0 otherwise. SQLite says "disk I/O error" or "attempt to write a readonly database"
// for all of them.
bool nameable(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS || err == EACCES || err == EPERM; }

int os_cause(sqlite3* db, int code) {
  if (code == SQLITE_FULL) return ENOSPC;
  if (code == SQLITE_IOERR || code == SQLITE_CANTOPEN) {
    if (int err = sqlite3_system_errno(db); nameable(err)) return err;
  }
  if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN) return 0;
  // Opened read-only, or a journal not made, because the file or its folder refuses writes:
  // ask which.
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  if (!file || !*file) return 0;
  if (platform::fs::can_access(file, W_OK) != 0 && nameable(errno)) return errno;
  std::string dir(file);
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  if (platform::fs::can_access(dir, W_OK) != 0 && nameable(errno)) return errno;
  return 0;
}

// A failed call's error: SQLite's own message, or the cause named as for any other file when
// the system gave one.
Error failure(sqlite3* db, int rc, std::string message) {
  const int code = rc & 0xff;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    // Found damaged at any statement, not only at open: the file is named with the way out, so
    // that no caller passes the damage off as a fault of its query.
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (file && *file)
      return Error::index("the index " + error::display_path(file) + " is damaged (" + message +
                              "); remove it and the index is rebuilt from the notes",
                          code);
  }
  const int err = os_cause(db, code);
  if (!err) return Error::index(message, code);
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  return Error::index(Error::io_errno(file && *file ? file : "the index", err).message(), code, err);
}

// A database file that can never be opened as one, whatever is retried: a folder, or a link
// where links are refused. Named, with the way out; nothing else is.
std::optional<Error> unopenable(const std::string& file, int rc) {
  // A URI (a reader's variant of an open) names the same file as a plain open before it.
  if ((rc & 0xff) != SQLITE_CANTOPEN || file.starts_with("file:")) return std::nullopt;
  struct stat st;
  if (platform::fs::link_status(file, st) != 0) return std::nullopt;
  const char* what = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a folder" : nullptr;
  if (!what) return std::nullopt;
  return Error::index("the index " + error::display_path(file) + " is " + what +
                          ", not a database file; remove it and the index is rebuilt from the notes",
                      SQLITE_CANTOPEN);
}

}  // namespace

// ---- Stmt ---------------------------------------------------------------------------------------

Stmt::Stmt(Stmt&& o) noexcept : conn_(o.conn_), st_(o.st_), in_use_(o.in_use_) {
  o.st_ = nullptr;
  o.in_use_ = nullptr;
}

Stmt::~Stmt() {
  if (!st_) return;
  if (!in_use_) {
    sqlite3_finalize(st_);
    return;
  }
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  *in_use_ = false;
}

void Stmt::fail() const { conn_->fail(); }

Stmt& Stmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  if (sqlite3_bind_double(st_, i, v) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  if (sqlite3_bind_text64(st_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail();
  return *this;
}
Stmt& Stmt::bind_static(int i, std::string_view v) {
  if (sqlite3_bind_text64(st_, i, v.data() ? v.data() : "", v.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    fail();
  return *this;
}
Stmt& Stmt::bind(int i, const std::optional<std::string>& v) {
  return v ? bind(i, std::string_view(*v)) : bind(i, nullptr);
}
Stmt& Stmt::bind_blob(int i, std::string_view v) {
  if (sqlite3_bind_blob64(st_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind(int i, std::nullptr_t) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail();
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message belongs to the failed step; read it before the reset clears it.
  Error e = failure(conn_->raw(), rc, sqlite3_errmsg(conn_->raw()));
  sqlite3_reset(st_);
  throw e;
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Stmt::columns() const { return sqlite3_column_count(st_); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int Stmt::col_type(int col) const { return sqlite3_column_type(st_, col); }
int64_t Stmt::col_int(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::col_double(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::col_text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
std::string_view Stmt::col_view(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}
std::optional<std::string> Stmt::col_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return col_text(col);
}
std::optional<int64_t> Stmt::col_opt_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return col_int(col);
}

// ---- Connection ---------------------------------------------------------------------------------

namespace {

// phrase_hits(table): a bit per phrase of the MATCH expression (phrase i is bit i, up to 63
// phrases; NULL beyond), set when the current row holds that phrase. One OR query then yields
// every phrase's own rows beside the row's rank.
void phrase_hits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  int n = api->xPhraseCount(fts);
  if (n > 63) {
    sqlite3_result_null(ctx);
    return;
  }
  int64_t mask = 0;
  for (int i = 0; i < n; ++i) {
    Fts5PhraseIter it;
    int col = -1, off = -1;
    int rc = api->xPhraseFirst(fts, i, &it, &col, &off);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    if (col >= 0) mask |= int64_t{1} << i;
  }
  sqlite3_result_int64(ctx, mask);
}

// False when the lookup could not be compiled (the schema could not be read): tried again later.
bool add_phrase_hits(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  // Without it a query naming the function fails, and its callers fall back to plain queries.
  if (api) api->xCreateFunction(api, "phrase_hits", nullptr, phrase_hits, nullptr);
  return true;
}

// relative_target(src, target) and folder_target(src, target): links::relative_target and
// links::folder_target, NULL for nothing or for arguments that are not text.
template <std::optional<std::string> (*Target)(std::string_view, std::string_view)>
void target_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = [](sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p ? p : "", size_t(sqlite3_value_bytes(v)));
  };
  try {
    if (auto r = Target(text(argv[0]), text(argv[1])))
      sqlite3_result_text64(ctx, r->data(), r->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else
      sqlite3_result_null(ctx);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// external_target(d): 1 when the link target d has a URL scheme (types::is_external_target).
void external_target(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view s(p ? p : "", p ? size_t(sqlite3_value_bytes(argv[0])) : 0);
  sqlite3_result_int(ctx, types::is_external_target(s) ? 1 : 0);
}

// leaf_name(d): the text after the last "/" of d, all of d without one, NULL for NULL: what the
// leaf index's replace-and-rtrim expression gives for a path, in one pass.
void leaf_name(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!p) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view s(p, size_t(sqlite3_value_bytes(argv[0])));
  const size_t slash = s.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? s : s.substr(slash + 1);
  sqlite3_result_text64(ctx, leaf.data(), leaf.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& path, int flags) {
  // Before SQLite's first use in the process (later it is refused and the defaults stay): no
  // page cache made in advance, and the small-allocation arena sized per connection below.
  // SQLite would otherwise write twenty page buffers and 48 KB of arena for each connection at
  // once, a page fault per 4 KB, while a short read touches a handful of pages.
  static const bool configured = [] {
    bool ok = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
    return sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0) == SQLITE_OK && ok;
  }();
  (void)configured;
  vfs::install();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = failure(db, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    if (auto why = unopenable(path, rc)) throw *why;
    throw e;
  }
  // The arena spares a heap allocation for most small ones (a search over many notes makes
  // thousands). A reader gets a quarter of SQLite's usual size, which holds what one query keeps
  // at a time; the writer, running whole re-indexes, the usual size.
  if (flags & SQLITE_OPEN_READWRITE) sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 1200, 40);
  else sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 1200, 10);
  sqlite3_extended_result_codes(db, 0);
  sqlite3_create_function_v2(db, "relative_target", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             target_function<links::relative_target>, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "folder_target", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             target_function<links::folder_target>, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "external_target", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             external_target, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "leaf_name", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, leaf_name,
                             nullptr, nullptr, nullptr);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  for (auto& e : lru_) sqlite3_finalize(e.st);
  sqlite3_close_v2(db_);
}

void Connection::fail() const { throw failure(db_, sqlite3_errcode(db_), sqlite3_errmsg(db_)); }

namespace {
// Ends the snapshot's transaction after a failure; a rollback that fails too leaves nothing more
// to undo.
void rollback_quietly(Connection& db) {
  try {
    db.exec("ROLLBACK");
  } catch (const Error&) {
  }
}
}  // namespace

ReadSnapshot::ReadSnapshot(Connection& c) : db_(c) {
  // On a connection that has not read the schema yet, the read starts here, with a header field
  // that needs no schema: SQLite reads the schema in a read transaction of its own unless one is
  // open, and a reader without a writer attached reads every page afresh in each new one.
  db_.exec("BEGIN");
  if (db_.functions_added_) return;
  try {
    db_.exec("PRAGMA user_version");
  } catch (const Error&) {
    rollback_quietly(db_);
    throw;
  }
}

ReadSnapshot::~ReadSnapshot() {
  try {
    db_.exec("COMMIT");
  } catch (const Error&) {
    rollback_quietly(db_);
  }
}

void Connection::exec(const char* sql) {
  char* err = nullptr;
  if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    Error e = failure(db_, rc, err ? err : sqlite3_errmsg(db_));
    sqlite3_free(err);
    throw e;
  }
}

void Connection::evict() {
  // Drop the least recently used statement nobody holds; held ones stay even past the limit.
  for (auto it = lru_.end(); it != lru_.begin();) {
    --it;
    if (!it->in_use) {
      by_sql_.erase(it->sql);
      sqlite3_finalize(it->st);
      lru_.erase(it);
      return;
    }
  }
}

Stmt Connection::prepare(std::string_view sql) {
  if (!functions_added_) functions_added_ = add_phrase_hits(db_);
  auto found = by_sql_.find(sql);
  if (found != by_sql_.end()) {
    auto it = found->second;
    if (!it->in_use) {
      if (it != lru_.begin()) lru_.splice(lru_.begin(), lru_, it);
      it->in_use = true;
      return Stmt(this, it->st, &it->in_use);
    }
    // The same SQL is already stepping (a nested use): give this caller a private copy.
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK)
    fail();
  if (found != by_sql_.end()) return Stmt(this, st, nullptr);
  if (lru_.size() >= kCacheSize) evict();
  lru_.push_front(Entry{std::string(sql), st, true});
  by_sql_.emplace(lru_.front().sql, lru_.begin());
  return Stmt(this, st, &lru_.front().in_use);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace norv::index
