// The sheet command: show, read, set and restructure the vault's sheets and workbooks, and
// convert or export them. The sheet model does the work; this file decides what is shown and how.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/sheet/csv.hpp"
#include "core/sheet/formula/eval.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/out.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands {

namespace {

using sheet::Value;
using sheet::formula::a1_of;
using sheet::formula::col_to_letters;

}  // namespace

// (row, column) of a cell argument such as "B12"; names past the largest sheet are refused too.
std::pair<size_t, size_t> parse_cell_ref(std::string_view text) {
  // Both numbers count from 0, while the text counts rows from 1: `B12` gives row 11, column 1.
  auto p = sheet::formula::parse_a1(text);
  if (!p) throw Error::invalid("cell", fmt::format("`{}` is not a cell reference; write it like `B12`", text));
  return {size_t(p->first), size_t(p->second)};
}

namespace {

// The rectangle a `show` prints, with the tab's computed values. Corners are zero-based and
// inclusive; a first row or column greater than the last means that nothing is left after
// clipping. The workbook and the computed values are held by reference and must outlive this
// object.
struct Shown {
  const sheet::Workbook& wb;
  size_t tab;
  const sheet::Computed& computed;
  size_t r0, c0, r1, c1;
  bool any_rows() const { return r0 <= r1; }

  std::string raw(size_t r, size_t c) const { return wb.raw(tab, r, c); }
  std::vector<std::string> display_row(size_t r) const {
    std::vector<std::string> out;
    // With no columns left the row is empty but still counts as a row, so the grid keeps its line
    // number.
    if (c0 > c1) return out;
    for (size_t c = c0; c <= c1; ++c) out.push_back(wb.display_value(tab, computed, r, c).display());
    return out;
  }
  // One row of cells as objects, members in key order.
  void write_row(json::PrettyWriter& w, size_t r) const {
    w.begin_array();
    if (c0 <= c1)
      for (size_t c = c0; c <= c1; ++c) {
        w.begin_item();
        w.begin_object();
        w.field_str("raw", raw(r, c));
        w.field_str("ref", a1_of(r, c));
        w.field_str("value", wb.display_value(tab, computed, r, c).display());
        w.end_object();
      }
    w.end_array();
  }
  // Throws json::WriteError when a text of the range cannot be written. Reader texts are checked
  // as they are; of the shown values only computed ones can differ from a cell's own text.
  void check_texts() const {
    std::string scratch;
    // write_string is called here for the exception it raises on text that is not valid UTF-8;
    // what it puts into `scratch` is never used. Valid text skips the call.
    auto check = [&](std::string_view s) {
      if (!text::valid_utf8(s)) json::write_string(scratch, s);
    };
    // Indexes the tab directly, so the caller must make sure that it exists; show() does so before
    // calling.
    const sheet::Grid& g = wb.tabs[tab].grid;
    for (size_t r = r0; any_rows() && r <= r1 && r < g.rows; ++r)
      for (const auto& cell : g.row(r))
        if (cell.col >= c0 && cell.col <= c1) check(cell.text);
    for (const auto& [pos, v] : computed.values)
      if (pos.first >= r0 && pos.first <= r1 && pos.second >= c0 && pos.second <= c1) check(v.display());
  }
};

// Keeps a cell on one line of the grid: `a\r\nb` becomes `a⏎b`. The column widths are measured on
// this text, not on the raw cell.
std::string prepared(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\u23CE";  // ⏎, the return symbol
    else if (c != '\r') out += c;
  }
  return out;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte tell the length of the character: 0xC3 >> 5 is 6, so `é`
    // takes 2 bytes. A byte that cannot start a character counts as one, so the loop always moves
    // on.
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    ++k;
  }
  // A character cut off at the end of the text can push `i` past it, hence the min.
  return std::string(s.substr(0, std::min(i, s.size())));
}

void trim_end(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

}  // namespace

