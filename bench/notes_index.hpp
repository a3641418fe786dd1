// The set-up the view and query benchmarks share: a vault folder's notes read into memory and
// indexed, so each benchmark times only its own work over the same rows.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/index/index.hpp"
#include "core/parse/note.hpp"

namespace norv::bench {

// The .md files below `dir` (none under .norv/) as (vault path, text), sorted by path.
inline std::vector<std::pair<std::string, std::string>> read_notes(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    std::string rel = fs::relative(e.path(), dir).generic_string();
    if (rel.rfind(".norv/", 0) == 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    files.emplace_back(rel, ss.str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every note parsed and written to the index, a thousand to a transaction; links stay unresolved.
inline void index_notes(index::Index& ix, const std::vector<std::pair<std::string, std::string>>& files) {
  for (size_t start = 0; start < files.size(); start += 1000) {
    ix.write_tx([&](index::Tx& tx) {
      for (size_t i = start; i < std::min(files.size(), start + 1000); ++i) {
        const auto& [path, text] = files[i];
        index::Index::upsert(tx, path, types::Kind::Md, static_cast<int64_t>(text.size()), 1700000000000,
                             1700000000000, "h" + std::to_string(i), parse::parse_md(text), text);
      }
    });
  }
}

}  // namespace norv::bench
