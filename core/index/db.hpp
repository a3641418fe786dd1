// SQLite connections of the index. A Connection owns one sqlite3 handle and a small LRU cache
// of prepared statements keyed by their SQL text, so per-file statements compile once per
// connection. Every SQLite failure surfaces as Error::index with SQLite's own message.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace norv::index {

class Connection;

// A borrowed cached statement: reset and unbound when the handle goes away, so the next user
// starts clean. Bound text is copied unless bound with bind_static.
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, uint32_t v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, uint64_t v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::optional<std::string>& v);
  Stmt& bind(int i, std::nullptr_t);
  // The text must stay alive until the statement has run.
  Stmt& bind_static(int i, std::string_view v);
  Stmt& bind_blob(int i, std::string_view v);

  template <class... A>
  Stmt& bind_all(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // True when a row is ready, false when the statement is done.
  bool step();
  // Steps to completion, discarding rows.
  void run();
  // Resets for another run with new bindings.
  void reset();

  int columns() const;
  bool is_null(int col) const;
  // SQLite's storage class of the column: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int col_type(int col) const;
  int64_t col_int(int col) const;
  double col_double(int col) const;
  std::string col_text(int col) const;
  // The text in SQLite's own buffer: valid until the next step, reset or read of that column.
  std::string_view col_view(int col) const;
  std::optional<std::string> col_opt_text(int col) const;
  std::optional<int64_t> col_opt_int(int col) const;

 private:
  friend class Connection;
  // in_use == nullptr: a private statement, finalised when the handle goes away.
  Stmt(Connection* c, sqlite3_stmt* s, bool* in_use) : conn_(c), st_(s), in_use_(in_use) {}
  [[noreturn]] void fail() const;
  Connection* conn_;
  sqlite3_stmt* st_;
  bool* in_use_;
};

class Connection {
  friend class ReadSnapshot;

 public:
  static constexpr size_t kCacheSize = 44;

  // Opens with the given sqlite3_open_v2 flags; throws Error::index.
  static std::unique_ptr<Connection> open(const std::string& path, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements, discarding rows.
  void exec(const char* sql);
  // A statement from the cache, compiled on first use.
  Stmt prepare(std::string_view sql);
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  [[noreturn]] void fail() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  struct Entry {
    std::string sql;
    sqlite3_stmt* st = nullptr;
    bool in_use = false;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  void evict();
  sqlite3* db_;
  // The full-text function of ours is added before the first statement is compiled rather than
  // at open: the lookup it takes reads the schema, which the first statement then reads in its
  // own transaction (a reader's snapshot, say) instead of one more of its own.
  bool functions_added_ = false;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator, Hash, Eq> by_sql_;
};

// A read transaction for as long as it lives, so that a reader's statements see one snapshot.
// The reader goes back to its pool after this: it must not stay in the snapshot, so a COMMIT
// that fails is followed by a ROLLBACK.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& c);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Connection& db_;
};

}  // namespace norv::index
