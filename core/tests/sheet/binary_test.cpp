// Tests of the xlsb and xls readers: records, early producers, formula tokens, arrays and tables.
#include <cstring>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/tests/sheet/fixture.hpp"

using namespace norv::sheet;

namespace {

std::string varint(uint32_t v, int max) {
  std::string s;
  for (int k = 0; k < max; ++k) {
    uint8_t c = v & 0x7F;
    v >>= 7;
    if (v) c |= 0x80;
    s += char(c);
    if (!v) break;
  }
  return s;
}
std::string rec(uint32_t type, const std::string& data) { return varint(type, 2) + varint(uint32_t(data.size()), 4) + data; }
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
std::string wide(const std::string& ascii) {
  std::string s = le32(uint32_t(ascii.size()));
  for (char c : ascii) s += c, s += '\0';
  return s;
}
std::string f64(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}
std::string cell(uint32_t col, uint32_t style) { return le32(col) + le32(style); }

}  // namespace

TEST(Xlsb, ReadsRecords) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string wb = rec(156, le32(0) + le32(1) + wide("rId1") + wide("Data"));
  std::string sst = rec(19, std::string(1, '\0') + wide("shared"));
  std::string styles = rec(44, le16(164) + wide("yyyy-mm-dd")) + rec(617, "") + rec(47, le16(0) + le16(0)) +
                       rec(47, le16(0) + le16(164)) + rec(618, "");
  std::string sheet = rec(0, le32(0)) + rec(5, cell(0, 0) + f64(2.5)) + rec(7, cell(1, 0) + le32(0)) +
                      rec(4, cell(2, 0) + std::string(1, '\1')) + rec(3, cell(3, 0) + std::string(1, '\x07')) +
                      rec(0, le32(2)) + rec(2, cell(0, 1) + le32((45352u << 2) | 2)) + rec(6, cell(1, 0) + wide("inline")) +
                      rec(9, cell(2, 0) + f64(7)) + rec(62, cell(3, 0) + std::string(1, '\0') + wide("rich")) +
                      rec(62, cell(4, 0) + std::string(1, '\1') + wide("runs") + le32(1) + le16(0) + le16(0));
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", wb},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.bin\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.bin\"/>"
        "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.bin\"/></Relationships>"},
       {"xl/sharedStrings.bin", sst},
       {"xl/styles.bin", styles},
       {"xl/worksheets/sheet1.bin", sheet}});
  Workbook w = book_file::read_bytes("b.xlsb", pkg);
  ASSERT_EQ(w.tabs.size(), 1u);
  EXPECT_EQ(w.tabs[0].name, "Data");
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  ASSERT_EQ(w.tabs[0].grid.rows, 3u);
  EXPECT_EQ(g[0][0], "2.5");
  EXPECT_EQ(g[0][1], "shared");
  EXPECT_EQ(g[0][2], "true");
  EXPECT_EQ(g[0][3], "#DIV/0!");
  EXPECT_EQ(g[2][0], "2024-03-01");
  EXPECT_EQ(g[2][1], "inline");
  EXPECT_EQ(g[2][2], "7");
  // Strings kept in the cell record itself, plain and with a run of formatting after the text.
  EXPECT_EQ(g[2][3], "rich");
  EXPECT_EQ(g[2][4], "runs");
  EXPECT_FALSE(w.tabs[0].cached.count({2, 3}));
  EXPECT_TRUE(w.edit_refusal);

  std::string far = sheet_fixture::make_zip({{"xl/workbook.bin", wb},
                                             {"xl/_rels/workbook.bin.rels",
                                              "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                                                  "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
                                             {"xl/worksheets/sheet1.bin", rec(0, le32(2000000))}});
  try {
    book_file::read_bytes("b.xlsb", far);
    FAIL();
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid workbook: b.xlsb: row 2000001 is outside the sheet");
  }
}

// The short cell records leave out the column: each is in the column after the row's cell before
// it (a blank one included), the first of a row in column A.
TEST(Xlsb, ShortCellRecordsTakeTheNextColumn) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string style = le32(0);
  std::string sheet = rec(0, le32(0)) + rec(13, style + le32((2u << 2) | 2)) + rec(17, style + wide("short")) +
                      rec(12, style) + rec(16, style + f64(1.25)) + rec(18, style + le32(0)) +
                      rec(15, style + std::string(1, '\1')) + rec(14, style + std::string(1, '\x07')) +
                      rec(5, cell(9, 0) + f64(3)) + rec(16, style + f64(4)) + rec(1, cell(12, 0)) + rec(16, style + f64(5)) +
                      rec(0, le32(1)) + rec(16, style + f64(6));
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", rec(156, le32(0) + le32(1) + wide("rId1") + wide("S"))},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.bin\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.bin\"/></Relationships>"},
       {"xl/sharedStrings.bin", rec(19, std::string(1, '\0') + wide("shared"))},
       {"xl/worksheets/sheet1.bin", sheet}});
  Workbook w = book_file::read_bytes("s.xlsb", pkg);
  const auto g = sheet_fixture::texts(w.tabs[0].grid);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], (std::vector<std::string>{"2", "short", "", "1.25", "shared", "true", "#DIV/0!", "", "", "3", "4", "", "",
                                            "5"}));
  EXPECT_EQ(g[1][0], "6");
}

// Early producers wrote four more bytes before a sheet's tab id, with a 0 where the id stands in
// today's layout; a sheet named in either layout reads, and a record of today's layout whose tab
// id is 0 still reads as today's.
TEST(Xlsb, ReadsSheetRecordsOfEarlyProducers) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string rels = "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                           "/worksheet\" Target=\"worksheets/sheet1.bin\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                           "/worksheet\" Target=\"worksheets/sheet2.bin\"/></Relationships>";
  struct Case {
    const char* what;
    std::string wb;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"early layout", rec(156, le32(0) + le32(0) + le32(1) + wide("rId1") + wide("First")) +
                           rec(156, le32(0) + le32(0) + le32(2) + wide("rId2") + wide("Second")),
       {"First", "Second"}},
      {"both layouts", rec(156, le32(0) + le32(0) + le32(1) + wide("rId1") + wide("First")) +
                           rec(156, le32(0) + le32(2) + wide("rId2") + wide("Second")),
       {"First", "Second"}},
      {"today's layout, tab id 0", rec(156, le32(0) + le32(0) + wide("rId1") + wide("First")) +
                                       rec(156, le32(0) + le32(2) + wide("rId2") + wide("Second")),
       {"First", "Second"}},
  };
  for (const auto& c : cases) {
    std::string pkg = sheet_fixture::make_zip({{"xl/workbook.bin", c.wb},
                                               {"xl/_rels/workbook.bin.rels", rels},
                                               {"xl/worksheets/sheet1.bin", rec(0, le32(0)) + rec(5, cell(0, 0) + f64(1.5))},
                                               {"xl/worksheets/sheet2.bin", rec(0, le32(1)) + rec(5, cell(1, 0) + f64(2))}});
    Workbook w = book_file::read_bytes("e.xlsb", pkg);
    ASSERT_EQ(w.tabs.size(), 2u) << c.what;
    EXPECT_EQ(w.tabs[0].name, c.names[0]) << c.what;
    EXPECT_EQ(w.tabs[1].name, c.names[1]) << c.what;
    EXPECT_EQ(sheet_fixture::texts(w.tabs[0].grid)[0][0], "1.5") << c.what;
    EXPECT_EQ(sheet_fixture::texts(w.tabs[1].grid)[1][1], "2") << c.what;
  }
}

