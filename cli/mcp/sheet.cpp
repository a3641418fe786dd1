// The sheet tools: one worksheet (or a rectangle of it) with every cell's raw text and computed
// value, one cell written, one row or column inserted or removed.
#include <fmt/format.h>

#include "cli/mcp/call.hpp"
#include "core/error.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/workbook.hpp"
#include "core/types/kind.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::mcp::call {

using json::Value;

namespace {

// Zero-based corners, both inclusive: a single cell has r0 == r1 and c0 == c1.
struct Rect {
  uint64_t r0, c0, r1, c1;
};

Rect parse_range(std::string_view text) {
  const auto side = [](std::string_view s) {
    auto p = norv::sheet::formula::parse_a1(s);
    // fail_rpc does not return, so the dereference below is reached only with a parsed cell.
    if (!p) fail_rpc(fmt::format("\"range\": `{}` is not a cell reference", s));
    return *p;
  };
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    auto [r, c] = side(text);
    return {r, c, r, c};
  }
  auto [ra, ca] = side(text.substr(0, colon));
  auto [rb, cb] = side(text.substr(colon + 1));
  // The corners may come in any order: "C5:A2" parses to (4, 2) and (1, 0) and becomes rows 1-4,
  // columns 0-2.
  return {std::min(ra, rb), std::min(ca, cb), std::max(ra, rb), std::max(ca, cb)};
}

// `computed` has to be the result for this same `tab`, since display_value looks the cell up in
// both.
Value cell_json(const norv::sheet::Workbook& wb, size_t tab, const norv::sheet::Computed& computed, size_t r,
                size_t c) {
  Value o = Value::object();
  o["raw"] = wb.raw(tab, r, c);
  o["ref"] = norv::sheet::formula::a1_of(r, c);
  o["value"] = wb.display_value(tab, computed, r, c).display();
  return o;
}

std::optional<std::string> opt_text(const Value& args, std::string_view name) {
  if (auto v = arg_str(args, name)) return std::string(*v);
  return std::nullopt;
}

}  // namespace

std::string sheet_read(Vault& vault, const Value& args) {
  const std::string path = vault::readable_path(vault, arg_required(args, "path"));
  const std::optional<std::string> tab_name = opt_text(args, "tab");
  const norv::sheet::Workbook wb = norv::sheet::read(vault, path);
  const size_t t = wb.tab(tab_name);
  const norv::sheet::Computed computed = wb.computed(t);
  static const norv::sheet::SheetTab kEmpty;
  // An index past the last tab reads as an empty sheet; kEmpty is static, so the reference stays
  // valid for the whole call.
  const norv::sheet::SheetTab& tab = t < wb.tabs.size() ? wb.tabs[t] : kEmpty;
  auto [ur, uc] = tab.grid.used();
  Rect rect{0, 0, ur, uc};
  // What the rectangle asks for before it is clipped: without a range, the whole tab.
  uint64_t want_r1 = UINT64_MAX, want_c1 = UINT64_MAX;
  if (auto r = arg_str(args, "range")) {
    rect = parse_range(*r);
    want_r1 = rect.r1, want_c1 = rect.c1;
  }
  // Tested before the clipping below, which only moves the end corner: a start beyond the grid
  // would otherwise come back as an empty list of cells.
  if (tab.grid.unloaded(rect.r0, rect.c0)) norv::sheet::refuse_unloaded(tab, rect.r0, rect.c0);
  // Uses the corners as asked for, because the clipped rectangle can no longer show that the
  // request went further than what was loaded.
  const bool cut = tab.grid.reaches_unloaded(rect.r0, rect.c0, want_r1, want_c1);
  const uint64_t rows = tab.grid.rows, cols = tab.grid.cols;
  // Clip the end corner to the grid, testing for zero first because 0 - 1 would wrap. On a grid of
  // 20 rows and 2 columns, "A1:C100" ends at row 19, column 1.
  rect.r1 = std::min<uint64_t>(rect.r1, rows ? rows - 1 : 0);
  rect.c1 = std::min<uint64_t>(rect.c1, cols ? cols - 1 : 0);
  Value cells = Value::array();
  // An empty grid also clips to r1 = 0, so the size tests are what keep the loop from visiting a
  // row that does not exist.
  if (rows > 0 && cols > 0 && rect.r0 <= rect.r1)
    for (uint64_t r = rect.r0; r <= rect.r1; ++r) {
      Value row = Value::array();
      // A start column past the last one leaves the row empty but still pushes it, so `cells`
      // keeps one entry per row.
      if (rect.c0 <= rect.c1)
        for (uint64_t c = rect.c0; c <= rect.c1; ++c) row.push_back(cell_json(wb, t, computed, r, c));
      cells.push_back(std::move(row));
    }
  Value tabs = Value::array();
  for (const auto& x : wb.tabs) tabs.push_back(x.name);
  Value o = Value::object();
  o["cells"] = std::move(cells);
  o["cols"] = cols;
  o["kind"] = std::string(types::kind_name(wb.kind));
  // A read the load limits cut says so, and how.
  if (cut) o["notice"] = norv::sheet::limit_notice(tab);
  o["path"] = path;
  // This is the rectangle after clipping, so an agent that asked for more sees what it got:
  // "A1:B20" in the example above.
  o["range"] = fmt::format("{}:{}", norv::sheet::formula::a1_of(rect.r0, rect.c0),
                           norv::sheet::formula::a1_of(rect.r1, rect.c1));
  // Cells showing a result stored before an edit that the engine could not recompute.
  Value stale = Value::array();
  // Positions are row first, then column; those outside the rectangle are left out, so the list
  // speaks only of cells in this reply.
  for (const auto& p : computed.stored)
    if (p.first >= rect.r0 && p.first <= rect.r1 && p.second >= rect.c0 && p.second <= rect.c1 &&
        wb.out_of_date(computed, p.first, p.second))
      stale.push_back(norv::sheet::formula::a1_of(p.first, p.second));
  o["outOfDate"] = std::move(stale);
  // Not a flag: the refusal itself when the workbook cannot be edited, null when it can.
  o["readOnly"] = wb.edit_refusal ? Value(*wb.edit_refusal) : Value(nullptr);
  o["rows"] = rows;
  o["tab"] = tab.name;
  o["tabs"] = std::move(tabs);
  return render_result(o);
}

