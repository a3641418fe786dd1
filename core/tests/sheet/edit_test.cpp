// Tests of in-place xlsx edits: the guard, cells, tabs, rows and columns, and recomputed results.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/xlsx_edit.hpp"
#include "core/sheet/zip.hpp"
#include "core/tests/sheet/fixture.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

using namespace norv::sheet;
using sheet_fixture::make_xlsx;
using sheet_fixture::make_zip;
using sheet_fixture::sheet_xml;
using sheet_fixture::message_of;
using sheet_fixture::part;
namespace fs = std::filesystem;

namespace {

struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-sheet") {}
};

}  // namespace

TEST(XlsxGuard, TagCountsAndLostParts) {
  EXPECT_EQ(xlsx::tag_count("<?xml?><!-- c --><a><b/><![CDATA[<x]]></a><"), 3u);
  xlsx::RoundtripReport r;
  r.dropped = {"xl/worksheets/sheet9.xml", "xl/media/b.png", "customXml/a.xml"};
  r.kept = {{"xl/worksheets/sheet1.xml", 10, 2}, {"xl/drawings/d.xml", 5, 4}, {"xl/x.xml", 3, 9}};
  EXPECT_EQ(r.lost(), (std::vector<std::string>{"customXml/a.xml", "xl/drawings/d.xml", "xl/media/b.png"}));
  std::string pkg = make_xlsx({{"S", sheet_xml("")}});
  EXPECT_TRUE(xlsx::roundtrip_report(pkg).lost().empty());
  EXPECT_TRUE(xlsx::roundtrip_report(pkg).dropped.empty());
  EXPECT_EQ(message_of([] { xlsx::package_tag_counts("nope"); }).rfind("invalid workbook: not a readable package: ", 0), 0u);
}

TEST(XlsxEdit, RefusesOtherFormatsByExtension) {
  TempVault t;
  for (const char* name : {"a.ods", "a.xls", "a.xlsb"}) {
    t.put(name, "whatever");
    std::string m = message_of([&] { xlsx::set_cells(*t.v, name, std::nullopt, {{0, 0, "1"}}, std::nullopt); });
    std::string ext = std::string(name).substr(1);
    EXPECT_EQ(m.rfind(std::string("cannot safely edit ") + name + ": " + ext + " is a format", 0), 0u) << m;
  }
}

TEST(XlsxEdit, SetsCellsInPlace) {
  TempVault t;
  std::string sheet = sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c><c r=\"D1\" s=\"3\"><f>FOO(A1)</f><v>5</v></c>"
      "<c r=\"E1\"><f>Other!A1</f><v>7</v></c><c r=\"F1\"><f>A1+B1</f><v>0</v></c></row><row r=\"3\"/>");
  std::string other = sheet_xml("<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c></row>");
  std::string pkg = make_xlsx({{"Data", sheet}, {"Other", other}});
  t.put("b.xlsx", pkg);
  std::string hash = t.v->write(std::string("x.md"), "x", std::nullopt);  // the index exists
  (void)hash;
  std::string h = xlsx::set_cells(*t.v, "b.xlsx", std::nullopt,
                                  {{0, 0, "10"}, {0, 2, "=A1*2"}, {2, 1, "true"}, {4, 0, "#n/a"}, {0, 6, "nan"},
                                   {0, 7, " 5"}, {0, 8, "="}, {0, 9, "=1/0"}},
                                  std::nullopt);
  std::string after = t.get("b.xlsx");
  EXPECT_EQ(h, norv::write::hash_bytes(after));
  // Every other part is unchanged, but that the workbook is marked to be recalculated when next
  // opened: D1 reads an edited cell through a function the engine lacks.
  for (const char* name : {"xl/worksheets/sheet2.xml", "xl/_rels/workbook.xml.rels", "_rels/.rels"})
    EXPECT_EQ(part(after, name), part(pkg, name)) << name;
  std::string wb_part = part(pkg, "xl/workbook.xml");
  wb_part.insert(wb_part.find("</workbook>"), "<calcPr fullCalcOnLoad=\"1\"/>");
  EXPECT_EQ(part(after, "xl/workbook.xml"), wb_part);
  Workbook wb = book_file::read_bytes("b.xlsx", after);
  const auto& g = sheet_fixture::texts(wb.tabs[0].grid);
  EXPECT_EQ(g[0][0], "10");
  EXPECT_EQ(g[0][2], "=A1*2");
  EXPECT_EQ(g[2][1], "true");
  EXPECT_EQ(g[4][0], "#N/A");
  EXPECT_EQ(g[0][6], "nan");
  EXPECT_EQ(g[0][7], " 5");
  EXPECT_EQ(g[0][8], "=");
  // Results the engine computed are stored; the others keep what the file had.
  EXPECT_EQ(wb.tabs[0].cached.at({0, 2}), Value(20.0));
  EXPECT_EQ(wb.tabs[0].cached.at({0, 5}), Value(12.0));
  EXPECT_EQ(wb.tabs[0].cached.at({0, 3}), Value(5.0));
  // A formula that reads no edited cell keeps the result the file stored, right or not.
  EXPECT_EQ(wb.tabs[0].cached.at({0, 4}), Value(7.0));
  // A computed spreadsheet error is stored as an error, and reads back as one.
  EXPECT_EQ(wb.tabs[0].cached.at({0, 9}), Value::error("#DIV/0!"));
  // The style of an edited cell stays.
  EXPECT_NE(part(after, "xl/worksheets/sheet1.xml").find("<c r=\"D1\" s=\"3\">"), std::string::npos);

  // A stale expected hash changes nothing.
  std::string m = message_of([&] { xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{0, 0, "1"}}, std::string(64, '0')); });
  EXPECT_EQ(m, "b.xlsx changed on disk (current hash " + h + ")");
  EXPECT_EQ(t.get("b.xlsx"), after);
  EXPECT_EQ(message_of([&] { xlsx::set_cells(*t.v, "b.xlsx", std::string("Nope"), {{0, 0, "1"}}, std::nullopt); }),
            "invalid tab: no worksheet `Nope` in b.xlsx; it has `Data`, `Other`");
}

