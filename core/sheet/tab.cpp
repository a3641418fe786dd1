// The loaded grid of one tab under the load limits, and lookups of tabs in a set.
#include "core/sheet/tab.hpp"

#include <algorithm>

namespace norv::sheet {

namespace {

// Static storage lets at() point to an empty text that outlives the call, as kEmptyRow does for
// row().
const std::string kEmpty;
const Grid::Row kEmptyRow;

// Rows past the bound are dropped, cells past the kept columns cut, and what the source said
// about its extent fills the rest of the limits.
Grid limit(std::vector<Grid::Row> given, size_t given_rows, size_t widest,
           std::optional<std::pair<size_t, size_t>> declared) {
  Grid g;
  size_t total_rows = given_rows, total_cols = widest;
  if (declared) {
    total_rows = std::max(total_rows, declared->first);
    total_cols = std::max(total_cols, declared->second);
  }
  // Columns are settled first because the row bound depends on them. With 600 columns, 512 are
  // kept and at most 8,000,000 / 512 = 15,625 rows; up to 40 columns, the limit of 200,000 rows
  // decides.
  g.cols = std::min(total_cols, kLoadCols);
  size_t bound = std::min(total_rows, kLoadRows);
  // A grid without columns skips the division.
  if (g.cols) bound = std::min(bound, kLoadCells / g.cols);
  g.rows = std::min(given_rows, bound);
  if (given.size() > g.rows) given.resize(g.rows);
  for (auto& r : given) {
    // The binary search relies on cells being in column order; the cut is what lets row_texts()
    // index by column unchecked.
    auto end = std::lower_bound(r.begin(), r.end(), g.cols, [](const Grid::Cell& c, size_t col) { return c.col < col; });
    r.erase(end, r.end());
  }
  g.cells = std::move(given);
  g.truncated = g.rows < total_rows || total_cols > kLoadCols;
  g.declared_rows = total_rows;
  g.declared_cols = total_cols;
  return g;
}

}  // namespace

// Turns dense rows into sparse ones, moving the texts out of `given`. Empty cells still count
// towards the widest row.
Grid Grid::with_limits(std::vector<std::vector<std::string>> given, std::optional<std::pair<size_t, size_t>> declared) {
  size_t widest = 0;
  std::vector<Row> rows(given.size());
  for (size_t r = 0; r < given.size(); ++r) {
    widest = std::max(widest, given[r].size());
    size_t n = 0;
    for (const auto& t : given[r]) n += !t.empty();
    rows[r].reserve(n);
    for (size_t c = 0; c < given[r].size() && c <= UINT32_MAX; ++c)
      if (!given[r][c].empty()) rows[r].push_back({uint32_t(c), std::move(given[r][c])});
  }
  const size_t n = given.size();
  given.clear();
  return limit(std::move(rows), n, widest, declared);
}

Grid Grid::with_limits_sparse(std::vector<Row> rows, size_t given_rows, size_t widest,
                              std::optional<std::pair<size_t, size_t>> declared) {
  // A count below the rows handed over is raised, so no row is lost to it.
  const size_t n = std::max(given_rows, rows.size());
  return limit(std::move(rows), n, widest, declared);
}

std::pair<size_t, size_t> Grid::used() const {
  size_t r = 0, c = 0;
  // Column order makes the last cell of a row its rightmost. Cells at (0, 5) and (3, 1) give (3,
  // 5), a corner that may itself be empty.
  for (size_t i = 0; i < cells.size(); ++i)
    if (!cells[i].empty()) {
      r = std::max(r, i);
      c = std::max<size_t>(c, cells[i].back().col);
    }
  return {r, c};
}

const Grid::Row& Grid::row(size_t r) const { return r < cells.size() ? cells[r] : kEmptyRow; }

// The two misses differ: nullptr means outside the grid, a pointer to kEmpty means an empty cell
// inside it.
const std::string* Grid::at(size_t r, size_t c) const {
  if (r >= rows || c >= cols) return nullptr;
  const Row& row = this->row(r);
  auto it = std::lower_bound(row.begin(), row.end(), c, [](const Cell& x, size_t col) { return x.col < col; });
  return it != row.end() && it->col == c ? &it->text : &kEmpty;
}

std::vector<std::string> Grid::row_texts(size_t r) const {
  std::vector<std::string> out(cols);
  for (const auto& c : row(r)) out[c.col] = c.text;
  return out;
}

const SheetTab* SheetSet::find(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (ascii_iequal(names[i], name)) return tabs[i];
  return nullptr;
}

}  // namespace norv::sheet
