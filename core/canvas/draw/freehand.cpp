// Freehand strokes: smoothed points, the outline around them and its SVG path data.
#include "core/canvas/draw/freehand.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norv::canvas::freehand {

namespace {

// Turns raw pen points into a closed SVG outline in three steps. get_stroke_points smooths the
// input and gives each point a direction, a distance and a running length;
// get_stroke_outline_points offsets those to both sides by a radius and joins the sides with caps;
// svg_path writes the result as curves. No state is kept between calls, and the first two steps
// both read size and complete from the options, so they should be given the same ones.
constexpr double kRate = 0.275;
constexpr double kHalfTurn = 3.1416926535897933;  // a shade over pi, so fans close without a gap
constexpr double kEndNoise = 3;
constexpr double kMinRadius = 0.01;

Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec mul(Vec a, double k) { return {a.x * k, a.y * k}; }
// A quarter turn. Stroke vectors point backwards, so a stroke moving right has v = (-1,0) and perp
// (0,1); P - off is then the side with smaller y, the one called left.
Vec perp(Vec v) { return {v.y, -v.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double len(Vec v) { return std::hypot(v.x, v.y); }
double dist2(Vec a, Vec b) {
  Vec d = sub(a, b);
  return d.x * d.x + d.y * d.y;
}
Vec lerp(Vec a, Vec b, double t) { return add(a, mul(sub(b, a), t)); }
Vec rotate(Vec a, Vec c, double r) {
  Vec d = sub(a, c);
  return {c.x + d.x * std::cos(r) - d.y * std::sin(r), c.y + d.x * std::sin(r) + d.y * std::cos(r)};
}
// A zero or not-a-number fade length counts as no fade, which is what lets a cap be drawn.
bool usable(std::optional<double> len) { return len && *len != 0 && !std::isnan(*len); }
// min that ignores a not-a-number operand
double min_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Faster movement gives a lower pressure. With size 4 and pp 0.5, a distance of 4 gives 0.275 * (0
// - 0.5) + 0.5 = 0.3625, while a distance of 2 leaves 0.5. It divides by size, which the caller
// has checked to be above zero.
double speed_pressure(double distance, double size, double pp) {
  double sp = std::min(1.0, distance / size);
  double rp = std::min(1.0, 1 - sp);
  return std::min(1.0, sp * kRate * (rp - pp) + pp);
}

}  // namespace

double linear(double t) { return t; }
double ease_out_quad(double t) { return t * (2 - t); }
double ease_out_cubic(double t) {
  double x = t - 1;
  return x * (x * x) + 1;
}

std::vector<StrokePoint> get_stroke_points(const std::vector<InputPoint>& given, const OutlineOptions& o) {
  if (given.empty()) return {};
  std::vector<InputPoint> pts = given;
  // Two points become five, so (0,0) to (8,0) gains points at x 2, 4 and 6. All but the first lose
  // their pressure and later read as 0.5.
  if (pts.size() == 2) {
    InputPoint p0 = pts[0], p1 = pts[1];
    pts = {p0};
    for (double t : {0.25, 0.5, 0.75, 1.0}) {
      Vec v = lerp({p0.x, p0.y}, {p1.x, p1.y}, t);
      pts.push_back({v.x, v.y, std::nullopt});
    }
  } else if (pts.size() == 1) {
    // A single tap gets a neighbour one unit away so that it has a direction.
    pts.push_back({pts[0].x + 1, pts[0].y + 1, pts[0].pressure});
  }
  // The share of the way each point moves toward the input: lag 0 gives 1 (no smoothing), 0.5
  // gives 0.575 and 1 gives 0.15.
  const double t = 0.15 + (1 - o.lag) * 0.85;
  std::vector<StrokePoint> out;
  StrokePoint first;
  first.point = {pts[0].x, pts[0].y};
  first.pressure = pts[0].pressure && *pts[0].pressure >= 0 ? *pts[0].pressure : 0.25;
  first.vector = {1, 1};
  out.push_back(first);
  Vec prev = first.point;
  double running = 0;
  bool long_enough = false;
  const size_t max = pts.size() - 1;
  for (size_t i = 1; i <= max; ++i) {
    Vec in{pts[i].x, pts[i].y};
    // A finished stroke ends exactly on the last input point instead of lagging behind it.
    Vec point = o.complete && i == max ? in : lerp(prev, in, t);
    // Skipping repeats also keeps the division by distance below from dividing by zero.
    if (point.x == prev.x && point.y == prev.y) continue;
    double distance = len(sub(point, prev));
    running += distance;
    // Drops early points until running reaches size, except the last one. A dropped point leaves
    // prev alone, so the next is still blended from the last kept point.
    if (i < max && !long_enough) {
      if (running < o.size) continue;
      long_enough = true;
    }
    StrokePoint sp;
    sp.point = point;
    sp.pressure = pts[i].pressure && *pts[i].pressure >= 0 ? *pts[i].pressure : 0.5;
    sp.vector = mul(sub(prev, point), 1 / distance);
    sp.distance = distance;
    sp.running_length = running;
    out.push_back(sp);
    prev = point;
  }
  // The first point has no predecessor and borrows the second's direction; a lone point gets a
  // zero vector.
  out[0].vector = out.size() > 1 ? out[1].vector : Vec{0, 0};
  return out;
}

std::vector<Vec> get_stroke_outline_points(const std::vector<StrokePoint>& pts, const OutlineOptions& o) {
  const size_t n = pts.size();
  const double size = o.size;
  if (n == 0 || !(size > 0)) return {};
  const double total = pts[n - 1].running_length;
  const double fs_len = o.start.fade ? *o.start.fade : std::max(size, total);
  const double fe_len = o.end.fade ? *o.end.fade : std::max(size, total);
  // Squared, to compare with dist2 without a root: size 4 and spacing 0.5 give 4.
  const double md = (size * o.spacing) * (size * o.spacing);

  double pp = pts[0].pressure;
  // Averages up to ten opening pressures, so the starting width does not hang on one sample.
  for (size_t i = 0; i < std::min<size_t>(n, 10); ++i) {
    double q = pts[i].pressure;
    if (o.speed_pressure) q = speed_pressure(pts[i].distance, size, pp);
    pp = (pp + q) / 2;
  }

  std::vector<Vec> left, right;
  Vec pv = pts[0].vector;
  Vec pl = pts[0].point, pr = pts[0].point;
  std::optional<double> first_radius;
  double radius = size / 2;
  bool prev_sharp = false;

  for (size_t i = 0; i < n; ++i) {
    const StrokePoint& s = pts[i];
    Vec P = s.point, v = s.vector;
    double q = s.pressure;
    // Points less than kEndNoise from the end are left out, but the last point is always handled.
    if (i < n - 1 && total - s.running_length < kEndNoise) continue;
    if (o.pressure_effect != 0 && !std::isnan(o.pressure_effect)) {
      if (o.speed_pressure) q = speed_pressure(s.distance, size, pp);
      // With size 4, effect 0.5, linear easing and q 0.25, the radius is 4 * (0.5 - 0.5 * 0.25) =
      // 1.5.
      radius = size * o.radius_easing(0.5 - o.pressure_effect * (0.5 - q));
    } else {
      radius = size / 2;
    }
    if (!first_radius) first_radius = radius;
    double fs = s.running_length < fs_len ? o.start.fade_easing(s.running_length / fs_len) : 1;
    double fe = total - s.running_length < fe_len ? o.end.fade_easing((total - s.running_length) / fe_len) : 1;
    double scaled = radius * min_num(fs, fe);
    // The floor keeps the two sides apart even where the fade reaches zero.
    radius = std::isnan(scaled) ? kMinRadius : std::max(kMinRadius, scaled);

    Vec nv = i < n - 1 ? pts[i + 1].vector : v;
    double nd = i < n - 1 ? dot(v, nv) : 1.0;
    double pd = dot(pv, v);
    // A negative dot product means a turn of more than 90 degrees. prev_sharp stops the point
    // after a fan from drawing a second fan for the same turn.
    bool sharp = pd < 0 && !prev_sharp;
    bool next_sharp = i < n - 1 && nd < 0;
    if (sharp || next_sharp) {
      Vec off = mul(perp(pv), radius);
      // Sweeps a half circle on each side, in opposite directions. pl and pr end on the fan, so
      // later spacing is measured from there.
      for (double t = 0; t <= 1; t += 1.0 / 13) {
        pl = rotate(sub(P, off), P, kHalfTurn * t);
        left.push_back(pl);
        pr = rotate(add(P, off), P, -kHalfTurn * t);
        right.push_back(pr);
      }
      if (next_sharp) prev_sharp = true;
      continue;
    }
    prev_sharp = false;
    if (i == n - 1) {
      Vec off = mul(perp(v), radius);
      left.push_back(sub(P, off));
      right.push_back(add(P, off));
      continue;
    }
    // nd is not negative here, and blends from the next direction at 0 to the current one at 1.
    // The blend isn't rescaled, so a 60 degree bend gives an offset of about 0.87 of the radius.
    Vec off = mul(perp(lerp(nv, v, nd)), radius);
    Vec tl = sub(P, off);
    // Each side is thinned on its own, so left and right may differ in length.
    if (i <= 1 || dist2(pl, tl) > md) {
      left.push_back(tl);
      pl = tl;
    }
    Vec tr = add(P, off);
    if (i <= 1 || dist2(pr, tr) > md) {
      right.push_back(tr);
      pr = tr;
    }
    pp = q;
    pv = v;
  }

  Vec first = pts[0].point;
  Vec last = n > 1 ? pts[n - 1].point : add(first, {1, 1});
  bool start_fades = usable(o.start.fade ? o.start.fade : std::optional<double>(fs_len));
  bool end_fades = usable(o.end.fade ? o.end.fade : std::optional<double>(fe_len));
  if (n == 1) {
    if (!(start_fades || end_fades) || o.complete) {
      // Uses the radius from before the fade, so a dot is not shrunk to the minimum.
      double r = first_radius && *first_radius != 0 && !std::isnan(*first_radius) ? *first_radius : radius;
      Vec w = perp(sub(first, last));
      w = mul(w, 1 / len(w));
      Vec s = sub(first, mul(w, r));
      std::vector<Vec> dot_pts;
      double t = 0;
      for (int k = 0; k < 13; ++k) {
        t += 1.0 / 13;
        dot_pts.push_back(rotate(s, first, 2 * kHalfTurn * t));
      }
      return dot_pts;
    }
    std::vector<Vec> out = left;
    out.insert(out.end(), right.rbegin(), right.rend());
    return out;
  }
  std::vector<Vec> start_cap;
  if (!start_fades && !right.empty() && !left.empty()) {
    if (o.start.round_cap) {
      double t = 0;
      for (int k = 0; k < 13; ++k) {
        t += 1.0 / 13;
        start_cap.push_back(rotate(right[0], first, kHalfTurn * t));
      }
    } else {
      // Runs from the right corner to the left. The near-duplicate points keep the corners tight
      // when svg_path curves through midpoints.
      Vec c = sub(left[0], right[0]);
      start_cap = {sub(first, mul(c, 0.5)), sub(first, mul(c, 0.51)), add(first, mul(c, 0.51)), add(first, mul(c, 0.5))};
    }
  }
  std::vector<Vec> end_cap;
  if (end_fades) {
    end_cap.push_back(last);
  } else {
    Vec vl = pts[n - 1].vector;
    // The opposite of perp(vl), so the cap starts on the left edge. Three half turns bring it to
    // the right edge, where the reversed right side takes over.
    Vec d{-vl.y, vl.x};
    if (o.end.round_cap) {
      double t = 0;
      Vec s = add(last, mul(d, radius));
      for (int k = 0; k < 29; ++k) {
        t += 1.0 / 29;
        end_cap.push_back(rotate(s, last, 3 * kHalfTurn * t));
      }
    } else {
      end_cap = {add(last, mul(d, radius)), add(last, mul(d, radius * 0.99)), sub(last, mul(d, radius * 0.99)),
                 sub(last, mul(d, radius))};
    }
  }
  // The order walks once around the shape: up the left, across the end, back down the right and
  // across the start.
  std::vector<Vec> out = left;
  out.insert(out.end(), end_cap.begin(), end_cap.end());
  out.insert(out.end(), right.rbegin(), right.rend());
  out.insert(out.end(), start_cap.begin(), start_cap.end());
  return out;
}

void fixed2(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  if (v < 0) out += '-';
  double m = std::fabs(v);
  double eight = 8 * m;
  // Odd multiples of 1/8 are exact ties at two decimals, and are rounded up by hand: 0.125 becomes
  // 0.13, where printf may round to the even 0.12. The bound keeps 100 * m within the integer
  // type.
  if (m < 1e15 && eight == std::floor(eight) && std::fmod(eight, 2) == 1) {
    auto k = static_cast<unsigned long long>(std::floor(100 * m + 0.5));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llu.%02llu", k / 100, k % 100);
    out += buf;
    return;
  }
  // Large enough for the biggest double, which has 309 digits before the point.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", m);
  out += buf;
}

std::string svg_path(const std::vector<Vec>& q) {
  if (q.size() < 4) return {};
  std::string out;
  auto pt = [&](Vec p) {
    fixed2(out, p.x);
    out += ',';
    fixed2(out, p.y);
  };
  auto mid = [](Vec a, Vec b) { return Vec{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  out += 'M';
  pt(q[0]);
  out += " Q";
  pt(q[1]);
  out += ' ';
  pt(mid(q[1], q[2]));
  out += " T";
  // T mirrors the previous control point about the midpoint, which lands on the next outline
  // point. For (0,0), (4,0), (4,4), (0,4) the path is M0.00,0.00 Q4.00,0.00 4.00,2.00 T2.00,4.00
  // Z.
  for (size_t i = 3; i < q.size(); ++i) {
    pt(mid(q[i - 1], q[i]));
    out += ' ';
  }
  out += 'Z';
  return out;
}

}  // namespace norv::canvas::freehand
