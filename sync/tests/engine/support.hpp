// What the engine tests share: a vault in a temporary folder with fixed keys, an engine over
// it, a driven clock, and the stand-in sync endpoint (wss on 127.0.0.1 with a throwaway
// authority) running a sync world with switches for the answers a test needs.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/keys.hpp"
#include "core/crypto/secret.hpp"
#include "core/crypto/seal.hpp"
#include "core/text/base64.hpp"
#include "core/vault/vault.hpp"
#include "proto/values.hpp"
#include "sync/engine/engine.hpp"
#include "sync/tests/support.hpp"
#include "tests/fakes/sync/blobhost.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/temp_dir.hpp"

namespace enginetest {

using namespace norv::sync;
using namespace norv::sync::engine;
using nlohmann::json;
namespace fs = std::filesystem;
using norv::fakes::sync::Message;
using norv::fakes::sync::Server;
using norv::fakes::sync::Session;

inline norv::crypto::VaultKeys test_keys(uint8_t fill = 7) {
  std::array<uint8_t, 32> master;
  master.fill(fill);
  auto secret = norv::crypto::Secret::copy_of(master);
  return norv::crypto::VaultKeys::from_master(secret.view<32>());
}

inline const norv::json::Uuid kVaultId = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b");

// A clock that moves only when the engine sleeps or a receive comes back empty.
struct DrivenTiming : Timing {
  std::atomic<int64_t> ms{1000000};
  int64_t idle_step_ms = 50;
  std::function<void(DrivenTiming&)> on_sleep;
  std::function<void(DrivenTiming&)> on_idle;
  Instant now() override { return Instant(std::chrono::milliseconds(ms.load())); }
  void sleep(Millis d) override {
    ms += d.count();
    if (on_sleep) on_sleep(*this);
  }
  void idled(Millis) override {
    ms += idle_step_ms;
    if (on_idle) on_idle(*this);
  }
};

// The server's side of one vault, kept across connections.
struct World {
  std::mutex m;
  std::string token = "good-token";
  std::string key_hash;  // base64; empty accepts any
  uint64_t storage_limit = 1ull << 30;
  struct Op {
    int64_t seq;
    std::string device;
    json frame;
  };
  std::vector<Op> ops;
  std::map<std::string, std::string> blobs;  // cid hex to sealed bytes
  std::map<std::pair<std::string, std::string>, std::pair<std::string, int64_t>> commits;
  std::vector<json> frames_in;
  size_t hellos = 0;
  size_t commit_frames = 0;
  bool hold_accepted = false;  // takes commits in but never answers
  bool never_ready = false;
  bool no_ops_end = false;  // the backlog after ready never ends
  bool seq_per_commit = false;  // every op of a commit shares one seq
  // The next hello gets ready and only this many ops of its backlog, then silence for
  // `cut_hold` and a closed link: a link dropped in the middle of a commit's ops.
  size_t cut_backlog_after = 0;
  std::chrono::milliseconds cut_hold{1500};
  std::string upload_base;  // where upload URLs for large blobs point
  // An answer of its own for the nth commit frame (from 1): frames to send instead.
  std::function<std::optional<std::vector<json>>(const json& commit, size_t nth)> on_commit;
  // How long the stand-in waits for a frame before it hangs up. A sanitizer build runs the
  // engine's chunking and sealing of a large file many times slower than an ordinary one, and
  // may be silent that long in the middle of a push.
  std::chrono::milliseconds quiet{norv::test_support::kSanitizerBuild ? 60000 : 4000};

