// The sheet step of the vault health check: csv quotes that never close, formula cells whose
// computation fails, and cells caught in reference cycles, in every sheet and workbook.
#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/sheet/csv.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/workbook.hpp"
#include "core/vault/vault.hpp"

namespace norv::check {

using types::Diagnostic;
using types::DiagnosticCode;

namespace {

// Row and col count from zero. The tab name goes in front only when there is a choice of tabs: a
// one-tab file yields a bare reference, a larger one the form 'Costs'!B3.
std::string cell_label(const sheet::Workbook& wb, size_t tab, size_t row, size_t col) {
  std::string ref = sheet::formula::a1_of(row, col);
  if (wb.tabs.size() > 1) return fmt::format("'{}'!{}", wb.tabs[tab].name, ref);
  return ref;
}

// Appends findings in a fixed order: the unclosed quote first, then tab by tab the failed formulas
// followed by the cycles.
void check_one(Vault& vault, const std::string& path, std::vector<Diagnostic>& out) {
  sheet::Workbook wb;
  try {
    wb = sheet::read(vault, path);
  } catch (const Error&) {
    return;  // a file that does not load is passed over
  }
  if (wb.kind == types::Kind::Sheet) {
    // The quote check parses the raw text a second time, with the delimiter found at load or a
    // comma if there is none. An error here drops this check alone; the formulas below are still
    // checked.
    try {
      std::string text = vault.read_to_string(path);
      auto raw = sheet::csv::parse(text, wb.delimiter.value_or(','));
      if (raw.unclosed_quote_at) {
        Diagnostic d;
        d.path = path;
        d.message = "a quoted field is never closed, so every cell after it reads as one field";
        uint32_t line = 1;
        // Turns the byte offset into a line number: for a,b then a newline then 1,"x the quote
        // sits at offset 6, one newline comes before it, and the line is 2.
        for (size_t i = 0; i < *raw.unclosed_quote_at; ++i) line += text[i] == '\n';
        d.line = line;
        d.code = DiagnosticCode::SheetSyntax;
        out.push_back(std::move(d));
      }
    } catch (const Error&) {
    }
  }
  sheet::SheetSet set = wb.sheet_set();
  for (size_t t = 0; t < wb.tabs.size(); ++t) {
    sheet::Computed c = wb.computed_in(t, set);
    for (const auto& [row, col, msg] : c.problems) {
      Diagnostic d;
      d.path = path;
      // A stored entry for the failing cell means the reader still sees a value, so the message
      // says where it comes from.
      bool cached = c.stored.count({row, col}) > 0;
      d.message = fmt::format("{} {}{}", cell_label(wb, t, row, col), msg, cached ? "; showing the value the file cached" : "");
      // This is the sheet row, not a line of the file's text; the two part ways once a quoted csv
      // field spans lines.
      d.line = uint32_t(row + 1);
      d.column = uint32_t(col + 1);
      d.code = DiagnosticCode::SheetFormula;
      out.push_back(std::move(d));
    }
    for (const auto& [row, col] : c.cycles) {
      Diagnostic d;
      d.path = path;
      d.message = fmt::format("{} takes part in a reference cycle", cell_label(wb, t, row, col));
      d.line = uint32_t(row + 1);
      d.column = uint32_t(col + 1);
      d.code = DiagnosticCode::SheetCycle;
      out.push_back(std::move(d));
    }
  }
}

}  // namespace

// A path of another kind adds nothing and is no error.
void sheets(Vault& vault, const std::optional<std::string>& path, std::vector<Diagnostic>& out) {
  std::vector<std::string> paths;
  if (path) {
    types::Kind k = types::kind_from_path(*path);
    if (k == types::Kind::Sheet || k == types::Kind::Workbook) paths.push_back(*path);
  } else {
    auto& ix = vault.index();
    ix.writer();
    paths = ix.with_reader([](index::Connection& db) {
      std::vector<std::string> rows;
      // Sorting by path keeps the order of the findings the same from run to run.
      auto s = db.prepare("SELECT path FROM files WHERE kind IN ('sheet','workbook') ORDER BY path");
      while (s.step()) rows.push_back(s.col_text(0));
      return rows;
    });
  }
  for (const auto& p : paths) check_one(vault, p, out);
}

}  // namespace norv::check
