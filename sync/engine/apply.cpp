#include "sync/engine/apply.hpp"

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "sync/reconcile/sidecar.hpp"

namespace norv::sync::apply {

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

}  // namespace

void take_version(state::PathState& s, const PulledOp& op) {
  s.chunks = op.op.chunks;
  s.size = op.op.size;
  s.mtime_ms = op.op.mtime_ms;
  s.ctime_ms = op.op.ctime_ms;
  s.cid = op.op.cid;
  s.seq = op.seq;
}

std::optional<engine::applied::Taken> beside_another_file(Vault& vault, state::State& st, const PulledOp& op,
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
  return engine::applied::Taken{local, beside};
}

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

void take_back(Vault& vault, const KeptAside& aside, vault::Batch& batch) {
  // Only the copy as it was written: a program that wrote to it meanwhile keeps its bytes.
  vault.remove_in(batch, aside.beside, aside.hash);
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
    return engine::applied::Unchanged{path};
  }
  const std::string hash = vault.hash_of(path);
  // A delete made from another version than the one here is a delete against an edit the
  // deleting device never saw (this device's own, say, whose upload the others never had).
  const bool other_version = ps && from && ps->cid && *from != *ps->cid;
  if (ps && hash == ps->hash && !other_version) {
    vault.trash_in(batch, path, hash);
    st.forget_id(op.op.path_id);
    return engine::applied::Deleted{path};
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
  return engine::applied::DeleteKept{path};
}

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
    return Relocated{Relocated::Kind::Taken, engine::applied::Taken{local, beside}};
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
  if (as_synced && replaces_held) {
    std::string beside = free_name(vault, local);
    vault.move_in(batch, from, beside);
    if (incoming_hash != ps.hash) vault.write_in(batch, beside, incoming);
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
  return {Relocated::Kind::Taken, engine::applied::Taken{local, written}};
}

engine::applied::Settled settle(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                                std::string_view local_bytes, std::string_view incoming, bool incoming_newer,
                                vault::Batch& batch) {
  std::string saved = vault.keep_version(local, incoming_newer ? local_bytes : incoming);
  if (incoming_newer) vault.write_in(batch, local, incoming, write::hash_bytes(local_bytes));
  st.note_resolved(state::ResolvedRecord{local, saved, incoming_newer ? state::Kept::Theirs : state::Kept::Ours,
                                         state::now_iso(), op.device_id, op.author});
  return {local, saved, incoming_newer};
}

}  // namespace norv::sync::apply
