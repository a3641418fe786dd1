// Tests of csv and tsv: parsing, splicing edits, the delimiter, quoting and ragged rows.
#include "core/sheet/csv.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace norv::sheet::csv;

// Spans are half-open byte offsets into the source and include the quotes. The second cell covers
// bytes 2 to 8, six bytes for the three characters of b"c, because its text is unquoted and the
// doubled quote becomes one. The blank line is a record of its own with one empty cell.
TEST(CsvParse, RecordsSpansAndBreaks) {
  RawGrid g = parse("a,\"b\"\"c\"\r\n\nx", ',');
  ASSERT_EQ(g.rows.size(), 3u);
  EXPECT_EQ(g.rows[0][1].text, "b\"c");
  EXPECT_EQ(g.rows[0][1].start, 2u);
  EXPECT_EQ(g.rows[0][1].end, 8u);
  EXPECT_EQ(g.rows[1].size(), 1u);
  EXPECT_EQ(g.rows[1][0].text, "");
  EXPECT_FALSE(g.ends_with_break);
  EXPECT_FALSE(g.unclosed_quote_at);

  // A delimiter right before the break still opens a cell. It is empty, so its span starts and
  // ends at 2, the offset of the break.
  RawGrid trailing = parse("a,\n", ',');
  ASSERT_EQ(trailing.rows[0].size(), 2u);
  EXPECT_EQ(trailing.rows[0][1].start, 2u);
  EXPECT_EQ(trailing.rows[0][1].end, 2u);
  EXPECT_TRUE(trailing.ends_with_break);

  // A lone carriage return breaks records too. A break ends its record without starting another,
  // so "\n" is one record, while empty input has none.
  EXPECT_EQ(parse("a\rb", ',').rows.size(), 2u);
  EXPECT_EQ(parse("\n", ',').rows.size(), 1u);
  EXPECT_TRUE(parse("", ',').rows.empty());

  RawGrid crlf = parse("\"x\r\ny\",z", ',');
  ASSERT_EQ(crlf.rows.size(), 1u);
  EXPECT_EQ(crlf.rows[0][0].text, "x\r\ny");

  // The offset reported is that of the opening quote, byte 4, and the text up to the end of input
  // is still kept as the cell.
  RawGrid open = parse("a\nb,\"never", ',');
  EXPECT_EQ(open.unclosed_quote_at, 4u);
  EXPECT_EQ(open.rows[1][1].text, "never");

  // A byte-order mark is no part of the first cell, whose quotes work after it; the cell's span
  // begins after the mark, so an edit keeps it.
  RawGrid bom = parse("\xEF\xBB\xBF\"a\",b", ',');
  EXPECT_EQ(bom.rows[0][0].text, "a");
  EXPECT_EQ(bom.rows[0][0].start, 3u);
  // With nothing after the mark the result is the same as for empty input.
  EXPECT_EQ(parse("\xEF\xBB\xBF", ',').rows.size(), 0u);
  EXPECT_EQ(set_cell("\xEF\xBB\xBF\"a\",b\n", ',', 0, 0, "z"), "\xEF\xBB\xBFz,b\n");

  // Text after a closing quote joins the cell, and the rest of the file is read.
  RawGrid after = parse("1,\"x\" y,3\n4,5,6\n", ',');
  ASSERT_EQ(after.rows.size(), 2u);
  EXPECT_EQ(after.rows[0][1].text, "x y");
  EXPECT_EQ(after.rows[0][2].text, "3");
  EXPECT_EQ(after.rows[1][2].text, "6");
}

