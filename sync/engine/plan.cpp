// Planning local changes from the index, and checking the names of incoming ops.
#include "sync/engine/plan.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/crypto/chunk.hpp"
#include "core/crypto/seal.hpp"
#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/platform/clock.hpp"
#include "core/vault/config.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "core/text/hex.hpp"
#include "sync/device_local.hpp"
#include "sync/engine/engine.hpp"
#include "sync/error.hpp"

namespace norv::sync::plan {

std::string_view text_of(SkipReason r) {
  switch (r) {
    case SkipReason::TooBig: return "too big for this server";
    case SkipReason::AwaitingFirstPull: return "waiting for the first pull to complete";
    case SkipReason::Unreadable: return "unreadable";
    case SkipReason::Deferred: return "deferred to the next cycle";
    case SkipReason::RefusedName: return "other devices cannot hold its name";
  }
  return "";
}

int64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

namespace {
constexpr std::string_view kListFiles = "SELECT path, size, mtime_ms, ctime_ms, hash FROM files ORDER BY path";

void check_row(const index::Stmt& st) {
  if (st.col_type(0) != SQLITE_TEXT || st.col_type(4) != SQLITE_TEXT || st.col_type(1) != SQLITE_INTEGER ||
      st.col_type(2) != SQLITE_INTEGER || st.col_type(3) != SQLITE_INTEGER)
    throw norv::Error::index("a files row holds a value of an unexpected type");
}
}  // namespace

std::vector<LocalFile> local_files(Vault& vault) {
  try {
    auto& ix = vault.index();
    ix.writer();
    return ix.with_reader([](index::Connection& db) {
      std::vector<LocalFile> out;
      auto st = db.prepare(kListFiles);
      while (st.step()) {
        check_row(st);
        LocalFile f;
        f.path = st.col_text(0);
        f.size = uint64_t(st.col_int(1));
        f.mtime_ms = st.col_int(2);
        f.ctime_ms = st.col_int(3);
        f.hash = st.col_text(4);
        out.push_back(std::move(f));
      }
      return out;
    });
  } catch (const norv::Error& e) {
    throw error::Error(e);
  }
}

bool is_seed(Vault& vault, const LocalFile& f) {
  if (f.path != ".norv/vault.yaml" && f.path != ".norv/properties.yaml") return false;
  try {
    return vault::config::is_config_seed(f.path, vault.read(f.path));
  } catch (const norv::Error&) {
    return false;
  }
}

namespace {
std::string_view name_of(std::string_view p) {
  auto s = p.rfind('/');
  return s == std::string_view::npos ? p : p.substr(s + 1);
}
}  // namespace

Pairing pair_renames(std::vector<PathState> vanished, std::vector<LocalFile> fresh) {
  std::vector<bool> v_used(vanished.size()), f_used(fresh.size());
  std::vector<std::pair<size_t, size_t>> by_content, by_name;
  // Lookups by hash and by name keep this linear: a first push has every file new.
  std::unordered_map<std::string_view, std::vector<size_t>> v_by_hash, v_by_name;
  for (size_t j = 0; j < vanished.size(); ++j) v_by_hash[vanished[j].hash].push_back(j);
  std::unordered_map<std::string_view, size_t> v_next;
  for (size_t i = 0; i < fresh.size() && !vanished.empty(); ++i) {
    auto it = v_by_hash.find(fresh[i].hash);
    if (it == v_by_hash.end()) continue;
    size_t& at = v_next[it->first];
    if (at >= it->second.size()) continue;
    size_t j = it->second[at++];
    v_used[j] = f_used[i] = true;
    by_content.emplace_back(i, j);
  }
  std::unordered_map<std::string_view, size_t> v_count, f_count;
  for (size_t j = 0; j < vanished.size(); ++j)
    if (!v_used[j]) {
      ++v_count[name_of(vanished[j].path)];
      v_by_name[name_of(vanished[j].path)].push_back(j);
    }
  if (!v_count.empty()) {
    for (size_t i = 0; i < fresh.size(); ++i)
      if (!f_used[i]) ++f_count[name_of(fresh[i].path)];
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (f_used[i]) continue;
      auto name = name_of(fresh[i].path);
      auto vc = v_count.find(name);
      if (vc == v_count.end() || vc->second != 1 || f_count[name] != 1) continue;
      size_t at = 0;
      for (size_t j : v_by_name[name])
        if (!v_used[j]) at = j;
      v_used[at] = f_used[i] = true;
      vc->second = 0;
      f_count[name] = 0;
      by_name.emplace_back(i, at);
    }
  }
  Pairing out;
  for (auto* list : {&by_content, &by_name})
    for (auto [i, j] : *list) out.pairs.emplace_back(fresh[i], vanished[j]);
  for (size_t j = 0; j < vanished.size(); ++j)
    if (!v_used[j]) out.vanished.push_back(std::move(vanished[j]));
  for (size_t i = 0; i < fresh.size(); ++i)
    if (!f_used[i]) out.fresh.push_back(std::move(fresh[i]));
  return out;
}

