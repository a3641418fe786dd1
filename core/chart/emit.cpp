// The chart emitter: the <norv-chart> element, its SVG marks and HTML labels for each chart type.
#include "core/chart/emit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "core/chart/format.hpp"
#include "core/chart/scale.hpp"
#include "core/design/classes.hpp"
#include "core/html/escape.hpp"
#include "core/query/cell.hpp"
#include "core/text/trim.hpp"

namespace norv::chart::emit {

namespace cls = design::cls;

using html::push_attr_escaped;
using html::push_text_escaped;

namespace {

// Axis spans smaller than this are treated as zero, so vpos and x_position never divide by a span
// that has collapsed.
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kPi = 3.14159265358979323846;

// `<tag class="name"`; the caller writes the rest of the tag.
void open_tag(std::string& out, std::string_view tag, std::string_view name) {
  out += '<';
  out += tag;
  out += " class=\"";
  out += name;
  out += '"';
}


// Builds one chart's markup by appending to `out`, so the order of calls is the order in the
// document. x_extent and domain have to run before write_chart, because every mark is placed
// through xmin, xmax, lo and hi. Positions are worked out on a 0 to 1000 scale per axis, with
// values growing upward, and are flipped only when written, since SVG and CSS count from the top.
// Pies and donuts use their own 100 by 100 drawing instead.
struct Emitter {
  const ChartSpec& spec;
  const ResolvedChart& rc;
  std::string_view id;
  std::string out;
  // Tick values inside lo..hi, filled by domain. They drive both the axis labels and the grid
  // lines, which keeps the two aligned, and stay empty for pies and donuts.
  std::vector<double> ticks;
  double lo = 0, hi = 1;
  // Number of x points. A series may hold fewer values than this, which is why each loop over
  // points checks values.size() before reading.
  size_t n = 0;

  bool degenerate() const { return std::fabs(hi - lo) < kEps; }
  // Maps a value to 0 at lo and 1000 at hi: with lo -10 and hi 30, the value 0 lands at 250. The
  // result is not clamped, so a value beyond a fixed axis end falls outside 0 to 1000. A collapsed
  // domain puts everything in the middle.
  double vpos(double v) const { return degenerate() ? 500 : (v - lo) / (hi - lo) * 1000; }

  // x values of a Numbers or Days axis and their extent, found once per chart.
  std::vector<double> xs;
  double xmin = 0, xmax = 1;

  // NaN is skipped, so it cannot spoil the extent. For a category axis xs stays empty, the extent
  // is still infinite after the loop, and it falls back to 0..1.
  void x_extent() {
    if (rc.x.kind == XKind::Kind::Numbers) xs = rc.x.numbers;
    else if (rc.x.kind == XKind::Kind::Days)
      for (int64_t d : rc.x.days) xs.push_back(static_cast<double>(d));
    xmin = INFINITY, xmax = -INFINITY;
    for (double x : xs)
      if (!std::isnan(x)) xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    if (!std::isfinite(xmin) || !std::isfinite(xmax)) xmin = 0, xmax = 1;
  }

  // Categories sit in the centre of equal bands: with four of them, the first is at 125 and the
  // last at 875. Numbers and days are placed in proportion, so the smallest is at 0 and the
  // largest at 1000. If all x values are the same, they go in the middle.
  double x_position(size_t j) const {
    if (rc.x.kind == XKind::Kind::Categories)
      return (static_cast<double>(j) + 0.5) / static_cast<double>(std::max<size_t>(n, 1)) * 1000;
    if (std::fabs(xmax - xmin) < kEps) return 500;
    double x = j < xs.size() ? xs[j] : 0;
    return (x - xmin) / (xmax - xmin) * 1000;
  }

  // (X, Y) of a value v at point j by orientation.
  std::pair<double, double> point(size_t j, double v) const {
    // A horizontal chart swaps the axes: values run to the right and points run from the bottom
    // up. With four categories and a value at 300, the first point is (300, 875) here and (125,
    // 700) when upright.
    if (spec.horizontal) return {vpos(v), 1000 - x_position(j)};
    return {x_position(j), 1000 - vpos(v)};
  }

