// The tidy tree: levels along the flow axis, each parent centred over its children, sibling
// subtrees packed as close as their outlines allow, level by level.
#include <cmath>
#include <deque>

#include "core/canvas/layout/layout.hpp"
#include "core/error.hpp"

namespace norv::canvas::layout {

namespace {
// Free space along the flow axis between the deepest node of one level and the start of the next.
// kSiblingGap is the least space between neighbouring outlines on the cross axis.
constexpr double kLevelGap = 120;
constexpr double kSiblingGap = 40;
}  // namespace

std::vector<std::optional<Pos>> tree(const std::vector<Size>& sizes, const std::vector<std::vector<size_t>>& children,
                                     size_t root, LayoutDirection dir) {
  size_t n = sizes.size();
  std::vector<std::optional<Pos>> out(n);
  // A root out of range gives n empty positions. Nodes the root does not reach stay empty in the
  // same way.
  if (root >= n) return out;
  bool right = dir == LayoutDirection::Right;
  auto flow = [&](size_t i) { return right ? sizes[i].first : sizes[i].second; };
  auto cross = [&](size_t i) { return right ? sizes[i].second : sizes[i].first; };

  std::vector<std::optional<size_t>> level(n);
  std::vector<std::vector<size_t>> kids(n);
  std::vector<size_t> order{root};
  // The level doubles as the visited mark. A child listed twice, or one that points back up in a
  // cycle, is kept only under the parent that reached it first, so kids always forms a tree.
  level[root] = 0;
  for (size_t q = 0; q < order.size(); ++q) {
    size_t u = order[q];
    if (u >= children.size()) continue;
    for (size_t c : children[u]) {
      if (c >= n || level[c]) continue;
      level[c] = *level[u] + 1;
      kids[u].push_back(c);
      order.push_back(c);
    }
  }

  size_t levels = 0;
  for (size_t u : order) levels = std::max(levels, *level[u] + 1);
  std::vector<double> extent(levels, 0), start(levels, 0);
  for (size_t u : order)
    if (!std::isnan(flow(u))) extent[*level[u]] = std::fmax(extent[*level[u]], flow(u));
  // With a widest first level of 200, the second starts at 0 + 200 + 120 = 320.
  for (size_t k = 1; k < levels; ++k) start[k] = start[k - 1] + extent[k - 1] + kLevelGap;

  // The edges of a subtree per level, measured from the centre of its own top node; index 0 is
  // that node.
  struct Outline {
    std::vector<double> left, right;
  };
  std::vector<std::optional<Outline>> outline(n);
  std::vector<double> offset(n, 0);
  // Backwards through the breadth-first order, children come before their parent, so no recursion
  // is needed.
  for (size_t q = order.size(); q-- > 0;) {
    size_t u = order[q];
    double h = cross(u) / 2;
    if (kids[u].empty()) {
      outline[u] = Outline{{-h}, {h}};
      continue;
    }
    Outline run;
    bool first = true;
    for (size_t c : kids[u]) {
      if (!outline[c]) throw Error::other("", "child laid out before parent");
      Outline co = std::move(*outline[c]);
      outline[c].reset();
      if (first) {
        run = std::move(co);
        offset[c] = 0;
        first = false;
        continue;
      }
      size_t common = std::min(run.left.size(), co.left.size());
      double shift = -INFINITY;
      // The tightest level decides. A right edge at 50 against a left edge at -30 needs a shift of
      // 50 + 30 + 40 = 120.
      for (size_t l = 0; l < common; ++l) shift = std::fmax(shift, run.right[l] - co.left[l] + kSiblingGap);
      offset[c] = shift;
      for (size_t l = 0; l < common; ++l) run.right[l] = co.right[l] + shift;
      for (size_t l = common; l < co.left.size(); ++l) {
        run.left.push_back(co.left[l] + shift);
        run.right.push_back(co.right[l] + shift);
      }
    }
    if (first) throw Error::other("", "at least one child");
    // Child offsets 0 and 120 give mid 60 and become -60 and 60 around the parent.
    double mid = (offset[kids[u].front()] + offset[kids[u].back()]) / 2;
    for (size_t c : kids[u]) offset[c] -= mid;
    Outline mine{{-h}, {h}};
    for (double v : run.left) mine.left.push_back(v - mid);
    for (double v : run.right) mine.right.push_back(v - mid);
    outline[u] = std::move(mine);
  }

  std::vector<double> centre(n, 0);
  for (size_t u : order)
    for (size_t c : kids[u]) centre[c] = centre[u] + offset[c];
  // The root's near edge becomes 0 on the cross axis, so nodes to its other side can get negative
  // positions.
  double root_start = centre[root] - cross(root) / 2;
  for (size_t u : order) {
    double f = start[*level[u]];
    double c = (centre[u] - cross(u) / 2) - root_start;
    out[u] = right ? Pos{f, c} : Pos{c, f};
  }
  return out;
}

}  // namespace norv::canvas::layout
