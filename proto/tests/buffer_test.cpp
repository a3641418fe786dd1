// Message buffers: blocks go back to their pool and come out again, growth keeps the bytes, and
// a buffer outlives the pool it came from.
#include "proto/buffer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace norv::proto::buffer;

namespace {
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::span<const uint8_t> span_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
}  // namespace

TEST(BufferPool, DroppedBlocksComeBackUpToTheKeptCount) {
  auto pool = Pool::make(64, 2);
  std::set<const uint8_t*> first;
  {
    Bytes a = pool->take(), b = pool->take(), c = pool->take();
    for (Bytes* x : {&a, &b, &c}) {
      EXPECT_EQ(x->capacity(), 64u);
      EXPECT_TRUE(x->empty());
      first.insert(x->data());
    }
    ASSERT_EQ(first.size(), 3u);  // never one block twice while held
    EXPECT_EQ(pool->kept(), 0u);
  }
  EXPECT_EQ(pool->kept(), 2u);  // the third was freed
  Bytes a = pool->take(), b = pool->take();
  EXPECT_TRUE(first.count(a.data()) && first.count(b.data()));
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(pool->kept(), 0u);
  // Moving hands the block over; only the last holder gives it back.
  Bytes moved = std::move(a);
  EXPECT_EQ(a.data(), nullptr);
  a = Bytes{};
  EXPECT_EQ(pool->kept(), 0u);
  moved = Bytes{};
  EXPECT_EQ(pool->kept(), 1u);
}

TEST(BufferBytes, GrowthKeepsTheBytesAndOnlyBlocksGoBack) {
  struct Case {
    std::string name;
    bool from_pool;
    std::vector<std::string> appends;
    size_t kept_after;  // blocks in the pool once the buffer is dropped
  } cases[] = {
      {"heap, doubling", false, {"abc", std::string(30, 'x'), std::string(100, 'y')}, 0},
      {"block, within its room", true, {"abc", std::string(61, 'x')}, 1},
      {"block, grown past its room", true, {std::string(60, 'x'), "abcdefgh"}, 1},
      {"heap, grown into a block's size", false, {std::string(40, 'x'), std::string(24, 'y')}, 0},
  };
  for (auto& c : cases) {
    auto pool = Pool::make(64, 4);
    std::string want;
    {
      Bytes b = c.from_pool ? pool->take() : Bytes{};
      for (auto& piece : c.appends) {
        b.append(span_of(piece));
        want += piece;
        EXPECT_EQ(text(b), want) << c.name;
      }
      std::span<const uint8_t> view = b;
      EXPECT_EQ(view.size(), want.size()) << c.name;
    }
    // A block grown past its room went back when it was replaced, the larger room is freed.
    EXPECT_EQ(pool->kept(), c.kept_after) << c.name;
  }
  // resize leaves what is held and opens room behind it.
  auto pool = Pool::make(8, 1);
  Bytes b = pool->take();
  b.append(span_of("abcd"));
  b.resize(20);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "abcd");
  EXPECT_EQ(b.size(), 20u);
  b.resize(2);
  EXPECT_EQ(text(b), "ab");
}

TEST(BufferPool, ABufferOutlivesItsPool) {
  Bytes b;
  {
    auto pool = Pool::make(16, 1);
    b = pool->take();
    b.append(span_of("kept"));
  }
  EXPECT_EQ(text(b), "kept");
  b = Bytes::copy_of(span_of("after"));
  EXPECT_EQ(text(b), "after");
}

TEST(BufferPool, EveryBlockSizeHoldsItsWholeRoomAndComesBackAsItWasLeft) {
  // Small blocks come from the heap, blocks of several huge pages from a mapping of their own
  // (the largest sealed blob's size ends a few bytes into a further huge page).
  for (size_t size : {size_t(64), size_t(4u << 20) - 1, size_t(4u << 20), size_t(4u << 20) + 28, size_t(6u << 20)}) {
    auto pool = Pool::make(size, 2);
    const uint8_t* first = nullptr;
    {
      Bytes b = pool->take();
      ASSERT_EQ(b.capacity(), size);
      b.resize(size);
      for (size_t i = 0; i < size; ++i) b.data()[i] = uint8_t(i * 7 + 1);
      first = b.data();
    }
    ASSERT_EQ(pool->kept(), 1u) << size;
    Bytes again = pool->take();
    ASSERT_EQ(again.data(), first) << size;
    // Never zeroed on the way round: the caller writes before it reads.
    again.resize(size);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) wrong += again.data()[i] != uint8_t(i * 7 + 1);
    EXPECT_EQ(wrong, 0u) << size;
    // Grown past the block: the bytes move to a room of their own and the block goes back.
    const std::string tail = "tail";
    again.append(span_of(tail));
    EXPECT_EQ(again.size(), size + tail.size());
    EXPECT_EQ(std::string(again.end() - 4, again.end()), tail);
    EXPECT_EQ(again.data()[size - 1], uint8_t((size - 1) * 7 + 1));
    EXPECT_EQ(pool->kept(), 1u) << size;
    // A second block while the first is kept, both freed with the pool.
    Bytes other = pool->take();
    Bytes fresh = pool->take();
    EXPECT_NE(other.data(), fresh.data());
  }
}