TEST(Xls, RefusesWhatIsNotACompoundFile) {
  for (std::string bytes : {std::string("short"), std::string(600, 'x')}) {
    try {
      book_file::read_bytes("b.xls", bytes);
      FAIL();
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), "invalid workbook: b.xls: not an Excel 97-2003 file (no compound-file header)");
    }
  }
}

namespace {

// A formula cell's tail: flags, the token count, the tokens and no extra data.
std::string fmla(const std::string& tokens) { return le16(0) + le32(uint32_t(tokens.size())) + tokens + le32(0); }
std::string ptg_ref(uint32_t row, uint16_t col) { return "\x24" + le32(row) + le16(col | 0xC000); }

}  // namespace

TEST(Xlsb, FormulaTokensBecomeText) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string wb = rec(156, le32(0) + le32(1) + wide("rId1") + wide("Data")) +
                   rec(156, le32(0) + le32(2) + wide("rId2") + wide("Other")) +
                   rec(156, le32(0) + le32(3) + wide("rId3") + wide("My Sheet")) +
                   rec(39, le32(2) + std::string(1, '\0') + le32(0xFFFFFFFF) + wide("_xlfn.STDEV.S")) + rec(353, "") +
                   rec(357, "") + rec(362, le32(3) + le32(0) + le32(1) + le32(1) + le32(0) + le32(2) + le32(2) + le32(0) +
                                           le32(1) + le32(2)) +
                   rec(354, "");
  const std::string shared = "\x2C" + le32(0) + le16(uint16_t((-2 & 0x3FFF) | 0xC000)) + "\x1E" + le16(1) + "\x03";
  std::string sheet =
      rec(0, le32(0)) + rec(5, cell(0, 0) + f64(5)) +
      rec(9, cell(1, 0) + f64(10) + fmla(ptg_ref(0, 0) + "\x1E" + le16(2) + "\x05")) +
      rec(9, cell(2, 0) + f64(6) + fmla("\x01" + le32(0))) +
      rec(427, le32(0) + le32(2) + le32(2) + le32(2) + le32(uint32_t(shared.size())) + shared + le32(0)) +
      rec(9, cell(3, 0) + f64(18) +
                 fmla("\x3A" + le16(0) + le32(1) + le16(0xC001) + "\x3A" + le16(1) + le32(0) + le16(0xC000) + "\x03")) +
      rec(8, cell(4, 0) + wide("x") +
                 fmla("\x1E" + le16(1) + "\x1E" + le16(0) + "\x06" + "\x17" + le16(1) + std::string("x\0", 2) + "\x41" +
                      le16(480))) +
      rec(9, cell(5, 0) + f64(1) +
                 fmla("\x23" + le32(1) + "\x25" + le32(0) + le32(2) + le16(0xC000) + le16(0xC000) + "\x42\x02" + le16(255))) +
      rec(9, cell(6, 0) + f64(18) +
                 fmla("\x3B" + le16(2) + le32(0) + le32(1048575) + le16(0x4000) + le16(0x4000) + "\x19\x10" + le16(0))) +
      rec(11, cell(7, 0) + "\x17" + fmla("\x3C" + le16(0) + le32(0) + le16(0))) +
      // Tokens cut short, and a function number no table holds: the stored results stand alone.
      rec(9, cell(8, 0) + f64(3) + fmla("\x24" + le32(0))) + rec(9, cell(9, 0) + f64(4) + fmla("\x1E" + le16(1) + "\x21" + le16(999))) +
      rec(0, le32(1)) + rec(5, cell(0, 0) + f64(6)) + rec(9, cell(2, 0) + f64(7) + fmla("\x01" + le32(0))) +
      rec(0, le32(2)) + rec(5, cell(0, 0) + f64(7)) + rec(9, cell(2, 0) + f64(8) + fmla("\x01" + le32(0)));
  std::string other = rec(0, le32(1)) + rec(5, cell(1, 0) + f64(7));
  std::string mine = rec(0, le32(0)) + rec(5, cell(0, 0) + f64(11));
  auto r = [&](int n, const char* target) {
    return "<Relationship Id=\"rId" + std::to_string(n) + "\" Type=\"" + rel + "/worksheet\" Target=\"" + target + "\"/>";
  };
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", wb},
       {"xl/_rels/workbook.bin.rels", "<Relationships>" + r(1, "worksheets/sheet1.bin") + r(2, "worksheets/sheet2.bin") +
                                          r(3, "worksheets/sheet3.bin") + "</Relationships>"},
       {"xl/worksheets/sheet1.bin", sheet},
       {"xl/worksheets/sheet2.bin", other},
       {"xl/worksheets/sheet3.bin", mine}});
  Workbook w = book_file::read_bytes("f.xlsb", pkg);
  ASSERT_EQ(w.tabs.size(), 3u);
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  ASSERT_EQ(w.tabs[0].grid.rows, 3u);
  EXPECT_EQ(g[0][1], "=A1*2");
  EXPECT_EQ(g[0][2], "=A1+1");
  EXPECT_EQ(g[1][2], "=A2+1");
  EXPECT_EQ(g[2][2], "=A3+1");
  EXPECT_EQ(g[0][3], "=Other!B2+'My Sheet'!A1");
  EXPECT_EQ(g[0][4], "=IFERROR(1/0,\"x\")");
  EXPECT_EQ(g[0][5], "=STDEV.S(A1:A3)");
  EXPECT_EQ(g[0][6], "=SUM('Other:My Sheet'!A:A)");
  EXPECT_EQ(g[0][7], "=#REF!");
  EXPECT_EQ(g[0][8], "3");
  EXPECT_EQ(g[0][9], "4");
  // The engine computes what it can read; the rest shows what the file stored.
  Computed c = w.computed(0);
  EXPECT_EQ(w.display_value(0, c, 0, 1).display(), "10");
  EXPECT_EQ(w.display_value(0, c, 2, 2).display(), "8");
  EXPECT_EQ(w.display_value(0, c, 0, 3).display(), "18");
  EXPECT_EQ(w.display_value(0, c, 0, 7), Value::error("#REF!"));
}

namespace {

constexpr uint32_t kCfbEnd = 0xFFFFFFFE, kCfbFree = 0xFFFFFFFF;

void put16(std::string& s, size_t at, uint16_t v) { s.replace(at, 2, le16(v)); }
void put32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, le32(v)); }

// The header of a compound file of one allocation sector (sector 0) and a directory at sector 1:
// streams under `cutoff` bytes live in the mini stream, whose allocation table starts at
// `minifat` (none: kCfbEnd).
std::string cfb_header(uint32_t cutoff, uint32_t minifat) {
  std::string h(512, '\0');
  const unsigned char sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(h.data(), sig, 8);
  put16(h, 0x18, 0x3E);
  put16(h, 0x1A, 3);
  put16(h, 0x1C, 0xFFFE);
  put16(h, 0x1E, 9);
  put16(h, 0x20, 6);
  put32(h, 0x2C, 1);
  put32(h, 0x30, 1);
  put32(h, 0x38, cutoff);
  put32(h, 0x3C, minifat);
  put32(h, 0x40, minifat == kCfbEnd ? 0 : 1);
  put32(h, 0x44, kCfbEnd);
  put32(h, 0x4C, 0);
  for (size_t i = 1; i < 109; ++i) put32(h, 0x4C + i * 4, kCfbFree);
  return h;
}