  // Writes attributes into a tag that is still open. The series number counts from 1 without limit
  // while the paint number repeats after eight, so index 8 gives series 9 with paint 1. A palette
  // from the spec repeats by its own length; an empty one is skipped, which also avoids a modulo
  // by zero.
  void paint(size_t i) {
    out += fmt::format(" data-series=\"{}\" data-paint=\"{}\"", i + 1, i % 8 + 1);
    if (spec.palette && !spec.palette->empty()) {
      out += " style=\"--norv-chart-ink:";
      push_attr_escaped(out, (*spec.palette)[i % spec.palette->size()]);
      out += '"';
    }
  }

  void text(std::string_view s) { push_text_escaped(out, s); }

  std::string value_text(double v) const { return format::value(v, spec.axis_y.format, spec.axis_y.currency, hi - lo); }

  void domain() {
    // Slices are shares of a total and need no value axis, so this returns before any ticks are
    // made.
    if (spec.kind == ChartType::Pie || spec.kind == ChartType::Donut) {
      lo = 0, hi = 1;
      return;
    }
    double a = INFINITY, b = -INFINITY;
    bool stack = spec.stacked && (spec.kind == ChartType::Bar || spec.kind == ChartType::Area);
    if (stack) {
      if (n > 0) {
        if (rc.series.empty()) a = b = 0;
        for (size_t j = 0; j < n; ++j) {
          // Positive and negative values pile up on opposite sides of zero, so they are summed
          // apart. A point with 3, -2 and 4 needs the range -2 to 7, not just its net sum of 5.
          double p = 0, q = 0;
          for (const auto& s : rc.series)
            if (j < s.values.size() && s.values[j]) (*s.values[j] >= 0 ? p : q) += *s.values[j];
          a = std::min(a, q);
          b = std::max(b, p);
        }
      }
    } else {
      for (const auto& s : rc.series)
        for (const auto& v : s.values)
          if (v && !std::isnan(*v)) a = std::min(a, *v), b = std::max(b, *v);
    }
    // With no usable value a and b are still infinite, and the axis becomes 0..1.
    if (!std::isfinite(a) || !std::isfinite(b)) a = 0, b = 1;
    if (spec.axis_y.zero) a = std::min(a, 0.0), b = std::max(b, 0.0);
    scale::Ticks t = scale::ticks(spec.axis_y.min.value_or(a), spec.axis_y.max.value_or(b), spec.axis_y.ticks);
    // An end fixed in the spec wins over the end proposed by scale::ticks. Ticks that then fall
    // outside the axis are dropped below, so no label or grid line is placed beyond the plot.
    lo = spec.axis_y.min.value_or(t.low);
    hi = spec.axis_y.max.value_or(t.high);
    for (double v : t.values)
      if (lo <= v && v <= hi) ticks.push_back(v);
  }

  void axis_title(const AxisSpec& a, const char* axis) {
    // A label made only of white space counts as no label, which avoids an empty title box.
    if (!a.label || text::trim_unicode_ws(*a.label).empty()) return;
    out += fmt::format("<div class=\"{}\" data-axis=\"{}\">", cls::chart_axis_title, axis);
    text(*a.label);
    out += "</div>";
  }

  void legend(const char* at) {
    out += fmt::format("<ol class=\"{}\" data-at=\"{}\">", cls::chart_legend, at);
    // In a pie or donut each slice has its own colour, so the entries are the row labels;
    // otherwise they are the series names. paint(i) gets the same index here as in the drawing
    // code, which is what makes a swatch match its mark.
    bool radial = spec.kind == ChartType::Pie || spec.kind == ChartType::Donut;
    size_t count = radial ? rc.labels.size() : rc.series.size();
    for (size_t i = 0; i < count; ++i) {
      out += "<li";
      paint(i);
      out += '>';
      open_tag(out, "i", cls::chart_swatch);
      out += "></i>";
      text(radial ? rc.labels[i] : rc.series[i].name);
      out += "</li>";
    }
    out += "</ol>";
  }