Built build_op(Vault& vault, const PlanKeys& k, const state::Uuid& path_id, const LocalFile& file, state::OpKind kind,
               const PathState* prev, const PathState* reused) {
  Built b;
  FileOp& op = b.op;
  op.path_id = proto::Uuid{path_id};
  op.path_hash = crypto::path_hash(k.keys, file.remote);
  op.enc_path = crypto::seal_name(k.keys, file.remote);
  op.kind = kind;
  op.epoch = k.epoch;
  op.mtime_ms = file.mtime_ms;
  op.ctime_ms = file.ctime_ms;
  Outcome& o = b.outcome;
  o.path_id = path_id;
  o.path = file.path;
  o.mtime_ms = file.mtime_ms;
  o.ctime_ms = file.ctime_ms;
  if (reused) {
    op.chunks = reused->chunks;
    op.cid = reused->cid;
    op.size = reused->size;
    op.prev_cid = reused->cid;
    o.cid = reused->cid;
    o.chunks = reused->chunks;
    o.size = reused->size;
    o.hash = file.hash;
    return b;
  }
  std::string bytes = vault.read(file.path);
  auto span = crypto::as_bytes(bytes);
  uint64_t n = bytes.size();
  if (n < kChunkedFrom) {
    Cid c = k.crypto.content_id(span);
    op.cid = c;
    b.sources.push_back({c, file.path, 0, n});
    b.blob.emplace(c, crypto::Bytes(span.begin(), span.end()));
  } else {
    for (const auto& r : crypto::chunk(span)) {
      Cid c = k.crypto.content_id(span.subspan(r.start, r.end - r.start));
      op.chunks.push_back(c);
      b.sources.push_back({c, file.path, r.start, r.end - r.start});
    }
  }
  op.size = n;
  op.prev_cid = prev ? prev->cid : std::nullopt;
  o.cid = op.cid;
  o.chunks = op.chunks;
  o.hash = write::hash_bytes(bytes);
  o.size = n;
  b.read = n;
  return b;
}

std::string fingerprint_of(const std::vector<FileOp>& ops) {
  std::string text;
  for (const auto& op : ops) {
    text += op.path_id.to_text();
    text += '\x1f';
    text += proto::frames::text_of(op.kind);
    text += '\x1f';
    if (op.cid) text += op.cid->to_hex();
    for (const auto& c : op.chunks) text += "," + c.to_hex();
    text += '\x1f';
    text += std::to_string(op.size);
    text += '\x1e';
  }
  return write::hash_bytes(text);
}

