// Secret, the owner of key material that wipes its bytes whenever it lets them go.
#include "core/crypto/secret.hpp"

#include <sodium.h>

#include <atomic>
#include <cstring>

namespace norv::crypto {

namespace {
// Atomic because buffers may be wiped on one thread while the hook is set on another.
std::atomic<testing::WipeHook> wipe_hook{nullptr};
}

void testing::set_wipe_hook(WipeHook hook) { wipe_hook.store(hook); }

void wipe(void* p, size_t len) {
  if (!p || len == 0) return;
  sodium_memzero(p, len);
  if (auto hook = wipe_hook.load()) hook(static_cast<const uint8_t*>(p), len);
}

void wipe(std::string& s) {
  if (s.capacity()) wipe(s.data(), s.capacity());
  s.clear();
}

// A zero length allocates nothing and leaves the pointer null, which release treats as nothing to
// do.
Secret::Secret(size_t len) : p_(len ? new uint8_t[len]() : nullptr), n_(len) {}

Secret Secret::copy_of(std::span<const uint8_t> bytes) {
  Secret s(bytes.size());
  if (!bytes.empty()) std::memcpy(s.p_, bytes.data(), bytes.size());
  return s;
}

Secret Secret::copy_of(std::string_view text) {
  return copy_of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Secret Secret::taking(std::string& text) {
  Secret s = copy_of(std::string_view(text));
  wipe(text);
  return s;
}

Secret& Secret::operator=(Secret&& o) noexcept {
  // A self-move must not reach release, which would wipe and free the very bytes being kept.
  if (this != &o) {
    release();
    p_ = o.p_, n_ = o.n_;
    o.p_ = nullptr, o.n_ = 0;
  }
  return *this;
}

void Secret::shrink(size_t len) {
  if (len >= n_) return;
  // Release wipes only the current size, so the tail has to go now: shrinking 64 bytes to 32 wipes
  // bytes 32 to 63 here.
  wipe(p_ + len, n_ - len);
  n_ = len;
}

void Secret::release() noexcept {
  if (!p_) return;
  wipe(p_, n_);
  delete[] p_;
  p_ = nullptr;
  n_ = 0;
}

}  // namespace norv::crypto