TEST(XlsxEdit, TabsMapToPartsByRelationshipNotPosition) {
  TempVault t;
  // The first tab's worksheet is the second part, as after a chart sheet was moved.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string pkg = make_zip(
      {{"xl/workbook.xml", "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet name=\"Chart\" r:id=\"c\"/><sheet name=\"A\" "
                           "r:id=\"a\"/><sheet name=\"B\" r:id=\"b\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"c\" Type=\"" + rel + "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
        "<Relationship Id=\"b\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"a\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
        "<Relationship Id=\"k\" Type=\"" + rel + "/calcChain\" Target=\"calcChain.xml\"/></Relationships>"},
       {"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
       {"xl/worksheets/sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
       {"xl/worksheets/sheet2.xml", sheet_xml("")},
       {"xl/calcChain.xml", "<calcChain><c r=\"A1\" i=\"1\"/></calcChain>"},
       {"[Content_Types].xml", "<Types><Override PartName=\"/xl/calcChain.xml\" ContentType=\"x\"/></Types>"}});
  t.put("b.xlsx", pkg);
  xlsx::set_cells(*t.v, "b.xlsx", std::string("A"), {{1, 1, "hi"}}, std::nullopt);
  Workbook wb = book_file::read_bytes("b.xlsx", t.get("b.xlsx"));
  ASSERT_EQ(wb.tabs.size(), 3u);
  EXPECT_EQ(wb.tabs[0].grid.rows, 0u);
  EXPECT_EQ(sheet_fixture::texts(wb.tabs[1].grid)[1][1], "hi");
  EXPECT_EQ(sheet_fixture::texts(wb.tabs[2].grid)[0][0], "1");
  EXPECT_EQ(message_of([&] { xlsx::set_cells(*t.v, "b.xlsx", std::string("Chart"), {{0, 0, "1"}}, std::nullopt); }),
            "invalid tab: `Chart` is not a worksheet, so its cells cannot be edited");
  // The calculation chain would name stale cells: it goes, with its relationship and content type.
  std::string after = t.get("b.xlsx");
  EXPECT_EQ(part(after, "xl/calcChain.xml"), "(missing)");
  EXPECT_EQ(part(after, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
  EXPECT_EQ(part(after, "[Content_Types].xml"), "<Types></Types>");
}

TEST(XlsxEdit, InsertsAndRemovesRowsAndColumns) {
  TempVault t;
  std::string sheet = sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><f>A3*2</f><v>6</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><f>SUM(A1:A3)+Other!A2</f><v>6</v></c></row>");
  std::string pkg = make_xlsx({{"Data", sheet}, {"Other", sheet_xml("")}});
  t.put("b.xlsx", pkg);
  auto grid = [&] { return sheet_fixture::texts(book_file::read_bytes("b.xlsx", t.get("b.xlsx")).tabs[0].grid); };

  xlsx::structural(*t.v, "b.xlsx", std::nullopt, Structural{Structural::Kind::InsertRow, 1}, std::nullopt);
  auto g = grid();
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0][2], "=A4*2");
  EXPECT_EQ(g[1][0], "");
  EXPECT_EQ(g[2][0], "2");
  EXPECT_EQ(g[3][1], "=SUM(A1:A4)+Other!A2");
  EXPECT_EQ(book_file::read_bytes("b.xlsx", t.get("b.xlsx")).tabs[0].cached.at({3, 1}), Value(6.0));

  xlsx::structural(*t.v, "b.xlsx", std::nullopt, Structural{Structural::Kind::RemoveRow, 3}, std::nullopt);
  g = grid();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0][2], "=#REF!*2");

  xlsx::structural(*t.v, "b.xlsx", std::nullopt, Structural{Structural::Kind::InsertCol, 0}, std::nullopt);
  g = grid();
  EXPECT_EQ(g[0][1], "1");
  EXPECT_EQ(g[0][3], "=#REF!*2");
  xlsx::structural(*t.v, "b.xlsx", std::nullopt, Structural{Structural::Kind::RemoveCol, 1}, std::nullopt);
  g = grid();
  EXPECT_EQ(g[0][0], "");
  EXPECT_EQ(g[0][2], "=#REF!*2");
  EXPECT_EQ(part(t.get("b.xlsx"), "xl/worksheets/sheet2.xml"), part(pkg, "xl/worksheets/sheet2.xml"));

  // A merged range whose cells all go goes with them, and so does the list it leaves empty.
  std::string merged = sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><mergeCells count=\"1\"><mergeCell "
                                 "ref=\"A2:B2\"/></mergeCells><sheetData>");
  t.put("m.xlsx", make_xlsx({{"M", merged}}));
  xlsx::structural(*t.v, "m.xlsx", std::nullopt, Structural{Structural::Kind::RemoveRow, 1}, std::nullopt);
  EXPECT_EQ(part(t.get("m.xlsx"), "xl/worksheets/sheet1.xml").find("<mergeCell"), std::string::npos);
}

