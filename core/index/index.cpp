// Index handle: first open with the reset rule, write transactions, reader pool, maintenance.
#include "core/index/index.hpp"

#include <sys/stat.h>
#include <unistd.h>


#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <system_error>
#include <thread>

#include "sqlite3.h"

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/lock_wait.hpp"
#include "core/index/links.hpp"
#include "core/index/notice.hpp"
#include "core/index/readers.hpp"
#include "core/platform/clock.hpp"
#include "core/text/hex.hpp"
#include "core/uuid/v7.hpp"

namespace norv::index {

namespace {

// After a failure inside a transaction: a rollback that fails too leaves nothing more to undo.
void roll_back_open_transaction(Connection& db) {
  if (!db.in_transaction()) return;
  try {
    db.exec("ROLLBACK");
  } catch (...) {
  }
}

// The writer copies pages into its bounded cache too, as the readers do: with the file mapped,
// every page a pass touched stayed resident, so an edit of ten notes in a large vault held a
// hundred megabytes or more of index pages, and a build most of the database.
constexpr const char* kWriterPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA mmap_size=0;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-16384;"
    "PRAGMA busy_timeout=5000;";

// A long-lived reader copies pages into its bounded cache rather than mapping the file: every
// mapped page a query ever touched stays resident, and a large index would hold a long-running
// server at hundreds of megabytes.
constexpr const char* kReaderPragmas =
    "PRAGMA mmap_size=0;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-16384;"
    "PRAGMA busy_timeout=5000;";

// A reader of a process that reads most pages once copies them with read calls into a small cache
// whose buffers are reused: a mapped file costs a page fault for each region a query first
// touches, and a large cache a fault for each fresh buffer it fills, each far dearer than a read
// of a page the system already caches. The small cache is SQLite's default here (64 pages, set
// where the amalgamation is built): the pragma would read the schema in a read transaction of its
// own, which without a writer attached costs the next one a fresh read of every page it needs.
constexpr const char* kReadOncePragmas =
    "PRAGMA mmap_size=0;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA busy_timeout=5000;";

std::atomic<bool> g_read_once{false};

// Set once a reader of this process mapped an index's -shm read-only (see take_reader). SQLite
// shares one -shm mapping among a process's connections to the same file, so a writer opened
// while such a reader is still open would get that read-only mapping and could not write.
std::atomic<bool> g_shm_read_only{false};

// A one-shot command's readers are left open when their handle goes: the process exits right
// after the command, and closing would only free the parsed schema and unlock what the exit
// unlocks anyway. A few at most, and none while a writer opens: an open reader holds a shared lock
// on the database, which would keep the writer's close from checkpointing and removing the journal.
constexpr size_t kMaxParkedReaders = 4;
std::mutex g_parked_lock;
std::vector<std::unique_ptr<Connection>>& parked_readers() {
  static auto* parked = new std::vector<std::unique_ptr<Connection>>;  // never destroyed: see above
  return *parked;
}

void park_readers(std::vector<std::unique_ptr<Connection>>& readers) {
  std::vector<std::unique_ptr<Connection>> drop;
  std::lock_guard<std::mutex> lock(g_parked_lock);
  auto& parked = parked_readers();
  for (auto& c : readers) parked.push_back(std::move(c));
  readers.clear();
  while (parked.size() > kMaxParkedReaders) {
    drop.push_back(std::move(parked.front()));
    parked.erase(parked.begin());
  }
}

void close_parked_readers() {
  std::vector<std::unique_ptr<Connection>> drop;
  std::lock_guard<std::mutex> lock(g_parked_lock);
  drop.swap(parked_readers());
}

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
CREATE INDEX IF NOT EXISTS links_src_target ON links(src, dst_path, kind);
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
  if (platform::fs::status(dir, st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw Error::io_errno(dir, ENOTDIR);
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) make_dirs(dir.substr(0, slash));
  if (platform::fs::make_dir(dir) != 0 && errno != EEXIST) throw Error::io_errno(dir, errno);
}

// The disk has no room for what a connection must write (the journal, its shared index).
bool out_of_space(const Error& e) {
  return e.kind() == error::Kind::Index && (e.index_os_error() == ENOSPC || e.index_os_error() == EDQUOT);
}

// The writer failed because the existing database or its folder is read-only (a snapshot,
// another user's vault) or the disk is full, not because the file is bad.
bool cannot_write(const std::string& path, const Error& e) {
  if (e.kind() != error::Kind::Index) return false;
  int code = e.index_code();
  if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_PERM && !out_of_space(e)) return false;
  struct stat st;
  return platform::fs::status(path, st) == 0 && S_ISREG(st.st_mode);
}

// The database file alone holds every commit: its journal is missing or empty.
bool journal_empty(const std::string& path) {
  struct stat st;
  return platform::fs::status((path + "-wal"), st) != 0 || st.st_size == 0;
}

// A file: URI naming `path` with the parameters `query` ("?name=value").
std::string uri_with(const std::string& path, const char* query) {
  return "file:" + text::percent_encode(path, "/") + query;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(platform::clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

// The journal size (in frames) at which SQLite's own automatic checkpoint would run.
constexpr int kCheckpointFrames = 1000;

struct Index::Checkpointer {
  explicit Checkpointer(Index& owner) : ix(owner), thread([this] { run(); }) {}
  ~Checkpointer() {
    {
      std::lock_guard<std::mutex> l(lock);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }

  // SQLite's WAL hook, called on the writer's thread after each commit.
  static int hook(void* self, sqlite3*, const char*, int frames) {
    if (frames >= kCheckpointFrames) {
      auto* c = static_cast<Checkpointer*>(self);
      {
        std::lock_guard<std::mutex> l(c->lock);
        c->pending = true;
      }
      c->wake.notify_one();
    }
    return SQLITE_OK;
  }

  void run() {
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      wake.wait(l, [&] { return stop || pending; });
      if (stop) return;
      pending = false;
      l.unlock();
      try {
        // The bulk of the copy on a connection of its own for each run, beside the writer's
        // commits: a database set aside meanwhile is never reopened, nor a new one made here.
        // PASSIVE never waits for readers or the writer.
        auto c = Connection::open(ix.path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | ix.link_flags());
        // A connection learns that the database keeps a journal from its first read; until then
        // it takes it for one without, and a checkpoint on it copies nothing at all.
        c->exec("PRAGMA schema_version;");
        c->exec("PRAGMA wal_checkpoint(PASSIVE);");
      } catch (const std::exception&) {
        // Copied under the writer lock below instead.
      }
      try {
        // Then what the commits made meanwhile, between two of them.
        ix.checkpoint_writer();
      } catch (const std::exception&) {
        // The next commit past the threshold asks again; the journal stays valid meanwhile.
      }
      l.lock();
    }
  }

  Index& ix;
  std::mutex lock;
  std::condition_variable wake;
  bool pending = false;
  bool stop = false;
  std::thread thread;  // last: started once the fields above are set
};

void Index::checkpoint_writer() {
  // Under the writer lock, so that no commit of this handle lands meanwhile: a journal copied to
  // its end starts again from its first frame at the next commit, where one that kept growing
  // during every copy would ask for a checkpoint after each later commit and never start over.
  std::lock_guard<std::mutex> w(writer_lock_);
  Connection* c = writer_.load(std::memory_order_acquire);
  if (!c) return;
  ProcessLock::Held across_processes(process_lock_);
  c->exec("PRAGMA wal_checkpoint(PASSIVE);");
}

// Writes must pause this long before the merger starts; one step of it writes about this many
// leaf pages, so that a write arriving meanwhile waits for one short step at most.
constexpr auto kMergeQuiet = std::chrono::milliseconds(50);
constexpr int64_t kMergeStepPages = 64;
// Edits that never pause would leave the first level to fill up to the tables' crisis point
// (16 segments), where a commit merges that level and every full level above it at once, big
// segments of a whole-vault build included, before its reply. So after this many deferred
// commits without a merge one short step runs between two of them anyway: it merges the small
// segments and goes on a few pages with any larger merge under way.
constexpr uint64_t kMergeBurstWrites = 8;
constexpr int64_t kMergeBurstPages = 8;

struct Index::Merger {
  explicit Merger(Index& owner) : ix(owner), thread([this] { run(); }) {}
  ~Merger() {
    {
      std::lock_guard<std::mutex> l(lock);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }

  void poke() {
    {
      std::lock_guard<std::mutex> l(lock);
      pending = true;
      ++writes;
    }
    wake.notify_one();
  }

  // One merge step of both tables in a transaction of its own; true when it did any work.
  static bool step(Index& ix, int64_t pages) {
    bool merged = false;
    std::unique_lock<std::mutex> lock = ix.lock_writer();
    Connection& db = *ix.writer_.load(std::memory_order_acquire);
    ProcessLock::Held across_processes(ix.process_lock_);
    db.exec("BEGIN IMMEDIATE");
    try {
      for (const char* t : kTextTables) {
        // A merge that did any work changes at least two rows of the table's segment data.
        const int64_t before = sqlite3_total_changes64(db.raw());
        db.prepare(std::string("INSERT INTO ") + t + "(" + t + ", rank) VALUES('merge', ?1)").bind(1, pages).run();
        if (sqlite3_total_changes64(db.raw()) - before >= 2) merged = true;
      }
      db.exec("COMMIT");
    } catch (...) {
      roll_back_open_transaction(db);
      throw;
    }
    return merged;
  }

  void run() {
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      wake.wait(l, [&] { return stop || pending; });
      if (stop) return;
      // Every write restarts the quiet spell, until enough have gone by without a merge.
      bool burst = false;
      for (;;) {
        const uint64_t seen = writes;
        if (writes - merged_at >= kMergeBurstWrites) {
          burst = true;
          break;
        }
        if (!wake.wait_for(l, kMergeQuiet, [&] { return stop || writes != seen; })) break;
        if (stop) return;
      }
      merged_at = writes;
      if (!burst) pending = false;  // a burst step leaves the full merge for the next pause
      l.unlock();
      bool done = true;
      try {
        if (burst) step(ix, kMergeBurstPages);
        else
          done = ix.merge_steps([&] {
            return !stopping.load(std::memory_order_acquire) && ix.writers_waiting_.load(std::memory_order_acquire) == 0;
          });
      } catch (...) {
        // The segments stay as they are, all of them read by every query; the next write asks
        // again.
      }
      l.lock();
      // Interrupted by a write: go on after the next quiet spell.
      if (!done) pending = true;
    }
  }

  Index& ix;
  std::mutex lock;
  std::condition_variable wake;
  bool pending = false;
  bool stop = false;
  std::atomic<bool> stopping{false};
  uint64_t writes = 0;
  uint64_t merged_at = 0;  // `writes` when the last merge started
  std::thread thread;  // last: started once the fields above are set
};

void Index::merge_in_background() {
  std::lock_guard<std::mutex> open(open_lock_);
  if (merger_) return;
  try {
    merger_ = std::make_unique<Merger>(*this);
  } catch (const std::system_error&) {
    return;  // no thread to be had (a process limit): the commits merge as they go
  }
  defer_merge_.store(true, std::memory_order_release);
}

void Index::merge_later() {
  if (merger_) merger_->poke();
}

bool Index::merge_steps(const std::function<bool()>& go_on) {
  for (;;) {
    if (!go_on()) return false;
    if (!Merger::step(*this, kMergeStepPages)) return true;
  }
}

Index::Index(std::string path, bool refuse_links)
    : path_(std::move(path)), refuse_links_(refuse_links), process_lock_(ProcessLock::file_for(path_)) {}

int Index::link_flags() const { return refuse_links_ ? SQLITE_OPEN_NOFOLLOW : 0; }

void Index::checkpoint_in_background() {
  std::lock_guard<std::mutex> open(open_lock_);
  if (checkpointer_) return;
  try {
    checkpointer_ = std::make_unique<Checkpointer>(*this);
  } catch (const std::system_error&) {
    return;  // no thread to be had (a process limit): the commits checkpoint as they go
  }
  std::lock_guard<std::mutex> w(writer_lock_);
  if (Connection* c = writer_.load(std::memory_order_acquire)) watch_journal(*c);
}

void Index::watch_journal(Connection& writer) {
  // Replaces SQLite's automatic checkpoint on this connection.
  if (checkpointer_) sqlite3_wal_hook(writer.raw(), &Checkpointer::hook, checkpointer_.get());
}

std::unique_ptr<Index> Index::open(const std::string& path, bool refuse_links) {
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  return std::unique_ptr<Index>(new Index(path, refuse_links));
}

Index::~Index() {
  // The last connection to close checkpoints the journal under an exclusive lock of the
  // database file; other norv processes would only poll for it until their busy time-out, so
  // closing queues with their write transactions.
  // The merger and the checkpointer stop first: the writer, closing last, checkpoints what is
  // left. Segments left unmerged are merged by later writes.
  if (merger_) merger_->stopping.store(true, std::memory_order_release);
  merger_.reset();
  checkpointer_.reset();
  // Connections opened read-only never checkpoint on close (they cannot take the database's
  // exclusive lock), so without the writer there is nothing to queue for.
  if (!writer_conn_) {
    if (g_read_once.load(std::memory_order_relaxed)) park_readers(pool_);
    return;
  }
  // A holder that stays stopped is not waited for: without the lock the close still leaves
  // the database whole (SQLite's own lock keeps the checkpoint safe; one it cannot have is
  // left to the next close).
  ProcessLock::Held across_processes(process_lock_, ProcessLock::Held::UnlessStopped{});
  // Readers first: only the writer, closing last, may checkpoint and remove the journal.
  pool_.clear();
  writer_.store(nullptr, std::memory_order_release);
  writer_conn_.reset();
}

namespace {

// A cache that older rules wrote (see kDerivedKey) gets its totals counted and its links
// resolved anew, once, in one transaction of the writer that opens it.
void bring_derived_rows_up_to_date(Connection& c) {
  {
    Stmt s = c.prepare("SELECT 1 FROM meta WHERE k = ?1 AND v = ?2");
    s.bind(1, Index::kDerivedKey).bind(2, Index::kDerivedCurrent);
    if (s.step()) return;
  }
  c.exec("BEGIN IMMEDIATE");
  try {
    recount_text_totals(c);
    links::resolve_all_links(c);
    c.prepare("INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v")
        .bind(1, Index::kDerivedKey)
        .bind(2, Index::kDerivedCurrent)
        .run();
    c.exec("COMMIT");
  } catch (...) {
    roll_back_open_transaction(c);
    throw;
  }
}

}  // namespace

std::unique_ptr<Connection> Index::open_writer() {
  close_parked_readers();
  auto open_one = [&] {
    auto c = Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                         SQLITE_OPEN_NOMUTEX | link_flags());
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
    drop_readers();
    platform::fs::remove_file(path_);
    platform::fs::remove_file(path_ + "-wal");
    platform::fs::remove_file(path_ + "-shm");
    c = open_one();
  }
  c->exec(kSchema);
  // Added to existing files in place: an index only speeds lookups up, so no rebuild is needed.
  c->exec(links::kLeafIndex);
  // Written only when missing or different: a commit here would make every command that opens
  // the index start a journal and checkpoint it at exit.
  c->prepare(
       "INSERT INTO meta(k, v) VALUES('schema_version', ?1) ON CONFLICT(k) DO UPDATE SET v = excluded.v "
       "WHERE v IS NOT excluded.v")
      .bind(1, kSchemaVersion)
      .run();
  bool has_id = false;
  {
    Stmt s = c->prepare("SELECT 1 FROM meta WHERE k = 'vault_id'");
    has_id = s.step();
  }
  if (!has_id)
    c->prepare("INSERT INTO meta(k, v) VALUES('vault_id', ?1) ON CONFLICT(k) DO NOTHING").bind(1, uuid::v7().to_text()).run();
  // A database made just now holds no trigram rows of the older kind.
  if (reset || !version)
    c->prepare("INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO NOTHING")
        .bind(1, kTrigramTextKey)
        .bind(2, kTrigramTextFile)
        .run();
  bring_derived_rows_up_to_date(*c);
  return c;
}

void Index::writer_unless_stopped() {
  try {
    writer();
  } catch (const Error& e) {
    if (!ProcessLock::stopped_holder(e)) throw;
    // The rows as they are still answer; the database's own locks keep each read whole.
    read_without_writer_.store(true, std::memory_order_release);
  }
}

void Index::writer() {
  if (writer_.load(std::memory_order_acquire) || read_only()) return;
  std::lock_guard<std::mutex> lock(open_lock_);
  if (writer_.load(std::memory_order_acquire) || read_only()) return;
  // A writer of another process found stopped holding the index's lock is not waited for again
  // while it stays stopped.
  if (stopped_writer_ && platform::fs::process_stopped(process_lock_.stopped_holder_pid())) throw *stopped_writer_;
  stopped_writer_.reset();
  // Readers that mapped the -shm read-only are closed first (see g_shm_read_only); the parked
  // ones are closed by open_writer. Readers take the -shm as it is from now on.
  read_without_writer_.store(false, std::memory_order_release);
  if (g_shm_read_only.load(std::memory_order_acquire)) drop_readers();
  std::unique_ptr<Connection> c;
  {
    std::optional<ProcessLock::Held> across_processes;
    try {
      across_processes.emplace(process_lock_);
    } catch (const Error& e) {
      if (ProcessLock::stopped_holder(e)) stopped_writer_ = e;
      throw;
    }
    try {
      c = open_writer();
    } catch (const Error& e) {
      if (is_corrupt(e)) {
        move_aside(e);
        drop_readers();
        c = open_writer();
      } else if (cannot_write(path_, e)) {
        // Readers carry on with the file as it is; writes get this error (lock_writer). Those
        // opened before this was known may have no journal index they can make: new ones are
        // opened the read-only way (take_reader).
        read_only_error_ = e;
        read_only_.store(true, std::memory_order_release);
        drop_readers();
        return;
      } else {
        throw;
      }
    }
  }
  // Readers opened while it could not be written may read the file alone; they go.
  if (read_only_.exchange(false, std::memory_order_acq_rel)) drop_readers();
  struct stat st;
  db_inode_ = platform::fs::status(path_, st) == 0 ? uint64_t(st.st_ino) : 0;
  wal_inode_ = platform::fs::status((path_ + "-wal"), st) == 0 ? uint64_t(st.st_ino) : 0;
  int64_t dv = data_version(*c);
  {
    std::lock_guard<std::mutex> w(writer_lock_);
    writer_data_version_ = dv;
  }
  watch_journal(*c);
  writer_conn_ = std::move(c);
  writer_.store(writer_conn_.get(), std::memory_order_release);
}

void set_readers_read_once(bool once) { g_read_once.store(once, std::memory_order_relaxed); }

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
  const bool read_once = g_read_once.load(std::memory_order_relaxed);
  const char* pragmas = read_once ? kReadOncePragmas : kReaderPragmas;
  // A one-shot command that only reads maps an existing -shm read-only. With no writer attached
  // SQLite then builds the journal's index in the process's own memory from the journal (empty
  // between commands), instead of truncating the -shm and writing it anew as the first of its
  // users must; with one attached it reads the writer's. A missing -shm is made the usual way.
  // So is one beside a journal that holds frames: a writer killed after restarting the journal or
  // writing a commit, but before its -shm header said so, leaves a header a read-only mapping can
  // never bring level, and SQLite retried for ten seconds before giving up. The usual way, the
  // first user rebuilds the header from the journal.
  struct stat shm;
  const bool shm_read_only = read_once && read_without_writer_.load(std::memory_order_acquire) &&
                             platform::fs::status((path_ + "-shm"), shm) == 0 && S_ISREG(shm.st_mode) &&
                             journal_empty(path_);
  if (shm_read_only) g_shm_read_only.store(true, std::memory_order_release);
  auto c = shm_read_only ? Connection::open(uri_with(path_, "?readonly_shm=1"),
                                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | link_flags())
                         : Connection::open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | link_flags());
  try {
    c->exec(pragmas);
    // In a read-only folder the WAL index may not be creatable; that shows on the first read.
    if (read_only()) c->exec("SELECT count(*) FROM sqlite_master");
  } catch (const Error& e) {
    if (!read_only() || !cannot_write(path_, e)) throw;
    // On a full disk the journal's index may not be makable either. Reading the file alone
    // is right only while no commit waits in the journal.
    if (out_of_space(e) && !journal_empty(path_)) throw;
    c = Connection::open(uri_with(path_, "?immutable=1"),
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | link_flags());
    c->exec(pragmas);
  }
  return c;
}

