// Tests of loading sheets and workbooks: csv shapes, tabs, used ranges, index text and xlsx cells.
#include "core/sheet/workbook.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/readers.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"
#include "core/tests/sheet/fixture.hpp"
#include "core/types/kind.hpp"

using namespace norv::sheet;
using sheet_fixture::make_xlsx;
using sheet_fixture::sheet_xml;
using sheet_fixture::message_of;

namespace {

// Setting the variable in a constructor lets a namespace-scope object do it during static
// initialization, ahead of the test bodies, so no test has to set it up itself.
struct Env {
  // The last argument makes setenv overwrite, so a value inherited from the shell cannot change
  // the results.
  Env() { ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1); }
};
// Nothing refers to this object by name; constructing it is its whole use, and removing it would
// drop the setting.
const Env env;

}  // namespace

TEST(SheetRead, CsvShapesAndLimits) {
  // The tab name is the file name without its directory and without the last extension only, hence
  // sales.2024. The widest row sets the column count, and the final line break adds no fourth row.
  Workbook wb = read_text("data/sales.2024.csv", "a,b\n1,2,3,4,5\nx\n");
  ASSERT_EQ(wb.tabs.size(), 1u);
  EXPECT_EQ(wb.tabs[0].name, "sales.2024");
  EXPECT_EQ(wb.tabs[0].grid.rows, 3u);
  EXPECT_EQ(wb.tabs[0].grid.cols, 5u);
  EXPECT_FALSE(wb.tabs[0].grid.truncated);
  EXPECT_FALSE(wb.notice);
  EXPECT_EQ(wb.delimiter, ',');

  std::string wide;
  // Each line is one x followed by 599 times ",x", which makes 600 cells, 88 more than the 512
  // columns that load.
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 600; ++c) wide += c ? ",x" : "x";
    wide += "\n";
  }
  Workbook w = read_text("w.csv", wide);
  EXPECT_EQ(w.tabs[0].grid.cols, 512u);
  EXPECT_TRUE(w.tabs[0].grid.truncated);
  // The notice gives the declared size first and the loaded size last, and names the tab, which is
  // w and not w.csv. Only the columns were cut here, so all 10 rows appear in both sizes.
  EXPECT_EQ(*w.notice,
            "`w` declares 10 rows \u00d7 600 columns; this build holds at most 200000 rows, 512 columns and 8000000 "
            "cells, so it shows the first 10 \u00d7 512 and has not loaded the rest");

  std::string tall;
  // One column keeps the cell count small, so 250,000 rows run into the row limit and nothing
  // else.
  for (int r = 0; r < 250000; ++r) tall += "1\n";
  Workbook t = read_text("t.csv", tall);
  EXPECT_EQ(t.tabs[0].grid.rows, 200000u);
  EXPECT_TRUE(t.notice);

  Workbook e = read_text("e.csv", "");
  EXPECT_EQ(e.tabs[0].grid.rows, 0u);
  EXPECT_FALSE(e.notice);
}

// Builds the workbook by hand, since the lookup needs just the tab names, and the path for its
// error message.
TEST(SheetRead, TabLookupFoldsAsciiOnly) {
  Workbook wb;
  wb.path = "book.xlsx";
  wb.tabs.resize(3);
  wb.tabs[0].name = "A";
  wb.tabs[1].name = "Sheet1";
  // The literal is split because the E after \x89 would otherwise be taken as another hex digit of
  // the escape. The same holds for the other split strings in this test.
  wb.tabs[2].name = "DONN\xC3\x89" "ES";
  EXPECT_EQ(wb.tab(std::string("sheet1")), 1u);
  // With no name given, the first tab is chosen.
  EXPECT_EQ(wb.tab(std::nullopt), 0u);
  // The two spellings differ in ASCII case, which folds, and in the accented letter, whose UTF-8
  // bytes are C3 89 in one and C3 A9 in the other and do not fold. The error lists the tabs in
  // workbook order so that the user can pick one.
  EXPECT_EQ(message_of([&] { wb.tab(std::string("donn\xC3\xA9" "es")); }),
            "invalid tab: no worksheet `donn\xC3\xA9" "es` in book.xlsx; it has `A`, `Sheet1`, `DONN\xC3\x89" "ES`");
}

TEST(SheetOps, MarkdownStructuralNamesAndUsedRange) {
  // The first row becomes the header, followed by the separator line Markdown needs. A pipe inside
  // a cell is escaped, as it would otherwise start a new column.
  EXPECT_EQ(markdown_table({{"a", "b|c"}, {"1", ""}}), "| a | b\\|c |\n| --- | --- |\n| 1 |  |\n");
  EXPECT_EQ(markdown_table({}), "");
  EXPECT_EQ(Structural::parse("remove-col", 2).kind, Structural::Kind::RemoveCol);
  // Operation names are matched exactly, case included, unlike tab names.
  EXPECT_EQ(message_of([] { Structural::parse("Insert-Row", 0); }),
            "invalid op: unknown op `Insert-Row`; expected insert-row, remove-row, insert-col or remove-col");
  // The rows are ragged: x sits in column 3 of row 0 and y in column 0 of row 5. used() gives the
  // last filled row and the last filled column, each zero-based and found over the whole grid, so
  // {5, 3} names a corner that is itself empty.
  Grid g = Grid::with_limits({{"", "", "", "x"}, {}, {}, {}, {}, {"y"}});
  EXPECT_EQ(g.used(), (std::pair<size_t, size_t>{5, 3}));
  // An empty grid gives {0, 0} as well, so callers cannot use this pair alone to tell it from a
  // grid with only A1 filled.
  EXPECT_EQ(Grid::with_limits({}).used(), (std::pair<size_t, size_t>{0, 0}));
  // The arguments are zero-based and the message is one-based: index 1048576 is the first row past
  // the end and is reported as row 1048577.
  EXPECT_EQ(message_of([] { check_cell_bounds(1048576, 0); }),
            "invalid cell: row 1048577, column 1 lies past the largest sheet (1048576 rows, 16384 columns)");
}

