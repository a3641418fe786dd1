// A small vault for search tests: files written to a temporary folder and indexed through
// Index::upsert from the note parser, with a reader that reads them back from the folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/parse/note.hpp"
#include "core/search/search.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::search::testing {

class Vault {
 public:
  Vault() : ix_(index::Index::open(root_ + "/.norv/cache.sqlite3")) {}

  // Writes one file without indexing it.
  void write(const std::string& path, const std::string& text) { tmp_.write(path, text); }
  // Writes and indexes one note; a later mtime ranks first among equal scores.
  void put(const std::string& path, const std::string& text, int64_t mtime_ms = 1000) {
    write(path, text);
    types::ParsedNote parsed = parse::parse(types::vault_file_kind(path), text);
    ix_->write_tx([&](index::Tx& tx) {
      index::Index::upsert(tx, path, types::vault_file_kind(path), static_cast<int64_t>(text.size()), mtime_ms,
                           mtime_ms, "h-" + path, parsed, text);
    });
  }
  void remove_file(const std::string& path) { std::filesystem::remove(std::filesystem::path(root_) / path); }

  std::vector<types::Hit> search(const std::string& q, size_t limit = 100, size_t offset = 0, bool paths_only = false) {
    SearchOptions opt;
    opt.limit = limit;
    opt.offset = offset;
    opt.paths_only = paths_only;
    return norv::search::search(*ix_, reader(), q, opt);
  }

  // The hits' paths in rank order, joined by " ", or the error message.
  std::string paths(const std::string& q, size_t limit = 100, size_t offset = 0) {
    try {
      std::string out;
      for (const auto& h : search(q, limit, offset, true)) out += (out.empty() ? "" : " ") + h.path;
      return out;
    } catch (const Error& e) {
      return "error: " + e.message();
    }
  }

  ReadFile reader() const {
    return [root = root_](const FileRow& row) -> std::optional<std::string> {
      std::ifstream in(root + "/" + row.path, std::ios::binary);
      if (!in) return std::nullopt;
      std::ostringstream ss;
      ss << in.rdbuf();
      return ss.str();
    };
  }

  index::Index& index() { return *ix_; }

 private:
  test_support::TempDir tmp_{"norv-search"};
  std::string root_ = tmp_.str();
  std::unique_ptr<index::Index> ix_;
};

}  // namespace norv::search::testing
