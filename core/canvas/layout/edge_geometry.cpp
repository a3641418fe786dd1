// Drawable geometry of one edge: sides and anchors, the line for its routing method, arrowheads,
// the label point and culling bounds.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/canvas/layout/geometry.hpp"

namespace norv::canvas::geometry {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(double k, Point a) { return {k * a.x, k * a.y}; }
double len(Point a) { return std::hypot(a.x, a.y); }

Point anchor(const Rect& r, Side s) {
  switch (s) {
    case Side::Top: return {r.x + r.width / 2, r.y};
    case Side::Right: return {r.x + r.width, r.y + r.height / 2};
    case Side::Bottom: return {r.x + r.width / 2, r.y + r.height};
    default: return {r.x, r.y + r.height / 2};
  }
}
// The outward unit vector of a side; y grows downwards, so Top is negative.
Point normal(Side s) {
  switch (s) {
    case Side::Top: return {0, -1};
    case Side::Right: return {1, 0};
    case Side::Bottom: return {0, 1};
    default: return {-1, 0};
  }
}
bool horizontal(Side s) { return s == Side::Left || s == Side::Right; }

// Compares the direction between the two centres with the angle of this rectangle's own diagonal.
// For a 200 by 100 box that angle is about 27 degrees, so a neighbour 30 degrees below the
// horizontal is met at the Bottom. A direction exactly on a diagonal goes to one side only,
// through the mix of < and <=.
Side facing(const Rect& self, const Rect& other) {
  double angle = std::atan2((other.y + other.height / 2) - (self.y + self.height / 2),
                            (other.x + other.width / 2) - (self.x + self.width / 2));
  double a = std::atan2(self.height, self.width), pi = std::numbers::pi;
  if (-a < angle && angle <= a) return Side::Right;
  if (a < angle && angle <= pi - a) return Side::Bottom;
  if (-(pi - a) < angle && angle <= -a) return Side::Top;
  return Side::Left;
}

// Only a JSON true counts; a null object, a missing key or another type gives false.
bool is_true(const CJson* obj, std::string_view key) {
  const CJson* v = obj ? obj->get(key) : nullptr;
  return v && v->is_bool() && v->b;
}
bool str_is(const CJson* obj, std::string_view key, std::string_view want) {
  const CJson* v = obj ? obj->get(key) : nullptr;
  return v && v->is_string() && v->text == want;
}

void cmd(std::string& out, char c, Point p) {
  out += c;
  push_pt(out, p);
}

}  // namespace

ArrowShape parse_arrow_shape(const std::optional<std::string>& t) {
  if (!t) return ArrowShape::Triangle;
  static const std::pair<const char*, ArrowShape> kNames[] = {
      {"triangle-outline", ArrowShape::TriangleOutline}, {"thin-triangle", ArrowShape::ThinTriangle},
      {"halved-triangle", ArrowShape::HalvedTriangle},   {"diamond", ArrowShape::Diamond},
      {"diamond-outline", ArrowShape::DiamondOutline},   {"circle", ArrowShape::Circle},
      {"circle-outline", ArrowShape::CircleOutline},     {"blunt", ArrowShape::Blunt}};
  // "triangle" is not in the table: like a missing or unknown name, it ends at the default below.
  for (const auto& [name, shape] : kNames)
    if (*t == name) return shape;
  return ArrowShape::Triangle;
}

