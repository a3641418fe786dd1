// The first push of a vault folder to the stand-in sync endpoint (wss on 127.0.0.1), beside the
// full re-index of a copy of the same folder, and a no-change cycle beside a no-change
// re-index (best of five each), also without the engine's fixed waits (empty receive slices,
// poll sleeps). push.sh adds `cp -a` of the same files and prints the ratios.
//
// usage: bench_push --vault DIR --copy DIR --work DIR

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/sync_bench.hpp"
#include "bench/timing.hpp"
#include "core/crypto/secret.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "tests/fakes/sync/fake.hpp"
#include "tests/fakes/sync/server.hpp"

namespace fs = std::filesystem;
using namespace norv::sync;
using namespace norv::sync::engine;

namespace {

using norv::bench::best_of;
using norv::bench::keys;
using norv::bench::timed;

}  // namespace

int main(int argc, char** argv) {
  std::string vault_dir, copy_dir, work;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--vault") vault_dir = argv[i + 1];
    if (a == "--copy") copy_dir = argv[i + 1];
    if (a == "--work") work = argv[i + 1];
  }
  if (vault_dir.empty() || copy_dir.empty() || work.empty()) {
    std::fprintf(stderr, "usage: bench_push --vault DIR --copy DIR --work DIR\n");
    return 2;
  }

  // The re-index baselines run on the copy, so the pushed vault starts from no index at all.
  auto [reindex_full, reindex_none] = norv::bench::reindex_baselines(copy_dir);

  norv::fakes::sync::Fake::Options o = norv::bench::trusted_fake(work, "bench-token");
  norv::fakes::sync::Fake fake(o);

  auto v = norv::Vault::open_with(vault_dir);
  config::Config c;
  c.server = "https://127.0.0.1";
  c.vault_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b");
  auto e = Engine<VaultCrypto>::open_scoped(v, VaultCrypto(keys()), c, scope::Scope{});
  e->state.rebound = true;
  auto waits = std::make_shared<norv::bench::WaitCounter>();
  e->timing = waits;
  auto t = WsTransport::connect(fake.url());
  e->handshake(*t, "bench-token");

  // The first cycle indexes the vault from nothing, as a first push does.
  CycleReport first;
  double push_first = timed([&] { first = e->run_cycle(*t); });
  CycleReport again;
  auto push_none = norv::bench::best_net(5, *waits, [&] { again = e->run_cycle(*t); });
  // Where a no-change cycle goes: the state save it ends with, and planning.
  double save = best_of(5, [&] { e->state.save(vault_dir); });
  double plan = best_of(5, [&] { e->plan(512, 1u << 30); });
  t.reset();

  std::printf("files %llu\n", (unsigned long long)first.pushed_ops);
  std::printf("bytes %llu\n", (unsigned long long)first.pushed_bytes);
  std::printf("push_first %.3f\n", push_first);
  std::printf("reindex_full %.3f\n", reindex_full);
  std::printf("push_none %.4f\n", push_none.total);
  std::printf("push_none_net %.4f\n", push_none.net);
  std::printf("reindex_none %.4f\n", reindex_none);
  std::printf("state_save %.4f\n", save);
  std::printf("plan_none %.4f\n", plan);
  std::printf("partial %d %d\n", int(first.partial), int(again.partial));
  return first.pushed_ops == 0 || again.pushed_ops != 0 ? 1 : 0;
}