TEST(XlsxEdit, AFormulaOverTextKeepsNoTextAsItsResult) {
  TempVault t;
  std::string sheet = sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>");
  t.put("b.xlsx", make_xlsx({{"S", sheet}}, "<sst><si><t>word</t></si></sst>"));
  xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{0, 0, "=FOO()"}, {0, 1, "=1+1"}}, std::nullopt);
  Workbook wb = book_file::read_bytes("b.xlsx", t.get("b.xlsx"));
  EXPECT_EQ(sheet_fixture::texts(wb.tabs[0].grid)[0][0], "=FOO()");
  EXPECT_EQ(wb.tabs[0].cached.at({0, 0}), Value());
  EXPECT_EQ(wb.tabs[0].cached.at({0, 1}), Value(2.0));
}

TEST(XlsxEdit, OnlyTheEditedCellsDependantsGetNewResults) {
  TempVault t;
  // B1 and C1 read A1, one through the other; D1 and E1 read nothing edited, and hold results this
  // engine would compute otherwise (MONTH(1) in the 1900 system) or write otherwise (the error).
  const std::string d1 = "<c r=\"D1\" s=\"1\"><f>MONTH(1)</f><v>1</v></c>";
  const std::string e1 = "<c r=\"E1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>";
  std::string data = sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1+1</f><v>2</v></c>"
                               "<c r=\"C1\"><f>B1*10</f><v>20</v></c>" + d1 + e1 + "</row>");
  std::string other = sheet_xml("<row r=\"1\"><c r=\"A1\"><f>Data!C1+1</f><v>21</v></c>"
                                "<c r=\"B1\"><f>FOO(Data!A1)</f><v>5</v></c><c r=\"C1\"><f>MONTH(1)</f><v>1</v></c></row>");
  std::string pkg = make_xlsx({{"Data", data}, {"Other", other}});
  t.put("b.xlsx", pkg);

  // Set to the value it holds: not a byte changes.
  std::string h0 = norv::write::hash_bytes(pkg);
  EXPECT_EQ(xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{0, 0, "1"}}, std::nullopt), h0);
  EXPECT_EQ(t.get("b.xlsx"), pkg);
  EXPECT_EQ(xlsx::set_cells(*t.v, "b.xlsx", std::string("Other"), {{0, 0, "=Data!C1+1"}}, std::nullopt), h0);
  EXPECT_EQ(t.get("b.xlsx"), pkg);

  xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{0, 0, "5"}}, std::nullopt);
  std::string after = t.get("b.xlsx");
  Workbook wb = book_file::read_bytes("b.xlsx", after);
  EXPECT_EQ(wb.tabs[0].cached.at({0, 1}), Value(6.0));
  EXPECT_EQ(wb.tabs[0].cached.at({0, 2}), Value(60.0));
  // A dependant on another tab is stored there.
  EXPECT_EQ(wb.tabs[1].cached.at({0, 0}), Value(61.0));
  // A dependant the engine cannot compute keeps its result, and the workbook asks to be
  // recalculated when next opened.
  EXPECT_EQ(wb.tabs[1].cached.at({0, 1}), Value(5.0));
  EXPECT_NE(part(after, "xl/workbook.xml").find("<calcPr fullCalcOnLoad=\"1\"/></workbook>"), std::string::npos);
  // Every other cell keeps its bytes.
  const std::string sheet1 = part(after, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet1.find(d1 + e1), std::string::npos) << sheet1;
  EXPECT_NE(part(after, "xl/worksheets/sheet2.xml").find("<c r=\"C1\"><f>MONTH(1)</f><v>1</v></c>"), std::string::npos);
}