Arrowhead arrowhead(ArrowShape shape, Point T, Point u) {
  // C is the middle of the head's base, B1 and B2 its corners, D1 and D2 the side points of a
  // diamond. With the tip at (100,50) and u = (1,0), C is (90,50), B1 (90,55), B2 (90,45) and D1
  // (95,54).
  Point C = T - 10 * u, n{-u.y, u.x};
  Point B1 = C + 5 * n, B2 = C - 5 * n, D1 = T - 5 * u + 4 * n, D2 = T - 5 * u - 4 * n;
  Arrowhead h;
  switch (shape) {
    case ArrowShape::Triangle:
    case ArrowShape::TriangleOutline:
      closed_path(h.path, {{'M', T}, {'L', B1}, {'L', B2}});
      h.filled = shape == ArrowShape::Triangle;
      break;
    case ArrowShape::ThinTriangle:
      // An open stroke through the tip, so there is no area to fill.
      cmd(h.path, 'M', B1), cmd(h.path, 'L', T), cmd(h.path, 'L', B2);
      h.filled = false;
      break;
    case ArrowShape::HalvedTriangle: closed_path(h.path, {{'M', T}, {'L', B1}, {'L', C}}); break;
    case ArrowShape::Diamond:
    case ArrowShape::DiamondOutline:
      closed_path(h.path, {{'M', T}, {'L', D1}, {'L', C}, {'L', D2}});
      h.filled = shape == ArrowShape::Diamond;
      break;
    case ArrowShape::Circle:
    case ArrowShape::CircleOutline:
      // Two half circles of radius 5, out to C and back, because an SVG arc whose start and end
      // coincide draws nothing.
      cmd(h.path, 'M', T);
      h.path += "A5 5 0 1 0 ";
      push_pt(h.path, C);
      h.path += "A5 5 0 1 0 ";
      push_pt(h.path, T);
      h.path += 'Z';
      h.filled = shape == ArrowShape::Circle;
      break;
    case ArrowShape::Blunt:
      cmd(h.path, 'M', B1), cmd(h.path, 'L', B2);
      h.filled = false;
      break;
  }
  return h;
}

// Each end is settled by itself: a stored side holds unless that end is marked floating, otherwise
// the side facing the other rectangle is taken.
std::pair<Side, Side> sides(const EdgeView& e, const Rect& from, const Rect& to) {
  auto fs = e.from_side();
  Side s0 = fs && !is_true(e.obj, "fromFloating") ? *fs : facing(from, to);
  auto ts = e.to_side();
  Side s1 = ts && !is_true(e.obj, "toFloating") ? *ts : facing(to, from);
  return {s0, s1};
}