// Prints rows under column letters, with row numbers at the left. `first_row` and `first_col` are
// the zero-based position of the top left cell, so a range keeps the labels it has in the sheet.
// The first row decides how many columns are printed.
void print_grid(const std::vector<std::vector<std::string>>& rows, size_t first_row, size_t first_col) {
  // The sum is the number of the last row as printed, counting from 1, and so the longest label: 3
  // rows from index 98 end at 101, which needs 3 characters. Shorter labels still get 2.
  size_t width = std::max<size_t>(2, std::to_string(first_row + rows.size()).size());
  size_t ncols = rows.empty() ? 0 : rows[0].size();
  std::vector<std::vector<std::string>> cells(rows.size());
  std::vector<size_t> widths(ncols);
  for (size_t c = 0; c < ncols; ++c) widths[c] = output::char_count(col_to_letters(first_col + c));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      cells[r].push_back(prepared(rows[r][c]));
      if (c < ncols) widths[c] = std::max(widths[c], output::char_count(cells[r].back()));
    }
  // Capped after measuring, so one long cell cannot stretch its column beyond 40 characters; the
  // longer texts are cut to the column width by first_chars when the line is built.
  for (auto& w : widths) w = std::min<size_t>(w, 40);
  std::string out;
  std::string header(width, ' ');
  header += ' ';
  for (size_t c = 0; c < ncols; ++c) header += output::pad_to_width(col_to_letters(first_col + c), widths[c]) + "  ";
  if (ncols == 0) header.clear();
  trim_end(header);
  out += header + "\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line = output::pad_to_width(std::to_string(first_row + 1 + r), width) + " ";
    for (size_t c = 0; c < ncols && c < cells[r].size(); ++c)
      line += output::pad_to_width(first_chars(cells[r][c], widths[c]), widths[c]) + "  ";
    trim_end(line);
    out += line + "\n";
  }
  output::write_stdout(out);
}

// Shared by cell edits and by row and column edits. The hash of the file appears in the JSON form
// alone; the text form names the path and the target.
void print_edit_result(std::string_view path, std::string_view target, std::string_view hash, bool json) {
  if (json) return output::print_json({{"hash", hash}, {"ok", true}, {"path", path}, {"target", target}});
  output::print_line(fmt::format("{}: {}", path, target));
}

