// Shared by the sync command's unit tests: a temporary vault root that removes itself, and the
// bytes a piece of code writes to standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace norv::cli::testing {

struct TempRoot {
  test_support::TempDir tmp{{.prefix = "norv-sync", .norv_folder = true}};
  std::string path = tmp.str();
};

// Runs `f` with standard output going to a file; returns what it wrote.
inline std::string capture_stdout(const std::function<void()>& f) {
  std::string file = (std::filesystem::temp_directory_path() / "norv-sync-out-XXXXXX").string();
  int fd = ::mkstemp(file.data());
  int saved = ::dup(1);
  ::dup2(fd, 1);
  try {
    f();
  } catch (...) {
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fd);
    std::filesystem::remove(file);
    throw;
  }
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::filesystem::remove(file);
  return s.str();
}

}  // namespace norv::cli::testing
