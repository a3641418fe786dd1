// What the sync benchmarks share: the fixed vault keys they seal with, a counter of the
// engine's fixed waits, a state of many synthetic tracked paths, the re-index baselines of a vault copy, and the stand-in service's
// options with its throwaway CA trusted by this process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "bench/timing.hpp"
#include "core/crypto/secret.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "sync/state.hpp"
#include "tests/fakes/sync/fake.hpp"
#include "tests/fakes/sync/server.hpp"

namespace norv::bench {

inline norv::crypto::VaultKeys keys() {
  std::array<uint8_t, 32> master;
  master.fill(7);
  auto s = norv::crypto::Secret::copy_of(master);
  return norv::crypto::VaultKeys::from_master(s.view<32>());
}

// The engine's clock with its fixed waits added up: the receive slices that came back empty
// and the sleeps between polls. What a cycle costs beyond them is its own work.
class WaitCounter : public norv::sync::engine::Timing {
 public:
  void sleep(norv::sync::engine::Millis d) override {
    waited_ms += double(d.count());
    norv::sync::engine::Timing::sleep(d);
  }
  void idled(norv::sync::engine::Millis d) override { waited_ms += double(d.count()); }
  double seconds() const { return waited_ms / 1000.0; }
  double waited_ms = 0;
};

// The best of `rounds` runs of `f`, once as measured and once without the waits `w` counted.
struct Best {
  double total = 1e30;
  double net = 1e30;
};
inline Best best_net(int rounds, WaitCounter& w, const std::function<void()>& f) {
  Best b;
  for (int r = 0; r < rounds; ++r) {
    w.waited_ms = 0;
    double t = timed(f);
    b.total = std::min(b.total, t);
    b.net = std::min(b.net, t - w.seconds());
  }
  return b;
}

// `n` tracked paths in 97 folders, each with its own content id.
inline void add_tracked_paths(norv::sync::state::State& s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    norv::sync::state::PathState p;
    p.path_id = norv::sync::state::new_uuid_v7();
    p.path = "notes/folder-" + std::to_string(i % 97) + "/note-" + std::to_string(i) + ".md";
    norv::sync::state::Cid c{};
    for (size_t b = 0; b < 32; ++b) c.bytes[b] = uint8_t((i * 31 + b * 7) & 0xff);
    p.cid = c;
    p.hash = c.to_hex();
    p.size = 1000 + i;
    p.mtime_ms = 1765683750000 + int64_t(i);
    p.ctime_ms = 1765683750000;
    p.seq = int64_t(i);
    s.upsert(std::move(p));
  }
}

// The full re-index of a vault copy and the best of five no-change ones after it, in seconds.
inline std::pair<double, double> reindex_baselines(const std::string& copy_dir) {
  auto v = norv::Vault::open_with(copy_dir);
  double full = timed([&] { norv::reindex::whole_vault(*v, true); });
  double none = best_of(5, [&] { norv::reindex::whole_vault(*v, false); });
  return {full, none};
}

// Options of a stand-in sync service that accepts `token` for half an hour, its CA (made
// under `work`) trusted by this process's TLS clients.
inline norv::fakes::sync::Fake::Options trusted_fake(const std::filesystem::path& work, const std::string& token) {
  auto ca = norv::fakes::sync::make_test_ca(work / "ca");
  ::setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  norv::fakes::sync::Fake::Options o;
  o.cert_pem = ca.cert_pem;
  o.key_pem = ca.key_pem;
  o.lifetime = std::chrono::minutes(30);
  o.tokens = {token};
  return o;
}

}  // namespace norv::bench
