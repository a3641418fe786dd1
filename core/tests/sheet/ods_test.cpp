// Tests of the OpenDocument reader: types, formulas, repeats, errors, bounds and dates.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/readers.hpp"
#include "core/tests/sheet/fixture.hpp"

using namespace norv::sheet;

namespace {

// Callers pass the table elements alone, so each test spells out just the XML it is about;
// make_ods turns them into the bytes of a file.
std::string ods(const std::string& tables) { return sheet_fixture::make_ods(tables); }

}  // namespace

// Reads one table with a cell of each value type, then checks two things apart: the grid, which
// holds a cell's text or formula, and cached, which holds the result the file stored for a
// formula.
TEST(Ods, ReadsTypesFormulasAndText) {
  // The three row elements declare 1 + 2 + 1,048,570 rows. The last is padding of 1024 empty cells
  // per row, so a reader that let empty repeats count would report a huge grid.
  std::string t =
      "<table:table table:name=\"One\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"3\"><text:p>3</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p><text:p>c</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=[.A1]*2\" office:value-type=\"float\" office:value=\"6\"/>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-01\"/>"
      "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"0\" "
      "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "</table:table-row><table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
      "table:number-columns-repeated=\"2\" office:value-type=\"float\" office:value=\"1\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell table:number-columns-repeated=\"1024\"/>"
      "</table:table-row></table:table><table:table table:name=\"Two\"/>";
  Workbook wb = book_file::read_bytes("b.ods", ods(t));
  ASSERT_EQ(wb.tabs.size(), 2u);
  const auto& g = wb.tabs[0].grid;
  // Three rows are the first row plus the one repeated twice; six columns come from the first row.
  // The padding widens neither.
  EXPECT_EQ(g.rows, 3u);
  EXPECT_EQ(g.cols, 6u);
  EXPECT_EQ(*g.at(0, 0), "3");
  // text:s with a count of 2 becomes two spaces, and the second paragraph follows after a line
  // break.
  EXPECT_EQ(*g.at(0, 1), "a  b\nc");
  EXPECT_EQ(*g.at(0, 2), "=A1*2");
  // The keys of cached are zero-based row and column, so {0, 2} is C1: its formula is in the grid
  // and its stored 6 is here.
  EXPECT_EQ(wb.tabs[0].cached.at({0, 2}), Value(6.0));
  EXPECT_EQ(*g.at(0, 3), "true");
  EXPECT_EQ(*g.at(0, 4), "2024-03-01");
  // The cell also says float with value 0; the calcext error type wins over that, and the
  // paragraph text gives the kind of error.
  EXPECT_EQ(wb.tabs[0].cached.at({0, 5}), Value::error("#DIV/0!"));
  // B3 is the far corner of the repeated block, so this fails if either the row repeat or the
  // column repeat is dropped.
  EXPECT_EQ(*g.at(2, 1), "1");
  EXPECT_EQ(*wb.edit_refusal, ".ods is a format that no library available to this program can write, so an edit here "
                              "would have to rewrite the file in another format; run `norv sheet convert` to get "
                              "editable .csv sheets instead");
  // Brackets and leading dots go, a sheet prefix changes from $Sheet2. to Sheet2!, semicolons stay
  // as separators, and brackets inside a quoted string are left alone.
  EXPECT_EQ(readers::ods_formula("of:=SUM([.A1:.B2];[$Sheet2.C3];\"[x]\")"), "SUM(A1:B2;Sheet2!C3;\"[x]\")");
  // The index text puts the tab name on its own line, then the cells with a space between them.
  // Ten characters end just before the line break inside B1.
  EXPECT_EQ(parse_workbook("b.ods", ods(t)).body.substr(0, 10), "One\n3 a  b");
}

TEST(Ods, RepeatsAreNeverExpandedPastTheWindow) {
  // A million rows of three cells: the reach counts all, only 200,000 rows load.
  std::string t = "<table:table table:name=\"Big\"><table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell "
                  "table:number-columns-repeated=\"3\" office:value-type=\"float\" office:value=\"1\"/></table:table-row>"
                  "</table:table>";
  Workbook wb = book_file::read_bytes("b.ods", ods(t));
  // The row limit is the one reached here: 200,000 rows of three cells are 600,000 cells, far
  // below the cap of 8,000,000 cells.
  EXPECT_EQ(wb.tabs[0].grid.rows, 200000u);
  EXPECT_EQ(wb.tabs[0].grid.declared_rows, 1000000u);
  EXPECT_TRUE(wb.notice);
  // Cells past the largest sheet refuse the file.
  std::string far = "<table:table table:name=\"Far\"><table:table-row table:number-rows-repeated=\"2000000\"><table:table-cell "
                    "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>";
  // One million rows fit a sheet of 1,048,576 and are cut with a notice; two million cannot exist
  // in any sheet, so the read throws instead of cutting.
  try {
    book_file::read_bytes("b.ods", ods(far));
    FAIL();
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid workbook: b.ods: content.xml: table `Far` has cells past the largest sheet");
  }
}

