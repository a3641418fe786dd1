// The loaded form of one tab: a rectangular grid of cell texts under the load limits, and the
// results a workbook file stored for its formula cells.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bases/value.hpp"
#include "core/text/unicode.hpp"

namespace norv::sheet {

// Cells and formulas compute the values of the bases expression language.
using bases::DateTime;
using bases::Kind;
using bases::Span;
using bases::Value;

// Whether `v` is the error value with this text ("#UNSUPPORTED", "#REF!", ...).
inline bool is_error(const Value& v, std::string_view text) {
  const bases::ErrorValue* e = v.get<bases::ErrorValue>();
  return e && e->message == text;
}

inline constexpr size_t kLoadRows = 200'000;
inline constexpr size_t kLoadCols = 512;
inline constexpr size_t kLoadCells = 8'000'000;
// The cells of all the tabs of one workbook together: past it the workbook is refused, for each
// tab's own limits alone let a small file of many tabs fill the memory.
inline constexpr size_t kWorkbookCells = 2 * kLoadCells;

using CellPos = std::pair<size_t, size_t>;  // (row, column), 0-based

// The day a workbook counts its serial day numbers from: 1899-12-30, or 1904-01-01 in the date
// system of workbooks that began on the Macintosh. Dates themselves are the same in both; only
// their numbers differ.
enum class DateSystem : uint8_t { From1900, From1904 };
// Days from the 1900 system's day 0 (1899-12-30) to the 1904 system's (1904-01-01).
inline constexpr double kDays1900To1904 = 1462;

// Only the non-empty texts are kept, row by row in column order, so the empty cells of a large
// declared extent cost nothing; `rows` and `cols` give the rectangle every cell of which reads.
struct Grid {
  struct Cell {
    uint32_t col = 0;
    std::string text;
  };
  using Row = std::vector<Cell>;

  bool truncated = false;
  size_t declared_rows = 0;
  size_t declared_cols = 0;
  std::vector<Row> cells;  // at most `rows` rows; a missing row is an empty one
  size_t rows = 0;
  size_t cols = 0;

  static Grid with_limits(std::vector<std::vector<std::string>> rows,
                          std::optional<std::pair<size_t, size_t>> declared = std::nullopt);
  // The same from rows of non-empty cells, each in column order; `given_rows` counts the rows
  // the source gave (trailing empty ones included), `widest` the longest of them.
  static Grid with_limits_sparse(std::vector<Row> rows, size_t given_rows, size_t widest,
                                 std::optional<std::pair<size_t, size_t>> declared = std::nullopt);
  // (last row, last column) holding non-empty text, each taken separately; (0, 0) when none.
  std::pair<size_t, size_t> used() const;
  // The text at (row, col), or nullptr outside the grid.
  const std::string* at(size_t row, size_t col) const;
  // Whether (row, col) lies within what the source holds but outside what the load limits
  // kept: its text is not known, so it must not read as empty.
  bool unloaded(size_t row, size_t col) const {
    return truncated && row < declared_rows && col < declared_cols && (row >= rows || col >= cols);
  }
  // Whether the rectangle (r0, c0) to (r1, c1), inclusive, holds an unloaded cell.
  bool reaches_unloaded(uint64_t r0, uint64_t c0, uint64_t r1, uint64_t c1) const {
    if (!truncated || !declared_rows || !declared_cols) return false;
    const uint64_t last_row = std::min<uint64_t>(r1, declared_rows - 1), last_col = std::min<uint64_t>(c1, declared_cols - 1);
    return r0 <= last_row && c0 <= last_col && (last_row >= rows || last_col >= cols);
  }
  // Whether the load limits keep a cell at (row, col) of a tab of this shape, so that a text
  // written there reads back.
  bool in_window(size_t row, size_t col) const {
    if (col >= kLoadCols) return false;
    const size_t width = std::min(std::max(declared_cols, col + 1), kLoadCols);
    return row < std::min(kLoadRows, kLoadCells / width);
  }
  // The non-empty cells of a row, in column order.
  const Row& row(size_t r) const;
  // One row as `cols` texts.
  std::vector<std::string> row_texts(size_t r) const;
};

struct SheetTab {
  Grid grid;
  std::string name;
  std::map<CellPos, Value> cached;
  // Formula cells for which the file stored no result at all (their `cached` value is Null), as
  // against an empty one.
  std::set<CellPos> unstored;
  // The result the file stored for a formula cell, or nullptr when it stored none.
  const Value* stored_result(CellPos pos) const {
    auto it = cached.find(pos);
    return it == cached.end() || (it->second.is_null() && unstored.count(pos)) ? nullptr : &it->second;
  }
  // Array formulas, by the cell that holds the formula: the bottom-right corner of the cells the
  // array fills (the same cell for an array formula of one cell).
  std::map<CellPos, CellPos> arrays;
  // Literal cells that hold an error value, not text: their grid text is the error's own text
  // ("#DIV/0!"). Only workbook files have them.
  std::set<CellPos> errors;
  // Literal cells the file types as text whose text would otherwise read as something else (a
  // number "00123", a Boolean "TRUE", a date, a formula "=x"): they stay text when read.
  std::set<CellPos> texts;
};

// Tab names and tabs of one workbook, index for index, for resolving sheet-qualified references.
struct SheetSet {
  std::vector<std::string> names;
  std::vector<const SheetTab*> tabs;
  DateSystem dates = DateSystem::From1900;  // how the workbook's formulas turn dates into numbers
  bool iterate = false;                     // cycles are meant: their cells keep their stored results
  // ASCII case-insensitive, first match.
  const SheetTab* find(std::string_view name) const;
};

// A cell text is a formula when it begins with "=" and has at least two bytes.
inline bool is_formula(std::string_view text) { return text.size() >= 2 && text[0] == '='; }

using text::ascii_iequal;

}  // namespace norv::sheet