// The results an edit stores are numbers in the workbook's own date system: in a 1904 workbook a
// date's serial counts from 1904-01-01, as the program that opens the file reads it.
TEST(XlsxEdit, StoresResultsInTheWorkbooksDateSystem) {
  struct Case {
    const char* cell;
    const char* in1900;
    const char* in1904;
  };
  // A1 is the date of serial 1; B1 (5, set to 6) is read as a number, and as a date's serial.
  const std::vector<Case> cases = {
      {"<c r=\"C1\" s=\"1\"><f>B1+A1</f><v>6</v></c>", "7", "7"},
      {"<c r=\"D1\"><f>DAY(B1)</f><v>0</v></c>", "6", "7"},
      {"<c r=\"E1\"><f>B1*0+DATE(2000,1,1)</f><v>0</v></c>", "36526", "35064"},
  };
  std::string row = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\"><v>5</v></c>";
  for (const auto& c : cases) row += c.cell;
  row += "</row>";
  const std::string styles = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  for (bool mac : {false, true}) {
    TempVault t;
    t.put("d.xlsx", make_xlsx({{"S", sheet_xml(row)}}, "", styles, mac ? "<workbookPr date1904=\"1\"/>" : ""));
    xlsx::set_cells(*t.v, "d.xlsx", std::nullopt, {{0, 1, "6"}}, std::nullopt);
    const std::string sheet = part(t.get("d.xlsx"), "xl/worksheets/sheet1.xml");
    for (const auto& c : cases) {
      const char* want = mac ? c.in1904 : c.in1900;
      std::string cell = c.cell;
      cell.replace(cell.rfind("<v>") + 3, cell.rfind("</v>") - cell.rfind("<v>") - 3, want);
      EXPECT_NE(sheet.find(cell), std::string::npos)
          << cell << (mac ? " in the 1904 system" : " in the 1900 system") << "\n" << sheet;
    }
  }
}

TEST(XlsxEdit, MarksTheWorkbookForRecalculationInItsCalculationProperties) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const auto& k : {
           Case{"<workbook><sheets/></workbook>", "<workbook><sheets/><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
           Case{"<workbook><sheets/><calcPr calcId=\"191029\"/></workbook>",
                "<workbook><sheets/><calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>"},
           Case{"<workbook><calcPr fullCalcOnLoad='0' calcId=\"1\"></calcPr></workbook>",
                "<workbook><calcPr fullCalcOnLoad='1' calcId=\"1\"></calcPr></workbook>"},
           // calcPr goes before the elements that follow it in a workbook part, prefixed as its root.
           Case{"<x:workbook xmlns:x=\"u\"><x:sheets/><x:definedNames/><x:fileRecoveryPr/><x:extLst/></x:workbook>",
                "<x:workbook xmlns:x=\"u\"><x:sheets/><x:definedNames/><x:calcPr fullCalcOnLoad=\"1\"/><x:fileRecoveryPr/>"
                "<x:extLst/></x:workbook>"},
       })
    EXPECT_EQ(xlsx::with_full_calc_on_load(k.in, "xl/workbook.xml"), k.want) << k.in;
}

