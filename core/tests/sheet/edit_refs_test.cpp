// Tests of in-place xlsx edits that keep what other cells and parts point at: shared formulas,
// data tables, table headers, and text that looks like a number.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/readers.hpp"
#include "core/sheet/workbook.hpp"
#include "core/sheet/xlsx_edit.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"
#include "core/tests/sheet/fixture.hpp"
#include "core/vault/vault.hpp"
#include "tests/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/temp_vault.hpp"

using namespace norv::sheet;
using sheet_fixture::make_xlsx;
using sheet_fixture::sheet_xml;
using sheet_fixture::message_of;
using sheet_fixture::part;

namespace {

// Gives this file's tests their own default-constructible vault under one fixed label, so
// `TempVault t;` is enough to start. Tests and loop cases build a new instance whenever they need
// a clean workbook; edits made through one instance stay in its files, so reusing it makes the
// next edit start from the last one's result.
struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-sheet-refs") {}
};

// Parses the stored bytes again, so a test compares what a reader of the saved file would get and
// not anything the editor holds in memory. `tab` is a zero-based index and is not checked against
// the number of tabs.
std::vector<std::vector<std::string>> grid(TempVault& t, const char* path, size_t tab = 0) {
  return sheet_fixture::texts(book_file::read_bytes(path, t.get(path)).tabs[tab].grid);
}

// A1:A5 hold 1..5; B1:B3 share B1's formula A3*2 (B2 reads A4*2, B3 A5*2).
std::string shared_sheet() {
  // The cached values have to agree with the formulas, since the tests compare stored results with
  // computed ones: B1 is 3*2 = 6, B2 is 4*2 = 8 and B3 is 5*2 = 10, which (r + 2) * 2 yields for r
  // = 2 and 3.
  std::string rows;
  for (int r = 1; r <= 5; ++r) {
    std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>";
    // B1 alone carries the formula text and the group's range; B2 and B3 below name just the group
    // number `si`. Whatever overwrites or removes B1 therefore takes away the text the other two
    // are derived from, which is the situation the tests build on.
    if (r == 1) rows += "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A3*2</f><v>6</v></c>";
    else if (r <= 3) rows += "<c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string((r + 2) * 2) + "</v></c>";
    rows += "</row>";
  }
  return sheet_xml(rows);
}

}  // namespace

