// The bytes of a received message. Room is never zeroed: only bytes that came off the wire are
// read. Blocks of a pool's size go back to their pool when dropped, so that blob after blob is
// read into memory that is already mapped (glibc hands a freed block this large back to the
// system, and the next one faults in page by page again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace norv::proto::buffer {

class Pool;

class Bytes {
 public:
  Bytes() = default;
  static Bytes copy_of(std::span<const uint8_t> bytes);
  Bytes(Bytes&& o) noexcept;
  Bytes& operator=(Bytes&& o) noexcept;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { release(); }

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return p_; }
  const uint8_t* end() const { return p_ + size_; }
  operator std::span<const uint8_t>() const { return {p_, size_}; }

  // Room for `n` bytes, what is held kept. Larger room comes from the pool when it fits a block.
  void reserve(size_t n);
  // Bytes past the old size are left as they are: the caller writes them before reading.
  void resize(size_t n);
  void append(std::span<const uint8_t> bytes);

 private:
  friend class Pool;
  void release();
  uint8_t* p_ = nullptr;
  size_t size_ = 0, cap_ = 0;
  std::shared_ptr<Pool> pool_;  // where a block of the pool's size goes back
};

// Blocks of one size, kept for reuse up to a count; shared by the buffers that came from it, so
// a buffer may outlive whoever made the pool.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> make(size_t block, size_t keep);
  ~Pool();
  size_t block() const { return block_; }
  // An empty buffer with a block's room, a kept block when there is one.
  Bytes take();
  size_t kept();

 private:
  friend class Bytes;
  Pool(size_t block, size_t keep) : block_(block), keep_(keep) {}
  void give_back(uint8_t* p);
  const size_t block_, keep_;
  std::mutex m_;
  std::vector<uint8_t*> free_;
};

}  // namespace norv::proto::buffer
