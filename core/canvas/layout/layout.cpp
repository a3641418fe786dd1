// Node and stroke boxes, group containment, moving blocks clear, and the placement algorithms.
#include "core/canvas/layout/layout.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

#include "core/canvas/document/ink.hpp"
#include "core/error.hpp"

namespace norv::canvas::layout {

namespace {

// Turns a board's JSON nodes and ink strokes into rectangles, works out which group holds what,
// shifts a planned block off its neighbours and writes the result back. A layout reads the boxes
// with node_boxes, builds targets from them, hands these with the result of obstacles to
// avoid_obstacles, and ends in commit, which changes the board. commit reads the boxes afresh and
// judges containment by the old rectangles, so targets must be planned on the same board state.
// Numbers go back through set_number, so an id is reported only when a stored number differed.
bool inside(const Rect& outer, const Rect& r) {
  return outer.x <= r.x && outer.y <= r.y && outer.x + outer.width >= r.x + r.width &&
         outer.y + outer.height >= r.y + r.height;
}

CJson* ink_array(CJson& board) {
  CJson* n = board.get("norv");
  if (!n || !n->is_object()) return nullptr;
  CJson* ink = n->get("ink");
  return ink && ink->is_array() ? ink : nullptr;
}

}  // namespace

CJson int_number(double v) {
  if (std::isnan(v)) return CJson::number("0");
  // The added constant is the largest double below one half. Adding 0.5 itself would turn
  // 0.49999999999999994 into 1, while this gives 0 for it and still takes 0.5 to 1 and -2.5 to -3.
  double r = std::trunc(v + std::copysign(0.49999999999999994, v));
  // As a double this literal is 2^63, one past the largest int64_t, so the cast below sees only
  // values in range; casting a larger one would be undefined behaviour.
  if (r >= 9223372036854775807.0) return CJson::number(std::to_string(std::numeric_limits<int64_t>::max()));
  if (r <= -9223372036854775808.0) return CJson::number(std::to_string(std::numeric_limits<int64_t>::min()));
  return CJson::number(std::to_string(static_cast<int64_t>(r)));
}

std::vector<NodeBox> node_boxes(const CJson& board) {
  std::vector<NodeBox> out;
  const CJson* ns = board.get("nodes");
  if (!ns || !ns->is_array()) return out;
  // Entries without a node view are skipped, so a box's place in the result can differ from its
  // index in "nodes"; the index is stored for writing back.
  for (size_t i = 0; i < ns->items.size(); ++i)
    if (auto v = model::node_view(ns->items[i], i)) out.push_back({std::string(v->id), i, v->rect, v->kind == NodeKind::Group});
  return out;
}

// Points are relative to the stroke's origin, and the box is their extent widened by half the pen
// size on each side. With origin x 100, points from 0 to 10 and size 4, the box starts at 98 and
// is 14 wide. The origin is kept beside the box because commit writes the origin, not the corner.
std::vector<StrokeBox> stroke_boxes(const CJson& board) {
  std::vector<StrokeBox> out;
  const CJson* n = board.get("norv");
  const CJson* ink = n && n->is_object() ? n->get("ink") : nullptr;
  if (!ink || !ink->is_array()) return out;
  for (size_t i = 0; i < ink->items.size(); ++i) {
    auto s = model::stroke_view(ink->items[i], i);
    if (!s) continue;
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    bool any = false;
    try {
      auto pts = ink::decode_points(s->points, s->pen);
      // Points that are not numbers are skipped.
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      for (const auto& p : pts) {
        if (!std::isnan(p.x)) x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x);
        if (!std::isnan(p.y)) y0 = std::fmin(y0, p.y), y1 = std::fmax(y1, p.y);
      }
      if (!pts.empty()) {
        any = true;
        // An axis without a finite limit, such as one where each coordinate is not a number, falls
        // back to 0, which is the origin.
        minx = std::isfinite(x0) ? x0 : 0, maxx = std::isfinite(x1) ? x1 : 0;
        miny = std::isfinite(y0) ? y0 : 0, maxy = std::isfinite(y1) ? y1 : 0;
      }
    } catch (const Error&) {
      // A stroke whose points do not decode is boxed at its origin.
    }
    if (!any) {
      out.push_back({std::string(s->id), i, s->x, s->y, Rect{s->x, s->y, 0, 0}});
      continue;
    }
    double half = s->size * 0.5;
    out.push_back({std::string(s->id), i, s->x, s->y,
                   Rect{s->x + minx - half, s->y + miny - half, maxx - minx + 2 * half, maxy - miny + 2 * half}});
  }
  return out;
}

// Unlike the plain < operator this also ranks not-a-number, which keeps comparators valid for the
// standard sorts.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

