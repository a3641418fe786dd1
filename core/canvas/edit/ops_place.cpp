// Placement of new nodes: from a start spot given by the anchor, the first free spot on a
// 20-unit grid, ring by ring, keeping 20 units from every node.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_set>

#include "core/canvas/edit/board.hpp"

namespace norv::canvas::ops {

namespace {

// kClear is both the distance kept from a neighbouring box and the inset from the edges of a
// group. kGap is the default distance from an anchor and the distance past the rightmost edge when
// no ring has room.
constexpr double kStep = 20, kClear = 20, kGap = 80;
// Ring 150 reaches 150 * 20 = 3000 units from the start in each direction.
constexpr int kRings = 150;

// Rounds halves away from zero, so -62.5 becomes -63. The addend sits just below 0.5 because
// 0.49999999999999994 + 0.5 would round up to 1.0 in double arithmetic.
double rounded(double v) { return std::trunc(v + std::copysign(0.49999999999999994, v)); }

// Shared edges count as contained, so two equal rectangles contain each other; enclosing_groups
// has to break that tie.
bool contains(const Rect& outer, const Rect& r) {
  return outer.x <= r.x && outer.y <= r.y && outer.x + outer.width >= r.x + r.width &&
         outer.y + outer.height >= r.y + r.height;
}

bool within_narrowed(const Rect& outer, const Rect& c) {
  return c.x >= outer.x + kClear && c.y >= outer.y + kClear && c.x + c.width <= outer.x + outer.width - kClear &&
         c.y + c.height <= outer.y + outer.height - kClear;
}

// Gives minus infinity for an empty list, so callers must make sure there is at least one box
// before using the result as a coordinate.
double max_right(const std::vector<layout::NodeBox>& boxes) {
  double m = -INFINITY;
  for (const auto& b : boxes) m = std::max(m, b.rect.x + b.rect.width);
  return m;
}

}  // namespace

// Returns positions in boxes, not the index field, because ring compares them with its own loop
// counter.
std::vector<size_t> enclosing_groups(const std::vector<layout::NodeBox>& boxes, size_t target) {
  std::vector<size_t> out;
  const auto& t = boxes[target];
  double t_area = t.rect.width * t.rect.height;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const auto& b = boxes[i];
    if (!b.group || b.index == t.index || !contains(b.rect, t.rect)) continue;
    if (t.group) {
      double area = b.rect.width * b.rect.height;
      // Of two groups with the same rectangle, the one with the lower index encloses the other,
      // never both ways.
      if (!(area > t_area || (area == t_area && b.index < t.index))) continue;
    }
    out.push_back(i);
  }
  return out;
}

std::optional<Rect> ring(const std::vector<layout::NodeBox>& boxes, const Rect& start,
                         const std::vector<size_t>& exclusion, const std::optional<Rect>& bounds, NearDir dir,
                         bool half_plane) {
  int limit = kRings;
  if (bounds) {
    // The start lies near a corner of the bounds, so the rings must span the longer side: 400
    // units give 400 / 20 + 1 = 21 rings.
    double l = std::ceil(std::max(bounds->width, bounds->height) / kStep) + 1;
    if (l < 0) return std::nullopt;
    // The minimum is taken in double, before the cast, so a huge group cannot overflow int.
    limit = static_cast<int>(std::min<double>(l, kRings));
  }
  std::unordered_set<size_t> excluded(exclusion.begin(), exclusion.end());
  for (int k = 0; k <= limit; ++k) {
    std::vector<std::pair<int, int>> cells;
    if (k == 0) {
      cells.push_back({0, 0});
    } else {
      for (int i = -k; i <= k; ++i)
        for (int j = -k; j <= k; ++j)
          if (std::max(std::abs(i), std::abs(j)) == k) cells.push_back({i, j});
    }
    // Drops cells behind the start, so a node asked for on the right never slides back over the
    // anchor. Cells level with the start stay.
    if (half_plane && k >= 1) {
      std::erase_if(cells, [&](const std::pair<int, int>& c) {
        switch (dir) {
          case NearDir::Right: return c.first < 0;
          case NearDir::Left: return c.first > 0;
          case NearDir::Up: return c.second > 0;
          case NearDir::Down: return c.second < 0;
        }
        return false;
      });
    }
    auto key = [&](const std::pair<int, int>& c) {
      auto [i, j] = c;
      int a = 0, cr = 0;
      switch (dir) {
        case NearDir::Right: a = i; cr = j; break;
        case NearDir::Left: a = -i; cr = j; break;
        case NearDir::Up: a = -j; cr = i; break;
        case NearDir::Down: a = j; cr = i; break;
      }
      // Nearest first, then the positive cross side, then forward. For Right, ring 1 gives (1,0),
      // (0,1), (0,-1), (1,1), (1,-1). The last two fields make the order total, so the result is
      // repeatable.
      return std::make_tuple(i * i + j * j, cr < 0, a < 0, std::abs(cr), std::abs(a), cr, a);
    };
    std::sort(cells.begin(), cells.end(), [&](const auto& p, const auto& q) { return key(p) < key(q); });
    for (const auto& [i, j] : cells) {
      Rect c{start.x + kStep * i, start.y + kStep * j, start.width, start.height};
      if (bounds && !within_narrowed(*bounds, c)) continue;
      if (boxes.empty()) return c;
      bool free = true;
      for (size_t bi = 0; bi < boxes.size() && free; ++bi) {
        const auto& b = boxes[bi];
        // An enclosing group does not block a spot well inside it, but a spot that straddles its
        // border or comes within 20 units of it is still refused.
        if (b.group && excluded.count(bi) && within_narrowed(b.rect, c)) continue;
        // The comparisons are strict, so a gap of exactly 20 is free: a box ending at 100 allows
        // c.x = 120.
        if (c.x + c.width > b.rect.x - kClear && c.x < b.rect.x + b.rect.width + kClear &&
            c.y + c.height > b.rect.y - kClear && c.y < b.rect.y + b.rect.height + kClear)
          free = false;
      }
      if (free) return c;
    }
  }
  return std::nullopt;
}

