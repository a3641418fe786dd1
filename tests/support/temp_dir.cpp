// The tests' temporary folder and its file helpers.
#include "tests/support/temp_dir.hpp"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace norv::test_support {

namespace fs = std::filesystem;

// Both public constructors end in the options one, which makes the folder, resolves its links and
// only then fills it, since `write` builds on `path_`. The destructor removes the whole tree
// unless `keep` was called or a move emptied the path.
TempDir::TempDir(std::string_view prefix) : TempDir(TempDirOptions{.prefix = std::string(prefix)}) {}

TempDir::TempDir(TempDirOptions o) {
  fs::path base = fs::temp_directory_path();
  if (o.pid_name) {
    fs::path p = base / (o.prefix + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
    path_ = fs::canonical(p);
  } else {
    std::string tmpl = (base / (o.prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's inside `tmpl` itself, so the next line reads the name that was
    // really made; canonical needs the folder to exist already.
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    path_ = fs::canonical(tmpl);
  }
  if (o.norv_folder) fs::create_directories(path_ / ".norv");
  for (const auto& [rel, bytes] : o.files) write(rel, bytes);
}

// A moved-from path has no specified value, so it is cleared by hand: the empty path is what the
// destructor checks.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) { other.path_.clear(); }

TempDir::~TempDir() {
  if (keep_ || path_.empty()) return;
  // The error_code form does not throw on a failed removal, which in a destructor would end the
  // test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view rel, std::string_view bytes) const { write_file(path_ / rel, bytes); }
std::string TempDir::read(std::string_view rel) const { return read_file(path_ / rel); }
void TempDir::mkdir(std::string_view rel) const { fs::create_directories(path_ / rel); }

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  // An empty file sets failbit on `ss`, yet str() still gives "".
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace norv::test_support
