// Tests of chart data: categories and repeats, limit and sort, series, numbers and note tables.
#include <gtest/gtest.h>

#include "core/chart/data.hpp"

using namespace norv::chart;
using norv::json::Value;

namespace {

// The tests resolve small hand-made tables against chart specs and check the labels, values and
// notes that come out. `spec_of` parses a fixed minimal spec plus extra lines and then sets the
// chart type directly, `rows` wraps cells as chart data, and `ok` unwraps a result that must not
// be an error. The data goes straight to `resolve`, so the empty source in the spec only has to
// parse. Cell numbers, cell references and note tables are checked without a spec.
ChartSpec spec_of(const std::string& extra, ChartType kind = ChartType::Bar) {
  ChartSpec s = spec::parse("type: bar\nsource: {values: []}\nx: x\ny: y\n" + extra);
  s.kind = kind;
  return s;
}

// The default names three columns although many tests give two cells per row. Short rows are
// accepted as long as the spec does not ask for the third column.
ChartData rows(std::vector<std::vector<Value>> r, std::vector<std::string> cols = {"x", "y", "s"}) {
  return ChartData{std::move(cols), std::move(r), 0};
}

// On an error the message is recorded first, because the `std::get` below then throws and would by
// itself not say what went wrong.
ResolvedChart ok(const ResolveResult& r) {
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::get<ResolvedChart>(r);
}

}  // namespace

