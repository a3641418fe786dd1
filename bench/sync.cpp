// Two vault folders syncing through the stand-in service (wss on 127.0.0.1): the first sync of
// vault A to an empty B (A's push, then B's pull), ten notes edited in A until B has applied
// them, and a no-change cycle on each side; beside them the full and the no-change re-index of
// a copy of A (best of five where it repeats), and of each side one state save, the durable
// write of its bytes alone, one no-change re-index, and planning right after that re-index and
// once more at once. The engines' fixed waits (empty receive slices, poll sleeps) are counted,
// and each figure is also given without them. sync.sh adds `cp -a` and prints the ratios.
//
// usage: bench_sync --vault DIR --copy DIR --empty DIR --work DIR

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/sync_bench.hpp"
#include "bench/timing.hpp"
#include "core/crypto/secret.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "core/write/atomic.hpp"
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

const std::string kToken = "bench-token";

// CPU seconds of this thread and of the whole process (the stand-in service's threads included):
// steadier than wall time on a shared machine.
struct Cpu {
  double thread = 0, process = 0;
  static Cpu now() {
    auto at = [](clockid_t c) {
      timespec t{};
      ::clock_gettime(c, &t);
      return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    return {at(CLOCK_THREAD_CPUTIME_ID), at(CLOCK_PROCESS_CPUTIME_ID)};
  }
  Cpu operator-(const Cpu& o) const { return {thread - o.thread, process - o.process}; }
};

std::unique_ptr<Engine<VaultCrypto>> open_engine(const std::string& dir,
                                                  const std::shared_ptr<norv::bench::WaitCounter>& waits) {
  config::Config c;
  c.server = "https://127.0.0.1";
  c.vault_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b");
  auto e = Engine<VaultCrypto>::open_scoped(norv::Vault::open_with(dir), VaultCrypto(keys()), c, scope::Scope{});
  e->state.rebound = true;
  e->timing = waits;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  std::string a_dir, copy_dir, b_dir, work;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--vault") a_dir = argv[i + 1];
    if (a == "--copy") copy_dir = argv[i + 1];
    if (a == "--empty") b_dir = argv[i + 1];
    if (a == "--work") work = argv[i + 1];
  }
  if (a_dir.empty() || copy_dir.empty() || b_dir.empty() || work.empty()) {
    std::fprintf(stderr, "usage: bench_sync --vault DIR --copy DIR --empty DIR --work DIR\n");
    return 2;
  }

  auto [reindex_full, reindex_none] = norv::bench::reindex_baselines(copy_dir);

  norv::fakes::sync::Fake::Options o = norv::bench::trusted_fake(work, kToken);
  norv::fakes::sync::Fake fake(o);
  // One side stays quiet while the other syncs for longer than the service's default patience.
  fake.set("quiet-ms", "3600000");

  auto waits_a = std::make_shared<norv::bench::WaitCounter>();
  auto waits_b = std::make_shared<norv::bench::WaitCounter>();
  auto a = open_engine(a_dir, waits_a);
  auto b = open_engine(b_dir, waits_b);
  auto ta = WsTransport::connect(fake.url());
  a->handshake(*ta, kToken);

  CycleReport pushed, pulled;
  const Cpu c0 = Cpu::now();
  double push_first = timed([&] { pushed = a->run_cycle(*ta); });
  const Cpu c1 = Cpu::now();
  std::unique_ptr<WsTransport> tb;
  double pull_first = timed([&] {
    tb = WsTransport::connect(fake.url());
    b->handshake(*tb, kToken);
    pulled = b->run_cycle(*tb);
  });
  const Cpu push_cpu = c1 - c0, pull_cpu = Cpu::now() - c1;

  // Ten notes edited in A, until B has applied them.
  std::vector<fs::path> notes;
  for (auto& ent : fs::recursive_directory_iterator(a_dir)) {
    if (notes.size() == 10) break;
    auto rel = fs::relative(ent.path(), a_dir).generic_string();
    if (ent.is_regular_file() && !rel.starts_with(".norv") && ent.path().extension() == ".md") notes.push_back(ent.path());
  }
  for (const auto& p : notes) std::ofstream(p, std::ios::app) << "\nEdited for the benchmark.\n";
  CycleReport ten;
  waits_a->waited_ms = waits_b->waited_ms = 0;
  double ten_notes = timed([&] {
    a->run_cycle(*ta);
    ten = b->run_cycle(*tb);
  });
  const double ten_waits = waits_a->seconds() + waits_b->seconds();