EdgeGeometry geometry(const Rect& from, const Rect& to, Side s0, Side s1, bool start_arrow, bool end_arrow,
                      PathMethod method, ArrowShape shape) {
  EdgeGeometry g;
  Point p0 = anchor(from, s0), n0 = normal(s0), p1 = anchor(to, s1), n1 = normal(s1);
  g.start_anchor = p0, g.end_anchor = p1, g.start_side = s0, g.end_side = s1;
  // The normals point out of the nodes and the heads point into them, hence the sign.
  if (start_arrow) g.start_arrow = arrowhead(shape, p0, -1 * n0);
  if (end_arrow) g.end_arrow = arrowhead(shape, p1, -1 * n1);
  // With a head, the line stops 10 short of the anchor, at the middle of the head's base, so that
  // it does not run under the head.
  Point s = start_arrow ? p0 + 10 * n0 : p0, e = end_arrow ? p1 + 10 * n1 : p1;
  std::vector<Point> ctrl;
  if (method == PathMethod::Bezier) {
    // Half the anchor distance, kept between 70 and 150: a distance of 100 gives 70, 240 gives 120
    // and 1000 gives 150. Near ends thus still leave their sides in a visible curve.
    double k = std::clamp(len(p1 - p0) / 2, 70.0, 150.0);
    Point c1 = s + k * n0, c2 = e + k * n1;
    cmd(g.path, 'M', s), cmd(g.path, 'C', c1);
    g.path += ' ';
    push_pt(g.path, c2);
    g.path += ' ';
    push_pt(g.path, e);
    ctrl = {s, c1, c2, e};
    // The weights 1/8, 3/8, 3/8, 1/8 give the cubic's point at t = 0.5.
    g.label = 0.125 * s + 0.375 * c1 + 0.375 * c2 + 0.125 * e;
  } else if (method == PathMethod::Direct) {
    cmd(g.path, 'M', s), cmd(g.path, 'L', e);
    ctrl = {s, e};
    g.label = 0.5 * (s + e);
  } else {
    // Square and AStar both take this route. Each end gets a stub reaching 20 out from its anchor,
    // so the first and last legs stand square to their sides.
    Point a = p0 + 20 * n0, b = p1 + 20 * n1;
    std::vector<Point> raw{s, a};
    // Two horizontal sides are joined by a vertical run halfway between the stubs, two vertical
    // sides by a horizontal one. A mixed pair needs just one corner.
    if (horizontal(s0) && horizontal(s1)) {
      double m = (a.x + b.x) / 2;
      raw.push_back({m, a.y}), raw.push_back({m, b.y});
    } else if (horizontal(s0)) {
      raw.push_back({b.x, a.y});
    } else if (horizontal(s1)) {
      raw.push_back({a.x, b.y});
    } else {
      double m = (a.y + b.y) / 2;
      raw.push_back({a.x, m}), raw.push_back({b.x, m});
    }
    raw.push_back(b), raw.push_back(e);
    // K is the route without needless points: near-duplicates are dropped, and a point in line
    // with the two before it replaces the last. (0,0), (10,0), (30,0) becomes (0,0), (30,0), so
    // that no corner is rounded on a straight run.
    std::vector<Point> K;
    for (const Point& p : raw) {
      if (K.empty()) {
        K.push_back(p);
        continue;
      }
      const Point& last = K.back();
      if (std::fabs(p.x - last.x) < 0.01 && std::fabs(p.y - last.y) < 0.01) continue;
      if (K.size() >= 2) {
        const Point& before = K[K.size() - 2];
        if (std::fabs((last.x - before.x) * (p.y - last.y) - (last.y - before.y) * (p.x - last.x)) < 0.01) {
          K.back() = p;
          continue;
        }
      }
      K.push_back(p);
    }
    if (K.size() >= 2) {
      cmd(g.path, 'M', K[0]);
      for (size_t i = 1; i + 1 < K.size(); ++i) {
        Point P = K[i - 1], Q = K[i], N = K[i + 1];
        double lp = len(Q - P), ln = len(N - Q);
        // The radius is at most half of either adjoining leg, so the curves at both ends of a
        // short leg cannot overlap: a leg of 10 allows 5. Passing the check below also means that
        // lp and ln are above zero before they divide.
        double r = std::min({8.0, lp / 2, ln / 2});
        if (r <= 0.01) {
          cmd(g.path, 'L', Q);
          continue;
        }
        cmd(g.path, 'L', Q + (r / lp) * (P - Q));
        cmd(g.path, 'Q', Q);
        g.path += ' ';
        push_pt(g.path, Q + (r / ln) * (N - Q));
      }
      cmd(g.path, 'L', K.back());
    }
    double total = 0;
    for (size_t i = 1; i < K.size(); ++i) total += len(K[i] - K[i - 1]);
    // The label sits halfway along the route, measured before rounding. For legs of 20, 60 and 40,
    // `rest` starts at 60, drops to 40 after the first leg, and the label lands two thirds along
    // the second.
    double rest = total / 2;
    g.label = K.back();
    for (size_t i = 1; i < K.size(); ++i) {
      double seg = len(K[i] - K[i - 1]);
      if (seg >= rest && seg > 0) {
        g.label = K[i - 1] + (rest / seg) * (K[i] - K[i - 1]);
        break;
      }
      rest -= seg;
    }
    ctrl = K;
  }
  // A Bezier curve stays within the hull of its control points, so boxing them covers it. The
  // anchors are added because a head shortens the line, and the margin of 10 leaves room for the
  // heads.
  ctrl.push_back(p0), ctrl.push_back(p1);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& p : ctrl) {
    if (!std::isnan(p.x)) x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x);
    if (!std::isnan(p.y)) y0 = std::fmin(y0, p.y), y1 = std::fmax(y1, p.y);
  }
  g.bounds = {x0 - 10, y0 - 10, x1 - x0 + 20, y1 - y0 + 20};
  return g;
}

// The defaults differ by end: the start has a head only when "fromEnd" is "arrow", the end has one
// unless "toEnd" is "none". An unknown routing name leaves Bezier. `e.obj` must be set, as it is
// dereferenced for the style lookups.
EdgeGeometry edge_geometry(const EdgeView& e, const Rect& from, const Rect& to) {
  auto [s0, s1] = sides(e, from, to);
  bool start = str_is(e.obj, "fromEnd", "arrow");
  bool end = !str_is(e.obj, "toEnd", "none");
  PathMethod method = PathMethod::Bezier;
  if (auto m = model::style_attr(*e.obj, "pathfindingMethod")) {
    if (*m == "direct") method = PathMethod::Direct;
    else if (*m == "square") method = PathMethod::Square;
    else if (*m == "a-star") method = PathMethod::AStar;
  }
  return geometry(from, to, s0, s1, start, end, method, parse_arrow_shape(model::style_attr(*e.obj, "arrow")));
}

}  // namespace norv::canvas::geometry