// Each case compares the whole output, so a changed break, quote or space in an untouched cell
// would fail it.
TEST(CsvEdit, SplicesOnlyTheEditedBytes) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  const char d = ',';
  // Rows and columns count from 0. Setting row 5 of a two-record file first adds empty lines for
  // rows 2 to 4, then pads the new record to column 1, using the file's own CRLF. Column edits
  // skip records too short to reach the column, and removing a record's only cell leaves an empty
  // line.
  for (const auto& c : {
           Case{"append past the end", set_cell("a,b\r\nc,d\r\n", d, 5, 1, "x"), "a,b\r\nc,d\r\n\r\n\r\n\r\n,x\r\n"},
           Case{"missing final break", set_cell("a,b\nc", d, 2, 0, "x"), "a,b\nc\nx\n"},
           Case{"empty text", set_cell("", d, 0, 0, "x"), "x\n"},
           Case{"pad a record", set_cell("a,b\n", d, 0, 3, "x"), "a,b,,x\n"},
           Case{"quote when needed", set_cell("a,b\n", d, 0, 0, "x,y"), "\"x,y\",b\n"},
           Case{"keep other quoting", set_cell("\"q\"\"\",  b ,c\n", d, 0, 2, "z"), "\"q\"\"\",  b ,z\n"},
           Case{"insert into empty", insert_row("", d, 0), "\n"},
           Case{"remove middle empty line", remove_row("a\n\nb", d, 1), "a\nb"},
           Case{"remove last", remove_row("a\nb", d, 1), "a\n"},
           Case{"remove first", remove_row("a\nb", d, 0), "b"},
           Case{"remove column 0", remove_col("a\nb,c\n", d, 0), "\nc\n"},
           Case{"remove column 1", remove_col("a\nb,c\n", d, 1), "a\nb\n"},
           Case{"insert column 1", insert_col("a\nb,c\n", d, 1), "a\nb,,c\n"},
           Case{"insert row keeps crlf", insert_row("a\r\nb\r\n", d, 1), "a\r\n\r\nb\r\n"},
           Case{"semicolon keeps commas", set_cell("a;b\n", ';', 0, 1, "1,5"), "a;1,5\n"},
           Case{"semicolon quotes semicolons", set_cell("a;b\n", ';', 0, 1, "x;y"), "a;\"x;y\"\n"},
       })
    EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CsvEdit, RemovingAMissingRowFails) {
  try {
    remove_row("", ',', 0);
    FAIL();
  } catch (const norv::Error& e) {
    // The call passes row 0, but the message counts from 1.
    EXPECT_EQ(e.message(), "invalid row: row 1 is past the last record (0 rows)");
  }
}

TEST(CsvDelimiter, ChoosesByPathAndFirstLine) {
  struct Case {
    const char* path;
    const char* sample;
    char want;
  };
  // A semicolon in the sample wins over either extension. A tab in a .csv does not, and a .tsv
  // sample with neither separator still gives a tab.
  for (auto c : {Case{"a.csv", "x,y", ','}, Case{"a.tsv", "x\ty", '\t'}, Case{"DATA.TSV", "x\ty", '\t'},
                 Case{".tsv", "x\ty", '\t'}, Case{"a.tsv", "x;y", ';'}, Case{"a.csv", "x;y", ';'},
                 Case{"a.csv", "x\ty", ','}, Case{"a.tsv", "xy", '\t'}})
    EXPECT_EQ(delimiter_for(c.path, c.sample), c.want) << c.path << " " << c.sample;
  EXPECT_EQ(first_line("a,b\r\nc"), "a,b");
}

TEST(CsvWrite, QuotesOnlyWhatNeedsIt) {
  // The shorter second record is written as it is, not padded to the width of the first.
  EXPECT_EQ(write_cells({{"a", "b,c"}, {"x\"y"}}, ','), "a,\"b,c\"\n\"x\"\"y\"\n");
  EXPECT_EQ(write_cells({}, ','), "");
  // Surrounding spaces alone don't call for quotes.
  EXPECT_EQ(csv_field(" a ", ','), " a ");
}

TEST(CsvCells, RaggedRowsAndLimits) {
  auto cells = parse("a,b\nc,d,e,f,g\nh", ',').to_cells();
  ASSERT_EQ(cells.size(), 3u);
  // Short records are padded to the widest one, here the five cells of the second.
  for (const auto& r : cells) EXPECT_EQ(r.size(), 5u);
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += i ? ",x" : "x";
  EXPECT_EQ(parse(wide, ',').to_cells()[0].size(), 512u);
  std::string many;
  std::string row512;
  for (int i = 0; i < 512; ++i) row512 += i ? ",1" : "1";
  for (int i = 0; i < 15700; ++i) many += row512 + "\n";
  // The input has 15700 × 512 = 8,038,400 cells; the 15625 rows kept hold exactly 8,000,000.
  EXPECT_EQ(parse(many, ',').to_cells().size(), 15625u);
}
