// Workbook files of every format: the reader the format table names for the extension, the cell
// texts and stored results every reader's cells become, and the rule of in-place edits.
#include "core/sheet/book_file.hpp"

#include <charconv>
#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/sheet/formula/eval.hpp"
#include "core/sheet/formula/library.hpp"
#include "core/sheet/readers.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"

namespace norv::sheet::book_file {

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
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  return types::number_search_text(d);
}

std::string error_text(CellValue::ErrorKind k) {
  static const char* texts[] = {"#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#GETTING_DATA"};
  return texts[size_t(k)];
}

std::string date_time_text(const DateTime& d) {
  std::string s = d.year < 0 ? fmt::format("-{:04}", -d.year) : fmt::format("{:04}", d.year);
  s += fmt::format("-{:02}-{:02}", d.month, d.day);
  if (d.hour == 0 && d.minute == 0 && d.second == 0 && d.nanos == 0) return s;
  std::string frac = fmt::format("{:09}", d.nanos);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  return s + fmt::format(" {}:{:02}:{:02}.{}", d.hour, d.minute, d.second, frac);
}

namespace {

// Digits at `i` (advanced past them) as a number; nothing without one.
std::optional<long long> digits_at(std::string_view s, size_t& i, size_t max = 12) {
  size_t start = i;
  long long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < max) n = n * 10 + (s[i++] - '0');
  if (i == start) return std::nullopt;
  return n;
}

