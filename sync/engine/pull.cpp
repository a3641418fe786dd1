// The pull: the ops the server streams are taken in waves, each wave's content is gathered from
// memory and the server within bounded waits, applied into one write batch and made durable,
// its index rows written on another thread while the next waves go on, and the state is kept
// current between waves.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/crypto/chunk.hpp"
#include "core/index/index.hpp"
#include "core/platform/fs.hpp"
#include "core/text/hex.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/walk.hpp"
#include "core/write/hash.hpp"
#include "sync/device_local.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/link.hpp"

namespace norv::sync::engine {

namespace {

// Pulls of this many ops or more compact the index afterwards.
constexpr uint64_t kMaintainAfter = 1000;
constexpr Millis kFirstReask{250};
constexpr Millis kMaxReask{2000};
constexpr Millis kPollBusy{5};
constexpr Millis kPollIdle{50};
constexpr const char* kStoredDamaged = ": its content on the server is damaged";
// A writer that has not finished within a day is gone, whatever its process id says now.
constexpr std::chrono::hours kTempMaxAge{24};

uint64_t weight(const PulledOp& op, const state::Uuid& own) {
  if (op.op.kind == state::OpKind::Del || op.device_id == own) return 0;
  return op.op.size;
}

uint64_t add_sat(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The pid in a temporary's name "." name ".norv-tmp-" pid "-" hex; 0 when it is not one.
int64_t temp_owner(const std::string& name) {
  if (name.empty() || name[0] != '.') return 0;
  const size_t mark = name.rfind(".norv-tmp-");
  if (mark == std::string::npos) return 0;
  const std::string rest = name.substr(mark + 10);
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 10 || dash + 1 >= rest.size()) return 0;
  int64_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    pid = pid * 10 + (rest[i] - '0');
  }
  if (!text::is_lower_hex(std::string_view(rest).substr(dash + 1))) return 0;
  return pid;
}

// Paths that the rows written behind the pull hold at most: a wave committed while earlier
// rows are being written joins those that wait, up to this many. Each batch's commit flushes and
// merges the full-text segments and looks again at every link a new name can answer, a cost that
// grows with the index: a pull of many files into a large index is held by that thread, so it
// takes them in few batches.
constexpr size_t kBehindPaths = 4096;

// The index rows of committed waves, written on a thread of its own while the next waves are
// fetched and applied: their files are durable already, and the rows of a later wave are
// written after them (or with them, in one transaction, when they waited together). A wave
// that can reach a path among them waits until they are written.
class IndexBehind {
 public:
  explicit IndexBehind(Vault& v) : v_(v) {}
  IndexBehind(const IndexBehind&) = delete;
  IndexBehind& operator=(const IndexBehind&) = delete;
  ~IndexBehind() {
    wait();
    {
      std::lock_guard<std::mutex> l(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void start(vault::Indexing job) {
    if (job.empty()) return;
    std::unique_lock<std::mutex> l(lock_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to be had: the rows are written here and now.
        l.unlock();
        v_.index_batch(job);
        return;
      }
    }
    // What waits already is taken first when the two would be too many at once.
    done_.wait(l, [&] { return !queued_ || queued_->paths.size() + job.paths.size() <= kBehindPaths; });
    if (queued_) queued_->join(std::move(job));
    else queued_ = std::move(job);
    wake_.notify_all();
  }
  // index_batch reports its own failures; this only waits for every row to be written.
  void wait() {
    std::unique_lock<std::mutex> l(lock_);
    done_.wait(l, [&] { return !queued_ && !running_; });
  }
  bool touches(std::string_view path) {
    std::lock_guard<std::mutex> l(lock_);
    return (running_ && running_->touches(path)) || (queued_ && queued_->touches(path));
  }
  bool busy() {
    std::lock_guard<std::mutex> l(lock_);
    return running_ || queued_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
      wake_.wait(l, [&] { return stop_ || queued_; });
      if (!queued_) return;
      running_ = std::move(queued_);
      queued_.reset();
      done_.notify_all();
      l.unlock();
      try {
        v_.index_batch(*running_);
      } catch (...) {
        // index_batch reports its own failures; the rows are caught up by the next re-index.
      }
      l.lock();
      running_.reset();
      done_.notify_all();
    }
  }

  Vault& v_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::optional<vault::Indexing> queued_, running_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

size_t sweep_temporaries(const std::string& root) {
  size_t removed = 0;
  platform::fs::walk_tree(root, [&](const std::string& path, const platform::fs::DirEntry& e) {
    if (e.type != DT_REG) return true;
    const int64_t pid = temp_owner(e.name);
    if (pid <= 0 || pid > INT32_MAX || pid == ::getpid()) return true;
    // A living process may be writing it still; one that is gone (a runner killed mid-write)
    // left it behind, however recently. A day-old one outlived its writer even when the pid
    // has since been taken by another process.
    if (platform::fs::process_alive(pid)) {
      struct stat st;
      if (platform::fs::status(path, st) != 0) return true;
      const auto written = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (std::chrono::system_clock::now() - written <= kTempMaxAge) return true;
    }
    if (platform::fs::remove_file(path) == 0) ++removed;
    return true;
  });
  return removed;
}

size_t cut_wave(const std::vector<PulledOp>& queue, size_t start, uint64_t wave_ops, uint64_t wave_bytes,
                const state::Uuid& own_device) {
  if (start >= queue.size()) return start;
  const uint64_t limit = wave_ops == 0 ? 1 : wave_ops;
  uint64_t total = weight(queue[start], own_device);
  size_t end = start + 1;
  while (end < queue.size() && end - start < limit) {
    total = add_sat(total, weight(queue[end], own_device));
    if (total > wave_bytes) break;
    ++end;
  }
  return end;
}

std::vector<Cid> EngineCore::needed_cids(const PulledOp& op, const std::string& local) const {
  if (op.op.kind == state::OpKind::Del) return {};
  std::vector<Cid> out = op.op.cid ? std::vector<Cid>{*op.op.cid} : op.op.chunks;
  const state::PathState* ps = state.by_id(op.op.path_id);
  if (!ps) return out;
  std::string chosen = vault->abs_path(local);
  struct stat st;
  if (platform::fs::status(chosen, st) != 0) chosen = vault->abs_path(ps->path);
  std::string hash;
  try {
    hash = write::hash_file(chosen);
  } catch (const norv::Error&) {
    return out;
  }
  if (const auto from = made_from(op, *ps); ps->forked_at(from)) {
    // The merge starts from the version the sender changed.
    if (std::find(out.begin(), out.end(), *from) == out.end()) out.push_back(*from);
  } else if (!ps->hash.empty() && ps->hash != hash) {
    for (const auto& id : ps->content_ids())
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

bool EngineCore::own_op_recorded(const PulledOp& op) const {
  if (op.device_id != state.device_id) return false;
  if (state.pending)
    for (const auto& o : state.pending->outcomes)
      if (o.path_id == op.op.path_id) return true;
  const state::PathState* ps = state.by_id(op.op.path_id);
  if (op.op.kind == state::OpKind::Del) return !ps || ps->seq >= op.seq;
  return ps && ps->seq >= op.seq;
}

std::optional<std::string> EngineCore::foreign_op_path(const PulledOp& op) const {
  if (own_op_recorded(op)) return std::nullopt;
  try {
    return check_op_path_hash(op.op);
  } catch (const error::Error&) {
    return std::nullopt;
  }
}

std::vector<Cid> EngineCore::missing_cids(const std::vector<PulledOp>& wave) const {
  const auto latest = latest_seqs();
  std::vector<Cid> out;
  std::unordered_set<Cid> seen;
  for (const auto& op : wave) {
    const auto local = foreign_op_path(op);
    if (!local || sync::is_device_local(*local) ||
        !norv::vault::is_indexable(vault->root(), vault->ignores(), vault->abs_path(*local)))
      continue;
    if (op.op.kind != state::OpKind::Del)
      if (auto it = latest.find(op.op.path_id); it != latest.end() && it->second > op.seq) continue;
    for (const auto& id : needed_cids(op, *local))
      if (!pull_side.blobs.count(id) && !pull_side.bad_blobs.count(id) && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

void EngineCore::copy_local(std::vector<Cid>& needed) {
  if (needed.empty()) return;
  if (!pull_side.local_index) {
    pull_side.local_index.emplace();
    // The first path in path order wins an id two files share.
    for (const auto& [path, ps] : state.paths)
      for (const auto& id : ps.content_ids()) pull_side.local_index->try_emplace(id, ps.path);
  }
  if (pull_side.local_index->empty()) return;
  // Each file is read once per call; only a file as last synced may serve as a source.
  std::unordered_map<std::string, std::optional<std::string>> files;
  auto file = [&](const std::string& path) -> const std::optional<std::string>& {
    auto [it, fresh] = files.try_emplace(path);
    if (!fresh) return it->second;
    auto ps = state.paths.find(path);
    if (ps == state.paths.end()) return it->second;
    try {
      std::string bytes = vault->read(path);
      if (write::hash_bytes(bytes) == ps->second.hash) it->second = std::move(bytes);
    } catch (const norv::Error&) {
    }
    return it->second;
  };
  std::vector<std::pair<Cid, crypto::Bytes>> found;
  for (const auto& id : needed) {
    auto at = pull_side.local_index->find(id);
    if (at == pull_side.local_index->end()) continue;
    const auto& bytes = file(at->second);
    if (!bytes) continue;
    const auto span = crypto::as_bytes(*bytes);
    if (!state.paths.at(at->second).chunks.empty()) {
      for (const auto& r : crypto::chunk(span)) {
        auto part = span.subspan(r.start, r.end - r.start);
        if (crypto().content_id(part) == id) {
          found.emplace_back(id, crypto::Bytes(part.begin(), part.end()));
          break;
        }
      }
    } else if (crypto().content_id(span) == id) {
      found.emplace_back(id, crypto::Bytes(span.begin(), span.end()));
    }
  }
  if (found.empty()) return;
  std::unordered_set<Cid> taken;
  for (const auto& [id, bytes] : found) taken.insert(id);
  std::erase_if(needed, [&](const Cid& id) { return taken.count(id) != 0; });
  for (auto& [id, bytes] : found) pull_side.take(id, std::move(bytes));
}

void EngineCore::send_want(WsTransport& t, const std::vector<Cid>& ids) {
  const Instant now = timing->now();
  const Millis wait(config.blob_wait_ms);
  std::vector<Cid> keep;
  for (const auto& id : ids) {
    if (pull_side.in_flight.count(id)) continue;
    auto it = pull_side.wanted.find(id);
    // An asking time later than now counts as just asked.
    if (it != pull_side.wanted.end() && (it->second > now || now - it->second < wait)) continue;
    keep.push_back(id);
  }
  if (keep.empty()) return;
  for (const auto& id : keep) pull_side.wanted[id] = now;
  link::send(t, {proto::frames::client::Want{std::move(keep)}});
}

void EngineCore::fetch_for(WsTransport& t, const std::vector<PulledOp>& wave) {
  std::vector<Cid> missing = missing_cids(wave);
  copy_local(missing);
  // A stop is not kept waiting for content: the ops that lack it wait for the next run.
  if (missing.empty() || stop_asked()) return;
  {
    const Instant at = timing->now();
    for (const auto& id : missing) {
      auto [it, fresh] = pull_side.asked.try_emplace(id, PullSide::Asked{at, 0, 0});
      if (it->second.last_pull != pull_side.pull_count) {
        it->second.last_pull = pull_side.pull_count;
        ++it->second.pulls;
      }
    }
  }
  send_want(t, missing);
  const Millis wait(config.blob_wait_ms);
  Instant now = timing->now();
  const Instant hard = now + 10 * wait;
  Instant quiet = now + wait;
  Millis interval = kFirstReask;
  Instant tick = now + interval;
  for (;;) {
    auto absent = [&] {
      std::vector<Cid> out;
      for (const auto& id : missing)
        if (!pull_side.blobs.count(id) && !pull_side.bad_blobs.count(id)) out.push_back(id);
      return out;
    };
    if (absent().empty()) return;
    now = timing->now();
    if (now >= quiet || now >= hard || stop_asked()) return;
    if (pull_side.blob_absent && now >= tick) {
      pull_side.blob_absent = false;
      auto again = absent();
      for (const auto& id : again) pull_side.wanted.erase(id);
      send_want(t, again);
      interval = std::min(interval * 2, kMaxReask);
      tick = now + interval;
    }
    const size_t held = pull_side.blobs.size();
    pump(t);
    if (pull_side.blobs.size() != held) {
      quiet = timing->now() + wait;
      continue;
    }
    if (pull_side.fetch_busy()) {
      // Downloads under way: the server is answering, only the transfers take time.
      quiet = timing->now() + wait;
      timing->sleep(kPollBusy);
      continue;
    }
    timing->sleep(kPollIdle);
  }
}

std::vector<Applied> EngineCore::pull(WsTransport& t, Reindexing* first) {
  if (testing::before_pull) testing::before_pull();
  // While the re-index runs, what comes in is only queued, counted or downloaded into memory
  // (an upload URL reads a source file): nothing writes the index or a vault file before
  // `finish`.
  if (first) first->start();
  try {
    // After a handshake the server streams what this device lacks and ends it with ops_end;
    // the push waits for that so it never commits on top of ops not yet seen.
    const Instant end = timing->now() + Millis(config.commit_wait_ms);
    // A stop ends the wait; the cycle then pushes nothing, for what is still to come is unseen.
    while (pull_side.awaiting_ops_end && !pull_side.ops_end_seen && timing->now() < end && !stop_due()) pump(t);
    if (pull_side.ops_end_seen) pull_side.awaiting_ops_end = false;
    pump(t);
  } catch (...) {
    // The re-index comes first in the cycle, so its error is the one the cycle ends with.
    if (first) first->finish();
    throw;
  }
  if (first) first->finish();
  return flush(t);
}

std::vector<Applied> EngineCore::flush(WsTransport& t) {
  struct NamesEnd {
    const EngineCore& e;
    ~NamesEnd() { e.pull_side.op_names.reset(); }
  } names_end{*this};
  pull_side.op_names.emplace();
  std::vector<Applied> out;
  ++pull_side.pull_count;
  // The engine's vault handle lives as long as the runner: a thread of it copies the index's
  // journal back into the database, instead of the wave commit that crossed the threshold doing
  // so before the next wave can start.
  vault->index().checkpoint_in_background();
  // Likewise the full-text tables' merging of small segments: a wave of a few files, or the next
  // cycle's re-index of a few edits, writes its rows and leaves the merge to a thread of the
  // handle that runs once writes pause, instead of merging before the pull can go on.
  vault->index().merge_in_background();
  pull_side.local_index.reset();
  uint64_t consumed_total = 0;
  IndexBehind behind(*vault);
  // Whether applying an op of `wave` can reach a path whose rows are being written.
  auto wave_meets = [&](const std::vector<PulledOp>& wave, IndexBehind& rows) {
    for (const auto& op : wave) {
      const auto local = foreign_op_path(op);
      if (!local) continue;
      if (rows.touches(*local)) return true;
      if (const state::PathState* ps = state.by_id(op.op.path_id); ps && rows.touches(ps->path)) return true;
    }
    return false;
  };
  while (!pull_side.incoming.empty()) {
    // A stop is honoured between waves; the ops left are sent again after the next hello.
    if (stop_asked()) break;
    if (!busy && std::any_of(pull_side.incoming.begin(), pull_side.incoming.end(),
                             [&](const PulledOp& op) { return op.device_id != state.device_id; })) {
      busy = true;
      if (on_busy) on_busy(true);
    }
    std::stable_sort(pull_side.incoming.begin(), pull_side.incoming.end(),
                     [](const PulledOp& a, const PulledOp& b) { return a.seq < b.seq; });
    const size_t wave_end = cut_wave(pull_side.incoming, 0, config.wave_ops, config.wave_bytes, state.device_id);
    std::vector<PulledOp> wave(pull_side.incoming.begin(), pull_side.incoming.begin() + wave_end);
    fetch_for(t, wave);

    // Ask for the next wave's content now, so it travels while this one is applied.
    std::optional<error::Error> early;
    if (wave_end < pull_side.incoming.size()) {
      const size_t next_end =
          cut_wave(pull_side.incoming, wave_end, config.wave_ops, config.wave_bytes, state.device_id);
      std::vector<PulledOp> next(pull_side.incoming.begin() + wave_end, pull_side.incoming.begin() + next_end);
      try {
        std::vector<Cid> ids = missing_cids(next);
        copy_local(ids);
        send_want(t, ids);
      } catch (const error::Error& e) {
        early = e;
      }
    }

    const Instant apply_start = timing->now();
    // A wave that changes what the rows being written describe waits for them, so that they are
    // written from the files as the last wave left them and before this wave's own.
    if (behind.busy() && wave_meets(wave, behind)) behind.wait();
    vault::Batch batch;
    size_t count = 0;
    std::optional<error::Error> apply_error;
    try {
      count = apply_wave(wave, batch, out);
    } catch (const error::Error& e) {
      apply_error = e;
    }
    try {
      behind.start(vault->commit_files(std::move(batch)));
    } catch (const norv::Error& e) {
      // What this wave changed in memory is dropped; the state file still holds the last save.
      behind.wait();
      state = load_for(vault->root(), config, scope);
      pull_side.held_to = 0;
      forget_out_of_scope(scope);
      throw error::Error(e);
    }
    if (apply_error) throw *apply_error;
    const auto spent = timing->now() - apply_start;
    for (auto& [id, at] : pull_side.wanted) at += spent;

    pull_side.incoming.erase(pull_side.incoming.begin(), pull_side.incoming.begin() + count);
    if (!pull_side.blobs.empty()) {
      std::unordered_set<Cid> keep;
      uint64_t total = 0;
      bool full = false;
      for (const auto& op : pull_side.incoming) {
        std::vector<Cid> ids;
        if (op.op.cid) ids.push_back(*op.op.cid);
        ids.insert(ids.end(), op.op.chunks.begin(), op.op.chunks.end());
        for (const auto& id : ids) {
          if (keep.count(id)) continue;
          auto it = pull_side.blobs.find(id);
          if (it == pull_side.blobs.end()) continue;
          if (add_sat(total, it->second.size()) > config.wave_bytes) {
            full = true;
            break;
          }
          total += it->second.size();
          keep.insert(id);
          if (keep.size() == pull_side.blobs.size()) break;
        }
        if (full || keep.size() == pull_side.blobs.size()) break;
      }
      std::erase_if(pull_side.blobs, [&](const auto& kv) { return !keep.count(kv.first); });
    }
    consumed_total += count;
    if (count == 0) {
      if (early) throw *early;
      break;
    }
    pull_side.local_index.reset();
    if (!pull_side.incoming.empty()) save_state();
    if (early) throw *early;
  }
  // The cycle plans from the index next.
  behind.wait();
  if (pull_side.ops_end_seen && pull_side.incoming.empty() && !state.rebound) state.rebound = true;
  state.prune_conflicts(vault->root());
  state.prune_resolved(vault->root());
  save_state();
  // Housekeeping that a stopping runner leaves to the next large pull.
  if (consumed_total >= kMaintainAfter && !stop_asked()) {
    try {
      vault->index().maintain();
    } catch (const std::exception&) {
      // Compaction is housekeeping; the pull's work is done.
    }
  }
  return out;
}

fetch::FetchPool* EngineCore::fetch_pool(const std::shared_ptr<proto::blobhost::UrlFetch>& client) {
  if (!pull_side.fetch && config.fetch_parallel >= 2 && client)
    pull_side.fetch = std::make_unique<fetch::FetchPool>(client, size_t(config.fetch_parallel));
  return pull_side.fetch.get();
}

size_t EngineCore::drain_fetched(WsTransport& t) {
  size_t count = 0;
  while (pull_side.fetch) {
    auto done = pull_side.fetch->try_take();
    if (!done) break;
    if (done->kind == fetch::Job::Kind::Get) {
      pull_side.in_flight.erase(done->cid);
      if (done->error) throw *done->error;
      store_blob(done->cid, done->bytes);
    } else {
      // A failed large upload is left to the commit's next answer, which says what is missing.
      if (done->error && done->socket_fallback) link::send_blob(t, done->cid, done->bytes);
      std::erase(push_side.need, done->cid);
    }
    ++count;
  }
  return count;
}

std::optional<std::string> PullSide::damaged(const state::FileOp& op) const {
  if (op.kind == state::OpKind::Del || bad_blobs.empty()) return std::nullopt;
  std::vector<Cid> ids = op.cid ? std::vector<Cid>{*op.cid} : op.chunks;
  for (const auto& id : ids)
    if (auto it = bad_blobs.find(id); it != bad_blobs.end()) return it->second;
  return std::nullopt;
}

Instant PullSide::set_aside_due() const {
  uint32_t times = std::numeric_limits<uint32_t>::max();
  for (const auto& op : set_aside) {
    uint32_t worst = 1;
    const std::vector<Cid> ids = op.op.cid ? std::vector<Cid>{*op.op.cid} : op.op.chunks;
    for (const auto& id : ids)
      if (auto it = damaged_times.find(id); it != damaged_times.end()) worst = std::max(worst, it->second);
    times = std::min(times, worst);
  }
  Millis wait = kFirstAsideRetry;
  for (uint32_t i = 1; i < times && wait < kMostAsideWait; ++i) wait *= 2;
  return set_aside_since + std::min(wait, kMostAsideWait);
}

bool EngineCore::retry_set_aside_if_due() {
  if (!set_aside_due()) return false;
  retry_set_aside();
  return true;
}

void EngineCore::retry_set_aside() {
  pull_side.bad_blobs.clear();
  std::vector<PulledOp> again = std::move(pull_side.set_aside);
  pull_side.set_aside.clear();
  std::vector<state::Uuid> settled;
  std::erase_if(again, [&](const PulledOp& op) {
    const state::PathState* ps = state.by_id(op.op.path_id);
    const bool obsolete = ps && ps->seq >= op.seq;
    if (obsolete) settled.push_back(op.op.path_id);
    return obsolete;
  });
  for (const auto& id : settled)
    if (std::none_of(again.begin(), again.end(), [&](const PulledOp& op) { return op.op.path_id == id; }))
      pull_side.damaged_files.erase(id);
  auto& incoming = pull_side.incoming;
  incoming.insert(incoming.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
}

void EngineCore::read_back_sent(WsTransport& t) {
  auto& p = push_side;
  if (p.sent.empty()) return;
  const Instant now = timing->now();
  if (!p.reading_back.empty() && now - p.reading_since < Millis(config.blob_wait_ms)) return;
  // What did not come within a blob wait (absent, or a lost answer) is not asked for again.
  p.reading_back.clear();
  std::vector<Cid> ids;
  while (!p.sent.empty() && ids.size() < kReadBackAtOnce) {
    auto [cid, path] = std::move(p.sent.front());
    p.sent.pop_front();
    if (pull_side.wanted.count(cid) || pull_side.in_flight.count(cid)) continue;
    if (p.reading_back.emplace(cid, std::move(path)).second) ids.push_back(cid);
  }
  if (ids.empty()) return;
  p.reading_since = now;
  link::send(t, {proto::frames::client::Want{std::move(ids)}});
}

void EngineCore::store_blob(const Cid& cid, std::span<const uint8_t> sealed) {
  std::optional<std::string> read_back;
  if (auto it = push_side.reading_back.find(cid); it != push_side.reading_back.end()) {
    read_back = std::move(it->second);
    push_side.reading_back.erase(it);
  }
  // Read back only: nothing of it is kept unless a pull asked for it too.
  const bool only_read_back = read_back && !pull_side.wanted.count(cid);
  crypto::Bytes plain;
  try {
    plain = crypto().open_blob(cid, sealed);
  } catch (const error::Error& e) {
    // A space's blob sealed under an epoch this device does not hold yet waits, still wanted,
    // until the key comes.
    if (is_space() && e.kind() == error::Kind::MissingEpoch) {
      if (!only_read_back) state.last_error = e.message();
      return;
    }
    if (read_back) stored_damaged(cid, *read_back, e.message());
    if (only_read_back) return;
    // Damaged or hostile content: the ops that need it are set aside when their wave applies.
    pull_side.bad_blobs[cid] = e.message();
    if (pull_side.damaged_times.size() >= kDamagedCounted) pull_side.damaged_times.clear();
    ++pull_side.damaged_times[cid];
    pull_side.wanted.erase(cid);
    pull_side.asked.erase(cid);
    return;
  }
  if (only_read_back) return;
  pull_side.take(cid, std::move(plain));
}

namespace {
// Whether the state shows `path` holding the version of content id `cid`.
bool holds(const state::State& st, const std::string& path, const Cid& cid) {
  auto ps = st.paths.find(path);
  if (ps == st.paths.end()) return false;
  const auto ids = ps->second.content_ids();
  return std::find(ids.begin(), ids.end(), cid) != ids.end();
}
}  // namespace

void EngineCore::tell_stored_damaged() {
  auto& told = push_side.stored_damaged;
  for (auto it = told.begin(); it != told.end();) {
    if (holds(state, it->first, it->second.first)) {
      ++it;
      continue;
    }
    if (state.last_error == it->second.second) state.last_error.reset();
    it = told.erase(it);
  }
  if (!state.last_error && !told.empty()) state.last_error = told.begin()->second.second;
}

void EngineCore::stored_damaged(const Cid& cid, const std::string& path, const std::string& why) {
  // A file saved again since holds another version, which went up whole or is read back itself.
  if (!holds(state, path, cid)) return;
  std::string text = path + kStoredDamaged + " (" + why +
                     "); other devices cannot take it in until the file is saved again";
  emit(EventLevel::Error, text, path);
  if (push_side.stored_damaged.size() < kSentKept) push_side.stored_damaged[path] = {cid, text};
  state.last_error = std::move(text);
  try {
    save_state();
  } catch (const std::exception&) {
    // The text stays in memory; the next good save writes it.
  }
}

void PullSide::take(const Cid& cid, crypto::Bytes plain) {
  damaged_times.erase(cid);
  blobs[cid] = std::move(plain);
  wanted.erase(cid);
  asked.erase(cid);
}

}  // namespace norv::sync::engine
