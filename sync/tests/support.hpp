// Small helpers shared by the sync state tests: a temporary vault folder, a fixed clock, and
// reading and writing whole files.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/platform/clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace synctest {

namespace fs = std::filesystem;

struct TempDir {
  norv::test_support::TempDir tmp;
  std::string path = tmp.str();
  explicit TempDir(const char* tag = "norv-sync") : tmp(tag) {}
};

using norv::test_support::read_file;
using norv::test_support::write_file;

// A clock stopped at a settable moment (milliseconds since the epoch) while in scope.
inline int64_t& fixed_ms() {
  static int64_t ms = 0;
  return ms;
}

struct FixedClock {
  explicit FixedClock(int64_t ms) {
    fixed_ms() = ms;
    norv::platform::clock::set_now([] {
      return norv::platform::clock::TimePoint(std::chrono::milliseconds(fixed_ms()));
    });
  }
  ~FixedClock() { norv::platform::clock::set_now(nullptr); }
};

}  // namespace synctest
