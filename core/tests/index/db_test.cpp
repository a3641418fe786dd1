// Index lifecycle: first open, the reset rule, write transactions, generation and the pool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <fstream>
#include <future>
#include <thread>

#include "core/error.hpp"
#include "core/index/readers.hpp"
#include "core/platform/clock.hpp"
#include "core/tests/index/fixture.hpp"
#include "sqlite3.h"

namespace norv::index::testing {
namespace {

void raw_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::string meta(Fixture& f, const std::string& key) {
  auto r = f.rows("SELECT v FROM meta WHERE k = '" + key + "'");
  return r.empty() ? "" : r[0];
}

TEST(IndexOpen, FreshFileHasSchemaVersionAndVaultId) {
  Fixture f;
  EXPECT_FALSE(std::filesystem::exists(f.ix->path()));  // opening the handle touches nothing
  EXPECT_EQ(meta(f, "schema_version"), "8");
  std::string id = meta(f, "vault_id");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '7');
  EXPECT_TRUE(f.rows("SELECT * FROM files").empty());
  auto fts = f.rows("SELECT sql FROM sqlite_master WHERE name = 'notes_fts'");
  ASSERT_EQ(fts.size(), 1u);
  EXPECT_NE(fts[0].find("contentless_delete=1"), std::string::npos);
  EXPECT_NE(fts[0].find("prefix='2 3'"), std::string::npos);
  EXPECT_EQ(f.rows("PRAGMA journal_mode")[0], "wal");
}

TEST(IndexOpen, ResetRule) {
  // Each case prepares a file (beside a marker table) and says whether it must survive.
  struct Case {
    const char* name;
    const char* setup;
    bool kept;
  };
  const Case cases[] = {
      {"version 7", "CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT NOT NULL); INSERT INTO meta VALUES('schema_version','7');", false},
      {"version 9", "CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT NOT NULL); INSERT INTO meta VALUES('schema_version','9');", false},
      {"files without meta", "CREATE TABLE files(id INTEGER PRIMARY KEY);", false},
      {"meta without version", "CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT NOT NULL); CREATE TABLE files(id INTEGER PRIMARY KEY);", false},
      {"no files table, meta without version", "", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string db = dir.file("cache.sqlite3");
    raw_exec(db, std::string("CREATE TABLE marker(x); ") + c.setup +
                     " INSERT INTO marker VALUES(1); CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT NOT NULL);"
                     " INSERT OR IGNORE INTO meta VALUES('vault_id', 'old');");
    auto ix = Index::open(db);
    bool marker = ix->with_reader([](Connection& c) {
      Stmt s = c.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'marker'");
      return s.step() && s.col_int(0) == 1;
    });
    std::string id = ix->with_reader([](Connection& c) {
      Stmt s = c.prepare("SELECT v FROM meta WHERE k = 'vault_id'");
      return s.step() ? s.col_text(0) : std::string();
    });
    EXPECT_EQ(marker, c.kept) << c.name;
    EXPECT_EQ(id == "old", c.kept) << c.name;
  }
}

TEST(IndexOpen, CurrentVersionKeepsVaultIdAndRows) {
  TempDir dir;
  std::string db = dir.file("cache.sqlite3");
  std::string first;
  {
    auto ix = Index::open(db);
    ix->write_tx([](Tx& tx) { Fixture::upsert(tx, "a.md"); });
    first = ix->with_reader([](Connection& c) {
      Stmt s = c.prepare("SELECT v FROM meta WHERE k = 'vault_id'");
      return s.step() ? s.col_text(0) : std::string();
    });
  }
  auto ix = Index::open(db);
  EXPECT_EQ(ix->file_id("a.md").has_value(), true);
  std::string again = ix->with_reader([](Connection& c) {
    Stmt s = c.prepare("SELECT v FROM meta WHERE k = 'vault_id'");
    return s.step() ? s.col_text(0) : std::string();
  });
  EXPECT_EQ(first, again);
}

TEST(IndexOpen, ResetDropsEveryEarlierRow) {
  Fixture f;
  f.put("a.md");
  std::string before = meta(f, "vault_id");
  std::string path = f.ix->path();
  f.ix.reset();
  raw_exec(path, "UPDATE meta SET v = '7' WHERE k = 'schema_version';"
                 "INSERT INTO diagrams VALUES('k','e','l','d',1,2,3);");
  f.ix = Index::open(path);
  EXPECT_NE(meta(f, "vault_id"), before);
  EXPECT_TRUE(f.rows("SELECT * FROM files").empty());
  EXPECT_TRUE(f.rows("SELECT * FROM diagrams").empty());
}

TEST(IndexOpen, UnopenableDatabaseFailsEveryRead) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("db"));  // a folder where the file should be
  auto ix = Index::open(dir.file("db"));
  for (int i = 0; i < 2; ++i) {
    try {
      ix->tags();
      FAIL() << "read " << i << " succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), error::Kind::Index) << e.message();
    }
  }
}