  // Builds the path data for one series, or an empty string when it has no values. `replace`
  // supplies other heights, such as stacked totals, and must hold n entries; whether a point
  // exists is still decided by the series itself.
  std::string series_path(size_t s, const std::vector<double>* replace) const {
    const Series& se = rc.series[s];
    std::string d;
    bool prev = false;
    double px = 0, py = 0;
    for (size_t j = 0; j < n; ++j) {
      if (j >= se.values.size() || !se.values[j]) {
        // A missing value lifts the pen: the next present point starts with a new M, so the line
        // shows a gap rather than bridging it.
        prev = false;
        continue;
      }
      double v = replace ? (*replace)[j] : *se.values[j];
      auto [x, y] = point(j, v);
      if (!prev) d += "M" + coord(x) + "," + coord(y);
      else if (spec.smooth) {
        // Both control points lie halfway along x, each at the height of its own end, so the curve
        // leaves and enters level. From (0,0) to (100,50) this gives C50,0 50,50 100,50.
        double dx = (x - px) / 2;
        d += "C" + coord(px + dx) + "," + coord(py) + " " + coord(x - dx) + "," + coord(y) + " " + coord(x) + "," + coord(y);
      } else {
        d += "L" + coord(x) + "," + coord(y);
      }
      prev = true;
      px = x, py = y;
    }
    return d;
  }

  void line_path(size_t s, const std::string& d) {
    open_tag(out, "path", cls::chart_line);
    paint(s);
    out += " d=\"";
    push_attr_escaped(out, d);
    out += "\" vector-effect=\"non-scaling-stroke\"/>";
  }

  void bars() {
    // Without points the band width below would be a division by zero.
    if (n == 0) return;
    size_t S = std::max<size_t>(rc.series.size(), 1);
    double k = spec.stacked ? 1 : static_cast<double>(S);
    double band = 1000.0 / static_cast<double>(n);
    // The bars of a band share 80% of it, leaving the rest as a gap. With four categories and two
    // unstacked series, a band is 250 and a bar 100 wide; the offsets are -50 and 50, so the first
    // band's bars cover 25 to 125 and 125 to 225. Stacked bars all use the full 80%.
    double w = 0.8 * band / k;
    // Bars grow from zero, or from the nearer edge of the plot when zero lies outside the axis.
    double base = std::clamp(vpos(0), 0.0, 1000.0);
    std::vector<double> pos(n, 0), neg(n, 0);
    for (size_t s = 0; s < rc.series.size(); ++s) {
      double offset = spec.stacked ? 0 : (static_cast<double>(s) - (k - 1) / 2) * w;
      const Series& se = rc.series[s];
      for (size_t j = 0; j < n; ++j) {
        if (j >= se.values.size() || !se.values[j]) continue;
        double v = *se.values[j];
        double c = (static_cast<double>(j) + 0.5) / static_cast<double>(n) * 1000;
        double a, b;
        if (!spec.stacked) {
          a = base, b = vpos(v);
        } else {
          // The running total is a reference into pos or neg: its position is read before and
          // after adding v, so each bar starts where the previous one of the same sign ended. This
          // relies on the series being visited in the outer loop.
          double& tot = v >= 0 ? pos[j] : neg[j];
          a = vpos(tot);
          tot += v;
          b = vpos(tot);
        }
        // A negative value ends below its start, and a rect needs its lower corner and a size that
        // is not negative, so the ends are sorted first.
        double low = std::fmin(a, b), high = std::fmax(a, b);
        double x, y, width, height;
        if (!spec.horizontal) {
          x = c + offset - w / 2, y = 1000 - high, width = w, height = high - low;
        } else {
          x = low, y = 1000 - c - offset - w / 2, width = high - low, height = w;
        }
        open_tag(out, "rect", cls::chart_bar);
        paint(s);
        out += fmt::format(" data-i=\"{}\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", j, coord(x), coord(y),
                           coord(std::max(width, 0.0)), coord(std::max(height, 0.0)));
      }
    }
  }

  // Running totals of a stacked area up to and including series s.
  std::vector<double> stacked_totals(size_t s) const {
    // A missing value adds nothing, so the total of the series below carries through at that
    // point.
    std::vector<double> t(n, 0);
    for (size_t i = 0; i <= s; ++i)
      for (size_t j = 0; j < n; ++j)
        if (j < rc.series[i].values.size() && rc.series[i].values[j]) t[j] += *rc.series[i].values[j];
    return t;
  }