TEST(SheetIndexText, SheetsAndWorkbooks) {
  // The delimiter is taken from the text itself. The first line has a comma here and a tab in the
  // next check; the other character on the second line then stays part of the cell, while real
  // delimiters become spaces.
  EXPECT_EQ(parse_sheet("a,b\nc\td\n").body, "a b\nc\td\n");
  EXPECT_EQ(parse_sheet("a\tb\nc,d\n").body, "a b\nc,d\n");
  std::string book = make_xlsx({{"Data", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>hello</t></is></c>"
                                                   "<c r=\"B1\"><v>2</v></c></row>")}});
  EXPECT_EQ(parse_workbook("book.xlsx", book).body, "Data\nhello 2\n");
  // The file's own name chooses the reader, so a workbook under another extension is read as that.
  EXPECT_EQ(parse_workbook("book.xls", book).body, "");
  // Indexing does not throw on bytes it cannot read but returns an empty body, whereas
  // book_file::read_bytes throws for such input.
  EXPECT_EQ(parse_workbook("book.xlsx", "not a zip").body, "");
}

TEST(Xlsx, CellTexts) {
  using K = book_file::CellValue::Kind;
  // Makes a value of the given kind with its payload left at the default; the lines below fill in
  // the one field that goes with the kind.
  auto v = [](K k) {
    book_file::CellValue c;
    c.kind = k;
    return c;
  };
  auto num = [](double d) { return book_file::CellValue::number(d); };
  // A date is kept as its serial number in f, and the duration flag alone separates a length of
  // time from a point in time.
  auto date = [](double d, bool dur = false) {
    book_file::CellValue c;
    c.kind = K::DateTime;
    c.f = d;
    c.duration = dur;
    return c;
  };
  book_file::CellValue i = v(K::Int);
  i.i = -42;
  book_file::CellValue t = v(K::Bool);
  t.b = true;
  book_file::CellValue e = v(K::Error);
  e.error = book_file::CellValue::ErrorKind::Div0;
  struct Case {
    book_file::CellValue in;
    const char* want;
  };
  // Numbers are written without an exponent at either end of the range, a whole number has no
  // fraction, and negative zero keeps its sign. Serial 45352 is 2024-03-01 and its fraction is the
  // time of day: .5 is noon and .375 x 24 is 9 o'clock. A duration stays a plain number, and so
  // does 1e10, which is too large for a date.
  for (const auto& c : {Case{num(3.0), "3"}, Case{num(0.1), "0.1"}, Case{num(-0.0), "-0"},
                        Case{num(1e21), "1000000000000000000000"}, Case{num(1.5e-7), "0.00000015"}, Case{i, "-42"},
                        Case{t, "true"}, Case{e, "#DIV/0!"}, Case{date(45352), "2024-03-01"},
                        Case{date(45352.5), "2024-03-01 12:00:00.0"}, Case{date(45352.375), "2024-03-01 9:00:00.0"},
                        Case{date(1.5, true), "1.5"}, Case{date(1e10), "10000000000"}, Case{v(K::Empty), ""}})
    EXPECT_EQ(book_file::cell_text(c.in, ""), c.want) << c.want;
  // With a formula given, the text is the formula behind an equals sign, and the value 1 does not
  // appear in it.
  EXPECT_EQ(book_file::cell_text(num(1), "SUM(A1:A2)"), "=SUM(A1:A2)");
}

TEST(Xlsx, ReaderChoiceByExtension) {
  struct Case {
    const char* name;
    const char* want;
  };
  // The extension is whatever follows the last dot of the whole path, so data.v2/book yields
  // .v2/book. A name without a dot and a name ending in one are both reported with a bare dot.
  for (auto c : {Case{"book.csv", "invalid path: `.csv` is not a workbook format"},
                 Case{"notes", "invalid path: `.` is not a workbook format"},
                 Case{"notes.", "invalid path: `.` is not a workbook format"},
                 Case{"data.v2/book", "invalid path: `.v2/book` is not a workbook format"}})
    EXPECT_EQ(message_of([&] { book_file::read_bytes(c.name, "x"); }), c.want) << c.name;
  // The extension is matched without regard to case, while the message repeats the name as given.
  // Comparing rfind from position 0 with 0 is a starts-with test, which leaves the reader's own
  // wording after the prefix open.
  EXPECT_EQ(message_of([] { book_file::read_bytes("Book.XLSX", "junk"); }).rfind("invalid workbook: Book.XLSX: ", 0),
            0u);
  EXPECT_EQ(book_file::read_bytes("Book.Xlsm", make_xlsx({{"S", sheet_xml("")}})).tabs.size(), 1u);
}

// Every workbook format of the format table reaches a reader (junk bytes give that reader's
// refusal, not "not a workbook format"), and the table's edit column is the edit rule.
TEST(Xlsx, EveryWorkbookFormatHasItsReader) {
  // Walking the table, not a list written here, means that a format added to it is checked without
  // a change to this test.
  for (const norv::types::Format& f : norv::types::formats()) {
    const std::string name = "book." + std::string(f.ext);
    const std::string msg = message_of([&] { book_file::read_bytes(name, "junk"); });
    if (f.kind == norv::Kind::Workbook) EXPECT_EQ(msg.rfind("invalid workbook: " + name + ": ", 0), 0u) << msg;
    else EXPECT_EQ(msg, "invalid path: `." + std::string(f.ext) + "` is not a workbook format");
    const std::string refusal = message_of([&] { book_file::editable_by_format(name); });
    // message_of returns "(no error)" when nothing is thrown, so the left side means that editing
    // is allowed. It must agree in both directions with the kind and the edit flag of the table.
    EXPECT_EQ(refusal == "(no error)", f.kind == norv::Kind::Workbook && f.edit_in_place) << name << ": " << refusal;
  }
}