TEST(IndexOpen, FolderThatCannotBeMadeIsIoError) {
  TempDir dir;
  { std::ofstream(dir.file("plain")) << "x"; }
  try {
    Index::open(dir.file("plain/sub/cache.sqlite3"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::Io);
  }
}

TEST(IndexOpen, StampsFollowTheProgramClock) {
  struct Restore {
    ~Restore() { platform::clock::set_now(nullptr); }
  } restore;
  // 2024-06-15T12:00:00.123Z
  platform::clock::set_now([] { return platform::clock::TimePoint(std::chrono::milliseconds(1718452800123)); });
  TempDir dir;
  std::string db = dir.file("cache.sqlite3");
  { std::ofstream(db) << std::string(8192, 'x'); }
  auto ix = Index::open(db);
  ix->write_tx([](Tx& tx) { Fixture::upsert(tx, "a.md"); });
  // The damaged file goes aside under the clock's second; the new row is stamped with it, and
  // its id leads with the clock's milliseconds.
  EXPECT_TRUE(std::filesystem::exists(db + ".corrupt-20240615T120000Z"));
  auto row = ix->with_reader([](Connection& c) {
    Stmt s = c.prepare("SELECT indexed_at, substr(path_id, 1, 13) FROM files WHERE path = 'a.md'");
    return s.step() ? std::to_string(s.col_int(0)) + " " + s.col_text(1) : std::string();
  });
  EXPECT_EQ(row, "1718452800 01901bc4-ca7b");
}

TEST(WriteTx, GenerationCountsCommitsOnly) {
  Fixture f;
  f.ix->writer();
  EXPECT_EQ(f.ix->generation(), 0u);
  f.ix->write_tx([](Tx&) {});  // no rows changed still counts
  EXPECT_EQ(f.ix->generation(), 1u);
  EXPECT_THROW(f.ix->write_tx([](Tx& tx) {
    Fixture::upsert(tx, "a.md");
    throw Error::invalid("test", "body failed");
  }),
               Error);
  EXPECT_EQ(f.ix->generation(), 1u);
  EXPECT_FALSE(f.ix->file_id("a.md"));
  // A failing statement is an Index error with SQLite's message, and rolls back too.
  try {
    f.ix->write_tx([](Tx& tx) {
      Fixture::upsert(tx, "b.md");
      tx.db().exec("INSERT INTO files(path) VALUES('x')");
    });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::Index);
    EXPECT_NE(e.message().find("NOT NULL constraint failed"), std::string::npos) << e.message();
  }
  EXPECT_FALSE(f.ix->file_id("b.md"));
  EXPECT_EQ(f.ix->generation(), 1u);
  f.ix->maintain();
  EXPECT_EQ(f.ix->generation(), 2u);
  f.ix->set_meta("built_at", "1");
  f.ix->set_meta("built_at", "2");
  EXPECT_EQ(meta(f, "built_at"), "2");
  EXPECT_EQ(f.ix->generation(), 4u);
}

TEST(WriteTx, MaintainTruncatesWal) {
  Fixture f;
  f.put("a.md", Note().body("some words"));
  f.ix->maintain();
  EXPECT_EQ(std::filesystem::file_size(f.ix->path() + "-wal"), 0u);
}

TEST(Readers, PoolKeepsEightIdle) {
  Fixture f;
  f.ix->writer();
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::atomic<int> inside{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 9; ++i)
    ts.emplace_back([&] {
      f.ix->with_reader([&](Connection&) {
        ++inside;
        start.wait();
        return 0;
      });
    });
  while (inside.load() < 9) std::this_thread::yield();  // all nine hold a connection at once
  go.set_value();
  for (auto& t : ts) t.join();
  EXPECT_EQ(f.ix->idle_readers(), 8u);
}

