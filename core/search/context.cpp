// The Context's lazily read file lists (every indexed file but configuration, with or without its
// path), and the error a search ends with when it cannot answer a query.
#include "core/search/context.hpp"

#include "core/error.hpp"

namespace norv::search {

void fail(std::string message) { throw Error::other("", std::move(message)); }

const IdSet& Context::universe() {
  if (!universe_) {
    universe_.emplace();
    if (all_paths_) {
      for (const auto& [id, _] : *all_paths_) universe_->insert(id);
    } else if (conn) {
      index::Stmt s = conn->prepare("SELECT id FROM files WHERE kind != 'config'");
      while (s.step()) universe_->insert(s.col_int(0));
    }
  }
  return *universe_;
}

const std::vector<std::pair<int64_t, std::string>>& Context::all_paths() {
  if (!all_paths_) {
    all_paths_.emplace();
    if (conn) {
      index::Stmt s = conn->prepare("SELECT id, path FROM files WHERE kind != 'config'");
      while (s.step()) all_paths_->emplace_back(s.col_int(0), s.col_text(1));
    }
  }
  return *all_paths_;
}

}  // namespace norv::search
