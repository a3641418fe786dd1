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

namespace synctest {

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  explicit TempDir(const char* tag = "norv-sync") {
    std::string tmpl = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = fs::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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