// A directory entry: a stream (type 2) or the root (type 5, its one child the next entry).
std::string cfb_entry(const std::string& n, uint8_t type, uint32_t start, uint32_t size) {
  std::string e(128, '\0');
  for (size_t i = 0; i < n.size(); ++i) e[i * 2] = n[i];
  put16(e, 64, uint16_t((n.size() + 1) * 2));
  e[66] = char(type);
  put32(e, 68, kCfbFree);
  put32(e, 72, kCfbFree);
  put32(e, 76, type == 5 ? 1 : kCfbFree);
  put32(e, 116, start);
  put32(e, 120, size);
  return e;
}

// A compound file holding one stream named `name`: header, one allocation sector, one directory
// sector, then the stream. The mini-stream cutoff is 0, so the stream lives in whole sectors.
std::string compound_file(const std::string& name, const std::string& stream) {
  const uint32_t end = kCfbEnd, free_ = kCfbFree;
  const std::string h = cfb_header(0, end);
  const size_t sectors = (stream.size() + 511) / 512;
  std::string fat;
  fat += le32(0xFFFFFFFD) + le32(end);
  for (size_t i = 0; i < sectors; ++i) fat += le32(i + 1 == sectors ? end : uint32_t(3 + i));
  while (fat.size() < 512) fat += le32(free_);
  std::string dir = cfb_entry("Root Entry", 5, end, 0) + cfb_entry(name, 2, 2, uint32_t(stream.size()));
  dir.resize(512, '\0');
  std::string body = stream;
  body.resize(sectors * 512, '\0');
  return h + fat + dir + body;
}

std::string biff(uint16_t type, const std::string& data) { return le16(type) + le16(uint16_t(data.size())) + data; }
// A BIFF5 formula cell: position, a stored number, the tokens and what follows them.
std::string formula5(uint16_t row, uint16_t col, double result, const std::string& tokens, const std::string& extra = "") {
  return biff(0x0006, le16(row) + le16(col) + le16(0) + f64(result) + le16(0) + le32(0) + le16(uint16_t(tokens.size())) +
                          tokens + extra);
}
std::string ref5(uint16_t row, uint8_t col) { return le16(uint16_t(row | 0xC000)) + std::string(1, char(col)); }

}  // namespace

TEST(Xls, Biff5FormulasBecomeText) {
  // An Excel 5/95 workbook: two sheets, a defined name, and formulas with cell and area
  // references, a reference into the other sheet, code-page text, an array constant and a
  // shared formula.
  const std::string bof_globals = biff(0x0809, le16(0x0500) + le16(0x0005) + le16(0) + le16(0));
  const std::string bof_sheet = biff(0x0809, le16(0x0500) + le16(0x0010) + le16(0) + le16(0));
  const std::string eof = biff(0x000A, "");
  const std::string name = biff(0x0018, le16(0) + std::string(1, '\0') + std::string(1, '\4') + le16(0) + le16(0) +
                                            le16(0) + std::string(4, '\0') + "Rate");
  auto sheet_rec = [&](uint32_t pos, const std::string& n) {
    return biff(0x0085, le32(pos) + std::string(2, '\0') + std::string(1, char(n.size())) + n);
  };
  std::string data = bof_sheet;
  data += biff(0x0203, le16(0) + le16(0) + le16(0) + f64(5));
  data += biff(0x0203, le16(1) + le16(0) + le16(0) + f64(6));
  data += biff(0x0203, le16(2) + le16(0) + le16(0) + f64(7));
  data += formula5(0, 1, 10, "\x24" + ref5(0, 0) + "\x1E" + le16(2) + "\x05");
  data += formula5(0, 2, 18, "\x25" + le16(0xC000) + le16(0xC002) + std::string("\0\0", 2) + "\x19\x10" + le16(0));
  data += formula5(0, 3, 12, "\x3A" + le16(0xFFFF) + std::string(8, '\0') + le16(1) + le16(1) + ref5(0, 0) + "\x1E" +
                                 le16(1) + "\x03");
  data += formula5(0, 4, 0, "\x17\x01x\x17\x01\xE9\x08");
  data += formula5(0, 5, 10, "\x60" + std::string(7, '\0') + "\x19\x10" + le16(0),
                   std::string("\x02\x02\x00", 3) + "\x01" + f64(1) + "\x01" + f64(2) + "\x01" + f64(3) + "\x01" + f64(4));
  data += formula5(0, 6, 0.5, "\x23" + le16(1) + std::string(12, '\0') + "\x1E" + le16(2) + "\x05");
  data += formula5(0, 7, 2, "\x60" + std::string(7, '\0') + "\x42\x01" + le16(169),
                   std::string("\x02\x01\x00", 3) + "\x02\x02" + "ab" + "\x01" + f64(1));
  // B2:B3 share one formula: the cell to the left, times two.
  data += formula5(1, 1, 12, "\x01" + le16(1) + le16(1));
  const std::string shared = "\x2C" + le16(0xC000) + "\xFF" + "\x1E" + le16(2) + "\x05";
  data += biff(0x04BC, le16(1) + le16(2) + std::string(1, '\1') + std::string(1, '\1') + le16(0) +
                           le16(uint16_t(shared.size())) + shared);
  data += formula5(2, 1, 14, "\x01" + le16(1) + le16(1));
  data += eof;
  std::string mine = bof_sheet + biff(0x0203, le16(0) + le16(0) + le16(0) + f64(11)) + eof;

  // The sheet records point at their sheets' offsets in the stream, so the globals are sized first.
  const std::string head_without = bof_globals + biff(0x0042, le16(1252)) + name;
  const size_t globals_size = head_without.size() + sheet_rec(0, "Data").size() + sheet_rec(0, "My Sheet").size() + eof.size();
  const std::string stream = head_without + sheet_rec(uint32_t(globals_size), "Data") +
                             sheet_rec(uint32_t(globals_size + data.size()), "My Sheet") + eof + data + mine;
  Workbook w = book_file::read_bytes("old.xls", compound_file("Book", stream));
  ASSERT_EQ(w.tabs.size(), 2u);
  EXPECT_EQ(w.tabs[1].name, "My Sheet");
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  EXPECT_EQ(g[0][1], "=A1*2");
  EXPECT_EQ(g[0][2], "=SUM(A1:A3)");
  EXPECT_EQ(g[0][3], "='My Sheet'!A1+1");
  EXPECT_EQ(g[0][4], "=\"x\"&\"\u00e9\"");
  EXPECT_EQ(g[0][5], "=SUM({1,2;3,4})");
  EXPECT_EQ(g[0][6], "=Rate*2");
  EXPECT_EQ(g[0][7], "=COUNTA({\"ab\",1})");
  EXPECT_EQ(g[1][1], "=A2*2");
  EXPECT_EQ(g[2][1], "=A3*2");
  Computed c = w.computed(0);
  EXPECT_EQ(w.display_value(0, c, 0, 1).display(), "10");
  EXPECT_EQ(w.display_value(0, c, 0, 2).display(), "18");
  EXPECT_EQ(w.display_value(0, c, 0, 3).display(), "12");
  EXPECT_EQ(w.display_value(0, c, 0, 4).display(), "x\u00e9");
  // What the engine cannot read (an array constant) shows the stored result.
  EXPECT_EQ(w.display_value(0, c, 0, 5).display(), "10");
  EXPECT_EQ(w.display_value(0, c, 2, 1).display(), "14");
}

