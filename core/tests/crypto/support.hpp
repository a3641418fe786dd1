// Helpers of the crypto tests: hex, the known-answer fixture, and a recorder of wipes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/secret.hpp"
#include "core/text/hex.hpp"
#include "tests/paths.hpp"

namespace norv::crypto::test {

// The test vectors' hex, which must be well formed.
inline std::vector<uint8_t> unhex(std::string_view h) {
  auto bytes = text::hex_decode(h);
  if (!bytes) throw std::invalid_argument("not hex: " + std::string(h));
  return *bytes;
}

inline std::string hex(std::span<const uint8_t> b) { return text::hex_lower(b); }

inline const nlohmann::json& vectors() {
  static const nlohmann::json j = [] {
    std::ifstream f(std::string(NORV_SOURCE_DIR) + "/core/tests/fixtures/crypto-vectors.json");
    std::stringstream ss;
    ss << f.rdbuf();
    return nlohmann::json::parse(ss.str());
  }();
  return j;
}

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Records every wipe while alive: where, how long, and whether the bytes were zero after it.
struct WipeRecorder {
  struct Wipe {
    const uint8_t* p;
    size_t len;
    bool zero;
  };
  static inline std::vector<Wipe>* sink = nullptr;
  std::vector<Wipe> wipes;
  WipeRecorder() {
    sink = &wipes;
    testing::set_wipe_hook([](const uint8_t* p, size_t n) {
      if (sink) sink->push_back({p, n, std::all_of(p, p + n, [](uint8_t b) { return b == 0; })});
    });
  }
  ~WipeRecorder() {
    testing::set_wipe_hook(nullptr);
    sink = nullptr;
  }
  // A zeroing wipe that covered [p, p + len).
  bool wiped(const void* p, size_t len) const {
    auto b = static_cast<const uint8_t*>(p);
    return std::any_of(wipes.begin(), wipes.end(),
                       [&](const Wipe& w) { return w.zero && w.p <= b && b + len <= w.p + w.len; });
  }
  size_t count_of_len(size_t len) const {
    return size_t(std::count_if(wipes.begin(), wipes.end(), [&](const Wipe& w) { return w.len == len && w.zero; }));
  }
  bool all_zero() const {
    return std::all_of(wipes.begin(), wipes.end(), [](const Wipe& w) { return w.zero; });
  }
};

}  // namespace norv::crypto::test
