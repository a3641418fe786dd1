// The node and edge ops: add_node, delete, move, move_to, connect, disconnect, and the removal
// and move steps other ops share.
#include <cmath>

#include "core/canvas/edit/board.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"

namespace norv::canvas::ops {

namespace {

// Adds, removes, moves and connects elements on the working copy. Handlers check their input first
// and then change the board. Deletions are sorted by element kind and meet in remove_elements,
// while both kinds of move become MoveRequests that move_elements turns into target boxes for
// layout::commit. The outcome is kept in the Board's created, changed and deleted lists, which
// later ops of the same run also adjust.
std::string_view kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::Text: return "text";
    case NodeKind::File: return "file";
    case NodeKind::Link: return "link";
    case NodeKind::Group: return "group";
    case NodeKind::Other: break;
  }
  return "";
}

std::string_view side_name(Side s) {
  switch (s) {
    case Side::Top: return "top";
    case Side::Right: return "right";
    case Side::Bottom: return "bottom";
    case Side::Left: return "left";
  }
  return "";
}

bool lowercase_hex16(std::string_view s) { return s.size() == 16 && text::is_lower_hex(s); }

// Rounded half away from zero, as the node members are written.
double rounded(double v) { return std::trunc(v + std::copysign(0.49999999999999994, v)); }

// Rounds before comparing, so 0.5 becomes 1 and is accepted while 0.4 becomes 0 and is refused.
// The default goes through the same checks as a given value.
double size_field(std::string_view name, const std::optional<double>& given, double dflt) {
  double v = finite(name, given.value_or(dflt));
  double r = rounded(v);
  if (r < 1) refuse("`" + std::string(name) + "` must be at least 1");
  return r;
}

// Returns quietly for a node; the other outcomes are told apart so the message says what the id
// really belongs to.
void refuse_not_node(const CJson& doc, std::string_view id) {
  auto r = find_element(doc, id);
  if (!r) refuse("no node has id " + std::string(id));
  if (r->kind == ElementRef::Edge) refuse(std::string(id) + " is an edge, not a node");
  if (r->kind == ElementRef::Stroke) refuse(std::string(id) + " is an ink stroke, not a node");
}

}  // namespace

// Returns the value so that the check can wrap the place where the number is used.
double finite(std::string_view field, double v) {
  if (!std::isfinite(v)) refuse("`" + std::string(field) + "` must be a finite number");
  return v;
}

// " Intro " becomes "#Intro" and "#Intro" stays as it is. Blank text or a lone "#" means no
// subpath.
std::optional<std::string> normalize_subpath(std::string_view s) {
  std::string_view t = text::trim_unicode_ws(s);
  if (t.empty() || t == "#") return std::nullopt;
  if (t.front() == '#') return std::string(t);
  return "#" + std::string(t);
}

// Reserves an explicit id just as fresh_id reserves a drawn one, so a later op in the list can
// neither draw nor claim it. Uppercase hex is refused, not converted.
std::string take_id(Board& b, const std::optional<std::string>& given) {
  if (!given) return b.fresh_id();
  if (!lowercase_hex16(*given)) refuse("id " + string_literal(*given) + " must be 16 lowercase hex characters");
  if (b.used_ids.count(*given)) refuse("id " + *given + " is already on the board");
  b.used_ids.insert(*given);
  return *given;
}