TEST(Xlsb, ArrayConstantsBecomeText) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string wb = rec(156, le32(0) + le32(1) + wide("rId1") + wide("Data"));
  auto with_extra = [](const std::string& tokens, const std::string& extra) {
    return le16(0) + le32(uint32_t(tokens.size())) + tokens + le32(uint32_t(extra.size())) + extra;
  };
  const std::string array = "\x60" + std::string(14, '\0');
  std::string sheet =
      rec(0, le32(0)) +
      rec(9, cell(0, 0) + f64(10) +
                 with_extra(array + "\x19\x10" + le16(0), le32(2) + le32(2) + std::string(1, '\0') + f64(1) +
                                                              std::string(1, '\0') + f64(2) + std::string(1, '\0') + f64(3) +
                                                              std::string(1, '\0') + f64(4))) +
      rec(9, cell(1, 0) + f64(4) +
                 with_extra(array + "\x42\x01" + le16(169), le32(2) + le32(2) + "\x01" + wide("a") + "\x02\x01" +
                                                                std::string("\x04\x2A\0\0\0", 5) + std::string(1, '\0') + f64(1.5))) +
      // Values cut short: the stored result stands alone.
      rec(9, cell(2, 0) + f64(3) + with_extra(array + "\x19\x10" + le16(0), le32(1) + le32(2) + std::string(1, '\0') + f64(1)));
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", wb},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
       {"xl/worksheets/sheet1.bin", sheet}});
  Workbook w = book_file::read_bytes("a.xlsb", pkg);
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  EXPECT_EQ(g[0][0], "=SUM({1,2;3,4})");
  EXPECT_EQ(g[0][1], "=COUNTA({\"a\",TRUE;#N/A,1.5})");
  EXPECT_EQ(g[0][2], "3");
  Computed c = w.computed(0);
  EXPECT_EQ(w.display_value(0, c, 0, 0).display(), "10");
  EXPECT_EQ(w.display_value(0, c, 0, 1).display(), "4");
}

namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target + "\"/>";
}
std::string nullable(const char* s) { return s ? wide(s) : le32(0xFFFFFFFF); }
// A table reference token: the columns kind, the rows kind and the other flags, the table's id
// and its first and last column.
std::string ptg_list(uint16_t flags, uint32_t id, uint16_t first, uint16_t last) {
  return "\x18\x19" + le16(0) + le16(flags) + le32(id) + le16(first) + le16(last);
}

}  // namespace

TEST(Xlsb, TableReferencesBecomeText) {
  // The table "Sales" (id 7) covers A1:D4 of Data, a header row over three rows of data.
  std::string table = rec(343, le32(0) + le32(3) + le32(0) + le32(3) + le32(0) + le32(7) + le32(1) + le32(0) +
                                   std::string(32, '\0') + nullable("Table7") + nullable("Sales") + nullable(nullptr) +
                                   nullable(nullptr) + nullable(nullptr) + nullable(nullptr));
  table += rec(345, le32(4));
  const std::string fixed(24, '\0');
  table += rec(347, fixed + nullable("Item") + nullable(nullptr)) + rec(348, "");
  for (const char* caption : {"Qty", "Unit Price", "#Sold"})
    table += rec(347, fixed + nullable(nullptr) + nullable(caption)) + rec(348, "");
  table += rec(346, "") + rec(344, "");

  struct Case {
    uint32_t row, col;
    uint16_t flags;  // columns kind | rows kind << 2 | spaces, invalid and other-workbook bits
    uint32_t id;
    uint16_t first, last;
    const char* text;  // nothing: the stored result stands alone
  };
  const uint16_t ref_class = 1 << 10, one = 1, range = 2;
  const Case cases[] = {
      {0, 5, one | ref_class, 7, 1, 1, "=Sales[Qty]"},
      {1, 5, 0, 7, 0, 0, "=Sales[]"},
      {2, 5, 0x01 << 2, 7, 0, 0, "=Sales[#All]"},
      {3, 5, one | 0x02 << 2, 7, 2, 2, "=Sales[[#Headers],[Unit Price]]"},
      {4, 5, range, 7, 1, 2, "=Sales[[Qty]:[Unit Price]]"},
      {5, 5, one, 7, 2, 2, "=Sales[[Unit Price]]"},
      {6, 5, one, 7, 3, 3, "=Sales[['#Sold]]"},
      {7, 5, one | 0x0C << 2, 7, 0, 0, "=Sales[[#Data],[#Totals],[Item]]"},
      {8, 5, 0x06 << 2, 7, 0, 0, "=Sales[[#Headers],[#Data]]"},
      {9, 5, one | 0x02 << 2 | 0x80 | 0x100, 7, 1, 1, "=Sales[ [#Headers], [Qty] ]"},
      {10, 5, one | 0x10 << 2, 7, 1, 1, "=Sales[@Qty]"},
      // Inside the table its name is left out.
      {1, 3, one | 0x10 << 2, 7, 1, 1, "=[@Qty]"},
      {2, 3, one | 0x10 << 2, 7, 2, 2, "=[@[Unit Price]]"},
      {3, 3, range | 0x10 << 2, 7, 0, 1, "=[@[Item]:[Qty]]"},
      {11, 5, 0x1000, 7, 0, 0, "=#REF!"},
      // An unknown table, a column past the table's, a table of another workbook, an unknown rows kind.
      {12, 5, one, 8, 0, 0, nullptr},
      {13, 5, one, 7, 4, 4, nullptr},
      {14, 5, one | 0x2000, 7, 0, 0, nullptr},
      {15, 5, one | 0x03 << 2, 7, 0, 0, nullptr},
  };
  std::string sheet;
  for (const auto& c : cases)
    sheet += rec(0, le32(c.row)) + rec(9, cell(c.col, 0) + f64(42) + fmla(ptg_list(c.flags, c.id, c.first, c.last)));
  // On another sheet the same cells are outside the table.
  const std::string other = rec(0, le32(1)) + rec(9, cell(1, 0) + f64(42) + fmla(ptg_list(one, 7, 1, 1)));
  std::string wb = rec(156, le32(0) + le32(1) + wide("rId1") + wide("Data")) + rec(156, le32(0) + le32(2) + wide("rId2") + wide("Other"));
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", wb},
       {"xl/_rels/workbook.bin.rels", "<Relationships>" + relationship("rId1", "worksheet", "worksheets/sheet1.bin") +
                                          relationship("rId2", "worksheet", "worksheets/sheet2.bin") + "</Relationships>"},
       {"xl/worksheets/sheet1.bin", sheet},
       {"xl/worksheets/sheet2.bin", other},
       {"xl/worksheets/_rels/sheet1.bin.rels",
        "<Relationships>" + relationship("rId3", "table", "../tables/table1.bin") + "</Relationships>"},
       {"xl/tables/table1.bin", table}});
  Workbook w = book_file::read_bytes("t.xlsb", pkg);
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  for (const auto& c : cases) EXPECT_EQ(g[c.row][c.col], c.text ? c.text : "42") << c.row << "," << c.col;
  EXPECT_EQ(sheet_fixture::texts(w.tabs[1].grid)[1][1], "=Sales[Qty]");
  // The engine has no table references: the stored result is shown.
  Computed comp = w.computed(0);
  EXPECT_EQ(w.display_value(0, comp, 0, 5).display(), "42");
  EXPECT_EQ(w.display_value(0, comp, 1, 3).display(), "42");
}