// Runs each edit on a fresh copy of the shared sheet, then checks two things in the file read
// back: the formula text each surviving member shows, and that the result stored with it is the
// one it computes.
TEST(XlsxEditShared, TheGroupsFormulaOutlivesItsFirstCell) {
  struct Case {
    const char* what;
    std::function<void(TempVault&)> edit;
    // Zero-based (row, column) positions with the text expected there after the edit, so {0, 1} is
    // B1. Formulas are written with their leading `=`, which is also how the check on stored
    // results tells them from constants.
    std::vector<std::pair<CellPos, std::string>> want;
  };
  // The returned function runs later, from inside the loop, so it captures by value; references to
  // these parameters would dangle by then. The positions are zero-based like those in `want`.
  auto set = [](size_t r, size_t c, std::string text) {
    return [=](TempVault& t) { xlsx::set_cells(*t.v, "s.xlsx", std::nullopt, {{r, c, text}}, std::nullopt); };
  };
  // `at` is zero-based too: RemoveRow at 0 deletes row 1, and InsertRow at 4 opens a new row in
  // front of row 5.
  auto structural = [](Structural::Kind k, size_t at) {
    return [=](TempVault& t) { xlsx::structural(*t.v, "s.xlsx", std::nullopt, Structural{k, at}, std::nullopt); };
  };
  using K = Structural::Kind;
  // When row 1 is deleted, B2 with A4*2 becomes B1 and its precedent A4 becomes A3, hence =A3*2 in
  // first place. With a row inserted at index 4 just A5 moves, to A6: B3 turns into =A6*2 while B1
  // and B2 keep A3 and A4. The members then no longer differ by their row offset alone, so one
  // shared text cannot describe all three.
  for (const auto& c : std::vector<Case>{
           {"first cell set to a constant", set(0, 1, "7"), {{{0, 1}, "7"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"first cell set to another formula", set(0, 1, "=A1+1"), {{{0, 1}, "=A1+1"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"first cell emptied", set(0, 1, ""), {{{0, 1}, ""}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"a precedent of the first cell set", set(2, 0, "30"), {{{0, 1}, "=A3*2"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"first cell's row deleted", structural(K::RemoveRow, 0), {{{0, 1}, "=A3*2"}, {{1, 1}, "=A4*2"}}},
           // A row inserted among the cells the group reads moves some members' references only.
           {"row inserted among what the group reads", structural(K::InsertRow, 4),
            {{{0, 1}, "=A3*2"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A6*2"}}},
           {"row inserted above everything", structural(K::InsertRow, 0),
            {{{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}, {{3, 1}, "=A6*2"}}},
           {"column inserted before the group", structural(K::InsertCol, 0),
            {{{0, 2}, "=B3*2"}, {{1, 2}, "=B4*2"}, {{2, 2}, "=B5*2"}}},
       }) {
    // The vault is made inside the loop because the edits change the file in place; a shared one
    // would pile each case on top of the previous.
    TempVault t;
    t.put("s.xlsx", make_xlsx({{"S", shared_sheet()}}));
    c.edit(t);
    auto g = grid(t, "s.xlsx");
    for (const auto& [p, text] : c.want) {
      // A fatal assertion, since the next line indexes by this row; a grid that came back too
      // short would otherwise be read past its end.
      ASSERT_LT(p.first, g.size()) << c.what;
      EXPECT_EQ(g[p.first][p.second], text) << c.what << " at " << formula::a1_of(p.first, p.second);
    }
    // Every formula of the group stores the result it computes.
    Workbook wb = book_file::read_bytes("s.xlsx", t.get("s.xlsx"));
    // `computed` evaluates the tab afresh, while `cached` holds what the file stores. With A3 set
    // to 30, B1 has to store 60; the 6 it held before the edit would fail here though its formula
    // text is still right.
    Computed computed = wb.computed(0);
    // Constants and the emptied cell are skipped, as they have no computed result to compare with.
    for (const auto& [p, text] : c.want)
      if (is_formula(text)) EXPECT_EQ(wb.tabs[0].cached.at(p), computed.values.at(p)) << c.what << " at " << formula::a1_of(p.first, p.second);
  }
}

// Complements the test above, where the holder of the text is what changes. Here the holder B1
// stays, so nothing forces the group to be written out cell by cell.
TEST(XlsxEditShared, OtherCellsOfTheGroupKeepSharing) {
  // Setting a member that holds no text changes that cell alone; the group's text stays shared.
  TempVault t;
  t.put("s.xlsx", make_xlsx({{"S", shared_sheet()}}));
  // Position {1, 1} is B2, which refers to the group by number alone.
  xlsx::set_cells(*t.v, "s.xlsx", std::nullopt, {{1, 1, "9"}}, std::nullopt);
  auto g = grid(t, "s.xlsx");
  EXPECT_EQ(g[0][1], "=A3*2");
  EXPECT_EQ(g[1][1], "9");
  EXPECT_EQ(g[2][1], "=A5*2");
  // B2 is a constant by now and B1 carries text, so the element found here can only be B3's. An
  // edit that spelled out the formula in each member would give the same grid above and fail on
  // this line.
  EXPECT_NE(part(t.get("s.xlsx"), "xl/worksheets/sheet1.xml").find("<f t=\"shared\" si=\"0\"/>"), std::string::npos);
}

// Checks that the refusal covers the whole range of the data table, names that range, and leaves
// the package as it was, while neighbouring cells stay editable.
TEST(XlsxEdit, RefusesACellOfADataTable) {
  TempVault t;
  // The table's formula element stands in B2 and covers B2:B3; B3 itself holds a bare value and no
  // formula. That B3 belongs to the table can be learned just from the `ref` on B2, so looking at
  // the edited cell alone is not enough.
  std::string sheet = sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f>A1*10</f><v>20</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f t=\"dataTable\" ref=\"B2:B3\" dt2D=\"0\" dtr=\"0\" "
      "r1=\"A1\"/><v>10</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><v>30</v></c></row>");
  const std::string pkg = make_xlsx({{"S", sheet}});
  t.put("d.xlsx", pkg);
  // Zero-based rows 1 and 2, that is B2 with the formula element and B3 without one. Both must
  // give the same message apart from the cell name.
  for (size_t row : {1, 2}) {
    std::string m = message_of([&] { xlsx::set_cells(*t.v, "d.xlsx", std::nullopt, {{row, 1, "7"}}, std::nullopt); });
    EXPECT_EQ(m, "invalid cell: B" + std::to_string(row + 1) +
                     " is part of the data table over B2:B3, whose cells its formula computes from its input cells; "
                     "it cannot be set on its own");
    // Compares whole packages byte for byte, so a refused edit may not even rewrite the archive
    // with equal content.
    EXPECT_EQ(t.get("d.xlsx"), pkg);
  }
  // Its input cells and the cells around it can be set.
  xlsx::set_cells(*t.v, "d.xlsx", std::nullopt, {{1, 0, "5"}, {3, 1, "1"}}, std::nullopt);
  // The edit just made set A2, beside the table, and B4, directly below its range and in a row the
  // sheet did not have. Neither may cost B2 its data table element.
  EXPECT_NE(part(t.get("d.xlsx"), "xl/worksheets/sheet1.xml").find("t=\"dataTable\""), std::string::npos);
}

// Follows text from the way it is typed, through the stored cell, to the raw form offered for
// editing. The raw form has to lead back to the same cell when it is typed in again, which the
// second half of the test checks.
TEST(XlsxEdit, TextThatLooksLikeANumberStaysText) {
  TempVault t;
  t.put("x.xlsx", make_xlsx({{"S", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}}));
  struct Case {
    // Zero-based, so row 1 is A2. A1 keeps the number 1 from the start, which gives the text `=A1`
    // something it would show if it were wrongly computed.
    size_t row;
    std::string text;
    // Asks for text without an apostrophe: `0597` with this set ends up exactly like `'0597`
    // without it.
    bool as_text;
    // `stored` is the content the grid shows; `raw` is the input that would recreate it, with an
    // apostrophe in front where plain typing would be read as something else.
    std::string stored, raw;
    // Whether the cell is expected in the tab's `texts`, the set of cells whose content would pass
    // for a number, boolean or formula but is text.
    bool kept_as_text;
  };
  // One leading apostrophe is taken off and means text. `'0597` keeps its zero, while a bare
  // `0597` becomes the number 597. `'abc` needs no mark, so its raw form is plain `abc`. `''x`
  // stores `'x`, and its raw form needs both apostrophes, since typing `'x` would lose the one
  // that belongs to the content. A lone apostrophe leaves nothing, so the cell reads as empty.
  std::vector<Case> cases{
      {1, "'0597", false, "0597", "'0597", true},    {2, "0597", true, "0597", "'0597", true},
      {3, "0597", false, "597", "597", false},       {4, "'abc", false, "abc", "abc", false},
      {5, "''x", false, "'x", "''x", false},         {6, "'=A1", false, "=A1", "'=A1", true},
      {7, "=A1", true, "=A1", "'=A1", true},         {8, "'TRUE", false, "TRUE", "'TRUE", true},
      {9, "'", false, "", "", false},
  };
  // The edits go one after another into the same file, so each also has to leave the cells written
  // before it alone. The checks start after the last one.
  for (const auto& c : cases) xlsx::set_cells(*t.v, "x.xlsx", std::nullopt, {{c.row, 0, c.text, c.as_text}}, std::nullopt);
  Workbook wb = book_file::read_bytes("x.xlsx", t.get("x.xlsx"));
  for (const auto& c : cases) {
    // `at` gives a null pointer where the grid has no cell, which counts as empty here; the case
    // with the lone apostrophe expects an empty string either way.
    const std::string* s = wb.tabs[0].grid.at(c.row, 0);
    EXPECT_EQ(s ? *s : "", c.stored) << c.text;
    EXPECT_EQ(wb.raw(0, c.row, 0), c.raw) << c.text;
    EXPECT_EQ(wb.tabs[0].texts.count({c.row, 0}), c.kept_as_text ? 1u : 0u) << c.text;
  }
  // The text formula is no formula: nothing computes it.
  Computed comp = wb.computed(0);
  // Row index 6 is A7, the case typed as `'=A1`. Were it evaluated, it would show the 1 of A1 and
  // not its own characters.
  EXPECT_EQ(wb.display_value(0, comp, 6, 0).display(), "=A1");
  // The raw form written back changes nothing, not a byte; the number 597 set as text does.
  const std::string before = t.get("x.xlsx");
  // The flag for text is left out on purpose: the apostrophe in the raw form must be enough to
  // keep the cell as text. The empty raw form is skipped.
  for (const auto& c : cases)
    if (!c.raw.empty()) xlsx::set_cells(*t.v, "x.xlsx", std::nullopt, {{c.row, 0, c.raw}}, std::nullopt);
  EXPECT_EQ(t.get("x.xlsx"), before);
  xlsx::set_cells(*t.v, "x.xlsx", std::nullopt, {{3, 0, "'597"}}, std::nullopt);
  // Row index 3 held the number 597, whose raw form has no apostrophe. The same digits set as text
  // must read back with one, so the two kinds of cell stay distinguishable.
  EXPECT_EQ(book_file::read_bytes("x.xlsx", t.get("x.xlsx")).raw(0, 3, 0), "'597");
}

namespace {

// Serves twice: as the namespace behind the `r:` prefix in the parts, and as the stem of
// relationship types, where `rels` appends a slash and the short type name.
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Builds a relationships part from short type names such as `table`. A target starting with `http`
// is marked external; other targets are paths relative to the part that owns the relationships.
// The strings go in without escaping, so they have to be valid inside an XML attribute already.
std::string rels(const std::vector<std::array<std::string, 3>>& list) {  // id, type, target
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : list)
    out += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target + "\"" +
           (target.starts_with("http") ? " TargetMode=\"External\"" : "") + "/>";
  return out + "</Relationships>";
}

// `r` is the one-based row number as the file writes it, unlike the zero-based positions given to
// the edit functions. `cells` is finished XML and is inserted unchanged.
std::string row(int r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

// A workbook holding every kind of object that points at cells of its tab Data: formulas of the
// tab Other, defined names with a print area, a table, merged cells, hyperlinks, a conditional
// format, a data validation, a comment with its note shape, a chart in a drawing and its anchor.
std::string objects_workbook() {
  // The `r:id` values rL, rD, rV and rT have to match the relationships given for sheet1.xml
  // below. The comments have an id there too, rK, but no element here names it: a sheet finds its
  // comments through the relationship type. The headers J1 and K1 must spell the column names of
  // the table part.
  const std::string data =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
      "\"><dimension ref=\"A1:K6\"/><sheetData>" +
      row(1, "<c r=\"A1\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"J1\" t=\"inlineStr\"><is><t>name</t></is></c>"
             "<c r=\"K1\" t=\"inlineStr\"><is><t>qty</t></is></c>") +
      row(2, "<c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>10</v></c><c r=\"C2\"><f>A2+B2</f><v>11</v></c>"
             "<c r=\"J2\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"K2\"><v>1</v></c>") +
      row(3, "<c r=\"A3\"><v>2</v></c><c r=\"B3\"><v>20</v></c><c r=\"C3\"><f>A3+B3</f><v>22</v></c>"
             "<c r=\"J3\" t=\"inlineStr\"><is><t>b</t></is></c><c r=\"K3\"><v>2</v></c>") +
      row(4, "<c r=\"A4\"><v>3</v></c><c r=\"B4\"><v>30</v></c><c r=\"C4\"><f>A4+B4</f><v>33</v></c>") +
      row(5, "<c r=\"A5\"><f>SUM(B2:B4)</f><v>60</v></c>") +
      row(6, "<c r=\"A6\" t=\"inlineStr\"><is><t>go</t></is></c><c r=\"B6\" t=\"inlineStr\"><is><t>web</t></is></c>") +
      "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"D2:E3\"/></mergeCells>"
      "<conditionalFormatting sqref=\"B2:B4\"><cfRule type=\"expression\" priority=\"1\"><formula>B2&gt;15"
      "</formula></cfRule></conditionalFormatting>"
      "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"C6:C8\"><formula1>$A$2:$A$4</formula1>"
      "</dataValidation></dataValidations>"
      "<hyperlinks><hyperlink ref=\"A6\" location=\"Data!C3\"/><hyperlink ref=\"B6\" r:id=\"rL\"/></hyperlinks>"
      "<drawing r:id=\"rD\"/><legacyDrawing r:id=\"rV\"/><tableParts count=\"1\"><tablePart r:id=\"rT\"/></tableParts>"
      "</worksheet>";
  // The first three formulas name Data in three ways: a cell, a range and a quoted tab name. The
  // fourth, B3+1, names no tab and so means Other's own B3; it must stay the same whatever is done
  // to Data, and it catches an edit that moves references without asking which tab they mean.
  const std::string other = sheet_xml(row(1, "<c r=\"A1\"><f>Data!B3</f><v>20</v></c>") +
                                      row(2, "<c r=\"A2\"><f>SUM(Data!B2:B4)</f><v>60</v></c>") +
                                      row(3, "<c r=\"A3\"><f>'Data'!C3*2</f><v>44</v></c>") +
                                      row(4, "<c r=\"A4\"><f>B3+1</f><v>1</v></c>"));
  // The table starts at J, well to the right of the other cells, so inserting or deleting column B
  // shifts it whole without touching its columns.
  const std::string table = std::string("<table xmlns=\"") + kMain +
                            "\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"J1:K3\"><autoFilter ref=\"J1:K3\"/>"
                            "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"name\"/><tableColumn id=\"2\" "
                            "name=\"qty\"/></tableColumns></table>";
  // Attached to B3, which lies both in the row and in the column that the delete cases remove, so
  // either one has to drop the comment.
  const std::string comments = std::string("<comments xmlns=\"") + kMain +
                               "\"><authors><author>a</author></authors><commentList><comment ref=\"B3\" authorId=\"0\">"
                               "<text><t>note</t></text></comment></commentList></comments>";
  // The note shape repeats its cell as zero-based numbers: Row 2 and Column 1 are B3, the cell of
  // the comment. The anchor lists column, offset, row, offset for the top left corner and then for
  // the bottom right one, so it spans columns 2 to 4 and rows 1 to 5. An edit has to change the
  // indexes and leave the offsets.
  const std::string vml =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><v:shape id=\"_x0000_s1025\" type=\"#_x0000_t202\">"
      "<x:ClientData ObjectType=\"Note\"><x:Anchor>2, 15, 1, 10, 4, 15, 5, 4</x:Anchor><x:Row>2</x:Row>"
      "<x:Column>1</x:Column></x:ClientData></v:shape></xml>";
  // The anchor counts from zero as well: from column 5, row 1 to column 8, row 10, or F2 to I11.
  // Row 3 lies between its corners, so a row edit there changes its height, while an edit of
  // column B moves both corners.
  const std::string drawing =
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" + std::string(kRel) +
      "\"><xdr:twoCellAnchor><xdr:from><xdr:col>5</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0"
      "</xdr:rowOff></xdr:from><xdr:to><xdr:col>8</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>10</xdr:row><xdr:rowOff>0"
      "</xdr:rowOff></xdr:to><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" name=\"Chart 1\"/>"
      "<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
      "</xdr:xfrm><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rC\"/></a:graphicData></a:graphic>"
      "</xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>";
  // The categories read column A and the values column B, so a column edit at B must change one
  // reference and leave the other.
  const std::string chart =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea><c:barChart>"
      "<c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:cat><c:numRef><c:f>Data!$A$2:$A$4</c:f>"
      "</c:numRef></c:cat><c:val><c:numRef><c:f>Data!$B$2:$B$4</c:f></c:numRef></c:val></c:ser><c:axId val=\"1\"/>"
      "<c:axId val=\"2\"/></c:barChart><c:catAx><c:axId val=\"1\"/><c:crossAx val=\"2\"/></c:catAx><c:valAx><c:axId "
      "val=\"2\"/><c:crossAx val=\"1\"/></c:valAx></c:plotArea></c:chart></c:chartSpace>";
  // `localSheetId` is a zero-based position in the list of tabs, so 0 ties the print area to Data,
  // whereas `Vals` belongs to the whole workbook.
  const std::string workbook =
      std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
      "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Other\" sheetId=\"2\" r:id=\"rId2\"/>"
      "</sheets><definedNames><definedName name=\"Vals\">Data!$B$2:$B$4</definedName><definedName "
      "name=\"_xlnm.Print_Area\" localSheetId=\"0\">Data!$A$1:$C$5</definedName></definedNames></workbook>";
  // The part names here have to agree with the entries of the archive below. The VML part gets its
  // type from its extension, the other objects by an override each.
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Default Extension=\"vml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/tables/table1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>"
      "<Override PartName=\"/xl/comments1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>"
      "<Override PartName=\"/xl/drawings/drawing1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
      "<Override PartName=\"/xl/charts/chart1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/></Types>";
  // Relationship targets resolve against the folder of the owning part, so `../tables/table1.xml`
  // from xl/worksheets means xl/tables/table1.xml. A part added to the fixture needs its entry
  // here, a relationship from its owner and a content type.
  return sheet_fixture::make_zip({
      {"[Content_Types].xml", types},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", workbook},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "worksheet", "worksheets/sheet2.xml"}})},
      {"xl/worksheets/sheet1.xml", data},
      {"xl/worksheets/sheet2.xml", other},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels({{"rT", "table", "../tables/table1.xml"},
             {"rV", "vmlDrawing", "../drawings/vmlDrawing1.vml"},
             {"rK", "comments", "../comments1.xml"},
             {"rD", "drawing", "../drawings/drawing1.xml"},
             {"rL", "hyperlink", "https://example.com/"}})},
      {"xl/tables/table1.xml", table},
      {"xl/comments1.xml", comments},
      {"xl/drawings/vmlDrawing1.vml", vml},
      {"xl/drawings/drawing1.xml", drawing},
      {"xl/drawings/_rels/drawing1.xml.rels", rels({{"rC", "chart", "../charts/chart1.xml"}})},
      {"xl/charts/chart1.xml", chart},
  });
}

}  // namespace

// Every kind of object that points at the edited tab moves with its cells, after an insert and a
// delete of a row and of a column; what points into removed cells reads #REF! or goes with them.
TEST(XlsxEditStructural, EveryReferenceToTheTabMoves) {
  using K = Structural::Kind;
  struct Case {
    const char* what;
    Structural edit;
    // Each text is searched for literally in the named part, so attribute order and spacing count.
    // With false as the last value the text must be absent, which is how the removed objects are
    // checked.
    std::vector<std::tuple<const char*, std::string, bool>> parts;  // part, text, present
    std::map<std::string, std::string> other;                         // Other's formulas by cell
  };
  const char* data = "xl/worksheets/sheet1.xml";
  const char* wbp = "xl/workbook.xml";
  const char* tbl = "xl/tables/table1.xml";
  const char* com = "xl/comments1.xml";
  const char* vml = "xl/drawings/vmlDrawing1.vml";
  const char* drw = "xl/drawings/drawing1.xml";
  const char* cht = "xl/charts/chart1.xml";
  // A range around the edit stretches or shrinks, and one behind it moves whole. Inserting row 3
  // turns B2:B4 into B2:B5 and C6:C8 into C7:C9. The note's anchor keeps its top row 1 but its
  // bottom goes from 5 to 6. Deleting column B takes the conditional format and the B6 link with
  // it, as nothing of their ranges is left, while the name `Vals` remains and reads #REF!. The
  // rule's formula B2>15 changes with column inserts just as its range does.
  const std::vector<Case> cases{
      {"insert row 3",
       {K::InsertRow, 2},
       {{data, "<mergeCell ref=\"D2:E4\"/>", true},
        {data, "<conditionalFormatting sqref=\"B2:B5\">", true},
        {data, "<formula>B2&gt;15</formula>", true},
        {data, "<dataValidation type=\"list\" sqref=\"C7:C9\"><formula1>$A$2:$A$5</formula1>", true},
        {data, "<hyperlink ref=\"A7\" location=\"Data!C4\"/><hyperlink ref=\"B7\" r:id=\"rL\"/>", true},
        {wbp, "<definedName name=\"Vals\">Data!$B$2:$B$5</definedName>", true},
        {wbp, ">Data!$A$1:$C$6</definedName>", true},
        {tbl, "ref=\"J1:K4\"><autoFilter ref=\"J1:K4\"/>", true},
        {com, "<comment ref=\"B4\"", true},
        {vml, "<x:Anchor>2, 15, 1, 10, 4, 15, 6, 4</x:Anchor><x:Row>3</x:Row><x:Column>1</x:Column>", true},
        {drw, "<xdr:row>1</xdr:row>", true},
        {drw, "<xdr:row>11</xdr:row>", true},
        {cht, "<c:f>Data!$A$2:$A$5</c:f>", true},
        {cht, "<c:f>Data!$B$2:$B$5</c:f>", true}},
       {{"A1", "=Data!B4"}, {"A2", "=SUM(Data!B2:B5)"}, {"A3", "='Data'!C4*2"}, {"A4", "=B3+1"}}},
      {"delete row 3",
       {K::RemoveRow, 2},
       {{data, "<mergeCell ref=\"D2:E2\"/>", true},
        {data, "<conditionalFormatting sqref=\"B2:B3\">", true},
        {data, "<dataValidation type=\"list\" sqref=\"C5:C7\"><formula1>$A$2:$A$3</formula1>", true},
        {data, "<hyperlink ref=\"A5\" location=\"#REF!\"/><hyperlink ref=\"B5\" r:id=\"rL\"/>", true},
        {wbp, "<definedName name=\"Vals\">Data!$B$2:$B$3</definedName>", true},
        {wbp, ">Data!$A$1:$C$4</definedName>", true},
        {tbl, "ref=\"J1:K2\"><autoFilter ref=\"J1:K2\"/>", true},
        {com, "<comment ", false},
        {vml, "<v:shape", false},
        {drw, "<xdr:row>9</xdr:row>", true},
        {cht, "<c:f>Data!$B$2:$B$3</c:f>", true}},
       {{"A1", "=#REF!"}, {"A2", "=SUM(Data!B2:B3)"}, {"A3", "=#REF!*2"}, {"A4", "=B3+1"}}},
      {"insert column B",
       {K::InsertCol, 1},
       {{data, "<mergeCell ref=\"E2:F3\"/>", true},
        {data, "<conditionalFormatting sqref=\"C2:C4\">", true},
        {data, "<formula>C2&gt;15</formula>", true},
        {data, "<dataValidation type=\"list\" sqref=\"D6:D8\"><formula1>$A$2:$A$4</formula1>", true},
        {data, "<hyperlink ref=\"A6\" location=\"Data!D3\"/><hyperlink ref=\"C6\" r:id=\"rL\"/>", true},
        {wbp, "<definedName name=\"Vals\">Data!$C$2:$C$4</definedName>", true},
        {wbp, ">Data!$A$1:$D$5</definedName>", true},
        {tbl, "ref=\"K1:L3\"><autoFilter ref=\"K1:L3\"/>", true},
        {com, "<comment ref=\"C3\"", true},
        {vml, "<x:Anchor>3, 15, 1, 10, 5, 15, 5, 4</x:Anchor><x:Row>2</x:Row><x:Column>2</x:Column>", true},
        {drw, "<xdr:col>6</xdr:col>", true},
        {drw, "<xdr:col>9</xdr:col>", true},
        {cht, "<c:f>Data!$A$2:$A$4</c:f>", true},
        {cht, "<c:f>Data!$C$2:$C$4</c:f>", true}},
       {{"A1", "=Data!C3"}, {"A2", "=SUM(Data!C2:C4)"}, {"A3", "='Data'!D3*2"}, {"A4", "=B3+1"}}},
      {"delete column B",
       {K::RemoveCol, 1},
       {{data, "<mergeCell ref=\"C2:D3\"/>", true},
        {data, "<conditionalFormatting", false},
        {data, "<dataValidation type=\"list\" sqref=\"B6:B8\"><formula1>$A$2:$A$4</formula1>", true},
        {data, "<hyperlink ref=\"A6\" location=\"Data!B3\"/></hyperlinks>", true},
        {wbp, "<definedName name=\"Vals\">#REF!</definedName>", true},
        {wbp, ">Data!$A$1:$B$5</definedName>", true},
        {tbl, "ref=\"I1:J3\"><autoFilter ref=\"I1:J3\"/>", true},
        {com, "<comment ", false},
        {vml, "<v:shape", false},
        {drw, "<xdr:col>4</xdr:col>", true},
        {drw, "<xdr:col>7</xdr:col>", true},
        {cht, "<c:f>#REF!</c:f>", true}},
       {{"A1", "=#REF!"}, {"A2", "=SUM(#REF!)"}, {"A3", "='Data'!B3*2"}, {"A4", "=B3+1"}}},
  };
  const std::string pkg = objects_workbook();
  // Lives outside the loop, unlike the vaults, because the edited files have to last until the
  // script reads them after all cases.
  norv::test_support::TempDir kept("norv-objects-kept");
  std::string manifest;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TempVault t;
    t.put("o.xlsx", pkg);
    // Turns a refused edit into a failure with its label and goes on, so the remaining cases still
    // run. The refused case writes no file and gets no manifest line, so the script does not look
    // for it.
    try {
      xlsx::structural(*t.v, "o.xlsx", std::string("Data"), c.edit, std::nullopt);
    } catch (const norv::Error& e) {
      ADD_FAILURE() << c.what << ": " << e.message();
      continue;
    }
    const std::string after = t.get("o.xlsx");
    for (const auto& [name, text, present] : c.parts)
      EXPECT_EQ(part(after, name).find(text) != std::string::npos, present)
          << c.what << ": " << name << (present ? " lacks " : " still has ") << text << "\n" << part(after, name);
    Workbook wb = book_file::read_bytes("o.xlsx", after);
    for (const auto& [cell, text] : c.other) {
      // Dereferenced without a check, because the cell names come from the table above and are
      // well formed. Tab index 1 is Other.
      auto p = *readers::parse_cell_name(cell);
      const std::string* got = wb.tabs[1].grid.at(p.first, p.second);
      EXPECT_EQ(got ? *got : "", text) << c.what << ": Other!" << cell;
    }
    const std::string file = std::to_string(i) + ".xlsx";
    // The stream is a temporary that flushes and closes at the end of the statement, so the file
    // is complete before the script opens it.
    std::ofstream(kept.abs(file), std::ios::binary) << after;
    // One line per file: its name, a tab, and the label of the case, which tells the script what
    // edit it is looking at.
    manifest += file + "\t" + c.what + "\n";
  }
  // Another reader finds the objects where they moved to.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) {
    // Without the Python module the test ends here and still passes on the checks made above; this
    // message is the sole sign that the second reader did not run.
    std::printf("openpyxl is not installed: the edited files were not read by another reader\n");
    return;
  }
  std::ofstream(kept.abs("manifest")) << manifest;
  const std::string script = std::string(NORV_SOURCE_DIR) + "/core/tests/sheet/objects_oracle.py";
  const std::string out = kept.abs("oracle.out");
  // Changes into the folder first, so the bare file names in the manifest resolve. Error output
  // joins the normal output, so a Python traceback also lands in the failure message below.
  const int rc = std::system(("cd '" + kept.str() + "' && /usr/bin/python3 '" + script + "' manifest > '" + out + "' 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(rc, 0) << ss.str();
}

// Each refusal is checked for its exact message and for a file left byte for byte as it was, so an
// edit has to find the obstacle before it stores anything.
TEST(XlsxEditStructural, RefusesWhatItCannotMove) {
  using K = Structural::Kind;
  struct Case {
    Structural edit;
    std::string message;
  };
  const std::string pkg = objects_workbook();
  // The table covers J1:K3. InsertCol at 10 would open a column in front of K, between the two
  // table columns; RemoveCol at 9 would take J; RemoveRow at 0 would take the header row. The same
  // kinds of edit at column B succeed in the test above, so it is the position that decides.
  for (const auto& c : std::vector<Case>{
           {{K::InsertCol, 10},
            "cannot safely edit o.xlsx: the edit would insert a column of the table `T` (J1:K3), whose columns the "
            "table names; edit it in a spreadsheet program instead"},
           {{K::RemoveCol, 9},
            "cannot safely edit o.xlsx: the edit would remove a column of the table `T` (J1:K3), whose columns the "
            "table names; edit it in a spreadsheet program instead"},
           {{K::RemoveRow, 0},
            "cannot safely edit o.xlsx: the edit would remove the header row of the table `T` (J1:K3); edit it in a "
            "spreadsheet program instead"},
       }) {
    TempVault t;
    t.put("o.xlsx", pkg);
    EXPECT_EQ(message_of([&] { xlsx::structural(*t.v, "o.xlsx", std::string("Data"), c.edit, std::nullopt); }), c.message);
    EXPECT_EQ(t.get("o.xlsx"), pkg);
  }
  // A multi-cell array formula or a data table cut through, and a reference through several tabs
  // that ends at the edited one.
  TempVault t;
  // Just A1 stands in the sheet, but its `ref` claims A1:A3. Removing row 2 therefore cuts the
  // array although that row has no cell of its own.
  t.put("a.xlsx", make_xlsx({{"S", sheet_xml(row(1, "<c r=\"A1\"><f t=\"array\" ref=\"A1:A3\">B1:B3*2</f><v>0</v></c>"))}}));
  // The formula stands on S and its reference S:T!B1 takes in B1 on both tabs. Moving the cell on
  // S alone could not be expressed in a single reference of this form.
  t.put("d.xlsx", make_xlsx({{"S", sheet_xml(row(5, "<c r=\"A5\"><f>SUM(S:T!B1)</f><v>0</v></c>"))}, {"T", sheet_xml("")}}));
  const std::string before = t.get("a.xlsx"), before_d = t.get("d.xlsx");
  EXPECT_EQ(message_of([&] { xlsx::structural(*t.v, "a.xlsx", std::nullopt, Structural{K::RemoveRow, 1}, std::nullopt); }),
            "cannot safely edit a.xlsx: the edit would cut through the array formula over A1:A3, whose cells change only "
            "all together; edit it in a spreadsheet program instead");
  EXPECT_EQ(message_of([&] { xlsx::structural(*t.v, "d.xlsx", std::nullopt, Structural{K::InsertRow, 3}, std::nullopt); }),
            "invalid edit: the reference through several tabs in `=SUM(S:T!B1)` passes `S`, and the edit cannot move "
            "it");
  EXPECT_EQ(t.get("a.xlsx"), before);
  EXPECT_EQ(t.get("d.xlsx"), before_d);
  // Rows below the array move it whole.
  xlsx::structural(*t.v, "a.xlsx", std::nullopt, Structural{K::InsertRow, 0}, std::nullopt);
  // With the new row above it, both the range the array fills and the range it reads move by one:
  // A1:A3 to A2:A4 and B1:B3 to B2:B4.
  EXPECT_NE(part(t.get("a.xlsx"), "xl/worksheets/sheet1.xml").find("ref=\"A2:A4\">B2:B4*2</f>"), std::string::npos);
}

// A table part keeps its own copy of the header texts, so setting a header cell has to change two
// parts together. The test sets K1, the header of `qty`, and looks at the column names in the
// table part.
TEST(XlsxEdit, SettingATableHeaderRenamesItsColumn) {
  struct Case {
    std::string text;
    bool as_text;
    // The name as it appears in the XML, so `a<b` is expected in its escaped form.
    std::string name;
  };
  // The name follows the content the cell ends up with, not the typed characters: `'0597` loses
  // its apostrophe and `true` becomes TRUE. An empty header gets a name from its position,
  // Column2. `NAME` collides with the neighbouring `name` and takes a number. `=x` is accepted
  // because it is flagged as text; an unflagged formula is refused at the end of the test.
  for (const auto& c : std::vector<Case>{{"amount", false, "amount"},
                                         {"2024", false, "2024"},
                                         {"'0597", false, "0597"},
                                         {"true", false, "TRUE"},
                                         {"", false, "Column2"},
                                         {"NAME", false, "NAME2"},  // names are unique, letter case aside
                                         {"a<b", false, "a&lt;b"},
                                         {"=x", true, "=x"}}) {
    TempVault t;
    t.put("o.xlsx", objects_workbook());
    xlsx::set_cells(*t.v, "o.xlsx", std::string("Data"), {{0, 10, c.text, c.as_text}}, std::nullopt);
    const std::string tp = part(t.get("o.xlsx"), "xl/tables/table1.xml");
    EXPECT_NE(tp.find("<tableColumn id=\"2\" name=\"" + c.name + "\"/>"), std::string::npos) << c.text << "\n" << tp;
    // The neighbour has to keep its name even in the case of `NAME`: the column being edited gives
    // way.
    EXPECT_NE(tp.find("<tableColumn id=\"1\" name=\"name\"/>"), std::string::npos) << c.text;
  }
  // A cell below the header changes no name; a formula is no name.
  TempVault t;
  const std::string pkg = objects_workbook();
  t.put("o.xlsx", pkg);
  xlsx::set_cells(*t.v, "o.xlsx", std::string("Data"), {{1, 10, "5"}}, std::nullopt);
  // K2 is a data cell, so the table part must come out identical, not merely equivalent.
  EXPECT_EQ(part(t.get("o.xlsx"), "xl/tables/table1.xml"), part(pkg, "xl/tables/table1.xml"));
  EXPECT_EQ(message_of([&] { xlsx::set_cells(*t.v, "o.xlsx", std::string("Data"), {{0, 9, "=1+1"}}, std::nullopt); }),
            "invalid cell: J1 is the header of the column `name` of the table `T`, which holds its name, not a formula");
}

// How a row inserted at row 3 of Data moves the references of formulas, on Data and elsewhere.
TEST(XlsxEditStructural, FormulaReferencesMoveByTheTabTheyName) {
  struct Case {
    const char* tab;  // where the formula stands
    // Written without the leading `=`, as the file stores formulas; the comparison adds it for the
    // text the grid returns.
    std::string before, after;
  };
  // A tab name matches whatever its letter case and keeps its spelling. Whole columns, quoted
  // strings, references into another workbook and Other's own cells stay. A1048576 is in the last
  // row a sheet can have, so it is pushed off and reads #REF!. LOG10 could pass for a cell name
  // but is a function here. `T[@qty]` names a column and has no row to move. In the last case
  // A1:A2 ends above the new row and stays, while A3:A4 starts at it and moves whole.
  const std::vector<Case> cases{
      {"Other", "Data!A1+Data!A5", "Data!A1+Data!A6"},
      {"Other", "data!A5", "data!A6"},
      {"Other", "Data!$A$5*2", "Data!$A$6*2"},
      {"Other", "'Data'!A2:B5", "'Data'!A2:B6"},
      {"Other", "SUM(Data!3:4)", "SUM(Data!4:5)"},
      {"Other", "SUM(Data!A:A)", "SUM(Data!A:A)"},
      {"Other", "\"Data!A5\"&Data!A5", "\"Data!A5\"&Data!A6"},
      {"Other", "A5+B5", "A5+B5"},
      {"Other", "[1]Data!A5", "[1]Data!A5"},
      {"Other", "Data!A1048576", "#REF!"},
      {"Other", "LOG10(Data!A5)", "LOG10(Data!A6)"},
      {"Data", "A5+Data!A5+Other!A5", "A6+Data!A6+Other!A5"},
      {"Data", "T[@qty]*A5", "T[@qty]*A6"},
      {"Data", "SUM(A1:A2,A3:A4)", "SUM(A1:A2,A4:A5)"},
  };
  std::string data_rows, other_rows;
  // Counts the formulas per tab so each gets its own row in column C. Those on Data start at index
  // 10, below the inserted row and clear of the cells they refer to; those on Other start at 0.
  size_t on_data = 0, on_other = 0;
  for (const auto& c : cases) {
    const bool data = std::string(c.tab) == "Data";
    const size_t r = data ? 10 + on_data++ : on_other++;
    const std::string cell = "C" + std::to_string(r + 1);
    // Escaping is needed because one of the formulas contains quotes and the `&` operator, which
    // would break the XML as it stands.
    std::string x = "<c r=\"" + cell + "\"><f>" + norv::sheet::xml::escape(c.before) + "</f></c>";
    (data ? data_rows : other_rows) += row(int(r + 1), x);
  }
  TempVault t;
  t.put("f.xlsx", make_xlsx({{"Data", sheet_xml(data_rows)}, {"Other", sheet_xml(other_rows)}}));
  xlsx::structural(*t.v, "f.xlsx", std::string("Data"), Structural{Structural::Kind::InsertRow, 2}, std::nullopt);
  Workbook wb = book_file::read_bytes("f.xlsx", t.get("f.xlsx"));
  // The second loop hands out rows in the same order as the first, so the counters have to start
  // again from zero.
  on_data = on_other = 0;
  for (const auto& c : cases) {
    const bool data = std::string(c.tab) == "Data";
    // 11 where the first loop used 10: the edit inserted a row above the formulas on Data, so they
    // stand one lower. Other was not edited, and its formulas keep their rows.
    const size_t r = data ? 11 + on_data++ : on_other++;
    const std::string* got = wb.tabs[data ? 0 : 1].grid.at(r, 2);
    EXPECT_EQ(got ? *got : "", "=" + c.after) << c.tab << ": " << c.before;
  }
}

// The ranges extensions keep as element text (sparklines here) move with their cells, and go
// with them, leaving no empty list behind.
TEST(XlsxEditStructural, ExtensionRangesMoveOrGo) {
  // The sparkline reads A1:B1 and is drawn in C1. Both ranges are the text of elements and not
  // attributes, so an edit that handles just `ref` and `sqref` attributes would miss them.
  const std::string sheet =
      std::string("<worksheet xmlns=\"") + kMain +
      "\" xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
      "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"><sheetData>" +
      row(1, "<c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>") +
      "</sheetData><extLst><ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\"><x14:sparklineGroups><x14:sparklineGroup>"
      "<x14:colorSeries rgb=\"FF376092\"/><x14:sparklines><x14:sparkline><xm:f>S!A1:B1</xm:f><xm:sqref>C1</xm:sqref>"
      "</x14:sparkline></x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext></extLst></worksheet>";
  struct Case {
    Structural edit;
    std::string want;
  };
  // A column inserted in front moves the source to B1:C1 and the place to D1. Removing column
  // index 2 takes away C1, where the sparkline is drawn; its list, group and the groups element
  // around it must go too, leaving the bare `ext` element.
  for (const auto& c : std::vector<Case>{
           {{Structural::Kind::InsertCol, 0}, "<xm:f>S!B1:C1</xm:f><xm:sqref>D1</xm:sqref>"},
           {{Structural::Kind::RemoveCol, 2},
            "<extLst><ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\"></ext></extLst>"},
       }) {
    TempVault t;
    t.put("x.xlsx", make_xlsx({{"S", sheet}}));
    xlsx::structural(*t.v, "x.xlsx", std::nullopt, c.edit, std::nullopt);
    const std::string got = part(t.get("x.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}