namespace {

// The load-limit notice of a tab when the rectangle reaches cells it left out, also told on
// standard error, so that a cut read never passes for the whole.
std::optional<std::string> cut_notice(std::string_view path, const sheet::SheetTab& tab, uint64_t r0, uint64_t c0,
                                      uint64_t r1, uint64_t c1) {
  // The bounds must be those that were asked for. Once clipped to the loaded cells they could no
  // longer reach an unloaded one, and the notice would be lost.
  if (!tab.grid.reaches_unloaded(r0, c0, r1, c1)) return std::nullopt;
  std::string notice = sheet::limit_notice(tab);
  output::write_stderr(fmt::format("norv: warning: {}: {}\n", path, notice));
  return notice;
}

// Reads the tab, settles the rectangle and then writes it in the chosen format. The order matters:
// the unloaded checks use the requested corners, and the corners are clipped to the grid after
// that.
void show(Vault& vault, const app::sheet::ShowArgs& a, bool json) {
  std::string path = vault::readable_path(vault, a.path);
  sheet::Workbook wb = sheet::read(vault, path);
  size_t t = wb.tab(a.tab);
  sheet::Computed computed = wb.computed(t);
  // Stands in when the tab index is past the last tab. It is static so that the reference below
  // stays valid for the whole call.
  static const sheet::SheetTab empty_tab;
  const sheet::SheetTab& tab = t < wb.tabs.size() ? wb.tabs[t] : empty_tab;
  size_t r0 = 0, c0 = 0, r1, c1;
  std::tie(r1, c1) = tab.grid.used();
  // What the shown rectangle asks for before it is clipped: without a range, the whole tab.
  uint64_t want_r1 = UINT64_MAX, want_c1 = UINT64_MAX;
  if (a.range) {
    std::string_view range = *a.range;
    size_t colon = range.find(':');
    if (colon == std::string_view::npos) {
      std::tie(r0, c0) = parse_cell_ref(range);
      r1 = r0, c1 = c0;
    } else {
      auto [ra, ca] = parse_cell_ref(range.substr(0, colon));
      auto [rb, cb] = parse_cell_ref(range.substr(colon + 1));
      // Any two opposite corners will do: `C5:A2` gives rows 1 to 4 and columns 0 to 2, the same
      // as `A2:C5`.
      r0 = std::min(ra, rb), r1 = std::max(ra, rb);
      c0 = std::min(ca, cb), c1 = std::max(ca, cb);
    }
    want_r1 = r1, want_c1 = c1;
  }
  if (tab.grid.unloaded(r0, c0)) sheet::refuse_unloaded(tab, r0, c0);
  const std::optional<std::string> notice = cut_notice(path, tab, r0, c0, want_r1, want_c1);
  // Clips to the last row and column of the grid. Taking 1 from a count of 0 would wrap to a huge
  // number, so an empty grid clips to index 0. A range that starts below the last row ends up with
  // r0 > r1 and shows no rows: `B20` on a grid of 5 rows gives 19 and 4.
  r1 = std::min(r1, tab.grid.rows ? tab.grid.rows - 1 : 0);
  c1 = std::min(c1, tab.grid.cols ? tab.grid.cols - 1 : 0);
  Shown s{wb, t, computed, r0, c0, r1, c1};
  if (json || a.format == app::SheetShowFormat::json) {
    // A whole large tab is millions of cells: each row is written out as soon as it is made.
    std::vector<std::string> tabs;
    for (const auto& x : wb.tabs) tabs.push_back(x.name);
    auto check = [&] {
      if (t < wb.tabs.size()) s.check_texts();
    };
    return output::stream_record(check, [&](json::PrettyWriter& w, const std::function<void()>& flush) {
      w.begin_object();
      w.field("cells");
      w.begin_array();
      if (s.any_rows())
        for (size_t r = r0; r <= r1; ++r) {
          w.begin_item();
          s.write_row(w, r);
          // Passes the text on once 64 KiB have gathered, so the buffer holds at most about that
          // much plus one row.
          if (w.buffer().size() >= (size_t(1) << 16)) flush();
        }
      w.end_array();
      // `cols` and `rows` give the size of the whole grid, while `range` and `cells` describe the
      // clipped rectangle.
      w.field_u64("cols", tab.grid.cols);
      w.field_str("path", path);
      w.field_str("range", fmt::format("{}:{}", a1_of(r0, c0), a1_of(r1, c1)));
      // Cells showing a result stored before an edit that the engine could not recompute.
      std::vector<std::string> stale;
      for (const auto& p : computed.stored)
        if (p.first >= r0 && p.first <= r1 && p.second >= c0 && p.second <= c1 && wb.out_of_date(computed, p.first, p.second))
          stale.push_back(a1_of(p.first, p.second));
      if (notice) w.field_str("notice", *notice);
      w.field_str_list("outOfDate", stale);
      w.field_opt_str("readOnly", wb.edit_refusal);
      w.field_u64("rows", tab.grid.rows);
      w.field_str("tab", tab.name);
      w.field_str_list("tabs", tabs);
      w.end_object();
    });
  }
  std::vector<std::vector<std::string>> rows;
  if (s.any_rows())
    for (size_t r = r0; r <= r1; ++r) rows.push_back(s.display_row(r));
  // JSON has already returned above, so the default case is the text grid. It alone needs the
  // corner, for its labels; the other formats write the cells without row numbers or column
  // letters.
  switch (a.format) {
    case app::SheetShowFormat::csv: return output::write_stdout_exact(sheet::csv::write_cells(rows, ','));
    case app::SheetShowFormat::tsv: return output::write_stdout_exact(sheet::csv::write_cells(rows, '\t'));
    case app::SheetShowFormat::md: return output::write_stdout_exact(sheet::markdown_table(rows));
    default: return print_grid(rows, r0, c0);
  }
}

void get(Vault& vault, const app::sheet::GetArgs& a, bool json) {
  // Parsed before the workbook is read, so a mistyped cell fails without loading anything.
  auto [row, col] = parse_cell_ref(a.cell);
  std::string path = vault::readable_path(vault, a.path);
  sheet::Workbook wb = sheet::read(vault, path);
  size_t t = wb.tab(a.tab);
  if (t < wb.tabs.size() && wb.tabs[t].grid.unloaded(row, col)) sheet::refuse_unloaded(wb.tabs[t], row, col);
  sheet::Computed computed = wb.computed(t);
  const std::string* stored = t < wb.tabs.size() ? wb.tabs[t].grid.at(row, col) : nullptr;
  std::string raw = wb.raw(t, row, col);
  Value v = wb.display_value(t, computed, row, col);
  // Text that looks like a formula does not count as one when its position is listed in the tab's
  // `texts`. A non-null `stored` also proves that the tab exists, which makes the index after it
  // valid.
  bool formula = stored && sheet::is_formula(*stored) && !wb.tabs[t].texts.count({row, col});
  if (json) {
    return output::print_json({{"cell", a1_of(row, col)},
                               {"formula", formula},
                               {"outOfDate", wb.out_of_date(computed, row, col)},
                               {"path", path},
                               {"raw", raw},
                               {"tab", t < wb.tabs.size() ? wb.tabs[t].name : std::string()},
                               {"type", v.kind_name()},
                               {"value", v.display()}});
  }
  // The formula goes to standard error, so standard output carries the value alone and can be
  // piped.
  if (formula) output::write_stderr(raw + "\n");
  output::print_line(v.display());
}

void set(Vault& vault, const app::sheet::SetArgs& a, bool json) {
  auto [row, col] = parse_cell_ref(a.cell);
  std::string path = vault::writable_path(vault, a.path);
  std::vector<std::string> stale;
  std::string hash = sheet::set_cell(vault, path, a.tab, row, col, a.value, a.if_match, &stale, a.text);
  // set_cell has returned by now, so this is a warning and not a failure: the command goes on to
  // report the edit and its hash. The cells are listed as `C1, D4`, and `one` picks singular or
  // plural wording.
  if (!stale.empty()) {
    std::string cells;
    for (const auto& c : stale) cells += (cells.empty() ? "" : ", ") + c;
    const bool one = stale.size() == 1;
    output::write_stderr(fmt::format("norv: warning: {}: out of date after the edit of {}: {} (this program does not "
                                     "compute {}, so {} result{} stored before the edit stay{} until a spreadsheet "
                                     "program recalculates the workbook, which is marked for it)\n",
                                     path, a1_of(row, col), cells, one ? "it" : "them", one ? "its" : "their",
                                     one ? "" : "s", one ? "s" : ""));
  }
  print_edit_result(path, a1_of(row, col), hash, json);
}

}  // namespace