  void areas() {
    double base = std::clamp(vpos(0), 0.0, 1000.0);
    for (size_t s = 0; s < rc.series.size(); ++s) {
      std::vector<double> totals;
      if (spec.stacked) totals = stacked_totals(s);
      std::string top = series_path(s, spec.stacked ? &totals : nullptr);
      // An empty path means no value among the first n points. Skipping it here guarantees that
      // the search below finds a real first and last point.
      if (top.empty()) continue;
      const Series& se = rc.series[s];
      size_t first = 0, last = 0;
      bool any = false;
      for (size_t j = 0; j < n; ++j)
        if (j < se.values.size() && se.values[j]) {
          if (!any) first = j;
          last = j;
          any = true;
        }
      // Closes the shape by going from the last point to the baseline, back along it to below the
      // first point, and then up. Only the fill uses this part; line_path gets `top` alone, so the
      // baseline and sides are not stroked.
      std::string close;
      if (!spec.horizontal)
        close = "L" + coord(x_position(last)) + "," + coord(1000 - base) + "L" + coord(x_position(first)) + "," +
                coord(1000 - base) + "Z";
      else
        close = "L" + coord(base) + "," + coord(1000 - x_position(last)) + "L" + coord(base) + "," +
                coord(1000 - x_position(first)) + "Z";
      open_tag(out, "path", cls::chart_area);
      paint(s);
      out += " d=\"";
      push_attr_escaped(out, top + close);
      out += "\"/>";
      line_path(s, top);
    }
  }

  // Percent offsets of a value at point j from the plot's left and top edges.
  std::pair<double, double> overlay(size_t j, double v) const {
    double x = point(j, v).first;
    double yv = spec.horizontal ? x_position(j) : vpos(v);
    return {x / 10, (1000 - yv) / 10};
  }

  // Markers are HTML elements because the SVG is stretched to fit its box, which would distort
  // round shapes. Unless the spec forces them on or off, scatter charts have them at any size,
  // lines and areas up to 60 points, and other types not at all.
  void markers() {
    bool draw;
    if (spec.markers == Markers::Always) draw = true;
    else if (spec.markers == Markers::Never) draw = false;
    else
      draw = spec.kind == ChartType::Scatter ||
             ((spec.kind == ChartType::Line || spec.kind == ChartType::Area) && n <= 60);
    if (!draw) return;
    for (size_t s = 0; s < rc.series.size(); ++s) {
      std::vector<double> totals;
      bool stack = spec.stacked && spec.kind == ChartType::Area;
      // Markers of a stacked area have to sit on the drawn edge, which follows the running total
      // and not the series' own value.
      if (stack) totals = stacked_totals(s);
      const Series& se = rc.series[s];
      for (size_t j = 0; j < n; ++j) {
        if (j >= se.values.size() || !se.values[j]) continue;
        auto [x, y] = overlay(j, stack ? totals[j] : *se.values[j]);
        open_tag(out, "i", cls::chart_mark);
        paint(s);
        out += fmt::format(" data-i=\"{}\" style=\"--norv-at-x:{}%;--norv-at-y:{}%\"></i>", j, coord(x), coord(y));
      }
    }
  }

  void value_labels() {
    if (!spec.labels) return;
    for (size_t s = 0; s < rc.series.size(); ++s) {
      const Series& se = rc.series[s];
      for (size_t j = 0; j < n; ++j) {
        if (j >= se.values.size() || !se.values[j]) continue;
        auto [x, y] = overlay(j, *se.values[j]);
        open_tag(out, "span", cls::chart_label);
        paint(s);
        out += fmt::format(" data-i=\"{}\" style=\"--norv-at-x:{}%;--norv-at-y:{}%\">", j, coord(x), coord(y));
        text(value_text(*se.values[j]));
        out += "</span>";
      }
    }
  }

  void x_label(size_t j, std::string_view label) {
    double p = x_position(j) / 10;
    // Matches point(): a horizontal chart has its first point at the bottom, while the percentage
    // counts from the top.
    if (spec.horizontal) p = 100 - p;
    out += "<span style=\"--norv-at:" + coord(p) + "%\">";
    text(label);
    out += "</span>";
  }

