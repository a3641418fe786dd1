// The sheet operations by path: load, pick a tab, compute, edit, export, split and index text.
#include "core/sheet/workbook.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/csv.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/xlsx_edit.hpp"
#include "core/sheet/xlsx_write.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"

namespace norv::sheet {

using formula::eval::literal_at;

// Without a name the answer is 0 even when the workbook has no tabs, so callers compare the index
// with the tab count before using it.
size_t Workbook::tab(const std::optional<std::string>& name) const {
  if (!name) return 0;
  for (size_t i = 0; i < tabs.size(); ++i)
    if (ascii_iequal(tabs[i].name, *name)) return i;
  // The refusal lists every tab name, so the caller can pick one that exists.
  std::string all;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (i) all += ", ";
    all += fmt::format("`{}`", tabs[i].name);
  }
  throw Error::invalid("tab", fmt::format("no worksheet `{}` in {}; it has {}", *name, path, all));
}

// The set points into `tabs`: it must not outlive this workbook, nor a change that moves its tabs.
SheetSet Workbook::sheet_set() const {
  SheetSet s;
  s.dates = dates;
  s.iterate = iterate;
  for (const auto& t : tabs) {
    s.names.push_back(t.name);
    s.tabs.push_back(&t);
  }
  return s;
}

// Takes the set from the caller, so that computing several tabs can share one. An index past the
// tabs gives an empty result.
Computed Workbook::computed_in(size_t index, const SheetSet& set) const {
  if (index >= tabs.size()) return {};
  // The evaluator itself puts the file's stored results where it cannot compute a cell.
  return formula::eval::evaluate(tabs[index], set);
}

Computed Workbook::computed(size_t index) const { return computed_in(index, sheet_set()); }

// A computed value wins over the grid text; cells without one are read as literals, and a tab that
// does not exist gives Null.
Value Workbook::display_value(size_t index, const Computed& c, size_t row, size_t col) const {
  if (auto it = c.values.find({row, col}); it != c.values.end()) return it->second;
  if (index >= tabs.size()) return Value();
  return literal_at(tabs[index], row, col);
}

// Checks only the name. The position is taken as it is and meets the sheet bounds later, in
// structural().
Structural Structural::parse(std::string_view name, size_t position) {
  Structural s;
  s.position = position;
  if (name == "insert-row") s.kind = Kind::InsertRow;
  else if (name == "remove-row") s.kind = Kind::RemoveRow;
  else if (name == "insert-col") s.kind = Kind::InsertCol;
  else if (name == "remove-col") s.kind = Kind::RemoveCol;
  else
    throw Error::invalid("op", fmt::format("unknown op `{}`; expected insert-row, remove-row, insert-col or remove-col", name));
  return s;
}

std::string limit_notice(const SheetTab& t) {
  return fmt::format(
      "`{}` declares {} rows \u00d7 {} columns; this build holds at most {} rows, {} columns and {} cells, so it shows "
      "the first {} \u00d7 {} and has not loaded the rest",
      t.name, t.grid.declared_rows, t.grid.declared_cols, kLoadRows, kLoadCols, kLoadCells, t.grid.rows, t.grid.cols);
}

// Throws unconditionally; the test for an unloaded cell is the caller's.
void refuse_unloaded(const SheetTab& tab, size_t row, size_t col) {
  throw Error::invalid("cell", fmt::format("{} is among the cells this program has not loaded: {}",
                                           formula::a1_of(row, col), limit_notice(tab)));
}

void refuse_outside_window(const SheetTab& tab, size_t row, size_t col) {
  throw Error::invalid("cell", fmt::format("{} lies past the part of `{}` that this program reads (at most {} rows, {} "
                                           "columns and {} cells), so it is not written: no read here would show it",
                                           formula::a1_of(row, col), tab.name, kLoadRows, kLoadCols, kLoadCells));
}