// Inserts or removes one row or column. The target is checked and turned into a zero-based
// position before the path is resolved, so a bad argument fails before the vault is touched.
void structural_edit(Vault& vault, const app::StructuralArgs& a, bool insert, bool json) {
  // Equal flags mean that both were given or neither was; both cases are refused.
  if (a.row.has_value() == a.col.has_value()) throw Error::invalid("target", "pass exactly one of --row or --col");
  sheet::Structural edit;
  std::string target;
  if (a.row) {
    // Row 0 has to be refused here, as subtracting 1 below would wrap around to a huge position.
    if (*a.row == 0) throw Error::invalid("row", "row numbers start at 1");
    edit.kind = insert ? sheet::Structural::Kind::InsertRow : sheet::Structural::Kind::RemoveRow;
    edit.position = size_t(*a.row - 1);
    target = fmt::format("row {}", *a.row);
  } else {
    const std::string& letters = *a.col;
    uint64_t n = 0;
    bool ok = !letters.empty();
    std::string upper;
    for (char c : letters) {
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // Reads the letters as a base-26 number with digits 1 to 26, in either case: `AB` is 1 * 26
      // + 2 = 28, which becomes position 27. The builtins report overflow, so an overlong name is
      // refused instead of wrapping round to some other column.
      if (!letter || __builtin_mul_overflow(n, uint64_t{26}, &n) ||
          __builtin_add_overflow(n, uint64_t((c | 0x20) - 'a' + 1), &n)) {
        ok = false;
        break;
      }
      // Clearing bit 0x20 makes an ASCII letter upper case; this holds because other characters
      // have already left the loop.
      upper += char(c & ~0x20);
    }
    // An empty name fails as well, so `n` is at least 1 when 1 is taken from it.
    if (!ok) throw Error::invalid("col", fmt::format("`{}` is not a column letter", letters));
    edit.kind = insert ? sheet::Structural::Kind::InsertCol : sheet::Structural::Kind::RemoveCol;
    edit.position = size_t(n - 1);
    target = "column " + upper;
  }
  std::string path = vault::writable_path(vault, a.path);
  std::string hash = sheet::structural(vault, path, a.tab, edit, a.if_match);
  print_edit_result(path, target, hash, json);
}

