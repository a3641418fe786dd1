// Throughput of the vault crypto on one thread: chunking, content ids and sealing over a seeded
// 256 MiB buffer, and the time of one key derivation. With a file name it also writes the buffer
// there ("-" for none), so that other tools can be timed on the same bytes. Prints MB/s (10^6 bytes per second)
// and seconds, best of runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bytes.hpp"
#include "bench/timing.hpp"
#include "core/crypto/chunk.hpp"
#include "core/crypto/keys.hpp"
#include "core/crypto/seal.hpp"

using namespace norv::crypto;

int main(int argc, char** argv) {
  const size_t size = 256u << 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto buf = norv::bench::seeded_bytes<std::vector<uint8_t>>(size, 256);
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
  double t_chunk = norv::bench::best_of(runs, [&] { ranges = chunk(buf); });
  std::printf("chunk: %.0f MB/s (%zu ranges)\n", size / t_chunk / 1e6, ranges.size());

  uint8_t sink = 0;
  double t_cid = norv::bench::best_of(runs, [&] {
    for (const auto& r : ranges)
      sink ^= content_id(keys.content(), std::span(buf).subspan(r.start, r.end - r.start))[0];
  });
  std::printf("content ids: %.0f MB/s\n", size / t_cid / 1e6);

  double t_seal = norv::bench::best_of(runs, [&] {
    for (const auto& r : ranges) sink ^= seal(keys.content(), std::span(buf).subspan(r.start, r.end - r.start))[12];
  });
  std::printf("seal chunks: %.0f MB/s (%.4f s)\n", size / t_seal / 1e6, t_seal);
  double t_seal_whole = norv::bench::best_of(runs, [&] { sink ^= seal(keys.content(), buf)[12]; });
  std::printf("seal whole: %.0f MB/s (%.4f s)\n", size / t_seal_whole / 1e6, t_seal_whole);

  Salt salt{};
  std::memcpy(salt.data(), "norv-bench-salt!", 16);
  double t_derive = norv::bench::best_of(3, [&] { sink ^= derive("correct horse battery staple", salt).content()[0]; });
  std::printf("derive: %.4f s\n", t_derive);
  return sink == 0xff ? 2 : 0;  // keeps the work observable
}