  void x_axis() {
    open_tag(out, "div", cls::chart_axis_x);
    if (spec.axis_x.rotate) out += fmt::format(" data-rotate=\"{}\"", *spec.axis_x.rotate);
    out += '>';
    if (rc.x.kind == XKind::Kind::Days && rc.x.days.size() > 1) {
      // The smallest and largest day are searched for, so this does not depend on the rows being
      // in date order.
      auto [mn, mx] = std::minmax_element(rc.x.days.begin(), rc.x.days.end());
      scale::TimeTicks tt = scale::time_ticks(*mn, *mx, spec.axis_x.ticks);
      for (int64_t t : tt.days) {
        // Each tick is attached to the first listed point on or after its day, or to the last
        // point if there is none. With days 10, 14 and 20, a tick at 12 goes to index 1.
        size_t at = rc.x.days.size() - 1;
        for (size_t j = 0; j < rc.x.days.size(); ++j)
          if (rc.x.days[j] >= t) {
            at = j;
            break;
          }
        x_label(at, format::day(t, tt.unit));
      }
    } else {
      // Thins out long label lists. The division rounds down, so up to 23 labels are all printed,
      // while 30 give a step of 2 and 15 printed labels.
      size_t step = std::max<size_t>(rc.labels.size() / 12, 1);
      for (size_t j = 0; j < rc.labels.size(); j += step) x_label(j, rc.labels[j]);
    }
    out += "</div>";
  }

  void radial_plot() {
    if (rc.series.empty()) return;
    // Only the first series is drawn, since a pie shows one set of shares.
    const Series& se = rc.series[0];
    std::vector<double> v;
    double total = 0;
    for (const auto& x : se.values) {
      // Missing and negative values become 0 but keep their place in the list, so slice i still
      // has the colour of legend entry i.
      v.push_back(x ? std::max(*x, 0.0) : 0.0);
      total += v.back();
    }
    bool donut = spec.kind == ChartType::Donut;
    open_tag(out, "div", cls::chart_plot);
    out += " data-radial=\"true\"><svg viewBox=\"0 0 100 100\" "
           "preserveAspectRatio=\"xMidYMid meet\" aria-hidden=\"true\" focusable=\"false\">";
    if (total > 0) {
      size_t positive = 0, only = 0;
      for (size_t i = 0; i < v.size(); ++i)
        if (v[i] > 0) ++positive, only = i;
      // A single slice is a full circle, and an SVG arc whose start and end coincide draws
      // nothing. It is therefore made of two half arcs. For a donut the inner circle is added to
      // the same path, and the evenodd rule turns it into a hole.
      if (positive == 1) {
        std::string d = "M10,50A40,40 0 1,0 90,50A40,40 0 1,0 10,50Z";
        if (donut) d += "M28,50A22,22 0 1,0 72,50A22,22 0 1,0 28,50Z";
        open_tag(out, "path", cls::chart_slice);
        out += " fill-rule=\"evenodd\"";
        paint(only);
        out += fmt::format(" data-i=\"{}\" d=\"{}\"/>", only, d);
      } else {
        // a0 and a1 are fractions of a full turn, and each slice starts where the last one ended.
        double a0 = 0;
        for (size_t i = 0; i < v.size(); ++i) {
          if (!(v[i] > 0)) continue;
          double a1 = a0 + v[i] / total;
          auto at = [](double a, double r) {
            // Subtracting a quarter turn puts 0 at twelve o'clock, and since y grows downward the
            // angle runs clockwise. For radius 40, 0 gives (50,10) and 0.25 gives (90,50).
            double t = (a - 0.25) * 2 * kPi;
            return std::pair<double, double>{50 + r * std::cos(t), 50 + r * std::sin(t)};
          };
          auto [x0, y0] = at(a0, 40);
          auto [x1, y1] = at(a1, 40);
          // Two arcs can join the same end points, so a slice over half the circle must ask for
          // the larger one. With values 3 and 1, the first slice spans 0.75 and sets the flag; the
          // second does not.
          int large = a1 - a0 > 0.5 ? 1 : 0;
          std::string d;
          if (!donut) {
            d = fmt::format("M{},{}L{},{}A{},{} 0 {},1 {},{}Z", 50, 50, coord(x0), coord(y0), 40, 40, large, coord(x1),
                            coord(y1));
          } else {
            auto [ix0, iy0] = at(a0, 22);
            auto [ix1, iy1] = at(a1, 22);
            // Follows the outer edge clockwise, steps in to radius 22 and returns the other way,
            // which is why the second arc has sweep flag 0.
            d = fmt::format("M{},{}A{},{} 0 {},1 {},{}L{},{}A{},{} 0 {},0 {},{}Z", coord(x0), coord(y0), 40, 40, large,
                            coord(x1), coord(y1), coord(ix1), coord(iy1), 22, 22, large, coord(ix0), coord(iy0));
          }
          open_tag(out, "path", cls::chart_slice);
          paint(i);
          out += fmt::format(" data-i=\"{}\" d=\"{}\"/>", i, d);
          a0 = a1;
        }
      }
    }
    out += "</svg></div>";
  }