TEST(Xlsx, ReadsCellsFormulasAndStoredResults) {
  // Cells refer to these by position: 0 is 007 and 1 is built from two runs, ri and ch. The x in
  // rPh is a phonetic hint and must not end up in the text.
  std::string shared = "<sst><si><t>007</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>x</t></rPh></si></sst>";
  // The s attribute of a cell is a position in cellXfs, which in turn names a number format. So
  // s=1 is a custom date, s=2 a duration through [h], s=3 the built-in date format 14, and s=4 a
  // plain number, because its d is quoted.
  std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/><numFmt numFmtId=\"165\" "
      "formatCode=\"[h]:mm\"/><numFmt numFmtId=\"166\" formatCode=\"0.00&quot;d&quot;\"/></numFmts><cellXfs><xf "
      "numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/><xf numFmtId=\"166\"/></cellXfs>"
      "</styleSheet>";
  // Row 1 holds formulas with and without stored results, row 2 the typed values they refer to,
  // row 3 the same kinds of number under different styles, and rows 4 and 5 one shared formula.
  std::string rows =
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>"
      "<c r=\"C1\"><f>SUM(A1:B1)</f><v>42</v></c>"
      "<c r=\"D1\" t=\"str\"><f>A1&amp;\"x\"</f><v>007</v></c>"
      "<c r=\"E1\"><f>SUM(A1:A2)</f></c><c r=\"F1\"><f>D2+1</f></c><c r=\"G1\"><f>SUM(C2:D2)</f></c>"
      "<c r=\"H1\"><f>D2&amp;\"x\"</f></c><c r=\"I1\" t=\"e\"><f>NA()</f><v>#N/A</v></c><c r=\"J1\"><f>I1*2</f></c>"
      "<c r=\"K1\" t=\"str\"><f>ASC(\"x\")</f><v/></c><c r=\"L1\"><f>ASC(\"y\")</f></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"b\"><v>1</v></c>"
      "<c r=\"D2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"E2\" t=\"inlineStr\"><is><t>=not a formula</t></is></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>45352</v></c><c r=\"B3\" s=\"2\"><v>1.5</v></c><c r=\"C3\" s=\"3\"><v>45352.5</v></c>"
      "<c r=\"D3\" s=\"4\"><v>2</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"><f t=\"shared\" ref=\"A4:A5\" si=\"0\">A1+$B$1</f><v>3</v></c></row>"
      "<row r=\"5\"><c r=\"A5\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>";
  Workbook wb = book_file::read_bytes("b.xlsx", make_xlsx({{"One", sheet_xml(rows)}}, shared, styles));
  ASSERT_EQ(wb.tabs.size(), 1u);
  const SheetTab& t = wb.tabs[0];
  // Takes zero-based indexes and dereferences the result directly, so it may be used only for
  // cells inside the grid.
  auto at = [&](size_t r, size_t c) { return *t.grid.at(r, c); };
  EXPECT_EQ(at(0, 2), "=SUM(A1:B1)");
  // 42 is deliberately not the sum of 1 and 2: cached must repeat what the file says, while the
  // computed value of the same cell is checked further down as 3.
  EXPECT_EQ(t.cached.at({0, 2}), Value(42.0));
  // The cell type is str, so the result stays the text 007 and does not turn into the number 7.
  EXPECT_EQ(t.cached.at({0, 3}), Value(std::string("007")));
  // E1 stores no result but still has an entry, with an empty value; at would throw if the entry
  // were absent.
  EXPECT_EQ(t.cached.at({0, 4}), Value());
  EXPECT_EQ(at(1, 0), "007");
  EXPECT_EQ(at(1, 1), "rich");
  EXPECT_EQ(at(1, 2), "true");
  // A stored error is the error value, shown as spreadsheets show it and passed on by formulas.
  EXPECT_EQ(at(1, 3), "#DIV/0!");
  EXPECT_EQ(t.cached.at({0, 8}), Value::error("#N/A"));
  EXPECT_EQ(at(0, 8), "=NA()");
  EXPECT_EQ(at(1, 4), "=not a formula");
  // In the grid this text looks just like a formula. The absence from cached is what tells them
  // apart, since formulas get an entry there even when nothing was stored.
  EXPECT_FALSE(t.cached.count({1, 4}));
  EXPECT_EQ(at(2, 0), "2024-03-01");
  EXPECT_EQ(at(2, 1), "1.5");
  EXPECT_EQ(at(2, 2), "2024-03-01 12:00:00.0");
  EXPECT_EQ(at(2, 3), "2");
  EXPECT_EQ(at(3, 0), "=A1+$B$1");
  // A5 carries only the index of the shared formula. Its text comes from A4 moved down one row: A1
  // becomes A2, and $B$1 is pinned.
  EXPECT_EQ(at(4, 0), "=A2+$B$1");
  EXPECT_FALSE(wb.edit_refusal);
  auto c = wb.computed(0);
  // The engine's own result, 1 + 2, takes the place of the stored 42.
  EXPECT_EQ(c.values.at({0, 2}), Value(3.0));
  EXPECT_EQ(wb.display_value(0, c, 1, 3), Value::error("#DIV/0!"));
  // F1, G1 and H1 reach the error in D2 through arithmetic, through a range and through text
  // joining; each must pass it on.
  for (size_t col : {5, 6, 7}) EXPECT_EQ(c.values.at({0, col}), Value::error("#DIV/0!")) << col;
  // NA is no function of the engine: its cell shows the stored error, which passes on.
  EXPECT_EQ(c.values.at({0, 8}), Value::error("#N/A"));
  // J1 doubles I1, so it receives the stored error of a cell the engine could not compute itself.
  EXPECT_EQ(c.values.at({0, 9}), Value::error("#N/A"));
  // An empty stored text is one; a formula the file stored nothing for keeps the engine's error.
  EXPECT_EQ(c.values.at({0, 10}), Value(std::string()));
  EXPECT_EQ(c.values.at({0, 11}), Value::error("#NAME?"));
  // stored lists the cells whose value was taken from the file and not from the engine; K1 is one,
  // as ASC is unknown to the engine and an empty text was stored.
  EXPECT_EQ(c.stored.count({0, 10}), 1u);
  // In a csv file the same text is text.
  Workbook csv = read_text("e.csv", "#DIV/0!,=A1&\"x\"\n");
  // A csv file has no cell types, so the same characters join with x as ordinary text instead of
  // spreading as an error.
  EXPECT_EQ(csv.computed(0).values.at({0, 1}), Value(std::string("#DIV/0!x")));
}

TEST(Xlsx, ShapesTabsAndNotices) {
  // A single cell at C3 makes the grid 3 x 3, with the cells before it blank.
  std::string c3 = sheet_xml("<row r=\"3\"><c r=\"C3\"><v>5</v></c></row>");
  std::string empty = sheet_xml("");
  std::string wide;
  // a1_of takes zero-based indexes, so 99 gives names on row 100, matching the row element built
  // from them.
  for (int c = 0; c < 600; ++c) wide += "<c r=\"" + norv::sheet::formula::a1_of(99, c) + "\"><v>1</v></c>";
  Workbook wb = book_file::read_bytes("b.xlsx", make_xlsx({{"C", c3}, {"Empty", empty}, {"Sheet1", sheet_xml("<row r=\"100\">" + wide + "</row>")}, {"Again", sheet_xml("<row r=\"100\">" + wide + "</row>")}}));
  ASSERT_EQ(wb.tabs.size(), 4u);
  EXPECT_EQ(wb.tabs[0].grid.rows, 3u);
  EXPECT_EQ(wb.tabs[0].grid.cols, 3u);
  EXPECT_EQ(sheet_fixture::texts(wb.tabs[0].grid)[2][2], "5");
  EXPECT_EQ(sheet_fixture::texts(wb.tabs[0].grid)[0][0], "");
  // A sheet without rows still takes its place, so the tab indexes follow the order in the
  // workbook.
  EXPECT_EQ(wb.tabs[1].grid.rows, 0u);
  EXPECT_EQ(wb.tabs[2].grid.cols, 512u);
  // Two tabs, Sheet1 and Again, are cut in the same way, but the notice describes only the first
  // of them.
  EXPECT_EQ(*wb.notice,
            "`Sheet1` declares 100 rows \u00d7 600 columns; this build holds at most 200000 rows, 512 columns and "
            "8000000 cells, so it shows the first 100 \u00d7 512 and has not loaded the rest");
}