TEST(Xlsb, OtherWorkbooksBecomeText) {
  // Two other workbooks, each in its external link part, then a DDE link; the sheet table
  // points into them.
  std::string wb = rec(156, le32(0) + le32(1) + wide("rId1") + wide("Data")) + rec(353, "") + rec(355, wide("rId5")) +
                   rec(355, wide("rId6")) + rec(355, wide("rId7")) + rec(357, "") +
                   rec(362, le32(5) + le32(0) + le32(0) + le32(0) + le32(0) + le32(1) + le32(1) + le32(1) + le32(0) +
                                le32(0) + le32(2) + le32(0) + le32(0) + le32(3) + le32(0) + le32(0)) +
                   rec(354, "");
  std::string link1 = rec(360, le16(0) + wide("rId1") + wide("")) + rec(359, le32(2) + wide("Prices") + wide("Q 1")) +
                      rec(577, wide("Rate")) + rec(586, "");
  std::string link2 = rec(360, le16(0) + wide("rId1") + wide("")) + rec(359, le32(1) + wide("Data"));
  std::string link3 = rec(360, le16(1) + wide("server") + wide("topic")) + rec(359, le32(1) + wide("Data"));
  const std::string ref3d = "\x3A" + le16(0) + le32(1) + le16(0xC001);  // B2 of the first link's sheet
  std::string sheet =
      rec(0, le32(0)) + rec(9, cell(0, 0) + f64(2) + fmla(ref3d)) +
      rec(9, cell(1, 0) + f64(10) + fmla("\x3B" + le16(1) + le32(0) + le32(1) + le16(0xC000) + le16(0xC001) + "\x19\x10" + le16(0))) +
      rec(9, cell(2, 0) + f64(3) + fmla("\x3A" + le16(2) + le32(0) + le16(0xC000))) +
      rec(9, cell(3, 0) + f64(0.5) + fmla("\x39" + le16(0) + le32(1) + "\x1E" + le16(2) + "\x05")) +
      rec(9, cell(4, 0) + f64(4) + fmla("\x3A" + le16(3) + le32(0) + le16(0xC000)));
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", wb},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships>" + relationship("rId1", "worksheet", "worksheets/sheet1.bin") +
            relationship("rId5", "externalLink", "externalLinks/externalLink1.bin") +
            relationship("rId6", "externalLink", "externalLinks/externalLink2.bin") +
            relationship("rId7", "externalLink", "externalLinks/externalLink3.bin") + "</Relationships>"},
       {"xl/worksheets/sheet1.bin", sheet},
       {"xl/externalLinks/externalLink1.bin", link1},
       {"xl/externalLinks/_rels/externalLink1.bin.rels",
        "<Relationships>" + relationship("rId1", "externalLinkPath", "other.xlsx") + "</Relationships>"},
       {"xl/externalLinks/externalLink2.bin", link2},
       {"xl/externalLinks/_rels/externalLink2.bin.rels",
        "<Relationships>" + relationship("rId1", "externalLinkPath", "file:///C:/books/my%20book.xlsb") + "</Relationships>"},
       {"xl/externalLinks/externalLink3.bin", link3}});
  Workbook w = book_file::read_bytes("o.xlsb", pkg);
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  EXPECT_EQ(g[0][0], "=[other.xlsx]Prices!B2");
  EXPECT_EQ(g[0][1], "=SUM('[other.xlsx]Q 1'!A1:B2)");
  EXPECT_EQ(g[0][2], "='[my book.xlsb]Data'!A1");
  EXPECT_EQ(g[0][3], "=other.xlsx!Rate*2");
  EXPECT_EQ(g[0][4], "4");  // a DDE link has no sheets to name
  // The engine does not open other workbooks: their cells show the stored results.
  Computed c = w.computed(0);
  EXPECT_EQ(w.display_value(0, c, 0, 0).display(), "2");
  EXPECT_EQ(w.display_value(0, c, 0, 1).display(), "10");
  EXPECT_EQ(w.display_value(0, c, 0, 2).display(), "3");
}

TEST(Xls, Biff5OtherWorkbooksAndAddInsBecomeText) {
  // The sheet's own link records: a sheet of another workbook by its encoded path, one of a
  // workbook in the same folder, the add-in functions with one name, a sheet of this workbook,
  // and a whole other workbook for its defined name. The workbook's links are not the sheet's.
  const std::string bof_globals = biff(0x0809, le16(0x0500) + le16(0x0005) + le16(0) + le16(0));
  const std::string bof_sheet = biff(0x0809, le16(0x0500) + le16(0x0010) + le16(0) + le16(0));
  const std::string eof = biff(0x000A, "");
  auto externsheet = [](const std::string& s) { return biff(0x0017, std::string(1, char(s.size())) + s); };
  auto externname = [](const std::string& s, uint16_t options = 0) {
    return biff(0x0023, le16(options) + le32(0) + std::string(1, char(s.size())) + s);
  };
  const std::string links = biff(0x0016, le16(5)) + externsheet("\x01\x01" "C\x03" "books\x03[other.xls]Prices") +
                            externsheet("\x01[my book.xls]Q 1") + externsheet(":") + externname("EDATE") + externname("item", 0x0002) +
                            externsheet("\x03My Sheet") + externsheet("\x01\x01" "C\x03" "books\x03rates.xls") +
                            externname("Rate");
  auto ref3d = [](int16_t link, uint16_t row, uint8_t col) {
    return "\x3A" + le16(uint16_t(link)) + std::string(8, '\0') + le16(0) + le16(0) + ref5(row, col);
  };
  auto namex = [](int16_t link, uint16_t n) { return "\x39" + le16(uint16_t(link)) + std::string(8, '\0') + le16(n) + std::string(12, '\0'); };
  std::string data = bof_sheet + links;
  data += biff(0x0203, le16(0) + le16(0) + le16(0) + f64(5));
  data += formula5(0, 1, 2, ref3d(1, 1, 1));
  data += formula5(0, 2, 10, "\x3B" + le16(2) + std::string(8, '\0') + le16(0) + le16(0) + le16(0xC000) + le16(0xC001) +
                                 std::string("\0\1", 2) + "\x19\x10" + le16(0));
  data += formula5(0, 3, 45383, namex(3, 1) + "\x24" + ref5(0, 0) + "\x1E" + le16(1) + "\x42\x03" + le16(255));
  data += formula5(0, 4, 11, ref3d(4, 0, 0));
  data += formula5(0, 5, 1, namex(5, 1) + "\x1E" + le16(2) + "\x05");
  // A link past the records, an item of a DDE link, a name past the link's, and a name of a
  // link counted from the end: the stored results stand alone.
  data += formula5(0, 6, 7, ref3d(9, 0, 0));
  data += formula5(0, 7, 8, namex(3, 2));
  data += formula5(0, 8, 9, namex(-1, 1));
  data += formula5(0, 9, 10, namex(3, 3));
  data += formula5(0, 10, 6, "\x23" + le16(1) + std::string(12, '\0') + "\x24" + ref5(0, 0) + "\x42\x02" + le16(255));
  data += eof;
  std::string mine = bof_sheet + biff(0x0203, le16(0) + le16(0) + le16(0) + f64(11)) + eof;
  auto sheet_rec = [&](uint32_t pos, const std::string& n) {
    return biff(0x0085, le32(pos) + std::string(2, '\0') + std::string(1, char(n.size())) + n);
  };
  // A function of the workbook's own macros, called through its defined name.
  const std::string macro = biff(0x0018, le16(0x000E) + std::string(1, '\0') + std::string(1, '\6') + le16(0) + le16(0) +
                                             le16(0) + std::string(4, '\0') + "MYFUNC");
  const std::string head = bof_globals + biff(0x0042, le16(1252)) + biff(0x0016, le16(1)) + externsheet("\x01[wrong.xls]X") +
                           externname("WRONG") + macro;
  const size_t globals_size = head.size() + sheet_rec(0, "Data").size() + sheet_rec(0, "My Sheet").size() + eof.size();
  const std::string stream = head + sheet_rec(uint32_t(globals_size), "Data") +
                             sheet_rec(uint32_t(globals_size + data.size()), "My Sheet") + eof + data + mine;
  Workbook w = book_file::read_bytes("old.xls", compound_file("Book", stream));
  const auto& g = sheet_fixture::texts(w.tabs[0].grid);
  EXPECT_EQ(g[0][1], "=[other.xls]Prices!B2");
  EXPECT_EQ(g[0][2], "=SUM('[my book.xls]Q 1'!A1:B2)");
  EXPECT_EQ(g[0][3], "=EDATE(A1,1)");
  EXPECT_EQ(g[0][4], "='My Sheet'!A1");
  EXPECT_EQ(g[0][5], "=rates.xls!Rate*2");
  EXPECT_EQ(g[0][6], "7");
  EXPECT_EQ(g[0][7], "8");
  EXPECT_EQ(g[0][8], "9");
  EXPECT_EQ(g[0][9], "10");
  EXPECT_EQ(g[0][10], "=MYFUNC(A1)");
  Computed c = w.computed(0);
  EXPECT_EQ(w.display_value(0, c, 0, 1).display(), "2");
  EXPECT_EQ(w.display_value(0, c, 0, 4).display(), "11");
}

