// Reading order, the near-square grid, id resolution and tidy: arranging boxes the way a reader
// scans a page.
#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "core/canvas/layout/layout.hpp"
#include "core/error.hpp"

namespace norv::canvas::layout {

// Arranges boxes the way a page is read. reading_order sorts by top edge, gathers rows and orders
// each row from left to right; grid computes cell corners for sizes given in that order. tidy
// joins the two: it selects nodes, through resolve_ids when ids are given, lays them out from
// their common top-left corner, shifts the block clear and commits it.
std::vector<size_t> reading_order(const std::vector<Rect>& rects) {
  std::vector<size_t> idx(rects.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    if (auto c = std::strong_order(rects[a].y, rects[b].y); c != 0) return c < 0;
    if (auto c = std::strong_order(rects[a].x, rects[b].x); c != 0) return c < 0;
    return a < b;
  });
  // top stays that of the row's first item, while height shrinks to the smallest item so far,
  // which keeps a tall box from pulling lower ones into its row.
  struct Row {
    double top, height;
    std::vector<size_t> items;
  };
  std::vector<Row> rows;
  for (size_t i : idx) {
    const Rect& r = rects[i];
    if (!rows.empty()) {
      Row& last = rows.back();
      double m = std::isnan(r.height) ? last.height : std::fmin(last.height, r.height);
      // An item joins when it starts above the middle of the smaller height. After a box at 0 of
      // height 100, one at 20 of height 60 joins because 20 is below 30; a further one at 35 then
      // opens a new row.
      if (r.y < last.top + m * 0.5) {
        last.items.push_back(i);
        last.height = m;
        continue;
      }
    }
    rows.push_back({r.y, r.height, {i}});
  }
  std::vector<size_t> out;
  out.reserve(rects.size());
  for (auto& row : rows) {
    if (row.items.size() > 1)
      std::sort(row.items.begin(), row.items.end(), [&](size_t a, size_t b) {
        if (auto c = std::strong_order(rects[a].x, rects[b].x); c != 0) return c < 0;
        if (auto c = std::strong_order(rects[a].y, rects[b].y); c != 0) return c < 0;
        return a < b;
      });
    out.insert(out.end(), row.items.begin(), row.items.end());
  }
  return out;
}

std::vector<Pos> grid(const std::vector<Size>& sizes, double gap) {
  size_t n = sizes.size();
  if (n == 0) return {};
  // Columns are the square root rounded up and rows follow by rounding up the division: 5 boxes
  // give 3 columns and 2 rows.
  size_t c = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  while (c * c < n) ++c;  // guard the square root's rounding
  while (c > 1 && (c - 1) * (c - 1) >= n) --c;
  size_t r = (n + c - 1) / c;
  // A column is as wide as its widest box and a row as high as its highest, so boxes of mixed
  // sizes do not overlap.
  std::vector<double> widths(c, 0), heights(r, 0);
  for (size_t k = 0; k < n; ++k) {
    if (!std::isnan(sizes[k].first)) widths[k % c] = std::fmax(widths[k % c], sizes[k].first);
    if (!std::isnan(sizes[k].second)) heights[k / c] = std::fmax(heights[k / c], sizes[k].second);
  }
  std::vector<double> xs(c, 0), ys(r, 0);
  for (size_t i = 1; i < c; ++i) xs[i] = xs[i - 1] + widths[i - 1] + gap;
  for (size_t i = 1; i < r; ++i) ys[i] = ys[i - 1] + heights[i - 1] + gap;
  std::vector<Pos> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) out.emplace_back(xs[k % c], ys[k / c]);
  return out;
}

std::vector<size_t> resolve_ids(const std::vector<NodeBox>& boxes, const std::vector<std::string>& ids,
                                std::string_view what) {
  std::unordered_map<std::string_view, size_t> at;
  // A later duplicate id replaces the earlier one, the same choice commit makes, so both address
  // the same node.
  for (size_t i = 0; i < boxes.size(); ++i) at[boxes[i].id] = i;
  std::vector<size_t> out;
  std::vector<bool> seen(boxes.size(), false);
  for (const auto& id : ids) {
    auto it = at.find(id);
    if (it == at.end()) throw Error::invalid(std::string(what), "no node has id " + id);
    if (seen[it->second]) continue;
    seen[it->second] = true;
    out.push_back(it->second);
  }
  return out;
}

std::vector<std::string> tidy(CJson& board, const std::optional<std::vector<std::string>>& ids, double gap) {
  auto boxes = node_boxes(board);
  std::vector<size_t> sel;
  if (ids) {
    sel = resolve_ids(boxes, *ids, "tidy");
  } else {
    // Nodes held by a group are left out because commit carries them along with it.
    for (size_t i = 0; i < boxes.size(); ++i) {
      bool held = false;
      for (size_t g = 0; g < boxes.size() && !held; ++g) held = contains(boxes[g], boxes[i]);
      if (!held) sel.push_back(i);
    }
  }
  if (sel.empty()) return {};
  std::vector<Rect> rects;
  for (size_t i : sel) rects.push_back(boxes[i].rect);
  auto order = reading_order(rects);
  std::vector<Size> sizes;
  // Sizes are listed in reading order, so pos[j] belongs to rects[order[j]].
  for (size_t k : order) sizes.emplace_back(rects[k].width, rects[k].height);
  auto pos = grid(sizes, std::isnan(gap) ? 0 : std::fmax(gap, 0));
  // The smallest x and y of the selection anchor the grid, so the block stays where it was unless
  // obstacles push it away.
  double ox = INFINITY, oy = INFINITY;
  for (const auto& r : rects) {
    if (!std::isnan(r.x)) ox = std::fmin(ox, r.x);
    if (!std::isnan(r.y)) oy = std::fmin(oy, r.y);
  }
  if (!std::isfinite(ox)) ox = 0;
  if (!std::isfinite(oy)) oy = 0;
  std::vector<Target> targets;
  for (size_t j = 0; j < order.size(); ++j) {
    const NodeBox& b = boxes[sel[order[j]]];
    targets.push_back({b.id, Rect{ox + pos[j].first, oy + pos[j].second, b.rect.width, b.rect.height}});
  }
  // Passing Right makes the shift vertical.
  avoid_obstacles(targets, obstacles(boxes, sel), LayoutDirection::Right);
  return commit(board, targets, true);
}

}  // namespace norv::canvas::layout