namespace {
// A deletion op of a vanished path; nothing when the scope no longer maps its path.
std::optional<std::pair<FileOp, Outcome>> deletion(const PlanKeys& k, const scope::Scope& scope, const PathState& ps) {
  auto remote = scope.to_remote(ps.path);
  if (!remote) return std::nullopt;
  FileOp op;
  op.path_id = proto::Uuid{ps.path_id};
  op.path_hash = crypto::path_hash(k.keys, *remote);
  op.enc_path = crypto::seal_name(k.keys, *remote);
  op.kind = state::OpKind::Del;
  op.prev_cid = ps.cid;
  op.size = 0;
  op.mtime_ms = wall_ms();
  op.ctime_ms = ps.ctime_ms;
  op.epoch = k.epoch;
  Outcome o;
  o.path_id = ps.path_id;
  o.path = ps.path;
  o.mtime_ms = wall_ms();
  o.ctime_ms = ps.ctime_ms;
  o.deleted = true;
  return std::make_pair(std::move(op), std::move(o));
}

// The local set against the state's path states: the blocked files (too big, or a name others
// refuse), the new, the changed and
// the vanished, each in path order; `reserved` loses the entries of paths not among the kept files.
struct Classified {
  std::vector<Skip> too_big;
  std::vector<LocalFile> fresh;
  std::vector<std::pair<LocalFile, PathState>> changed;
  std::vector<PathState> vanished;
};

// In scope, and never what belongs to this device alone (a negation in the ignore file can
// bring those into the index).
bool keep(const scope::Scope& scope, LocalFile& f) {
  if (is_device_local(f.path)) return false;
  auto r = scope.to_remote(f.path);
  if (!r) return false;
  f.remote = std::move(*r);
  return true;
}

bool vanishes(const state::State& st, const scope::Scope& scope, const std::string& p) {
  return !is_device_local(p) && scope.to_remote(p) && !st.blocked.count(p);
}

// Seeds are left out of the new and the changed files; they are read only once the listing is done.
void drop_seeds(Vault& vault, Classified& c) {
  std::erase_if(c.fresh, [&](const LocalFile& f) { return is_seed(vault, f); });
  std::erase_if(c.changed, [&](const auto& fp) { return is_seed(vault, fp.first); });
}

template <class M>
bool listed_in(const M& map, std::string_view path) {
  return !map.empty() && map.count(std::string(path)) != 0;
}

// One row of the listing after another, in path order, beside the state's path states.
struct Walk {
  state::State& st;
  const scope::Scope& scope;
  Classified& c;
  std::unordered_set<std::string>& reserved_kept;
  std::map<std::string, PathState>::iterator known;

  void row(std::string_view path, std::string_view hash, uint64_t size, int64_t mtime_ms, int64_t ctime_ms) {
    for (; known != st.paths.end() && std::string_view(known->first) < path; ++known)
      if (vanishes(st, scope, known->first)) c.vanished.push_back(known->second);
    const PathState* was = nullptr;
    if (known != st.paths.end() && known->first == path) was = &(known++)->second;
    // The maps are keyed by whole strings: a path is made only to ask one that holds entries.
    if (was && was->hash == hash && !listed_in(st.blocked, path) && !listed_in(st.reserved, path)) return;
    LocalFile f;
    f.path = path;
    f.size = size;
    f.mtime_ms = mtime_ms;
    f.ctime_ms = ctime_ms;
    f.hash = hash;
    if (!keep(scope, f)) return;
    if (!st.reserved.empty() && st.reserved.count(f.path)) reserved_kept.insert(f.path);
    // A name this file system holds but the receivers refuse (a backslash, a drive letter)
    // would be dropped by every other device while this one counts it synced.
    if (auto why = crypto::name_refusal(f.remote)) {
      c.too_big.push_back({f.path, SkipReason::RefusedName, std::string(*why)});
      return;
    }
    if (st.blocked.count(f.path))
      c.too_big.push_back({f.path, SkipReason::TooBig});
    else if (!was)
      c.fresh.push_back(std::move(f));
    else if (was->hash != f.hash)
      c.changed.emplace_back(std::move(f), *was);
  }
  void end() {
    for (; known != st.paths.end(); ++known)
      if (vanishes(st, scope, known->first)) c.vanished.push_back(known->second);
  }
};

}  // namespace

// The files rows in the table's own order, their texts kept in one buffer. Read in path order
// through the path index, each row would cost a lookup in the table besides.
struct Scanned {
  struct Row {
    size_t path_at = 0, path_len = 0, hash_at = 0, hash_len = 0;
    uint64_t size = 0;
    int64_t mtime_ms = 0, ctime_ms = 0;
  };
  std::string text;
  std::vector<Row> rows;
  std::string_view path(const Row& r) const { return std::string_view(text).substr(r.path_at, r.path_len); }
  std::string_view hash(const Row& r) const { return std::string_view(text).substr(r.hash_at, r.hash_len); }
};