// Cells a file gives out of column order, or twice, land where they belong, the later one
// winning; a formula's stored result goes with its cell and is dropped with it past the window.
TEST(Xlsx, CellsOutOfOrderAndTwice) {
  // C1 comes before A1 and is given twice, and row 1 appears again after row 2 with a new A1. The
  // expected grid has 9 and =A1*5, the later of each pair.
  std::string rows = "<row r=\"1\"><c r=\"C1\"><v>3</v></c><c r=\"A1\"><v>1</v></c><c r=\"C1\"><f>A1*5</f><v>5</v></c>"
                     "<c r=\"B1\" t=\"str\"><v>b</v></c></row><row r=\"2\"><c r=\"A2\"><f>A1</f><v>1</v></c></row>"
                     "<row r=\"1\"><c r=\"A1\"><v>9</v></c></row>";
  std::string wide;
  for (int c = 0; c < 512; ++c) wide += "<c r=\"" + norv::sheet::formula::a1_of(0, c) + "\"><v>1</v></c>";
  // 512 columns hold 15,625 rows; the formula on row 20,000 is past them.
  std::string cut = "<row r=\"1\">" + wide + "</row><row r=\"20000\"><c r=\"A20000\"><f>1+1</f><v>2</v></c></row>";
  Workbook wb = book_file::read_bytes("b.xlsx", make_xlsx({{"S", sheet_xml(rows)}, {"Cut", sheet_xml(cut)}}));
  const SheetTab& t = wb.tabs[0];
  EXPECT_EQ(sheet_fixture::texts(t.grid), (std::vector<std::vector<std::string>>{{"9", "b", "=A1*5"}, {"=A1", "", ""}}));
  EXPECT_EQ(t.cached.at({0, 2}), Value(5.0));
  // The two entries are C1 and A2. The plain 3 first given for C1 leaves nothing behind.
  EXPECT_EQ(t.cached.size(), 2u);
  const SheetTab& u = wb.tabs[1];
  // The cell cap decides here, before the limit of 200,000 rows: 8,000,000 cells / 512 columns =
  // 15,625 rows.
  EXPECT_EQ(u.grid.rows, 15625u);
  EXPECT_TRUE(u.grid.truncated);
  EXPECT_TRUE(u.cached.empty());
  // The grid keeps 15,625 rows, yet only its first row has content, so the used range ends at row
  // 0, column 511.
  EXPECT_EQ(u.grid.used(), (std::pair<size_t, size_t>{0, 511}));
}

TEST(Xlsx, RefusesCraftedPackages) {
  // Entity expansion: a DTD is refused before any entity is declared.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                       "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol3 "
                       "\"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]><worksheet><sheetData><row><c "
                       "t=\"inlineStr\"><is><t>&lol3;</t></is></c></row></sheetData></worksheet>";
  // The error gives the path of the part inside the package, so a user can see which sheet was
  // refused.
  std::string m = message_of([&] { book_file::read_bytes("b.xlsx", make_xlsx({{"S", laughs}})); });
  EXPECT_EQ(m, "invalid workbook: b.xlsx: xl/worksheets/sheet1.xml: a document type declaration is not allowed in a "
               "workbook part");

  // A part that inflates far beyond its compressed size.
  std::string bomb = sheet_xml(std::string(20u << 20, ' '));
  // The part is 20 MiB of spaces, which compress to very little. The refusal must therefore rest
  // on the inflated size and not on the size of the package.
  std::string b = message_of([&] { book_file::read_bytes("b.xlsx", make_xlsx({{"S", bomb}})); });
  EXPECT_EQ(b, "invalid workbook: b.xlsx: entry xl/worksheets/sheet1.xml inflates beyond the size this program reads");

  // Cell names past the largest sheet.
  std::string far = sheet_xml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>");
  // XFD is the last column, so XFE is the nearest name that must fail.
  EXPECT_EQ(message_of([&] { book_file::read_bytes("b.xlsx", make_xlsx({{"S", far}})); }),
            "invalid workbook: b.xlsx: xl/worksheets/sheet1.xml: cell reference XFE1 is outside the sheet");
  // The cell has no reference of its own, so the check has to be made on the row number.
  std::string tall = sheet_xml("<row r=\"2000000\"><c><v>1</v></c></row>");
  EXPECT_EQ(message_of([&] { book_file::read_bytes("b.xlsx", make_xlsx({{"S", tall}})); }),
            "invalid workbook: b.xlsx: xl/worksheets/sheet1.xml: row number 2000000 is outside the sheet");
}

TEST(Xlsx, SharedFormulaShift) {
  // The shift is one row and one column. A dollar sign pins the part behind it: B$2 becomes C$2
  // and $C3 becomes $C4. Quoted text stays, and a reference with a sheet prefix moves while the
  // prefix is kept.
  EXPECT_EQ(readers::shift_formula("A1+$B$1+B$2+$C3+\"A1\"+SUM(A1:B2)+Sheet2!A1", 1, 1),
            "B2+$B$1+C$2+$C4+\"A1\"+SUM(B2:C3)+Sheet2!B2");
  // LOG10 has the shape of a cell name, but the bracket after it makes it a function. The row
  // shift is the first number, so A1 becomes A2 and not B1.
  EXPECT_EQ(readers::shift_formula("LOG10(A1)", 1, 0), "LOG10(A2)");
}