namespace {

// The dot is sought only after the last slash, so a dot in a folder name cuts nothing:
// "a.b/data.v2.csv" gives "data.v2".
std::string tab_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = file.rfind('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

types::Kind kind_of(std::string_view path) {
  types::Kind k = types::kind_from_path(path);
  if (k != types::Kind::Sheet && k != types::Kind::Workbook)
    throw Error::invalid("path", fmt::format("{} is not a sheet or a workbook", path));
  return k;
}

}  // namespace

Workbook read_text(std::string_view path, std::string_view text) {
  // The first line is passed along with the path, so the content can have a say in the delimiter.
  char delim = csv::delimiter_for(path, csv::first_line(text));
  // Records become grid rows as they are parsed, keeping only their non-empty cells.
  size_t records = 0, widest = 0;
  std::vector<Grid::Row> rows;
  csv::each_record(text, delim, [&](std::vector<csv::RawCell>& record, csv::Span) {
    // Both counts run on after the limits are reached, so the true extent is known even though
    // later records are not kept.
    ++records;
    widest = std::max(widest, record.size());
    // The widest record so far sets the bound. A wider one can only lower it, so the rows kept
    // here never fall short of what the final width allows, and with_limits_sparse() cuts any
    // surplus. After 40 columns the bound is 200,000 rows; a later record of 512 brings it down to
    // 15,625.
    const size_t width = std::min(widest, kLoadCols);
    if (rows.size() >= kLoadRows || rows.size() >= kLoadCells / width) return;
    // Cells past the column limit are dropped here already, while `widest` still counts them.
    const size_t n = std::min(record.size(), kLoadCols);
    // Counting first sizes the row exactly, in one allocation.
    size_t filled = 0;
    for (size_t c = 0; c < n; ++c) filled += !record[c].text.empty();
    Grid::Row& row = rows.emplace_back();
    row.reserve(filled);
    for (size_t c = 0; c < n; ++c)
      if (!record[c].text.empty()) row.push_back({uint32_t(c), std::move(record[c].text)});
  });
  Workbook wb;
  wb.path = std::string(path);
  wb.kind = types::Kind::Sheet;
  wb.delimiter = delim;
  SheetTab tab;
  tab.name = tab_name_of(path);
  // The counted extent is passed as the declared one, so records dropped above still show up in
  // declared_rows and mark the grid as truncated.
  tab.grid = Grid::with_limits_sparse(std::move(rows), records, widest, std::pair{records, widest});
  if (tab.grid.truncated) wb.notice = limit_notice(tab);
  wb.tabs.push_back(std::move(tab));
  return wb;
}

namespace {

// A csv or tsv file saved as UTF-16 fails as text that is not UTF-8; its byte-order mark lets the
// refusal say what the file is and what to do about it.
template <class F>
auto naming_utf16(const Vault& vault, std::string_view path, F&& f) {
  // Runs the operation first and looks at the bytes only after a failure, so a good file costs no
  // second read.
  try {
    return f();
  } catch (const Error& e) {
    // Other kinds of error, such as one from the file system, have nothing to do with the encoding
    // and pass through unchanged.
    if (e.kind() != error::Kind::Invalid) throw;
    std::string head;
    try {
      head = vault.read(path).substr(0, 2);
    } catch (const Error&) {
      // Names the first error explicitly, because a bare throw here would pass on the failure of
      // the second read instead.
      throw e;
    }
    // The mark in either byte order: FF FE for little-endian, FE FF for big-endian.
    if (head == "\xFF\xFE" || head == "\xFE\xFF")
      throw Error::invalid(path, "file is UTF-16 text (it begins with a UTF-16 byte-order mark) and this program reads "
                                 "sheets as UTF-8 only; save it as UTF-8");
    throw;
  }
}

}  // namespace

Workbook read(const Vault& vault, std::string_view path) {
  // Text sheets must be read as UTF-8 and get the UTF-16 explanation; workbooks are binary and are
  // read as bytes.
  if (kind_of(path) == types::Kind::Sheet)
    return naming_utf16(vault, path, [&] { return read_text(path, vault.read_to_string(path)); });
  return book_file::read_bytes(path, vault.read(path));
}

// The text of a cell in the form an editor would take it. A position outside the grid gives an
// empty text, just like an empty cell, so a caller that must tell them apart has to ask the grid.
std::string Workbook::raw(size_t t, size_t row, size_t col) const {
  if (t >= tabs.size()) return {};
  const std::string* text = tabs[t].grid.at(row, col);
  if (!text) return {};
  // In workbooks an apostrophe marks forced text: a text cell 00123 comes back as '00123. A text
  // that itself begins with an apostrophe gets a second one, so the mark stays unambiguous.
  if (kind == types::Kind::Workbook && (tabs[t].texts.count({row, col}) || text->starts_with('\''))) return "'" + *text;
  return *text;
}

// Positions are 0-based, so a row equal to kMaxRows is the first one refused; the message counts
// from 1.
void check_cell_bounds(size_t row, size_t col) {
  if (row >= formula::kMaxRows || col >= formula::kMaxCols)
    throw Error::invalid("cell", fmt::format("row {}, column {} lies past the largest sheet ({} rows, {} columns)",
                                             row + 1, col + 1, formula::kMaxRows, formula::kMaxCols));
}

std::string set_cell(Vault& vault, std::string_view path, const std::optional<std::string>& tab, size_t row,
                     size_t col, std::string_view text, const std::optional<std::string>& if_match,
                     std::vector<std::string>* out_of_date, bool as_text) {
  // Checked before the path's kind, so both formats refuse the same positions and nothing is read
  // for a bad one.
  check_cell_bounds(row, col);
  // Workbooks go to the xlsx editor as a list of one cell. For text sheets `tab`, `out_of_date`
  // and `as_text` play no part.
  if (kind_of(path) == types::Kind::Workbook)
    return xlsx::set_cells(vault, path, tab, {{row, col, std::string(text), as_text}}, if_match, out_of_date);
  return naming_utf16(vault, path, [&] { return vault.edit_text(
      path,
      [&](const std::string& old) {
        // Worked out inside the callback, from the very text being edited, so the delimiter and
        // the edit agree on the same content.
        char delim = csv::delimiter_for(path, csv::first_line(old));
        return csv::set_cell(old, delim, row, col, text);
      },
      if_match); });
}

std::string structural(Vault& vault, std::string_view path, const std::optional<std::string>& tab, Structural edit,
                       const std::optional<std::string>& if_match) {
  bool rows = edit.kind == Structural::Kind::InsertRow || edit.kind == Structural::Kind::RemoveRow;
  // Only the axis being edited has a position; the other is passed as 0, which is within bounds.
  check_cell_bounds(rows ? edit.position : 0, rows ? 0 : edit.position);
  if (kind_of(path) == types::Kind::Workbook) return xlsx::structural(vault, path, tab, edit, if_match);
  return naming_utf16(vault, path, [&] { return vault.edit_text(
      path,
      [&](const std::string& old) {
        char delim = csv::delimiter_for(path, csv::first_line(old));
        std::string out;
        switch (edit.kind) {
          case Structural::Kind::InsertRow: out = csv::insert_row(old, delim, edit.position); break;
          case Structural::Kind::RemoveRow: out = csv::remove_row(old, delim, edit.position); break;
          case Structural::Kind::InsertCol: out = csv::insert_col(old, delim, edit.position); break;
          case Structural::Kind::RemoveCol: out = csv::remove_col(old, delim, edit.position); break;
        }
        return out;
      },
      if_match); });
}

namespace {

// One row of a Markdown table; the first row is followed by the separator line.
void markdown_row(std::string& out, const std::vector<std::string>& r, bool first) {
  out += "| ";
  for (size_t i = 0; i < r.size(); ++i) {
    if (i) out += " | ";
    // A bare pipe would end the table cell, so "a|b" is written as "a\|b".
    for (char c : r[i]) {
      if (c == '|') out += '\\';
      out += c;
    }
  }
  out += " |\n";
  // Markdown takes the first row as the header only when this line follows it; two columns give "|
  // --- | --- |".
  if (first) {
    out += "|";
    for (size_t k = 0; k < r.size(); ++k) out += " --- |";
    out += "\n";
  }
}

}  // namespace

// The first row becomes the header. Rows are written at their own length, without padding, and no
// rows give an empty text.
std::string markdown_table(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) markdown_row(out, rows[i], i == 0);
  return out;
}

