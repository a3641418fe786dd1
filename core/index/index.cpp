// Index handle: first open with the reset rule, write transactions, reader pool, maintenance.
#include "core/index/index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sqlite3.h"

#include "core/error.hpp"
#include "core/index/links.hpp"
#include "core/uuid.hpp"

namespace norv::index {

namespace {

constexpr const char* kWriterPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA mmap_size=268435456;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-16384;"
    "PRAGMA busy_timeout=5000;";

constexpr const char* kReaderPragmas =
    "PRAGMA mmap_size=268435456;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-16384;"
    "PRAGMA busy_timeout=5000;";

// Other programs read these tables with their own SQL: names, types and options are fixed.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  path_id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK(kind IN ('md','html','table','base','sheet','workbook','canvas','asset','config')),
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  ctime_ms INTEGER NOT NULL,
  hash BLOB NOT NULL,
  title TEXT,
  fm_json TEXT,
  fm_ok INTEGER NOT NULL DEFAULT 1,
  tasks_total INTEGER NOT NULL DEFAULT 0,
  tasks_done INTEGER NOT NULL DEFAULT 0,
  indexed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS files_kind ON files(kind);
CREATE INDEX IF NOT EXISTS files_lower ON files(lower(path));
CREATE INDEX IF NOT EXISTS files_stamp ON files(path, mtime_ms, size);
CREATE TABLE IF NOT EXISTS dirs (
  path TEXT PRIMARY KEY
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS props (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  idx INTEGER NOT NULL DEFAULT 0,
  v_text TEXT,
  v_num REAL,
  v_bool INTEGER,
  v_date TEXT,
  PRIMARY KEY(file_id, key, idx)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS props_key_text ON props(key, v_text);
CREATE INDEX IF NOT EXISTS props_key_num ON props(key, v_num);
CREATE INDEX IF NOT EXISTS props_key_date ON props(key, v_date);
CREATE TABLE IF NOT EXISTS tags (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY(file_id, tag)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tags_tag ON tags(tag);
CREATE TABLE IF NOT EXISTS links (
  src INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  dst_path TEXT NOT NULL,
  dst_file INTEGER,
  anchor TEXT,
  alias TEXT,
  kind TEXT NOT NULL CHECK(kind IN ('wiki','md','embed','fm')),
  b_start INTEGER NOT NULL,
  b_end INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS links_src ON links(src);
CREATE INDEX IF NOT EXISTS links_dst_file ON links(dst_file);
CREATE INDEX IF NOT EXISTS links_dst_path ON links(dst_path);
CREATE TABLE IF NOT EXISTS headings (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  level INTEGER NOT NULL,
  text TEXT NOT NULL,
  slug TEXT NOT NULL,
  b_start INTEGER NOT NULL,
  b_end INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS headings_file ON headings(file_id);
CREATE TABLE IF NOT EXISTS blocks (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  block_id TEXT NOT NULL,
  b_start INTEGER NOT NULL,
  b_end INTEGER NOT NULL,
  line_start INTEGER NOT NULL,
  line_end INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS blocks_id ON blocks(block_id);
CREATE INDEX IF NOT EXISTS blocks_file ON blocks(file_id);
CREATE TABLE IF NOT EXISTS dates (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  at TEXT,
  source TEXT NOT NULL CHECK(source IN ('prop','body')),
  key TEXT,
  b_start INTEGER,
  b_end INTEGER
);
CREATE INDEX IF NOT EXISTS dates_day ON dates(day);
CREATE INDEX IF NOT EXISTS dates_file ON dates(file_id);
CREATE TABLE IF NOT EXISTS diagrams (
  key TEXT PRIMARY KEY,
  engine TEXT NOT NULL,
  svg_light TEXT NOT NULL,
  svg_dark TEXT NOT NULL,
  width REAL NOT NULL,
  height REAL NOT NULL,
  created INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS diagrams_created ON diagrams(created);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
  title, headings, body, props,
  content='',
  contentless_delete=1,
  tokenize="unicode61 remove_diacritics 2 tokenchars '-_'",
  prefix='2 3'
);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_tri USING fts5(
  body,
  content='',
  contentless_delete=1,
  tokenize='trigram',
  detail=none
);
)SQL";

int64_t data_version(Connection& c) {
  Stmt s = c.prepare("PRAGMA data_version");
  return s.step() ? s.col_int(0) : 0;
}

void make_dirs(const std::string& dir) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw Error::io_errno(dir, ENOTDIR);
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) make_dirs(dir.substr(0, slash));
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw Error::io_errno(dir, errno);
}

}  // namespace

std::unique_ptr<Index> Index::open(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  return std::unique_ptr<Index>(new Index(path));
}

Index::~Index() = default;

std::unique_ptr<Connection> Index::open_writer() {
  auto open_one = [&] {
    auto c = Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                         SQLITE_OPEN_NOMUTEX);
    c->exec(kWriterPragmas);
    return c;
  };
  auto c = open_one();
  std::optional<std::string> version;
  try {
    Stmt s = c->prepare("SELECT v FROM meta WHERE k = 'schema_version'");
    if (s.step()) version = s.col_text(0);
  } catch (const Error&) {
    // No meta table yet: the presence of files decides below.
  }
  bool reset;
  if (version) {
    reset = *version != kSchemaVersion;
  } else {
    bool files_present = false;
    try {
      Stmt s = c->prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='files'");
      files_present = s.step() && s.col_int(0) > 0;
    } catch (const Error&) {
    }
    reset = files_present;
  }
  if (reset) {
    // The index is a disposable cache: a file of another schema is replaced, never migrated.
    c.reset();
    ::unlink(path_.c_str());
    ::unlink((path_ + "-wal").c_str());
    ::unlink((path_ + "-shm").c_str());
    c = open_one();
  }
  c->exec(kSchema);
  c->prepare("INSERT INTO meta(k, v) VALUES('schema_version', ?1) ON CONFLICT(k) DO UPDATE SET v = excluded.v")
      .bind(1, kSchemaVersion)
      .run();
  c->prepare("INSERT INTO meta(k, v) VALUES('vault_id', ?1) ON CONFLICT(k) DO NOTHING").bind(1, uuid::v7()).run();
  // A database made just now holds no trigram rows of the older kind.
  if (reset || !version)
    c->prepare("INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO NOTHING")
        .bind(1, kTrigramTextKey)
        .bind(2, kTrigramTextFile)
        .run();
  links::keep_leaves(*c);
  return c;
}

void Index::writer() {
  if (writer_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(open_lock_);
  if (writer_.load(std::memory_order_acquire)) return;
  auto c = open_writer();
  int64_t dv = data_version(*c);
  {
    std::lock_guard<std::mutex> w(writer_lock_);
    writer_data_version_ = dv;
    leaves_data_version_ = -1;  // the leaf table is filled by the first write
  }
  writer_conn_ = std::move(c);
  writer_.store(writer_conn_.get(), std::memory_order_release);
}

std::unique_ptr<Connection> Index::take_reader() {
  {
    std::lock_guard<std::mutex> lock(pool_lock_);
    if (!pool_.empty()) {
      auto c = std::move(pool_.back());
      pool_.pop_back();
      return c;
    }
  }
  // Normal file locking: a reader must never see a WAL state that is being rewritten.
  auto c = Connection::open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  c->exec(kReaderPragmas);
  return c;
}

void Index::give_back(std::unique_ptr<Connection> c) {
  if (!c) return;
  std::unique_ptr<Connection> drop;
  std::lock_guard<std::mutex> lock(pool_lock_);
  if (pool_.size() < kMaxIdleReaders) pool_.push_back(std::move(c));
  else drop = std::move(c);  // closed once the lock is released (declared before it)
}

void Index::sync_leaves(Connection& db) {
  int64_t dv = data_version(db);
  if (dv == leaves_data_version_) return;
  links::fill_leaves(db);
  leaves_data_version_ = dv;
}

uint64_t Index::current_generation() {
  Connection* w = writer_.load(std::memory_order_acquire);
  if (w) {
    // The writer's data_version moves only when another connection commits, which for this
    // handle means another process. A held writer lock means a write of ours is under way; its
    // commit bumps the generation anyway, so the check is skipped rather than waited for.
    std::unique_lock<std::mutex> lock(writer_lock_, std::try_to_lock);
    if (lock.owns_lock()) {
      try {
        int64_t dv = data_version(*w);
        if (dv != writer_data_version_) {
          writer_data_version_ = dv;
          generation_.fetch_add(1, std::memory_order_acq_rel);
        }
      } catch (const Error&) {
      }
    }
  }
  return generation();
}

void Index::maintain() {
  write_tx([](Tx& tx) {
    tx.db().exec("INSERT INTO notes_fts(notes_fts, rank) VALUES('merge', -8)");
    tx.db().exec("INSERT INTO notes_tri(notes_tri, rank) VALUES('merge', -8)");
  });
  writer();
  std::lock_guard<std::mutex> lock(writer_lock_);
  writer_.load()->exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

void Index::set_delete_merge(int percent) {
  write_tx([percent](Tx& tx) {
    for (const char* table : {"notes_fts", "notes_tri"}) {
      std::string sql = std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES('deletemerge', ?1)";
      tx.db().prepare(sql).bind(1, int64_t{percent}).run();
    }
  });
}

void Index::set_meta(std::string_view key, std::string_view value) {
  // Without the leaf-table sync: meta rows never need it, and a no-change re-index should not pay
  // for refilling it.
  run_tx(
      [&](Tx& tx) {
        tx.db()
            .prepare("INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v")
            .bind(1, key)
            .bind(2, value)
            .run();
      },
      false);
}

}  // namespace norv::index