void Index::require_writer() {
  writer();
  if (writer_.load(std::memory_order_acquire)) return;
  {
    // Read-only so far: a write tries the database again (its folder may have become
    // writable); reads do not.
    std::lock_guard<std::mutex> lock(open_lock_);
    if (writer_.load(std::memory_order_acquire)) return;
    read_only_.store(false, std::memory_order_release);
  }
  writer();
  if (writer_.load(std::memory_order_acquire)) {
    // Readers opened while it could not be written may read the file alone.
    drop_readers();
    return;
  }
  std::lock_guard<std::mutex> lock(open_lock_);
  throw *read_only_error_;
}

std::unique_lock<std::mutex> Index::lock_writer() {
  for (;;) {
    require_writer();
    std::unique_lock<std::mutex> lock(writer_lock_);
    if (writer_.load(std::memory_order_acquire)) return lock;
  }
}

bool Index::is_corrupt(const Error& e) {
  return e.kind() == error::Kind::Index && (e.index_code() == SQLITE_CORRUPT || e.index_code() == SQLITE_NOTADB);
}

std::string Index::damage_of(const Error& e) { return sqlite3_errstr(e.index_code()); }

void Index::move_aside(const Error& cause) {
  std::string base = path_ + ".corrupt-" + utc_stamp();
  std::string aside = base;
  struct stat st;
  for (int n = 2; platform::fs::link_status(aside, st) == 0; ++n) aside = base + "." + std::to_string(n);
  if (std::error_code ec = platform::fs::rename_path(path_, aside)) throw Error::io_errno(path_, ec.value());
  for (const char* companion : {"-wal", "-shm"}) platform::fs::rename_path(path_ + companion, aside + companion);
  // SQLite's own words for the damage: the error's message names the file and a way out this
  // move has just taken.
  rebuild_notice("the index was damaged (" + damage_of(cause) + "); moved it to " + aside +
                 " and building it anew");
}

