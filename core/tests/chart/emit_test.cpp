// Tests of the chart emitter: a worked bar chart, the failure box, marks and well-formed SVG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/chart/chart.hpp"
#include "core/chart/emit.hpp"
#include "tests/support/temp_dir.hpp"

using namespace norv::chart;

namespace {

// The tests render whole chart fences from YAML text to HTML and check the result as strings, with
// one chart compared in full. `draw` goes through the same steps for each body: the spec is
// parsed, the data resolved and the marks written, or else a failure box holds the message and the
// source. The expected coordinates follow from a plot of 1000 by 1000 units, or from a circle of
// radius 40 around 50, 50 for pies. The last test writes the SVG part of each chart type to a file
// and has xmllint parse it.
std::string draw(const std::string& body) { return render_fence(body, {}, ""); }

// Counts by searching again one character after each hit, so adjacent marks are all found.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

}  // namespace

TEST(ChartEmit, BarWorkedExample) {
  std::string body = "type: bar\nsource:\n  values:\n    - {name: a, v: 1}\n    - {name: b, v: 3}\nx: name\ny: v\n";
  // The id depends on the text of the fence, so it is computed here and not written out. The same
  // id must appear in the description reference and on the details element, or the link between
  // them breaks.
  std::string id = id_for(body);
  // With ticks 0 to 3, a value v lies at 1000 - v * 1000 / 3, so 1 is at 666.667 and 3 at the top.
  // Two categories give bands of 500; a bar fills 400 of its band and starts 50 in, at 50 and 550.
  // The axis labels are percentages because they stand outside the SVG, with x labels at the band
  // centres of 25% and 75%.
  std::string want =
      "<norv-chart class=\"norv-chart\" data-kind=\"bar\" data-series=\"1\" data-points=\"2\" role=\"img\" "
      "aria-label=\"Bar chart 1 series, 2 points.\" aria-describedby=\"chart-" + id + "-data\" "
      "style=\"--norv-chart-height:260px\"><div class=\"norv-chart-frame\"><div class=\"norv-chart-axis-y\">"
      "<span style=\"--norv-at:100%\">0</span><span style=\"--norv-at:66.667%\">1</span>"
      "<span style=\"--norv-at:33.333%\">2</span><span style=\"--norv-at:0%\">3</span></div>"
      "<div class=\"norv-chart-plot\"><svg viewBox=\"0 0 1000 1000\" preserveAspectRatio=\"none\" aria-hidden=\"true\" "
      "focusable=\"false\">"
      "<line class=\"norv-chart-grid\" x1=\"0\" y1=\"1000\" x2=\"1000\" y2=\"1000\" vector-effect=\"non-scaling-stroke\"/>"
      "<line class=\"norv-chart-grid\" x1=\"0\" y1=\"666.667\" x2=\"1000\" y2=\"666.667\" vector-effect=\"non-scaling-stroke\"/>"
      "<line class=\"norv-chart-grid\" x1=\"0\" y1=\"333.333\" x2=\"1000\" y2=\"333.333\" vector-effect=\"non-scaling-stroke\"/>"
      "<line class=\"norv-chart-grid\" x1=\"0\" y1=\"0\" x2=\"1000\" y2=\"0\" vector-effect=\"non-scaling-stroke\"/>"
      "<rect class=\"norv-chart-bar\" data-series=\"1\" data-paint=\"1\" data-i=\"0\" x=\"50\" y=\"666.667\" width=\"400\" "
      "height=\"333.333\"/>"
      "<rect class=\"norv-chart-bar\" data-series=\"1\" data-paint=\"1\" data-i=\"1\" x=\"550\" y=\"0\" width=\"400\" "
      "height=\"1000\"/></svg></div>"
      "<div class=\"norv-chart-axis-x\"><span style=\"--norv-at:25%\">a</span><span style=\"--norv-at:75%\">b</span></div>"
      "</div><details class=\"norv-chart-data\" id=\"chart-" + id + "-data\"><summary>Chart data</summary>"
      "<table class=\"norv-table\"><thead><tr><th>name</th><th>v</th></tr></thead><tbody>"
      "<tr><th scope=\"row\">a</th><td data-norv-numeric=\"true\">1</td></tr>"
      "<tr><th scope=\"row\">b</th><td data-norv-numeric=\"true\">3</td></tr></tbody></table></details></norv-chart>";
  EXPECT_EQ(draw(body), want);
}