TEST(XlsxEdit, RefusesACellOfAMultiCellArrayFormula) {
  TempVault t;
  std::string sheet = sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"array\" ref=\"B1:B2\">A1:A2*2</f><v>2</v></c>"
      "<c r=\"C1\"><f t=\"array\" ref=\"C1\">SUM(A1:A2*2)</f><v>6</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><v>4</v></c><c r=\"C2\"><f>B2*10</f><v>40</v></c></row>");
  std::string pkg = make_xlsx({{"S", sheet}});
  t.put("b.xlsx", pkg);
  for (size_t row : {0, 1}) {
    std::string m = message_of([&] { xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{row, 1, "7"}}, std::nullopt); });
    EXPECT_EQ(m, "invalid cell: B" + std::to_string(row + 1) +
                     " is part of the array formula over B1:B2, whose cells change only all together; it cannot be set "
                     "on its own");
    EXPECT_EQ(t.get("b.xlsx"), pkg);
  }
  // An edit the arrays read stores every member of them; an array formula of one cell computes
  // over whole ranges too.
  // A formula reading an array's cell reads its new member.
  xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{1, 0, "5"}}, std::nullopt);
  Workbook wb = book_file::read_bytes("b.xlsx", t.get("b.xlsx"));
  EXPECT_EQ(wb.tabs[0].cached.at({0, 1}), Value(2.0));
  EXPECT_EQ(sheet_fixture::texts(wb.tabs[0].grid)[1][1], "10");
  EXPECT_NE(part(t.get("b.xlsx"), "xl/worksheets/sheet1.xml").find("<c r=\"B2\"><v>10</v></c>"), std::string::npos);
  EXPECT_EQ(wb.tabs[0].cached.at({0, 2}), Value(12.0));
  EXPECT_EQ(wb.tabs[0].cached.at({1, 2}), Value(100.0));
  EXPECT_EQ(part(t.get("b.xlsx"), "xl/workbook.xml").find("calcPr"), std::string::npos);
  xlsx::set_cells(*t.v, "b.xlsx", std::nullopt, {{0, 2, "=A1"}}, std::nullopt);
  EXPECT_EQ(sheet_fixture::texts(book_file::read_bytes("b.xlsx", t.get("b.xlsx")).tabs[0].grid)[0][2], "=A1");
}

// A worksheet that writes the main namespace with a prefix gets its new cells and rows with that
// prefix, in that namespace; every other program would drop unprefixed ones.
TEST(XlsxEdit, NewElementsTakeThePartsPrefix) {
  TempVault t;
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rows = "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><x:c r=\"B1\"><x:f>A1*2</x:f><x:v>2</x:v></x:c>"
                           "</x:row>";
  for (const std::string& data : {"<x:sheetData>" + rows + "</x:sheetData>", std::string("<x:sheetData/>")}) {
    t.put("p.xlsx", make_xlsx({{"S", "<x:worksheet xmlns:x=\"" + ns + "\">" + data + "</x:worksheet>"}}));
    xlsx::set_cells(*t.v, "p.xlsx", std::nullopt, {{0, 2, "5"}, {2, 0, "=B1+1"}, {3, 0, "x"}, {0, 0, "4"}}, std::nullopt);
    const std::string sheet = part(t.get("p.xlsx"), "xl/worksheets/sheet1.xml");
    if (data.size() > 20) {
      EXPECT_EQ(sheet, "<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>4</x:v></x:c>"
                       "<x:c r=\"B1\"><x:f>A1*2</x:f><x:v>8</x:v></x:c><x:c r=\"C1\"><x:v>5</x:v></x:c></x:row>"
                       "<x:row r=\"3\"><x:c r=\"A3\"><x:f>B1+1</x:f><x:v>9</x:v></x:c></x:row><x:row r=\"4\"><x:c r=\"A4\" "
                       "t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\">x</x:t></x:is></x:c></x:row></x:sheetData>"
                       "</x:worksheet>");
    } else {
      // Rows into an empty cell data element all go inside it.
      EXPECT_EQ(sheet, "<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>4</x:v></x:c>"
                       "<x:c r=\"C1\"><x:v>5</x:v></x:c></x:row><x:row r=\"3\"><x:c r=\"A3\"><x:f>B1+1</x:f><x:v>1</x:v>"
                       "</x:c></x:row><x:row r=\"4\"><x:c r=\"A4\" t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\">x</x:t>"
                       "</x:is></x:c></x:row></x:sheetData></x:worksheet>");
    }
  }
}

