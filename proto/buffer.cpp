// Received message bytes and the pools their blocks go back to.
#include "proto/buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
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

namespace {
constexpr size_t kHuge = 2u << 20;

size_t mapped_size(size_t n) { return (n + kHuge - 1) / kHuge * kHuge; }

// A block of several huge pages' size is mapped on huge pages where the system offers them: a
// message read into it then takes a few faults where it took a thousand, and the copy into it
// walks a few translations per 4 MiB. Its last, partial huge page stays on small pages.
uint8_t* new_block(size_t n) {
  if (n < 2 * kHuge) return new uint8_t[n];
  size_t size = mapped_size(n), span = size + kHuge;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<uint8_t*>(m);
  auto* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~uintptr_t(kHuge - 1));
  if (p > base) ::munmap(base, size_t(p - base));
  if (p + size < base + span) ::munmap(p + size, size_t(base + span - (p + size)));
  ::madvise(p, n / kHuge * kHuge, MADV_HUGEPAGE);
  return p;
}
void delete_block(uint8_t* p, size_t n) {
  if (n < 2 * kHuge) delete[] p;
  else ::munmap(p, mapped_size(n));
}
}  // namespace

std::shared_ptr<Pool> Pool::make(size_t block, size_t keep) {
  std::shared_ptr<Pool> pool(new Pool(block, keep));
  pool->free_.reserve(keep);  // giving a block back never allocates
  return pool;
}

Pool::~Pool() {
  for (uint8_t* p : free_) delete_block(p, block_);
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
  if (!b.p_) b.p_ = new_block(block_);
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
  delete_block(p, block_);
}

}  // namespace norv::proto::buffer