TEST(ChartData, CategoriesAndRepeats) {
  ChartData d = rows({{"a", 1}, {"b", 2}, {"a", 3}});
  // A bar chart has one place per category, so the second "a" folds into the first and its later
  // value 3 replaces the 1. The note tells the reader that this happened.
  auto bar = ok(data::resolve(spec_of(""), d));
  EXPECT_EQ(bar.labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bar.series[0].values[0], 3);
  EXPECT_EQ(bar.notes, std::vector<std::string>{"x values repeat; set aggregate: to fold them"});
  // A line may visit the same x twice, so the three rows stay three points and no note is needed.
  auto line = ok(data::resolve(spec_of("", ChartType::Line), d));
  EXPECT_EQ(line.labels, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(line.notes.empty());
  // Aggregation folds repeats for a line as well: "a" gives 1 + 3 = 4.
  auto sum = ok(data::resolve(spec_of("aggregate: sum\n", ChartType::Line), d));
  EXPECT_EQ(sum.series[0].values, (std::vector<std::optional<double>>{4, 2}));
  // Count takes cells that are not null, so the text counts and the null does not. Mean needs
  // numbers, and with none it gives no value and a null cell, not 0.
  auto count = ok(data::resolve(spec_of("aggregate: count\n"), rows({{"a", nullptr}, {"a", "x"}})));
  EXPECT_EQ(count.series[0].values[0], 1);
  auto mean = ok(data::resolve(spec_of("aggregate: mean\n"), rows({{"a", "x"}, {"a", "x"}})));
  EXPECT_FALSE(mean.series[0].values[0]);
  EXPECT_TRUE(mean.series[0].cells[0].is_null());
}

TEST(ChartData, LimitSortAndKinds) {
  ChartData five = rows({{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}});
  // Five categories with a limit of 2 drop three. A limit equal to the count drops none.
  EXPECT_EQ(ok(data::resolve(spec_of("limit: 2\n"), five)).dropped, 3u);
  EXPECT_EQ(ok(data::resolve(spec_of("limit: 5\n"), five)).dropped, 0u);

  ChartData dates = rows({{"2024-02-01", 1}, {"2024-01-15", 2}, {"2024-01-15", 3}});
  // Rows with equal dates keep their order in both directions: 2 comes before 3 even when
  // descending, so the sort is stable and not a reversed list.
  auto asc = ok(data::resolve(spec_of("sort: x-asc\n", ChartType::Line), dates));
  EXPECT_EQ(asc.series[0].values, (std::vector<std::optional<double>>{2, 3, 1}));
  auto desc = ok(data::resolve(spec_of("sort: x-desc\n", ChartType::Line), dates));
  EXPECT_EQ(desc.series[0].values, (std::vector<std::optional<double>>{1, 2, 3}));

  // The kind of x axis depends on all its cells. Dates give days, and numbers may be mixed with
  // numeric text such as "3". A single cell that is neither turns the axis into categories, with
  // the number 1 as the label "1".
  auto days = ok(data::resolve(spec_of("", ChartType::Line), rows({{"2024-01-01", 1}, {"2024-01-02", 2}})));
  EXPECT_EQ(days.x.kind, XKind::Kind::Days);
  EXPECT_EQ(days.labels, (std::vector<std::string>{"2024-01-01", "2024-01-02"}));
  auto nums = ok(data::resolve(spec_of("", ChartType::Line), rows({{1, 1}, {2.5, 2}, {"3", 3}})));
  EXPECT_EQ(nums.x.kind, XKind::Kind::Numbers);
  EXPECT_EQ(nums.x.numbers, (std::vector<double>{1, 2.5, 3}));
  auto cats = ok(data::resolve(spec_of("", ChartType::Line), rows({{1, 1}, {"a", 2}})));
  EXPECT_EQ(cats.x.kind, XKind::Kind::Categories);
  EXPECT_EQ(cats.labels, (std::vector<std::string>{"1", "a"}));
}

TEST(ChartData, SeriesAndErrors) {
  std::vector<std::vector<Value>> r;
  // Fourteen series of one row each, then a second row for the last one, so that dropped rows and
  // dropped series differ in number.
  for (int i = 0; i < 14; ++i) r.push_back({"a", i, "s" + std::to_string(i)});
  r.push_back({"a", 1, "s13"});
  auto s = ok(data::resolve(spec_of("series: s\n"), rows(r)));
  // The first twelve series stay. `s12` has one row and `s13` has two, which makes the three rows
  // in the note.
  EXPECT_EQ(s.series.size(), 12u);
  EXPECT_EQ(s.notes[0], "`s` has more than 12 values; 3 row(s) are not drawn");

  // Missing columns are reported before any row matters, and the message for an unknown name lists
  // those that exist.
  EXPECT_EQ(std::get<std::string>(data::resolve(spec_of(""), rows({}, {}))), "the source returned no columns");
  EXPECT_EQ(std::get<std::string>(data::resolve(spec_of("series: q\n"), rows({}))),
            "no column `q`; available columns: x, y, s");
}

TEST(ChartData, Numbers) {
  struct Case { Value v; std::optional<double> want; };
  // A percent sign divides by 100, with or without a space before it. A currency sign may lead the
  // number but not follow the minus, so "-$3" is refused. Commas and no-break spaces count as
  // digit grouping. A symbol alone, empty text and "inf" give no value, and true counts as 1.
  for (const auto& c : std::vector<Case>{{"12.5%", 0.125},
                                         {"1,500", 1500},
                                         {"", std::nullopt},
                                         {"%", std::nullopt},
                                         {"$", std::nullopt},
                                         {"abc", std::nullopt},
                                         {true, 1},
                                         {" $1,234.50 ", 1234.5},
                                         {"12 %", 0.12},
                                         {"\u20AC-3", -3},
                                         {"-$3", std::nullopt},
                                         {"inf", std::nullopt},
                                         {"1\u00A0000", 1000},
                                         {Value::array(), std::nullopt}})
    EXPECT_EQ(data::to_f64(c.v), c.want) << c.v.dump();
  // The pair is row then column, both from zero: B3 is row 2, column 1. Dollar signs and letter
  // case make no difference.
  EXPECT_EQ(data::cell_ref("$B$3"), (std::pair<size_t, size_t>{2, 1}));
  EXPECT_EQ(data::cell_ref("b3"), (std::pair<size_t, size_t>{2, 1}));
  EXPECT_EQ(data::cell_ref("AA1"), (std::pair<size_t, size_t>{0, 26}));
  // Rows start at 1, so A0 is refused, as are a range, half a reference and trailing characters.
  for (auto bad : {"A0", "A1-B2", "3", "B", "B3x"}) EXPECT_FALSE(data::cell_ref(bad)) << bad;
  // The letters have no zero digit, so lengths change at 26 and at 26 + 26 * 26 = 702.
  for (auto [n, want] : std::vector<std::pair<size_t, std::string>>{{0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}})
    EXPECT_EQ(data::column_name(n), want);
}

TEST(ChartData, NoteTables) {
  std::string note =
      "# Top\n\n| a | b |\n|---|---|\n| 0 | 0 |\n\n## Sales table\n\ntext\n\n### Deeper\n\n| x | y |\n|---|---|\n| 1 | 2 | 3 |\n| 4 |\n\n"
      "## Next\n\n| p |\n|---|\n| q |\n\n^tbl\n";
  // The section runs to the next heading of its own level, so the table under the deeper heading
  // belongs to it and the one under "Next" does not.
  auto sales = data::note_table(note, "#Sales table");
  ASSERT_TRUE(sales);
  EXPECT_EQ(sales->columns, (std::vector<std::string>{"x", "y"}));
  // Rows are fitted to the header's width: the third cell of the first row is cut and the second
  // row is filled with an empty one.
  EXPECT_EQ(Value(sales->rows).dump(), "[[\"1\",\"2\"],[\"4\",\"\"]]");
  // A block id on its own line after a blank line names the table above it, and spaces around the
  // reference are ignored.
  auto block = data::note_table(note, " ^tbl ");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->columns, std::vector<std::string>{"p"});
  // Unknown headings and ids find nothing, and so does a name without its leading hash or caret.
  EXPECT_FALSE(data::note_table(note, "#Nothing"));
  EXPECT_FALSE(data::note_table(note, "^none"));
  EXPECT_FALSE(data::note_table(note, "Sales"));
}
