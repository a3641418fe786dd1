// Random bytes from the system's CSPRNG, directly or through a per-thread generator.
#include "core/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <random>

#include <unistd.h>

namespace norv::platform::random {

// Two routes lead to the kernel's random bytes: one loops over getrandom and aborts on failure,
// the other goes through a replaceable source and returns false. The per-thread generator takes
// its seed by the aborting route, so it never starts from a partly filled seed.
void fill_entropy(void* out, size_t len) {
  auto p = static_cast<unsigned char*>(out);
  while (len > 0) {
    ssize_t n = ::getrandom(p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("norv: getrandom");
      std::abort();
    }
    // getrandom may return fewer bytes than asked, so the loop moves on by what came.
    p += n;
    len -= size_t(n);
  }
}

namespace {

bool os_entropy(void* out, size_t len) {
  // getentropy serves at most 256 bytes a call.
  auto p = static_cast<unsigned char*>(out);
  while (len > 0) {
    size_t n = len < 256 ? len : 256;
    if (::getentropy(p, n) != 0) return false;
    p += n;
    len -= n;
  }
  return true;
}

std::atomic<testing::EntropySource> entropy_source{nullptr};

}  // namespace

bool try_fill_entropy(void* out, size_t len) {
  // Loaded once, so that a swap between the null test and the call cannot change the pointer used.
  auto source = entropy_source.load();
  return source ? source(out, len) : os_entropy(out, len);
}

testing::EntropySource testing::set_entropy_source(EntropySource source) { return entropy_source.exchange(source); }

uint64_t thread_u64() {
  thread_local std::mt19937_64 gen = [] {
    uint32_t seed[8];
    fill_entropy(seed, sizeof seed);
    std::seed_seq seq(std::begin(seed), std::end(seed));
    return std::mt19937_64(seq);
  }();
  return gen();
}

}  // namespace norv::platform::random