// What an edit stores keeps the types the file gives its cells: a text that looks like a number
// joins as that text, a Boolean result is stored as a Boolean.
TEST(XlsxEdit, StoredResultsKeepTheCellsTypes) {
  TempVault t;
  const std::string shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>00123</t>"
                             "</si></sst>";
  const std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>6</v></c><c r=\"C1\" t=\"str\">"
                           "<f>A1&amp;\"-\"&amp;B1</f><v>00123-6</v></c><c r=\"D1\" t=\"b\"><f>IF(B1&gt;0,TRUE,FALSE)</f>"
                           "<v>1</v></c></row>";
  t.put("t.xlsx", make_xlsx({{"S", sheet_xml(rows)}}, shared));
  xlsx::set_cells(*t.v, "t.xlsx", std::nullopt, {{0, 1, "7"}}, std::nullopt);
  const std::string sheet = part(t.get("t.xlsx"), "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<c r=\"C1\" t=\"str\"><f>A1&amp;\"-\"&amp;B1</f><v>00123-7</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"D1\" t=\"b\"><f>IF(B1&gt;0,TRUE,FALSE)</f><v>1</v></c>"), std::string::npos) << sheet;
  // A typed text that looks like a string escape is stored so that it reads back as typed.
  xlsx::set_cells(*t.v, "t.xlsx", std::nullopt, {{0, 4, "_x0041_"}}, std::nullopt);
  EXPECT_EQ(*book_file::read_bytes("t.xlsx", t.get("t.xlsx")).tabs[0].grid.at(0, 4), "_x0041_");
}

// A dependant the engine does not compute keeps its stored result after an edit: the edit names
// it, the workbook is marked for recalculation, and its reading says it is out of date.
TEST(XlsxEdit, DependantsLeftUncomputedAreOutOfDate) {
  TempVault t;
  const std::string rows = "<row r=\"1\"><c r=\"B1\"><v>1000</v></c><c r=\"C1\"><f>SUBTOTAL(9,B1:B3)</f><v>3100</v></c>"
                           "<c r=\"D1\"><f>SUM(B1:B3)</f><v>3100</v></c><c r=\"E1\"><f>C1+1</f><v>3101</v></c></row>"
                           "<row r=\"2\"><c r=\"B2\"><v>2000</v></c></row><row r=\"3\"><c r=\"B3\"><v>100</v></c></row>";
  t.put("s.xlsx", make_xlsx({{"S", sheet_xml(rows)}, {"T", sheet_xml("<row r=\"1\"><c r=\"A1\"><f>SUBTOTAL(9,S!B2)</f>"
                                                                     "<v>2000</v></c></row>")}}));
  {
    Workbook before = book_file::read_bytes("s.xlsx", t.get("s.xlsx"));
    Computed c = before.computed(0);
    EXPECT_FALSE(before.out_of_date(c, 0, 2));  // nothing marks the file's results as stale yet
  }
  std::vector<std::string> stale;
  xlsx::set_cells(*t.v, "s.xlsx", std::nullopt, {{1, 1, "2007"}}, std::nullopt, &stale);
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale, (std::vector<std::string>{"C1", "E1", "T!A1"}));
  Workbook wb = book_file::read_bytes("s.xlsx", t.get("s.xlsx"));
  EXPECT_TRUE(wb.recalc_on_open);
  Computed c = wb.computed(0);
  EXPECT_EQ(wb.display_value(0, c, 0, 2), Value(3100.0));
  EXPECT_EQ(wb.display_value(0, c, 0, 3), Value(3107.0));
  EXPECT_TRUE(wb.out_of_date(c, 0, 2));
  EXPECT_TRUE(wb.out_of_date(c, 0, 4));
  EXPECT_FALSE(wb.out_of_date(c, 0, 3));
  // A cell set to what it holds changes nothing and names nothing.
  const std::string bytes = t.get("s.xlsx");
  xlsx::set_cells(*t.v, "s.xlsx", std::nullopt, {{1, 1, "2007"}}, std::nullopt, &stale);
  EXPECT_TRUE(stale.empty());
  EXPECT_EQ(t.get("s.xlsx"), bytes);
}
