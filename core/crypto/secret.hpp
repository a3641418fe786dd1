// The owner of key material: a heap buffer of fixed size that only moves (a move hands over the
// pointer, so no copy of the bytes is left behind) and is overwritten with zeros, by writes the
// optimiser keeps, whenever it is released: destruction, move assignment and stack unwinding
// alike. Master keys, sub-keys, normalised passwords and decoded identities all live in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace norv::crypto {

// Zeros `len` bytes with a write that is never elided. Every wipe of key material goes here.
void wipe(void* p, size_t len);
// Zeros a string's whole buffer (its capacity, so bytes past a shortened end go too) and
// empties it.
void wipe(std::string& s);

class Secret {
 public:
  Secret() = default;
  // `len` zero bytes.
  explicit Secret(size_t len);
  // A copy of `bytes`; the caller remains responsible for its own buffer.
  static Secret copy_of(std::span<const uint8_t> bytes);
  static Secret copy_of(std::string_view text);
  // Takes a secret that arrived as a string: its bytes are copied and the string wiped.
  static Secret taking(std::string& text);

  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
  Secret& operator=(Secret&& o) noexcept;
  ~Secret() { release(); }

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::span<uint8_t> bytes() { return {p_, n_}; }
  std::span<const uint8_t> bytes() const { return {p_, n_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(p_), n_}; }
  // A fixed-size view of bytes [off, off + N); the bounds are the caller's to respect.
  template <size_t N>
  std::span<const uint8_t, N> view(size_t off = 0) const {
    return std::span<const uint8_t, N>(p_ + off, N);
  }

  // Forgets all but the first `len` bytes, wiping the others (the allocation stays).
  void shrink(size_t len);

 private:
  void release() noexcept;
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

// One secret read by several holders (the engines of one run share their token): the bytes
// stay until the last holder lets go, and are wiped then.
class SharedSecret {
 public:
  SharedSecret() = default;
  explicit SharedSecret(Secret s) : p_(std::make_shared<const Secret>(std::move(s))) {}
  // A copy of `text`; for tests and literals.
  SharedSecret(std::string_view text) : SharedSecret(Secret::copy_of(text)) {}
  SharedSecret(const char* text) : SharedSecret(std::string_view(text)) {}
  SharedSecret(const std::string& text) : SharedSecret(std::string_view(text)) {}
  std::string_view text() const { return p_ ? p_->text() : std::string_view(); }
  bool empty() const { return text().empty(); }

 private:
  std::shared_ptr<const Secret> p_;
};

// A borrowed 32-byte key.
using KeyView = std::span<const uint8_t, 32>;

namespace testing {
// Called after every wipe with the wiped bytes, still allocated, so that tests can see that
// key material was zeroed at release. Null (the default) in the program.
using WipeHook = void (*)(const uint8_t* p, size_t len);
void set_wipe_hook(WipeHook hook);
}  // namespace testing

}  // namespace norv::crypto
