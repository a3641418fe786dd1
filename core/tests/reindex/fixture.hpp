// A temporary vault for the re-index tests, with helpers to write files and query the index.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/index/index.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::reindex_testing {

namespace fs = std::filesystem;

class TempVault {
 public:
  // Relies on the order of the members: the folder is made first, then its path is copied, then
  // the vault is opened there. Destruction runs the other way, so this handle is released before
  // the folder object goes.
  TempVault() : root_(tmp_.str()), vault_(Vault::open_with(root_)) {}
  Vault& v() { return *vault_; }
  // Given by reference so that a test can reset it and reopen the same folder. After a reset, v()
  // and the query helpers must not be called.
  std::shared_ptr<Vault>& handle() { return vault_; }
  const std::string& root() const { return root_; }
  std::string abs(const std::string& rel) const { return root_ + "/" + rel; }

  void put(const std::string& rel, std::string_view bytes) const { tmp_.write(rel, bytes); }
  std::string get(const std::string& rel) const { return tmp_.read(rel); }
  // Moves the modification time by `ms` so stamp checks see a change even within one tick.
  void shift_mtime(const std::string& rel, int64_t ms) const {
    struct stat st;
    ::stat(abs(rel).c_str(), &st);
    int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + ms * 1000000;
    // The access time is left alone. The sum is split again so that nanoseconds carry over: 10 s
    // and 999000000 ns moved by 5 ms become 11 s and 4000000 ns.
    struct timespec t[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    ::utimensat(AT_FDCWD, abs(rel).c_str(), t, 0);
  }

  // Returns the first column of each row, with SQL nulls as "NULL". The default argument means
  // that nothing is bound, so an empty string can still be bound as a real value.
  std::vector<std::string> column(const std::string& sql, const std::string& arg = "\x01") {
    return vault_->index().with_reader([&](index::Connection& db) {
      auto st = db.prepare(sql);
      if (arg != "\x01") st.bind(1, arg);
      std::vector<std::string> out;
      while (st.step()) out.push_back(st.is_null(0) ? "NULL" : st.col_text(0));
      return out;
    });
  }
  std::vector<std::string> files() { return column("SELECT path FROM files ORDER BY path"); }
  std::vector<std::string> dirs() { return column("SELECT path FROM dirs ORDER BY path"); }
  std::string one(const std::string& sql, const std::string& arg) {
    auto c = column(sql, arg);
    return c.empty() ? "<none>" : c[0];
  }

 private:
  test_support::TempDir tmp_{"norv-reindex"};
  std::string root_;
  std::shared_ptr<Vault> vault_;
};

}  // namespace norv::reindex_testing
