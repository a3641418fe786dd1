// Containment for a whole board: a k-d tree over the nodes' corners, groups tried in order, each
// node taken out of the tree once a group holds it, so the walk follows the board's size. Built
// and searched with explicit stacks: nothing here recurses.
#include "core/canvas/layout/nesting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace norv::canvas::layout {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Left, top, right and bottom. `outer` holds `inner` when outer's left and top are at most
// inner's and inner's right and bottom at most outer's: the same sums and comparisons as a
// single test of two rects, so both give the same answer for every number.
using Key = std::array<double, 4>;

Key key_of(const Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

bool usable(const Key& k) {
  return !std::isnan(k[0]) && !std::isnan(k[1]) && !std::isnan(k[2]) && !std::isnan(k[3]);
}

bool holds(const Key& outer, const Key& inner) {
  return outer[0] <= inner[0] && outer[1] <= inner[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}

constexpr uint32_t kNoClass = UINT32_MAX, kMixed = UINT32_MAX - 1;

// The id class shared by two sets of points: none for empty sets, mixed when they differ.
uint32_t shared_class(uint32_t a, uint32_t b) {
  if (a == kNoClass) return b;
  if (b == kNoClass || a == b) return a;
  return kMixed;
}

struct Cell {
  size_t point = 0;
  size_t left = kNone, right = kNone, parent = kNone;
  // Of the points below: the largest left and top, the smallest right and bottom.
  Key reach{};
  // Of the points below that may still be placed: how many, and the id class they all share
  // (a group skips a part of the tree that holds only its own id, in one step).
  size_t live = 0;
  uint32_t id_class = kNoClass;
};

struct Tree {
  std::vector<Key> keys;
  std::vector<uint32_t> classes;  // per rect
  std::vector<bool> live;         // per rect: in the tree, active and not yet placed
  std::vector<Cell> cells;
  std::vector<size_t> cell_of;  // per rect, or kNone

  void build(std::vector<size_t> items) {
    struct Span {
      size_t lo, hi, depth, parent;
      bool left;
    };
    std::vector<Span> todo;
    if (!items.empty()) todo.push_back({0, items.size(), 0, kNone, false});
    while (!todo.empty()) {
      Span s = todo.back();
      todo.pop_back();
      size_t mid = s.lo + (s.hi - s.lo) / 2, dim = s.depth % 4;
      std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(s.lo), items.begin() + static_cast<std::ptrdiff_t>(mid),
                       items.begin() + static_cast<std::ptrdiff_t>(s.hi), [&](size_t a, size_t b) {
                         if (keys[a][dim] != keys[b][dim]) return keys[a][dim] < keys[b][dim];
                         return a < b;
                       });
      size_t c = cells.size();
      Cell cell;
      cell.point = items[mid];
      cell.parent = s.parent;
      cells.push_back(cell);
      cell_of[items[mid]] = c;
      if (s.parent != kNone) (s.left ? cells[s.parent].left : cells[s.parent].right) = c;
      if (mid + 1 < s.hi) todo.push_back({mid + 1, s.hi, s.depth + 1, c, false});
      if (s.lo < mid) todo.push_back({s.lo, mid, s.depth + 1, c, true});
    }
    // Children come after their parent, so one backward pass sums every subtree.
    for (size_t c = cells.size(); c-- > 0;) {
      Cell& cell = cells[c];
      cell.reach = keys[cell.point];
      for (size_t child : {cell.left, cell.right}) {
        if (child == kNone) continue;
        const Cell& k = cells[child];
        cell.reach[0] = std::max(cell.reach[0], k.reach[0]);
        cell.reach[1] = std::max(cell.reach[1], k.reach[1]);
        cell.reach[2] = std::min(cell.reach[2], k.reach[2]);
        cell.reach[3] = std::min(cell.reach[3], k.reach[3]);
      }
      sum(c);
    }
  }

  void sum(size_t c) {
    Cell& cell = cells[c];
    bool mine = live[cell.point];
    cell.live = mine ? 1 : 0;
    cell.id_class = mine ? classes[cell.point] : kNoClass;
    for (size_t child : {cell.left, cell.right}) {
      if (child == kNone) continue;
      cell.live += cells[child].live;
      cell.id_class = shared_class(cell.id_class, cells[child].id_class);
    }
  }

  // A rect becomes placeable or stops being so; the sums above it follow.
  void set_live(size_t rect, bool value) {
    if (cell_of[rect] == kNone || live[rect] == value) return;
    live[rect] = value;
    for (size_t c = cell_of[rect]; c != kNone; c = cells[c].parent) sum(c);
  }
};

}  // namespace

std::vector<std::optional<size_t>> first_holders(const std::vector<Rect>& rects, const std::vector<size_t>& groups,
                                                 const HolderRules& rules) {
  size_t n = rects.size();
  std::vector<std::optional<size_t>> out(n);
  Tree tree;
  tree.keys.reserve(n);
  tree.cell_of.assign(n, kNone);
  tree.classes.assign(n, kNoClass);
  if (rules.ids) {
    std::unordered_map<std::string_view, uint32_t> seen;
    for (size_t i = 0; i < n; ++i) tree.classes[i] = seen.try_emplace((*rules.ids)[i], uint32_t(seen.size())).first->second;
  }
  // With later groups only, a group may be placed once its own turn has passed.
  tree.live.assign(n, true);
  if (rules.later_groups_only)
    for (size_t g : groups)
      if (g < n) tree.live[g] = false;
  std::vector<size_t> items;
  for (size_t i = 0; i < n; ++i) {
    tree.keys.push_back(key_of(rects[i]));
    if (usable(tree.keys[i])) items.push_back(i);
  }
  tree.build(std::move(items));
  std::vector<size_t> stack;
  for (size_t g : groups) {
    if (g >= n) continue;
    const Key& gk = tree.keys[g];
    uint32_t own = rules.ids ? tree.classes[g] : kNoClass;
    if (usable(gk) && !tree.cells.empty()) stack.assign(1, 0);
    while (!stack.empty()) {
      size_t c = stack.back();
      stack.pop_back();
      const Cell& cell = tree.cells[c];
      if (cell.live == 0 || (own != kNoClass && cell.id_class == own) || cell.reach[0] < gk[0] ||
          cell.reach[1] < gk[1] || cell.reach[2] > gk[2] || cell.reach[3] > gk[3])
        continue;
      size_t p = cell.point;
      if (tree.live[p] && (own == kNoClass || tree.classes[p] != own) && holds(gk, tree.keys[p])) {
        out[p] = g;
        tree.set_live(p, false);
      }
      if (cell.left != kNone) stack.push_back(cell.left);
      if (cell.right != kNone) stack.push_back(cell.right);
    }
    if (rules.later_groups_only) tree.set_live(g, true);
  }
  return out;
}

}  // namespace norv::canvas::layout
