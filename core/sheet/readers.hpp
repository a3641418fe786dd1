// The readers of the workbook formats, one per family. Each gives the sheets in workbook order with
// the cells it found, or throws ReadError with a description for the caller's message.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sheet/xlsx.hpp"

namespace norv::sheet::readers {

struct ReadError {
  std::string what;
};

using Sheets = std::vector<std::pair<std::string, xlsx::SheetCells>>;

Sheets read_ooxml(std::string_view bytes);
Sheets read_ods(std::string_view bytes);
Sheets read_xlsb(std::string_view bytes);
Sheets read_xls(std::string_view bytes);

// Whether a number format code shows dates or times (and whether as a duration).
struct DateFormat {
  bool date = false;
  bool duration = false;
};
DateFormat classify_format(int id, std::string_view code);
// Moves the relative references of a formula by (rows, cols), for shared formulas.
std::string shift_formula(std::string_view formula, long long rows, long long cols);
// An OpenDocument formula ("of:=SUM([.A1:.B2])") in the A1 form of the formula language.
std::string ods_formula(std::string_view formula);
// "AB12" to 0-based (row, column); nothing past the largest sheet.
std::optional<CellPos> parse_cell_name(std::string_view name);
// The two binary formats share these encodings: an RK number (a packed integer or the high bits
// of a double, either perhaps divided by 100) and an error cell's code.
double rk(uint32_t v);
xlsx::CellValue::ErrorKind error_kind(uint8_t code);

}  // namespace norv::sheet::readers
