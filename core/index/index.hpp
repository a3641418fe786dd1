// The vault's SQLite index (.norv/cache.sqlite3): one writer connection behind a mutex, a pool
// of read-only connections, and a write generation that derived caches compare. Every write
// goes through write_tx and every read through with_reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/process_lock.hpp"
#include "core/index/read.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"

namespace norv::index {

// The full-text tables: the words of each file, and its trigrams for patterns.
inline constexpr const char* kTextTables[] = {"notes_fts", "notes_tri"};

// Deletes these rows of a full-text table (one of kTextTables) and takes what they added off the
// table's row count and token totals, which a plain delete leaves as they were.
void delete_text_rows(Connection& db, const char* table, const std::vector<int64_t>& rowids);
// Sets both full-text tables' totals to what their rows hold, as a fresh index has them.
void recount_text_totals(Connection& db);

// The open write transaction; row operations take it to reach the writer connection.
//
// Full-text rows are queued and written in order just before COMMIT: SQLite asks every full-text
// table already in the transaction to flush its pending terms whenever a later statement opens a
// statement journal (any insert with a foreign key does), which would write one tiny segment per
// note and spend the build merging them.
class Tx {
 public:
  Connection& db() const { return db_; }

  void delete_text(int64_t rowid);
  // `file_text` goes to the trigram table, the rest to notes_fts.
  void insert_text(int64_t rowid, std::string title, std::string headings, std::string body, std::string props,
                   std::string file_text);
  // Writes the queued full-text rows now (done by write_tx before COMMIT).
  void flush_text();

  // Up to this many full-text rows, a transaction of a handle that merges in the background
  // leaves the tables' merging to that thread; a larger one merges as it writes, as ever.
  static constexpr size_t kDeferredMergeRows = 64;

 private:
  friend class Index;
  Tx(Connection& db, bool defer_merge, bool merge_at_end)
      : db_(db), defer_merge_(defer_merge), merge_at_end_(merge_at_end) {}
  struct TextRow {
    int64_t rowid;
    bool insert;
    std::string title, headings, body, props, file_text;
  };
  Connection& db_;
  bool defer_merge_;
  bool merge_at_end_;
  bool wrote_text_ = false;  // set by flush_text when it left merging to the background
  std::vector<TextRow> text_;
};

class Index {
 public:
  static constexpr size_t kMaxIdleReaders = 8;
  static constexpr const char* kSchemaVersion = "8";
  // Meta key and value saying that the trigram rows hold each file's text as read (frontmatter
  // and markup included), the text a pattern is checked against. Caches without it hold the
  // searchable body there and get their trigram rows refilled once.
  static constexpr const char* kTrigramTextKey = "trigram_text";
  static constexpr const char* kTrigramTextFile = "file";
  // Meta key and value saying that the rows derived from others follow the current rules: the
  // full-text totals count only the rows there are, relative links (wiki links with "./" or
  // "../" too) resolve from their note's folder, and the folder's answer folds A to Z. A cache
  // without it is brought up to date once, when a writer opens it.
  static constexpr const char* kDerivedKey = "derived_rules";
  static constexpr const char* kDerivedCurrent = "2";

  // Makes the parent folder of `path`; opens nothing yet. With `refuse_links` (a vault's own
  // index under .norv/) a database reached through a symbolic link is refused, never written
  // through to the file the link names.
  static std::unique_ptr<Index> open(const std::string& path, bool refuse_links = false);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const std::string& path() const { return path_; }
  // Idle read-only connections kept in the pool.
  size_t idle_readers() {
    std::lock_guard<std::mutex> lock(pool_lock_);
    return pool_.size();
  }

  // Opens the database on first use (reset rule, schema, meta); later calls return at once.
  // A damaged database is moved aside first (see discard_if_corrupt) and a new one made.
  void writer();

  // True once the writer could not be opened because the database or its folder cannot be
  // written: reads then run on the file as it is, and writes keep failing with that error.
  bool read_only() const { return read_only_.load(std::memory_order_acquire); }
  // writer(), failing with the database's error when it can only be read.
  void require_writer();