// Excel writes shared-formula blocks that overlap: a narrow block for the first rows of a column
// inside a wide one for the rest. Each cell names its block by its base cell's row and, after the
// tokens, its column; a cell of the wide block below the narrow one keeps its formula text.
TEST(Xlsb, OverlappingSharedFormulasKeepTheirText) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string plus_one = "\x2C" + le32(0) + le16(uint16_t((-1 & 0x3FFF) | 0xC000)) + "\x1E" + le16(1) + "\x03";
  const std::string times_two = "\x2C" + le32(0) + le16(uint16_t((-1 & 0x3FFF) | 0xC000)) + "\x1E" + le16(2) + "\x05";
  auto exp = [&](uint32_t row, uint32_t col) { return le16(0) + le32(5) + "\x01" + le32(row) + le32(4) + le32(col); };
  auto shr = [&](uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, const std::string& t) {
    return rec(427, le32(r0) + le32(r1) + le32(c0) + le32(c1) + le32(uint32_t(t.size())) + t + le32(0));
  };
  std::string sheet;
  for (uint32_t r = 0; r < 3; ++r) {
    sheet += rec(0, le32(r)) + rec(5, cell(0, 0) + f64(r));
    // B is the wide block (B1:C3) throughout; C1 alone is the narrow one.
    sheet += rec(9, cell(1, 0) + f64(r + 1) + exp(0, 1));
    if (r == 0) sheet += shr(0, 2, 1, 2, plus_one) + rec(9, cell(2, 0) + f64(2) + exp(0, 2)) + shr(0, 0, 2, 2, times_two);
    else sheet += rec(9, cell(2, 0) + f64(r + 2) + exp(0, 1));
  }
  std::string pkg = sheet_fixture::make_zip(
      {{"xl/workbook.bin", rec(156, le32(0) + le32(1) + wide("rId1") + wide("S"))},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
       {"xl/worksheets/sheet1.bin", sheet}});
  Workbook w = book_file::read_bytes("s.xlsb", pkg);
  const auto& g = w.tabs[0].grid;
  struct Case { size_t row, col; const char* want; };
  for (auto c : {Case{0, 1, "=A1+1"}, Case{0, 2, "=B1*2"}, Case{1, 1, "=A2+1"}, Case{1, 2, "=B2+1"}, Case{2, 2, "=B3+1"}})
    EXPECT_EQ(*g.at(c.row, c.col), c.want) << c.row << "," << c.col;
}

// The package's relationships name the workbook part, wherever a producer put it, and the
// workbook's own relationships name its sheets relative to it.
TEST(Xlsb, WorkbookPartFromPackageRelationships) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string pkg = sheet_fixture::make_zip(
      {{"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                           "/officeDocument\" Target=\"wtf/workbook.bin\"/></Relationships>"},
       {"wtf/workbook.bin", rec(156, le32(0) + le32(1) + wide("rId1") + wide("Odd"))},
       {"wtf/_rels/workbook.bin.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
       {"wtf/worksheets/sheet1.bin", rec(0, le32(0)) + rec(5, cell(0, 0) + f64(42))}});
  Workbook w = book_file::read_bytes("p.xlsb", pkg);
  ASSERT_EQ(w.tabs.size(), 1u);
  EXPECT_EQ(w.tabs[0].name, "Odd");
  EXPECT_EQ(*w.tabs[0].grid.at(0, 0), "42");
}

// A workbook in the 1904 date system counts its serials from 1904-01-01.
TEST(Xlsb, Date1904System) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string styles = rec(617, "") + rec(47, le16(0) + le16(14)) + rec(618, "");
  for (bool mac : {false, true}) {
    std::string wb = rec(153, le32(mac ? 1 : 0) + le32(0) + wide("")) + rec(156, le32(0) + le32(1) + wide("rId1") + wide("D"));
    // 34700 is 1995-01-01 in the 1900 system and 1999-01-02 in the 1904 one.
    std::string sheet = rec(0, le32(0)) + rec(5, cell(0, 0) + f64(34700)) + rec(9, cell(1, 0) + f64(34700) + fmla(ptg_ref(0, 0)));
    std::string pkg = sheet_fixture::make_zip(
        {{"xl/workbook.bin", wb},
         {"xl/_rels/workbook.bin.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                                            "/worksheet\" Target=\"worksheets/sheet1.bin\"/><Relationship Id=\"rId2\" Type=\"" +
                                            rel + "/styles\" Target=\"styles.bin\"/></Relationships>"},
         {"xl/styles.bin", styles},
         {"xl/worksheets/sheet1.bin", sheet}});
    Workbook w = book_file::read_bytes("d.xlsb", pkg);
    const char* want = mac ? "1999-01-02" : "1995-01-01";
    EXPECT_EQ(*w.tabs[0].grid.at(0, 0), want);
    EXPECT_EQ(w.tabs[0].cached.at({0, 1}).display(), want);
  }
}

