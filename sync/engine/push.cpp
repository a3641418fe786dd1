// Pushing one commit: save it as pending, send it, wait for the answer, upload the blobs the
// server still lacks (over the link, or through signed URLs for large files), resend until the
// server has everything, and turn every refusal into a definite next step.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/crypto/seal.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/link.hpp"

namespace norv::sync::engine {

namespace sf = proto::frames::server;

namespace {

bool contains(const std::vector<Cid>& v, const Cid& c) { return std::find(v.begin(), v.end(), c) != v.end(); }

void add_once(std::vector<Cid>& v, const Cid& c) {
  if (!contains(v, c)) v.push_back(c);
}

bool touches(const state::Outcome& o, const std::vector<Cid>& ids) {
  if (o.cid && contains(ids, *o.cid)) return true;
  return std::any_of(o.chunks.begin(), o.chunks.end(), [&](const Cid& c) { return contains(ids, c); });
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

Pending split_pending(const Pending& p, size_t start, size_t end, int64_t base_seq) {
  Pending out;
  out.ops.assign(p.ops.begin() + ptrdiff_t(start), p.ops.begin() + ptrdiff_t(end));
  out.outcomes.assign(p.outcomes.begin() + ptrdiff_t(start), p.outcomes.begin() + ptrdiff_t(end));
  std::vector<Cid> kept;
  for (const auto& o : out.outcomes) {
    if (o.cid)
      kept.push_back(*o.cid);
    else
      kept.insert(kept.end(), o.chunks.begin(), o.chunks.end());
  }
  for (const auto& s : p.sources)
    if (contains(kept, s.cid)) out.sources.push_back(s);
  out.client_op_id = state::new_uuid_v7();
  out.fingerprint = plan::fingerprint_of(out.ops);
  out.base_seq = base_seq;
  return out;
}

std::optional<crypto::Bytes> EngineCore::read_source(const state::BlobSource& s) const {
  // Planning kept the bytes of a whole small file, and its content id names them: the file read
  // again could only give those same bytes or none that match, so it is not read again.
  if (const auto& staged = push_side.staged; s.start == 0)
    if (auto it = staged.find(s.cid); it != staged.end() && it->second.size() == s.len) return it->second;
  try {
    std::string bytes = vault->read(s.path);
    if (bytes.size() >= sat_add(s.start, s.len)) {
      auto span = crypto::as_bytes(bytes).subspan(s.start, s.len);
      if (crypto().content_id(span) == s.cid) return crypto::Bytes(span.begin(), span.end());
    }
  } catch (const norv::Error&) {
  }
  return std::nullopt;
}

void EngineCore::trash_moved_since(const state::Outcome& o) {
  const state::PathState* here = state.by_id(o.path_id);
  if (!here || here->path == o.path || here->hash.empty()) return;
  // A move pulled after this delete was planned took the file elsewhere, and the server put the
  // delete after it: every other device deletes the file where the move left it. Left here, it
  // would stay on this device alone. Changed here since, it is an edit the delete never saw.
  const std::string at = here->path;
  try {
    vault::Batch batch;
    vault->trash_in(batch, at, here->hash);
    vault->commit(std::move(batch));
    emit(EventLevel::Info, "Deleted " + at, at);
  } catch (const norv::Error&) {
    // Changed or unreadable: the file stays, and the next plan sends it as a file of its own.
  }
}

void EngineCore::finish_commit(const Pending& commit, int64_t seq, const std::vector<Cid>& lost) {
  for (const auto& o : commit.outcomes) {
    state.reserved.erase(o.path);
    // A later version of the file, pulled before this commit's answer came, stays recorded.
    if (const auto* later = state.by_id(o.path_id); later && later->seq > seq) continue;
    if (o.deleted) {
      trash_moved_since(o);
      state.forget_id(o.path_id);
      if (auto it = state.paths.find(o.path); it != state.paths.end() && it->second.path_id == o.path_id)
        state.paths.erase(it);
      continue;
    }
    state::PathState ps = o.agreed_at(seq);
    if (touches(o, lost)) ps.hash.clear();
    state.upsert(std::move(ps));
  }
  link_side.reached(seq);
  bool held_back = std::any_of(pull_side.incoming.begin(), pull_side.incoming.end(), [&](const PulledOp& op) {
    return !own_op_recorded(op) && op.seq <= seq;
  });
  // The server sends every lower op before its answer.
  came_whole(seq);
  if (!held_back) applied_through(seq);
  for (const auto& s : commit.sources)
    if (!contains(lost, s.cid)) state.storage_used = sat_add(state.storage_used, sat_add(s.len, crypto::seal_overhead));
  push_side.staged.clear();
}

void EngineCore::report_pushed(const std::vector<state::Outcome>& outcomes, const std::vector<std::string>& superseded) {
  std::vector<std::string> paths = std::move(push_side.commit_paths);
  push_side.commit_paths.clear();
  for (const auto& p : paths)
    if (std::find(superseded.begin(), superseded.end(), p) == superseded.end())
      emit(EventLevel::Info, "Upload complete " + p, p);
  for (const auto& o : outcomes)
    if (o.deleted) {
      emit(EventLevel::Info, "Removed " + o.path + " on the server", o.path);
      push_side.note_deleted_here(o.path_id, o.path);
    }
}

void PushSide::note_deleted_here(const state::Uuid& id, const std::string& path) {
  if (deleted_here.insert_or_assign(id, path).second) deleted_order.push_back(id);
  while (deleted_order.size() > kDeletesKept) {
    deleted_here.erase(deleted_order.front());
    deleted_order.pop_front();
  }
}

PushStep EngineCore::push(WsTransport& t, Pending commit) {
  push_side.abandoned.clear();
  return send_commit(t, commit);
}

void EngineCore::wait_for_urls(WsTransport& t) {
  const Millis quiet(config.blob_wait_ms);
  const Instant start = timing->now();
  Instant quiet_end = start + quiet;
  const Instant hard_end = start + 10 * quiet;
  for (;;) {
    Instant now = timing->now();
    if (now >= quiet_end || now >= hard_end || push_side.need.empty() || stop_asked()) return;
    size_t before = push_side.need.size();
    pump(t);
    ping_if_quiet(t);
    if (push_side.need.size() < before) {
      quiet_end = timing->now() + quiet;
      continue;
    }
    if (pull_side.fetch_busy()) {
      quiet_end = timing->now() + quiet;
      timing->sleep(Millis(5));
      continue;
    }
    timing->sleep(kSlice);
  }
}

PushStep EngineCore::send_commit(WsTransport& t, Pending& commit) {
  for (uint32_t sends = 0;;) {
    ++commit.attempts;
    state.pending = commit;
    save_state();

    proto::frames::client::Commit c;
    c.client_op_id = commit.client_op_id;
    c.base_seq = commit.base_seq;
    c.ops = commit.ops;
    link::send(t, {std::move(c)});
    ++sends;

    // The answer.
    const Millis quiet(config.commit_wait_ms);
    const Instant start = timing->now();
    Instant quiet_end = start + quiet;
    const Instant hard_end = start + 10 * quiet;
    std::optional<sf::Accepted> accepted;
    for (;;) {
      Instant now = timing->now();
      if (now >= quiet_end || now >= hard_end) throw error::Error::transport("timed out awaiting a commit answer");
      // The commit is saved as pending: the next run sends it again under the same id and
      // learns the answer then.
      if (stop_due()) return PushStep::Stop;
      ping_if_quiet(t);
      auto in = link::recv(t, kSlice);
      drain_fetched(t);
      if (std::holds_alternative<proto::ws::Idle>(in)) {
        timing->idled(kSlice);
        continue;
      }
      if (auto* b = std::get_if<proto::ws::InBlob>(&in)) {
        store_blob(b->cid, b->bytes);
        quiet_end = timing->now() + quiet;
        continue;
      }
      if (std::holds_alternative<proto::ws::Closed>(in)) {
        link_side.down();
        throw error::Error::transport("server closed while awaiting a commit");
      }
      auto& frame = std::get<proto::ws::InFrame>(in).frame;
      if (!std::holds_alternative<sf::Op>(frame.v)) burst_ended();
      const proto::Uuid id = commit.client_op_id;
      if (auto* a = std::get_if<sf::Accepted>(&frame.v); a && a->client_op_id == id) {
        accepted = std::move(*a);
        break;
      }
      if (auto* r = std::get_if<sf::Rejected>(&frame.v); r && r->client_op_id == id) {
        state.pending = commit;
        return rejected(commit, *r);
      }
      if (auto* e = std::get_if<sf::Err>(&frame.v); e && !e->fatal && !is_blob_error_code(e->code)) {
        if (e->code == "key_mismatch") throw error::Error::key_mismatch();
        return refused(commit, *e);
      }
      dispatch(t, std::move(frame));
      quiet_end = timing->now() + quiet;
    }

    const int64_t seq = accepted->seq;
    const std::vector<Cid>& list = accepted->need;
    if (list.empty()) {
      finish_commit(commit, seq, {});
      state.pending.reset();
      state.last_sync_at = state::now_iso();
      report_pushed(commit.outcomes, {});
      return PushStep::Done;
    }
    if (std::all_of(list.begin(), list.end(), [&](const Cid& c) { return contains(push_side.abandoned, c); })) {
      std::vector<std::string> superseded;
      for (const auto& o : commit.outcomes)
        if (touches(o, list)) superseded.push_back(o.path);
      finish_commit(commit, seq, list);
      state.pending.reset();
      state.last_sync_at = state::now_iso();
      report_pushed(commit.outcomes, superseded);
      for (const auto& p : superseded) emit(EventLevel::Info, p + " changed while uploading; sending the current version", p);
      return PushStep::Again;
    }

    // An upload pass.
    commit.accepted_seq = seq;
    state.pending = commit;
    // Looked up once per asked id: a first push asks for every blob of a commit of hundreds.
    std::unordered_map<Cid, size_t> source_of;
    for (size_t i = commit.sources.size(); i-- > 0;) source_of[commit.sources[i].cid] = i;
    std::unordered_set<Cid> chunked;
    for (const auto& op : commit.ops)
      if (op.size >= plan::kChunkedFrom) {
        if (op.cid) chunked.insert(*op.cid);
        chunked.insert(op.chunks.begin(), op.chunks.end());
      }
    auto source = [&](const Cid& c) {
      auto at = source_of.find(c);
      return at == source_of.end() ? commit.sources.end() : commit.sources.begin() + ptrdiff_t(at->second);
    };
    std::vector<std::pair<std::string, uint64_t>> announced;
    for (const auto& c : list) {
      auto s = source(c);
      if (s == commit.sources.end()) continue;
      auto a = std::find_if(announced.begin(), announced.end(), [&](const auto& x) { return x.first == s->path; });
      if (a == announced.end())
        announced.emplace_back(s->path, s->len);
      else
        a->second += s->len;
    }
    for (const auto& [p, n] : announced) emit(EventLevel::Info, "Uploading " + p + " (" + human_bytes(n) + ")", p);
    for (const auto& c : list) {
      auto s = source(c);
      if (s == commit.sources.end())
        throw error::Error::protocol("server asked for blob " + c.short_form() + ", which is not part of this commit");
      if (chunked.count(c)) {
        add_once(push_side.need, c);
        continue;
      }
      auto bytes = read_source(*s);
      if (!bytes) {
        add_once(push_side.abandoned, c);
        continue;
      }
      crypto::Bytes sealed = crypto().seal(*bytes);
      link::send_blob(t, c, sealed);
      push_side.note_sent(c, s->path);
    }
    for (auto& paths = push_side.commit_paths; const auto& [p, n] : announced)
      if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    wait_for_urls(t);
    // Cut short by a stop: the commit stays pending as accepted, and the next run sends it
    // again to learn what the server still lacks.
    if (!push_side.need.empty() && stop_asked()) return PushStep::Stop;
    if (sends >= kMaxSends) throw error::Error::protocol("the server still reports missing blobs after every upload round");
  }
}

PushStep EngineCore::rejected(Pending& commit, const sf::Rejected& r) {
  using proto::frames::RejectCode;
  switch (r.code) {
    case RejectCode::TooBig: {
      if (commit.ops.size() > 1) {
        state.pending = split_pending(commit, 0, commit.ops.size() / 2, state.last_seq);
        return PushStep::Again;
      }
      std::string path = commit.outcomes.empty() ? std::string() : commit.outcomes[0].path;
      uint64_t size = commit.outcomes.empty() ? 0 : commit.outcomes[0].size;
      state.blocked[path] = state::Blocked{size, state::now_iso()};
      emit(EventLevel::Warn, "File too large to sync (" + human_bytes(size) + ") \u2014 the server refused it: " + path, path);
      state.last_error = path + " is larger than this server accepts";
      state.pending.reset();
      return PushStep::Again;
    }
    case RejectCode::Quota:
      emit(EventLevel::Warn, "Over quota (" + human_bytes(state.storage_used) + " of " + human_bytes(state.storage_limit) +
                                 ") \u2014 uploads paused, downloads continue");
      state.push_block = state::PushBlock{state.storage_used, state.storage_limit, state::now_iso()};
      state.pending = commit;
      return PushStep::Stop;
    case RejectCode::Stale:
      // The server's history moved on: the same commit can never be taken again, so the next
      // push turn, after a pull, plans it anew against the new history.
      commit.needs_replan = true;
      state.pending = commit;
      return PushStep::Stop;
  }
  return PushStep::Stop;
}

PushStep EngineCore::refused(Pending& commit, const sf::Err& e) {
  state.last_error = "commit refused (" + e.code + "): " + e.msg;
  if (commit.accepted_seq) {
    state.pending = commit;
    return PushStep::Stop;
  }
  state.pending.reset();
  if (e.code == "stale_epoch") throw error::Error::key_rotated();
  if (e.code == "too_many_ops") push_side.ops_limit = std::max<uint64_t>(push_side.ops_limit / 2, 1);
  return PushStep::Again;
}

}  // namespace norv::sync::engine
