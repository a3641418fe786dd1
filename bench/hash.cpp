// Hashing throughput: our BLAKE3 over a 256 MiB buffer in memory and, given a file, over that
// file read whole (as content hashing does). Prints MB/s (10^6 bytes per second), best of runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bytes.hpp"
#include "bench/timing.hpp"
#include "core/crypto/blake3.hpp"
#include "core/text/hex.hpp"
#include "core/write/hash.hpp"

int main(int argc, char** argv) {
  const size_t size = 256u << 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto buf = norv::bench::seeded_bytes<std::string>(size, 1);
  norv::crypto::Blake3Digest sink{};
  double mem = norv::bench::best_of(runs, [&] { sink = norv::crypto::blake3(buf); });
  std::printf("blake3 memory: %.0f MB/s (%zu bytes, %s)\n", size / mem / 1e6, size,
              norv::text::hex_lower(sink).substr(0, 16).c_str());
  if (argc > 1) {
    std::string file = argv[1], hex;
    size_t n = 0;
    {
      FILE* f = std::fopen(file.c_str(), "rb");
      if (!f) { std::perror(file.c_str()); return 1; }
      std::fseek(f, 0, SEEK_END);
      n = size_t(std::ftell(f));
      std::fclose(f);
    }
    double t = norv::bench::best_of(runs, [&] { hex = norv::write::hash_file(file); });
    std::printf("blake3 file: %.0f MB/s (%zu bytes, %s)\n", n / t / 1e6, n, hex.c_str());
  }
  return 0;
}