// Everything is checked and the position settled before the id is taken and the node inserted.
// Coordinates come either as a pair or from place, which needs the final width and height, so the
// sizes are worked out first.
void add_node(Board& b, const AddNode& op) {
  // Ties each optional field to the one kind that may carry it. A field given for another kind is
  // refused even if its text is empty.
  struct KindField {
    const std::optional<std::string>* value;
    std::string_view name;
    NodeKind owner;
  };
  for (const KindField& f : {KindField{&op.text, "text", NodeKind::Text}, KindField{&op.file, "file", NodeKind::File},
                             KindField{&op.subpath, "subpath", NodeKind::File}, KindField{&op.url, "url", NodeKind::Link},
                             KindField{&op.label, "label", NodeKind::Group}})
    if (*f.value && f.owner != op.kind)
      refuse("`" + std::string(f.name) + "` belongs to " + std::string(kind_name(f.owner)) + " nodes, not " +
             std::string(kind_name(op.kind)) + " nodes");
  std::optional<std::string> subpath;
  if (op.kind == NodeKind::File) {
    if (!op.file || text::trim_unicode_ws(*op.file).empty()) refuse("a file node needs `file`, a vault path");
    if (op.subpath) subpath = normalize_subpath(*op.subpath);
  }
  if (op.kind == NodeKind::Link && (!op.url || text::trim_unicode_ws(*op.url).empty()))
    refuse("a link node needs `url`");
  std::optional<CJson> color;
  if (op.color) color = check_color(*op.color, false);
  std::string type(kind_name(op.kind));
  std::optional<CJson> style;
  if (op.style) style = merge_style_attributes(nullptr, *op.style, type);

  // Rows of width and height are picked by the numeric value of NodeKind, so reordering that enum
  // would change the default sizes.
  static const double kDefaults[4][2] = {{260, 60}, {400, 400}, {400, 240}, {400, 300}};
  const double* d = kDefaults[static_cast<int>(op.kind)];
  double w = size_field("width", op.width, d[0]);
  double h = size_field("height", op.height, d[1]);

  double x, y;
  if (op.x && op.y) {
    if (op.near || op.inside) refuse("give `x` and `y`, or `near`/`inside`, not both");
    x = rounded(finite("x", *op.x));
    y = rounded(finite("y", *op.y));
  } else if (op.x || op.y) {
    refuse("give both `x` and `y`, or neither");
  } else {
    Rect r = place(b, op.near, op.inside, w, h);
    x = r.x;
    y = r.y;
  }
  std::string id = take_id(b, op.id);

  CJson node = CJson::object({{"id", CJson::string(id)}, {"type", CJson::string(type)}});
  if (op.kind == NodeKind::Text) node.set("text", CJson::string(op.text.value_or("")));
  if (op.kind == NodeKind::File) {
    node.set("file", CJson::string(*op.file));
    if (subpath) node.set("subpath", CJson::string(*subpath));
  }
  if (op.kind == NodeKind::Link) node.set("url", CJson::string(*op.url));
  if (style) node.set("styleAttributes", std::move(*style));
  node.set("x", layout::int_number(x));
  node.set("y", layout::int_number(y));
  node.set("width", layout::int_number(w));
  node.set("height", layout::int_number(h));
  if (color) node.set("color", std::move(*color));
  if (op.kind == NodeKind::Group && op.label && !op.label->empty()) node.set("label", CJson::string(*op.label));

  if (op.kind == NodeKind::Group) {
    // Drawn under its members: before the first node it encloses.
    auto boxes = layout::node_boxes(b.doc);
    std::optional<size_t> at;
    for (const auto& n : boxes) {
      // Shared borders count as enclosed.
      bool within = x <= n.rect.x && y <= n.rect.y && x + w >= n.rect.x + n.rect.width && y + h >= n.rect.y + n.rect.height;
      // A group of equal or larger area is not treated as a member. A new 400 by 300 group exactly
      // over an existing one of that size therefore does not go beneath it on that account.
      if (!within || (n.group && n.rect.width * n.rect.height >= w * h)) continue;
      // Keeps the lowest array position, which puts the new group before every member and not just
      // the first one met.
      if (!at || n.index < *at) at = n.index;
    }
    CJson& nodes = nodes_mut(b.doc);
    if (at) nodes.items.insert(nodes.items.begin() + static_cast<std::ptrdiff_t>(*at), std::move(node));
    else nodes.items.push_back(std::move(node));
  } else {
    nodes_mut(b.doc).items.push_back(std::move(node));
  }
  b.created.push_back(id);
}