  // Whether `e` is SQLite saying the database file is damaged or is not a database at all.
  static bool is_corrupt(const Error& e);
  // SQLite's own words for such an error's damage ("database disk image is malformed").
  static std::string damage_of(const Error& e);
  // When `e` is such an error: moves the database and its -wal and -shm files aside (to
  // "<file>.corrupt-<UTC stamp>"), drops every connection and says so through the notice sink;
  // the next use makes a new, empty database. True when it did.
  bool discard_if_corrupt(const Error& e);
  // For a long-lived handle, before it serves a request: when the database file or its journal
  // (-wal) at the path is no longer the one the writer opened (deleted, or replaced by another),
  // every connection is closed without copying the old journal back (it may no longer match the
  // journal index other processes share), the index is marked stale so that the next reading
  // catches up with the notes, and the next use opens the files at the path. True when it did.
  bool reopen_if_replaced();
  // How many times the database was set aside as damaged or found replaced (see above): a
  // long-lived handle that saw this move checks again that the index is built before it reads.
  uint64_t reopens() const { return reopens_.load(std::memory_order_acquire); }

  // A re-index that could not be written leaves a mark beside the database, so that the next
  // command reading the index catches up with the files first. take_stale removes the mark
  // and tells whether there was one.
  void mark_stale();
  bool take_stale();

  // Runs `body(Tx&)` inside BEGIN IMMEDIATE ... COMMIT under the writer lock; rolls back and
  // rethrows when the body or COMMIT fails. The generation grows by one per commit.
  template <class F>
  auto write_tx(F&& body) -> decltype(body(std::declval<Tx&>()));

  // Runs `body(Connection&)` on a pooled read-only connection.
  template <class F>
  auto with_reader(F&& body) -> decltype(body(std::declval<Connection&>()));

  // For a one-shot command that only reads an index it found current: its reads no longer open
  // the writer first (the schema, meta and journal work of writer()); a write still does. The
  // generation then sees no other process's commits, so a long-lived handle must not use it.
  // A discarded database turns it off again.
  void read_without_writer(bool on) { read_without_writer_.store(on, std::memory_order_release); }
  // writer() for a read: when a writer of another process is stopped holding the index's lock,
  // the reads go on without the writer instead of failing (writes still get the error).
  void writer_unless_stopped();
  // The trigram rows were seen holding the files' text (kTrigramTextKey): a marker that, once
  // written, stays with the database, and a new one is made with it. A search then need not look.
  void saw_trigram_text() { trigram_text_seen_.store(true, std::memory_order_release); }
  bool trigram_text_seen() const { return trigram_text_seen_.load(std::memory_order_acquire); }

  void maintain();
  // For a long-lived handle (the MCP server): once the journal has grown past the usual
  // threshold, a thread of this handle copies it back into the database, instead of the commit
  // that crossed it doing so before the caller's reply. Crash safety is the same: the journal
  // stays valid until a checkpoint has copied it.
  void checkpoint_in_background();
  // Also for a long-lived handle: the full-text tables' merging of small segments, which the
  // commit of every edit would otherwise do before the caller's reply, runs on a thread of this
  // handle once writes have paused for a moment, in short steps that each commit on their own.
  // Every query sees every row either way; only the number of segments read differs.
  void merge_in_background();
  // Merges the full-text tables' segments in short steps, each a transaction of its own, until
  // they have none left to merge; true when nothing is left.
  bool merge_pending() { return merge_steps([] { return true; }); }
  // The share of deleted rows (percent) at which the full-text tables rewrite a segment; 0 turns
  // that off. A whole-vault rebuild turns it off while it replaces every row, since rewriting the
  // largest segments after each batch would cost more than the rebuild itself.
  void set_delete_merge(int percent);
  static constexpr int kDefaultDeleteMerge = 10;
  // For a first build into an empty index: drops the indexes whose keys arrive in no order as
  // files are written (names, properties, tags, link targets). Kept, each batch would rewrite
  // nearly every page of them once they outgrow the page cache, so the cost of a build would
  // grow with the square of the vault; made afresh from the whole table they are one sort each.
  void drop_scattered_indexes();
  // Makes every index of the schema that is missing (the next writer to open the file does too).
  void make_missing_indexes();
  // For a first build: each transaction of this handle writes its full-text rows as segments of
  // their own and merges none, and merge_text_at_once then merges each table into one segment.
  // Merging as the rows arrive rewrites every row once for each level of segments it climbs, a
  // cost that grows faster than the vault; one merge at the end reads and writes each row once.
  // The tables' stored settings are set back within each transaction, so a build cut short
  // leaves ordinary settings, and the next commit merges what it left.
  void set_merge_at_end(bool on) { merge_at_end_.store(on, std::memory_order_release); }
  void merge_text_at_once();
  void set_meta(std::string_view key, std::string_view value);

