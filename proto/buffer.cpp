#include "proto/buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace norv::proto::buffer {

Bytes Bytes::copy_of(std::span<const uint8_t> bytes) {
  Bytes b;
  b.append(bytes);
  return b;
}

Bytes::Bytes(Bytes&& o) noexcept
    : p_(std::exchange(o.p_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)), pool_(std::move(o.pool_)) {}

Bytes& Bytes::operator=(Bytes&& o) noexcept {
  if (this != &o) {
    release();
    p_ = std::exchange(o.p_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
    pool_ = std::move(o.pool_);
  }
  return *this;
}

void Bytes::release() {
  if (p_) {
    if (pool_ && cap_ == pool_->block()) pool_->give_back(p_);
    else delete[] p_;
  }
  p_ = nullptr;
  size_ = cap_ = 0;
  pool_.reset();
}

void Bytes::reserve(size_t n) {
  if (n <= cap_) return;
  Bytes room;
  if (pool_ && n <= pool_->block()) {
    room = pool_->take();
  } else {
    room.p_ = new uint8_t[n];  // default-initialised: not zeroed
    room.cap_ = n;
    room.pool_ = pool_;
  }
  if (size_) std::memcpy(room.p_, p_, size_);
  room.size_ = size_;
  *this = std::move(room);
}

void Bytes::resize(size_t n) {
  reserve(n);
  size_ = n;
}

void Bytes::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > cap_) reserve(std::max(size_ + bytes.size(), 2 * cap_));
  std::memcpy(p_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

std::shared_ptr<Pool> Pool::make(size_t block, size_t keep) {
  std::shared_ptr<Pool> pool(new Pool(block, keep));
  pool->free_.reserve(keep);  // giving a block back never allocates
  return pool;
}

Pool::~Pool() {
  for (uint8_t* p : free_) delete[] p;
}

Bytes Pool::take() {
  Bytes b;
  {
    std::lock_guard lock(m_);
    if (!free_.empty()) {
      b.p_ = free_.back();
      free_.pop_back();
    }
  }
  if (!b.p_) b.p_ = new uint8_t[block_];
  b.cap_ = block_;
  b.pool_ = shared_from_this();
  return b;
}

size_t Pool::kept() {
  std::lock_guard lock(m_);
  return free_.size();
}

void Pool::give_back(uint8_t* p) {
  {
    std::lock_guard lock(m_);
    if (free_.size() < keep_) {
      free_.push_back(p);
      return;
    }
  }
  delete[] p;
}

}  // namespace norv::proto::buffer
