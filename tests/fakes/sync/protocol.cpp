/*
 * Answers one connection from a single loop: read a message, update the Store, reply, read again.
 * Text frames are dispatched on their "t" field, and those other than hello get no answer until a
 * hello has been accepted. The device name, the ready flag and the announced upload belong to the
 * connection, while ops, blobs and commits sit in the Store under its mutex, where other
 * connections can share them.
 */
#include "tests/fakes/sync/protocol.hpp"

#include <nlohmann/json.hpp>

namespace norv::fakes::sync {

using nlohmann::ordered_json;

void serve_protocol(Session& s, Store& store, std::chrono::milliseconds quiet) {
  std::string device;
  bool ready = false;
  std::string pending_blob;  // cid of an announced upload
  for (int turns = 0; turns < 100000; ++turns) {
    Message m = s.read(quiet);
    if (m.kind == Message::Kind::Closed || m.kind == Message::Kind::Timeout) return;
    if (m.kind == Message::Kind::Binary) {
      // A binary frame carries no cid of its own, so it is stored under the one the last blob
      // frame announced; with none announced it is dropped.
      if (!pending_blob.empty()) {
        std::lock_guard lock(store.m);
        store.blobs[pending_blob] = m.data;
        pending_blob.clear();
      }
      continue;
    }
    {
      // This block ends before the dispatch because the branches lock store.m again, and
      // std::mutex is not recursive.
      std::lock_guard lock(store.m);
      store.frames_in.push_back(m.data);
    }
    ordered_json f = ordered_json::parse(m.data, nullptr, false);
    if (!f.is_object() || !f.contains("t")) continue;
    std::string t = f["t"].get<std::string>();
    if (t == "hello") {
      std::lock_guard lock(store.m);
      ++store.hellos;
      if (f.value("token", "") != store.token) {
        s.send_text(R"({"t":"err","code":"bad_token","msg":"unknown token","fatal":true})");
        continue;
      }
      if (!store.key_hash.empty() && f.value("key_hash", "") != store.key_hash) {
        s.send_text(R"({"t":"err","code":"key_mismatch","msg":"key hash differs","fatal":true})");
        continue;
      }
      device = f.value("device_id", "");
      int64_t since = f.value("since_seq", int64_t(0));
      // One lock covers the head and the replay, so no commit can slip between them; with seqs 1,
      // 2, 2, 3 and since 1, the client gets 2, 2, 3.
      int64_t head = store.ops.empty() ? 0 : store.ops.back().seq;
      uint64_t used = 0;
      for (auto& [cid, bytes] : store.blobs) used += bytes.size();
      s.send_text(ordered_json{{"t", "ready"}, {"seq", head}, {"storage_used", used}, {"storage_limit", store.storage_limit},
                               {"server_time_ms", 0}}
                      .dump());
      for (auto& op : store.ops)
        if (op.seq > since) s.send_text(op.json);
      s.send_text(ordered_json{{"t", "ops_end"}, {"seq", head}}.dump());
      ready = true;
    } else if (!ready) {
      continue;
    } else if (t == "ping") {
      s.send_text(ordered_json{{"t", "pong"}, {"seq", store.head()}}.dump());
    } else if (t == "commit") {
      std::lock_guard lock(store.m);
      std::string id = f.value("client_op_id", "");
      auto key = std::make_pair(device, id);
      int64_t seq;
      // Looked up by device and id, so a client that lost the answer can resend without its ops
      // being stored twice.
      if (auto known = store.commits.find(key); known != store.commits.end()) {
        seq = known->second;  // a replayed commit keeps its seq
      } else {
        seq = store.ops.empty() ? 1 : store.ops.back().seq + 1;
        for (auto& op : f["ops"]) {
          ordered_json frame{{"t", "op"}, {"seq", seq}, {"device_id", device}};
          for (auto& [k, v] : op.items()) frame[k] = v;
          store.ops.push_back({seq, device, frame.dump()});
        }
        store.commits[key] = seq;
      }
      // Worked out for replays too, so a client cut off before its uploads learns which blobs are
      // still absent.
      ordered_json need = ordered_json::array();
      for (auto& op : f["ops"]) {
        std::vector<std::string> cids;
        if (op.contains("cid")) cids.push_back(op["cid"].get<std::string>());
        if (op.contains("chunks"))
          for (auto& c : op["chunks"]) cids.push_back(c.get<std::string>());
        for (auto& c : cids)
          if (!store.blobs.count(c)) need.push_back(c);
      }
      s.send_text(ordered_json{{"t", "accepted"}, {"client_op_id", id}, {"seq", seq}, {"need", need}}.dump());
    } else if (t == "blob") {
      pending_blob = f.value("cid", "");
    } else if (t == "want") {
      for (auto& c : f["cids"]) {
        std::string cid = c.get<std::string>();
        // Copied under the lock and sent after it, so a large blob does not keep other connections
        // waiting.
        std::string bytes;
        {
          std::lock_guard lock(store.m);
          auto it = store.blobs.find(cid);
          if (it == store.blobs.end()) {
            s.send_text(ordered_json{{"t", "err"}, {"code", "blob_absent"}, {"msg", cid}, {"fatal", false}}.dump());
            continue;
          }
          bytes = it->second;
        }
        s.send_text(ordered_json{{"t", "blob"}, {"cid", cid}, {"size", bytes.size()}, {"n_frames", 1}}.dump());
        s.send_binary(bytes);
      }
    }
  }
}

}  // namespace norv::fakes::sync