TEST(ChartEmit, FailureBoxAndIds) {
  std::string body = "type: bar\n<script>\"x\"</script>: 1\n";
  // The source is echoed with angle brackets escaped, so the script tag stays text. Double quotes
  // remain, as they need no escaping in element content.
  EXPECT_EQ(draw(body),
            "<div class=\"norv-chart norv-chart-failed\"><p class=\"norv-embed-notice\">Chart: invalid chart spec: `source:` "
            "is required</p><pre class=\"norv-code\"><code class=\"language-chart\">type: bar\n&lt;script&gt;\"x\"&lt;/script&gt;: 1\n"
            "</code></pre></div>");
  EXPECT_EQ(draw(""), "<div class=\"norv-chart norv-chart-failed\"><p class=\"norv-embed-notice\">Chart: invalid chart "
                      "spec: the fence is empty</p><pre class=\"norv-code\"><code class=\"language-chart\"></code></pre></div>");
  // YAML turns the escapes into a real quote and a real newline. The message writes them as
  // escapes again, so it stays on one line.
  std::string note = draw("type: bar\nsource: {note: \"#a\\\"b\\n\"}\nx: a\ny: b\n");
  EXPECT_NE(note.find("Chart: no markdown table at \"#a\\\"b\\n\" in this note"), std::string::npos) << note;
  std::string table = draw("type: bar\nsource: {table: t.table}\nx: a\ny: b\n");
  EXPECT_NE(table.find("Chart: chart data is not available here"), std::string::npos) << table;
  // The id is taken from the exact text: one more space gives another id.
  EXPECT_EQ(id_for("a\n").size(), 8u);
  EXPECT_NE(id_for("a\n"), id_for("a \n"));
  // Coordinates have at most three decimals without trailing zeros, and a tiny negative value
  // becomes a plain zero without a sign.
  EXPECT_EQ(emit::coord(1000.0 / 3), "333.333");
  EXPECT_EQ(emit::coord(-0.0004), "0");
  EXPECT_EQ(emit::coord(12.5), "12.5");
}

