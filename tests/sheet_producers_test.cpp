// Workbooks written by real producers, read by the sheet command cell by cell, and an in-place
// edit of one checked from outside: every other package entry unchanged and the file still opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/soffice.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::slurp;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

bool have_openpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0; }
bool have_soffice() { return fs::exists("/usr/bin/soffice"); }

// Converts src/`source` of the test folder with LibreOffice into the folder itself; false when
// `out` did not come of it.
bool soffice_convert(const TempDir& t, const std::string& source, const std::string& filter, const std::string& out) {
  std::string cmd = "cd '" + t.str() + "/src' && HOME='" + t.str() + "/src' timeout 120 " + norv::e2e::soffice_in(t.path) +
                    " --convert-to '" + filter + "' --outdir '" + t.str() + "' " + source + " > conv.out 2>&1";
  return std::system(cmd.c_str()) == 0 && fs::exists(t.path / out);
}

int python(const TempDir& t, const std::string& script) {
  put(t, "script.py", script);
  return std::system(("cd '" + t.str() + "' && /usr/bin/python3 script.py > py.out 2>&1").c_str());
}

// Numbers, a date, booleans, an error, formulas with stored results and shared strings.
const char* kBook = R"py(
import datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws["A1"] = "name"; ws["B1"] = "qty"; ws["C1"] = "when"
ws["A2"] = "apple"; ws["B2"] = 3; ws["C2"] = datetime.date(2024, 3, 1)
ws["A3"] = "pear"; ws["B3"] = 2.5; ws["C3"] = True
ws["A4"] = "apple"; ws["B4"] = -42; ws["C4"] = False
ws["B5"] = "=SUM(B2:B4)"
ws["D1"] = "#DIV/0!"
ws2 = wb.create_sheet("Other")
ws2["A1"] = "=Data!B2*2"
wb.save("book.xlsx")
)py";

}  // namespace

TEST(SheetProducers, OpenpyxlWorkbookReadsCellByCell) {
  if (!have_openpyxl()) GTEST_SKIP() << "openpyxl is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  ASSERT_EQ(python(t, kBook), 0) << slurp(t.str("py.out"));
  auto r = run_norv({"sheet", "show", "book.xlsx", "--format", "csv"}, in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "name,qty,when,#DIV/0!\napple,3,2024-03-01,\npear,2.5,true,\napple,-42,false,\n,-36.5,,\n");
  auto raw = run_norv({"sheet", "get", "book.xlsx", "B5"}, in_dir(t.str()));
  EXPECT_EQ(raw.err, "=SUM(B2:B4)\n");
  EXPECT_EQ(raw.out, "-36.5\n");
}

TEST(SheetProducers, InPlaceSetKeepsOtherEntriesAndOpens) {
  if (!have_openpyxl()) GTEST_SKIP() << "openpyxl is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  ASSERT_EQ(python(t, kBook), 0) << slurp(t.str("py.out"));
  fs::copy_file(t.path / "book.xlsx", t.path / "before.xlsx");
  auto set = run_norv({"sheet", "set", "book.xlsx", "B2", "10"}, in_dir(t.str()));
  ASSERT_EQ(set.status, 0) << set.err;
  auto f = run_norv({"sheet", "set", "book.xlsx", "E1", "=B2*2"}, in_dir(t.str()));
  ASSERT_EQ(f.status, 0) << f.err;
  const char* check = R"py(
import zipfile, openpyxl
a = zipfile.ZipFile("before.xlsx"); b = zipfile.ZipFile("book.xlsx")
# The edited sheet, and the other sheet whose formula reads the edited cell.
sheets = ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml")
assert sorted(a.namelist()) == sorted(b.namelist()), (a.namelist(), b.namelist())
for n in a.namelist():
    if n not in sheets:
        assert a.read(n) == b.read(n), n
wb = openpyxl.load_workbook("book.xlsx")
ws = wb["Data"]
assert ws["B2"].value == 10, ws["B2"].value
assert ws["E1"].value == "=B2*2", ws["E1"].value
assert ws["B5"].value == "=SUM(B2:B4)"
assert wb["Other"]["A1"].value == "=Data!B2*2"
vals = openpyxl.load_workbook("book.xlsx", data_only=True)["Data"]
assert vals["B5"].value == -29.5, vals["B5"].value
assert vals["E1"].value == 20, vals["E1"].value
other = openpyxl.load_workbook("book.xlsx", data_only=True)["Other"]
assert other["A1"].value == 20, other["A1"].value
print("ok")
)py";
  EXPECT_EQ(python(t, check), 0) << slurp(t.str("py.out"));

  auto ins = run_norv({"sheet", "insert", "book.xlsx", "--row", "2"}, in_dir(t.str()));
  ASSERT_EQ(ins.status, 0) << ins.err;
  const char* moved = R"py(
