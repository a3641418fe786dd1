// Workbook files of every format: reading xlsx, xlsm, xlsb, xls and ods bytes into the loaded
// workbook form through the reader the format table names, the cell form every reader fills, the
// cell texts and stored formula results of their cells, and which formats may be edited in place.
// The readers are in readers.hpp, the in-place edits of xlsx and xlsm files in xlsx_edit.hpp and
// new xlsx files in xlsx_write.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sheet/workbook.hpp"

namespace norv::sheet::book_file {

// One cell value as a workbook file holds it.
struct CellValue {
  enum class Kind : uint8_t { Empty, Int, Float, Text, Bool, DateTime, IsoDateTime, IsoDuration, Error };
  enum class ErrorKind : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };
  Kind kind = Kind::Empty;
  int64_t i = 0;
  double f = 0;         // Float, and the serial of DateTime
  bool b = false;       // Bool
  bool duration = false;  // DateTime marked as a duration
  bool date1904 = false;  // DateTime counted from the 1904 system's day 0 (1904-01-01)
  std::string text;     // Text, IsoDateTime, IsoDuration
  ErrorKind error = ErrorKind::Value;

  static CellValue number(double v) {
    CellValue c;
    c.kind = Kind::Float;
    c.f = v;
    return c;
  }
  static CellValue string(std::string s) {
    CellValue c;
    c.kind = Kind::Text;
    c.text = std::move(s);
    return c;
  }
};

// The cells a reader found in one sheet, as their cell texts (made as each cell arrives, so a
// large sheet never holds its values twice) and the stored results of its formula cells.
struct SheetCells {
  std::vector<Grid::Row> rows;  // in arrival order within a row until `build_tab` sorts them
  std::map<CellPos, Value> cached;
  std::set<CellPos> unstored;  // formula cells the file stored no result for
  std::set<CellPos> errors;    // cells holding a stored error, not a formula
  std::set<CellPos> texts;     // text cells whose text would read as another type
  std::map<CellPos, CellPos> arrays;  // array formulas: their cell, and the array's bottom-right cell
  bool date1904 = false;  // the workbook counts its serials from 1904-01-01
  bool recalc_on_open = false;  // the workbook asks to be recalculated in full when opened
  bool iterate = false;         // the workbook allows iteration (cycles of formulas)
  // Rows and columns the sheet reaches (last + 1 of every cell found), whether kept or not.
  size_t reach_rows = 0;
  size_t reach_cols = 0;
  // Records a cell, its formula text without the leading "="; cells past the load window count
  // for the reach only.
  void put(size_t row, size_t col, CellValue v, std::string_view formula = {});

  bool unsorted = false;  // some row received a cell left of one it already had
  size_t settled = 0;     // rows below it are complete and hold no spare capacity
};

// While one is alive, the cells recorded on this thread count against kWorkbookCells; the one
// past it makes `SheetCells::put` throw the refusal (readers::SheetReadError).
class CellBudget {
 public:
  CellBudget();
  ~CellBudget();
  CellBudget(const CellBudget&) = delete;
  CellBudget& operator=(const CellBudget&) = delete;

 private:
  size_t left_ = kWorkbookCells;
  size_t* outer_ = nullptr;
};
std::string too_many_cells();

// The workbook in the bytes, read by the reader the format table names for the file's extension.
Workbook read_bytes(std::string_view name, std::string_view bytes);
SheetTab build_tab(std::string name, SheetCells&& cells);
std::string cell_text(const CellValue& v, std::string_view formula);
std::string date_time_text(const DateTime& d);
// Float text: shortest round-trip digits, positional, "-0" for negative zero.
std::string float_text(double d);
// The text a spreadsheet shows for an error kind ("#DIV/0!", "#N/A", ...).
std::string error_text(CellValue::ErrorKind k);
// Error::UnsafeEdit unless the format table marks the path's workbook format as edited in place
// (xlsx and xlsm).
void editable_by_format(std::string_view path);
// The lower-cased text after the last "." of the whole name ("" without one).
std::string extension(std::string_view name);

}  // namespace norv::sheet::book_file
