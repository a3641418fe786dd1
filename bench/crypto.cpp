// Throughput of the vault crypto on one thread: chunking, content ids and sealing over a seeded
// 256 MiB buffer, and the time of one key derivation. With a file name it also writes the buffer
// there ("-" for none), so that other tools can be timed on the same bytes. Prints MB/s (10^6 bytes per second)
// and seconds, best of runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/crypto/chunk.hpp"
#include "core/crypto/keys.hpp"
#include "core/crypto/seal.hpp"

using namespace norv::crypto;

namespace {

template <typename F>
double best_seconds(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = 256u << 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<uint8_t> buf(size);
  std::mt19937_64 rng(256);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t r = rng();
    std::memcpy(buf.data() + i, &r, 8);
  }
  if (argc > 1 && std::strcmp(argv[1], "-") != 0) {
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(buf.data(), 1, size, f) != size || std::fclose(f) != 0) {
      std::perror(argv[1]);
      return 1;
    }
  }
  std::array<uint8_t, 32> master{};
  master.fill(7);
  VaultKeys keys = VaultKeys::from_master(master);

  std::vector<ChunkRange> ranges;
  double t_chunk = best_seconds(runs, [&] { ranges = chunk(buf); });
  std::printf("chunk: %.0f MB/s (%zu ranges)\n", size / t_chunk / 1e6, ranges.size());

  uint8_t sink = 0;
  double t_cid = best_seconds(runs, [&] {
    for (const auto& r : ranges)
      sink ^= content_id(keys.content(), std::span(buf).subspan(r.start, r.end - r.start))[0];
  });
  std::printf("content ids: %.0f MB/s\n", size / t_cid / 1e6);

  double t_seal = best_seconds(runs, [&] {
    for (const auto& r : ranges) sink ^= seal(keys.content(), std::span(buf).subspan(r.start, r.end - r.start))[12];
  });
  std::printf("seal chunks: %.0f MB/s (%.4f s)\n", size / t_seal / 1e6, t_seal);
  double t_seal_whole = best_seconds(runs, [&] { sink ^= seal(keys.content(), buf)[12]; });
  std::printf("seal whole: %.0f MB/s (%.4f s)\n", size / t_seal_whole / 1e6, t_seal_whole);

  Salt salt{};
  std::memcpy(salt.data(), "norv-bench-salt!", 16);
  double t_derive = best_seconds(3, [&] { sink ^= derive("correct horse battery staple", salt).content()[0]; });
  std::printf("derive: %.4f s\n", t_derive);
  return sink == 0xff ? 2 : 0;  // keeps the work observable
}