import openpyxl
ws = openpyxl.load_workbook("book.xlsx")["Data"]
assert ws["B6"].value == "=SUM(B3:B5)", ws["B6"].value
assert ws["B2"].value is None and ws["B3"].value == 10, (ws["B2"].value, ws["B3"].value)
assert ws["E1"].value == "=B3*2", ws["E1"].value
vals = openpyxl.load_workbook("book.xlsx", data_only=True)["Data"]
assert vals["B6"].value == -29.5, vals["B6"].value
print("ok")
)py";
  EXPECT_EQ(python(t, moved), 0) << slurp(t.str("py.out"));
}

// One format each, so that the conversions run side by side.
struct LibreOfficeWorkbook : ::testing::TestWithParam<const char*> {};

TEST_P(LibreOfficeWorkbook, Reads) {
  if (!have_soffice()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  put(t, "src/book.csv", "name,qty,ok,when\napple,3,TRUE,2024-03-01\npear,2.5,FALSE,\ntotal,=SUM(B2:B3),=1/0,\n");
  std::string format = GetParam();
  std::string file = "book." + format;
  if (!soffice_convert(t, "book.csv", format, file)) GTEST_SKIP() << "LibreOffice did not convert";
  auto r = run_norv({"sheet", "show", file, "--format", "csv"}, in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}}));
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  // The csv's TRUE and FALSE become Booleans (the logical function with its result) or stay text,
  // as the converting version chooses; a text cell stays text ("TRUE"), a Boolean shows as one.
  const bool text = r.out.find(",TRUE,") != std::string::npos;
  EXPECT_EQ(r.out, text ? "name,qty,ok,when\napple,3,TRUE,2024-03-01\npear,2.5,FALSE,\ntotal,5.5,#DIV/0!,\n"
                        : "name,qty,ok,when\napple,3,true,2024-03-01\npear,2.5,false,\ntotal,5.5,#DIV/0!,\n")
      << file;
  auto f = run_norv({"sheet", "get", file, "B4"}, in_dir(t.str()));
  EXPECT_EQ(f.err, "=SUM(B2:B3)\n") << file;
  auto b = run_norv({"sheet", "get", file, "C2"}, in_dir(t.str()));
  EXPECT_EQ(b.out, text ? "TRUE\n" : "true\n") << file << ": " << b.err;
  auto n = run_norv({"sheet", "get", file, "C3"}, in_dir(t.str()));
  EXPECT_EQ(n.out, text ? "FALSE\n" : "false\n") << file << ": " << n.err;
}

INSTANTIATE_TEST_SUITE_P(SheetProducers, LibreOfficeWorkbook, ::testing::Values("xlsx", "xls", "ods"));

// Files that store their results read as their producer shows them: error cells are errors that
// formulas pass on, functions the engine lacks show the stored result, and references into
// another tab read the result stored there.
// One format each, so that the conversions run side by side.
struct StoredResults : ::testing::TestWithParam<const char*> {};

