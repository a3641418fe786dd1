// csv and tsv text: a parse that remembers where every cell and record lies in the bytes, edits
// made by splicing only those bytes (every other byte stays as it was), and one writer for whole
// grids. Pure functions of text; the sheet entry points read and write the files.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::sheet::csv {

struct RawCell {
  std::string text;
  size_t start = 0;
  size_t end = 0;
};

struct RawGrid {
  std::vector<std::vector<RawCell>> rows;
  std::vector<std::pair<size_t, size_t>> row_spans;
  std::optional<size_t> unclosed_quote_at;
  bool ends_with_break = false;
  char delimiter = ',';
  // Rows of cell texts, all of one width, within 512 columns and 8,000,000 cells.
  std::vector<std::vector<std::string>> to_cells() const;
};

struct Splice {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

inline constexpr size_t kMaxCols = 512;
inline constexpr size_t kMaxCells = 8'000'000;

RawGrid parse(std::string_view text, char delimiter);
// The same parse handing over one record at a time (its cells, which the callee may take, and
// its span), for readers that keep less than the whole raw grid.
using Span = std::pair<size_t, size_t>;
struct ParseEnd {
  std::optional<size_t> unclosed_quote_at;
  bool ends_with_break = false;
};
ParseEnd each_record(std::string_view text, char delimiter, const std::function<void(std::vector<RawCell>&, Span)>& take);
// The file's first line: up to its first LF, less a CR right before it.
std::string_view first_line(std::string_view text);
char delimiter_for(std::string_view path, std::string_view sample);
std::string csv_field(std::string_view value, char delimiter);
std::string write_cells(const std::vector<std::vector<std::string>>& rows, char delimiter);
std::string apply(std::string_view text, std::vector<Splice> splices);

std::string set_cell(std::string_view text, char delimiter, size_t row, size_t col, std::string_view value);
std::string insert_row(std::string_view text, char delimiter, size_t row);
// Error::Invalid ("row") for a row at or past the number of records.
std::string remove_row(std::string_view text, char delimiter, size_t row);
std::string insert_col(std::string_view text, char delimiter, size_t col);
std::string remove_col(std::string_view text, char delimiter, size_t col);

}  // namespace norv::sheet::csv