// Removes the given elements and the edges attached to removed nodes, then settles the id lists.
// The sets must already be sorted by kind, because each one is matched only against its own array.
void remove_elements(Board& b, const ids::IdSet& nodes, const ids::IdSet& edges, const ids::IdSet& strokes) {
  std::vector<std::string> removed;
  auto id_in = [](const CJson& e, const ids::IdSet& set) {
    const std::string* id = element_id(e);
    return id && set.count(*id);
  };
  auto end_in = [&](const CJson& e, std::string_view key) {
    const CJson* v = e.get(key);
    return v && v->is_string() && nodes.count(v->text);
  };
  // Rebuilds the array from the survivors in their old order and notes the id of each dropped
  // element, which is how edges removed along with a node get reported too.
  auto filter = [&](CJson& arr, const auto& drop) {
    std::vector<CJson> kept;
    for (CJson& e : arr.items) {
      if (drop(e)) {
        if (const std::string* id = element_id(e)) removed.push_back(*id);
      } else {
        kept.push_back(std::move(e));
      }
    }
    arr.items = std::move(kept);
  };
  if (!nodes.empty()) filter(nodes_mut(b.doc), [&](const CJson& e) { return id_in(e, nodes); });
  // Removing nodes also calls for a pass over the edges. The find keeps edges_mut from adding an
  // empty array to a board that has none.
  if ((!nodes.empty() || !edges.empty()) && b.doc.find("edges"))
    filter(edges_mut(b.doc), [&](const CJson& e) {
      return id_in(e, edges) || end_in(e, "fromNode") || end_in(e, "toNode");
    });
  if (!strokes.empty()) {
    filter(ink_mut(b.doc), [&](const CJson& e) { return id_in(e, strokes); });
    // Tells apply to drop the ink list if this emptied it.
    b.ink_touched = true;
  }
  for (const std::string& id : removed) {
    // An element both created and removed in this run leaves no trace in the report, because the
    // original board never had it. Any other moves from changed to deleted.
    auto c = std::find(b.created.begin(), b.created.end(), id);
    if (c != b.created.end()) {
      b.created.erase(c);
      continue;
    }
    b.changed.erase(std::remove(b.changed.begin(), b.changed.end(), id), b.changed.end());
    if (std::find(b.deleted.begin(), b.deleted.end(), id) == b.deleted.end()) b.deleted.push_back(id);
  }
  // Keeps the board's metadata from naming a start node that is gone.
  if (!nodes.empty())
    if (CJson* md = b.doc.get("metadata"); md && md->is_object())
      if (const CJson* s = md->get("startNode"); s && s->is_string() && nodes.count(s->text)) md->remove("startNode");
}

// All ids are looked up before anything is removed, so a list may name a node together with one of
// its edges. Looking up while deleting would refuse the edge, as it would have gone with the node.
// Repeated ids collapse in the sets.
void delete_op(Board& b, const Delete& op) {
  ids::IdSet nodes, edges, strokes;
  for (const auto& id : op.ids) {
    auto r = find_element(b.doc, id);
    if (!r) refuse("no node, edge or stroke has id " + id);
    (r->kind == ElementRef::Node ? nodes : r->kind == ElementRef::Edge ? edges : strokes).insert(id);
  }
  remove_elements(b, nodes, edges, strokes);
}

void disconnect(Board& b, const Disconnect& op) {
  ids::IdSet edges;
  for (const auto& id : op.ids) {
    auto r = find_element(b.doc, id);
    if (!r) refuse("no node, edge or stroke has id " + id);
    if (r->kind != ElementRef::Edge) refuse(id + " is not an edge");
    edges.insert(id);
  }
  remove_elements(b, {}, edges, {});
}

