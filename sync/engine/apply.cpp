// One pulled op that passed the wave's checks, applied: decided against what the vault holds,
// its files changed through the wave's write batch and the vault, its decision recorded in the
// path states.
#include "sync/engine/apply.hpp"

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/config.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/hash.hpp"
#include "sync/reconcile/reconcile.hpp"
#include "sync/reconcile/sidecar.hpp"

namespace norv::sync::apply {

namespace applied = engine::applied;
using engine::EngineCore;

bool knows(const state::PathState& ps, const Cid& cid) {
  if (ps.cid && *ps.cid == cid) return true;
  for (const auto& c : ps.lineage)
    if (c == cid) return true;
  return false;
}

std::string author(const PulledOp& op) {
  if (op.author) return *op.author;
  // A device id begins with the time it was made: devices enrolled together share those digits,
  // and differ in the random ones at its end.
  const std::string id = json::uuid_text(op.device_id);
  return "sync device " + id.substr(id.size() - 8);
}

std::string copy_stamp(std::string_view iso) {
  std::string out;
  for (char c : iso) {
    if (c == '-' || c == ':') continue;
    out.push_back(c == '+' ? 'Z' : c);
  }
  return out;
}

std::string copy_name(std::string_view path, std::string_view stamp, int n) {
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  const std::string suffix = n > 1 ? "-" + std::to_string(n) : "";
  if (dot == std::string_view::npos || dot <= name_at)
    return std::string(path) + ".conflict-" + std::string(stamp) + suffix;
  return std::string(path.substr(0, dot)) + ".conflict-" + std::string(stamp) + suffix + std::string(path.substr(dot));
}

namespace {

// Names tried for one conflict copy before giving up, as sidecars do.
constexpr int kCopyNames = 999;

std::string write_copy(Vault& vault, const std::string& path, std::string_view bytes) {
  const std::string stamp = copy_stamp(state::now_iso());
  for (int n = 1; n <= kCopyNames; ++n) {
    std::string name = copy_name(path, stamp, n);
    if (vault.holds(name)) continue;
    try {
      // Only as a creation: a file of the same name, however it got there, is never replaced.
      vault.write(name, bytes, std::string());
      return name;
    } catch (const norv::Error& e) {
      if (e.kind() != norv::error::Kind::Changed) throw;
    }
  }
  throw norv::Error::already_exists(copy_name(path, stamp, 1));
}

// A name beside `path` that nothing holds yet, named as conflict copies are.
std::string free_name(Vault& vault, const std::string& path) {
  const std::string stamp = copy_stamp(state::now_iso());
  for (int n = 1; n <= kCopyNames; ++n) {
    std::string name = copy_name(path, stamp, n);
    if (!vault.holds(name)) return name;
  }
  throw norv::Error::already_exists(copy_name(path, stamp, 1));
}

// Local files at least this large skip the look-up of their content id in the lineage.
constexpr size_t kLineageCheckMax = 1048576;

std::string text_of(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

// The op's version in a path state: its content ids, size, times and seq (path, id and hash are
// the caller's).
void take_version(state::PathState& s, const PulledOp& op) {
  s.chunks = op.op.chunks;
  s.size = op.op.size;
  s.mtime_ms = op.op.mtime_ms;
  s.ctime_ms = op.op.ctime_ms;
  s.cid = op.op.cid;
  s.seq = op.seq;
}

// When `local` holds a file this device knows under another path id than the op's, for a file
// this device never had, the two are different files (one kept here after its delete elsewhere,
// or made at that path on two devices): merged, either one's text could be taken for the
// other's version. The incoming file is written to a free name beside `local`, and its path
// state recorded there without a content hash, so the next push sends it under that name for
// every device. So too where that known file is gone from `local` (deleted or moved away here,
// not pushed yet): its record there is that change, which the incoming record would replace.
// Nothing when `local` holds no other known file's record, or holds the incoming content.
std::optional<applied::Taken> beside_another_file(Vault& vault, state::State& st, const PulledOp& op,
                                                  const std::string& local, std::string_view incoming,
                                                  std::string_view incoming_hash, vault::Batch& batch) {
  if (op.op.kind == state::OpKind::Del) return std::nullopt;
  auto held = st.paths.find(local);
  if (held == st.paths.end() || held->second.path_id == op.op.path_id) return std::nullopt;
  if (vault.holds(local) && vault.hash_of(local) == incoming_hash) return std::nullopt;
  const std::string beside = free_name(vault, local);
  vault.write_in(batch, beside, incoming, std::string());
  state::PathState next;
  next.path = beside;
  next.path_id = op.op.path_id;
  take_version(next, op);
  st.upsert(std::move(next));
  st.note_conflict(state::ConflictRecord{local, beside, state::now_iso(), op.device_id, op.author});
  return applied::Taken{local, beside};
}

// When `local` holds a file no state knows, and an incoming op for a file this device never had
// names it, the two are different files: one whose content is that of a known file gone from
// its path (a move made here and not yet pushed, `moved_here`), or one made here while the
// incoming one came to be elsewhere (this device's state is whole, so the local file is no
// earlier version of it). Its bytes are copied to a free name beside `local` (`hash` is theirs),
// so the incoming file can replace them at `local`, guarded by `hash`, and the next push sends
// the copy as a file of its own. Where that replace fails, `take_back` removes the copy again.
struct KeptAside {
  std::string beside;
  std::string hash;
  bool moved_here = false;
};

std::optional<KeptAside> keep_unsynced_aside(Vault& vault, const state::State& st, const PulledOp& op,
                                             const std::string& local, std::string_view incoming_hash,
                                             vault::Batch& batch) {
  if (st.paths.count(local) || op.op.kind == state::OpKind::Del) return std::nullopt;
  if (!vault.holds(local)) return std::nullopt;
  const std::string hash = vault.hash_of(local);
  // The same content arrived: nothing to keep apart. Asked first, since a vault pulled again
  // into a new state meets this for nearly every file, and the look below walks every path state.
  if (hash == incoming_hash) return std::nullopt;
  bool moved_here = false;
  for (const auto& [path, ps] : st.paths)
    if (ps.hash == hash && path != local && !vault.holds(path)) {
      moved_here = true;
      break;
    }
  // Merged with the incoming file, a file made here could take its place: against the sender's
  // earlier version (a move carries it unchanged) the merge keeps ours, and against nothing (a
  // file new there too) it may keep either side, while the incoming version is recorded as the
  // one agreed on, so the next push drops the other side's lines on every device. Before the
  // first whole pull of a new state, a local file may be an earlier version of the incoming one
  // (the state was lost): that is merged as before.
  const bool made_here = !moved_here && st.rebound;
  if (!moved_here && !made_here) return std::nullopt;
  // A copy rather than a rename: until the incoming file has replaced these very bytes, the
  // decision may not stand (another program may write the file meanwhile), and a copy is taken
  // back without touching what the file holds then.
  const std::string ours = vault.read(local);
  // Written since it was hashed: decided again against what it holds now.
  if (const std::string now = write::hash_bytes(ours); now != hash) throw norv::Error::changed(local, now);
  const std::string beside = free_name(vault, local);
  vault.write_in(batch, beside, ours, std::string());
  return KeptAside{beside, hash, moved_here};
}

// Where the replace that the copy made room for fails, the copy goes again.
void take_back(Vault& vault, const KeptAside& aside, vault::Batch& batch) {
  // Only the copy as it was written: a program that wrote to it meanwhile keeps its bytes.
  vault.remove_in(batch, aside.beside, aside.hash);
}

// `ps` is the path state of the op's path id, if any; `from` the version the delete was made
// from (see EngineCore::made_from). Throws the first error of what it calls.
Applied apply_delete(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                     const state::PathState* ps, const std::optional<Cid>& from, vault::Batch& batch) {
  std::string path = ps ? ps->path : local;
  // This device moved the file to the path the delete names, and that move is not recorded yet
  // (its commit was taken but not answered, or the run ended first): the file there is the one
  // deleted. Left, it stayed on this device alone.
  if (ps && ps->path != local && !vault.holds(ps->path)) {
    auto held = st.paths.find(local);
    if (held == st.paths.end() && vault.holds(local) && vault.hash_of(local) == ps->hash) path = local;
  }
  if (!vault.holds(path)) {
    vault.touch_in(batch, path);
    st.forget_id(op.op.path_id);
    return applied::Unchanged{path};
  }
  const std::string hash = vault.hash_of(path);
  // A delete made from another version than the one here is a delete against an edit the
  // deleting device never saw (this device's own, say, whose upload the others never had).
  const bool other_version = ps && from && ps->cid && *from != *ps->cid;
  if (ps && hash == ps->hash && !other_version) {
    vault.trash_in(batch, path, hash);
    st.forget_id(op.op.path_id);
    return applied::Deleted{path};
  }
  state::PathState kept;
  if (ps) {
    kept = *ps;
    // Unchanged here, the kept version would not be sent again, and the others, having deleted
    // it, would never get it back.
    if (other_version && hash == ps->hash) kept.hash.clear();
  } else {
    kept.path = path;
    kept.path_id = op.op.path_id;
    kept.mtime_ms = op.op.mtime_ms;
    kept.ctime_ms = op.op.ctime_ms;
    kept.cid = op.op.prev_cid;
  }
  kept.seq = op.seq;
  st.upsert(std::move(kept));
  return applied::DeleteKept{path};
}

struct Relocated {
  enum class Kind { Moved, Trashed, Stayed, Taken };
  Kind kind = Kind::Stayed;
  applied::Taken taken;  // Taken only
};

// The op names `local` for the file `ps` knows under another path. `lock` is the vault's write
// lock held for this op; it is let go before a sidecar or copy is written, as those take it.
// `replaces_held`: the incoming version was made from the one `ps` holds, so it may take its
// place; otherwise both are kept.
Relocated relocate(Vault& vault, state::State& st, const PulledOp& op, const state::PathState& ps,
                   const std::string& local, std::string_view incoming, std::string_view incoming_hash,
                   bool replaces_held, vault::Batch& batch, std::optional<vault::WriteLock>& lock) {
  const std::string& from = ps.path;
  // The incoming version takes a free name beside `local`, with the path state kept under the
  // old path: the next push moves the file there for every device, and no one's file is replaced.
  auto kept_beside = [&](const std::string& beside) {
    state::PathState kept = ps;
    take_version(kept, op);
    kept.hash = std::string(incoming_hash);
    st.upsert(std::move(kept));
    st.note_conflict(state::ConflictRecord{local, beside, state::now_iso(), op.device_id, op.author});
    return Relocated{Relocated::Kind::Taken, applied::Taken{local, beside}};
  };
  auto beside_local = [&] {
    std::string beside = free_name(vault, local);
    vault.write_in(batch, beside, incoming, std::string());
    return kept_beside(beside);
  };
  const auto other = st.paths.find(local);
  const bool own_record = other != st.paths.end() && other->second.path_id == ps.path_id;
  const bool to_present = vault.holds(local);
  // The new path's record is another known file's, gone from here and not pushed yet: that
  // record is the change, and given to this file it would never reach the other devices. The
  // path counts as taken.
  const bool others_change = other != st.paths.end() && !own_record && !to_present;
  if (!vault.holds(from)) {
    vault.touch_in(batch, from);
    if (others_change) return beside_local();
    // The new path holds another file (moved or made there here, or put there by an op applied
    // before), not this one as last synced: merged with it or given its record, the other file's
    // text would be lost on every device. Neither replaces the other.
    if (to_present && !own_record) {
      const std::string held = vault.hash_of(local);
      if (held != incoming_hash && held != ps.hash) return beside_local();
    }
    return {Relocated::Kind::Stayed, {}};
  }
  if (!to_present && !others_change) {
    vault.move_in(batch, from, local);
    return {Relocated::Kind::Moved, {}};
  }
  const bool as_synced = vault.hash_of(from) == ps.hash;
  if (to_present && vault.hash_of(local) == incoming_hash) {
    if (as_synced && replaces_held) {
      vault.trash_in(batch, from, ps.hash);
      return {Relocated::Kind::Trashed, {}};
    }
    return {Relocated::Kind::Stayed, {}};
  }
  // The new path holds another file (or another's change). A known file as last synced takes a
  // free name beside it, with the incoming content; its state stays under the old path, so the
  // next push moves it there for every device and no one's file is replaced.
  // The incoming content replaces the old file where it stands, only while it still holds the
  // version looked at (an edit made since is decided again, later), and is moved after: moved
  // first, an edit made between the look and the move would be overwritten at the new name.
  if (as_synced && replaces_held) {
    std::string beside = free_name(vault, local);
    if (incoming_hash != ps.hash) vault.write_in(batch, from, incoming, ps.hash);
    vault.move_in(batch, from, beside);
    return kept_beside(beside);
  }
  // Made without the version held here, which may be on no other device: that version stays
  // where it is and the incoming one takes a free name; the next push sends this one over it.
  if (as_synced) return beside_local();
  // Changed here as well: the incoming version goes beside it.
  lock.reset();
  std::string written = text::valid_utf8(incoming)
                            ? reconcile::write_conflict_sidecar(vault, local, incoming, ps.hash, author(op))
                            : write_copy(vault, local, incoming);
  st.note_conflict(state::ConflictRecord{local, written, state::now_iso(), op.device_id, op.author});
  // A move of the version recorded here, onto a path holding a file no state records, while the
  // old path holds other bytes: a run that ended before its state was kept had moved this file
  // there (changed here since) and written another op's file in its place. The record follows the
  // file; left under the old path, that op takes the path's record over and this file, never
  // pushed again, stays on the other devices alone.
  if (to_present && other == st.paths.end() && op.op.cid && ps.cid && *op.op.cid == *ps.cid) {
    state::PathState moved = ps;
    take_version(moved, op);
    moved.path = local;
    moved.hash = ps.hash;
    st.upsert(std::move(moved));
  }
  return {Relocated::Kind::Taken, applied::Taken{local, written}};
}

// Keeps the newer version at `local` and saves the other under the conflicts folder.
applied::Settled settle(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                        std::string_view local_bytes, std::string_view incoming, bool incoming_newer,
                        vault::Batch& batch) {
  std::string saved = vault.keep_version(local, incoming_newer ? local_bytes : incoming);
  if (incoming_newer) vault.write_in(batch, local, incoming, write::hash_bytes(local_bytes));
  st.note_resolved(state::ResolvedRecord{local, saved, incoming_newer ? state::Kept::Theirs : state::Kept::Ours,
                                         state::now_iso(), op.device_id, op.author});
  return {local, saved, incoming_newer};
}

// The pulled bytes of `ids` in order; nothing, with `complete` false, when one is not here.
std::string joined(const EngineCore& e, const std::vector<Cid>& ids, bool& complete) {
  std::string out;
  complete = true;
  for (const auto& id : ids) {
    auto it = e.pull_side.blobs.find(id);
    if (it == e.pull_side.blobs.end()) {
      complete = false;
      return {};
    }
    out += text_of(it->second);
  }
  return out;
}

// The file a commit of this device sent as `id`, when that commit waits to be recorded (its
// answer never came): another device may change the file already, having seen the commit.
std::optional<state::PathState> pending_state(const state::State& st, const state::Uuid& id) {
  if (!st.pending) return std::nullopt;
  for (const auto& o : st.pending->outcomes)
    if (o.path_id == id && !o.deleted) return o.agreed_at(st.pending->accepted_seq.value_or(0));
  return std::nullopt;
}

// The file a commit of this device sent as `id`, when the server took that commit before `seq`
// but the answer that records it has not come back: an op at `seq` was made by a device that
// may have had that version, which is then the one here, not the one last recorded.
std::optional<state::PathState> taken_before(const state::State& st, const state::Uuid& id, int64_t seq) {
  if (!st.pending || !st.pending->accepted_seq || *st.pending->accepted_seq >= seq) return std::nullopt;
  return pending_state(st, id);
}

// The bytes a merge that went through leaves at the path; none for one that kept both versions.
std::optional<std::string_view> merged_bytes(const sync::reconcile::Reconciled& r) {
  if (auto* t = std::get_if<sync::reconcile::TakeTheirs>(&r)) return t->bytes;
  if (auto* m = std::get_if<sync::reconcile::Merged>(&r)) return m->bytes;
  return std::nullopt;
}

// A merge that went through may still have decided a line (a property, a card) both sides
// changed by which side is newer: the other side's value there is in no file the merge leaves.
// That side's whole version is kept among the conflicts, so every version stays findable, and
// when it is this device's the user hears so rather than only that the note was updated. Merged
// again with the other side preferred, such a merge gives other bytes; one without a contested
// line gives the same.
void keep_what_recency_dropped(OpContext& c, const std::string& base, const std::string& ours,
                               const std::string& theirs, const sync::reconcile::ReconcileCtx& ctx,
                               const sync::reconcile::Reconciled& result) {
  const bool incoming_newer = ctx.theirs_newer;
  const auto took = std::holds_alternative<sync::reconcile::KeepOurs>(result) ? std::optional<std::string_view>(ours)
                                                                             : merged_bytes(result);
  if (!took) return;
  const std::string& author = ctx.author;
  sync::reconcile::ReconcileCtx preferring_other = ctx;
  preferring_other.theirs_newer = !incoming_newer;
  const auto other = sync::reconcile::reconcile(base, ours, theirs, preferring_other);
  const auto would = std::holds_alternative<sync::reconcile::KeepOurs>(other) ? std::optional<std::string_view>(ours)
                                                                             : merged_bytes(other);
  if (!would || *would == *took) return;
  Vault& v = *c.e.vault;
  const std::string saved = v.keep_version(c.local, incoming_newer ? ours : theirs);
  c.e.state.note_resolved(state::ResolvedRecord{c.local, saved, incoming_newer ? state::Kept::Theirs : state::Kept::Ours,
                                                state::now_iso(), c.op.device_id, c.op.author});
  if (!incoming_newer) return;
  c.e.emit(EventLevel::Warn,
           c.local + " was edited here and by " + author + " at once; where both changed the same line, " + author +
               "'s newer version was kept and this device's edit there was dropped",
           c.local);
}

Applied reconcile_op(OpContext& c, const state::PathState* ps, const std::string& ours,
                     const std::string& theirs) {
  Vault& v = *c.e.vault;
  const bool incoming_newer = c.op.op.mtime_ms >= v.modified_ms(c.local);
  // A change made from a version this device never held keeps both versions: whether that
  // version came before the agreed one or after it is not known here, and a merge from it could
  // undo either side's edits.
  if (ps && ps->never_held(c.from))
    return settle(v, c.e.state, c.op, c.local, ours, theirs, incoming_newer, c.batch);
  std::vector<Cid> base_ids;
  // A change made from an earlier version than the agreed one merges from where the two forked.
  if (ps && ps->forked_at(c.from))
    base_ids.push_back(*c.from);
  else if (ps)
    base_ids = ps->content_ids();
  else if (c.op.op.prev_cid)
    base_ids.push_back(*c.op.op.prev_cid);
  bool complete = true;
  const std::string base = joined(c.e, base_ids, complete);
  // Merging against a base that is not here would read every line of ours as an edit and could
  // drop incoming ones unkept; settling keeps both versions instead.
  const bool base_missing = !base_ids.empty() && !complete;
  if (base_missing || !text::valid_utf8(base) || !text::valid_utf8(ours) || !text::valid_utf8(theirs))
    return settle(v, c.e.state, c.op, c.local, ours, theirs, incoming_newer, c.batch);
  const std::string our_hash = write::hash_bytes(ours);
  sync::reconcile::ReconcileCtx ctx{c.local, author(c.op), incoming_newer};
  // The agreed version, unchanged here, came before the incoming one on the server; a version
  // changed here comes after it.
  ctx.ours_first = ps && our_hash == ps->hash && ps->seq < c.op.seq;
  auto result = sync::reconcile::reconcile(base, ours, theirs, ctx);
  keep_what_recency_dropped(c, base, ours, theirs, ctx, result);
  if (std::holds_alternative<sync::reconcile::KeepOurs>(result)) return applied::Unchanged{c.local};
  if (auto* t = std::get_if<sync::reconcile::TakeTheirs>(&result)) {
    if (t->bytes == ours) return applied::Unchanged{c.local};
    v.write_in(c.batch, c.local, t->bytes, our_hash);
    return t->bytes == theirs ? Applied(applied::Updated{c.local}) : Applied(applied::Merged{c.local});
  }
  if (auto* m = std::get_if<sync::reconcile::Merged>(&result)) {
    if (m->bytes == ours) return applied::Unchanged{c.local};
    v.write_in(c.batch, c.local, m->bytes, our_hash);
    return m->bytes == theirs ? Applied(applied::Updated{c.local}) : Applied(applied::Merged{c.local});
  }
  return settle(v, c.e.state, c.op, c.local, ours, theirs, incoming_newer, c.batch);
}

// The incoming file replaces one made here, whose bytes `aside` keeps beside it. Written at
// once, so that where the file changed meanwhile the copy is taken back before the op is decided
// again.
Applied take_place_of(OpContext& c, const KeptAside& aside, const std::string& incoming) {
  Vault& v = *c.e.vault;
  c.staging = false;
  try {
    c.write(incoming, aside.hash);
  } catch (...) {
    // The file is as it was (a failed write leaves its target untouched): so is the folder. A
    // copy that cannot be removed stays, a file too many rather than the write's own error lost.
    try {
      take_back(v, aside, c.batch);
    } catch (...) {
    }
    throw;
  }
  c.e.state.note_conflict(state::ConflictRecord{c.local, aside.beside, state::now_iso(), c.op.device_id, c.op.author});
  c.e.emit(EventLevel::Warn,
           aside.moved_here
               ? c.local + " arrived from another device where a note was just moved; the moved note is now " +
                     aside.beside
               : c.local + " arrived from another device where a file was just made here; the file made here is now " +
                     aside.beside,
           aside.beside);
  return applied::Downloaded{c.local};
}

// The one file of the vault that no path state records and that holds what `ps` last synced,
// while `ps`'s own path is empty: this device renamed the file, and the rename is not pushed yet.
// Nothing when no such file, or more than one, is found.
std::optional<std::string> renamed_here(const EngineCore& e, const state::PathState& ps) {
  Vault& v = *e.vault;
  std::optional<std::string> found;
  for (const auto& [path, stamp] : v.index().stamps()) {
    if (stamp.hash != ps.hash || e.state.paths.count(path) || !e.scope.to_remote(path)) continue;
    if (found) return std::nullopt;
    found = path;
  }
  if (found && !v.holds(*found)) return std::nullopt;
  return found;
}

Applied apply_one(OpContext& c) {
  Vault& v = *c.e.vault;
  std::optional<vault::WriteLock> lock(std::in_place, v.root());
  std::optional<state::PathState> ps;
  if (const auto* found = c.e.state.by_id(c.op.op.path_id)) ps = *found;
  else ps = pending_state(c.e.state, c.op.op.path_id);
  if (c.op.op.kind == state::OpKind::Del) {
    // Judged against the version recorded before this device's move or edit, a delete made from
    // that move or edit would find the file gone or changed and leave it here alone.
    if (auto sent = taken_before(c.e.state, c.op.op.path_id, c.op.seq); sent && (!ps || ps->seq < sent->seq))
      ps = std::move(sent);
  }
  c.from = ps ? c.e.made_from(c.op, *ps) : c.op.op.prev_cid;
  if (c.op.op.kind == state::OpKind::Del) {
    c.effect();
    return apply_delete(v, c.e.state, c.op, c.local, ps ? &*ps : nullptr, c.from, c.batch);
  }

  std::vector<Cid> ids = c.op.op.cid ? std::vector<Cid>{*c.op.op.cid} : c.op.op.chunks;
  bool complete = true;
  const std::string incoming = joined(c.e, ids, complete);
  const std::string in_hash = write::hash_bytes(incoming);

  std::optional<std::string> origin;
  if (ps && ps->path != c.local) {
    c.effect();
    // A staged entry is undone by putting its path state back under the same path.
    c.staging = false;
    const bool replaces_held = !(c.from && ps->cid && *c.from != *ps->cid);
    auto r = relocate(v, c.e.state, c.op, *ps, c.local, incoming, in_hash, replaces_held, c.batch, lock);
    if (r.kind == Relocated::Kind::Taken) return r.taken;
    if (r.kind != Relocated::Kind::Stayed) origin = ps->path;
  }

  const bool present = v.holds(c.local);
  // Keeping either file beside the other is more than a staged write, and looks at other paths,
  // which staged writes have not reached yet: the run's staged writes go in first.
  std::optional<KeptAside> aside;
  if (!ps && (present || c.e.state.paths.count(c.local))) {
    c.effect();
    if (auto taken = beside_another_file(v, c.e.state, c.op, c.local, incoming, in_hash, c.batch))
      return *taken;
    if (present) aside = keep_unsynced_aside(v, c.e.state, c.op, c.local, in_hash, c.batch);
  }
  Applied out;
  // This device's own version, kept over an older incoming one: it stays the newest, never an
  // earlier version that a later change may take the place of.
  std::optional<Cid> kept_own;
  if (aside) {
    out = take_place_of(c, *aside, incoming);
  } else if (!v.holds(c.local)) {
    c.write(incoming, std::string());
    out = applied::Downloaded{c.local};
  } else {
    const std::string ours = v.read(c.local);
    const std::string our_hash = write::hash_bytes(ours);
    auto update = [&] {
      c.write(incoming, our_hash);
      return applied::Updated{c.local};
    };
    auto reconcile = [&](const state::PathState* base) {
      c.effect();
      return reconcile_op(c, base, ours, incoming);
    };
    if (our_hash == in_hash) {
      v.touch_in(c.batch, c.local);
      out = applied::Unchanged{c.local};
    } else if (norv::vault::config::is_config_seed(c.local, ours)) {
      out = update();
    } else if (norv::vault::config::is_config_seed(c.local, incoming)) {
      out = applied::Unchanged{c.local};
    } else if (!ps) {
      out = reconcile(nullptr);
    } else if (ps->forked_at(c.from)) {
      // The sender made this version without the one this device holds (it could not apply
      // it): taken whole, it would drop that version's edits on every device. An older
      // version it carries along (with a move) leaves the file as it is.
      if (c.op.op.cid && knows(*ps, *c.op.op.cid)) {
        out = applied::Unchanged{c.local};
        if (our_hash == ps->hash) kept_own = ps->cid;
      } else {
        out = reconcile(&*ps);
      }
    } else if (ps->never_held(c.from) && !(c.op.op.cid && knows(*ps, *c.op.op.cid))) {
      // Made from a version this device never held, which may lie on a fork beside the agreed
      // one: taken whole, it could drop the agreed version's edits.
      out = reconcile(&*ps);
    } else if (our_hash == ps->hash) {
      out = update();
    } else if (!c.op.op.cid) {
      out = reconcile(&*ps);
    } else if (knows(*ps, *c.op.op.cid)) {
      out = applied::Unchanged{c.local};
    } else if (ours.size() < kLineageCheckMax && knows(*ps, c.e.crypto().content_id(crypto::as_bytes(ours)))) {
      out = update();
    } else {
      out = reconcile(&*ps);
    }
  }

  state::PathState next;
  next.path = c.local;
  next.path_id = c.op.op.path_id;
  take_version(next, c.op);
  next.hash = in_hash;
  c.e.state.upsert(std::move(next));
  if (kept_own) std::erase(c.e.state.paths[c.local].lineage, *kept_own);
  if (origin && std::holds_alternative<applied::Unchanged>(out)) out = applied::Moved{*origin, c.local};
  return out;
}

// Tries of one op while other programs keep changing its file under the decision.
constexpr int kDecisionTries = 5;

// Where a pulled edit finds its file renamed here and the rename not pushed yet: the new path.
std::optional<std::string> rename_to_follow(const OpContext& c) {
  if (c.op.op.kind == state::OpKind::Del) return std::nullopt;
  const state::PathState* ps = c.e.state.by_id(c.op.op.path_id);
  if (!ps || ps->path != c.local || ps->hash.empty() || c.e.vault->holds(c.local)) return std::nullopt;
  return renamed_here(c.e, *ps);
}

// A pulled edit of a file this device renamed and has not pushed: decided as any edit, against
// the file at its new path, where it lands (taken, merged or kept beside), while the path state
// goes back under the old path, so that the next push sends the rename of the file as it is now
// rather than the file twice.
Applied follow_rename(OpContext& c, const std::string& to) {
  c.effect();
  state::State& st = c.e.state;
  const state::PathState before = *st.by_id(c.op.op.path_id);
  state::PathState moved = before;
  moved.path = to;
  st.upsert(std::move(moved));
  OpContext at{c.e, c.op, to, c.batch, false, false, std::nullopt, std::nullopt};
  Applied out;
  try {
    out = apply_one(at);
  } catch (...) {
    st.upsert(before);
    throw;
  }
  if (const auto* now = st.by_id(before.path_id); now && now->path == to) {
    state::PathState back = *now;
    back.path = before.path;
    st.upsert(std::move(back));
  }
  return out;
}

}  // namespace

void OpContext::write(const std::string& bytes, const std::string& expected) {
  Vault& v = *e.vault;
  if (staging) staged = v.stage_in(batch, local, bytes, expected);
  else v.write_in(batch, local, bytes, expected);
}

// A file another program changed while the op was decided is decided again against what it
// holds now; the last Changed leaves the op queued for a later wave.
Applied apply_op(OpContext& c) {
  for (int tries = 1;; ++tries) {
    try {
      if (auto to = rename_to_follow(c)) return follow_rename(c, *to);
      return apply_one(c);
    } catch (const norv::Error& e) {
      if (e.kind() != norv::error::Kind::Changed || tries >= kDecisionTries) throw;
    }
  }
}

}  // namespace norv::sync::apply