TEST(Readers, FailedReadReturnsItsConnection) {
  Fixture f;
  EXPECT_THROW(f.ix->with_reader([](Connection& c) { return c.prepare("SELECT nope FROM nowhere").step(); }), Error);
  EXPECT_EQ(f.ix->idle_readers(), 1u);
}

TEST(Readers, ReadDuringWriteSeesStateBefore) {
  Fixture f;
  f.put("old.md");
  std::promise<void> written, release;
  std::thread w([&] {
    f.ix->write_tx([&](Tx& tx) {
      Fixture::upsert(tx, "new.md");
      written.set_value();
      release.get_future().wait();
    });
  });
  written.get_future().wait();
  EXPECT_TRUE(f.ix->file_id("old.md"));
  EXPECT_FALSE(f.ix->file_id("new.md"));
  release.set_value();
  w.join();
  EXPECT_TRUE(f.ix->file_id("new.md"));
}

// A handle that only read (a search) has nothing to checkpoint when it closes, so it must not
// queue behind another process's write transaction (a long rebuild) on its way out.
TEST(Readers, ReadOnlyHandleClosesWhileAWriteIsUnderWay) {
  Fixture f;
  f.put("a.md");
  auto reader = Index::open(f.ix->path());
  reader->read_without_writer(true);
  EXPECT_TRUE(reader->file_id("a.md"));
  ProcessLock other(ProcessLock::file_for(f.ix->path()));
  std::future<void> closed;
  {
    ProcessLock::Held writing(other);
    closed = std::async(std::launch::async, [r = std::move(reader)]() mutable { r.reset(); });
    // Generous: the close takes microseconds; waiting for the lock would take forever.
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  closed.get();
  // The writer's rows are all there for the next reader.
  f.put("b.md");
  auto next = Index::open(f.ix->path());
  next->read_without_writer(true);
  EXPECT_TRUE(next->file_id("a.md"));
  EXPECT_TRUE(next->file_id("b.md"));
}

// Readers as a one-shot command opens them, for one test.
struct ReadOnce {
  ReadOnce() { set_readers_read_once(true); }
  ~ReadOnce() { set_readers_read_once(false); }
  ReadOnce(const ReadOnce&) = delete;
  ReadOnce& operator=(const ReadOnce&) = delete;
};

// A one-shot command's readers outlive their handle, but not into a writer's life: a reader
// still open holds a shared lock that would keep the writer's close from checkpointing and
// removing the journal.
TEST(Readers, OneShotReadersLeftOpenDoNotOutliveALaterWritersOpen) {
  Fixture f;
  f.put("a.md");
  const std::string path = f.ix->path();
  f.ix.reset();
  struct stat st;
  ASSERT_NE(::stat((path + "-wal").c_str(), &st), 0) << "the writer's close removes the journal";
  ReadOnce read_once;
  for (int i = 0; i < 6; ++i) {  // more than are ever left open
    auto reader = Index::open(path);
    reader->read_without_writer(true);
    EXPECT_TRUE(reader->file_id("a.md"));
  }
  auto writer = Index::open(path);
  writer->write_tx([](Tx& tx) { Fixture::upsert(tx, "b.md"); });
  writer.reset();
  EXPECT_NE(::stat((path + "-wal").c_str(), &st), 0) << "the journal is checkpointed and removed at close";
  auto next = Index::open(path);
  next->read_without_writer(true);
  EXPECT_TRUE(next->file_id("b.md"));
}

// A writer killed after it wrote the journal's header, but before its -shm header said so, leaves
// a header that a read-only mapping can never bring level with the journal; SQLite retried such a
// read for ten seconds until it gave up with a locking-protocol error. A one-shot reader of that
// state reads it.
TEST(Readers, OneShotReaderReadsTheJournalAKilledWriterLeft) {
  Fixture f;
  f.put("a.md");
  const std::string path = f.ix->path();
  f.ix.reset();
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto exec = [&](const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
  exec("PRAGMA journal_mode=WAL");
  exec("SELECT count(*) FROM meta");
  const std::string header = slurp(path + "-shm");  // built from an empty journal: no frames, no salts
  exec("INSERT INTO meta(k, v) VALUES('one', '1')");
  const std::string journal = slurp(path + "-wal").substr(0, 32);  // its header, salts of its own
  sqlite3_close(db);
  ASSERT_FALSE(header.empty());
  ASSERT_EQ(journal.size(), 32u);
  // What the writer leaves when it dies after writing the journal's header, before its frames.
  std::ofstream(path + "-wal", std::ios::binary) << journal;
  std::ofstream(path + "-shm", std::ios::binary) << header;

  ReadOnce read_once;
  auto reader = Index::open(path);
  reader->read_without_writer(true);
  std::vector<std::string> keys = reader->with_reader([](Connection& c) {
    std::vector<std::string> out;
    Stmt s = c.prepare("SELECT k FROM meta WHERE k = 'one'");
    while (s.step()) out.push_back(s.col_text(0));
    return out;
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"one"}));
  EXPECT_TRUE(reader->file_id("a.md"));
}

// A one-shot command's reader maps an existing -shm read-only. It sees what another process
// commits, while that process is still attached and after it has gone; and a writer this process
// opens later still writes, though SQLite shares one -shm mapping among a process's connections.
TEST(Readers, OneShotReadersOfAnExistingShmSeeOtherWritersAndLeaveThisOnesWritable) {
  Fixture f;
  f.put("a.md");
  const std::string path = f.ix->path();
  f.ix.reset();
  // The other process, forked while this one has no connection open: at each byte on `go_on` it
  // commits one file, then says so on `wrote`; it stays attached in between.
  int wrote[2], go_on[2];
  ASSERT_EQ(::pipe(wrote), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      std::unique_ptr<Index> other;
      for (const char* name : {"b.md", "c.md"}) {
        char c = 0;
        if (::read(go_on[0], &c, 1) != 1) _exit(2);
        if (!other) other = Index::open(path);
        other->write_tx([&](Tx& tx) { Fixture::upsert(tx, name); });
        if (::write(wrote[1], &c, 1) != 1) _exit(2);
      }
      if (char c = 0; ::read(go_on[0], &c, 1) != 1) _exit(2);
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  auto step = [&] {
    char c = 'w';
    ASSERT_EQ(::write(go_on[1], &c, 1), 1);
    ASSERT_EQ(::read(wrote[0], &c, 1), 1);
  };
  {
    // A read-only connection leaves the journal and its -shm behind when it closes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM files", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  struct stat st;
  ASSERT_EQ(::stat((path + "-shm").c_str(), &st), 0);
  ReadOnce read_once;
  auto reader = Index::open(path);
  reader->read_without_writer(true);
  ASSERT_TRUE(reader->file_id("a.md"));
  ASSERT_FALSE(reader->file_id("b.md"));
  step();  // the other process writes and stays attached
  EXPECT_TRUE(reader->file_id("b.md"));
  step();
  EXPECT_TRUE(reader->file_id("c.md"));
  {
    char c = 'x';
    ASSERT_EQ(::write(go_on[1], &c, 1), 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {wrote[0], wrote[1], go_on[0], go_on[1]}) ::close(fd);
  // It has gone: a new reader of this process still reads what it wrote.
  {
    auto later = Index::open(path);
    later->read_without_writer(true);
    EXPECT_TRUE(later->file_id("c.md"));
  }
  // This process writes through the same handle, and through a new one.
  reader->write_tx([](Tx& tx) { Fixture::upsert(tx, "d.md"); });
  EXPECT_TRUE(reader->file_id("d.md"));
  reader.reset();
  auto next = Index::open(path);
  next->read_without_writer(true);
  EXPECT_TRUE(next->file_id("d.md"));
  next->write_tx([](Tx& tx) { Fixture::upsert(tx, "e.md"); });
  auto fresh = Index::open(path);
  fresh->read_without_writer(true);
  EXPECT_TRUE(fresh->file_id("e.md"));
}

// Damage met by a statement long after the open (a file cut short under a running server) is
// told as damage of the index, with the file and the way out: callers that turn other failures
// of a query into "the query was rejected" must be able to tell it apart.
TEST(IndexOpen, DamageMetByAnyStatementNamesTheFileAndTheWayOut) {
  TempDir dir;
  const std::string path = dir.file("cache.sqlite3");
  raw_exec(path,
           "CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
           "INSERT INTO t SELECT randomblob(100) FROM n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(::truncate(path.c_str(), st.st_size / 2), 0);
  auto c = Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  try {
    Stmt s = c->prepare("SELECT sum(length(x)) FROM t");
    s.step();
    ADD_FAILURE() << "a table cut in half was read whole";
  } catch (const Error& e) {
    EXPECT_TRUE(Index::is_corrupt(e)) << e.message();
    EXPECT_EQ(e.message(), "the index " + path +
                               " is damaged (database disk image is malformed); remove it and the index is rebuilt "
                               "from the notes");
    EXPECT_EQ(Index::damage_of(e), "database disk image is malformed");
  }
}

// A snapshot on a connection that has not read the schema yet starts its read at once, so that
// the schema is read inside it. One that cannot start (here a file that is no database) leaves no
// transaction open behind it: the connection goes back to its pool, and a transaction left open
// would pin every later read of it to one old snapshot.
TEST(Readers, SnapshotThatCannotStartLeavesNoTransactionOpen) {
  TempDir dir;
  const std::string path = dir.file("not.db");
  std::ofstream(path) << std::string(4096, 'x');
  auto c = Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      ReadSnapshot snapshot(*c);
      ADD_FAILURE() << "a snapshot of a file that is no database started";
    } catch (const Error& e) {
      EXPECT_EQ(e.index_code(), SQLITE_NOTADB);
    }
    EXPECT_FALSE(c->in_transaction()) << "attempt " << attempt;
  }
}

// A one-shot command's reader keeps a small page cache, whose buffers it reuses, without a pragma
// that would read the schema in a transaction of its own; other readers keep a large one.
TEST(Readers, OneShotReadersKeepASmallCache) {
  Fixture f;
  f.put("a.md");
  const std::string path = f.ix->path();
  f.ix.reset();
  auto cache_size = [](Connection& c) {
    Stmt s = c.prepare("PRAGMA cache_size");
    return s.step() ? s.col_int(0) : 0;
  };
  {
    ReadOnce read_once;
    auto ix = Index::open(path);
    ix->read_without_writer(true);
    EXPECT_EQ(ix->with_reader(cache_size), 64);
  }
  auto ix = Index::open(path);
  EXPECT_EQ(ix->with_reader(cache_size), -16384);
}

TEST(Generation, WritesOfAnotherHandleInvalidate) {
  Fixture a;
  auto b = Index::open(a.ix->path());
  b->writer();
  uint64_t g0 = b->current_generation();
  EXPECT_EQ(b->current_generation(), g0);  // nothing happened
  a.put("x.md");
  uint64_t g1 = b->current_generation();
  EXPECT_GT(g1, g0);
  EXPECT_EQ(b->current_generation(), g1);
  // Its own writes count once each.
  b->write_tx([](Tx& tx) { Fixture::upsert(tx, "y.md"); });
  EXPECT_EQ(b->current_generation(), g1 + 1);
}

}  // namespace
}  // namespace norv::index::testing

namespace norv::index::testing {
namespace {

void cache_checks(Connection& c) {
  const char* sql = "SELECT column1 FROM (VALUES (1), (2), (3))";
  Stmt outer = c.prepare(sql);
  ASSERT_TRUE(outer.step());
  {
    // The same text while the first is still stepping gets a statement of its own.
    Stmt inner = c.prepare(sql);
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(inner.col_int(0), 1);
    ASSERT_TRUE(inner.step());
  }
  ASSERT_TRUE(outer.step());
  EXPECT_EQ(outer.col_int(0), 2);
  // More distinct statements than the cache holds, while one is held: nothing breaks.
  for (int i = 0; i < 60; ++i) {
    Stmt s = c.prepare("SELECT " + std::to_string(i));
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.col_int(0), i);
  }
  ASSERT_TRUE(outer.step());
  EXPECT_EQ(outer.col_int(0), 3);
}

TEST(StatementCache, NestedUseAndEviction) {
  Fixture f;
  f.ix->with_reader([](Connection& c) {
    cache_checks(c);
    return 0;
  });
}

}  // namespace
}  // namespace norv::index::testing