TEST(Xlsx, DateFormats) {
  struct Case {
    int id;
    const char* code;
    // A duration counts as a date too: the [h] case expects both flags, so code that looks at date
    // alone would treat it as a calendar day.
    bool date, duration;
  };
  // Letters count as date codes only outside quotes and brackets, which is why the d in 0.00"d"
  // and in [Red] is ignored. [h] is the exception, being the code for elapsed hours.
  for (auto c : {Case{14, "", true, false}, Case{0, "", false, false}, Case{164, "yyyy-mm-dd", true, false},
                 Case{164, "[h]:mm:ss", true, true}, Case{164, "0.00\"d\"", false, false},
                 Case{164, "[Red]0.00", false, false}, Case{164, "General", false, false}}) {
    auto f = readers::classify_format(c.id, c.code);
    EXPECT_EQ(f.date, c.date) << c.code;
    EXPECT_EQ(f.duration, c.duration) << c.code;
  }
}

// Whole-column and whole-row ranges of a shared formula move with the cells that share it, as
// cell references do; a range moved off the sheet is #REF!.
TEST(Xlsx, SharedFormulaShiftsWholeLines) {
  struct Case {
    const char* formula;
    // The shift is signed: negative values move a reference up or to the left.
    long long rows, cols;
    const char* want;
  };
  // Each end of a range moves by itself, so $2:3 moved two rows down is $2:5, and the 4 beside it
  // is a plain number. A column shift leaves row ranges alone and the other way round. Column A
  // moved left, row 1 moved up and XFD moved right leave the sheet, and the whole range becomes
  // #REF!.
  for (auto c : {Case{"CELL(\"width\",B:B)", 0, 2, "CELL(\"width\",D:D)"}, Case{"SUM($B:C)", 3, 1, "SUM($B:D)"},
                 Case{"SUM(2:2)", 1, 5, "SUM(3:3)"}, Case{"SUM($2:3)+4", 2, 0, "SUM($2:5)+4"},
                 Case{"SUM(Data!B:B,'My tab'!2:$2)", 1, 1, "SUM(Data!C:C,'My tab'!3:$2)"},
                 Case{"SUM(A:A)", 0, -1, "SUM(#REF!)"}, Case{"SUM(1:1)", -1, 0, "SUM(#REF!)"},
                 Case{"SUM(XFD:XFD)", 0, 1, "SUM(#REF!)"}, Case{"A1:B2+Z:Z", 1, 1, "B2:C3+AA:AA"},
                 Case{"\"B:B\"&TIME(1,2,3)", 1, 1, "\"B:B\"&TIME(1,2,3)"}}) {
    EXPECT_EQ(readers::shift_formula(c.formula, c.rows, c.cols), c.want) << c.formula;
  }
  // As a file stores them: the formula once, at the first cell of the block.
  std::string rows = "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" ref=\"C2:E2\" si=\"0\">COUNT(B:B)+ROWS(1:1)</f><v>1</v></c>"
                     "<c r=\"D2\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>"
                     "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" ref=\"C3:C4\" si=\"1\">SUM($A:B)</f><v>0</v></c></row>"
                     "<row r=\"4\"><c r=\"C4\"><f t=\"shared\" si=\"1\"/><v>0</v></c></row>";
  // D2 is one column right of C2, so B:B becomes C:C while 1:1 stays. C4 is one row below C3,
  // which moves no column range, pinned or not.
  Workbook wb = book_file::read_bytes("s.xlsx", make_xlsx({{"S", sheet_xml(rows)}}));
  EXPECT_EQ(*wb.tabs[0].grid.at(1, 3), "=COUNT(C:C)+ROWS(1:1)");
  EXPECT_EQ(*wb.tabs[0].grid.at(3, 2), "=SUM($A:B)");
}

// Rows and cells may leave out their optional position: a row is then the one after the
// previous row, a cell the column after the previous cell, and a given position still holds.
TEST(Xlsx, RowsAndCellsWithoutPositions) {
  // The second row starts at C2, so its unnamed cell is D2. The row numbered 6 leaves rows 4 and 5
  // empty and the next one is row 7, where the cell after E7 is F7.
  std::string rows = "<row><c><v>1</v></c><c t=\"str\"><v>b</v></c></row>"
                     "<row><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
                     "<row><c><v>5</v></c></row>"
                     "<row r=\"6\"><c><v>6</v></c></row>"
                     "<row><c><f>A7*2</f><v>14</v></c><c r=\"E7\"><v>7</v></c><c><v>8</v></c></row>";
  Workbook wb = book_file::read_bytes("n.xlsx", make_xlsx({{"S", sheet_xml(rows)}}));
  const auto g = sheet_fixture::texts(wb.tabs[0].grid);
  // The grid is as wide as its furthest cell, F7, and shorter rows are filled up with blanks to
  // six columns.
  const std::vector<std::vector<std::string>> want = {
      {"1", "b", "", "", "", ""}, {"", "", "3", "4", "", ""}, {"5", "", "", "", "", ""}, {"", "", "", "", "", ""},
      {"", "", "", "", "", ""},   {"6", "", "", "", "", ""},  {"=A7*2", "", "", "", "7", "8"}};
  EXPECT_EQ(g, want);
  // The formula in A7 refers to its own cell, but this test computes nothing; it checks that the
  // stored 14 is filed under the position that was worked out.
  EXPECT_EQ(wb.tabs[0].cached.at({6, 0}), Value(14.0));
  // Past the sheet's last row or column, a position left out is refused as a given one is.
  struct Past {
    const char* rows;
    const char* error;
  };
  // Each case first names the last valid position, row 1048576 or column XFD, and then lets the
  // next element follow it without one, so counting on is what leaves the sheet.
  for (auto c : {Past{"<row r=\"1048576\"><c><v>1</v></c></row><row><c><v>2</v></c></row>",
                      "a row without a number follows the last row of the sheet"},
                 Past{"<row><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>",
                      "a cell without a reference follows the last column of the sheet"}}) {
    EXPECT_EQ(message_of([&] { book_file::read_bytes("n.xlsx", make_xlsx({{"S", sheet_xml(c.rows)}})); }),
              std::string("invalid workbook: n.xlsx: xl/worksheets/sheet1.xml: ") + c.error)
        << c.rows;
  }
}

