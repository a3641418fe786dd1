// The read-only view of a board's nodes, edges and strokes, borrowed from the board value.
#include "core/canvas/document/model.hpp"

#include "core/text/hex.hpp"

namespace norv::canvas {

namespace model {

namespace {

// Turns a parsed board into small views of its nodes, edges and ink strokes. The CanvasView
// constructor walks the three arrays and hands each item to node_view, edge_view or stroke_view,
// dropping those that come back as none. The views keep pointers and string views into the board
// value, so that value must outlive them and must not be changed while they are in use. Colors,
// sides and most optional members are looked up in the value on each call; start_node works from
// the lists built by the constructor.
std::optional<Side> side_of(const CJson* v) {
  if (!v || !v->is_string()) return std::nullopt;
  if (v->text == "top") return Side::Top;
  if (v->text == "right") return Side::Right;
  if (v->text == "bottom") return Side::Bottom;
  if (v->text == "left") return Side::Left;
  return std::nullopt;
}


}  // namespace

// Maps a key to the other spelling NodeView::field tries second, so "sideRatio" is looked up only
// when "ratio" is absent. The results are literals and stay valid.
std::optional<std::string_view> legacy_name(std::string_view key) {
  if (key == "dynamicHeight") return "autoResizeHeight";
  if (key == "ratio") return "sideRatio";
  if (key == "collapsed") return "isCollapsed";
  if (key == "portal") return "portalToFile";
  return std::nullopt;
}

std::optional<double> number_member(const CJson& element, std::string_view key) {
  const CJson* v = element.get(key);
  return v ? v->as_f64() : std::nullopt;
}

// A preset is exactly one character from 1 to 6, so "3" gives the int 3 while "7" and "12" give
// none.
std::optional<Color> color_of(const CJson& element) {
  const CJson* v = element.get("color");
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& t = v->text;
  if (t.size() == 1 && t[0] >= '1' && t[0] <= '6') return Color{t[0] - '0'};
  // The sizes count the '#', so 3, 4, 6 or 8 hex digits pass. The text is stored as written:
  // "#ABC" and "#abc" are different Colors.
  if (!t.empty() && t[0] == '#' && (t.size() == 4 || t.size() == 5 || t.size() == 7 || t.size() == 9)) {
    for (size_t i = 1; i < t.size(); ++i)
      if (norv::text::hex_digit(t[i]) < 0) return std::nullopt;
    return Color{t};
  }
  return std::nullopt;
}

// Returns none for a value equal to its default as well as for a missing one, so a caller can't
// tell the two apart. A name without a listed default comes back with whatever string it holds.
std::optional<std::string> style_attr(const CJson& element, std::string_view name) {
  const CJson* sa = element.get("styleAttributes");
  if (!sa || !sa->is_object()) return std::nullopt;
  const CJson* v = sa->get(name);
  if (!v || !v->is_string()) return std::nullopt;
  static const std::pair<std::string_view, std::string_view> defaults[] = {
      {"shape", "rectangle"}, {"border", "solid"},    {"path", "solid"},
      {"arrow", "triangle"},  {"textAlign", "left"}, {"pathfindingMethod", "bezier"}};
  for (const auto& [k, d] : defaults)
    if (k == name && v->text == d) return std::nullopt;
  return v->text;
}

// The stamp depends on "by" alone: without a string there, a valid "at" is ignored, while a
// missing "at" still gives a stamp.
std::optional<EditStamp> edit_stamp(const CJson& element) {
  const CJson* n = element.get("norv");
  if (!n || !n->is_object()) return std::nullopt;
  const CJson* by = n->get("by");
  if (!by || !by->is_string()) return std::nullopt;
  return EditStamp{by->text, number_member(*n, "at")};
}

// Only an object with a string id is required; the id may be empty or repeated, as neither is
// checked here.
std::optional<NodeView> node_view(const CJson& e, size_t index) {
  if (!e.is_object()) return std::nullopt;
  const CJson* id = e.get("id");
  if (!id || !id->is_string()) return std::nullopt;
  NodeView n;
  n.obj = &e;
  n.id = id->text;
  n.index = index;
  const CJson* type = e.get("type");
  // type_text is set before the comparison, so an unknown type stays Other but keeps its own text,
  // while a missing type leaves it empty.
  if (type && type->is_string()) {
    n.type_text = type->text;
    if (type->text == "text") n.kind = NodeKind::Text;
    else if (type->text == "file") n.kind = NodeKind::File;
    else if (type->text == "link") n.kind = NodeKind::Link;
    else if (type->text == "group") n.kind = NodeKind::Group;
  }
  n.rect = {number_member(e, "x").value_or(0), number_member(e, "y").value_or(0),
            number_member(e, "width").value_or(0), number_member(e, "height").value_or(0)};
  return n;
}

// Both ends must be strings, but they aren't matched against the nodes, so an edge may name a node
// that is not on the board.
std::optional<EdgeView> edge_view(const CJson& e, size_t index) {
  if (!e.is_object()) return std::nullopt;
  const CJson* id = e.get("id");
  const CJson* from = e.get("fromNode");
  const CJson* to = e.get("toNode");
  if (!id || !id->is_string() || !from || !from->is_string() || !to || !to->is_string()) return std::nullopt;
  return EdgeView{&e, id->text, from->text, to->text, index};
}

std::optional<StrokeView> stroke_view(const CJson& e, size_t index) {
  if (!e.is_object()) return std::nullopt;
  const CJson* id = e.get("id");
  if (!id || !id->is_string()) return std::nullopt;
  StrokeView s;
  s.obj = &e;
  s.id = id->text;
  s.index = index;
  const CJson* tool = e.get("tool");
  s.highlighter = tool && tool->is_string() && tool->text == "highlighter";
  s.color = color_of(e);
  // The default replaces only a missing or unreadable number; a stored 0 or negative size passes
  // through.
  s.size = number_member(e, "size").value_or(4);
  s.x = number_member(e, "x").value_or(0);
  s.y = number_member(e, "y").value_or(0);
  const CJson* pen = e.get("pen");
  s.pen = pen && pen->is_bool() && pen->b;
  const CJson* pts = e.get("points");
  if (pts && pts->is_string()) s.points = pts->text;
  // Stays optional so that an absent opacity differs from a stored 0.
  s.opacity = number_member(e, "opacity");
  return s;
}

}  // namespace model

// A result always holds a non-null pointer. A member stored as JSON null counts as present and
// hides the other spelling.
std::optional<const CJson*> NodeView::field(std::string_view key) const {
  if (!obj || !obj->is_object()) return std::nullopt;
  if (const CJson* v = obj->get(key)) return v;
  if (auto legacy = model::legacy_name(key))
    if (const CJson* v = obj->get(*legacy)) return v;
  return std::nullopt;
}

std::optional<Color> NodeView::color() const { return model::color_of(*obj); }

// "cover" stands for a missing, unknown or literally stored "cover" value alike.
std::string_view NodeView::background_style() const {
  const CJson* v = obj->get("backgroundStyle");
  if (v && v->is_string() && (v->text == "ratio" || v->text == "repeat")) return v->text;
  return "cover";
}

std::optional<Color> EdgeView::color() const { return model::color_of(*obj); }
std::optional<Side> EdgeView::from_side() const { return model::side_of(obj->get("fromSide")); }
std::optional<Side> EdgeView::to_side() const { return model::side_of(obj->get("toSide")); }

// On a board that is not an object, doc is still set, the lists stay empty and metadata stays
// null.
CanvasView::CanvasView(const CJson& board) : doc(&board) {
  if (!board.is_object()) return;
  // The index passed on is the place in the board's array, not in this list: if item 0 is dropped,
  // nodes[0].index is 1.
  if (const CJson* ns = board.get("nodes"); ns && ns->is_array())
    for (size_t i = 0; i < ns->items.size(); ++i)
      if (auto v = model::node_view(ns->items[i], i)) nodes.push_back(*v);
  if (const CJson* es = board.get("edges"); es && es->is_array())
    for (size_t i = 0; i < es->items.size(); ++i)
      if (auto v = model::edge_view(es->items[i], i)) edges.push_back(*v);
  if (const CJson* nv = board.get("norv"); nv && nv->is_object())
    if (const CJson* ink = nv->get("ink"); ink && ink->is_array())
      for (size_t i = 0; i < ink->items.size(); ++i)
        if (auto v = model::stroke_view(ink->items[i], i)) strokes.push_back(*v);
  if (const CJson* md = board.get("metadata"); md && md->is_object()) metadata = md;
}

// A string in metadata wins even when no node has that id. Otherwise the first listed node whose
// isStartNode is exactly true is taken.
std::optional<std::string_view> CanvasView::start_node() const {
  if (metadata)
    if (const CJson* s = metadata->get("startNode"); s && s->is_string()) return std::string_view(s->text);
  for (const auto& n : nodes)
    if (const CJson* f = n.obj->get("isStartNode"); f && f->is_bool() && f->b) return n.id;
  return std::nullopt;
}

}  // namespace norv::canvas
