// Whole-binary tests of the sheet command.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/tests/sheet/fixture.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::slurp;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

struct Vault {
  TempDir t;
  Vault() {
    fs::create_directories(t.path / ".norv");
    put(t, "a.csv", "hello,abc\nx,yz\n");
  }
  norv::e2e::Run run(std::vector<std::string> args) {
    return run_norv(args, in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}}));
  }
};

}  // namespace

TEST(SheetCommand, ShowsTables) {
  Vault v;
  put(v.t, "e.csv", "");
  put(v.t, "long.csv", std::string(50, 'x') + ",\"a\nb\",,\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {{"sheet", "show", "a.csv"}, "   A      B\n1  hello  abc\n2  x      yz\n"},
           {{"sheet", "show", "a.csv", "--range", "B2:A1"}, "   A      B\n1  hello  abc\n2  x      yz\n"},
           {{"sheet", "show", "a.csv", "--range", "b2"}, "   B\n2  yz\n"},
           {{"sheet", "show", "a.csv", "--range", "A5:B9"}, "\n"},
           {{"sheet", "show", "a.csv", "--range", "A1:Z99", "--format", "csv"}, "hello,abc\nx,yz\n"},
           {{"sheet", "show", "a.csv", "--format", "md"}, "| hello | abc |\n| --- | --- |\n| x | yz |\n"},
           {{"sheet", "show", "e.csv"}, "   A\n1\n"},
           // A line feed in a cell shows as the return symbol U+23CE (⏎), written out as bytes.
           {{"sheet", "show", "long.csv"},
            "   A                                         B\n1  " + std::string(40, 'x') + "  a\xE2\x8F\x8E" "b\n"},
       }) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  auto j = v.run({"--json", "sheet", "show", "e.csv"});
  EXPECT_NE(j.out.find("\"range\": \"A1:A1\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"raw\": \"\""), std::string::npos) << j.out;
  auto below = v.run({"--json", "sheet", "show", "a.csv", "--range", "A5:B9"});
  EXPECT_NE(below.out.find("\"cells\": []"), std::string::npos) << below.out;
  EXPECT_NE(below.out.find("\"range\": \"A5:B2\""), std::string::npos) << below.out;
}

TEST(SheetCommand, CellArgumentsAndErrors) {
  Vault v;
  put(v.t, "f.csv", "1,=A1+1,=\n");
  auto g = v.run({"sheet", "get", "f.csv", " b1 "});
  EXPECT_EQ(g.out, "2\n");
  EXPECT_EQ(g.err, "=A1+1\n");
  auto eq = v.run({"--json", "sheet", "get", "f.csv", "C1"});
  EXPECT_NE(eq.out.find("\"formula\": false"), std::string::npos) << eq.out;
  for (const char* bad : {"B0", "12", "B", "$B$1", "Sheet1!B1", "B1x", "XFE1", "A1048577"}) {
    auto r = v.run({"sheet", "get", "f.csv", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, std::string("norv: invalid cell: `") + bad + "` is not a cell reference; write it like `B12`\n") << bad;
  }
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"sheet", "insert", "f.csv", "--row", "0"}, "norv: invalid row: row numbers start at 1\n"},
           {{"sheet", "insert", "f.csv"}, "norv: invalid target: pass exactly one of --row or --col\n"},
           {{"sheet", "delete", "f.csv", "--col", "A1"}, "norv: invalid col: `A1` is not a column letter\n"},
           {{"sheet", "export", "f.csv", "--format", "xlsx"},
            "norv: invalid out: xlsx is binary, so it needs --out; a terminal is not an output for it\n"},
           {{"sheet", "show", "n.md"}, "norv: invalid path: n.md is not a sheet or a workbook\n"},
       }) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_EQ(slurp(v.t.str("f.csv")), "1,=A1+1,=\n");
}