namespace {

void convert(Vault& vault, const app::sheet::ConvertArgs& a, bool json) {
  std::string path = vault::writable_path(vault, a.path);
  auto written = sheet::convert_to_sheets(vault, path, a.force);
  if (json) {
    json::Value list = json::Value::array();
    for (const auto& w : written) list.push_back(w);
    return output::print_json({{"ok", true}, {"path", path}, {"written", list}});
  }
  std::string out;
  for (const auto& w : written) out += w + "\n";
  // When no sheet was written, the text form prints nothing at all.
  if (!out.empty()) output::write_stdout(out);
}

void export_tab(Vault& vault, const app::sheet::ExportArgs& a, bool json) {
  std::string path = vault::readable_path(vault, a.path);
  sheet::ExportFormat f = a.format == app::SheetExportFormat::tsv    ? sheet::ExportFormat::Tsv
                          : a.format == app::SheetExportFormat::xlsx ? sheet::ExportFormat::Xlsx
                          : a.format == app::SheetExportFormat::md   ? sheet::ExportFormat::Md
                                                                     : sheet::ExportFormat::Csv;
  std::string bytes = sheet::export_bytes(vault, path, a.tab, f);
  if (!a.out) {
    if (f == sheet::ExportFormat::Xlsx)
      throw Error::invalid("out", "xlsx is binary, so it needs --out; a terminal is not an output for it");
    // Text on standard output is made valid UTF-8 by replacing bad sequences, while a file named
    // with --out gets the bytes unchanged.
    return output::write_stdout_exact(text::valid_utf8(bytes) ? bytes : text::lossy_utf8(bytes, text::Replace::MaximalSubpart));
  }
  std::string hash = vault::write_out(vault, *a.out, bytes).hash;
  if (json)
    return output::print_json({{"bytes", bytes.size()}, {"hash", hash}, {"ok", true}, {"out", *a.out}, {"path", path}});
  output::print_line(fmt::format("{}: {} bytes", *a.out, bytes.size()));
}

}  // namespace

void run_sheet(const app::Cli& cli, const app::SheetCommand& cmd, const std::string& root) {
  auto vault = open_vault(root);
  bool json = cli.json;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // The branch is picked at compile time from the type of the subcommand. Insert and Delete
        // share one function and differ in the flag passed. The last branch takes every type not
        // named before it, so a new subcommand needs its own branch above.
        if constexpr (std::is_same_v<T, app::sheet::ShowArgs>) show(*vault, a, json);
        else if constexpr (std::is_same_v<T, app::sheet::GetArgs>) get(*vault, a, json);
        else if constexpr (std::is_same_v<T, app::sheet::SetArgs>) set(*vault, a, json);
        else if constexpr (std::is_same_v<T, app::sheet::Insert>) structural_edit(*vault, a.args, true, json);
        else if constexpr (std::is_same_v<T, app::sheet::Delete>) structural_edit(*vault, a.args, false, json);
        else if constexpr (std::is_same_v<T, app::sheet::ConvertArgs>) convert(*vault, a, json);
        else export_tab(*vault, a, json);
      },
      cmd.sub);
}

}  // namespace norv::cli::commands
