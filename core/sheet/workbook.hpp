// Sheets and workbooks of the vault in one loaded form, and the operations the rest of the program
// calls by path: load, pick a tab, compute it, set a cell, insert or remove a row or column,
// export, split into csv sheets, and the text the index keeps for a sheet or workbook.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sheet/formula/eval.hpp"
#include "core/sheet/tab.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"

namespace norv {
class Vault;
}

namespace norv::sheet {

using formula::eval::Computed;

struct Workbook {
  std::string path;
  std::vector<SheetTab> tabs;
  std::optional<std::string> edit_refusal;
  std::optional<std::string> notice;
  std::optional<char> delimiter;
  types::Kind kind = types::Kind::Sheet;
  DateSystem dates = DateSystem::From1900;
  // The file asks the program that opens it to recalculate every formula: its stored results may
  // be out of date (an edit marks it so when it leaves some of them as they were).
  bool recalc_on_open = false;
  // The workbook allows iteration: its cycles are meant, and their stored results stand.
  bool iterate = false;

  // The index of the named tab (ASCII case folded), or the first; Error::Invalid ("tab").
  size_t tab(const std::optional<std::string>& name) const;
  SheetSet sheet_set() const;
  Computed computed_in(size_t tab, const SheetSet& set) const;
  Computed computed(size_t tab) const;
  Value display_value(size_t tab, const Computed& computed, size_t row, size_t col) const;
  // A cell's text as it would be typed back to set it: in a workbook, a text that would
  // otherwise read as a number, a Boolean, a date, an error or a formula, or that begins with an
  // apostrophe itself, is shown after an apostrophe ("'0597"), as spreadsheet programs show it.
  std::string raw(size_t tab, size_t row, size_t col) const;
  // Whether a cell shows a stored result that may be out of date: one the engine does not compute
  // itself, in a workbook that asks to be recalculated.
  bool out_of_date(const Computed& computed, size_t row, size_t col) const {
    return recalc_on_open && computed.stored.count({row, col});
  }
};

struct Structural {
  enum class Kind : uint8_t { InsertRow, RemoveRow, InsertCol, RemoveCol };
  Kind kind = Kind::InsertRow;
  size_t position = 0;
  static Structural parse(std::string_view name, size_t position);
};

enum class ExportFormat : uint8_t { Csv, Tsv, Xlsx, Md };

// The load-limit message of a cut tab.
std::string limit_notice(const SheetTab& tab);
// Error::Invalid ("cell") for a cell the load limits left out of `tab` (`Grid::unloaded`).
[[noreturn]] void refuse_unloaded(const SheetTab& tab, size_t row, size_t col);
// Error::Invalid ("cell") for a cell of a workbook file written where no read would find it.
[[noreturn]] void refuse_outside_window(const SheetTab& tab, size_t row, size_t col);

Workbook read(const Vault& vault, std::string_view path);
Workbook read_text(std::string_view path, std::string_view text);

// `out_of_date`, when given, receives the cells of a workbook that read the edited one but keep
// their results stored before the edit (the engine does not compute them).
std::string set_cell(Vault& vault, std::string_view path, const std::optional<std::string>& tab, size_t row,
                     size_t col, std::string_view text, const std::optional<std::string>& if_match,
                     std::vector<std::string>* out_of_date = nullptr, bool as_text = false);
std::string structural(Vault& vault, std::string_view path, const std::optional<std::string>& tab, Structural edit,
                       const std::optional<std::string>& if_match);
// The bytes of one tab as csv, tsv, Markdown or a new xlsx file.
std::string export_bytes(const Vault& vault, std::string_view path, const std::optional<std::string>& tab,
                         ExportFormat format);
std::vector<std::string> convert_to_sheets(Vault& vault, std::string_view path, bool force);
std::string markdown_table(const std::vector<std::vector<std::string>>& rows);

// The text the index keeps for a csv or tsv sheet.
types::ParsedNote parse_sheet(std::string_view text);
// The text the index keeps for a workbook file: its name chooses the reader; a file that does not
// read gives an empty text.
types::ParsedNote parse_workbook(std::string_view name, std::string_view bytes);
// The same text alone.
std::string workbook_index_text(std::string_view name, std::string_view bytes);

// Refuses a cell past the largest sheet a workbook file can hold (Error::Invalid, "cell").
void check_cell_bounds(size_t row, size_t col);

}  // namespace norv::sheet
