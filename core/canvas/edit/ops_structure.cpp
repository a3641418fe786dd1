// The structure ops: group, ungroup, align, distribute and draw.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/canvas/document/ink.hpp"
#include "core/canvas/edit/board.hpp"

namespace norv::canvas::ops {

namespace {

// Finds the smallest rectangle around the members, which are positions in `boxes`. The four edges
// are gathered separately and NaN ones are skipped, so a box with a NaN x still counts towards the
// y range. A 10x10 box at (0,0) and a 20x10 box at (30,5) give {0, 0, 50, 15}. Callers must pass
// at least one member, since an empty list leaves the infinities in the result.
Rect bounding(const std::vector<layout::NodeBox>& boxes, const std::vector<size_t>& members) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (size_t m : members) {
    const Rect& r = boxes[m].rect;
    if (!std::isnan(r.x)) x0 = std::fmin(x0, r.x);
    if (!std::isnan(r.y)) y0 = std::fmin(y0, r.y);
    if (!std::isnan(r.x + r.width)) x1 = std::fmax(x1, r.x + r.width);
    if (!std::isnan(r.y + r.height)) y1 = std::fmax(y1, r.y + r.height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// IEEE 754 total order of two doubles.
int64_t total_key(double d) {
  int64_t i;
  std::memcpy(&i, &d, sizeof i);
  // Among negative doubles the raw bits grow as the value falls, so the low 63 bits are flipped to
  // reverse them: -2.0 then sorts below -1.0, and -0.0 becomes -1, just under +0.0 at 0. NaN gets
  // a fixed place too, which a plain `<` on doubles would not give a sort.
  return i < 0 ? i ^ INT64_MAX : i;
}

}  // namespace

// Turns ids into positions in `boxes`, in the order requested. These are not positions in the
// document's node list; `NodeBox::index` is used for that. If several boxes share an id, the first
// one is taken.
std::vector<size_t> resolve_nodes(const CJson& board, const std::vector<layout::NodeBox>& boxes,
                                  const std::vector<std::string>& ids) {
  std::vector<size_t> out;
  for (const auto& id : ids) {
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const layout::NodeBox& b) { return b.id == id; });
    if (it != boxes.end()) {
      size_t pos = static_cast<size_t>(it - boxes.begin());
      // A repeated id is kept once, so the member counts in align and distribute are counts of
      // distinct boxes, and no extent is summed twice.
      if (std::find(out.begin(), out.end(), pos) == out.end()) out.push_back(pos);
      continue;
    }
    // This lookup only picks the wording of the refusal, since an id without a box cannot succeed.
    auto r = find_element(board, id);
    if (r && r->kind == ElementRef::Edge) refuse(id + " is an edge, not a node");
    if (r && r->kind == ElementRef::Stroke) refuse(id + " is an ink stroke, not a node");
    refuse("no node has id " + id);
  }
  return out;
}

// Padding, ids and color are all checked before the document is touched, so a refused op inserts
// nothing.
void group(Board& b, const Group& op) {
  if (op.ids.empty()) refuse("`ids` is empty");
  auto boxes = layout::node_boxes(b.doc);
  auto members = resolve_nodes(b.doc, boxes, op.ids);
  double p = finite("padding", op.padding.value_or(20));
  // Negative padding counts as zero, so the group is not drawn tighter than its members' bounds.
  if (p < 0) p = 0;
  Rect r = bounding(boxes, members);
  // Grows the box by `p` on all four sides: {10, 10, 100, 50} with padding 20 becomes {-10, -10,
  // 140, 90}.
  r = {r.x - p, r.y - p, r.width + 2 * p, r.height + 2 * p};
  std::optional<CJson> color;
  if (op.color) color = check_color(*op.color, false);
  std::string id = b.fresh_id();
  CJson node = CJson::object({{"id", CJson::string(id)},
                              {"type", CJson::string("group")},
                              {"x", layout::int_number(r.x)},
                              {"y", layout::int_number(r.y)},
                              {"width", layout::int_number(r.width)},
                              {"height", layout::int_number(r.height)}});
  if (color) node.set("color", std::move(*color));
  if (op.label && !op.label->empty()) node.set("label", CJson::string(*op.label));
  size_t at = SIZE_MAX;
  // The group goes in just before its earliest member, so it precedes all of them in the node
  // list. Members at 4, 2 and 7 put the group at 2 and shift themselves to 5, 3 and 8, so the
  // indexes in `boxes` are stale after the insert.
  for (size_t m : members) at = std::min(at, boxes[m].index);
  CJson& nodes = nodes_mut(b.doc);
  nodes.items.insert(nodes.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
  b.created.push_back(id);
}

void ungroup(Board& b, const Ungroup& op) {
  auto r = find_element(b.doc, op.id);
  if (!r) refuse("no node has id " + op.id);
  if (r->kind == ElementRef::Edge) refuse(op.id + " is an edge, not a node");
  if (r->kind == ElementRef::Stroke) refuse(op.id + " is an ink stroke, not a node");
  // `find_element` has just reported a node at this index, which is why the node list is used
  // without a null check.
  const CJson* type = b.doc.get("nodes")->items[r->index].get("type");
  if (!type || !type->is_string() || type->text != "group") refuse(op.id + " is not a group");
  // Just the group's own id is handed over for removal; the nodes lying inside it are not named.
  remove_elements(b, {op.id}, {}, {});
}

void align(Board& b, const Align& op) {
  auto boxes = layout::node_boxes(b.doc);
  auto members = resolve_nodes(b.doc, boxes, op.ids);
  // Ids are resolved first, so an unknown id is refused even when there are too few members to
  // align.
  if (members.size() < 2) return;
  // Measured once from the rectangles as they were, so the order of the members does not affect
  // the result.
  Rect bb = bounding(boxes, members);
  std::vector<layout::Target> targets;
  for (size_t m : members) {
    Rect r = boxes[m].rect;
    switch (op.to) {
      case AlignTo::Left: r.x = bb.x; break;
      // Centers the box within the bounds: a width of 50 in bounds from 0 to 200 gives x = 75.
      case AlignTo::CenterX: r.x = bb.x + (bb.width - r.width) / 2; break;
      case AlignTo::Right: r.x = bb.x + bb.width - r.width; break;
      case AlignTo::Top: r.y = bb.y; break;
      case AlignTo::CenterY: r.y = bb.y + (bb.height - r.height) / 2; break;
      case AlignTo::Bottom: r.y = bb.y + bb.height - r.height; break;
    }
    targets.push_back({boxes[m].id, r});
  }
  for (const auto& id : layout::commit(b.doc, targets, false)) b.mark_changed(id);
}

void Board::distribute(const Distribute& op) {
  auto boxes = layout::node_boxes(doc);
  auto members = resolve_nodes(doc, boxes, op.ids);
  // The first and last boxes hold their places, so there is something to move only from three
  // members up.
  if (members.size() < 3) return;
  bool x = op.axis == Axis::X;
  auto along = [&](size_t m) { return x ? boxes[m].rect.x : boxes[m].rect.y; };
  auto across = [&](size_t m) { return x ? boxes[m].rect.y : boxes[m].rect.x; };
  auto extent = [&](size_t m) { return x ? boxes[m].rect.width : boxes[m].rect.height; };
  // Order comes from the leading edge, then the cross axis, then the place in the document, so the
  // order of the requested ids has no effect.
  std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t c) {
    int64_t pa = total_key(along(a)), pc = total_key(along(c));
    if (pa != pc) return pa < pc;
    int64_t qa = total_key(across(a)), qc = total_key(across(c));
    if (qa != qc) return qa < qc;
    return boxes[a].index < boxes[c].index;
  });
  double start = along(members.front());
  // This is the far edge of the last box in sorted order, which need not be the farthest edge of
  // all the boxes.
  double end = along(members.back()) + extent(members.back());
  double total = 0;
  for (size_t m : members) total += extent(m);
  // Widths 10, 20 and 10 at x = 0, 15 and 90 span 100 and fill 40, so the gap is 60 / 2 = 30 and
  // the boxes land at 0, 40 and 90. When the boxes need more room than the span, the gap is
  // negative and they overlap evenly.
  double gap = (end - start - total) / double(members.size() - 1);
  double cursor = start;
  std::vector<layout::Target> targets;
  for (size_t m : members) {
    Rect r = boxes[m].rect;
    (x ? r.x : r.y) = cursor;
    targets.push_back({boxes[m].id, r});
    cursor += extent(m) + gap;
  }
  for (const auto& id : layout::commit(doc, targets, false)) mark_changed(id);
}