// Resolves every request against the positions before the move and commits them together. With
// `to` set, x and y are a destination; otherwise they are an offset. A node at x 100 sent to 250
// gets a dx of 150.
void move_elements(Board& b, const std::vector<MoveRequest>& requests) {
  auto boxes = layout::node_boxes(b.doc);
  auto strokes = layout::stroke_boxes(b.doc);
  std::vector<layout::Target> targets;
  for (const auto& rq : requests) {
    auto node = std::find_if(boxes.begin(), boxes.end(), [&](const layout::NodeBox& n) { return n.id == rq.id; });
    if (node != boxes.end()) {
      double dx = rq.to ? rq.x - node->rect.x : rq.x, dy = rq.to ? rq.y - node->rect.y : rq.y;
      targets.push_back({rq.id, Rect{node->rect.x + dx, node->rect.y + dy, node->rect.width, node->rect.height}});
      continue;
    }
    auto st = std::find_if(strokes.begin(), strokes.end(), [&](const layout::StrokeBox& s) { return s.id == rq.id; });
    if (st != strokes.end()) {
      // A stroke's destination is measured from its own x and y, which may differ from its box.
      // With x 10 and box left 8, moving to 50 gives dx 40 and a box left of 48.
      double dx = rq.to ? rq.x - st->x : rq.x, dy = rq.to ? rq.y - st->y : rq.y;
      targets.push_back({rq.id, Rect{st->rect.x + dx, st->rect.y + dy, st->rect.width, st->rect.height}});
      continue;
    }
    // Edges have no position of their own to move, so they get a message that says so instead of
    // being reported as unknown.
    auto r = find_element(b.doc, rq.id);
    if (r && r->kind == ElementRef::Edge) refuse(rq.id + " is an edge; edges follow their nodes");
    refuse("no node, edge or stroke has id " + rq.id);
  }
  // Only the ids that commit returns are marked as changed, not every id requested.
  for (const auto& id : layout::commit(b.doc, targets, false)) b.mark_changed(id);
}

void move(Board& b, const Move& op) {
  double dx = finite("dx", op.dx), dy = finite("dy", op.dy);
  std::vector<MoveRequest> rq;
  for (const auto& id : op.ids) rq.push_back({id, false, dx, dy});
  move_elements(b, rq);
}

void move_to(Board& b, const MoveTo& op) {
  double x = finite("x", op.x), y = finite("y", op.y);
  move_elements(b, {{op.id, true, x, y}});
}

// Both ends must already be nodes on the working copy, which includes nodes added by earlier ops
// in the list. As with flowchart edges, only ends that differ from the default are written: an
// arrow at the start or none at the target.
void connect(Board& b, const Connect& op) {
  refuse_not_node(b.doc, op.from);
  refuse_not_node(b.doc, op.to);
  if (op.from == op.to) refuse("an edge cannot connect a node to itself");
  std::optional<CJson> color;
  if (op.color) color = check_color(*op.color, false);
  std::optional<CJson> style;
  // The missing node type selects the edge table, so `path` and `arrow` are checked here and
  // `shape` is not.
  if (op.style) style = merge_style_attributes(nullptr, *op.style, std::nullopt);
  std::string id = take_id(b, op.id);
  CJson edge = CJson::object({{"id", CJson::string(id)}, {"fromNode", CJson::string(op.from)}});
  if (op.from_side) edge.set("fromSide", CJson::string(std::string(side_name(*op.from_side))));
  if (op.from_end == EdgeEnd::Arrow) edge.set("fromEnd", CJson::string("arrow"));
  edge.set("toNode", CJson::string(op.to));
  if (op.to_side) edge.set("toSide", CJson::string(std::string(side_name(*op.to_side))));
  if (op.to_end == EdgeEnd::None) edge.set("toEnd", CJson::string("none"));
  if (color) edge.set("color", std::move(*color));
  if (op.label && !op.label->empty()) edge.set("label", CJson::string(*op.label));
  if (style) edge.set("styleAttributes", std::move(*style));
  edges_mut(b.doc).items.push_back(std::move(edge));
  b.created.push_back(id);
}

}  // namespace norv::canvas::ops
