/*
 * Reads the rectangles of nodes and ink strokes out of a board's JSON and writes moved ones back.
 * node_boxes and stroke_boxes skip entries the model gives no view of, and keep each remaining
 * entry's array position so that commit can write to the same entry. commit measures all boxes
 * before its first write, so what a moving group carries is judged by the old layout. Its writes
 * go through set_if_different, which is why the ids it returns are only those whose stored values
 * changed.
 */
#include "core/canvas/layout.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/canvas/ink.hpp"
#include "core/error.hpp"

namespace norv::canvas::layout {

namespace {

// Touching edges count as inside.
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
  // The constant is the largest double below 0.5. Adding a full 0.5 would lift 0.49999999999999994
  // to 1, while this leaves it at 0; 2.5 still gives 3 and -2.5 gives -3.
  double r = std::trunc(v + std::copysign(0.49999999999999994, v));
  // As a double this limit is 2^63, so every value the cast below could not hold, infinity
  // included, is caught here or on the next check.
  if (r >= 9223372036854775807.0) return CJson::number(std::to_string(std::numeric_limits<int64_t>::max()));
  if (r <= -9223372036854775808.0) return CJson::number(std::to_string(std::numeric_limits<int64_t>::min()));
  return CJson::number(std::to_string(static_cast<int64_t>(r)));
}

bool set_if_different(CJson& obj, std::string_view key, CJson value) {
  if (const CJson* cur = obj.get(key); cur && cur->eq(value)) return false;
  obj.set(key, std::move(value));
  return true;
}

std::vector<NodeBox> node_boxes(const CJson& board) {
  std::vector<NodeBox> out;
  const CJson* ns = board.get("nodes");
  if (!ns || !ns->is_array()) return out;
  for (size_t i = 0; i < ns->items.size(); ++i)
    if (auto v = model::node_view(ns->items[i], i)) out.push_back({std::string(v->id), i, v->rect, v->kind == NodeKind::Group});
  return out;
}

std::vector<StrokeBox> stroke_boxes(const CJson& board) {
  std::vector<StrokeBox> out;
  const CJson* n = board.get("norv");
  const CJson* ink = n && n->is_object() ? n->get("ink") : nullptr;
  if (!ink || !ink->is_array()) return out;
  for (size_t i = 0; i < ink->items.size(); ++i) {
    auto s = model::stroke_view(ink->items[i], i);
    if (!s) continue;
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    try {
      auto pts = ink::decode_points(s->points, s->pen);
      for (size_t k = 0; k < pts.size(); ++k) {
        if (k == 0 || pts[k].x < minx) minx = pts[k].x;
        if (k == 0 || pts[k].y < miny) miny = pts[k].y;
        if (k == 0 || pts[k].x > maxx) maxx = pts[k].x;
        if (k == 0 || pts[k].y > maxy) maxy = pts[k].y;
      }
    } catch (const Error&) {
      // A stroke whose points do not decode is boxed at its origin.
    }
    double half = s->size / 2;
    // Points are relative to the stroke's origin, and the box grows by half the pen size on each
    // side: origin x 100, points from 0 to 30 and size 4 give x 98 and width 34. With no points,
    // the box is a pen-sized square around the origin.
    out.push_back({std::string(s->id), i, s->x, s->y,
                   Rect{s->x + minx - half, s->y + miny - half, maxx - minx + s->size, maxy - miny + s->size}});
  }
  return out;
}

bool set_rect(CJson& node, const Rect& r) {
  bool changed = false;
  // Uses |= rather than ||, which would stop writing after the first field that changed.
  changed |= set_if_different(node, "x", int_number(r.x));
  changed |= set_if_different(node, "y", int_number(r.y));
  changed |= set_if_different(node, "width", int_number(r.width));
  changed |= set_if_different(node, "height", int_number(r.height));
  return changed;
}

std::vector<std::string> commit(CJson& board, const std::vector<Target>& targets, bool) {
  std::unordered_map<std::string, Rect> by_id;
  // Nodes and strokes are looked up in this one map; when an id is repeated, the first target
  // wins.
  for (const auto& t : targets) by_id.emplace(t.id, t.rect);
  auto boxes = node_boxes(board);
  auto strokes = stroke_boxes(board);
  // Groups that move carry what lies inside their old rectangle, unless it has a target itself.
  struct Carry {
    Rect old;
    double dx, dy;
  };
  std::vector<Carry> carries;
  // Only groups with a target of their own are listed. A group inside one of them needs no entry,
  // since its contents lie in the outer rectangle too and get the same shift.
  for (const auto& b : boxes)
    if (b.group)
      if (auto it = by_id.find(b.id); it != by_id.end())
        carries.push_back({b.rect, it->second.x - b.rect.x, it->second.y - b.rect.y});
  // The first matching group in node order decides and shifts are not added up, so an item inside
  // two moving groups moves once. A group that is only resized has a zero shift and carries
  // nothing.
  auto carried = [&](const Rect& r, double& dx, double& dy) {
    for (const auto& c : carries)
      if (inside(c.old, r) && (c.dx != 0 || c.dy != 0)) {
        dx = c.dx;
        dy = c.dy;
        return true;
      }
    return false;
  };

  std::vector<std::string> changed_nodes, changed_strokes;
  CJson* ns = board.get("nodes");
  for (const auto& b : boxes) {
    // `ns` cannot be null here, since there are boxes only when "nodes" is an array.
    CJson& node = ns->items[b.index];
    bool changed = false;
    if (auto it = by_id.find(b.id); it != by_id.end()) {
      changed = set_rect(node, it->second);
    } else if (double dx, dy; carried(b.rect, dx, dy)) {
      changed = set_rect(node, Rect{b.rect.x + dx, b.rect.y + dy, b.rect.width, b.rect.height});
    }
    if (changed) changed_nodes.push_back(b.id);
  }
  if (CJson* ink = ink_array(board)) {
    for (const auto& s : strokes) {
      // The stored x and y are the stroke's origin, not its box corner, so a target is applied as
      // a shift: box x 98, origin 100 and target x 198 store 200. A target's width and height have
      // no effect on a stroke.
      double dx = 0, dy = 0;
      if (auto it = by_id.find(s.id); it != by_id.end()) {
        dx = it->second.x - s.rect.x;
        dy = it->second.y - s.rect.y;
      } else if (!carried(s.rect, dx, dy)) {
        continue;
      }
      CJson& st = ink->items[s.index];
      bool changed = set_if_different(st, "x", int_number(s.x + dx));
      changed |= set_if_different(st, "y", int_number(s.y + dy));
      if (changed) changed_strokes.push_back(s.id);
    }
  }
  changed_nodes.insert(changed_nodes.end(), changed_strokes.begin(), changed_strokes.end());
  return changed_nodes;
}

}  // namespace norv::canvas::layout
