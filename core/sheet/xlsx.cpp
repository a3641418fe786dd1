/*
 * Turns the cells that a format reader collected into the text grids of a workbook. The extension
 * of the name picks the reader, each sheet it returns becomes one tab, and each cell becomes
 * either its formula with a leading "=" or its value as text. The stored result of a formula cell
 * is kept beside the grid, so the formula text does not hide it. Load limits apply twice, once as
 * cells are put and again when the grid is sized, while the full reach of the sheet is carried
 * along to the grid.
 */
#include "core/sheet/xlsx.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/sheet/formula/eval.hpp"
#include "core/sheet/formula/library.hpp"
#include "core/sheet/readers.hpp"
#include "core/types.hpp"

namespace norv::sheet::xlsx {

// An empty value with a formula is still kept; only a cell with neither is dropped, and it does
// not extend the reach.
void SheetCells::put(size_t row, size_t col, CellValue v, std::string formula) {
  if (v.kind == CellValue::Kind::Empty && formula.empty()) return;
  // The reach grows before the limit check, so cells too far out to be loaded still count towards
  // the extent that build_tab passes on.
  reach_rows = std::max(reach_rows, row + 1);
  reach_cols = std::max(reach_cols, col + 1);
  if (row >= kLoadRows || col >= kLoadCols) return;
  if (!formula.empty()) formulas[{row, col}] = std::move(formula);
  values[{row, col}] = std::move(v);
}

// The last dot decides and only ASCII letters are lowered: "Book.v2.XLSX" gives "xlsx", and a name
// with no dot gives an empty string.
std::string extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string e(name.substr(dot + 1));
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return e;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Zero is caught here to keep its sign, which a plain comparison with 0 would lose.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  return types::number_search_text(d);
}

std::string error_kind_name(CellValue::ErrorKind k) {
  static const char* names[] = {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData"};
  return names[size_t(k)];
}

std::string date_time_text(const DateTime& d) {
  std::string s = d.year < 0 ? fmt::format("-{:04}", -d.year) : fmt::format("{:04}", d.year);
  s += fmt::format("-{:02}-{:02}", d.month, d.day);
  if (d.hour == 0 && d.minute == 0 && d.second == 0 && d.nanos == 0) return s;
  // Nine digits keep the leading zeros of the fraction: 50000000 nanoseconds becomes "050000000",
  // then "05". The loop leaves at least one digit, so a whole second ends in ".0".
  std::string frac = fmt::format("{:09}", d.nanos);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  return s + fmt::format(" {}:{:02}:{:02}.{}", d.hour, d.minute, d.second, frac);
}

std::string cell_text(const CellValue& v, std::string_view formula) {
  if (!formula.empty()) return "=" + std::string(formula);
  switch (v.kind) {
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Int: return std::to_string(v.i);
    case CellValue::Kind::Float: return float_text(v.f);
    case CellValue::Kind::Text:
    case CellValue::Kind::IsoDateTime:
    case CellValue::Kind::IsoDuration: return v.text;
    case CellValue::Kind::Bool: return v.b ? "true" : "false";
    case CellValue::Kind::DateTime: {
      // A duration stays a plain number. Other dates in the 1904 system are shifted to 1900
      // serials first, and a serial that from_serial can't convert is shown as its number.
      if (v.duration) return float_text(v.f);
      if (auto d = formula::library::from_serial(v.date1904 ? v.f + kDays1900To1904 : v.f)) return date_time_text(*d);
      return float_text(v.f);
    }
    case CellValue::Kind::Error: return error_kind_name(v.error);
  }
  return {};
}

namespace {

// Dates, durations and ISO values have no case of their own: they are written as cell text with no
// formula, then read back as a literal.
Value stored_result(const CellValue& v) {
  switch (v.kind) {
    case CellValue::Kind::Int: return Value(double(v.i));
    case CellValue::Kind::Float: return Value(v.f);
    case CellValue::Kind::Text: return formula::eval::literal(v.text);
    case CellValue::Kind::Bool: return Value(bool(v.b));
    case CellValue::Kind::Error: return Value::error(error_kind_name(v.error));
    case CellValue::Kind::Empty: return Value();
    default: return formula::eval::literal(cell_text(v, ""));
  }
}

}  // namespace

SheetTab build_tab(std::string name, const SheetCells& cells) {
  size_t cols = std::min(cells.reach_cols, kLoadCols);
  size_t rows = std::min(cells.reach_rows, kLoadRows);
  // The cell budget can cut rows further: with 300 columns, a budget of 1000 cells would leave 3
  // rows. The test on cols avoids dividing by zero for an empty sheet.
  if (cols) rows = std::min(rows, kLoadCells / cols);
  std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(cols));
  SheetTab tab;
  for (const auto& [pos, v] : cells.values) {
    // Cells that passed the limits in put can still lie below the rows the cell budget left.
    if (pos.first >= rows || pos.second >= cols) continue;
    auto f = cells.formulas.find(pos);
    std::string_view formula = f == cells.formulas.end() ? std::string_view() : std::string_view(f->second);
    grid[pos.first][pos.second] = cell_text(v, formula);
    if (!formula.empty()) tab.cached[pos] = stored_result(v);
  }
  tab.name = std::move(name);
  tab.grid = Grid::with_limits(std::move(grid), std::pair{cells.reach_rows, cells.reach_cols});
  return tab;
}

// Returns quietly for the writable formats and throws for the rest; read_bytes relies on that
// throw to learn why a workbook is read-only.
void editable_by_format(std::string_view path) {
  std::string e = extension(path);
  if (e == "xlsx" || e == "xlsm") return;
  throw Error::unsafe_edit(path, fmt::format(".{} is a format that no library available to this program can write, so an "
                                             "edit here would have to rewrite the file in another format; run `norv "
                                             "sheet convert` to get editable .csv sheets instead",
                                             e));
}

Workbook read_bytes(std::string_view name, std::string_view bytes) {
  std::string ext = extension(name);
  readers::Sheets sheets;
  try {
    if (ext == "xls") sheets = readers::read_xls(bytes);
    else if (ext == "ods") sheets = readers::read_ods(bytes);
    else if (ext == "xlsx" || ext == "xlsm") sheets = readers::read_ooxml(bytes);
    else if (ext == "xlsb") sheets = readers::read_xlsb(bytes);
    else throw Error::invalid("path", fmt::format("`.{}` is not a workbook format", ext));
  } catch (const readers::ReadError& e) {
    throw Error::invalid("workbook", fmt::format("{}: {}", name, e.what));
  }
  Workbook wb;
  for (auto& [sheet_name, cells] : sheets) wb.tabs.push_back(build_tab(sheet_name, cells));
  try {
    editable_by_format(name);
  } catch (const Error& e) {
    // A format that can't be written does not fail the read: the refusal is stored with the
    // workbook.
    wb.edit_refusal = e.kind() == error::Kind::UnsafeEdit ? e.reason() : e.message();
  }
  for (const auto& t : wb.tabs)
    if (t.grid.truncated) {
      // Only the first truncated tab gives the notice.
      wb.notice = limit_notice(t);
      break;
    }
  wb.path = std::string(name);
  wb.kind = types::Kind::Workbook;
  return wb;
}

}  // namespace norv::sheet::xlsx