  // Write transactions committed through this handle (plus writes seen from other processes,
  // see current_generation). A plain atomic load.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // The generation after checking whether another connection (another process) committed since
  // the last check; caches derived from the index compare this value.
  uint64_t current_generation();

  // ---- a file's rows (inside the caller's transaction) ----
  // `file_text` is the text the file was parsed from; its trigram row holds it, so that a
  // pattern's prefilter and its check read the same text.
  static int64_t upsert(Tx& tx, std::string_view path, types::Kind kind, int64_t size, int64_t mtime_ms,
                        int64_t ctime_ms, std::string_view hash, const types::ParsedNote& parsed,
                        std::string_view file_text);
  static void restamp(Tx& tx, std::string_view path, int64_t size, int64_t mtime_ms, int64_t ctime_ms);
  // Drops the file's rows, then re-resolves the links the removal can change (other files may
  // now be the only candidate); `resolve_links` false leaves that to a run the caller makes
  // after the whole change.
  static bool remove_path(Tx& tx, std::string_view path, bool resolve_links = true);
  static std::vector<std::string> paths_under(Tx& tx, std::string_view folder);

  // ---- folder rows ----
  // Makes the stored folders under `prefix` ("" = whole vault) equal to `walked`; returns the
  // (added, removed) folders in byte order.
  std::pair<std::vector<std::string>, std::vector<std::string>> sync_dirs(std::string_view prefix,
                                                                         std::set<std::string> walked);

  // ---- link resolution ----
  void resolve_links();
  void resolve_links_touching(std::string_view path);
  std::optional<std::string> resolve_target(std::string_view target);
  // The file a link of the note at `src` points at: the stored answer when the note holds such a
  // link; else as a stored row would resolve it (a target with "./" or "../" from the note's
  // folder, a Markdown one from the folder first, any other through resolve_target).
  std::optional<std::string> resolve_link(std::string_view src, types::LinkKind kind, std::string_view target);

  // ---- reads ----
  std::optional<NoteMeta> note_meta(std::string_view path);
  std::vector<Backlink> backlinks(std::string_view path);
  std::optional<int64_t> file_id(std::string_view path);
  std::vector<std::pair<std::string, std::string>> unresolved();
  // Every tag once, whatever letter case its notes write it in (as `tag:` search finds them): the
  // spelling most of its notes use (the first in byte order on a tie) and the number of notes.
  // The notes of `left_out` do not count.
  std::vector<std::pair<std::string, int64_t>> tags(std::string_view left_out = {});
  std::pair<int64_t, int64_t> counts();
  std::unordered_map<std::string, FileStamp> stamps();
  // The same without the hashes (left empty): read from a small covering index, so a no-change
  // scan never reads the rows themselves. hashes() fills them in for the paths that need one.
  // `rows` and `bytes` size the table up front when the caller can guess them (a walk of the
  // vault): grown by doubling, its buffers briefly stood twice over at the pass's peak.
  StampTable stamps_without_hashes(size_t rows = 0, size_t bytes = 0);
  std::vector<std::optional<std::string>> hashes(const std::vector<std::string_view>& paths);
  std::unordered_map<std::string, FileStamp> stamps_under(std::string_view folder);
  std::vector<types::Diagnostic> path_collisions();