TEST(Ods, ErrorCellsReadTheirKindByText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The texts the xlsx reader knows, the last one included; anything else is a value error.
  for (auto c : {Case{"#N/A", "#N/A"}, Case{"#NAME?", "#NAME?"}, Case{"#NULL!", "#NULL!"}, Case{"#NUM!", "#NUM!"},
                 Case{"#REF!", "#REF!"}, Case{"#VALUE!", "#VALUE!"}, Case{"#GETTING_DATA", "#GETTING_DATA"},
                 Case{"#SPILL!", "#VALUE!"}}) {
    // The stored value is 0 and the formula the same in every case, so the paragraph text alone
    // can decide the error. #SPILL! is the unknown one and falls back to #VALUE!.
    std::string t = std::string("<table:table table:name=\"One\"><table:table-row>") +
                    "<table:table-cell table:formula=\"of:=1\" office:value-type=\"float\" office:value=\"0\" "
                    "calcext:value-type=\"error\"><text:p>" + c.text + "</text:p></table:table-cell>"
                    "</table:table-row></table:table>";
    Workbook wb = book_file::read_bytes("b.ods", ods(t));
    ASSERT_EQ(wb.tabs.size(), 1u) << c.text;
    EXPECT_EQ(wb.tabs[0].cached.at({0, 0}), Value::error(c.error)) << c.text;
  }
}

// Each tab's limits bound one tab; a small file of many full tabs is refused as a whole before
// its cells are made, and a workbook within the bound still reads.
TEST(Ods, WorkbookCellsAreBounded) {
  // One short row element declares 1,048,576 x 16,384 cells, about 17 thousand million, so the
  // size of the file says nothing about the size of its sheets.
  const std::string full = "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
                           "table:number-columns-repeated=\"16384\" office:value-type=\"float\" office:value=\"1\"/>"
                           "</table:table-row>";
  try {
    book_file::read_bytes("big.ods", sheet_fixture::full_tabs_ods(64));
    ADD_FAILURE() << "read";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid workbook: big.ods: the workbook declares more than 16000000 cells");
  }
  // Tab A alone declares far more than 16,000,000 cells and still reads, so the bound cannot be on
  // the raw repeats. Cut to the window, a tab is at most 8,000,000 cells, and B adds one.
  Workbook two = book_file::read_bytes("two.ods", ods("<table:table table:name=\"A\">" + full + "</table:table>"
                                                 "<table:table table:name=\"B\"><table:table-row><table:table-cell "
                                                 "office:value-type=\"float\" office:value=\"2\"/></table:table-row>"
                                                 "</table:table>"));
  ASSERT_EQ(two.tabs.size(), 2u);
  EXPECT_TRUE(two.tabs[0].grid.truncated);
  EXPECT_EQ(*two.tabs[1].grid.at(0, 0), "2");
}

// A cell's comment is no part of its text; dates and durations read as the other formats' do;
// a password-protected document says so.
TEST(Ods, CommentsDatesDurationsAndPasswords) {
  Workbook wb = book_file::read_bytes(
      "c.ods",
      ods("<table:table table:name=\"T\"><table:table-row><table:table-cell office:value-type=\"string\"><office:annotation>"
          "<text:p>This is annotation of a.1</text:p></office:annotation><text:p>cell a.1</text:p></table:table-cell>"
          "<table:table-cell office:value-type=\"time\" office:time-value=\"PT02H30M00S\"><text:p>02:30:00</text:p>"
          "</table:table-cell><table:table-cell office:value-type=\"date\" office:date-value=\"2021-01-01T10:10:10\"/>"
          "<table:table-cell office:value-type=\"date\" office:date-value=\"2021-01-02\"/><table:table-cell "
          "office:value-type=\"time\" office:time-value=\"PT36H\"/></table:table-row></table:table>"));
  const auto& g = sheet_fixture::texts(wb.tabs[0].grid);
  // The annotation comes first and has a paragraph of its own, so taking the first paragraph
  // found, or joining them all, would give the wrong text.
  EXPECT_EQ(g[0][0], "cell a.1");
  // The result comes from the time-value attribute, not from the shown text 02:30:00, which has a
  // leading zero.
  EXPECT_EQ(g[0][1], "2:30:00");
  EXPECT_EQ(g[0][2], "2021-01-01 10:10:10.0");
  EXPECT_EQ(g[0][3], "2021-01-02");
  // Hours are not folded into days: PT36H stays 36 hours.
  EXPECT_EQ(g[0][4], "36:00:00");
  // The manifest marks content.xml as encrypted, and its bytes are no XML. The expected message
  // therefore shows that the manifest is consulted before a parse error is reported. The space
  // after \xfe also ends that escape; a b directly behind it would be read as a further hex digit.
  const std::string locked = sheet_fixture::make_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"META-INF/manifest.xml",
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><manifest:file-entry "
        "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"><manifest:encryption-data "
        "manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry></manifest:manifest>"},
       {"content.xml", std::string("\x8f\x01\xfe binary", 10)}});
  try {
    book_file::read_bytes("p.ods", locked);
    ADD_FAILURE() << "read";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid workbook: p.ods: the workbook is protected with a password");
  }
}
