#include "core/sheet/tab.hpp"

#include <algorithm>

namespace norv::sheet {

Grid Grid::with_limits(std::vector<std::vector<std::string>> given, std::optional<std::pair<size_t, size_t>> declared) {
  Grid g;
  size_t total_rows = given.size(), total_cols = 0;
  for (const auto& r : given) total_cols = std::max(total_cols, r.size());
  if (declared) {
    total_rows = std::max(total_rows, declared->first);
    total_cols = std::max(total_cols, declared->second);
  }
  g.cols = std::min(total_cols, kLoadCols);
  size_t bound = std::min(total_rows, kLoadRows);
  if (g.cols) bound = std::min(bound, kLoadCells / g.cols);
  if (given.size() > bound) given.resize(bound);
  for (auto& r : given) r.resize(g.cols);
  g.rows = given.size();
  g.cells = std::move(given);
  g.truncated = g.rows < total_rows || total_cols > kLoadCols;
  g.declared_rows = total_rows;
  g.declared_cols = total_cols;
  return g;
}

std::pair<size_t, size_t> Grid::used() const {
  size_t r = 0, c = 0;
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      if (!cells[i][j].empty()) {
        r = std::max(r, i);
        c = std::max(c, j);
      }
  return {r, c};
}

const SheetTab* SheetSet::find(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (ascii_iequal(names[i], name)) return tabs[i];
  return nullptr;
}

}  // namespace norv::sheet