namespace {

constexpr std::string_view kScanFiles = "SELECT path, size, mtime_ms, ctime_ms, hash FROM files";

Scanned scan_files(index::Connection& db) {
  Scanned out;
  auto text = [&](std::string_view t) {
    const size_t at = out.text.size();
    out.text.append(t);
    return std::pair<size_t, size_t>(at, t.size());
  };
  auto st = db.prepare(kScanFiles);
  while (st.step()) {
    check_row(st);
    Scanned::Row r;
    std::tie(r.path_at, r.path_len) = text(st.col_view(0));
    std::tie(r.hash_at, r.hash_len) = text(st.col_view(4));
    r.size = uint64_t(st.col_int(1));
    r.mtime_ms = st.col_int(2);
    r.ctime_ms = st.col_int(3);
    out.rows.push_back(r);
  }
  return out;
}

// The rows' indices in path order: those of paths the state records come in the state's own
// order (found through a table of the rows by path), the others (new files, mostly none) are
// sorted and merged in. A path listed twice plans nothing.
std::vector<uint32_t> in_path_order(const Scanned& sc, const std::map<std::string, PathState>& paths) {
  const size_t n = sc.rows.size();
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  std::vector<uint32_t> slots(cap, 0);  // a row's index + 1; 0 is free
  const std::hash<std::string_view> hash;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view p = sc.path(sc.rows[i]);
    size_t at = hash(p) & (cap - 1);
    for (; slots[at] != 0; at = (at + 1) & (cap - 1))
      if (sc.path(sc.rows[slots[at] - 1]) == p) throw norv::Error::index("the files listing holds a path twice");
    slots[at] = uint32_t(i + 1);
  }
  std::vector<uint8_t> known(n, 0);
  std::vector<uint32_t> tracked, others;
  tracked.reserve(n);
  for (const auto& entry : paths) {
    const std::string_view k = entry.first;
    for (size_t at = hash(k) & (cap - 1); slots[at] != 0; at = (at + 1) & (cap - 1)) {
      const uint32_t r = slots[at] - 1;
      if (sc.path(sc.rows[r]) != k) continue;
      known[r] = 1;
      tracked.push_back(r);
      break;
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (!known[i]) others.push_back(uint32_t(i));
  auto before = [&](uint32_t a, uint32_t b) { return sc.path(sc.rows[a]) < sc.path(sc.rows[b]); };
  std::sort(others.begin(), others.end(), before);
  std::vector<uint32_t> out;
  out.reserve(n);
  std::merge(tracked.begin(), tracked.end(), others.begin(), others.end(), std::back_inserter(out), before);
  return out;
}

}  // namespace

struct FilesRead {
  uint64_t generation = 0;
  Scanned rows;
};

ReadAhead read_ahead(Vault& vault) {
  try {
    auto r = std::make_shared<FilesRead>();
    // Read before the rows: a commit while they are read moves the generation past it.
    r->generation = vault.index().current_generation();
    vault.index().with_reader([&](index::Connection& db) { r->rows = scan_files(db); });
    return {std::move(r)};
  } catch (const std::exception&) {
    // Taken as a failed read: planning reads anew and meets the failure as its own.
    return {};
  }
}

namespace {

// The rows read ahead while the index is still at their generation; nothing otherwise, or when
// the read failed (a read anew meets the failure again, as its own).
std::shared_ptr<const FilesRead> take_ahead(Vault& vault, ReadAhead* ahead) {
  if (!ahead) return nullptr;
  std::shared_ptr<const FilesRead> r = std::move(ahead->rows);
  if (!r || r->generation != vault.index().current_generation()) return nullptr;
  return r;
}

// Whether `order` lists the rows of `sc` by strictly ascending path: then it takes each row once,
// and is their path order.
bool lists_in_order(const Scanned& sc, const std::vector<uint32_t>& order) {
  if (order.size() != sc.rows.size()) return false;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] >= sc.rows.size()) return false;
    if (i != 0 && !(sc.path(sc.rows[order[i - 1]]) < sc.path(sc.rows[order[i]]))) return false;
  }
  return true;
}