std::string sheet_set(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const std::string_view cell = arg_required(args, "cell");
  const auto pos = norv::sheet::formula::parse_a1(cell);
  if (!pos) fail_rpc(fmt::format("\"cell\": `{}` is not a cell reference like `B12`", cell));
  const std::string_view text = arg_required(args, "text");
  const std::optional<std::string> tab = opt_text(args, "tab");
  const std::optional<std::string> if_match = opt_text(args, "if_match");
  const bool as_text = arg_bool(args, "as_text").value_or(false);
  // Every argument has been read by now, so a malformed one is reported before anything is
  // written. The hash returned can serve as if_match for the next edit.
  const std::string hash = norv::sheet::set_cell(vault, path, tab, pos->first, pos->second, text, if_match, nullptr, as_text);
  Value o = Value::object();
  o["cell"] = norv::sheet::formula::a1_of(pos->first, pos->second);
  o["hash"] = hash;
  o["ok"] = true;
  o["path"] = path;
  return render_result(o);
}

std::string sheet_edit(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const std::string edit_name(arg_required(args, "edit"));
  const std::optional<uint64_t> at = arg_uint(args, "at");
  if (!at) at_required();
  // Zero has to be refused before the subtraction below, where it would wrap to the largest
  // uint64_t.
  if (*at == 0) fail_rpc("\"at\" is 1-based, so 0 is not a row or a column");
  // The agent counts from 1 and the edit from 0: "at" 3 becomes index 2.
  const norv::sheet::Structural op = norv::sheet::Structural::parse(edit_name, size_t(*at - 1));
  const std::optional<std::string> tab = opt_text(args, "tab");
  const std::optional<std::string> if_match = opt_text(args, "if_match");
  const std::string hash = norv::sheet::structural(vault, path, tab, op, if_match);
  Value o = Value::object();
  // The reply repeats the 1-based number the agent sent, not the index used for the edit.
  o["at"] = *at;
  o["edit"] = edit_name;
  o["hash"] = hash;
  o["ok"] = true;
  o["path"] = path;
  return render_result(o);
}

}  // namespace norv::cli::mcp::call