// A workbook in the 1904 date system, in the form the spreadsheet program writes it (prefixed
// elements, the setting among other workbook properties), counts its serials from 1904-01-01 in
// cells and in stored results alike; the 1900 system is the default.
TEST(Xlsx, Date1904System) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string styles = "<x:styleSheet xmlns:x=\"" + ns + "\"><x:cellXfs count=\"2\"><x:xf numFmtId=\"0\"/>"
                             "<x:xf numFmtId=\"14\" applyNumberFormat=\"1\"/></x:cellXfs></x:styleSheet>";
  // Both cells use style 1, the built-in date format 14. A1 is the plain serial 1, and B1 is a
  // formula with stored result 2, so cell text and stored results are checked against the same
  // setting.
  const std::string sheet = "<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" s=\"1\">"
                            "<x:v>1</x:v></x:c><x:c r=\"B1\" s=\"1\"><x:f>A1+1</x:f><x:v>2</x:v></x:c></x:row>"
                            "</x:sheetData></x:worksheet>";
  // The setting is written as 1, as true, as 0, not at all, and as 1 followed by an extension
  // element of the same local name. The last one would fall back to 1900 if that second element
  // were allowed to reset it.
  for (const char* pr : {"<x:workbookPr date1904=\"1\" showInkAnnotation=\"0\" defaultThemeVersion=\"124226\"/>",
                         "<x:workbookPr date1904=\"true\"/>", "<x:workbookPr date1904=\"0\"/>", "",
                         // Since 2013 the program repeats the local name in an extension, without the
                         // setting: only the main namespace's element counts.
                         "<x:workbookPr date1904=\"1\"/><x:extLst><x:ext uri=\"{140A7094-0E35-4892-8432-C4D2E57EDEB5}\" "
                         "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\"><x15:workbookPr "
                         "chartTrackingRefBase=\"1\"/></x:ext></x:extLst>"}) {
    const std::string wb = "<x:workbook xmlns:x=\"" + ns + "\" xmlns:r=\"" + rel +
                           "\"><x:fileVersion appName=\"xl\" lastEdited=\"5\"/>" + pr +
                           "<x:bookViews><x:workbookView/></x:bookViews><x:sheets><x:sheet name=\"D\" sheetId=\"1\" "
                           "r:id=\"rId1\"/></x:sheets><x:calcPr calcId=\"145621\"/></x:workbook>";
    const std::string pkg = sheet_fixture::make_zip(
        {{"[Content_Types].xml", "<Types/>"},
         {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml", wb},
         {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                                            "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
                                            "Type=\"" + rel + "/styles\" Target=\"styles.xml\"/></Relationships>"},
         {"xl/styles.xml", styles},
         {"xl/worksheets/sheet1.xml", sheet}});
    Workbook w = book_file::read_bytes("d.xlsx", pkg);
    // The 1904 system is expected whenever the properties element is there and does not say 0; *pr
    // is false for the case with no element.
    const bool mac = std::string(pr).find("date1904=\"0\"") == std::string::npos && *pr;
    // Serial 0 is 1904-01-01 in the 1904 system, so serial 1 is the day after. In the 1900 system
    // serial 1 is 1900-01-01 itself.
    EXPECT_EQ(*w.tabs[0].grid.at(0, 0), mac ? "1904-01-02" : "1900-01-01") << pr;
    // The stored 2 takes the date format of its cell, so it shows as a date one day after A1 and
    // not as a number.
    EXPECT_EQ(w.tabs[0].cached.at({0, 1}).display(), mac ? "1904-01-03" : "1900-01-02") << pr;
  }
}

// Formulas turn dates into numbers and numbers into dates in the workbook's own date system, so
// that a date's number is the serial the file stores for it in either system.
TEST(Xlsx, FormulasCountDatesInTheWorkbooksDateSystem) {
  struct Case {
    const char* formula;
    const char* in1900;
    const char* in1904;
  };
  // The two systems lie 1462 days apart: DATE(1904,1,2) is 1463 or 1, and DATE(2000,1,1) is 36526
  // or 35064. Uses that only need the serial agree in both, while YEAR, DAY and A1+1 give calendar
  // parts or dates and differ.
  const std::vector<Case> cases = {
      // A1 is the date of serial 1, B1 the number 5.
      {"A1*1", "1", "1"},
      {"B1+A1", "6", "6"},
      {"-A1", "-1", "-1"},
      {"SUM(A1,B1)", "6", "6"},
      {"ROUND(A1,0)", "1", "1"},
      {"A1=1", "true", "true"},
      {"MATCH(1,A1:A1,0)", "1", "1"},
      {"COUNTIF(A1:A1,\"<2\")", "1", "1"},
      {"YEAR(A1)", "1900", "1904"},
      {"A1+1", "1900-01-02", "1904-01-03"},
      {"YEAR(B1)", "1900", "1904"},
      {"DAY(B1)", "5", "6"},
      {"DATEDIF(0,B1,\"D\")", "5", "5"},
      {"DATE(1904,1,2)*1", "1463", "1"},
      {"INT(DATE(2000,1,1))", "36526", "35064"},
  };
  std::string row2 = "<row r=\"2\">";
  // Case i goes to column i of row 2, the position the check reads back. Escaping is needed as the
  // formulas hold quotes and a less-than sign, and no results are stored, so the values have to
  // come from the engine.
  for (size_t i = 0; i < cases.size(); ++i)
    row2 += "<c r=\"" + norv::sheet::formula::a1_of(1, i) + "\"><f>" + norv::sheet::xml::escape(cases[i].formula) +
            "</f></c>";
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\"><v>5</v></c></row>" + row2 + "</row>";
  const std::string styles = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  for (bool mac : {false, true}) {
    Workbook wb = book_file::read_bytes("d.xlsx", make_xlsx({{"S", sheet_xml(rows)}}, "", styles,
                                                       mac ? "<workbookPr date1904=\"1\"/>" : ""));
    // The workbook carries its date system as a field, which is how computed can follow it without
    // being told.
    EXPECT_EQ(wb.dates, mac ? DateSystem::From1904 : DateSystem::From1900);
    const Computed c = wb.computed(0);
    // Comparing the displayed text checks type and value together: a date shown as a bare serial,
    // or a serial shown as a date, would fail.
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(c.values.at({1, i}).display(), mac ? cases[i].in1904 : cases[i].in1900)
          << cases[i].formula << (mac ? " in the 1904 system" : " in the 1900 system");
  }
}