// Walks the listing beside the path states, both in path order, keeping nothing of an unchanged
// file (nearly every file of a cycle). A present file's path state never vanishes, kept or not:
// one outside the scope or this device's own is no change, a blocked one is skipped.
Classified classify(Vault& vault, state::State& st, const scope::Scope& scope, Listing* listing, RowOrder* order,
                    ReadAhead* ahead) {
  Classified c;
  std::unordered_set<std::string> reserved_kept;
  Walk walk{st, scope, c, reserved_kept, st.paths.begin()};
  // Read before the rows: a commit while they are read moves the generation past it.
  const uint64_t generation = listing ? vault.index().current_generation() : 0;
  std::shared_ptr<const FilesRead> read = take_ahead(vault, ahead);
  if (listing && listing->filled && listing->generation == generation) {
    for (const auto& r : listing->rows) walk.row(r.path, r.hash, r.size, r.mtime_ms, r.ctime_ms);
    walk.end();
  } else {
    const bool keeping = listing && listing->planned;
    if (listing) {
      listing->planned = true;
      listing->filled = false;
      listing->rows.clear();
      if (!keeping) listing = nullptr;
    }
    auto walk_rows = [&](const Scanned& rows) {
      std::vector<uint32_t> found;
      const bool kept = order && lists_in_order(rows, order->rows);
      if (!kept) found = in_path_order(rows, st.paths);
      const std::vector<uint32_t>& by_path = kept ? order->rows : found;
      for (uint32_t i : by_path) {
        const Scanned::Row& r = rows.rows[i];
        const std::string_view path = rows.path(r), hash = rows.hash(r);
        walk.row(path, hash, r.size, r.mtime_ms, r.ctime_ms);
        if (listing) listing->rows.push_back({std::string(path), std::string(hash), r.size, r.mtime_ms, r.ctime_ms});
      }
      walk.end();
      if (order && !kept) order->rows = std::move(found);
    };
    uint64_t read_at = generation;
    if (read) {
      read_at = read->generation;
      walk_rows(read->rows);
    } else {
      vault.index().with_reader([&](index::Connection& db) { walk_rows(scan_files(db)); });
    }
    if (listing) {
      listing->generation = read_at;
      listing->filled = true;
    }
  }
  std::erase_if(st.reserved, [&](const auto& kv) { return !reserved_kept.count(kv.first); });
  drop_seeds(vault, c);
  return c;
}

}  // namespace

