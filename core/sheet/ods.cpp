// The OpenDocument spreadsheet reader: content.xml through the bounded ZIP reader and the
// DTD-refusing XML parser. Repeated rows and cells are kept as runs and only the part inside the
// load window is ever expanded, so a repeat count of a million costs nothing.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/sheet/readers.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"

namespace norv::sheet::readers {

using book_file::CellValue;
using book_file::SheetCells;

namespace {

size_t count_attr(const std::vector<xml::Attr>& a, std::string_view name) {
  auto v = xml::find(a, name);
  if (!v) return 1;
  size_t n = 1;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || n == 0) return 1;
  return n;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One OpenDocument reference inside brackets ("$Sheet2.A1", ".A1:.B2") in A1 form.
std::string a1_ref(std::string_view r) {
  std::string out;
  size_t colon = r.find(':');
  auto one = [](std::string_view part, std::string& out) {
    size_t dot = part.rfind('.');
    std::string_view sheet = dot == std::string_view::npos ? std::string_view() : part.substr(0, dot);
    std::string_view cell = dot == std::string_view::npos ? part : part.substr(dot + 1);
    if (!sheet.empty() && sheet[0] == '$') sheet.remove_prefix(1);
    if (!sheet.empty()) {
      bool plain = true;
      for (char c : sheet) plain &= is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '\'';
      out += sheet;
      out += '!';
      (void)plain;
    }
    out += cell;
  };
  if (colon == std::string_view::npos) {
    one(r, out);
  } else {
    one(r.substr(0, colon), out);
    out += ':';
    one(r.substr(colon + 1), out);
  }
  return out;
}

}  // namespace

// "of:=SUM([.A1:.B2])" to "SUM(A1:B2)".
std::string ods_formula(std::string_view f) {
  size_t eq = f.find('=');
  if (eq != std::string_view::npos && f.substr(0, eq).find_first_of("\"[(") == std::string_view::npos) f = f.substr(eq + 1);
  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == '"' && !(j + 1 < f.size() && f[j + 1] == '"'))) j += f[j] == '"' ? 2 : 1;
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
    } else if (c == '[') {
      size_t close = f.find(']', i);
      if (close == std::string_view::npos) {
        out.append(f.substr(i));
        break;
      }
      out += a1_ref(f.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

namespace {

struct Run {
  size_t row, rows, col, cols;
  CellValue value;
  std::string formula;
};

struct Table {
  std::string name;
  std::vector<Run> runs;
};

SheetCells expand(const Table& t) {
  SheetCells cells;
  for (const auto& r : t.runs) {
    if (r.value.kind == CellValue::Kind::Empty && r.formula.empty()) continue;
    cells.reach_rows = std::max(cells.reach_rows, r.row + r.rows);
    cells.reach_cols = std::max(cells.reach_cols, r.col + r.cols);
  }
  size_t cols = std::min(cells.reach_cols, kLoadCols);
  size_t rows = std::min(cells.reach_rows, kLoadRows);
  if (cols) rows = std::min(rows, kLoadCells / cols);
  const size_t reach_rows = cells.reach_rows, reach_cols = cells.reach_cols;
  for (const auto& r : t.runs) {
    if (r.value.kind == CellValue::Kind::Empty && r.formula.empty()) continue;
    for (size_t y = r.row; y < std::min(r.row + r.rows, rows); ++y)
      for (size_t x = r.col; x < std::min(r.col + r.cols, cols); ++x) cells.put(y, x, r.value, r.formula);
  }
  cells.reach_rows = reach_rows;
  cells.reach_cols = reach_cols;
  return cells;
}

}  // namespace

Sheets read_ods(std::string_view bytes) {
  std::string content;
  try {
    zip::Archive z(bytes);
    // A password-protected document encrypts its content; its manifest says so.
    if (auto manifest = z.read("META-INF/manifest.xml")) {
      bool encrypted = false, content_entry = false;
      xml::Handler m;
      m.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
        if (n == "file-entry") {
          auto path = xml::find(a, "full-path");
          content_entry = path && *path == "content.xml";
        } else if (n == "encryption-data" && content_entry) {
          encrypted = true;
        }
      };
      xml::parse(*manifest, m);
      if (encrypted) throw SheetReadError{"the workbook is protected with a password"};
    }
    auto c = z.read("content.xml");
    if (!c) throw SheetReadError{"the package has no content.xml"};
    content = std::move(*c);
  } catch (const zip::ZipError& e) {
    throw SheetReadError{e.what};
  }
  std::vector<Table> tables;
  int table_depth = 0;
  size_t row = 0, col = 0, row_repeat = 1;
  bool in_cell = false;
  int p_count = 0, annotation = 0;
  bool in_p = false;
  Run cell;
  std::string text;
  std::string calc_type, bad;
  const size_t kRowCap = formula::kMaxRows * 64, kColCap = formula::kMaxCols * 64;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    if (n == "table") {
      if (++table_depth == 1) {
        Table t;
        if (auto name = xml::find(a, "name")) t.name = std::string(*name);
        tables.push_back(std::move(t));
        row = 0;
      }
      return;
    }
    if (table_depth != 1) return;
    // A cell's comment holds paragraphs of its own, no part of the cell's text.
    if (n == "annotation") {
      ++annotation;
      return;
    }
    if (annotation) return;
    if (n == "table-row") {
      row_repeat = count_attr(a, "number-rows-repeated");
      col = 0;
    } else if (n == "table-cell" || n == "covered-table-cell") {
      in_cell = true;
      p_count = 0;
      text.clear();
      calc_type.clear();
      cell = Run{row, row_repeat, col, count_attr(a, "number-columns-repeated"), {}, {}};
      if (auto f = xml::find(a, "formula")) cell.formula = ods_formula(*f);
      auto type = xml::find(a, "value-type");
      // The office and calcext value types share a local name; an error result shows in the latter.
      for (const auto& at : a)
        if (at.name == "value-type" && at.value == "error") calc_type = "error";
      if (type) {
        if (*type == "float" || *type == "percentage" || *type == "currency") {
          if (auto v = xml::find(a, "value")) {
            double d = 0;
            std::from_chars(v->data(), v->data() + v->size(), d);
            cell.value = CellValue::number(d);
          }
        } else if (*type == "date") {
          if (auto v = xml::find(a, "date-value")) cell.value.kind = CellValue::Kind::IsoDateTime, cell.value.text = std::string(*v);
        } else if (*type == "time") {
          if (auto v = xml::find(a, "time-value")) cell.value.kind = CellValue::Kind::IsoDuration, cell.value.text = std::string(*v);
        } else if (*type == "boolean") {
          auto v = xml::find(a, "boolean-value");
          cell.value.kind = CellValue::Kind::Bool;
          cell.value.b = v && *v == "true";
        } else if (*type == "string") {
          if (auto v = xml::find(a, "string-value")) cell.value = CellValue::string(std::string(*v));
          else cell.value.kind = CellValue::Kind::Text;  // filled from the paragraphs
        }
      }
    } else if (in_cell && n == "p") {
      if (p_count++) text += '\n';
      in_p = true;
    } else if (in_cell && in_p && n == "s") {
      text.append(std::min<size_t>(count_attr(a, "c"), 1024), ' ');
    } else if (in_cell && in_p && n == "tab") {
      text += '\t';
    } else if (in_cell && in_p && n == "line-break") {
      text += '\n';
    }
  };
  h.text = [&](std::string_view t) {
    if (in_cell && in_p && !annotation) text.append(t);
  };
  h.end = [&](std::string_view n) {
    if (n == "table") {
      --table_depth;
      return;
    }
    if (table_depth != 1) return;
    if (n == "annotation") {
      --annotation;
      return;
    }
    if (annotation) return;
    if (n == "p") {
      in_p = false;
    } else if (n == "table-cell" || n == "covered-table-cell") {
      in_cell = false;
      if (cell.value.kind == CellValue::Kind::Text && cell.value.text.empty()) cell.value.text = text;
      if (calc_type == "error") {
        cell.value.kind = CellValue::Kind::Error;
        cell.value.error = error_kind_from_text(text).value_or(CellValue::ErrorKind::Value);
      }
      // A text cell of no text holds nothing, like an empty one: repeated over a whole sheet, it
      // would otherwise cost a cell each.
      if (cell.value.kind == CellValue::Kind::Text && cell.value.text.empty() && cell.formula.empty())
        cell.value.kind = CellValue::Kind::Empty;
      bool content = cell.value.kind != CellValue::Kind::Empty || !cell.formula.empty();
      if (content) {
        if (cell.row + cell.rows > formula::kMaxRows || cell.col + cell.cols > formula::kMaxCols) {
          if (bad.empty()) bad = fmt::format("table `{}` has cells past the largest sheet", tables.back().name);
        } else {
          tables.back().runs.push_back(cell);
        }
      }
      col += cell.cols;
      if (col > kColCap) col = kColCap;
    } else if (n == "table-row") {
      row += row_repeat;
      if (row > kRowCap) row = kRowCap;
    }
  };
  std::string err = xml::parse(content, h);
  if (!err.empty()) throw SheetReadError{"content.xml: " + err};
  if (!bad.empty()) throw SheetReadError{"content.xml: " + bad};
  // The cells the tables declare, as far as each tab loads them, are counted before any is made.
  size_t declared = 0;
  for (const auto& t : tables) {
    size_t reach_rows = 0, reach_cols = 0;
    for (const auto& r : t.runs)
      if (r.value.kind != CellValue::Kind::Empty || !r.formula.empty())
        reach_rows = std::max(reach_rows, r.row + r.rows), reach_cols = std::max(reach_cols, r.col + r.cols);
    const size_t cols = std::min(reach_cols, kLoadCols);
    const size_t rows = cols ? std::min(std::min(reach_rows, kLoadRows), kLoadCells / cols) : 0;
    for (const auto& r : t.runs) {
      if (r.value.kind == CellValue::Kind::Empty && r.formula.empty()) continue;
      const size_t h = r.row < rows ? std::min(r.row + r.rows, rows) - r.row : 0;
      const size_t w = r.col < cols ? std::min(r.col + r.cols, cols) - r.col : 0;
      declared += h * w;
      if (declared > kWorkbookCells) throw SheetReadError{book_file::too_many_cells()};
    }
  }
  Sheets out;
  for (const auto& t : tables) out.emplace_back(t.name, expand(t));
  return out;
}

}  // namespace norv::sheet::readers