void draw(Board& b, const Draw& op) {
  if (op.points.empty()) refuse("`points` is empty");
  // Pressure is all or nothing: a single [x, y] point makes the whole stroke one without pressure.
  bool all_three = true;
  for (const auto& p : op.points) {
    bool ok = p.size() == 2 || p.size() == 3;
    for (double v : p) ok = ok && std::isfinite(v);
    if (!ok) refuse("each point is [x, y] or [x, y, pressure], in finite numbers");
    all_three = all_three && p.size() == 3;
  }
  double ox = INFINITY, oy = INFINITY;
  for (const auto& p : op.points) {
    ox = std::min(ox, p[0]);
    oy = std::min(oy, p[1]);
  }
  // Rounding down gives a whole-number origin and keeps the offsets from being negative: a
  // smallest x of -3.5 gives origin -4 and offset 0.5.
  ox = std::floor(ox);
  oy = std::floor(oy);
  std::vector<ink::Point> pts;
  for (const auto& p : op.points)
    pts.push_back({p[0] - ox, p[1] - oy, all_three ? std::clamp(p[2], 0.0, 1.0) : 0.5});
  double size = op.size.value_or(4);
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(size > 0 && size <= 200)) refuse("`size` must be between 0 and 200");
  CJson color = check_color(op.color.value_or(""), true);
  std::string id = b.fresh_id();
  // `pen` and the point encoding must come from the same flag, because readers pass the stored
  // `pen` to `decode_points` to learn how the points are laid out.
  CJson stroke = CJson::object({{"id", CJson::string(id)},
                                {"tool", CJson::string(op.tool == InkTool::Highlighter ? "highlighter" : "pen")},
                                {"color", std::move(color)},
                                {"size", number_value(size)},
                                {"x", layout::int_number(ox)},
                                {"y", layout::int_number(oy)},
                                {"pen", CJson::boolean(all_three)},
                                {"points", CJson::string(ink::encode_points(pts, all_three))}});
  ink_mut(b.doc).items.push_back(std::move(stroke));
  b.created.push_back(id);
}

}  // namespace norv::canvas::ops