TEST(ChartEmit, Marks) {
  // Builds a chart with three series, a to c, so that a case only has to give its type and rows.
  auto v = [](const std::string& type, const std::string& rows, const std::string& extra = "") {
    return draw("type: " + type + "\nsource: {columns: [x, a, b, c], values: [" + rows + "]}\nx: x\ny: [a, b, c]\n" + extra);
  };
  // Three series, four points: bars 66.667 wide, the middle one centred on its band.
  std::string bars = v("bar", "[p, 1, 2, 3], [q, 1, 2, 3], [r, 1, 2, 3], [s, 1, 2, 3]");
  // Four categories give bands of 250, of which 200 is filled, so each of three bars is 66.667
  // wide. The group starts at 25, which puts the second bar at 25 + 66.667 = 91.667.
  EXPECT_NE(bars.find("data-series=\"2\" data-paint=\"2\" data-i=\"0\" x=\"91.667\""), std::string::npos) << bars;
  EXPECT_NE(bars.find("width=\"66.667\""), std::string::npos);
  EXPECT_NE(bars.find("<ol class=\"norv-chart-legend\" data-at=\"bottom\">"), std::string::npos);

  // A gap in a line starts a new subpath and leaves no marker.
  std::string line = draw("type: line\nsource: {columns: [x, a], values: [[1, 1], [2, null], [3, 3]]}\nx: x\ny: a\n");
  // The path has two moves and no line between them: drawing through the gap would suggest a value
  // at x = 2. That x still keeps its place, since the last point is at 1000.
  EXPECT_NE(line.find("d=\"M0,666.667M1000,0\""), std::string::npos) << line;
  EXPECT_EQ(count(line, "norv-chart-mark"), 2u);

  std::string rows60, rows61;
  for (int i = 0; i < 61; ++i) (i < 60 ? rows60 : rows61) += (i ? ", " : "") + std::string("[") + std::to_string(i) + ", 1]";
  // The two charts sit on either side of the marker limit: 60 points keep their markers and 61
  // lose them all.
  std::string l60 = draw("type: line\nsource: {columns: [x, a], values: [" + rows60 + "]}\nx: x\ny: a\n");
  std::string l61 = draw("type: line\nsource: {columns: [x, a], values: [" + rows60 + ", [60, 1]]}\nx: x\ny: a\n");
  EXPECT_EQ(count(l60, "norv-chart-mark"), 60u);
  EXPECT_EQ(count(l61, "norv-chart-mark"), 0u);

  // Pie: zero and negative values are skipped but keep their index.
  std::string pie = draw("type: pie\nsource: {columns: [x, a], values: [[p, 0], [q, 5], [r, -2], [s, 5]]}\nx: x\ny: a\n");
  // The two positive values of 5 make up the whole, so each slice is half the circle, clockwise
  // from the top. The indexes 1 and 3 still match the rows of the data.
  EXPECT_NE(pie.find("data-i=\"1\" d=\"M50,50L50,10A40,40 0 0,1 50,90Z\""), std::string::npos) << pie;
  EXPECT_NE(pie.find("data-i=\"3\" d=\"M50,50L50,90A40,40 0 0,1 50,10Z\""), std::string::npos) << pie;
  std::string ring = draw("type: donut\nsource: {columns: [x, a], values: [[p, 4]]}\nx: x\ny: a\n");
  // An SVG arc that ends where it starts draws nothing, so a single full slice is made of two half
  // circles. The inner circle, of radius 22 from 28 to 72, cuts the hole.
  EXPECT_NE(ring.find("d=\"M10,50A40,40 0 1,0 90,50A40,40 0 1,0 10,50ZM28,50A22,22 0 1,0 72,50A22,22 0 1,0 28,50Z\""),
            std::string::npos)
      << ring;

  std::string stacked = draw("type: bar\nstacked: true\nsource: {columns: [x, a, b], values: [[p, 5, -3]]}\nx: x\ny: [a, b]\n");
  EXPECT_NE(stacked.find("data-stacked=\"true\""), std::string::npos);
  // A stack holding a positive and a negative value still has one rectangle for each.
  EXPECT_EQ(count(stacked, "<rect "), 2u);

  std::string titled = draw("type: scatter\ntitle: '  '\npalette: [red, blue]\nsource: {columns: [x, a, b, c], values: [[1, 1, 2, 3]]}\nx: x\ny: [a, b, c]\nfoo: 1\n");
  // A title of blanks adds nothing to the spoken label, yet its element is still written.
  EXPECT_NE(titled.find("aria-label=\"Scatter plot 3 series, 1 points.\""), std::string::npos) << titled;
  EXPECT_NE(titled.find("<div class=\"norv-chart-title\">  </div>"), std::string::npos);
  // The third series wraps round to the first of two palette colours, while its paint number goes
  // on to 3.
  EXPECT_NE(titled.find("data-series=\"3\" data-paint=\"3\" style=\"--norv-chart-ink:red\""), std::string::npos);
  // An unknown key does not fail the chart; it is ignored and reported in a note.
  EXPECT_NE(titled.find("<p class=\"norv-chart-note\">ignored unknown key(s): foo</p>"), std::string::npos);

  // Thirty categories are too many to label side by side, so half of the labels are left out.
  std::string labels;
  for (int i = 0; i < 30; ++i) labels += (i ? ", " : "") + std::string("[c") + std::to_string(i) + ", 1]";
  std::string thin = draw("type: bar\nsource: {columns: [x, a], values: [" + labels + "]}\nx: x\ny: a\n");
  size_t axis = thin.find("norv-chart-axis-x");
  // The search is cut to the x axis element, since the y axis uses spans too.
  EXPECT_EQ(count(thin.substr(axis, thin.find("</div>", axis) - axis), "<span"), 15u);
}

// Every chart type once; the SVG inside must be well-formed XML.
TEST(ChartEmit, EveryTypeIsWellFormedSvg) {
  norv::test_support::TempDir tmp("norv-chart");
  const std::string dir = tmp.str();
  int n = 0;
  for (std::string type : {"bar", "line", "area", "scatter", "pie", "donut"}) {
    // All options are set for each type, including those that do not apply to it. The data holds
    // markup characters and a negative value, which are likely to break the XML or the stacking.
    std::string html = draw("type: " + type +
                            "\nsmooth: true\nstacked: true\nlabels: true\nsource:\n  values:\n    - {d: 2024-01-01, a: 1, b: 2}\n"
                            "    - {d: 2024-02-01, a: 3, b: \"<&>\"}\n    - {d: 2024-03-09, a: -1, b: 4}\nx: d\ny: [a, b]\n");
    // `rfind` at position 0 only tests the start. It stops the test if a failure box came back,
    // which begins with a div.
    ASSERT_EQ(html.rfind("<norv-chart ", 0), 0u) << html;
    size_t a = html.find("<svg"), b = html.find("</svg>");
    ASSERT_NE(a, std::string::npos) << type;
    std::string file = dir + "/" + type + ".svg";
    // The 6 is the length of the closing tag, so the cut includes it. The stream is a temporary
    // that closes at the end of the statement, so the file is complete before xmllint reads it.
    std::ofstream(file) << html.substr(a, b + 6 - a);
    std::string cmd = "xmllint --noout " + file;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << type << ": " << html.substr(a, b + 6 - a);
    ++n;
  }
  EXPECT_EQ(n, 6);
}
