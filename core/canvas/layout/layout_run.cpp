// The automatic layout of a board: choose the nodes, place them with the tree or layered
// algorithm (or tidy for the grid), keep the block clear of the rest and commit.
#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "core/canvas/layout/geometry.hpp"
#include "core/canvas/layout/layout.hpp"

namespace norv::canvas::layout {

namespace {

// Plans an automatic layout and applies it. run picks the nodes, lets plan_tree or plan_layered
// compute targets without touching the board, shifts them clear of what stays and commits; the
// grid goes straight to tidy. Inside a plan, nodes are numbered by their place in sel, and
// boxes[sel[k]] leads back to the box. An unknown id throws during selection or planning, before
// anything is written.
std::vector<size_t> select_nodes(const std::vector<NodeBox>& boxes, const std::optional<std::vector<std::string>>& ids) {
  if (ids) return resolve_ids(boxes, *ids, "layout");
  std::vector<size_t> out;
  // Groups are left out by default; commit later refits those whose members moved.
  for (size_t i = 0; i < boxes.size(); ++i)
    if (!boxes[i].group) out.push_back(i);
  return out;
}

Pos origin_of(const std::vector<NodeBox>& boxes, const std::vector<size_t>& sel) {
  double ox = INFINITY, oy = INFINITY;
  for (size_t i : sel) {
    if (!std::isnan(boxes[i].rect.x)) ox = std::fmin(ox, boxes[i].rect.x);
    if (!std::isnan(boxes[i].rect.y)) oy = std::fmin(oy, boxes[i].rect.y);
  }
  return {std::isfinite(ox) ? ox : 0, std::isfinite(oy) ? oy : 0};
}

// moving lists the places in boxes of the same nodes as targets, which lets obstacles leave them
// out. Empty targets tell run that there is nothing to do.
struct Plan {
  std::vector<Target> targets;
  std::vector<size_t> moving;
};

Plan plan_layered(const CJson& board, const std::vector<NodeBox>& boxes, std::vector<size_t> sel, LayoutDirection dir) {
  Plan p;
  // A single node has nothing to be arranged against, so it stays in place.
  if (sel.size() < 2) return p;
  bool right = dir == LayoutDirection::Right;
  // layered starts from index order, so sorting by the present cross position first makes the new
  // order within a layer begin from what the user sees.
  std::stable_sort(sel.begin(), sel.end(), [&](size_t a, size_t b) {
    const Rect &ra = boxes[a].rect, &rb = boxes[b].rect;
    if (auto c = std::strong_order(right ? ra.y : ra.x, right ? rb.y : rb.x); c != 0) return c < 0;
    if (auto c = std::strong_order(right ? ra.x : ra.y, right ? rb.x : rb.y); c != 0) return c < 0;
    return a < b;
  });
  std::unordered_map<std::string_view, size_t> at;
  for (size_t k = 0; k < sel.size(); ++k) at[boxes[sel[k]].id] = k;
  CanvasView view(board);
  auto pairs = edge_pairs(view.edges, at);
  std::vector<Size> sizes;
  for (size_t i : sel) sizes.emplace_back(boxes[i].rect.width, boxes[i].rect.height);
  auto pos = layered(sizes, pairs, dir, {});
  // The layered positions start at 0, so they are moved to the old top-left corner of the
  // selection.
  auto [ox, oy] = origin_of(boxes, sel);
  for (size_t k = 0; k < sel.size(); ++k) {
    const NodeBox& b = boxes[sel[k]];
    p.targets.push_back({b.id, Rect{ox + pos[k].first, oy + pos[k].second, b.rect.width, b.rect.height}});
  }
  p.moving = sel;
  return p;
}

// The root keeps its place and the nodes reached from it are arranged around it. A root outside
// the selection is added, so it can be named without being listed in the ids.
Plan plan_tree(const CJson& board, const std::vector<NodeBox>& boxes, std::vector<size_t> sel,
               const std::optional<std::string>& root, LayoutDirection dir) {
  Plan p;
  std::optional<size_t> root_box;
  if (root) {
    root_box = resolve_ids(boxes, {*root}, "layout").front();
    if (std::find(sel.begin(), sel.end(), *root_box) == sel.end()) sel.push_back(*root_box);
  }
  if (sel.empty()) return p;
  std::unordered_map<std::string_view, size_t> at;
  for (size_t k = 0; k < sel.size(); ++k) at[boxes[sel[k]].id] = k;
  std::vector<std::vector<size_t>> nb(sel.size());
  std::vector<bool> incoming(sel.size(), false);
  CanvasView view(board);
  for (auto [f, t] : edge_pairs(view.edges, at)) {
    if (f == t) continue;
    // Neighbours are linked both ways, so the tree can also reach nodes whose edges point towards
    // the root; the direction survives only in incoming, for choosing a root.
    nb[f].push_back(t);
    nb[t].push_back(f);
    incoming[t] = true;
  }
  size_t r = 0;
  if (root_box) {
    r = static_cast<size_t>(std::find(sel.begin(), sel.end(), *root_box) - sel.begin());
  } else {
    std::vector<Rect> rects;
    for (size_t i : sel) rects.push_back(boxes[i].rect);
    auto order = reading_order(rects);
    // The first node in reading order is the fallback, used when each node has an incoming edge,
    // as in a plain cycle. Otherwise the first one without any becomes the root.
    r = order.front();
    for (size_t k : order)
      if (!incoming[k]) {
        r = k;
        break;
      }
  }
  bool right = dir == LayoutDirection::Right;
  // Children are ordered by their present centres across the layout direction, so siblings keep
  // their visible order.
  for (auto& list : nb) {
    std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
      const NodeBox &ba = boxes[sel[a]], &bb = boxes[sel[b]];
      double ca = right ? ba.rect.y + ba.rect.height * 0.5 : ba.rect.x + ba.rect.width * 0.5;
      double cb = right ? bb.rect.y + bb.rect.height * 0.5 : bb.rect.x + bb.rect.width * 0.5;
      if (auto c = std::strong_order(ca, cb); c != 0) return c < 0;
      if (auto c = std::strong_order(right ? ba.rect.x : ba.rect.y, right ? bb.rect.x : bb.rect.y); c != 0)
        return c < 0;
      return ba.index < bb.index;
    });
    // The index settles remaining ties, so distinct nodes never compare equal and repeats from
    // parallel or opposite edges end up side by side for unique to remove.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  std::vector<Size> sizes;
  for (size_t i : sel) sizes.emplace_back(boxes[i].rect.width, boxes[i].rect.height);
  auto offs = tree(sizes, nb, r, dir);
  const Rect& rr = boxes[sel[r]].rect;
  for (size_t k = 0; k < sel.size(); ++k) {
    // Nodes the tree does not reach get no target; as they are missing from moving too, they count
    // as obstacles for the rest.
    if (k == r || !offs[k]) continue;
    const NodeBox& b = boxes[sel[k]];
    p.targets.push_back({b.id, Rect{rr.x + offs[k]->first, rr.y + offs[k]->second, b.rect.width, b.rect.height}});
    p.moving.push_back(sel[k]);
  }
  return p;
}

}  // namespace

std::vector<std::string> run(CJson& board, LayoutAlgo algo, const std::optional<std::string>& root,
                             LayoutDirection dir, const std::optional<std::vector<std::string>>& ids) {
  // The grid uses neither root nor dir, and its gap is fixed at 40.
  if (algo == LayoutAlgo::Grid) return tidy(board, ids, 40);
  auto boxes = node_boxes(board);
  auto sel = select_nodes(boxes, ids);
  Plan p = algo == LayoutAlgo::Tree ? plan_tree(board, boxes, std::move(sel), root, dir)
                                    : plan_layered(board, boxes, std::move(sel), dir);
  if (p.targets.empty()) return {};
  // The boxes still hold the old rectangles here, so this must run before commit changes the
  // board.
  avoid_obstacles(p.targets, obstacles(boxes, p.moving), dir);
  return commit(board, p.targets, true);
}

}  // namespace norv::canvas::layout
