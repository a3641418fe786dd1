// Every server frame that no dedicated wait takes up: the engine's picture of the server kept
// current, pulled ops queued, signed URLs served, and err frames sorted into fatal errors,
// per-blob notices and recorded warnings.
#include <algorithm>

#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/link.hpp"

namespace norv::sync::engine {

namespace sf = proto::frames::server;

bool is_blob_error_code(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"too_large",    "not_found",      "short_blob",       "blob_absent",
                                                "size_mismatch", "unclaimed_blob", "unexpected_binary"};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

void EngineCore::applied_through(int64_t seq) {
  const int64_t bound = pull_side.resume_bound();
  if (seq > bound) pull_side.held_to = std::max(pull_side.held_to, seq);
  state.last_seq = std::max(state.last_seq, std::min(seq, bound));
}

void EngineCore::came_whole(int64_t seq) {
  if (seq <= pull_side.whole_through) return;
  pull_side.whole_through = seq;
  if (pull_side.held_to > state.last_seq)
    state.last_seq = std::max(state.last_seq, std::min(pull_side.held_to, pull_side.resume_bound()));
}

void EngineCore::dispatch(WsTransport& t, proto::frames::ServerFrame frame) {
  if (!std::holds_alternative<sf::Op>(frame.v)) burst_ended();
  if (auto* r = std::get_if<sf::Ready>(&frame.v)) {
    link_side.reached(r->seq);
    state.storage_used = r->storage_used;
    state.storage_limit = r->storage_limit;
    if (state.push_block && (state.storage_used < state.storage_limit || state.storage_limit == 0))
      state.push_block.reset();
  } else if (auto* op = std::get_if<sf::Op>(&frame.v)) {
    link_side.reached(op->seq);
    PulledOp p;
    p.op = op->op;
    if (op->author)
      if (auto it = pull_side.labels.find(*op->author); it != pull_side.labels.end()) p.author = it->second;
    p.seq = op->seq;
    p.device_id = op->device_id;
    pull_side.top_came = std::max(pull_side.top_came, p.seq);
    // The backlog is sent again at every handshake; an op already queued is not queued twice.
    for (const auto& q : pull_side.incoming)
      if (q.seq == p.seq && q.op.path_id == p.op.path_id) return;
    pull_side.incoming.push_back(std::move(p));
  } else if (auto* end = std::get_if<sf::OpsEnd>(&frame.v)) {
    link_side.reached(end->seq);
    pull_side.ops_end_seen = true;
    came_whole(end->seq);
  } else if (auto* u = std::get_if<sf::Url>(&frame.v)) {
    if (u->method == proto::frames::UrlMethod::Put) {
      upload_via_url(t, *u);
      return;
    }
    if (pull_side.blobs.count(u->cid) || pull_side.in_flight.count(u->cid)) return;
    if (auto* pool = fetch_pool(t.pool())) {
      pool->submit(fetch::Job{fetch::Job::Kind::Get, u->cid, u->url, {}, false});
      pull_side.in_flight.insert(u->cid);
      return;
    }
    // Without a transfer pool the download runs here, on the engine's thread.
    auto sealed = link::guarded([&] { return t.pool()->request("GET", u->url, std::nullopt); });
    store_blob(u->cid, sealed);
  } else if (auto* e = std::get_if<sf::Err>(&frame.v)) {
    if (e->code == "key_mismatch") throw error::Error::key_mismatch();
    if (e->fatal) throw error::Error::server(e->code, e->msg);
    if (!is_blob_error_code(e->code)) {
      state.last_error = e->code + ": " + e->msg;
      return;
    }
    if (e->code == "blob_absent") pull_side.blob_absent = true;
  }
  // accepted and rejected outside their push, blob announcements, history and pong: nothing.
}

void EngineCore::upload_via_url(WsTransport& t, const sf::Url& url) {
  if (!state.pending) return;
  const auto& sources = state.pending->sources;
  auto s = std::find_if(sources.begin(), sources.end(), [&](const auto& x) { return x.cid == url.cid; });
  if (s == sources.end()) return;
  if (auto bytes = read_source(*s)) {
    crypto::Bytes sealed = crypto().seal(*bytes);
    if (auto* pool = fetch_pool(t.pool())) {
      // The id stays needed until the pool hands the upload back.
      pool->submit(fetch::Job{fetch::Job::Kind::Put, url.cid, url.url, std::move(sealed), bytes->size() < plan::kChunkedFrom});
      return;
    }
    try {
      t.put_url(url.url, sealed);
    } catch (const proto::LinkError&) {
      // A small blob can go over the link instead; for a large one the next resend of the
      // commit tells whether the server has it.
      if (bytes->size() < plan::kChunkedFrom) link::send_blob(t, url.cid, sealed);
    }
  } else if (std::find(push_side.abandoned.begin(), push_side.abandoned.end(), url.cid) == push_side.abandoned.end()) {
    push_side.abandoned.push_back(url.cid);
  }
  std::erase(push_side.need, url.cid);
}

}  // namespace norv::sync::engine