TEST_P(StoredResults, ReadAsStored) {
  if (!have_openpyxl() || !have_soffice()) GTEST_SKIP() << "openpyxl or LibreOffice is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  const char* book = R"py(
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws["A1"] = "#N/A"; ws["B1"] = "=A1+1"; ws["C1"] = '=CONCATENATE("a","b")'; ws["D1"] = '=C1&"c"'
ws["E1"] = "=Other!A1+1"; ws["F1"] = "=1/0"; ws["G1"] = "=SUM(F1,1)"
o = wb.create_sheet("Other"); o["A1"] = "=2+3"
wb.save("src/book.xlsx")
)py";
  fs::create_directories(t.path / "src");
  ASSERT_EQ(python(t, book), 0) << slurp(t.str("py.out"));
  // openpyxl stores no results: the error cell still passes on.
  auto x = run_norv({"sheet", "show", "src/book.xlsx", "--format", "csv"}, in_dir(t.str()));
  EXPECT_EQ(x.out.substr(0, 11), "#N/A,#N/A,#") << x.out << x.err;
  const std::string format = GetParam(), file = "book." + format;
  if (!soffice_convert(t, "book.xlsx", format, file)) GTEST_SKIP() << "LibreOffice did not convert";
  auto r = run_norv({"sheet", "show", file, "--format", "csv"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  EXPECT_EQ(r.out, "#N/A,#N/A,ab,abc,6,#DIV/0!,#DIV/0!\n") << file;
}

INSTANTIATE_TEST_SUITE_P(SheetProducers, StoredResults, ::testing::Values("xls", "ods"));

// Formulas of an xls file that LibreOffice writes come back as their text: shared formulas at
// each cell, references into other sheets and across sheets, and functions the engine lacks.
TEST(SheetProducers, LibreOfficeXlsFormulaText) {
  if (!have_openpyxl() || !have_soffice()) GTEST_SKIP() << "openpyxl or LibreOffice is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  const char* book = R"py(
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active; ws.title = "Data"
for r in range(1, 8):
    ws.cell(r, 1, r); ws.cell(r, 2, f"=A{r}*2")
ws["C1"] = "=SUM(A1:A7)"
ws["C2"] = "='My Sheet'!A1+Other!B2"
ws["C3"] = '=IFERROR(1/0,"x")'
ws["C4"] = '=SUMIFS(A1:A7,A1:A7,">2")'
ws["C5"] = '=IF(A1>0,"pos","neg")'
ws["C6"] = "=SUM(Other!A1:B2)"
ws["C7"] = "=$A$1+A$2+$A3"
ws["D1"] = '=-A1^2&"x"'
ws["D2"] = "=CHOOSE(2,A1,A2,A3)"
ws["D3"] = "=ROUND(PI(),2)"
ws["D4"] = "=A1%"
ws["D6"] = "=SUM(A:A)"
ws["D7"] = "=SUM(Other:'My Sheet'!A1)"
ws["E3"] = '=COUNTIF(A1:A7,">3")'
ws["E4"] = "=VLOOKUP(3,A1:B7,2,FALSE)"
ws["E5"] = "=MAX(A1:A3 A2:A5)"
o = wb.create_sheet("Other"); o["A1"] = 5; o["B1"] = 1; o["A2"] = 2; o["B2"] = 7
m = wb.create_sheet("My Sheet"); m["A1"] = 11
wb.save("src/book.xlsx")
)py";
  fs::create_directories(t.path / "src");
  ASSERT_EQ(python(t, book), 0) << slurp(t.str("py.out"));
  if (!soffice_convert(t, "book.xlsx", "xls", "book.xls")) GTEST_SKIP() << "LibreOffice did not convert";
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"B2", "=A2*2"},
      {"B7", "=A7*2"},
      {"C1", "=SUM(A1:A7)"},
      {"C2", "='My Sheet'!A1+Other!B2"},
      {"C3", "=IFERROR(1/0,\"x\")"},
      {"C4", "=SUMIFS(A1:A7,A1:A7,\">2\")"},
      {"C5", "=IF(A1>0,\"pos\",\"neg\")"},
      {"C6", "=SUM(Other!A1:B2)"},
      {"C7", "=$A$1+A$2+$A3"},
      {"D1", "=-A1^2&\"x\""},
      {"D2", "=CHOOSE(2,A1,A2,A3)"},
      {"D3", "=ROUND(PI(),2)"},
      {"D4", "=A1%"},
      {"D6", "=SUM(A:A)"},
      {"D7", "=SUM('Other:My Sheet'!A1:A1)"},
      {"E3", "=COUNTIF(A1:A7,\">3\")"},
      {"E4", "=VLOOKUP(3,A1:B7,2,FALSE)"},
      {"E5", "=MAX(A1:A3 A2:A5)"},
  };
  for (const auto& [ref, text] : cells) {
    auto r = run_norv({"sheet", "get", "book.xls", ref}, in_dir(t.str()));
    EXPECT_EQ(r.err, text + "\n") << ref;
  }
  auto r = run_norv({"sheet", "show", "book.xls", "--format", "csv"}, in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}}));
  ASSERT_EQ(r.status, 0) << r.err;
  auto line = [&](size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) at = r.out.find('\n', at) + 1;
    return r.out.substr(at, r.out.find('\n', at) - at);
  };
  // Other sheets resolve; whole columns sum; IFERROR is no function of the engine, so its cell
  // shows the result the file stored.
  EXPECT_EQ(line(1).substr(0, 7), "2,4,18,") << r.out;
  EXPECT_EQ(line(5), "6,12,15,28,") << r.out;
  EXPECT_EQ(line(2).substr(0, 6), "3,6,x,") << r.out;
}