TEST(SheetCommand, EditsSpliceAndGuard) {
  Vault v;
  put(v.t, "s.tsv", "a\t\"q\"\"\"\r\nb\tc\r\n");
  auto set = v.run({"sheet", "set", "s.tsv", "A1", "new"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "s.tsv: A1\n");
  EXPECT_EQ(slurp(v.t.str("s.tsv")), "new\t\"q\"\"\"\r\nb\tc\r\n");
  auto del = v.run({"--json", "sheet", "delete", "s.tsv", "--col", "b"});
  EXPECT_NE(del.out.find("\"target\": \"column B\""), std::string::npos) << del.out;
  EXPECT_EQ(slurp(v.t.str("s.tsv")), "new\r\nb\r\n");
  auto stale = v.run({"sheet", "set", "s.tsv", "A1", "x", "--if-match", std::string(64, '0')});
  EXPECT_EQ(stale.status, 4) << stale.err;
  EXPECT_EQ(slurp(v.t.str("s.tsv")), "new\r\nb\r\n");
  auto ins = v.run({"sheet", "insert", "s.tsv", "--row", "1"});
  EXPECT_EQ(ins.out, "s.tsv: row 1\n");
  EXPECT_EQ(slurp(v.t.str("s.tsv")), "\r\nnew\r\nb\r\n");
}

// A csv or tsv saved as UTF-16 is refused by name, whichever byte order, read or edited, and
// left as it was.
TEST(SheetCommand, Utf16TextIsRefusedByName) {
  Vault v;
  const std::string le = std::string("\xFF\xFE", 2) + std::string("a\0,\0b\0\n\0", 8);
  const std::string be = std::string("\xFE\xFF", 2) + std::string("\0a\0\t\0b\0\n", 8);
  put(v.t, "le.csv", le);
  put(v.t, "be.tsv", be);
  for (const char* file : {"le.csv", "be.tsv"})
    for (std::vector<std::string> args : {std::vector<std::string>{"sheet", "show", file},
                                          {"sheet", "get", file, "A1"},
                                          {"sheet", "set", file, "A1", "x"},
                                          {"sheet", "insert", file, "--row", "1"},
                                          {"sheet", "export", file, "--format", "csv"}}) {
      auto r = v.run(args);
      EXPECT_EQ(r.status, 1) << args[1] << " " << file;
      EXPECT_EQ(r.err, std::string("norv: invalid ") + file +
                           ": file is UTF-16 text (it begins with a UTF-16 byte-order mark) and this program reads "
                           "sheets as UTF-8 only; save it as UTF-8\n")
          << args[1] << " " << file;
    }
  EXPECT_EQ(slurp(v.t.str("le.csv")), le);
  EXPECT_EQ(slurp(v.t.str("be.tsv")), be);
  // Other text that is not UTF-8 keeps its own message.
  put(v.t, "bad.csv", "a,\xFF\n");
  EXPECT_EQ(v.run({"sheet", "show", "bad.csv"}).err, "norv: invalid bad.csv: file is not valid UTF-8\n");
}

// A workbook cell of text that looks like a number: `--text` or a leading apostrophe keeps it
// text, and `sheet get` shows it with the apostrophe that sets it again; the help says so.
TEST(SheetCommand, WorkbookTextThatLooksLikeANumber) {
  Vault v;
  put(v.t, "w.xlsx", sheet_fixture::make_xlsx({{"S", sheet_fixture::sheet_xml("")}}));
  struct Case {
    std::vector<std::string> set;
    std::string raw, value, type;
  };
  for (const auto& c : std::vector<Case>{{{"A1", "0597", "--text"}, "'0597", "0597", "string"},
                                         {{"A2", "'0597"}, "'0597", "0597", "string"},
                                         {{"A3", "0597"}, "597", "597", "number"},
                                         {{"A4", "=1+1", "--text"}, "'=1+1", "=1+1", "string"}}) {
    std::vector<std::string> args{"sheet", "set", "w.xlsx"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    auto set = v.run(args);
    ASSERT_EQ(set.status, 0) << set.err;
    auto get = v.run({"--json", "sheet", "get", "w.xlsx", c.set[0]});
    ASSERT_EQ(get.status, 0) << get.err;
    auto j = nlohmann::json::parse(get.out);
    EXPECT_EQ(j["raw"], c.raw) << c.set[0];
    EXPECT_EQ(j["value"], c.value) << c.set[0];
    EXPECT_EQ(j["type"], c.type) << c.set[0];
    EXPECT_EQ(j["formula"], false) << c.set[0];
    // The raw form set again changes nothing.
    const std::string before = slurp(v.t.str("w.xlsx"));
    ASSERT_EQ(v.run({"sheet", "set", "w.xlsx", c.set[0], c.raw}).status, 0);
    EXPECT_EQ(slurp(v.t.str("w.xlsx")), before) << c.set[0];
  }
  auto help = v.run({"sheet", "set", "--help"});
  EXPECT_NE(help.out.find("--text"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("'0597"), std::string::npos) << help.out;
}

TEST(SheetCommand, ConvertAndExport) {
  Vault v;
  put(v.t, "c.csv", "1,=A1+1,007,TRUE\n");
  auto ex = v.run({"sheet", "export", "c.csv", "--format", "csv"});
  EXPECT_EQ(ex.out, "1,2,7,true\n");
  std::string outside = v.t.str("../norv-sheet-out.csv");
  auto out = v.run({"sheet", "export", "c.csv", "--format", "csv", "--out", outside});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, outside + ": 11 bytes\n");
  EXPECT_EQ(slurp(outside), "1,2,7,true\n");
  fs::remove(outside);

  auto conv = v.run({"sheet", "convert", "c.csv"});
  EXPECT_EQ(conv.out, "c/c.csv\n");
  EXPECT_EQ(slurp(v.t.str("c/c.csv")), "1,=A1+1,007,TRUE\n");
  auto again = v.run({"sheet", "convert", "c.csv"});
  EXPECT_EQ(again.err, "norv: c/c.csv already exists\n");
  EXPECT_EQ(v.run({"sheet", "convert", "c.csv", "--force"}).status, 0);
}

TEST(SheetCommand, WorkbookTabsAndConversion) {
  Vault v;
  using sheet_fixture::make_xlsx;
  using sheet_fixture::sheet_xml;
  std::string book = make_xlsx({{"Q1/Q2", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
                                {"Notes", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>zebra</t></is></c></row>")},
                                {"Q1:Q2", sheet_xml("")}});
  put(v.t, "book.xlsx", book);
  auto tab = v.run({"sheet", "show", "book.xlsx", "--tab", "notes"});
  EXPECT_EQ(tab.out, "   A\n1  zebra\n");
  auto missing = v.run({"sheet", "show", "book.xlsx", "--tab", "C"});
  EXPECT_EQ(missing.err, "norv: invalid tab: no worksheet `C` in book.xlsx; it has `Q1/Q2`, `Notes`, `Q1:Q2`\n");
  // Two tabs that map to one csv name are refused before anything is written.
  auto conv = v.run({"sheet", "convert", "book.xlsx"});
  EXPECT_EQ(conv.status, 1);
  EXPECT_EQ(conv.err, "norv: invalid tab: tabs `Q1/Q2` and `Q1:Q2` would both be written to book/Q1-Q2.csv\n");
  EXPECT_FALSE(fs::exists(v.t.path / "book"));
  // The workbook's cells reach the index.
  auto s = v.run({"--json", "search", "zebra"});
  EXPECT_NE(s.out.find("book.xlsx"), std::string::npos) << s.out << s.err;
  // Patterns and phrases are checked against the same cell text, not the file's zipped bytes.
  for (const char* q : {"/zebr+a/", "\"Notes zebra\""}) {
    auto p = v.run({"--json", "search", q});
    EXPECT_NE(p.out.find("book.xlsx"), std::string::npos) << q << "\n" << p.out << p.err;
  }
}

// A conversion writes every tab's file or none: a tab name too long for a file name is refused
// before anything is written (so a retry meets the same refusal, not "already exists"), and a
// write that fails later takes back the files written before it.
TEST(SheetCommand, ConversionWritesAllOrNothing) {
  Vault v;
  auto table = [](const std::string& name, const std::string& text) {
    return "<table:table table:name=\"" + name + "\"><table:table-row><table:table-cell office:value-type=\"string\">"
           "<text:p>" + text + "</text:p></table:table-cell></table:table-row></table:table>";
  };
  const std::string long_name(300, 'n');
  put(v.t, "long.ods", sheet_fixture::make_ods(table("A", "a") + table(long_name, "b")));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = v.run({"sheet", "convert", "long.ods"});
    EXPECT_EQ(r.status, 1) << attempt;
    EXPECT_EQ(r.err, "norv: invalid tab: tab `" + long_name + "` would be written to a file name of 304 bytes, past "
                     "the 255 a file name may have\n") << attempt;
    EXPECT_FALSE(fs::exists(v.t.path / "long")) << attempt;
  }
  // With --force over an older A.csv, where B.csv cannot be written (a folder holds its name).
  put(v.t, "two.ods", sheet_fixture::make_ods(table("A", "new") + table("B", "b")));
  put(v.t, "two/A.csv", "old\n");
  fs::create_directories(v.t.path / "two" / "B.csv");
  auto r = v.run({"sheet", "convert", "two.ods", "--force"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(slurp(v.t.str("two/A.csv")), "old\n");
  fs::remove(v.t.path / "two" / "A.csv");
  auto fresh = v.run({"sheet", "convert", "two.ods", "--force"});
  EXPECT_NE(fresh.status, 0);
  EXPECT_FALSE(fs::exists(v.t.path / "two" / "A.csv"));
  fs::remove(v.t.path / "two" / "B.csv");
  auto ok = v.run({"sheet", "convert", "two.ods"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "two/A.csv\ntwo/B.csv\n");
  EXPECT_EQ(slurp(v.t.str("two/A.csv")), "new\n");
}

// Cells past what this program loads are never read or written in silence. The workbook holds A1,
// a formula over XER1 with its stored result, and XER1 itself: reading XER1 is an error that says
// why, the formula shows the stored result (not 0 + 1), a whole read carries the notice on
// standard error and in the JSON, and a write, an export or a conversion that could not be read
// back or would drop cells is refused with nothing written.
TEST(SheetCommand, CellsPastTheLoadLimitsAreNeverReadOrWrittenInSilence) {
  Vault v;
  const std::string book = sheet_fixture::make_xlsx({{"S", sheet_fixture::sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>XER1+1</f><v>8</v></c><c r=\"XER1\"><v>7</v></c></row>")}});
  put(v.t, "w.xlsx", book);
  const std::string notice = "`S` declares 1 rows \u00d7 16372 columns; this build holds at most 200000 rows, 512 "
                             "columns and 8000000 cells, so it shows the first 1 \u00d7 512 and has not loaded the rest";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string outside = "norv: invalid cell: {} lies past the part of `S` that this program reads (at most 200000 "
                              "rows, 512 columns and 8000000 cells), so it is not written: no read here would show it\n";
  auto with = [](std::string text, const std::string& cell) { return text.replace(text.find("{}"), 2, cell); };
  for (const auto& c : std::vector<Case>{
           {{"sheet", "get", "w.xlsx", "XER1"}, 1, "", "norv: invalid cell: XER1 is among the cells this program has not loaded: " + notice + "\n"},
           {{"sheet", "show", "w.xlsx", "--range", "SX1:SZ1"}, 1, "", "norv: invalid cell: SX1 is among the cells this program has not loaded: " + notice + "\n"},
           {{"sheet", "get", "w.xlsx", "B1"}, 0, "8\n", "=XER1+1\n"},
           // Past the cells the file holds at all, a cell is known to be empty.
           {{"sheet", "get", "w.xlsx", "SX2"}, 0, "\n", ""},
           {{"sheet", "show", "w.xlsx", "--range", "A1:B1", "--format", "csv"}, 0, "1,8\n", ""},
           {{"sheet", "show", "w.xlsx", "--range", "A1:XFD1", "--format", "csv"}, 0, "1,8" + std::string(510, ',') + "\n",
            "norv: warning: w.xlsx: " + notice + "\n"},
           {{"sheet", "set", "w.xlsx", "XER1", "5"}, 1, "", with(outside, "XER1")},
           {{"sheet", "set", "w.xlsx", "AAA2", "5"}, 1, "", with(outside, "AAA2")},
           {{"sheet", "export", "w.xlsx", "--format", "csv"}, 1, "",
            "norv: invalid export: w.xlsx: " + notice + "; an export would drop the rest, so none is made\n"},
           {{"sheet", "export", "w.xlsx", "--format", "xlsx", "--out", "e.xlsx"}, 1, "",
            "norv: invalid export: w.xlsx: " + notice + "; an export would drop the rest, so none is made\n"},
           {{"sheet", "convert", "w.xlsx"}, 1, "",
            "norv: invalid tab: w.xlsx: " + notice + "; a conversion would drop the rest, so nothing is written\n"},
       }) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[3];
    EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args[3];
    EXPECT_EQ(r.err, c.err) << c.args[1] << " " << c.args[3];
  }
  EXPECT_EQ(slurp(v.t.str("w.xlsx")), book);
  EXPECT_FALSE(fs::exists(v.t.path / "w"));
  EXPECT_FALSE(fs::exists(v.t.path / "e.xlsx"));
  auto whole = v.run({"--json", "sheet", "show", "w.xlsx"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "norv: warning: w.xlsx: " + notice + "\n");
  auto j = nlohmann::json::parse(whole.out);
  EXPECT_EQ(j["notice"], notice);
  EXPECT_EQ(j["range"], "A1:B1");
  auto part = v.run({"--json", "sheet", "show", "w.xlsx", "--range", "A1"});
  EXPECT_FALSE(nlohmann::json::parse(part.out).contains("notice")) << part.out;
  // A csv gets the far cell written for real, and then reads cut.
  auto csv = v.run({"sheet", "set", "a.csv", "AAA1", "far"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(slurp(v.t.str("a.csv")).substr(0, 12), "hello,abc" + std::string(3, ','));
  EXPECT_EQ(v.run({"sheet", "get", "a.csv", "AAA1"}).status, 1);
}

TEST(SheetCommand, CheckFindsSheetProblems) {
  Vault v;
  using sheet_fixture::make_xlsx;
  using sheet_fixture::sheet_xml;
  put(v.t, "q.csv", "a,b\n=A2,=FOO\nx,\"never\nclosed\n");
  put(v.t, "w.xlsx", make_xlsx({{"Data", sheet_xml("")},
                                {"Sum", sheet_xml("<row r=\"1\"><c r=\"B1\"><f>NOPE(1)</f><v>3</v></c></row>")}}));
  put(v.t, "broken.xlsx", "not a zip");
  auto r = v.run({"--json", "check"});
  for (const char* want : {
           "\"code\": \"sheet_syntax\",\n      \"column\": null,\n      \"line\": 3,\n      \"message\": \"a quoted field "
           "is never closed, so every cell after it reads as one field\",\n      \"path\": \"q.csv\"",
           "\"message\": \"B2 `FOO` is not a function or a cell reference\"",
           "\"message\": \"A2 takes part in a reference cycle\"",
           "\"message\": \"'Sum'!B1 `NOPE` is not a function this engine has; showing the value the file cached\"",
       })
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  EXPECT_EQ(r.out.find("broken.xlsx"), std::string::npos) << r.out;
}

namespace {

// Runs norv in `dir` with its output thrown away; gives the exit status and the child's peak
// resident memory in bytes.
std::pair<int, long long> run_measured(const std::string& dir, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(NORV_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string home = "HOME=" + dir;
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), home.data(), nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), (long long)ru.ru_maxrss * 1024};
}

}  // namespace

TEST(SheetCommand, RefusedZipBombCostsLittleMemory) {
  if (std::system("/usr/bin/python3 -c 'import zipfile, zlib' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  Vault v;
  // A workbook whose one sheet inflates to 400 MiB of blanks from well under a megabyte; the
  // package is streamed out so the test itself stays small.
  const char* script = R"py(
import zipfile
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
def book(name, sheet_chunks):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="' + rel + '/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", '<workbook xmlns="' + main + '" xmlns:r="' + rel + '"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="' + rel + '/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(('<worksheet xmlns="' + main + '"><sheetData><row r="1"><c r="A1"><v>1</v></c></row>').encode())
            blank = b" " * (1 << 20)
            for _ in range(sheet_chunks):
                f.write(blank)
            f.write(b"</sheetData></worksheet>")
book("small.xlsx", 0)
book("bomb.xlsx", 400)
)py";
  put(v.t, "make.py", script);
  ASSERT_EQ(std::system(("cd '" + v.t.str() + "' && /usr/bin/python3 make.py").c_str()), 0);
  const long long file = (long long)fs::file_size(v.t.path / "bomb.xlsx");
  ASSERT_LT(file, 4ll << 20);

  auto [small_status, small_peak] = run_measured(v.t.str(), {"sheet", "show", "small.xlsx"});
  ASSERT_EQ(small_status, 0);
  auto [bomb_status, bomb_peak] = run_measured(v.t.str(), {"sheet", "show", "bomb.xlsx"});
  EXPECT_NE(bomb_status, 0);
  auto r = v.run({"sheet", "show", "bomb.xlsx"});
  EXPECT_EQ(r.err, "norv: invalid workbook: bomb.xlsx: entry xl/worksheets/sheet1.xml inflates beyond the size this "
                   "program reads\n");
  EXPECT_LT(bomb_peak, small_peak + file + (64ll << 20)) << "peak " << bomb_peak << " against " << small_peak;
}

namespace {

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// One xlsb record: its type and size as 7-bit groups, then its data.
std::string xlsb_rec(uint32_t type, const std::string& data) {
  std::string s;
  auto varint = [&](uint32_t v, int max) {
    for (int k = 0; k < max; ++k) {
      uint8_t c = v & 0x7F;
      v >>= 7;
      s += char(v ? c | 0x80 : c);
      if (!v) break;
    }
  };
  varint(type, 2);
  varint(uint32_t(data.size()), 4);
  return s + data;
}
std::string xlsb_number(uint32_t col, double d) {
  std::string f(8, '\0');
  std::memcpy(f.data(), &d, 8);
  return xlsb_rec(5, le32(col) + le32(0) + f);
}

}  // namespace

// Workbooks that declare a far larger extent than they hold load their capped grid of mostly
// empty cells at next to no cost, and a dense grid costs a few dozen bytes a cell: a whole tab
// shown as JSON is written as it is made, not held.
TEST(SheetCommand, EmptyCellsCostLittleMemory) {
  Vault v;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::ofstream(v.t.path / "corners.xlsx", std::ios::binary) << sheet_fixture::make_xlsx(
      {{"S", sheet_fixture::sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c "
                                      "r=\"XFD1048576\"><v>2</v></c></row>")}});
  std::ofstream(v.t.path / "repeated.ods", std::ios::binary) << sheet_fixture::make_zip(
      {{"content.xml",
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"1048575\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row><table:table-row><table:table-cell "
        "table:number-columns-repeated=\"16383\"/><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
        "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>"}});
  // 32,770 rows by 130 columns, two cells: the whole extent is the used range, so all of it is shown.
  std::ofstream(v.t.path / "far.xlsb", std::ios::binary) << sheet_fixture::make_zip(
      {{"xl/workbook.bin", xlsb_rec(156, le32(0) + le32(1) + le32(3) + std::string("r\0I\0d\0", 6) + le32(1) +
                                             std::string("S\0", 2))},
       {"xl/_rels/workbook.bin.rels", "<Relationships><Relationship Id=\"rId\" Type=\"" + rel +
                                          "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
       {"xl/worksheets/sheet1.bin",
        xlsb_rec(0, le32(0)) + xlsb_number(0, 1) + xlsb_rec(0, le32(32769)) + xlsb_number(129, 2)}});
  std::string dense;
  for (size_t r = 0; r < 1000; ++r)
    for (size_t c = 0; c < 512; ++c) dense += std::to_string(c) + (c == 511 ? "\n" : ",");
  put(v.t, "dense.csv", dense);

  auto [base_status, base] = run_measured(v.t.str(), {"sheet", "show", "a.csv", "--json"});
  ASSERT_EQ(base_status, 0);
  struct Case {
    const char* file;
    const char* shape;
    long long allowance;  // beyond the run that shows a two-line csv
  };
  for (auto c : {Case{"corners.xlsx", "15625 x 512", 64ll << 20}, Case{"repeated.ods", "15625 x 512", 64ll << 20},
                 Case{"far.xlsb", "32770 x 130", 64ll << 20},
                 Case{"dense.csv", "1000 x 512", 48ll * 512'000 + (long long)dense.size() + (16ll << 20)}}) {
    auto r = v.run({"sheet", "show", c.file, "--json", "--range", "A1"});
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(std::to_string(j["rows"].get<size_t>()) + " x " + std::to_string(j["cols"].get<size_t>()), c.shape)
        << c.file;
    auto [status, peak] = run_measured(v.t.str(), {"sheet", "show", c.file, "--json"});
    EXPECT_EQ(status, 0) << c.file;
    EXPECT_LT(peak, base + c.allowance) << c.file << ": peak " << peak << " against " << base;
  }
}

// Text cells of no text, repeated over every cell of the largest sheet in a file of under a
// kilobyte, hold nothing and cost nothing: shown, exported as xlsx or indexed.
TEST(SheetCommand, RepeatedCellsOfNoTextCostNothing) {
  Vault v;
  auto ods = [](const std::string& cell) {
    return sheet_fixture::make_ods("<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"1048576\">" +
                                   cell + "</table:table-row></table:table>");
  };
  put(v.t, "typed.ods", ods("<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"16384\"/>"));
  put(v.t, "valued.ods", ods("<table:table-cell office:value-type=\"string\" office:string-value=\"\" "
                             "table:number-columns-repeated=\"16384\"/>"));
  put(v.t, "paragraph.ods", ods("<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"16384\">"
                                "<text:p/></table:table-cell>"));
  auto [base_status, base] = run_measured(v.t.str(), {"sheet", "show", "a.csv"});
  ASSERT_EQ(base_status, 0);
  for (const char* file : {"typed.ods", "valued.ods", "paragraph.ods"}) {
    ASSERT_LT(fs::file_size(v.t.path / file), 1024u) << file;
    auto r = v.run({"--json", "sheet", "show", file});
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["rows"], 0) << file;
    EXPECT_EQ(j["cols"], 0) << file;
    for (std::vector<std::string> args : {std::vector<std::string>{"sheet", "show", file},
                                          {"sheet", "export", file, "--format", "xlsx", "--out", "out.xlsx"}}) {
      auto [status, peak] = run_measured(v.t.str(), args);
      EXPECT_EQ(status, 0) << file << " " << args[1];
      EXPECT_LT(peak, base + (32ll << 20)) << file << " " << args[1] << ": peak " << peak << " against " << base;
    }
  }
  auto [index_status, index_peak] = run_measured(v.t.str(), {"index"});
  EXPECT_EQ(index_status, 0);
  EXPECT_LT(index_peak, base + (64ll << 20)) << "peak " << index_peak << " against " << base;
}

// A file of under a kilobyte whose tabs each declare every cell of the largest sheet is refused
// as a whole, at little memory, wherever it is read: `sheet show` says why, the index records it
// without its cells and goes on to the other files, and the check runs past it.
TEST(SheetCommand, WorkbookDeclaringTooManyCellsIsRefusedEverywhere) {
  Vault v;
  const std::string big = sheet_fixture::full_tabs_ods(64);
  ASSERT_LT(big.size(), 1024u);
  put(v.t, "big.ods", big);
  put(v.t, "note.md", "# Note\n\nA word: quokka.\n");
  auto show = v.run({"sheet", "show", "big.ods"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.err, "norv: invalid workbook: big.ods: the workbook declares more than 16000000 cells\n");
  auto [index_status, index_peak] = run_measured(v.t.str(), {"index"});
  EXPECT_EQ(index_status, 0);
  EXPECT_LT(index_peak, 512ll << 20);
  auto s = v.run({"--json", "search", "quokka"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("note.md"), std::string::npos) << s.out;
  auto check = v.run({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  auto [show_status, show_peak] = run_measured(v.t.str(), {"sheet", "show", "big.ods", "--json"});
  EXPECT_EQ(show_status, 1);
  EXPECT_LT(show_peak, 512ll << 20);
}