  std::vector<json> frames_of(const std::string& t) {
    std::lock_guard lock(m);
    std::vector<json> out;
    for (const auto& f : frames_in)
      if (f.value("t", "") == t) out.push_back(f);
    return out;
  }
};

inline std::vector<std::string> cids_of(const json& op) {
  std::vector<std::string> out;
  if (op.contains("cid")) out.push_back(op["cid"].get<std::string>());
  if (op.contains("chunks"))
    for (auto& c : op["chunks"]) out.push_back(c.get<std::string>());
  return out;
}

inline void serve_world(Session& s, World& w) {
  std::string device, pending_blob;
  bool ready = false;
  for (int turns = 0; turns < 200000; ++turns) {
    Message msg = s.read(w.quiet);
    if (msg.kind == Message::Kind::Closed || msg.kind == Message::Kind::Timeout) return;
    if (msg.kind == Message::Kind::Binary) {
      std::lock_guard lock(w.m);
      if (!pending_blob.empty()) w.blobs[pending_blob] = msg.data;
      pending_blob.clear();
      continue;
    }
    json f = json::parse(msg.data, nullptr, false);
    if (!f.is_object()) continue;
    std::vector<json> out;
    {
      std::lock_guard lock(w.m);
      w.frames_in.push_back(f);
    }
    std::string t = f.value("t", "");
    if (t == "hello") {
      std::lock_guard lock(w.m);
      ++w.hellos;
      if (f.value("token", "") != w.token) {
        out.push_back({{"t", "err"}, {"code", "bad_token"}, {"msg", "unknown token"}, {"fatal", true}});
      } else if (!w.key_hash.empty() && f.value("key_hash", "") != w.key_hash) {
        out.push_back({{"t", "err"}, {"code", "key_mismatch"}, {"msg", "key hash differs"}, {"fatal", true}});
      } else if (!w.never_ready) {
        device = f.value("device_id", "");
        int64_t since = f.value("since_seq", int64_t(0));
        int64_t head = w.ops.empty() ? 0 : w.ops.back().seq;
        uint64_t used = 0;
        for (auto& [c, b] : w.blobs) used += b.size();
        out.push_back({{"t", "ready"}, {"seq", head}, {"storage_used", used}, {"storage_limit", w.storage_limit},
                       {"server_time_ms", 0}});
        for (auto& op : w.ops)
          if (op.seq > since) out.push_back(op.frame);
        if (size_t cut = std::exchange(w.cut_backlog_after, 0)) {
          out.resize(std::min(out.size(), cut + 1));
          for (auto& o : out) s.send_text(o.dump());
          std::this_thread::sleep_for(w.cut_hold);
          return;
        }
        if (!w.no_ops_end) out.push_back({{"t", "ops_end"}, {"seq", head}});
        ready = true;
      }
    } else if (!ready) {
      continue;
    } else if (t == "ping") {
      out.push_back({{"t", "pong"}, {"seq", 0}});
    } else if (t == "blob") {
      pending_blob = f.value("cid", "");
    } else if (t == "want") {
      std::lock_guard lock(w.m);
      for (auto& c : f["cids"]) {
        auto it = w.blobs.find(c.get<std::string>());
        if (it == w.blobs.end()) {
          out.push_back({{"t", "err"}, {"code", "blob_absent"}, {"msg", c}, {"fatal", false}});
          continue;
        }
        s.send_text(json{{"t", "blob"}, {"cid", c}, {"size", it->second.size()}, {"n_frames", 1}}.dump());
        s.send_binary(it->second);
      }
    } else if (t == "commit") {
      std::lock_guard lock(w.m);
      size_t nth = ++w.commit_frames;
      if (w.on_commit) {
        if (auto answer = w.on_commit(f, nth)) {
          for (auto& a : *answer) s.send_text(a.dump());
          continue;
        }
      }
      std::string id = f.value("client_op_id", "");
      std::string dump = f["ops"].dump();
      auto key = std::make_pair(device, id);
      int64_t seq;
      if (auto known = w.commits.find(key); known != w.commits.end()) {
        if (known->second.first != dump) {
          out.push_back({{"t", "err"}, {"code", "replay_mismatch"}, {"msg", "other ops under this id"}, {"fatal", false}});
          for (auto& o : out) s.send_text(o.dump());
          continue;
        }
        seq = known->second.second;
      } else {
        seq = w.ops.empty() ? 0 : w.ops.back().seq;
        bool first = true;
        for (auto& op : f["ops"]) {
          if (!w.seq_per_commit || first) ++seq;
          first = false;
          json frame = {{"t", "op"}, {"seq", seq}, {"device_id", device}};
          for (auto& [k, v] : op.items()) frame[k] = v;
          w.ops.push_back({seq, device, frame});
        }
        w.commits[key] = {dump, seq};
      }
      if (w.hold_accepted) continue;
      json need = json::array();
      std::vector<std::string> by_url;
      for (auto& op : f["ops"])
        for (auto& c : cids_of(op))
          if (!w.blobs.count(c)) {
            need.push_back(c);
            if (op.value("size", uint64_t(0)) >= 1048576 && !w.upload_base.empty()) by_url.push_back(c);
          }
      out.push_back({{"t", "accepted"}, {"client_op_id", id}, {"seq", seq}, {"need", need}});
      for (auto& c : by_url)
        out.push_back({{"t", "url"}, {"cid", c}, {"method", "put"}, {"url", w.upload_base + c + "?sig=1"}, {"expires_at", 0}});
    }
    for (auto& o : out) s.send_text(o.dump());
  }
}

// A blob host that stores what is put at /blob/<cid>.
inline norv::fakes::sync::BlobHost::Responder store_puts(World& w) {
  return [&w](const norv::fakes::sync::BlobHost::Request& r) {
    auto sp = r.head.find(' ');
    auto path = r.head.substr(sp + 1, r.head.find(' ', sp + 1) - sp - 1);
    auto cid = path.substr(6, path.find('?') - 6);
    {
      std::lock_guard lock(w.m);
      w.blobs[cid] = r.body;
    }
    return norv::fakes::sync::BlobHost::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false};
  };
}

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ca_) ca_ = new norv::fakes::sync::TestCa(norv::fakes::sync::make_test_ca(ca_dir().path()));
  }
  void SetUp() override {
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
    ::setenv("NORV_DEVICE_NAME", "test device", 1);
    norv::sync::engine::testing::before_pull = nullptr;
  }
  void TearDown() override {
    norv::sync::engine::testing::before_pull = nullptr;
    ::unsetenv("SSL_CERT_FILE");
  }

  Server::Options options() const {
    Server::Options o;
    o.cert_pem = ca_->cert_pem;
    o.key_pem = ca_->key_pem;
    o.lifetime = std::chrono::milliseconds(norv::test_support::kSanitizerBuild ? 600000 : 60000);
    return o;
  }
  std::unique_ptr<Server> serve(World& w, size_t connections = 1) {
    std::vector<Server::Script> scripts(connections, [&w](Session& s) { serve_world(s, w); });
    return std::make_unique<Server>(options(), std::move(scripts));
  }
  std::unique_ptr<norv::fakes::sync::BlobHost> blob_host(World& w) {
    return std::make_unique<norv::fakes::sync::BlobHost>(ca_->cert_pem, ca_->key_pem, store_puts(w),
                                                         std::chrono::milliseconds(60000));
  }

  void put(const std::string& vault_path, std::string_view bytes) { synctest::write_file(fs::path(dir.path) / vault_path, bytes); }

  static config::Config test_config() {
    config::Config c;
    c.server = "https://127.0.0.1";
    c.vault_id = kVaultId;
    c.salt = std::string(32, '0');
    c.commit_wait_ms = 5000;
    c.blob_wait_ms = 2000;
    return c;
  }

  // An engine over the test vault; a fresh state counts as caught up unless told otherwise.
  std::unique_ptr<Engine<VaultCrypto>> open(config::Config c = test_config(), bool rebound = true) {
    if (!vault) vault = norv::Vault::open_with(dir.path);
    auto e = Engine<VaultCrypto>::open_scoped(vault, VaultCrypto(test_keys()), std::move(c), scope::Scope{});
    if (rebound) e->state.rebound = true;
    e->on_event = [this](const SyncEvent& ev) {
      std::lock_guard lock(events_m);
      events.push_back(ev);
    };
    return e;
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(events_m);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.message);
    return out;
  }

  static std::string key_hash_b64() {
    auto kh = test_keys().key_hash();
    return norv::text::base64_encode(kh);
  }

  synctest::TempDir dir{"norv-engine"};
  std::shared_ptr<norv::Vault> vault;
  std::mutex events_m;
  std::vector<SyncEvent> events;
  // The test authority's folder: one for every suite of the program, removed when it exits.
  static const norv::test_support::TempDir& ca_dir() {
    static const norv::test_support::TempDir d({.prefix = "norv-engine-ca", .pid_name = true});
    return d;
  }
  static inline norv::fakes::sync::TestCa* ca_ = nullptr;
};

// Connects and completes the handshake.
inline std::unique_ptr<WsTransport> link_up(EngineCore& e, const Server& s, const std::string& token = "good-token") {
  auto t = WsTransport::connect(s.url());
  e.handshake(*t, token);
  return t;
}

inline std::vector<uint8_t> b64(const std::string& text) {
  std::vector<uint8_t> out;
  norv::text::base64_decode_lenient(text, out);
  return out;
}

inline std::vector<uint8_t> unhex(const std::string& h) {
  return std::vector<uint8_t>(norv::proto::cas::Cid::from_hex(h).bytes.begin(), norv::proto::cas::Cid::from_hex(h).bytes.end());
}

// The files of a vault outside .norv/, by vault path, with their bytes.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& ent : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(ent.path(), root).generic_string();
    if (rel.starts_with(".norv") || !ent.is_regular_file()) continue;
    out[rel] = synctest::read_file(ent.path());
  }
  return out;
}

// The path id of each tracked path of a sync state.
inline std::map<std::string, norv::json::Uuid> ids_of(const state::State& st) {
  std::map<std::string, norv::json::Uuid> out;
  for (const auto& [k, ps] : st.paths) out[ps.path] = ps.path_id;
  return out;
}

}  // namespace enginetest