namespace {

// A BIFF8 workbook stream of one sheet named "S" whose records are `sheet` (without its BOF and EOF),
// after the workbook's own records `book`.
std::string biff8_stream(const std::string& sheet, const std::string& book = "") {
  const std::string bof_globals = biff(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0')) + book;
  const std::string bof_sheet = biff(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0'));
  const std::string eof = biff(0x000A, "");
  auto bound = [](uint32_t pos) { return biff(0x0085, le32(pos) + std::string(2, '\0') + "\x01" + std::string(1, '\0') + "S"); };
  const size_t globals = bof_globals.size() + bound(0).size() + eof.size();
  return bof_globals + bound(uint32_t(globals)) + eof + bof_sheet + sheet + eof;
}
std::string number8(uint16_t row, uint16_t col, double d) { return biff(0x0203, le16(row) + le16(col) + le16(0) + f64(d)); }

}  // namespace

// The binary formats pass their date system on to the formulas: A1 holds a date of serial 34700
// (1995-01-01, or 1999-01-02 in the 1904 system) and B1 computes A1*1, that same serial.
TEST(BinaryFormats, FormulasCountDatesInTheWorkbooksDateSystem) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto xlsb = [&](bool mac) {
    const std::string styles = rec(617, "") + rec(47, le16(0) + le16(14)) + rec(618, "");
    const std::string wb =
        rec(153, le32(mac ? 1 : 0) + le32(0) + wide("")) + rec(156, le32(0) + le32(1) + wide("rId1") + wide("D"));
    const std::string sheet = rec(0, le32(0)) + rec(5, cell(0, 0) + f64(34700)) +
                              rec(9, cell(1, 0) + f64(34700) + fmla(ptg_ref(0, 0) + "\x1E" + le16(1) + "\x05"));
    return sheet_fixture::make_zip(
        {{"xl/workbook.bin", wb},
         {"xl/_rels/workbook.bin.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.bin\"/>"
          "<Relationship Id=\"rId2\" Type=\"" + rel + "/styles\" Target=\"styles.bin\"/></Relationships>"},
         {"xl/styles.bin", styles},
         {"xl/worksheets/sheet1.bin", sheet}});
  };
  auto xls = [](bool mac) {
    // DATEMODE, and one cell format showing dates (built-in format 14).
    const std::string book = biff(0x0022, le16(mac ? 1 : 0)) + biff(0x00E0, le16(0) + le16(14) + std::string(16, '\0'));
    const std::string tokens = "\x24" + le16(0) + le16(0xC000) + "\x1E" + le16(1) + "\x05";
    const std::string formula = biff(0x0006, le16(0) + le16(1) + le16(0) + f64(34700) + le16(0) + le32(0) +
                                                 le16(uint16_t(tokens.size())) + tokens);
    return compound_file("Workbook", biff8_stream(number8(0, 0, 34700) + formula, book));
  };
  for (const char* name : {"d.xlsb", "d.xls"})
    for (bool mac : {false, true}) {
      const std::string what = std::string(name) + (mac ? " in the 1904 system" : " in the 1900 system");
      Workbook w = book_file::read_bytes(name, std::string(name) == "d.xls" ? xls(mac) : xlsb(mac));
      EXPECT_EQ(w.dates, mac ? DateSystem::From1904 : DateSystem::From1900) << what;
      EXPECT_EQ(*w.tabs[0].grid.at(0, 0), mac ? "1999-01-02" : "1995-01-01") << what;
      EXPECT_EQ(*w.tabs[0].grid.at(0, 1), "=A1*1") << what;
      EXPECT_EQ(w.computed(0).values.at({0, 1}).display(), "34700") << what;
    }
}

// An embedded chart is a substream of its own inside the sheet's records: the cached values of
// its series are not the sheet's cells, and the sheet's records go on after the chart's end.
TEST(Xls, ChartSubstreamsAreNotTheSheets) {
  const std::string chart = biff(0x0809, le16(0x0600) + le16(0x0020) + std::string(12, '\0')) + number8(0, 1, 1) +
                            number8(5, 5, 99) + biff(0x1003, std::string(12, '\0')) + biff(0x000A, "");
  const std::string sheet = number8(0, 1, 0.25) + chart + number8(1, 0, 2);
  Workbook w = book_file::read_bytes("c.xls", compound_file("Workbook", biff8_stream(sheet)));
  ASSERT_EQ(w.tabs.size(), 1u);
  EXPECT_EQ(sheet_fixture::texts(w.tabs[0].grid), (std::vector<std::vector<std::string>>{{"", "0.25"}, {"2", ""}}));
}

// Names in a compound file are compared without regard to case; a file without the workbook
// stream is still refused.
TEST(Xls, StreamNamesIgnoreCase) {
  const std::string stream = biff8_stream(number8(0, 0, 7));
  for (const char* name : {"Workbook", "WORKBOOK", "workbook", "BOOK", "book"}) {
    Workbook w = book_file::read_bytes("n.xls", compound_file(name, stream));
    EXPECT_EQ(*w.tabs[0].grid.at(0, 0), "7") << name;
  }
  try {
    book_file::read_bytes("n.xls", compound_file("Workbooks", stream));
    FAIL();
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid workbook: n.xls: the file holds no workbook stream");
  }
}

// A file may end where its last stream's data ends, short of a whole sector; what a stream
// needs past the file's end is still refused.
TEST(Xls, ShortLastSector) {
  std::string sheet;
  for (uint16_t r = 0; r < 40; ++r) sheet += number8(r, 0, r);  // the stream spans two sectors
  const std::string stream = biff8_stream(sheet);
  const std::string whole = compound_file("Workbook", stream);
  const size_t used = 3 * 512 + stream.size();
  ASSERT_LT(used, whole.size());
  Workbook w = book_file::read_bytes("s.xls", whole.substr(0, used));
  EXPECT_EQ(w.tabs[0].grid.rows, 40u);
  EXPECT_EQ(*w.tabs[0].grid.at(39, 0), "39");
  struct Cut {
    size_t size;
    const char* error;
  };
  for (auto c : {Cut{used - 1, "the workbook stream is cut short"}, Cut{4 * 512, "the compound file points past its end"}}) {
    try {
      book_file::read_bytes("s.xls", whole.substr(0, c.size));
      ADD_FAILURE() << c.size;
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), std::string("invalid workbook: s.xls: ") + c.error) << c.size;
    }
  }
}

// A text goes on across CONTINUE records, each beginning with its own flags byte that may change
// the characters' width: a formula's text result (STRING) and a cell's text (LABEL).
TEST(Xls, TextsContinueAcrossRecords) {
  auto wide = [](const std::string& ascii) {
    std::string s;
    for (char c : ascii) s += c, s += '\0';
    return s;
  };
  const std::string formula = biff(0x0006, le16(0) + le16(0) + le16(0) + std::string(1, '\0') + std::string(5, '\0') +
                                               "\xFF\xFF" + le16(0) + le32(0) + le16(3) + std::string("\x1E\x05\x00", 3));
  const std::string string = biff(0x0207, le16(10) + std::string(1, '\0') + "abcd") + biff(0x003C, "\x01" + wide("efghij"));
  const std::string label = biff(0x0204, le16(0) + le16(1) + le16(0) + le16(5) + "\x01" + wide("xy")) +
                            biff(0x003C, std::string(1, '\0') + "z") + biff(0x003C, std::string(1, '\0') + "uv");
  Workbook w = book_file::read_bytes("t.xls", compound_file("Workbook", biff8_stream(formula + string + label)));
  EXPECT_EQ(*w.tabs[0].grid.at(0, 0), "=5");
  EXPECT_EQ(w.tabs[0].cached.at({0, 0}), Value(std::string("abcdefghij")));
  EXPECT_EQ(*w.tabs[0].grid.at(0, 1), "xyzuv");
}

// The shared string table goes on in CONTINUE records as small as the flags byte alone or a
// flags byte and two characters.
TEST(Xls, SharedStringsContinueInTinyRecords) {
  auto wide = [](const std::string& ascii) {
    std::string s;
    for (char c : ascii) s += c, s += '\0';
    return s;
  };
  const std::string sst = biff(0x00FC, le32(3) + le32(3) + le16(6) + "\x01" + wide("ab")) + biff(0x003C, "\x01") +
                          biff(0x003C, "\x01" + wide("cd")) + biff(0x003C, std::string(1, '\0') + "ef" + le16(2) +
                                                                              "\x01" + wide("g")) +
                          biff(0x003C, "\x01" + wide("h")) + biff(0x003C, le16(1) + std::string(1, '\0') + "i");
  auto label = [](uint16_t col, uint32_t i) { return biff(0x00FD, le16(0) + le16(col) + le16(0) + le32(i)); };
  Workbook w = book_file::read_bytes("s.xls", compound_file("Workbook", biff8_stream(label(0, 0) + label(1, 1) + label(2, 2), sst)));
  EXPECT_EQ(*w.tabs[0].grid.at(0, 0), "abcdef");
  EXPECT_EQ(*w.tabs[0].grid.at(0, 1), "gh");
  EXPECT_EQ(*w.tabs[0].grid.at(0, 2), "i");
}