std::string export_bytes(const Vault& vault, std::string_view path, const std::optional<std::string>& tab_name,
                         ExportFormat format) {
  Workbook wb = read(vault, path);
  size_t t = wb.tab(tab_name);
  // Needed because tab() answers 0 for a missing name even when there is no tab at all.
  if (t >= wb.tabs.size()) throw Error::invalid("tab", fmt::format("{} has no worksheet", path));
  const SheetTab& tab = wb.tabs[t];
  if (tab.grid.truncated)
    throw Error::invalid("export", fmt::format("{}: {}; an export would drop the rest, so none is made", path,
                                               limit_notice(tab)));
  // Comes after the truncation check, so no work goes into a grid that cannot be exported whole.
  Computed c = wb.computed(t);
  // The xlsx writer gets the tab along with the computed values; the text formats below see only
  // display texts.
  if (format == ExportFormat::Xlsx) return xlsx::write_new(tab, c.values);
  // Row by row, so that only the output text grows with the grid.
  std::string out;
  // One row buffer serves the whole grid, wrapped in an outer vector because write_cells() takes a
  // list of rows. Each pass overwrites every column, so nothing carries over from the row before.
  std::vector<std::vector<std::string>> one(1, std::vector<std::string>(tab.grid.cols));
  for (size_t r = 0; r < tab.grid.rows; ++r) {
    for (size_t col = 0; col < tab.grid.cols; ++col) one[0][col] = wb.display_value(t, c, r, col).display();
    if (format == ExportFormat::Md) markdown_row(out, one[0], r == 0);
    else out += csv::write_cells(one, format == ExportFormat::Tsv ? '\t' : ',');
  }
  return out;
}