namespace norv::index::testing {
namespace {

TEST(IndexOpen, ConcurrentFirstOpensOpenOnce) {
  TempDir dir;
  std::string db = dir.file("cache.sqlite3");
  raw_exec(db, "CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT NOT NULL); INSERT INTO meta VALUES('schema_version','7');"
               "CREATE TABLE files(id INTEGER PRIMARY KEY);");
  auto ix = Index::open(db);
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back([&] { ix->writer(); });
  for (auto& t : ts) t.join();
  // A second reset would have deleted the file under the first writer.
  ix->write_tx([](Tx& tx) { Fixture::upsert(tx, "a.md"); });
  EXPECT_TRUE(ix->file_id("a.md"));
  auto again = Index::open(db);
  EXPECT_TRUE(again->file_id("a.md"));
}

// With the checkpoint handed to the handle's own thread, the journal still reaches the database
// file once it has grown past the threshold (the writer no longer checkpoints it itself), and
// every row stays readable, also after the handle closes.
TEST(Checkpoint, InTheBackgroundReachesTheDatabaseFile) {
  Fixture f;
  f.ix->checkpoint_in_background();
  f.put("a.md");
  const std::string db = f.dir.file(".norv/cache.sqlite3");
  auto db_size = [&] {
    struct stat st;
    return ::stat(db.c_str(), &st) == 0 ? int64_t(st.st_size) : int64_t{0};
  };
  const int64_t before = db_size();
  // About 25 pages a commit: past 1,000 journal frames within the loop.
  const std::string big(100000, 'x');
  for (int i = 0; i < 60; ++i) f.ix->set_meta("bulk-" + std::to_string(i), big);
  bool copied = false;
  for (int i = 0; i < 1000 && !copied; ++i) {
    copied = db_size() > before + 2000000;
    if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(copied) << "database file still " << db_size() << " bytes";
  EXPECT_EQ(meta(f, "bulk-59").size(), big.size());
  f.put("b.md");
  f.ix.reset();
  auto again = Index::open(db);
  EXPECT_EQ(again->with_reader([](Connection& c) {
    Stmt s = c.prepare("SELECT count(*) FROM meta WHERE k LIKE 'bulk-%'");
    return s.step() ? s.col_int(0) : 0;
  }), 60);
  EXPECT_TRUE(again->file_id("b.md").has_value());
}

// The checkpointer copies the journal's last frames between two commits of this handle: with
// writers, readers and the background merges all at work, and the handle closed while a copy may
// still be running, every committed row is in the file a new handle opens, and the file is sound.
TEST(Checkpoint, BesideWritersReadersAndMergesEveryCommitSurvives) {
  Fixture f;
  f.ix->checkpoint_in_background();
  f.ix->merge_in_background();
  const std::string big(60000, 'y');  // about 15 pages a commit
  constexpr int kWriters = 3, kCommits = 40;
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> ts;
  for (int w = 0; w < kWriters; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < kCommits; ++i) {
        f.ix->set_meta("bulk-" + std::to_string(w) + "-" + std::to_string(i), big);
        f.put("n" + std::to_string(w) + ".md", Note().title("t").body("word v" + std::to_string(i)));
      }
      writing.fetch_sub(1);
    });
  int64_t seen = 0;
  bool shrank = false;
  while (writing.load() > 0) {
    const int64_t n = f.ix->with_reader([](Connection& c) {
      Stmt s = c.prepare("SELECT count(*) FROM meta WHERE k LIKE 'bulk-%'");
      return s.step() ? s.col_int(0) : int64_t{0};
    });
    shrank = shrank || n < seen;
    seen = n;
  }
  for (auto& t : ts) t.join();
  EXPECT_FALSE(shrank) << "a reader saw committed rows vanish";
  const std::string db = f.ix->path();
  f.ix.reset();
  auto again = Index::open(db);
  EXPECT_EQ(again->with_reader([](Connection& c) {
    Stmt s = c.prepare("SELECT count(*) FROM meta WHERE k LIKE 'bulk-%' AND length(v) = 60000");
    return s.step() ? s.col_int(0) : int64_t{0};
  }), kWriters * kCommits);
  EXPECT_EQ(again->with_reader([](Connection& c) {
    Stmt s = c.prepare("PRAGMA integrity_check");
    return s.step() ? s.col_text(0) : std::string();
  }), "ok");
  for (int w = 0; w < kWriters; ++w) EXPECT_TRUE(again->file_id("n" + std::to_string(w) + ".md").has_value());
}

}  // namespace
}  // namespace norv::index::testing