// An ISO date or date-time ("2021-01-01", "2021-01-01T10:10:10.5"), as a workbook stores one.
std::optional<DateTime> iso_date_time(std::string_view s) {
  size_t i = 0;
  auto y = digits_at(s, i, 4);
  if (!y || i != 4 || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto m = digits_at(s, i, 2);
  if (!m || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto d = digits_at(s, i, 2);
  if (!d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  DateTime t;
  t.year = int(*y), t.month = int(*m), t.day = int(*d);
  if (i == s.size()) return t;
  if (s[i++] != 'T') return std::nullopt;
  auto hh = digits_at(s, i, 2);
  if (!hh || i >= s.size() || s[i++] != ':') return std::nullopt;
  auto mm = digits_at(s, i, 2);
  if (!mm) return std::nullopt;
  std::optional<long long> ss = 0;
  if (i < s.size() && s[i] == ':') ss = digits_at(s, ++i, 2);
  if (!ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
  t.hour = int(*hh), t.minute = int(*mm), t.second = int(*ss);
  if (i < s.size() && s[i] == '.') {
    size_t f = ++i;
    auto frac = digits_at(s, i, 9);
    if (!frac) return std::nullopt;
    long long n = *frac;
    for (size_t k = i - f; k < 9; ++k) n *= 10;
    t.nanos = int32_t(n);
  }
  return i == s.size() ? std::optional<DateTime>(t) : std::nullopt;
}

// An ISO duration ("PT02H30M00S", "-P1DT2H") in days.
std::optional<double> iso_duration_days(std::string_view s) {
  size_t i = 0;
  bool neg = i < s.size() && s[i] == '-';
  if (neg) ++i;
  if (i >= s.size() || s[i++] != 'P') return std::nullopt;
  double days = 0;
  bool time = false, any = false;
  while (i < s.size()) {
    if (s[i] == 'T') {
      if (time) return std::nullopt;
      time = true, ++i;
      continue;
    }
    auto n = digits_at(s, i);
    if (!n) return std::nullopt;
    double v = double(*n);
    if (i < s.size() && s[i] == '.') {
      size_t f = ++i;
      auto frac = digits_at(s, i, 9);
      if (!frac) return std::nullopt;
      v += double(*frac) / std::pow(10.0, double(i - f));
    }
    if (i >= s.size()) return std::nullopt;
    const char unit = s[i++];
    if (!time && unit == 'D') days += v;
    else if (time && unit == 'H') days += v / 24;
    else if (time && unit == 'M') days += v / 1440;
    else if (time && unit == 'S') days += v / 86400;
    else return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return neg ? -days : days;
}

}  // namespace

std::string cell_text(const CellValue& v, std::string_view formula) {
  if (!formula.empty()) return "=" + std::string(formula);
  switch (v.kind) {
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Int: return std::to_string(v.i);
    case CellValue::Kind::Float: return float_text(v.f);
    case CellValue::Kind::Text: return v.text;
    // Dates in ISO form read as the workbook's other dates do, and durations (a time of day
    // among them) as hours, minutes and seconds, as spreadsheet programs show them.
    case CellValue::Kind::IsoDateTime:
      if (auto d = iso_date_time(v.text)) return date_time_text(*d);
      return v.text;
    case CellValue::Kind::IsoDuration:
      if (auto d = iso_duration_days(v.text); d && std::fabs(*d) < 1e9) {
        const long long ms = std::llround(std::fabs(*d) * 86'400'000);
        std::string out = fmt::format("{}{}:{:02}:{:02}", *d < 0 ? "-" : "", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60);
        if (ms % 1000) out += fmt::format(".{:03}", ms % 1000);
        return out;
      }
      return v.text;
    case CellValue::Kind::Bool: return v.b ? "true" : "false";
    case CellValue::Kind::DateTime: {
      if (v.duration) return float_text(v.f);
      if (auto d = formula::library::from_serial(v.f, v.date1904 ? DateSystem::From1904 : DateSystem::From1900))
        return date_time_text(*d);
      return float_text(v.f);
    }
    case CellValue::Kind::Error: return error_text(v.error);
  }
  return {};
}

namespace {

// A formula's stored result keeps the type the file gives it: a text result of "012.30", "TRUE"
// or " " is that text, not a number, a Boolean or nothing.
Value stored_result(const CellValue& v) {
  switch (v.kind) {
    case CellValue::Kind::Int: return Value(double(v.i));
    case CellValue::Kind::Float: return Value(v.f);
    case CellValue::Kind::Text: return Value(v.text);
    case CellValue::Kind::Bool: return Value(bool(v.b));
    case CellValue::Kind::Error: return Value::error(error_text(v.error));
    case CellValue::Kind::Empty: return Value();
    default: return formula::eval::literal(cell_text(v, ""));
  }
}

// Whether a text the file types as text would read as a number, a Boolean, a date or a formula
// were it typed in: only such a text needs remembering as text. Most texts begin with a letter
// that starts none of them and are passed over without parsing.
bool typed_otherwise(std::string_view t) {
  if (t.empty()) return false;
  if (is_formula(t)) return true;
  const char c = t.front();
  if (std::isalpha(static_cast<unsigned char>(c)) && c != 't' && c != 'T' && c != 'f' && c != 'F') return false;
  return !formula::eval::literal(t).is_string();
}

thread_local size_t* cells_left = nullptr;

}  // namespace

CellBudget::CellBudget() : outer_(cells_left) { cells_left = &left_; }
CellBudget::~CellBudget() { cells_left = outer_; }

std::string too_many_cells() { return fmt::format("the workbook declares more than {} cells", kWorkbookCells); }

void SheetCells::put(size_t row, size_t col, CellValue v, std::string_view formula) {
  if (v.kind == CellValue::Kind::Empty && formula.empty()) return;
  reach_rows = std::max(reach_rows, row + 1);
  reach_cols = std::max(reach_cols, col + 1);
  if (row >= kLoadRows || col >= kLoadCols) return;
  // Rows past the cell limit at the width seen so far can only be cut later.
  if (row >= kLoadCells / std::min(reach_cols, kLoadCols)) return;
  if (cells_left && (*cells_left)-- == 0) throw readers::SheetReadError{too_many_cells()};
  if (row >= rows.size()) {
    // Rows the reader has moved past give back their spare capacity, each once.
    for (; settled < rows.size(); ++settled) rows[settled].shrink_to_fit();
    rows.resize(row + 1);
  }
  Grid::Row& r = rows[row];
  if (!r.empty() && r.back().col >= col) unsorted = true;
  r.push_back({uint32_t(col), cell_text(v, formula)});
  if (!formula.empty()) {
    cached[{row, col}] = stored_result(v);
    if (v.kind == CellValue::Kind::Empty) unstored.insert({row, col});
  } else {
    if (!cached.empty()) cached.erase({row, col});
    if (v.kind == CellValue::Kind::Error) errors.insert({row, col});
    if (v.kind == CellValue::Kind::Text && typed_otherwise(v.text)) texts.insert({row, col});
  }
}

SheetTab build_tab(std::string name, SheetCells&& cells) {
  for (auto& r : cells.rows) {
    if (cells.unsorted) {
      // A cell given twice keeps its last text.
      std::stable_sort(r.begin(), r.end(), [](const Grid::Cell& a, const Grid::Cell& b) { return a.col < b.col; });
      auto out = r.begin();
      for (auto it = r.begin(); it != r.end(); ++it) {
        if (std::next(it) != r.end() && std::next(it)->col == it->col) continue;
        if (out != it) *out = std::move(*it);
        ++out;
      }
      r.erase(out, r.end());
    }
    r.erase(std::remove_if(r.begin(), r.end(), [](const Grid::Cell& c) { return c.text.empty(); }), r.end());
    r.shrink_to_fit();
  }
  SheetTab tab;
  tab.name = std::move(name);
  const size_t given = cells.reach_rows;
  tab.grid = Grid::with_limits_sparse(std::move(cells.rows), given, cells.reach_cols,
                                      std::pair{cells.reach_rows, cells.reach_cols});
  // Cells outside the loaded window get no stored result.
  auto outside = [&](const CellPos& p) { return p.first >= tab.grid.rows || p.second >= tab.grid.cols; };
  std::erase_if(cells.cached, [&](const auto& e) { return outside(e.first); });
  std::erase_if(cells.unstored, outside);
  std::erase_if(cells.errors, outside);
  std::erase_if(cells.texts, outside);
  tab.cached = std::move(cells.cached);
  tab.unstored = std::move(cells.unstored);
  tab.errors = std::move(cells.errors);
  tab.texts = std::move(cells.texts);
  std::erase_if(cells.arrays, [&](const auto& e) { return outside(e.first); });
  tab.arrays = std::move(cells.arrays);
  return tab;
}

void editable_by_format(std::string_view path) {
  const types::Format* f = types::format_of(path);
  if (f && f->kind == types::Kind::Workbook && f->edit_in_place) return;
  std::string e = extension(path);
  throw Error::unsafe_edit(path, fmt::format(".{} is a format that no library available to this program can write, so an "
                                             "edit here would have to rewrite the file in another format; run `norv "
                                             "sheet convert` to get editable .csv sheets instead",
                                             e));
}

namespace {

// The workbook reader of a family; nothing for the formats read elsewhere.
readers::Read reader_of(types::Reader r) {
  switch (r) {
    case types::Reader::Ooxml: return readers::read_ooxml;
    case types::Reader::Xlsb: return readers::read_xlsb;
    case types::Reader::Xls: return readers::read_xls;
    case types::Reader::Ods: return readers::read_ods;
    case types::Reader::Text:
    case types::Reader::Delimited: return nullptr;
  }
  return nullptr;
}

}  // namespace

Workbook read_bytes(std::string_view name, std::string_view bytes) {
  const types::Format* format = types::format_of(name);
  readers::Read read = format && format->kind == types::Kind::Workbook ? reader_of(format->reader) : nullptr;
  if (!read) throw Error::invalid("path", fmt::format("`.{}` is not a workbook format", extension(name)));
  readers::Sheets sheets;
  try {
    CellBudget budget;
    sheets = read(bytes);
  } catch (const readers::SheetReadError& e) {
    throw Error::invalid("workbook", fmt::format("{}: {}", name, e.what));
  }
  Workbook wb;
  for (auto& [sheet_name, cells] : sheets) {
    if (cells.date1904) wb.dates = DateSystem::From1904;
    wb.recalc_on_open = wb.recalc_on_open || cells.recalc_on_open;
    wb.iterate = wb.iterate || cells.iterate;
    wb.tabs.push_back(build_tab(sheet_name, std::move(cells)));
  }
  try {
    editable_by_format(name);
  } catch (const Error& e) {
    wb.edit_refusal = e.kind() == error::Kind::UnsafeEdit ? e.reason() : e.message();
  }
  for (const auto& t : wb.tabs)
    if (t.grid.truncated) {
      wb.notice = limit_notice(t);
      break;
    }
  wb.path = std::string(name);
  wb.kind = types::Kind::Workbook;
  return wb;
}

}  // namespace norv::sheet::book_file