// Some writers give BIFF8 formulas the record type of a BIFF4 formula; the record is the same.
TEST(Xls, FormulaUnderTheOlderRecordType) {
  const std::string body = le16(2) + le16(1) + le16(0) + f64(5) + le16(0) + le32(0) + le16(3) + std::string("\x1E\x05\x00", 3);
  Workbook w = book_file::read_bytes("f.xls", compound_file("Workbook", biff8_stream(biff(0x0406, body))));
  EXPECT_EQ(*w.tabs[0].grid.at(2, 1), "=5");
  EXPECT_EQ(w.tabs[0].cached.at({2, 1}), Value(5.0));
}

// An xlsx or xlsb encrypted with a password is a compound file with an "EncryptedPackage" stream:
// it is refused as protected, while another compound file under a package's name is refused as
// what it is not.
TEST(Packages, EncryptedOnesAreRefusedAsProtected) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  const Case cases[] = {
      {"p.xlsx", compound_file("EncryptedPackage", std::string(600, 'x')),
       "invalid workbook: p.xlsx: the workbook is protected with a password"},
      {"p.xlsm", compound_file("encryptedpackage", std::string(600, 'x')),
       "invalid workbook: p.xlsm: the workbook is protected with a password"},
      {"p.xlsb", compound_file("EncryptedPackage", std::string(600, 'x')),
       "invalid workbook: p.xlsb: the workbook is protected with a password"},
      {"w.xlsx", compound_file("Workbook", std::string(600, 'x')),
       "invalid workbook: w.xlsx: not a ZIP package (Not a zip archive)"},
  };
  for (const auto& c : cases) {
    try {
      book_file::read_bytes(c.name, c.bytes);
      ADD_FAILURE() << c.name << " read";
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), c.want) << c.name;
    }
  }
}

namespace {

// A compound file whose one stream `name` lives in the mini stream (the cutoff is 4096 bytes),
// of which only the first `kept` bytes are in the file: the root entry's size and its sectors say
// so, while the stream's own size and mini chain ask for all of it.
std::string mini_compound_file(const std::string& name, const std::string& stream, size_t kept) {
  const uint32_t end = kCfbEnd, free_ = kCfbFree;
  const std::string h = cfb_header(4096, 2);
  const size_t container = (kept + 511) / 512;
  std::string fat = le32(0xFFFFFFFD) + le32(end) + le32(end);
  for (size_t i = 0; i < container; ++i) fat += le32(i + 1 == container ? end : uint32_t(4 + i));
  while (fat.size() < 512) fat += le32(free_);
  const size_t minis = (stream.size() + 63) / 64;
  std::string minifat;
  for (size_t i = 0; i < minis; ++i) minifat += le32(i + 1 == minis ? end : uint32_t(i + 1));
  while (minifat.size() < 512) minifat += le32(free_);
  std::string dir = cfb_entry("Root Entry", 5, container ? 3 : end, uint32_t(kept)) + cfb_entry(name, 2, 0, uint32_t(stream.size()));
  dir.resize(512, '\0');
  std::string body = stream.substr(0, kept);
  body.resize(container * 512, '\0');
  return h + fat + dir + minifat + body;
}

}  // namespace

// A mini stream shorter than the workbook stream in it needs leaves the records that are there,
// as other readers read them; one too short to hold even the workbook's first record is refused.
TEST(Xls, ShortMiniStreamKeepsTheRecordsThatAreThere) {
  std::string sheet;
  for (uint16_t r = 0; r < 40; ++r) sheet += number8(r, 0, r);  // 18 bytes each
  const std::string stream = biff8_stream(sheet);
  ASSERT_LT(stream.size(), 4096u);
  Workbook whole = book_file::read_bytes("m.xls", mini_compound_file("Workbook", stream, stream.size()));
  EXPECT_EQ(whole.tabs[0].grid.rows, 40u);
  const size_t head = biff8_stream("").size() - 4;  // where the sheet's cells begin
  Workbook cut = book_file::read_bytes("m.xls", mini_compound_file("Workbook", stream, 512));
  ASSERT_EQ(cut.tabs.size(), 1u);
  EXPECT_EQ(cut.tabs[0].grid.rows, (512 - head) / 18);
  EXPECT_EQ(*cut.tabs[0].grid.at(5, 0), "5");
  try {
    book_file::read_bytes("m.xls", mini_compound_file("Workbook", stream, 0));
    FAIL();
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid workbook: m.xls: the workbook stream does not begin with a BOF record");
  }
}

// A text whose count runs past its record (and past every CONTINUE after it) keeps the
// characters the record holds (half a wide character at its end left out), and the cells after
// it are read: a cell's text in BIFF8 and BIFF5, and the last string of the shared string table.
TEST(Xls, StringsRunningPastTheirRecordKeepWhatIsThere) {
  const std::string label8 = biff(0x0204, le16(0) + le16(0) + le16(0) + le16(10) + std::string(1, '\0') + "abcd");
  const std::string wide_label = biff(0x0204, le16(0) + le16(1) + le16(0) + le16(3) + "\x01" + std::string("x\0y", 3));
  const std::string sst = biff(0x00FC, le32(2) + le32(2) + le16(3) + std::string(1, '\0') + "one" + le16(9) +
                                           std::string(1, '\0') + "tw");
  auto labelsst = [](uint16_t row, uint32_t idx) { return biff(0x00FD, le16(row) + le16(0) + le16(0) + le32(idx)); };
  Workbook w = book_file::read_bytes(
      "s.xls", compound_file("Workbook", biff8_stream(label8 + wide_label + number8(1, 0, 7) + labelsst(2, 0) + labelsst(3, 1), sst)));
  EXPECT_EQ(sheet_fixture::texts(w.tabs[0].grid),
            (std::vector<std::vector<std::string>>{{"abcd", "x"}, {"7", ""}, {"one", ""}, {"tw", ""}}));

  const std::string bof_globals = biff(0x0809, le16(0x0500) + le16(0x0005) + le16(0) + le16(0));
  const std::string bof_sheet = biff(0x0809, le16(0x0500) + le16(0x0010) + le16(0) + le16(0));
  const std::string eof = biff(0x000A, "");
  auto bound = [](uint32_t pos) { return biff(0x0085, le32(pos) + std::string(2, '\0') + "\x01S"); };
  const size_t globals = bof_globals.size() + bound(0).size() + eof.size();
  const std::string cells = biff(0x0204, le16(0) + le16(0) + le16(0) + le16(8) + "abc") + number8(1, 0, 2);
  Workbook w5 = book_file::read_bytes("s5.xls", compound_file("Book", bof_globals + bound(uint32_t(globals)) + eof + bof_sheet + cells + eof));
  EXPECT_EQ(sheet_fixture::texts(w5.tabs[0].grid), (std::vector<std::vector<std::string>>{{"abc"}, {"2"}}));
}
