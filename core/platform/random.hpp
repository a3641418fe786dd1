// Randomness. Every random value of the program comes from the operating system's CSPRNG,
// directly or through a per-thread generator seeded from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv::platform::random {

// Fills `len` bytes from the kernel's CSPRNG; aborts the process when none can be had, since
// every caller relies on the bytes being unpredictable.
void fill_entropy(void* out, size_t len);

// Fills `len` bytes from getentropy; false, with nothing promised about `out`, when the
// operating system refuses. For callers that report the refusal instead of ending the process.
bool try_fill_entropy(void* out, size_t len);

namespace testing {
// Replaces the source behind try_fill_entropy (null restores getentropy); returns the old one.
using EntropySource = bool (*)(void* out, size_t len);
EntropySource set_entropy_source(EntropySource source);
}  // namespace testing

// The next number of this thread's generator, seeded from fill_entropy on first use. For
// unique names, not for keys.
uint64_t thread_u64();

}  // namespace norv::platform::random