Rect place(Board& b, const std::optional<Near>& near, const std::optional<std::string>& inside, double w, double h) {
  if (near && inside) refuse("give `near` or `inside`, not both");
  auto boxes = layout::node_boxes(b.doc);
  auto find_box = [&](const std::string& id) -> std::optional<size_t> {
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].id == id) return i;
    return std::nullopt;
  };
  if (near) {
    auto ai = find_box(near->id);
    if (!ai) refuse("no node has id " + near->id);
    double gap = finite("gap", near->gap.value_or(kGap));
    if (gap < 0) gap = 0;
    const Rect& A = boxes[*ai].rect;
    NearDir dir = near->dir.value_or(NearDir::Right);
    double x0 = 0, y0 = 0;
    switch (dir) {
      case NearDir::Right: x0 = A.x + A.width + gap; y0 = A.y + (A.height - h) / 2; break;
      case NearDir::Left: x0 = A.x - gap - w; y0 = A.y + (A.height - h) / 2; break;
      case NearDir::Up: x0 = A.x + (A.width - w) / 2; y0 = A.y - gap - h; break;
      case NearDir::Down: x0 = A.x + (A.width - w) / 2; y0 = A.y + A.height + gap; break;
    }
    x0 = rounded(x0);
    y0 = rounded(y0);
    // The anchor's own groups are passed as exclusions, so the new node may land beside it in the
    // same group.
    if (auto r = ring(boxes, Rect{x0, y0, w, h}, enclosing_groups(boxes, *ai), std::nullopt, dir, true)) return *r;
    return Rect{max_right(boxes) + kGap, y0, w, h};
  }
  if (inside) {
    auto gi = find_box(*inside);
    if (!gi) refuse("no node has id " + *inside);
    if (!boxes[*gi].group) refuse(*inside + " is not a group");
    Rect G = boxes[*gi].rect;
    auto excl = enclosing_groups(boxes, *gi);
    // enclosing_groups skips its target, so the group is added by hand; otherwise it would block
    // every spot inside itself.
    excl.push_back(*gi);
    if (auto r = ring(boxes, Rect{G.x + 20, G.y + 20, w, h}, excl, G, NearDir::Right, false)) return *r;
    // A full group grows downwards and the node takes the new strip. A 200 x 100 group given a 300
    // x 60 node becomes 340 x 180, with the node at offset 100 and 20 units left below.
    Rect grown{G.x, G.y, std::max(G.width, w + 40), G.height + h + 20};
    CJson& nodes = nodes_mut(b.doc);
    // gi is a position in boxes; the document's node array is addressed through the box's index
    // field.
    if (layout::set_rect(nodes.items[boxes[*gi].index], grown)) b.mark_changed(boxes[*gi].id);
    return Rect{G.x + 20, G.y + G.height, w, h};
  }
  double x0, y0;
  if (b.has_extent) {
    x0 = b.extent.x + b.extent.width + kGap;
    y0 = b.extent.y;
  } else {
    // With no extent to stand beside, the node is centred on the origin.
    x0 = rounded(-w / 2);
    y0 = rounded(-h / 2);
  }
  if (auto r = ring(boxes, Rect{x0, y0, w, h}, {}, std::nullopt, NearDir::Right, true)) return *r;
  return Rect{boxes.empty() ? x0 : max_right(boxes) + kGap, y0, w, h};
}

}  // namespace norv::canvas::ops