namespace {

// The longest file name a folder holds, in bytes.
constexpr size_t kFileNameBytes = 255;

// Writes every file, or, when one fails, takes back those written before it (a new file is
// removed, a replaced one gets its bytes back) while they still hold what was written.
void write_all_or_none(Vault& vault, const std::vector<std::string>& targets, const std::vector<std::string>& texts) {
  // Both lists run parallel to `targets`. The old content is saved before its write, so after a
  // failed write `before` is one longer than `written`, and the undo follows `written`.
  std::vector<std::optional<std::string>> before;
  std::vector<std::string> written;
  try {
    for (size_t i = 0; i < targets.size(); ++i) {
      struct stat st;
      // An empty entry means there was no such file, which tells the undo to remove the file
      // rather than restore it.
      before.push_back(platform::fs::link_status(vault.abs_path(targets[i]), st) == 0 ? std::optional(vault.read(targets[i]))
                                                                           : std::nullopt);
      // The returned string is kept as the match condition for the undo, which must not touch a
      // file changed since.
      written.push_back(vault.write(targets[i], texts[i], std::nullopt));
    }
  } catch (const Error&) {
    vault::Batch undo;
    // The inner try sits inside the loop, so one file that cannot be taken back does not keep the
    // others from it.
    for (size_t i = 0; i < written.size(); ++i) {
      try {
        if (before[i]) vault.write(targets[i], *before[i], written[i]);
        else vault.remove_in(undo, targets[i], written[i]);
      } catch (const Error&) {
        // Changed meanwhile by another writer: its bytes stay.
      }
    }
    // Removals were only collected in the batch; they take effect here, before the first error is
    // passed on.
    vault.commit(std::move(undo));
    throw;
  }
}

}  // namespace

