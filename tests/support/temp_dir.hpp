// A temporary folder for tests: made fresh under the system's temporary folder, removed with
// everything in it when the owner goes out of scope, with the few file helpers tests need.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::test_support {

using Files = std::vector<std::pair<std::string, std::string>>;

struct TempDirOptions {
  std::string prefix = "norv-test";  // the folder's name starts with this
  // Named `<prefix>-<pid>` instead of a random name: one folder a whole test program shares
  // (a leftover of an earlier process with the same id is cleared first).
  bool pid_name = false;
  bool norv_folder = false;  // make `.norv/` inside, as a vault's configuration folder
  Files files;               // written on creation, parents made
};

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "norv-test");
  explicit TempDir(TempDirOptions options);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // A fixture returned by value hands its folder on; the moved-from owner removes nothing.
  TempDir(TempDir&& other) noexcept;

  // The folder, with symbolic links resolved, so it compares equal to paths the code under
  // test resolves itself.
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path at(std::string_view rel) const { return path_ / rel; }
  std::string abs(std::string_view rel) const { return (path_ / rel).string(); }

  // Writes `bytes` to `rel`, making its folders; replaces what was there.
  void write(std::string_view rel, std::string_view bytes) const;
  // The whole file, or "" when it cannot be read.
  std::string read(std::string_view rel) const;
  void mkdir(std::string_view rel) const;

  // Leaves the folder on disk when the owner goes, to look at after a failed run.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// The same for any path.
void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace norv::test_support