// A formula's stored result keeps the type the file gives it: a stored text stays text, however
// much it looks like a number, a Boolean or nothing.
TEST(Xlsx, StoredTextResultsKeepTheirType) {
  // Each text could be mistaken for something else, such as a number, a Boolean, a date or an
  // error, if the reader looked at the characters instead of the cell type.
  const std::vector<std::string> texts = {"012.30", "1E+11", "TRUE", " ", "2024-03-01", "#N/A", ""};
  std::string rows = "<row r=\"1\">";
  // The formula is the same everywhere and would give x if computed, so any other value can only
  // come from the file.
  for (size_t i = 0; i < texts.size(); ++i)
    rows += "<c r=\"" + norv::sheet::formula::a1_of(0, i) + "\" t=\"str\"><f>TRIM(\"x\")</f><v>" + texts[i] + "</v></c>";
  // The texts fill columns A to G, so these two are at indexes 7 and 8. The stored 12.3 differs
  // from 1+1 on purpose, and t="b" has to turn the 1 into a Boolean.
  rows += "<c r=\"H1\"><f>1+1</f><v>12.3</v></c><c r=\"I1\" t=\"b\"><f>1=1</f><v>1</v></c></row>";
  Workbook wb = book_file::read_bytes("t.xlsx", make_xlsx({{"S", sheet_xml(rows)}}));
  const SheetTab& t = wb.tabs[0];
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(t.cached.at({0, i}), Value(texts[i])) << "'" << texts[i] << "'";
  EXPECT_EQ(t.cached.at({0, 7}), Value(12.3));
  EXPECT_EQ(t.cached.at({0, 8}), Value(true));
}

// A macro sheet holds cells as a worksheet does; a chart sheet is an empty tab at its place.
TEST(Xlsx, MacroSheetsHoldCells) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The root element is in another namespace and has another name than a worksheet, but sheetData
  // and the cells in it are the ordinary ones.
  const std::string cells = "<xm:macrosheet xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\" xmlns=\"http://"
                            "schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" "
                            "t=\"inlineStr\"><is><t>macro</t></is></c></row></sheetData></xm:macrosheet>";
  // The relationship type tells the sheets apart: the macro sheet's comes from a different base
  // address than that of the chart sheet. Both targets end in sheet1.xml, so the folder must be
  // part of the lookup.
  const std::string pkg = sheet_fixture::make_zip(
      {{"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/workbook.xml", "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet name=\"M\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "<sheet name=\"C\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/office/2006/relationships/"
        "xlMacrosheet\" Target=\"macrosheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
            "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/></Relationships>"},
       {"xl/macrosheets/sheet1.xml", cells},
       {"xl/chartsheets/sheet1.xml", "<chartsheet/>"}});
  Workbook w = book_file::read_bytes("m.xlsm", pkg);
  ASSERT_EQ(w.tabs.size(), 2u);
  EXPECT_EQ(*w.tabs[0].grid.at(0, 0), "macro");
  // The chart sheet has no cells but stays at index 1, which keeps later tabs in step with the
  // workbook's own order.
  EXPECT_EQ(w.tabs[1].grid.rows, 0u);
}

// A cell the file types as text stays text in formulas, however its text looks: "00123" is no
// number, nineteen digits keep every digit, "TRUE" is no Boolean and "=1+1" no formula. A
// Boolean result stays a Boolean.
TEST(Xlsx, TypedCellsKeepTheirTypeInFormulas) {
  const std::string shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>00123</t>"
                             "</si><si><t>TRUE</t></si><si><t>=1+1</t></si></sst>";
  // No formula has a stored result, so the values checked below are the engine's. Row 1 mixes
  // shared and inline strings, as both count as text; B1 is the one number.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>6</v></c><c r=\"C1\" t=\"inlineStr\"><is>"
      "<t>1234567890123456789</t></is></c><c r=\"D1\" t=\"s\"><v>1</v></c><c r=\"E1\" t=\"s\"><v>2</v></c>"
      "<c r=\"F1\" t=\"inlineStr\"><is><t>2024-03-01</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><f>A1&amp;\"-\"&amp;B1</f></c><c r=\"B2\"><f>C1&amp;\"\"</f></c><c r=\"C2\"><f>ISNUMBER(A1)"
      "</f></c><c r=\"D2\"><f>D1</f></c><c r=\"E2\"><f>IF(B1&gt;0,TRUE,FALSE)</f></c><c r=\"F2\"><f>ISNUMBER(F1)</f>"
      "</c><c r=\"G2\"><f>A1+1</f></c><c r=\"H2\"><f>NOT(FALSE)</f></c></row>";
  Workbook wb = book_file::read_bytes("t.xlsx", make_xlsx({{"S", sheet_xml(rows)}}, shared));
  Computed c = wb.computed(0);
  EXPECT_EQ(c.values.at({1, 0}), Value(std::string("00123-6")));
  // A double cannot hold nineteen digits exactly, so a detour through a number would change the
  // last ones.
  EXPECT_EQ(c.values.at({1, 1}), Value(std::string("1234567890123456789")));
  EXPECT_EQ(c.values.at({1, 2}), Value(false));
  EXPECT_EQ(wb.display_value(0, c, 0, 3), Value(std::string("TRUE")));
  EXPECT_EQ(c.values.at({1, 4}), Value(true));
  // Text that looks like a date does not become one either, so ISNUMBER is false for F1.
  EXPECT_EQ(c.values.at({1, 5}), Value(false));
  EXPECT_EQ(c.values.at({1, 6}), Value(124.0));  // arithmetic still reads a number from text
  EXPECT_EQ(c.values.at({1, 7}), Value(true));
  // The text cell that looks like a formula is not computed, and shows its text.
  EXPECT_FALSE(c.values.count({0, 4}));
  // display_value falls back to the cell's own text for a cell that was not computed, and the
  // equals sign stays part of it.
  EXPECT_EQ(wb.display_value(0, c, 0, 4), Value(std::string("=1+1")));
  EXPECT_EQ(wb.display_value(0, c, 0, 0), Value(std::string("00123")));
}

// Part names are compared without case, as package part names are.
TEST(Xlsx, PartNamesWithoutCase) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // The relationships point to workbook.xml, sharedStrings.xml and sheet1.xml, while the package
  // holds Workbook.xml, SharedStrings.xml and Sheet1.xml. The cell's text comes out only if all
  // three are found.
  const std::string pkg = sheet_fixture::make_zip(
      {{"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/Workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                               "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/Workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
       {"xl/SharedStrings.xml", "<sst xmlns=\"" + ns + "\"><si><t>shared</t></si></sst>"},
       {"xl/worksheets/Sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>")}});
  Workbook w = book_file::read_bytes("c.xlsx", pkg);
  ASSERT_EQ(w.tabs.size(), 1u);
  // at returns a pointer, so it is tested first; the assertion ends the test before a null would
  // be dereferenced below.
  ASSERT_NE(w.tabs[0].grid.at(0, 0), nullptr);
  EXPECT_EQ(*w.tabs[0].grid.at(0, 0), "shared");
}

