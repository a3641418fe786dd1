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
