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

namespace norv::cli::testing {

struct TempRoot {
  std::string path;
  TempRoot() {
    std::string t = (std::filesystem::temp_directory_path() / "norv-sync-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path = std::filesystem::canonical(t).string();
    std::filesystem::create_directories(path + "/.norv");
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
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