  void write_chart() {
    size_t S = rc.series.size();
    // Counts value slots over all series, including missing ones, whereas the spoken label below
    // uses the number of x points. Two series over five points give data-points 10 but "5 points".
    size_t points = 0;
    for (const auto& s : rc.series) points += s.values.size();
    // Indexed by the numeric value of ChartType, so the names must stay in the order of that enum,
    // and a new type needs an entry here.
    static constexpr std::string_view kNames[] = {"Bar chart", "Line chart", "Area chart",
                                                  "Scatter plot", "Pie chart", "Donut chart"};
    std::string_view name = kNames[static_cast<int>(spec.kind)];
    std::string first(name);
    if (spec.title) {
      std::string_view t = text::trim_unicode_ws(*spec.title);
      if (!t.empty()) first = fmt::format("{}: {}.", name, t);
    }
    // Reads for example "Line chart: Sales. 2 series, 12 points." The drawing itself is hidden
    // from screen readers, so this label and the data table take its place.
    std::string label = fmt::format("{} {} series, {} points.", first, S, rc.x.size());
    out += fmt::format("<norv-chart class=\"{}\" data-kind=\"{}\" data-series=\"{}\" data-points=\"{}\"", cls::chart,
                       type_word(spec.kind), S, points);
    if (spec.stacked) out += " data-stacked=\"true\"";
    if (spec.horizontal) out += " data-horizontal=\"true\"";
    out += " role=\"img\" aria-label=\"";
    push_attr_escaped(out, label);
    out += fmt::format("\" aria-describedby=\"chart-{}-data\" style=\"--norv-chart-height:{}px\">", id, spec.height);
    if (spec.title) {
      open_tag(out, "div", cls::chart_title);
      out += '>';
      text(*spec.title);
      out += "</div>";
    }
    bool radial = spec.kind == ChartType::Pie || spec.kind == ChartType::Donut;
    const char* legend_at = nullptr;
    switch (spec.legend) {
      case Legend::Top: legend_at = "top"; break;
      case Legend::Bottom: legend_at = "bottom"; break;
      case Legend::None: break;
      // Slices have no axis to name them, so a pie or donut gets a legend even with one series;
      // other types get one from two series on.
      case Legend::Auto: legend_at = radial || S >= 2 ? "bottom" : nullptr; break;
    }
    if (legend_at && std::string_view(legend_at) == "top") legend("top");
    open_tag(out, "div", cls::chart_frame);
    out += '>';
    if (radial) {
      radial_plot();
    } else {
      axis_title(spec.axis_y, "y");
      open_tag(out, "div", cls::chart_axis_y);
      out += '>';
      for (double t : ticks) {
        double pos = vpos(t);
        // The offset counts from the top in an upright chart and from the left in a horizontal
        // one. A tick a quarter of the way up is at 250, so its label goes to 75%.
        if (!spec.horizontal) pos = 1000 - pos;
        double pct = degenerate() ? 50 : pos / 10;
        out += "<span style=\"--norv-at:" + coord(pct) + "%\">";
        text(value_text(t));
        out += "</span>";
      }
      out += "</div>";
      open_tag(out, "div", cls::chart_plot);
      // The 1000 by 1000 drawing is stretched to whatever box the plot gets, without keeping its
      // proportions. Grid and series lines therefore use a non-scaling stroke, or their width
      // would change with the box.
      out += "><svg viewBox=\"0 0 1000 1000\" preserveAspectRatio=\"none\" "
             "aria-hidden=\"true\" focusable=\"false\">";
      if (spec.axis_y.grid)
        for (double t : ticks) {
          double pos = vpos(t);
          std::string a, b, c, d;
          if (!spec.horizontal) a = "0", b = coord(1000 - pos), c = "1000", d = coord(1000 - pos);
          else a = coord(pos), b = "0", c = coord(pos), d = "1000";
          out += fmt::format(
              "<line class=\"{}\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" vector-effect=\"non-scaling-stroke\"/>",
              cls::chart_grid, a, b, c, d);
        }
      // Scatter has no branch here because its points come solely from markers().
      if (spec.kind == ChartType::Bar) bars();
      else if (spec.kind == ChartType::Line) {
        for (size_t s = 0; s < S; ++s) {
          std::string d = series_path(s, nullptr);
          if (!d.empty()) line_path(s, d);
        }
      } else if (spec.kind == ChartType::Area) {
        areas();
      }
      out += "</svg>";
      // Written after the SVG is closed but inside the plot box, so the percentages from overlay
      // refer to the same area as the drawing.
      markers();
      value_labels();
      out += "</div>";
      x_axis();
      axis_title(spec.axis_x, "x");
    }
    out += "</div>";
    if (spec.caption) {
      open_tag(out, "div", cls::chart_caption);
      out += '>';
      text(*spec.caption);
      out += "</div>";
    }
    if (legend_at && std::string_view(legend_at) == "bottom") legend("bottom");
    for (const auto& note : rc.notes) note_line(note);
    if (rc.dropped) note_line(fmt::format("{} more row(s) matched than `limit:` allows", rc.dropped));
    if (!spec.unrecognised.empty()) {
      std::string keys;
      for (size_t i = 0; i < spec.unrecognised.size(); ++i) keys += (i ? ", " : "") + spec.unrecognised[i];
      note_line("ignored unknown key(s): " + keys);
    }
    // This id has to stay the same as the one in aria-describedby above, or the chart loses its
    // description.
    out += fmt::format("<details class=\"{}\" id=\"chart-{}-data\"><summary>Chart data</summary>"
                       "<table class=\"{}\"><thead><tr><th>",
                       cls::chart_data, id, cls::table);
    text(spec.axis_x.label ? *spec.axis_x.label : spec.x);
    out += "</th>";
    for (const auto& s : rc.series) {
      out += "<th>";
      text(s.name);
      out += "</th>";
    }
    out += "</tr></thead><tbody>";
    for (size_t r = 0; r < rc.labels.size(); ++r) {
      out += "<tr><th scope=\"row\">";
      text(rc.labels[r]);
      out += "</th>";
      for (const auto& s : rc.series) {
        out += "<td data-norv-numeric=\"true\">";
        // Shows the source cell rather than the number used for plotting. A series with too few
        // cells still gets an empty td, which keeps the columns lined up.
        if (r < s.cells.size()) text(query::display_cell(s.cells[r]));
        out += "</td>";
      }
      out += "</tr>";
    }
    out += "</tbody></table></details></norv-chart>";
  }