// Array constants and references into another workbook, in an xls file LibreOffice writes from
// a flat OpenDocument file that carries the other workbook's cached cells.
TEST(SheetProducers, LibreOfficeXlsArraysAndOtherWorkbooks) {
  if (!have_soffice()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  fs::create_directories(t.path / "src");
  const std::string other = "file://" + t.str() + "/other.ods";
  const std::string cell = "<table:table-cell office:value-type=\"float\" office:value=\"";
  const std::string fods =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
      "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Data\"><table:table-row>" +
      cell + "5\"/>" +
      "<table:table-cell table:formula=\"of:=SUM({1;2|3;4})\" office:value-type=\"float\" office:value=\"10\"/>"
      "<table:table-cell table:formula=\"of:=['" + other + "'#$other.B2]\" office:value-type=\"float\" office:value=\"2\"/>"
      "<table:table-cell table:formula=\"of:=SUM(['" + other + "'#$other.A2:.B3])\" office:value-type=\"float\" "
      "office:value=\"10\"/>"
      "<table:table-cell table:formula=\"of:=COUNTA({&quot;a&quot;;1|2;3})\" office:value-type=\"float\" "
      "office:value=\"4\"/>"
      "</table:table-row></table:table>"
      "<table:table table:name=\"'" + other + "'#other\" table:print=\"false\"><table:table-source xlink:type=\"simple\" "
      "xlink:href=\"" + other + "\" table:table-name=\"other\" table:mode=\"copy-results-only\"/>"
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>b</text:p></table:table-cell></table:table-row>"
      "<table:table-row>" + cell + "1\"/>" + cell + "2\"/></table:table-row>"
      "<table:table-row>" + cell + "3\"/>" + cell + "4\"/></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document>\n";
  put(t, "src/book.fods", fods);
  if (!soffice_convert(t, "book.fods", "xls:MS Excel 97", "book.xls")) GTEST_SKIP() << "LibreOffice did not convert";
  struct Case {
    const char* ref;
    const char* text;
    const char* shown;
  };
  // The engine reads neither array constants nor other workbooks, so these cells show the
  // results the file stored beside their formula text.
  for (const auto& c : {
           Case{"B1", "=SUM({1,2;3,4})", "10"},
           Case{"C1", "=[other.ods]other!B2", "2"},
           Case{"D1", "=SUM([other.ods]other!A2:B3)", "10"},
           Case{"E1", "=COUNTA({\"a\",1;2,3})", "4"},
       }) {
    auto r = run_norv({"sheet", "get", "book.xls", c.ref}, in_dir(t.str()));
    EXPECT_EQ(r.err, std::string(c.text) + "\n") << c.ref;
    EXPECT_EQ(r.out, std::string(c.shown) + "\n") << c.ref;
  }
}

// A workbook written in the 1904 date system shows its dates as its producer does, in every
// format LibreOffice carries the setting into (the ods file keeps dates as ISO text).
// The xlsx file as written, and each format LibreOffice makes of it, each a test of its own so
// that the conversions run side by side.
struct Date1904Workbook : ::testing::TestWithParam<const char*> {};

TEST_P(Date1904Workbook, KeepsItsDates) {
  if (!have_openpyxl() || !have_soffice()) GTEST_SKIP() << "openpyxl or LibreOffice is not installed";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  fs::create_directories(t.path / "src");
  const char* book = R"py(
import datetime, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
wb = openpyxl.Workbook()
wb.epoch = CALENDAR_MAC_1904
ws = wb.active; ws.title = "D"
ws["A1"] = datetime.date(2000, 1, 1)
ws["A2"] = datetime.datetime(1999, 12, 31, 18, 0)
wb.save("src/book.xlsx")
)py";
  ASSERT_EQ(python(t, book), 0) << slurp(t.str("py.out"));
  const std::string format = GetParam(), file = "book." + format;
  if (format == "xlsx") {
    fs::copy_file(t.path / "src/book.xlsx", t.path / "book.xlsx");
  } else {
    if (!soffice_convert(t, "book.xlsx", format, file)) GTEST_SKIP() << "LibreOffice did not convert";
  }
  auto r = run_norv({"sheet", "show", file, "--format", "csv"}, in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}}));
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  EXPECT_EQ(r.out, "2000-01-01\n1999-12-31 18:00:00\n") << file;
}

INSTANTIATE_TEST_SUITE_P(SheetProducers, Date1904Workbook, ::testing::Values("xlsx", "xls", "ods"));