LocalPlan plan(Vault& vault, state::State& st, const PlanKeys& k, const scope::Scope& scope, uint64_t max_ops,
               uint64_t max_bytes, Listing* listing, RowOrder* order, ReadAhead* ahead) {
  LocalPlan out;
  Classified c;
  try {
    vault.index().writer();
    c = classify(vault, st, scope, listing, order, ahead);
  } catch (const norv::Error& e) {
    throw error::Error(e);
  }
  out.skips = std::move(c.too_big);
  std::vector<LocalFile> fresh = std::move(c.fresh);
  std::vector<std::pair<LocalFile, PathState>> changed = std::move(c.changed);
  std::vector<PathState> vanished = std::move(c.vanished);

  Pairing paired = pair_renames(std::move(vanished), std::move(fresh));

  std::vector<Change> changes;
  for (auto& ps : paired.vanished) changes.push_back({Change::Kind::Delete, {}, std::move(ps), {}, state::OpKind::Del});
  for (auto& [f, ps] : paired.pairs) {
    if (f.hash == ps.hash)
      changes.push_back({Change::Kind::Move, std::move(f), std::move(ps), {}, state::OpKind::Mv});
    else {
      state::Uuid id = ps.path_id;
      changes.push_back({Change::Kind::Put, std::move(f), std::move(ps), id, state::OpKind::Mv});
    }
  }
  for (auto& f : paired.fresh) {
    auto id = st.path_id_for(f.path);
    if (!id) {
      out.skips.push_back({f.path, SkipReason::AwaitingFirstPull});
      continue;
    }
    changes.push_back({Change::Kind::Put, std::move(f), std::nullopt, *id, state::OpKind::Put});
  }
  for (auto& [f, ps] : changed) {
    state::Uuid id = ps.path_id;
    changes.push_back({Change::Kind::Put, std::move(f), std::move(ps), id, state::OpKind::Put});
  }

  uint64_t taken = 0, read = 0;
  for (auto& c : changes) {
    uint64_t weight = c.kind == Change::Kind::Put ? c.file.size : 0;
    bool take = taken == 0 || (taken < max_ops && weight <= max_bytes && read <= max_bytes - weight);
    if (!take) {
      out.skips.push_back({c.kind == Change::Kind::Delete ? c.prev->path : c.file.path, SkipReason::Deferred});
      out.more = true;
      continue;
    }
    if (c.kind == Change::Kind::Delete) {
      if (auto d = deletion(k, scope, *c.prev)) {
        out.ops.push_back(std::move(d->first));
        out.outcomes.push_back(std::move(d->second));
        ++taken;
      }
      continue;
    }
    Built b;
    try {
      if (c.kind == Change::Kind::Move)
        b = build_op(vault, k, c.prev->path_id, c.file, state::OpKind::Mv, &*c.prev, &*c.prev);
      else
        b = build_op(vault, k, c.path_id, c.file, c.op, c.prev ? &*c.prev : nullptr, nullptr);
    } catch (const norv::Error&) {
      out.skips.push_back({c.file.path, SkipReason::Unreadable});
      continue;
    }
    // The index can lag behind a file a pull just wrote: the file as it is now decides, and
    // content the server already holds for this path is no change. A state without a hash
    // lost its upload, so its content is sent again.
    if (c.prev && b.op.kind == state::OpKind::Put && c.prev->path == c.file.path && !c.prev->hash.empty() &&
        b.op.cid == c.prev->cid && b.op.chunks == c.prev->chunks)
      continue;
    out.ops.push_back(std::move(b.op));
    out.outcomes.push_back(std::move(b.outcome));
    for (auto& s : b.sources)
      if (std::none_of(out.sources.begin(), out.sources.end(), [&](const BlobSource& e) { return e.cid == s.cid; }))
        out.sources.push_back(std::move(s));
    if (b.blob) out.blobs.push_back(std::move(*b.blob));
    read += b.read;
    ++taken;
  }
  out.fingerprint = fingerprint_of(out.ops);
  return out;
}

}  // namespace norv::sync::plan

namespace norv::sync::engine {

plan::LocalPlan EngineCore::plan(uint64_t max_ops, uint64_t max_bytes, plan::ReadAhead* ahead) {
  return plan::plan(*vault, state, plan_keys(), scope, std::max<uint64_t>(max_ops, 1), std::max<uint64_t>(max_bytes, 1),
                    push_side.listing ? &*push_side.listing : nullptr, &push_side.row_order, ahead);
}

std::optional<std::string> EngineCore::check_op_path_hash(const state::FileOp& op) const {
  const VaultKeys& keys = is_space() ? keys_for_epoch(op.epoch) : current_keys();
  // A pull names each op up to three times (its content, the next wave's, its apply); the
  // answer for the same sealed name, hash and epoch is the same while the pull runs.
  std::string key;
  if (pull_side.op_names) {
    key.reserve(sizeof op.epoch + op.path_hash.size() + op.enc_path.size());
    key.append(reinterpret_cast<const char*>(&op.epoch), sizeof op.epoch);
    key.append(reinterpret_cast<const char*>(op.path_hash.data()), op.path_hash.size());
    key.append(reinterpret_cast<const char*>(op.enc_path.data()), op.enc_path.size());
    if (auto it = pull_side.op_names->find(key); it != pull_side.op_names->end()) return it->second;
  }
  auto local = op_local_path(keys, op);
  if (pull_side.op_names) pull_side.op_names->emplace(std::move(key), local);
  return local;
}

std::optional<std::string> EngineCore::op_local_path(const VaultKeys& keys, const state::FileOp& op) const {
  try {
    std::string named = crypto::open_name(keys, op.enc_path);
    std::string path = norv::vault::vault_relative_path(vault->root(), named);
    if (crypto::path_hash(keys, path) != op.path_hash)
      throw error::Error::protocol("op for " + path + " carries a path_hash that is not the hash of that path");
    auto local = scope.to_local(path);
    if (!local) return std::nullopt;
    return norv::vault::vault_relative_path(vault->root(), *local);
  } catch (const norv::Error& e) {
    throw error::Error(e);
  }
}

}  // namespace norv::sync::engine