bool Index::discard_if_corrupt(const Error& e) {
  if (!is_corrupt(e)) return false;
  std::lock_guard<std::mutex> open(open_lock_);
  std::lock_guard<std::mutex> w(writer_lock_);
  {
    ProcessLock::Held across_processes(process_lock_);
    // Another process may have replaced the damaged file already; its new one stays.
    struct stat st;
    bool same_file = platform::fs::status(path_, st) == 0 && (db_inode_ == 0 || uint64_t(st.st_ino) == db_inode_);
    if (same_file) move_aside(e);
  }
  writer_.store(nullptr, std::memory_order_release);
  writer_conn_.reset();
  db_inode_ = 0;
  wal_inode_ = 0;
  read_without_writer_.store(false, std::memory_order_release);  // the next use makes a new file
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::unique_ptr<Connection>> drop;
  {
    std::lock_guard<std::mutex> p(pool_lock_);
    drop.swap(pool_);
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
  reopens_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool Index::reopen_if_replaced() {
  if (!writer_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> open(open_lock_);
  if (!writer_conn_) return false;
  struct stat st;
  const bool db_same = db_inode_ == 0 || (platform::fs::status(path_, st) == 0 && uint64_t(st.st_ino) == db_inode_);
  const bool wal_same =
      wal_inode_ == 0 || (platform::fs::status((path_ + "-wal"), st) == 0 && uint64_t(st.st_ino) == wal_inode_);
  if (db_same && wal_same) return false;
  // Only now the writer lock: the look above never waits behind a long write of this handle.
  std::lock_guard<std::mutex> w(writer_lock_);
  // The journal this handle has open is no longer the one at the path: copying it back, now or
  // at close, would follow a journal index that may describe the other one. What it held is
  // only rows of notes, which the catching up reads again.
  std::vector<std::unique_ptr<Connection>> drop;
  {
    std::lock_guard<std::mutex> p(pool_lock_);
    drop.swap(pool_);
  }
  drop.push_back(std::move(writer_conn_));
  for (auto& c : drop) sqlite3_db_config(c->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  writer_.store(nullptr, std::memory_order_release);
  db_inode_ = 0;
  wal_inode_ = 0;
  read_without_writer_.store(false, std::memory_order_release);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  drop.clear();
  mark_stale();
  generation_.fetch_add(1, std::memory_order_acq_rel);
  reopens_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void Index::mark_stale() {
  std::string mark = ProcessLock::file_for(path_);
  mark.replace(mark.size() - 5, 5, ".stale");
  // Never through a link: that would make a file wherever the link points.
  platform::fs::make_file(mark);
}

bool Index::take_stale() {
  std::string mark = ProcessLock::file_for(path_);
  mark.replace(mark.size() - 5, 5, ".stale");
  return platform::fs::remove_file(mark) == 0;
}

void Index::drop_readers() {
  // Readers keep the file they opened: after it was replaced they would read the old one.
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::unique_ptr<Connection>> drop;
  std::lock_guard<std::mutex> lock(pool_lock_);
  drop.swap(pool_);
}

void Index::give_back(std::unique_ptr<Connection> c) {
  if (!c) return;
  std::unique_ptr<Connection> drop;
  std::lock_guard<std::mutex> lock(pool_lock_);
  if (pool_.size() < kMaxIdleReaders) pool_.push_back(std::move(c));
  else drop = std::move(c);  // closed once the lock is released (declared before it)
}

uint64_t Index::current_generation() {
  if (writer_.load(std::memory_order_acquire)) {
    // The writer's data_version moves only when another connection commits, which for this
    // handle means another process. A held writer lock means a write of ours is under way; its
    // commit bumps the generation anyway, so the check is skipped rather than waited for.
    std::unique_lock<std::mutex> lock(writer_lock_, std::try_to_lock);
    Connection* w = lock.owns_lock() ? writer_.load(std::memory_order_acquire) : nullptr;
    if (w) {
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
  std::unique_lock<std::mutex> lock = lock_writer();
  ProcessLock::Held across_processes(process_lock_);
  writer_.load()->exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

void Index::set_delete_merge(int percent) {
  write_tx([percent](Tx& tx) {
    for (const char* table : kTextTables) {
      std::string sql = std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES('deletemerge', ?1)";
      tx.db().prepare(sql).bind(1, int64_t{percent}).run();
    }
  });
}

void Index::drop_scattered_indexes() {
  write_tx([](Tx& tx) {
    for (const char* name : {"files_lower", "files_stamp", "files_leaf", "props_key_text", "props_key_num",
                             "props_key_date", "tags_tag", "links_dst_path", "links_dst_leaf", "blocks_id",
                             "dates_day"})
      tx.db().exec((std::string("DROP INDEX IF EXISTS ") + name).c_str());
  });
}

void Index::merge_text_at_once() {
  write_tx([](Tx& tx) {
    for (const char* t : kTextTables) tx.db().exec((std::string("INSERT INTO ") + t + "(" + t + ") VALUES('optimize')").c_str());
  });
}

void Index::make_missing_indexes() {
  write_tx([](Tx& tx) {
    tx.db().exec(kSchema);
    tx.db().exec(links::kLeafIndex);
  });
}

void Index::set_meta(std::string_view key, std::string_view value) {
  write_tx([&](Tx& tx) {
    tx.db()
        .prepare(
            "INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v "
            "WHERE v IS NOT excluded.v")
        .bind(1, key)
        .bind(2, value)
        .run();
  });
}

}  // namespace norv::index
