// The readers of the workbook formats, one per family. Each gives the sheets in workbook order with
// the cells it found, or throws SheetReadError with a description for the caller's message.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sheet/book_file.hpp"

namespace norv::sheet::readers {

struct SheetReadError {
  std::string what;
};

using Sheets = std::vector<std::pair<std::string, book_file::SheetCells>>;

using Read = Sheets (*)(std::string_view bytes);

Sheets read_ooxml(std::string_view bytes);
Sheets read_ods(std::string_view bytes);
Sheets read_xlsb(std::string_view bytes);
Sheets read_xls(std::string_view bytes);
// A package encrypted with a password is a compound file that holds it in an "EncryptedPackage"
// stream; throws the password refusal for one, and returns for anything else.
void refuse_encrypted_package(std::string_view bytes);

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
// Package part names: the folder of a part ("xl/" of "xl/workbook.xml", empty at the root), the
// relationships part that belongs to a part, and a relationship's target read from a folder, with
// "." and ".." steps resolved ("/" at the front starts from the package root).
std::string part_dir(std::string_view part);
std::string rels_of(std::string_view part);
std::string join_part_path(std::string_view base_dir, std::string_view target);
// "AB12" to 0-based (row, column); nothing past the largest sheet.
std::optional<CellPos> parse_cell_name(std::string_view name);
// The two binary formats share these encodings: an RK number (a packed integer or the high bits
// of a double, either perhaps divided by 100) and an error cell's code.
double rk(uint32_t v);
book_file::CellValue::ErrorKind error_kind(uint8_t code);
// The kind of an error cell from its text as spreadsheets write it ("#DIV/0!", "#N/A", ...).
std::optional<book_file::CellValue::ErrorKind> error_kind_from_text(std::string_view text);

// The parsed (token) form of a formula in the two binary formats, BIFF8 (xls) and BIFF12 (xlsb),
// and what a workbook says about the names its tokens point at.
struct BiffBook {
  bool biff12 = false;
  // BIFF5 (Excel 5 and 95): narrower cell fields, 8-bit texts in the workbook's code page
  // (`narrow` turns them into UTF-8) and sheet references that name their sheets directly.
  bool biff5 = false;
  std::function<std::string(std::string_view)> narrow;
  std::vector<std::string> sheets;  // tab names, in workbook order
  // One entry of the external sheet table: a link, and the first and last sheet within it.
  struct Xti {
    size_t link = 0;
    int64_t first = 0, last = 0;
  };
  std::vector<Xti> xti;
  // Per link: whether it is this workbook itself, and the external names (add-in functions) it
  // holds. BIFF5 keeps one list of links per sheet: then these are the current sheet's.
  struct Link {
    bool self = false;
    std::vector<std::string> names;
    // Another workbook: its file name and its sheet names, as far as the file records them.
    std::optional<std::string> book;
    std::vector<std::string> sheets;
  };
  std::vector<Link> links;
  std::vector<std::string> names;  // defined names, in file order (tokens count them from 1)
  // Tables (xlsb), by their id: the name formulas use, the column names in order, the sheet
  // (by tab index) and the cells they cover.
  struct Table {
    std::string name;
    std::vector<std::string> columns;
    size_t sheet = 0;
    uint32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
  };
  std::map<uint32_t, Table> tables;
  size_t sheet = 0;  // the tab whose formulas are being decoded
  // A formula stored once for a block of cells: its rectangle and its tokens, by its first cell.
  struct Shared {
    uint32_t last_row, last_col;
    std::string tokens;
    std::string extra;  // the constants of its array tokens
  };
  std::map<std::pair<uint32_t, uint32_t>, Shared> shared;
  // Token bytes left to decode in this workbook: one shared formula over millions of cells is
  // decoded once per cell, so a crafted file could otherwise take hours; past it, cells keep
  // only their stored results.
  mutable size_t budget = size_t(1) << 28;
};
// The text of a formula's tokens for the cell at (row, col), without the leading "="; `extra` is
// the data stored after the tokens (the values of array constants). Nothing when a token cannot
// be turned into text (a table of another workbook, a damaged stream).
std::optional<std::string> biff_formula_text(std::string_view tokens, std::string_view extra, const BiffBook& book,
                                             uint32_t row, uint32_t col);
// A workbook name as a link records it (an encoded path or URL) reduced to its file name.
std::string link_file_name(std::string_view encoded);

}  // namespace norv::sheet::readers
