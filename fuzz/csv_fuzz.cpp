// csv and tsv: every cell and record lies inside the text, and a grid written out reads back to
// the same cells.
#include "core/error.hpp"
#include "core/sheet/csv.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view text = fuzz::text_of(data, size);
  char delimiter = size % 2 ? '\t' : ',';
  sheet::csv::RawGrid g = sheet::csv::parse(text, delimiter);
  for (const auto& row : g.rows)
    for (const auto& c : row)
      if (c.start > c.end || c.end > text.size()) fuzz::broken("a cell outside the text");
  for (auto [from, to] : g.row_spans)
    if (from > to || to > text.size()) fuzz::broken("a record outside the text");
  std::vector<std::vector<std::string>> cells;
  try {
    cells = g.to_cells();
  } catch (const Error&) {
    return 0;
  }
  std::string written = sheet::csv::write_cells(cells, delimiter);
  std::vector<std::vector<std::string>> again = sheet::csv::parse(written, delimiter).to_cells();
  // A grid of one empty cell is written as nothing, which reads as no rows.
  bool blank = cells.size() == 1 && cells[0].size() == 1 && cells[0][0].empty();
  if (again != cells && !(blank && again.empty())) fuzz::broken("written grid reads back to other cells:\n" + written);
  return 0;
}