// Every check on sizes, names and existing files runs before the first write, so a refusal leaves
// the vault as it was. Returns the written paths in tab order.
std::vector<std::string> convert_to_sheets(Vault& vault, std::string_view path, bool force) {
  Workbook wb = read(vault, path);
  size_t dot = path.rfind('.');
  // The workbook's path without its extension becomes the folder: tab "Q1/Q2" of "a/book.xlsx"
  // goes to "a/book/Q1-Q2.csv".
  std::string stem(dot == std::string_view::npos ? path : path.substr(0, dot));
  std::vector<std::string> targets;
  for (const auto& t : wb.tabs)
    if (t.grid.truncated)
      throw Error::invalid("tab", fmt::format("{}: {}; a conversion would drop the rest, so nothing is written", path,
                                              limit_notice(t)));
  for (const auto& t : wb.tabs) {
    std::string file = t.name;
    // A separator left in the name would turn part of it into a folder. The replacement can make
    // two different names equal, which the duplicate check below catches.
    for (char& c : file)
      if (c == '/' || c == ':' || c == '\\') c = '-';
    std::string target = fmt::format("{}/{}.csv", stem, file);
    // A name no folder can hold would fail after the earlier tabs were written.
    if (file.size() + 4 > kFileNameBytes)
      throw Error::invalid("tab", fmt::format("tab `{}` would be written to a file name of {} bytes, past the {} a file "
                                              "name may have",
                                              t.name, file.size() + 4, kFileNameBytes));
    // Two tabs that map to one file would have the second overwrite the first.
    for (size_t i = 0; i < targets.size(); ++i)
      if (targets[i] == target)
        throw Error::invalid("tab", fmt::format("tabs `{}` and `{}` would both be written to {}", wb.tabs[i].name,
                                                t.name, target));
    targets.push_back(std::move(target));
  }
  // Collects all the files in the way, so the caller learns of them in one error.
  if (!force) {
    std::string existing;
    for (const auto& t : targets) {
      struct stat st;
      if (platform::fs::link_status(vault.abs_path(t), st) == 0) {
        if (!existing.empty()) existing += ", ";
        existing += t;
      }
    }
    if (!existing.empty()) throw Error::already_exists(existing);
  }
  std::vector<std::string> texts;
  // Writes the grid texts as loaded, not the computed values that export_bytes() gives.
  // row_texts() pads each row to the full width, so all the lines of a file have the same number
  // of cells.
  for (const auto& t : wb.tabs) {
    std::string& text = texts.emplace_back();
    for (size_t r = 0; r < t.grid.rows; ++r) text += csv::write_cells({t.grid.row_texts(r)}, ',');
  }
  write_all_or_none(vault, targets, texts);
  return targets;
}

types::ParsedNote parse_sheet(std::string_view text) {
  // No path is given here, so a tab character in the first line decides for tabs, and anything
  // else means commas.
  char delim = csv::first_line(text).find('\t') != std::string_view::npos ? '\t' : ',';
  csv::RawGrid raw = csv::parse(text, delim);
  std::string body;
  // Cells are joined by blanks and records end in a newline; an empty cell still leaves its blank.
  for (const auto& rec : raw.rows) {
    for (size_t i = 0; i < rec.size(); ++i) {
      if (i) body += ' ';
      body += rec[i].text;
    }
    body += '\n';
  }
  types::ParsedNote n;
  n.body = std::move(body);
  return n;
}

std::string workbook_index_text(std::string_view name, std::string_view bytes) {
  Workbook wb;
  try {
    wb = book_file::read_bytes(name, bytes);
  } catch (const Error&) {
    // A workbook that cannot be read gives an empty text instead of an error.
    return {};
  }
  std::string out;
  for (const auto& t : wb.tabs) {
    out += t.name;
    out += '\n';
    for (size_t r = 0; r < t.grid.rows; ++r) {
      size_t c = 0;
      for (const auto& cell : t.grid.row(r)) {
        // Writes one blank per column step, as if all cells, empty ones too, were joined by
        // blanks. With 5 columns and cells in 1 and 3 that is 1 blank, 2 blanks and 1 at the end,
        // 4 in all. Column order matters: a step back would wrap the unsigned difference.
        out.append(cell.col - c, ' ');
        out += cell.text;
        c = cell.col;
      }
      // Without the test, a grid of no columns would wrap below zero. A row without cells gets
      // cols - 1 blanks.
      if (t.grid.cols) out.append(t.grid.cols - 1 - c, ' ');
      out += '\n';
    }
  }
  return out;
}

types::ParsedNote parse_workbook(std::string_view name, std::string_view bytes) {
  types::ParsedNote n;
  n.body = workbook_index_text(name, bytes);
  return n;
}

}  // namespace norv::sheet