 private:
  Index(std::string path, bool refuse_links);
  // SQLITE_OPEN_NOFOLLOW when links are refused, else 0.
  int link_flags() const;
  std::unique_ptr<Connection> open_writer();
  // The writer lock, with a writer connection that is open (a discard may drop it meanwhile).
  std::unique_lock<std::mutex> lock_writer();
  // Renames the database files aside; the caller holds the open lock.
  void move_aside(const Error& cause);
  std::unique_ptr<Connection> take_reader();
  // Closes the idle readers and keeps the ones in use from coming back: the file was replaced.
  void drop_readers();
  void give_back(std::unique_ptr<Connection> c);
  struct Checkpointer;
  // The end of a checkpointer's run: copies the rest of the journal on the writer (PASSIVE).
  void checkpoint_writer();
  struct Merger;
  // Hands the writer's journal to the checkpointer, if there is one.
  void watch_journal(Connection& writer);
  // Tells the merger that a commit left segments to merge.
  void merge_later();
  // merge_pending, asking `go_on()` before each step; false when it said no.
  bool merge_steps(const std::function<bool()>& go_on);

  std::string path_;
  bool refuse_links_ = false;
  std::mutex open_lock_;
  std::mutex writer_lock_;
  std::unique_ptr<Connection> writer_conn_;
  std::atomic<Connection*> writer_{nullptr};
  std::mutex pool_lock_;
  std::vector<std::unique_ptr<Connection>> pool_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> read_only_{false};
  std::atomic<bool> read_without_writer_{false};
  std::optional<Error> stopped_writer_;  // under open_lock_: the stopped holder writer() met
  std::atomic<bool> trigram_text_seen_{false};
  std::optional<Error> read_only_error_;  // guarded by open_lock_
  // Bumped when the database is discarded: pooled connections of an older epoch are dropped.
  std::atomic<uint64_t> epoch_{0};
  uint64_t db_inode_ = 0;  // of the file the writer opened; guarded by open_lock_
  uint64_t wal_inode_ = 0;  // of its journal when the writer opened it (0: none seen); the same
  std::atomic<uint64_t> reopens_{0};
  ProcessLock process_lock_;  // held with the writer lock (or the open lock during the first open)
  std::unique_ptr<Checkpointer> checkpointer_;  // set once, under the open lock
  std::unique_ptr<Merger> merger_;  // set once, under the open lock
  std::atomic<bool> defer_merge_{false};
  std::atomic<bool> merge_at_end_{false};
  std::atomic<int> writers_waiting_{0};  // write transactions queued for the writer lock
  int64_t writer_data_version_ = 0;  // guarded by writer_lock_
};

// ---- template bodies ----------------------------------------------------------------------------

template <class F>
auto Index::write_tx(F&& body) -> decltype(body(std::declval<Tx&>())) {
  writers_waiting_.fetch_add(1, std::memory_order_acq_rel);
  std::unique_lock<std::mutex> lock;
  try {
    lock = lock_writer();
  } catch (...) {
    writers_waiting_.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
  writers_waiting_.fetch_sub(1, std::memory_order_acq_rel);
  Connection& db = *writer_.load(std::memory_order_acquire);
  // Other norv processes queue here instead of polling SQLite's lock until the busy time-out.
  ProcessLock::Held across_processes(process_lock_);
  db.exec("BEGIN IMMEDIATE");
  Tx tx(db, defer_merge_.load(std::memory_order_acquire), merge_at_end_.load(std::memory_order_acquire));
  try {
    if constexpr (std::is_void_v<decltype(body(tx))>) {
      body(tx);
      tx.flush_text();
      db.exec("COMMIT");
      generation_.fetch_add(1, std::memory_order_acq_rel);
      if (tx.wrote_text_) merge_later();
    } else {
      auto result = body(tx);
      tx.flush_text();
      db.exec("COMMIT");
      generation_.fetch_add(1, std::memory_order_acq_rel);
      if (tx.wrote_text_) merge_later();
      return result;
    }
  } catch (...) {
    if (db.in_transaction()) {
      try {
        db.exec("ROLLBACK");
      } catch (...) {
      }
    }
    throw;
  }
}

template <class F>
auto Index::with_reader(F&& body) -> decltype(body(std::declval<Connection&>())) {
  if (!read_without_writer_.load(std::memory_order_acquire)) writer_unless_stopped();
  struct Lease {
    Index& ix;
    uint64_t epoch;
    std::unique_ptr<Connection> c;
    ~Lease() {
      if (epoch == ix.epoch_.load(std::memory_order_acquire)) ix.give_back(std::move(c));
    }
  } lease{*this, epoch_.load(std::memory_order_acquire), take_reader()};
  return body(*lease.c);
}

}  // namespace norv::index
