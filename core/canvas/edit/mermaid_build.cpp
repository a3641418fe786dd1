// A parsed flowchart as board elements: text nodes sized from their labels, groups drawn around
// their members, edges with the board's default ends, all laid out with the layered layout.
#include <algorithm>
#include <cmath>

#include "core/canvas/edit/mermaid.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/text/unicode.hpp"

namespace norv::canvas::mermaid {

namespace {

// Turns a parsed flowchart into board JSON in stages. Labels are sized, nodes are placed by
// layout::layered, and subgraph boxes are grown around their contents from the innermost outwards.
// The whole drawing is then shifted to start at (0, 0), and only after that are ids drawn and
// elements written. The working vectors keep the chart's own node and group indexes throughout, so
// an FRef index picks the right box or id without a search.
double up20(double v) { return std::ceil(v / 20) * 20; }

// Estimates the box from 8 units per character and 24 per row, rounded up to multiples of 20.
// "Hello" gives 88, rounded to 100 and clamped to 120, by 60 high. A 40-character line gives 368,
// clamped to 320, and wraps to two rows, so 84 becomes 100 high.
layout::Size label_size(const FNode& n) {
  std::vector<std::string_view> lines;
  std::string_view s = n.label;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  double chars = 1, rows = 0;
  for (auto line : lines) {
    size_t c = 0;
    // Steps by whole UTF-8 sequences, so a multi-byte character counts once; the minimum step of 1
    // keeps the loop moving if the length comes back as 0.
    for (size_t i = 0; i < line.size(); i += std::max<size_t>(1, text::utf8_len(line, i))) ++c;
    double cc = std::max<double>(1, static_cast<double>(c));
    chars = std::max(chars, cc);
    // 272 is the widest box, 320, less the 48 added around the text, so a longer line is counted
    // as wrapped rows. An empty line still takes one row.
    rows += std::max(1.0, std::ceil(cc * 8 / 272));
  }
  if (rows == 0) rows = 1;
  double w = std::clamp(up20(8 * chars + 48), 120.0, 320.0);
  double h = std::max(60.0, up20(24 * rows + 36));
  if (!n.shape) return {w, h};
  const std::string& sh = *n.shape;
  if (sh == "pill") return {w + 20, h};
  if (sh == "circle") {
    double side = std::min(up20(std::max(w, h)), 240.0);
    return {side, side};
  }
  // The text has to fit inside the slanted sides, so a 120 by 60 label becomes 168 by 96, rounded
  // up to 180 by 100.
  if (sh == "diamond") return {up20(w * 1.4), up20(h * 1.6)};
  if (sh == "database") return {w, h + 20};
  if (sh == "parallelogram") return {w + 40, h};
  return {w, h};
}

void put_rect(CJson& node, const Rect& r) {
  node.set("x", layout::int_number(r.x));
  node.set("y", layout::int_number(r.y));
  node.set("width", layout::int_number(r.width));
  node.set("height", layout::int_number(r.height));
}

std::string draw_id(ids::IdSet& used) {
  std::string id = ids::new_id(used);
  used.insert(id);
  return id;
}

}  // namespace

// Edge ends are used as indexes without a range check, so every FRef must point into the chart's
// nodes or groups. Group indexes on nodes and parents are checked, and one out of range is treated
// as no membership when the boxes are drawn.
Built build(const Flowchart& chart, ids::IdSet& used) {
  size_t n = chart.nodes.size(), g = chart.groups.size();
  std::vector<layout::Size> sizes;
  std::vector<std::optional<size_t>> keys;
  for (const auto& node : chart.nodes) {
    sizes.push_back(label_size(node));
    keys.push_back(node.group);
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  // Only node-to-node links shape the layout; an edge with a subgraph at either end is still
  // written below but does not influence positions.
  for (const auto& e : chart.edges)
    if (!e.from.group && !e.to.group) pairs.emplace_back(e.from.index, e.to.index);
  // The layout is asked only for Down or Right, so BT and RL are laid out as TB and LR and
  // mirrored afterwards.
  bool down = chart.direction == FlowDir::TB || chart.direction == FlowDir::BT;
  auto pos = layout::layered(sizes, pairs, down ? layout::LayoutDirection::Down : layout::LayoutDirection::Right, keys);
  std::vector<Rect> rects(n);
  double max_x = -INFINITY, max_y = -INFINITY;
  for (size_t i = 0; i < n; ++i) {
    rects[i] = {pos[i].first, pos[i].second, sizes[i].first, sizes[i].second};
    max_x = std::fmax(max_x, rects[i].x + rects[i].width);
    max_y = std::fmax(max_y, rects[i].y + rects[i].height);
  }
  for (auto& r : rects) {
    // Mirrors within the used height: with max_y 200, a node at y 0 and 60 high moves to 140, and
    // one at 140 moves to 0.
    if (chart.direction == FlowDir::BT) r.y = max_y - (r.y + r.height);
    if (chart.direction == FlowDir::RL) r.x = max_x - (r.x + r.width);
  }

  // A subgraph's parent was opened before it, so one pass in order gives every depth, and each
  // subgraph's members and inner subgraphs are listed once instead of searched for per subgraph.
  std::vector<size_t> depth(g, 0);
  std::vector<std::vector<size_t>> members(g), inner(g);
  for (size_t k = 0; k < g; ++k)
    if (auto p = chart.groups[k].parent; p && *p < g) {
      if (*p < k) depth[k] = depth[*p] + 1;
      inner[*p].push_back(k);
    }
  for (size_t i = 0; i < n; ++i)
    if (auto k = chart.nodes[i].group; k && *k < g) members[*k].push_back(i);
  std::vector<size_t> deepest(g);
  for (size_t k = 0; k < g; ++k) deepest[k] = k;
  // Inner subgraphs must have their boxes before the outer ones read them, hence the greatest
  // depth first.
  std::stable_sort(deepest.begin(), deepest.end(), [&](size_t a, size_t b) { return depth[a] > depth[b]; });
  std::vector<std::optional<Rect>> grect(g);
  for (size_t k : deepest) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool any = false;
    auto take = [&](const Rect& r) {
      any = true;
      x0 = std::fmin(x0, r.x), y0 = std::fmin(y0, r.y);
      x1 = std::fmax(x1, r.x + r.width), y1 = std::fmax(y1, r.y + r.height);
    };
    for (size_t i : members[k]) take(rects[i]);
    for (size_t c : inner[k])
      if (grect[c]) take(*grect[c]);
    // Leaves 20 on each side: a lone 120 by 60 member at (0, 0) gives a 160 by 100 box at (-20,
    // -20). A subgraph with nothing to enclose stays unset and adds nothing to its parent's box.
    if (any) grect[k] = Rect{x0 - 20, y0 - 20, x1 - x0 + 40, y1 - y0 + 40};
  }
  double right = -INFINITY;
  for (const auto& r : rects) right = std::fmax(right, r.x + r.width);
  for (const auto& r : grect)
    if (r) right = std::fmax(right, r->x + r->width);
  // Subgraphs without a box are lined up to the right of everything else, each 200 wide with a gap
  // of 40, which is the step of 240 below.
  double x = std::isfinite(right) ? right + 40 : 0;
  for (size_t k = 0; k < g; ++k)
    if (!grect[k]) {
      grect[k] = Rect{x, 0, 200, 100};
      x += 240;
    }
  // Group padding can reach below zero, so the origin is taken over nodes and groups together.
  // Every entry of grect is set by now, which is what makes the plain dereferences here valid.
  double ox = INFINITY, oy = INFINITY;
  for (const auto& r : rects) ox = std::fmin(ox, r.x), oy = std::fmin(oy, r.y);
  for (const auto& r : grect) ox = std::fmin(ox, r->x), oy = std::fmin(oy, r->y);
  if (!std::isfinite(ox)) ox = 0;
  if (!std::isfinite(oy)) oy = 0;
  for (auto& r : rects) r.x -= ox, r.y -= oy;
  for (auto& r : grect) r->x -= ox, r->y -= oy;

  Built out;
  std::vector<std::string> group_ids(g), node_ids(n);
  for (size_t k = 0; k < g; ++k) group_ids[k] = draw_id(used);
  for (size_t i = 0; i < n; ++i) node_ids[i] = draw_id(used);
  std::vector<size_t> outermost(g);
  for (size_t k = 0; k < g; ++k) outermost[k] = k;
  // Array order is drawing order, so enclosing groups are written before the ones inside them, and
  // all groups before the text nodes.
  std::stable_sort(outermost.begin(), outermost.end(), [&](size_t a, size_t b) { return depth[a] < depth[b]; });
  for (size_t k : outermost) {
    CJson node = CJson::object({{"id", CJson::string(group_ids[k])}, {"type", CJson::string("group")}});
    put_rect(node, *grect[k]);
    if (!chart.groups[k].label.empty()) node.set("label", CJson::string(chart.groups[k].label));
    out.nodes.push_back(std::move(node));
  }
  for (size_t i = 0; i < n; ++i) {
    CJson node = CJson::object({{"id", CJson::string(node_ids[i])},
                                {"type", CJson::string("text")},
                                {"text", CJson::string(chart.nodes[i].label)}});
    if (chart.nodes[i].shape)
      node.set("styleAttributes", CJson::object({{"shape", CJson::string(*chart.nodes[i].shape)}}));
    put_rect(node, rects[i]);
    out.nodes.push_back(std::move(node));
  }
  auto end_id = [&](const FRef& r) { return r.group ? group_ids[r.index] : node_ids[r.index]; };
  for (const auto& e : chart.edges) {
    CJson edge = CJson::object({{"id", CJson::string(draw_id(used))}, {"fromNode", CJson::string(end_id(e.from))}});
    if (e.start_arrow) edge.set("fromEnd", CJson::string("arrow"));
    edge.set("toNode", CJson::string(end_id(e.to)));
    // Only departures from the default ends are written: a missing fromEnd means no arrow, and a
    // missing toEnd means an arrow.
    if (!e.end_arrow) edge.set("toEnd", CJson::string("none"));
    if (e.label) edge.set("label", CJson::string(*e.label));
    if (e.dotted) edge.set("styleAttributes", CJson::object({{"path", CJson::string("short-dashed")}}));
    out.edges.push_back(std::move(edge));
  }
  return out;
}

}  // namespace norv::canvas::mermaid