  auto none_a = norv::bench::best_net(5, *waits_a, [&] { a->run_cycle(*ta); });
  auto none_b = norv::bench::best_net(5, *waits_b, [&] { b->run_cycle(*tb); });
  // One state save of each side as the no-change cycle makes it: it saves three times (at the
  // end of each of its two pulls and when it records the time).
  double save_a = best_of(5, [&] { a->state.save(a->vault->root()); });
  double save_b = best_of(5, [&] { b->state.save(b->vault->root()); });
  // The same save's bytes written durably beside it, without making the text: what of a save
  // is the write and its flushes.
  const std::string scratch = (fs::path(work) / "state-copy.json").string();
  const std::string text_a = state::to_json(a->state), text_b = state::to_json(b->state);
  double flush_a = best_of(5, [&] { norv::write::replace_durably(scratch, text_a); });
  double flush_b = best_of(5, [&] { norv::write::replace_durably(scratch, text_b); });
  // The cycle's own first step on each side, beside the no-change re-index of the copy.
  double reindex_a = best_of(5, [&] { norv::reindex::whole_vault(*a->vault, false); });
  double reindex_b = best_of(5, [&] { norv::reindex::whole_vault(*b->vault, false); });
  // Planning as a no-change cycle meets it, after the re-index wrote to the index, and once more
  // straight after with nothing written in between.
  auto plan_after_reindex = [](EngineCore& e, double& again) {
    double best = 1e30;
    again = 1e30;
    for (int r = 0; r < 5; ++r) {
      norv::reindex::whole_vault(*e.vault, false);
      best = std::min(best, timed([&] { e.plan(e.push_side.ops_limit, e.config.max_commit_bytes); }));
      again = std::min(again, timed([&] { e.plan(e.push_side.ops_limit, e.config.max_commit_bytes); }));
    }
    return best;
  };
  double plan_again_a = 0, plan_again_b = 0;
  double plan_a = plan_after_reindex(*a, plan_again_a);
  double plan_b = plan_after_reindex(*b, plan_again_b);
  ta.reset();
  tb.reset();

  std::printf("files %llu\n", (unsigned long long)pushed.pushed_ops);
  std::printf("pulled %zu\n", pulled.applied.size());
  std::printf("push_first %.3f\n", push_first);
  std::printf("pull_first %.3f\n", pull_first);
  std::printf("sync_first %.3f\n", push_first + pull_first);
  std::printf("push_first_cpu %.3f %.3f\n", push_cpu.thread, push_cpu.process);
  std::printf("pull_first_cpu %.3f %.3f\n", pull_cpu.thread, pull_cpu.process);
  std::printf("reindex_full %.3f\n", reindex_full);
  std::printf("ten_notes %.4f\n", ten_notes);
  std::printf("ten_waits %.4f\n", ten_waits);
  std::printf("ten_net %.4f\n", ten_notes - ten_waits);
  std::printf("ten_applied %zu\n", ten.applied.size());
  std::printf("none_a %.4f\n", none_a.total);
  std::printf("none_a_net %.4f\n", none_a.net);
  std::printf("none_b %.4f\n", none_b.total);
  std::printf("none_b_net %.4f\n", none_b.net);
  std::printf("reindex_none %.4f\n", reindex_none);
  std::printf("save_a %.4f\n", save_a);
  std::printf("save_b %.4f\n", save_b);
  std::printf("reindex_none_a %.4f\n", reindex_a);
  std::printf("reindex_none_b %.4f\n", reindex_b);
  std::printf("flush_a %.4f\n", flush_a);
  std::printf("flush_b %.4f\n", flush_b);
  std::printf("plan_a %.4f\n", plan_a);
  std::printf("plan_b %.4f\n", plan_b);
  std::printf("plan_again_a %.4f\n", plan_again_a);
  std::printf("plan_again_b %.4f\n", plan_again_b);
  bool ok = pushed.pushed_ops > 0 && pulled.applied.size() == pushed.pushed_ops && ten.applied.size() == notes.size();
  return ok ? 0 : 1;
}