  void note_line(std::string_view s) {
    open_tag(out, "p", cls::chart_note);
    out += '>';
    text(s);
    out += "</p>";
  }
};

}  // namespace

std::string coord(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string emit(const ChartSpec& spec, const ResolvedChart& chart, std::string_view id) {
  // The values are matched to the fields by position, so adding or moving a field in Emitter means
  // changing this list too. The spec and chart are held by reference and only need to live for
  // this call.
  Emitter e{spec, chart, id, {}, {}, 0, 1, chart.x.size(), {}, 0, 1};
  e.out.reserve(2048);
  e.x_extent();
  e.domain();
  e.write_chart();
  // `out` is a member, not a local variable, so without the move the whole markup would be copied.
  return std::move(e.out);
}

// Shows the chart's source text under the reason, so the writer can see what to correct. Message
// and body are both escaped, and the body keeps its line breaks through the pre element.
std::string failed(std::string_view message, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 256);
  out += fmt::format("<div class=\"{} {}\"><p class=\"{}\">", cls::chart, cls::chart_failed, cls::embed_notice);
  push_text_escaped(out, "Chart: ");
  push_text_escaped(out, message);
  out += fmt::format("</p><pre class=\"{}\"><code class=\"language-chart\">", cls::code);
  push_text_escaped(out, body);
  out += "</code></pre></div>";
  return out;
}

}  // namespace norv::chart::emit
