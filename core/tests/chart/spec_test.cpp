// Tests of reading chart specs: errors and accepted values.
#include <gtest/gtest.h>

#include "core/chart/spec.hpp"

using namespace norv::chart;

namespace {

// The detail of the spec error, or "ok".
std::string failure(const std::string& text) {
  // A parse that returns gives "ok". Exceptions other than norv::Error are not caught here and
  // fail the running test.
  try {
    spec::parse(text);
    return "ok";
  } catch (const norv::Error& e) {
    // A non-fatal check is needed, since the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(e.subject(), "chart spec");
    return e.message();
  }
}

// A complete, valid spec that ends in a newline, so a case can append one more top-level line and
// test just that. Some cases append a second `y:`, which relies on the later value replacing this
// one.
const std::string kBase = "type: bar\nsource:\n  values: [{a: 1}]\nx: a\ny: a\n";

}  // namespace

TEST(ChartSpec, Errors) {
  struct Case { std::string text, want; };
  // Thirteen columns, a to m, one more than the 12 allowed.
  std::string y13 = "type: bar\nsource: {values: [{a: 1}]}\nx: a\ny: [a,b,c,d,e,f,g,h,i,j,k,l,m]\n";
  // The short specs also fix the order of the checks: type, then source, x and y. `type: bar`
  // alone lacks three keys, yet the error names source. Range cases sit just outside the limits,
  // such as 0 and 5001 for a limit of 1 to 5000.
  for (const auto& c : std::vector<Case>{
           {"", "the fence is empty"},
           {"~\n", "the fence is empty"},
           {"a: 1\n---\nb: 2\n", "a chart fence holds one YAML document"},
           {"- 1\n", "a chart fence must be a mapping, found a list"},
           {"typ: bar\n",
            "`type:` is required; known keys are type, title, caption, source, x, y, series, aggregate, sort, limit, "
            "stacked, horizontal, smooth, markers, labels, legend, height, palette, axis"},
           {"type: Bar\n", "unknown type \"Bar\"; use bar, line, area, scatter, pie or donut"},
           {"type: bar\n", "`source:` is required"},
           {"type: bar\nsource: {values: []}\n", "`x:` is required \u2014 the column the marks are placed on"},
           {"type: bar\nsource: {values: []}\nx: ''\n", "`x:` must name a column"},
           {"type: bar\nsource: {values: []}\nx: a\ny: []\n", "`y:` is required \u2014 one or more value columns"},
           {"type: bar\nsource: {values: []}\nx: a\ny:\n", "`y:` is required \u2014 one or more value columns"},
           {y13, "`y:` names 13 columns; at most 12 draw"},
           {kBase + "y: [a, b]\nseries: a\n", "`series:` pivots one value column into many, so `y:` must name exactly one"},
           {kBase + "limit: 0\n", "limit must be between 1 and 5000"},
           {kBase + "limit: 5001\n", "limit must be between 1 and 5000"},
           {kBase + "limit: -3\n", "limit must be between 1 and 5000"},
           {kBase + "limit: 2.5\n", "limit must be an integer, found a number"},
           {kBase + "height: 79\n", "height must be between 80 and 1200"},
           {kBase + "markers: true\n", "markers must be a string, found a boolean"},
           {kBase + "1: x\n", "a chart key must be a string, found an integer"},
           {"type: bar\nsource: {table: t.table, columns: [a]}\nx: a\ny: a\n",
            "`columns:` labels a list-of-lists `values:` and needs one"},
           {"type: bar\nsource: {table: t.table, view: v}\nx: a\ny: a\n", "`view:` selects a view inside `base:` and needs one"},
           {"type: bar\nsource: {}\nx: a\ny: a\n", "source needs exactly one of values, table, base, note or sheet"},
           {"type: bar\nsource: {table: a, note: b}\nx: a\ny: a\n",
            "source names more than one of values, table, base, note and sheet"},
           {"type: bar\nsource: {tabel: a}\nx: a\ny: a\n",
            "unknown source key \"tabel\"; use values, columns, table, base, view, note or sheet"},
           {"type: bar\nsource: [1]\nx: a\ny: a\n", "source must be a mapping, found a list"},
           {"type: bar\nsource: {values: [1, 2]}\nx: a\ny: a\n",
            "source.values must be a list of mappings, or a list of lists with `columns:`"},
           {"type: bar\nsource: {values: [{a: 1}], columns: [a]}\nx: a\ny: a\n",
            "source.values with `columns:` must be a list of lists"},
           {"type: bar\nsource: {sheet: '!Q3'}\nx: a\ny: a\n", "`sheet:` needs a vault path"},
           {kBase + "palette: ['red;']\n",
            "palette entry \"red;\" is not a colour; use series-1..series-8, a #hex or an oklch()/rgb() literal"},
           {kBase + "axis: {z: {}}\n", "unknown axis \"z\"; use x or y"},
           {kBase + "axis: ~\n", "axis must be a mapping, found null"},
           {kBase + "axis: {x: 3}\n", "an axis must be a mapping, found an integer"},
           {kBase + "axis: {y: {rotate: 30}}\n", "axis.rotate must be auto, 0, 45 or 90"},
           {kBase + "axis: {y: {ticks: 1}}\n", "axis.ticks must be between 2 and 20"},
           {kBase + "axis: {y: {format: money}}\n", "unknown format \"money\"; use auto, number, percent, currency, date or none"},
           {kBase + "axis: {y: {min: [1]}}\n", "axis.min must be a number or auto, found a list"},
           {kBase + "axis: {y: {colour: 1}}\n",
            "unknown axis key \"colour\"; use label, format, currency, min, max, ticks, zero, grid or rotate"},
           {kBase + "sort: {a: 1}\n", "sort must be a string, found a mapping"},
           {kBase + "aggregate: avg\n", "unknown aggregate \"avg\"; use none, sum, mean, count, min or max"},
           {kBase + "legend: left\n", "unknown legend \"left\"; use auto, top, bottom or none"},
           {"type: bar\nsource: {note: \"a\\nb\\\"\"}\nx: 1\n", "x must be a string, found an integer"},
           {"type: [\n", ""},
       }) {
    std::string got = failure(c.text);
    if (c.want.empty()) {
      // An empty want marks broken YAML. Only the start of the message is compared, as rfind from
      // position 0 can match nowhere else; the line number and the parser's own wording stay open.
      EXPECT_EQ(got.rfind("invalid chart spec: invalid YAML at line ", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, "invalid chart spec: " + c.want) << c.text;
    }
  }
}

TEST(ChartSpec, Values) {
  // Scalars of the wrong type are treated differently per key: a boolean title is dropped without
  // an error, while an integer caption becomes text. The quoted 'true' is a string and so a valid
  // markers value; the bare boolean is an error in the cases above.
  auto s = spec::parse(kBase + "title: true\ncaption: 2024\ntyp: x\nmarkers: 'true'\nheight: 1200\n");
  EXPECT_FALSE(s.title);
  EXPECT_EQ(s.caption, "2024");
  // An unknown top-level key is collected and parsing goes on, whereas unknown keys inside source
  // or axis are errors.
  EXPECT_EQ(s.unrecognised, std::vector<std::string>{"typ"});
  EXPECT_EQ(s.markers, Markers::Always);
  EXPECT_EQ(s.height, 1200u);
  // No limit was given, so this is the default.
  EXPECT_EQ(s.limit, 500u);

  auto m = spec::parse("type: line\nsource:\n  values:\n    - {a: 1}\n    - {b: 2}\nx: a\ny: ''\n");
  // std::get throws if the source holds another alternative, so this also checks which kind was
  // parsed. The reference points into m.
  auto& v = std::get<source::Values>(m.source);
  // Columns are gathered over all rows in order of first appearance. The first row has no b and
  // the second no a, so each gets a null in that place.
  EXPECT_EQ(v.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(norv::json::Value(v.rows).dump(), "[[1,null],[null,2]]");
  EXPECT_EQ(m.y, std::vector<std::string>{""});

  // 1e999 overflows a double, and JSON has no infinity, so the cell comes out as null.
  auto l = spec::parse("type: bar\nsource: {values: [[1, 1e999]], columns: [a, b]}\nx: a\ny: b\n");
  EXPECT_EQ(norv::json::Value(std::get<source::Values>(l.source).rows).dump(), "[[1,null]]");

  auto sheet = [](const std::string& v) {
    // The lambda returns a Sheet of its own, which outlives the temporary spec.
    return std::get<source::Sheet>(spec::parse("type: bar\nsource: {sheet: '" + v + "'}\nx: a\ny: a\n").source);
  };
  EXPECT_FALSE(sheet("data.csv").tab);
  EXPECT_FALSE(sheet("data.csv").range);
  // The first `!` ends the path and the second ends the tab. With `!!` nothing stands between
  // them, so the tab is unset and the range follows.
  EXPECT_EQ(sheet("book.xlsx!Q3").tab, "Q3");
  EXPECT_FALSE(sheet("book.xlsx!!B2:D20").tab);
  EXPECT_EQ(sheet("book.xlsx!!B2:D20").range, "B2:D20");
  // Further marks are not split: path b.xlsx, tab t, and the rest, A1!x, is the range.
  EXPECT_EQ(sheet("b.xlsx!t!A1!x").range, "A1!x");

  auto base = spec::parse("type: bar\nsource: {base: a.base, view: 2024}\nx: a\ny: a\n");
  // A view may be written as a bare number and is read as text, unlike `x: 1`, which is an error.
  EXPECT_EQ(std::get<source::Base>(base.source).view, "2024");

  auto pal = [](const std::string& v) { return spec::parse(kBase + "palette: " + v + "\n").palette; };
  // A single string is taken as a list of one, and a series name becomes a CSS variable.
  EXPECT_EQ(pal("series-3"), std::vector<std::string>{"var(--norv-series-3)"});
  // series-02 loses its leading zero. 0 and 9 lie outside 1 to 8, so those names pass through
  // unchanged, as teal does. The quotes matter to YAML: an unquoted # would start a comment, and
  // the commas in rgb(10, 20, 30) would split the entry.
  EXPECT_EQ(pal("[series-02, series-0, series-9, '#1f77b4', 'oklch(0.7 0.1 200)', 'rgb(10, 20, 30)', teal]"),
            (std::vector<std::string>{"var(--norv-series-2)", "series-0", "series-9", "#1f77b4", "oklch(0.7 0.1 200)",
                                      "rgb(10, 20, 30)", "teal"}));
  // Both auto and an empty list leave the palette unset, so callers need not handle a list without
  // colours.
  EXPECT_FALSE(pal("auto"));
  EXPECT_FALSE(pal("[]"));

  auto ax = spec::parse(kBase + "axis: {y: {min: 1.5, max: auto, rotate: 45, zero: false}, x: {label: 3}}\n");
  // Comparing an optional with a plain value passes only when it is set and equal.
  EXPECT_EQ(ax.axis_y.min, 1.5);
  // Writing auto is the same as leaving the bound out.
  EXPECT_FALSE(ax.axis_y.max);
  EXPECT_EQ(ax.axis_y.rotate, 45u);
  EXPECT_FALSE(ax.axis_y.zero);
  EXPECT_EQ(ax.axis_x.label, "3");
  EXPECT_EQ(spec::quoted_text("a\"b\\\n\t\r\x01"), "\"a\\\"b\\\\\\n\\t\\r\\u{1}\"");
}