// A word that looks like a cell past column XFD or row 1,048,576 is a name, whose stored result
// stands; the engine does not read defined names.
TEST(Xlsx, WordsPastTheLastCellAreNames) {
  // title2 and rectangle1 have the form of a cell name, but their letters lie far beyond XFD;
  // A1048577 is one row too low. XFD1 is still a real cell, and its formula stores 0 so that a
  // computed result can be told from the stored one.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>title2</f><v>World</v></c><c r=\"B1\" t=\"str\"><f>rectangle1</f><v>R</v></c>"
      "<c r=\"C1\"><f>LinearLag</f><v>3</v></c><c r=\"D1\"><f>XFD1+1</f><v>0</v></c><c r=\"E1\"><f>A1048577</f><v>4</v>"
      "</c></row>";
  Workbook wb = book_file::read_bytes("n.xlsx", make_xlsx({{"S", sheet_xml(rows)}}));
  Computed c = wb.computed(0);
  EXPECT_EQ(c.values.at({0, 0}), Value(std::string("World")));
  EXPECT_EQ(c.values.at({0, 1}), Value(std::string("R")));
  EXPECT_EQ(c.values.at({0, 2}), Value(3.0));
  // XFD1 is empty and counts as 0, which gives 1. Had the word been taken for a name, the stored 0
  // would show.
  EXPECT_EQ(c.values.at({0, 3}), Value(1.0));  // XFD is the last column, a reference
  EXPECT_EQ(c.values.at({0, 4}), Value(4.0));
}

// Workbook strings escape characters as "_xHHHH_" (the UTF-16 unit), and "_" itself as "_x005F_".
TEST(Xlsx, StringEscapesAreDecoded) {
  const std::string shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                             "<si><t>__x005F_x0000__</t></si><si><t>a_x000D_b</t></si><si><t>_xD83D__xDE00_</t></si>"
                             "<si><t>_x0000_ _xZZZZ_ _x12_</t></si><si><t>_xD800_</t></si></sst>";
  const std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\">"
                           "<v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c><c r=\"E1\" t=\"s\"><v>4</v></c><c r=\"F1\" "
                           "t=\"inlineStr\"><is><t>x_x0041_</t></is></c></row>";
  Workbook wb = book_file::read_bytes("e.xlsx", make_xlsx({{"S", sheet_xml(rows)}}, shared));
  const auto& g = sheet_fixture::texts(wb.tabs[0].grid);
  // The escape _x005F_ gives an underscore, and the scan goes on behind it. Reading the result a
  // second time would find _x0000_ and decode it wrongly.
  EXPECT_EQ(g[0][0], "__x0000__");
  EXPECT_EQ(g[0][1], "a\rb");
  // The two escapes are the halves of a surrogate pair and must be joined into one character,
  // U+1F600, before being written as UTF-8.
  EXPECT_EQ(g[0][2], "\xF0\x9F\x98\x80");
  // These stay as written: the code for zero, one with letters that are no hex digits, and one
  // with two digits instead of four.
  EXPECT_EQ(g[0][3], "_x0000_ _xZZZZ_ _x12_");
  // Half a surrogate pair has no character of its own, so it becomes the replacement character
  // U+FFFD.
  EXPECT_EQ(g[0][4], "\xEF\xBF\xBD");
  EXPECT_EQ(g[0][5], "xA");
}

// A part in UTF-16 (with or without its byte-order mark, either byte order) reads as in UTF-8.
TEST(Xlsx, Utf16Parts) {
  // Widens each byte to two, which is right for ASCII only; text with other characters would need
  // a real conversion.
  auto utf16 = [](const std::string& ascii, bool big, bool bom) {
    std::string out = bom ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
    // The braces build a string of exactly two characters. A literal with a zero byte in it would
    // be cut off there when turned into a string.
    for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  // All four combinations are tried. Without the mark, the reader has nothing but the bytes of the
  // part to tell the order by.
  for (bool big : {true, false})
    for (bool bom : {true, false}) {
      const std::string sheet = utf16(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wide</t></is></c></row>"), big, bom);
      Workbook wb = book_file::read_bytes("u.xlsx", make_xlsx({{"S", sheet}}));
      ASSERT_NE(wb.tabs[0].grid.at(0, 0), nullptr) << big << bom;
      EXPECT_EQ(*wb.tabs[0].grid.at(0, 0), "wide");
    }
}

// A workbook that allows iteration means its cycles: their cells show the stored results; one
// that does not shows the cycle.
TEST(Xlsx, IterationKeepsTheStoredResultsOfCycles) {
  // A1 and B1 refer to each other, C1 reads A1 from outside the cycle, and D1 has nothing to do
  // with it. The stored numbers do not solve the formulas, as 5 + 1 is not 10, so seeing 10 shows
  // that the stored result is kept and nothing is iterated.
  const std::string rows = "<row r=\"1\"><c r=\"A1\"><f>B1+1</f><v>10</v></c><c r=\"B1\"><f>A1/2</f><v>5</v></c>"
                           "<c r=\"C1\"><f>A1*2</f><v>20</v></c><c r=\"D1\"><f>1+1</f><v>2</v></c></row>";
  for (bool iterate : {true, false}) {
    const std::string pkg = make_xlsx({{"S", sheet_xml(rows)}}, "", "", "");
    std::string wb_xml = iterate ? "<calcPr iterate=\"1\"/>" : "";
    // The calculation properties go into the workbook part.
    norv::sheet::zip::Archive z(pkg);
    std::string book = *z.read("xl/workbook.xml");
    // The closing tag must be in the part as written here: if find failed, insert would throw for
    // a position past the end.
    book.insert(book.find("</workbook>"), wb_xml);
    Workbook wb = book_file::read_bytes("i.xlsx", norv::sheet::zip::rewrite(pkg, {{"xl/workbook.xml", book}}));
    EXPECT_EQ(wb.iterate, iterate);
    Computed c = wb.computed(0);
    EXPECT_EQ(c.values.at({0, 0}), iterate ? Value(10.0) : Value::error("#CYCLE!")) << iterate;
    // C1 is not in the cycle but depends on it, so it gets the same treatment: 10 x 2 = 20 when
    // iteration is on, the cycle error when it is off.
    EXPECT_EQ(c.values.at({0, 2}), iterate ? Value(20.0) : Value::error("#CYCLE!")) << iterate;
    // A cycle elsewhere on the sheet must not stop unrelated cells from being computed.
    EXPECT_EQ(c.values.at({0, 3}), Value(2.0));
  }
}
