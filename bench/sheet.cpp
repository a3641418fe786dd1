// Sheet throughput: reading a 100,000-cell xlsx workbook, and recalculating a csv sheet of
// 10,000 formulas, best of a few rounds on one thread.
// Usage: bench_sheet [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sheet/book_file.hpp"
#include "core/sheet/workbook.hpp"
#include "core/sheet/xlsx_write.hpp"

using namespace norv::sheet;

template <class F>
double best_of(int rounds, F&& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1);

  // 10,000 rows of 10 cells: numbers, texts (shared strings) and a formula per row.
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 10000; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 9; ++c) row.push_back(c % 3 == 0 ? "item " + std::to_string(r % 500) : std::to_string(r * 10 + c));
    row.push_back("=B" + std::to_string(r + 1) + "+C" + std::to_string(r + 1));
    rows.push_back(std::move(row));
  }
  SheetTab tab;
  tab.name = "Data";
  tab.grid = Grid::with_limits(rows);
  SheetSet set{{tab.name}, {&tab}};
  std::string xlsx_bytes = xlsx::write_new(tab, formula::eval::evaluate(tab, set).values);
  size_t cells = 0;
  double read = best_of(rounds, [&] {
    Workbook wb = book_file::read_bytes("bench.xlsx", xlsx_bytes);
    cells = wb.tabs[0].grid.rows * wb.tabs[0].grid.cols;
  });
  std::printf("xlsx read: %zu cells, %.1f KB, best of %d: %.3f s, %.0f cells/s\n", cells, xlsx_bytes.size() / 1e3,
              rounds, read, cells / read);

  // 10,000 formulas, two a row: a running sum that reads the row above, and a rounded share of it.
  std::string csv;
  for (int r = 0; r < 5000; ++r)
    csv += std::to_string(r) + "," + (r ? "=B" + std::to_string(r) + "+A" + std::to_string(r + 1) : std::string("=A1")) +
           ",=IF(B" + std::to_string(r + 1) + ">100,ROUND(B" + std::to_string(r + 1) + "/7,2),0)\n";
  size_t formulas = 0;
  double calc = best_of(rounds, [&] {
    Workbook wb = read_text("bench.csv", csv);
    formulas = wb.computed(0).values.size();
  });
  std::printf("csv recalc: %zu formulas, best of %d: %.3f s, %.0f formulas/s\n", formulas, rounds, calc, formulas / calc);
  return 0;
}