bool contains(const NodeBox& outer, const NodeBox& inner) {
  if (!outer.group || outer.index == inner.index) return false;
  if (!inside(outer.rect, inner.rect)) return false;
  if (!inner.group) return true;
  double ai = inner.rect.width * inner.rect.height, ao = outer.rect.width * outer.rect.height;
  // An area that is not a number counts as smaller.
  if (std::isnan(ai) || ai < ao) return true;
  // Two groups with the same rectangle lie inside each other; the index decides, so they can never
  // both hold one another.
  return ai == ao && inner.index > outer.index;
}

// Both lists hold old rectangles of boxes that stay put. The entries of moving are places in
// boxes, not indices into "nodes", and those past the end are ignored.
Obstacles obstacles(const std::vector<NodeBox>& boxes, const std::vector<size_t>& moving) {
  Obstacles out;
  std::vector<bool> is_moving(boxes.size(), false);
  for (size_t m : moving)
    if (m < boxes.size()) is_moving[m] = true;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (is_moving[i]) continue;
    const NodeBox& b = boxes[i];
    bool carried = false;
    for (size_t m : moving)
      if (m < boxes.size() && contains(boxes[m], b)) carried = true;
    if (carried) continue;  // it travels with that group
    if (b.group) {
      bool holds = false;
      for (size_t m : moving)
        if (m < boxes.size() && contains(b, boxes[m])) holds = true;
      if (!holds) out.groups.push_back(b.rect);  // a group around moved nodes is refitted instead
    } else {
      out.nodes.push_back(b.rect);
    }
  }
  return out;
}

namespace {

// The comparisons are strict, so rectangles that merely touch do not overlap. With nodes widened
// by 20, a gap of exactly 20 is therefore enough.
bool overlaps(const Rect& t, const Rect& n) {
  return t.x + t.width > n.x && t.x < n.x + n.width && t.y + t.height > n.y && t.y < n.y + n.height;
}

Rect widen(const Rect& r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

}  // namespace

void avoid_obstacles(std::vector<Target>& targets, const Obstacles& obs, LayoutDirection dir) {
  // A target must either lie in a group with 20 to spare on each side or stay 20 away from it;
  // straddling the border is refused. A group narrower than 40 gets a negative inner width, so no
  // target of ordinary size counts as inside it.
  std::vector<Rect> nodes, inner, outer;
  for (const auto& n : obs.nodes) nodes.push_back(widen(n, 20));
  for (const auto& g : obs.groups) {
    inner.push_back(widen(g, -20));
    outer.push_back(widen(g, 20));
  }
  // Tests one shift for the whole block, so the targets keep their places relative to each other.
  auto clear = [&](double shift) {
    for (const auto& t : targets) {
      Rect r = t.rect;
      (dir == LayoutDirection::Right ? r.y : r.x) += shift;
      for (const auto& n : nodes)
        if (overlaps(r, n)) return false;
      for (size_t g = 0; g < inner.size(); ++g)
        if (!inside(inner[g], r) && overlaps(r, outer[g])) return false;
    }
    return true;
  };
  for (int k = 0; k <= 250; ++k) {
    // The positive direction is tried first at each distance. A target 50 high at y 0 facing a
    // node from 0 to 100 fails at +80, which would need 120, and clears at -80, where it ends at
    // -30, above the widened edge at -20.
    for (int sign : {1, -1}) {
      if (k == 0 && sign < 0) continue;
      double shift = 20.0 * k * sign;
      if (!clear(shift)) continue;
      for (auto& t : targets) (dir == LayoutDirection::Right ? t.rect.y : t.rect.x) += shift;
      return;
    }
  }
}

bool set_number(CJson& obj, std::string_view key, double v) {
  CJson n = int_number(v);
  if (const CJson* cur = obj.get(key); cur && cur->is_number()) {
    // Values are compared as numbers, so a stored 12.0 keeps its text when 12 is wanted. The
    // comparison uses the rounded value: a stored 10.4 with v 10.4 is rewritten as 10 and counts
    // as a change.
    auto stored = number_text_f64(cur->text);
    auto want = number_text_f64(n.text);
    if (stored && want && *stored == *want) return false;
  }
  obj.set(key, std::move(n));
  return true;
}

bool set_rect(CJson& node, const Rect& r) {
  // The |= operator evaluates its right side each time; a short-circuiting || would skip the
  // remaining writes after the first change.
  bool changed = false;
  changed |= set_number(node, "x", r.x);
  changed |= set_number(node, "y", r.y);
  changed |= set_number(node, "width", r.width);
  changed |= set_number(node, "height", r.height);
  return changed;
}

std::vector<std::string> commit(CJson& board, const std::vector<Target>& targets, bool fit_groups) {
  auto boxes = node_boxes(board);
  auto strokes = stroke_boxes(board);
  // The keys are views into the ids held by boxes and strokes, so neither vector may be altered
  // while the maps are in use.
  std::unordered_map<std::string_view, size_t> node_at, stroke_at;
  for (size_t i = 0; i < boxes.size(); ++i) node_at[boxes[i].id] = i;  // a later duplicate wins
  for (size_t i = 0; i < strokes.size(); ++i) stroke_at[strokes[i].id] = i;

  // An empty entry means the item has no new place yet. The passes below fill only empty entries,
  // so an explicit target beats being carried, and being carried beats refitting.
  std::vector<std::optional<Rect>> node_new(boxes.size()), stroke_new(strokes.size());
  std::vector<bool> moved(boxes.size(), false);
  for (const auto& t : targets) {
    // Nodes are looked up first, so a stroke sharing a node's id cannot be addressed by a target.
    if (auto it = node_at.find(t.id); it != node_at.end()) {
      node_new[it->second] = t.rect;
      moved[it->second] = true;
    } else if (auto st = stroke_at.find(t.id); st != stroke_at.end()) {
      stroke_new[st->second] = t.rect;
    }
  }

  // Inner groups before the groups that hold them.
  std::vector<size_t> groups;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].group) groups.push_back(i);
  // Ordered by area, and at equal areas the later group first, which matches the way contains
  // picks the held one of two equal groups.
  std::stable_sort(groups.begin(), groups.end(), [&](size_t a, size_t b) {
    double aa = boxes[a].rect.width * boxes[a].rect.height, ab = boxes[b].rect.width * boxes[b].rect.height;
    if (std::strong_order(aa, ab) != 0) return total_less(aa, ab);
    return a > b;
  });

  // Only groups named as targets carry their contents. Since smaller ones go first, a node inside
  // an inner group moved by 100 and an outer one moved by 40 moves by 100, not 140.
  for (size_t g : groups) {
    if (!node_new[g] || !moved[g]) continue;
    const Rect& old = boxes[g].rect;
    double dx = node_new[g]->x - old.x, dy = node_new[g]->y - old.y;
    // A group that was only resized leaves its contents where they are.
    if (dx == 0 && dy == 0) continue;
    for (size_t i = 0; i < boxes.size(); ++i)
      if (!node_new[i] && contains(boxes[g], boxes[i])) {
        const Rect& r = boxes[i].rect;
        node_new[i] = Rect{r.x + dx, r.y + dy, r.width, r.height};
      }
    for (size_t i = 0; i < strokes.size(); ++i)
      if (!stroke_new[i] && inside(old, strokes[i].rect)) {
        const Rect& r = strokes[i].rect;
        stroke_new[i] = Rect{r.x + dx, r.y + dy, r.width, r.height};
      }
  }

  if (fit_groups) {
    // The same order lets an outer group measure inner groups that have already been refitted.
    // Membership still comes from the old boxes, as moved members may now lie outside the old
    // border.
    for (size_t g : groups) {
      if (node_new[g]) continue;
      const Rect& old = boxes[g].rect;
      bool any = false;
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      auto take = [&](const Rect& r) {
        if (!std::isnan(r.x)) x0 = std::fmin(x0, r.x);
        if (!std::isnan(r.y)) y0 = std::fmin(y0, r.y);
        if (!std::isnan(r.x + r.width)) x1 = std::fmax(x1, r.x + r.width);
        if (!std::isnan(r.y + r.height)) y1 = std::fmax(y1, r.y + r.height);
      };
      for (size_t i = 0; i < boxes.size(); ++i)
        if (contains(boxes[g], boxes[i])) {
          any = any || node_new[i].has_value();
          take(node_new[i] ? *node_new[i] : boxes[i].rect);
        }
      for (size_t i = 0; i < strokes.size(); ++i)
        if (inside(old, strokes[i].rect)) {
          any = any || stroke_new[i].has_value();
          take(stroke_new[i] ? *stroke_new[i] : strokes[i].rect);
        }
      // Groups with no member given a new rectangle keep their size. Otherwise a margin of 20 is
      // left on each side: members spanning 100 to 300 give x 80 and width 240.
      if (any) node_new[g] = Rect{x0 - 20, y0 - 20, x1 - x0 + 40, y1 - y0 + 40};
    }
  }

  std::vector<std::string> changed;
  if (CJson* ns = board.get("nodes"); ns && ns->is_array())
    for (size_t i = 0; i < boxes.size(); ++i)
      if (node_new[i] && set_rect(ns->items[boxes[i].index], *node_new[i])) changed.push_back(boxes[i].id);
  if (CJson* ink = ink_array(board))
    for (size_t i = 0; i < strokes.size(); ++i) {
      if (!stroke_new[i]) continue;
      const StrokeBox& s = strokes[i];
      CJson& st = ink->items[s.index];
      // The distance the box moved is added to the origin; the size in the target is not used.
      // With origin 50, old box at 48 and new box at 148, the new x is 150.
      bool c = set_number(st, "x", stroke_new[i]->x - s.rect.x + s.x);
      c |= set_number(st, "y", stroke_new[i]->y - s.rect.y + s.y);
      if (c) changed.push_back(s.id);
    }
  return changed;
}

}  // namespace norv::canvas::layout
