// The update op: checked field changes of one node, edge or ink stroke, with the board's start
// node and portal back-references kept consistent.
#include <cmath>

#include "core/canvas/document/ink.hpp"
#include "core/canvas/edit/board.hpp"
#include "core/text/trim.hpp"

namespace norv::canvas::ops {

namespace {

std::string tick(std::string_view f) { return "`" + std::string(f) + "`"; }

bool blank(std::string_view s) { return text::trim_unicode_ws(s).empty(); }

// Infinities and NaN are refused along with non-numbers, so callers can round and compare the
// result without further checks.
double number_of(std::string_view f, const CJson& v) {
  auto d = v.as_f64();
  if (!d || !std::isfinite(*d)) refuse(tick(f) + " must be a number");
  return *d;
}
// Returns a reference into `v`, so it is good only while that value lives. Several callers use it
// purely for the type check and ignore the result.
const std::string& string_of(std::string_view f, const CJson& v) {
  if (!v.is_string()) refuse(tick(f) + " must be a string");
  return v.text;
}
bool bool_of(std::string_view f, const CJson& v) {
  if (!v.is_bool()) refuse(tick(f) + " must be true or false");
  return v.b;
}

// Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3. The
// addend is the largest double below 0.5, because adding a full 0.5 to 0.49999999999999994 would
// round up to 1 in the addition itself.
double rounded(double v) { return std::trunc(v + std::copysign(0.49999999999999994, v)); }

std::optional<std::string_view> legacy_of_current(std::string_view name) { return model::legacy_name(name); }

// `kind` is the node's own type text, and it is empty when the node has no string type, so such a
// node is refused for all kind-bound fields.
void require_kind(std::string_view field, std::string_view needs, const std::string& kind) {
  if (kind != needs) refuse(tick(field) + " belongs to " + std::string(needs) + " nodes, not " + kind + " nodes");
}

// Writes a node field under its current name: in place, over its legacy spelling, or appended.
void put_node_field(CJson& copy, const std::string& name, CJson value) {
  auto legacy = legacy_of_current(name);
  if (copy.find(name)) {
    copy.set(name, std::move(value));
    // The loop repeats because a key may occur more than once, and a leftover legacy spelling
    // would sit beside the new value.
    if (legacy)
      while (copy.remove(*legacy)) {
      }
    return;
  }
  if (legacy)
    if (auto at = copy.find(*legacy)) {
      // Replacing the whole member renames the field without moving it, so the order of the node's
      // fields is kept.
      copy.members[*at] = {name, std::move(value)};
      return;
    }
  copy.members.emplace_back(name, std::move(value));
}

// Three states, because an update that does not mention the start node must leave the metadata
// alone, while an explicit false may have to clear it.
enum class Start { NotGiven, Start, NotStart };

}  // namespace

// Maps legacy field names to current ones, so the checks that follow test one spelling. Other
// names come back unchanged.
std::string current_name(std::string_view name) {
  if (name == "autoResizeHeight") return "dynamicHeight";
  if (name == "sideRatio") return "ratio";
  if (name == "isCollapsed") return "collapsed";
  if (name == "portalToFile") return "portal";
  return std::string(name);
}

// Removes a field under both spellings, after refusing those the node cannot do without. Position
// and size are required for every kind, but content only for its own kind: `text` cannot be
// removed from a text node, yet can be from a file node.
void unset_node_field(CJson& copy, const std::string& kind, const std::string& name) {
  bool fixed = name == "x" || name == "y" || name == "width" || name == "height" ||
               (kind == "text" && name == "text") || (kind == "file" && name == "file") ||
               (kind == "link" && name == "url");
  if (fixed) refuse("a " + kind + " node needs " + tick(name));
  // One call may leave further members with the same key, so it repeats until nothing is left to
  // remove.
  while (copy.remove(name)) {
  }
  if (auto legacy = legacy_of_current(name))
    while (copy.remove(*legacy)) {
    }
}

namespace {

// Edits a copy, and reaches the document only once every field in `set` and `unset` has passed. A
// refusal halfway through therefore leaves the board as it was. The start node and the portal
// links involve more than this one node, so they are just noted in the loop and applied at the
// end.
void update_node(Board& b, size_t index, const std::string& id, const CJson* set, const std::vector<std::string>& unset) {
  CJson& original = b.doc.get("nodes")->items[index];
  CJson copy = original;
  std::string kind;
  if (const CJson* t = copy.get("type"); t && t->is_string()) kind = t->text;
  Start start = Start::NotGiven;
  bool portal = false;
  if (set)
    for (const auto& [key, value] : set->members) {
      std::string name = current_name(key);
      // A null value means removal, with the same rules as a name listed in `unset`.
      if (value.is_null()) {
        if (name == "isStartNode") start = Start::NotStart;
        unset_node_field(copy, kind, name);
        continue;
      }
      if (name == "x" || name == "y") {
        put_node_field(copy, name, layout::int_number(rounded(number_of(name, value))));
      } else if (name == "width" || name == "height") {
        double r = rounded(number_of(name, value));
        // Tested after rounding, so 0.5 becomes 1 and is accepted, while 0.4 becomes 0 and is
        // refused.
        if (r < 1) refuse(tick(name) + " must be at least 1");
        put_node_field(copy, name, layout::int_number(r));
      } else if (name == "text") {
        require_kind(name, "text", kind);
        string_of(name, value);
        put_node_field(copy, name, value);
      } else if (name == "file" || name == "url") {
        require_kind(name, name == "file" ? "file" : "link", kind);
        if (blank(string_of(name, value))) refuse(tick(name) + " cannot be empty");
        put_node_field(copy, name, value);
      } else if (name == "subpath") {
        require_kind(name, "file", kind);
        auto sp = normalize_subpath(string_of(name, value));
        // When normalizing leaves no subpath, the field is removed instead of being stored empty.
        if (sp) put_node_field(copy, name, CJson::string(*sp));
        else unset_node_field(copy, kind, name);
      } else if (name == "color") {
        put_node_field(copy, name, check_color(string_of(name, value), false));
      } else if (name == "label" || name == "background") {
        require_kind(name, "group", kind);
        string_of(name, value);
        put_node_field(copy, name, value);
      } else if (name == "backgroundStyle") {
        require_kind(name, "group", kind);
        const std::string& s = string_of(name, value);
        if (s != "cover" && s != "ratio" && s != "repeat") refuse("`backgroundStyle` must be cover, ratio or repeat");
        put_node_field(copy, name, value);
      } else if (name == "ratio") {
        // Only the sign and type are checked here; the value is stored as given, without rounding.
        if (number_of(name, value) <= 0) refuse("`ratio` must be positive");
        put_node_field(copy, name, value);
      } else if (name == "zIndex") {
        put_node_field(copy, name, number_value(number_of(name, value)));
      } else if (name == "portal" || name == "collapsed" || name == "dynamicHeight") {
        put_node_field(copy, name, CJson::boolean(bool_of(name, value)));
      } else if (name == "isStartNode") {
        // The choice is recorded in the board's metadata further down, so the node itself does not
        // keep the flag.
        start = bool_of(name, value) ? Start::Start : Start::NotStart;
        copy.remove("isStartNode");
      } else if (name == "styleAttributes") {
        if (auto merged = merge_style_attributes(copy.get("styleAttributes"), value, kind))
          put_node_field(copy, name, std::move(*merged));
      } else if (name == "interdimensionalEdges") {
        if (!value.is_array()) refuse("`interdimensionalEdges` must be an array");
        put_node_field(copy, name, value);
        portal = true;
      } else {
        // Fields not known here are stored unchecked, which lets a board carry extra data.
        put_node_field(copy, name, value);
      }
    }
  // Runs after `set`, so a name given in both ends up removed.
  for (const auto& u : unset) {
    std::string name = current_name(u);
    if (name == "isStartNode") start = Start::NotStart;
    unset_node_field(copy, kind, name);
  }
  // Compared as a whole, so setting a field to the value it already has neither rewrites the node
  // nor marks it changed.
  bool differs = !copy.eq(original);
  if (differs) nodes_mut(b.doc).items[index] = std::move(copy);
  bool start_changed = false;
  if (start != Start::NotGiven) {
    // Must be read before the loop below strips the `isStartNode` flags, so that the answer
    // reflects the board before this change.
    auto was = CanvasView(b.doc).start_node();
    bool was_start = was && *was == id;
    // Clears the flag on all nodes, leaving `metadata.startNode` as the place where the start is
    // recorded.
    for (CJson& n : nodes_mut(b.doc).items)
      if (n.is_object()) n.remove("isStartNode");
    if (start == Start::Start) {
      CJson* md = b.doc.get("metadata");
      // Missing or non-object metadata is replaced with a fresh object at the front of the
      // document. The pointer is fetched again afterwards, because the insert shifts the members.
      if (!md || !md->is_object()) {
        b.doc.remove("metadata");
        b.doc.members.insert(b.doc.members.begin(),
                             {"metadata", CJson::object({{"version", CJson::string("1.0-1.0")},
                                                         {"frontmatter", CJson::object()}})});
        md = b.doc.get("metadata");
      }
      md->set("startNode", CJson::string(id));
      start_changed = !was_start;
    } else if (was_start) {
      if (CJson* md = b.doc.get("metadata"); md && md->is_object()) md->remove("startNode");
      start_changed = true;
    }
  }
  // Replacing a node's `interdimensionalEdges` makes the back-references to it out of date, so its
  // entry is dropped from every node that has one. A container left empty goes too, and `back`
  // must not be used after that.
  if (portal)
    for (CJson& n : nodes_mut(b.doc).items) {
      CJson* back = n.get("edgesToNodeFromPortal");
      if (!back || !back->is_object()) continue;
      back->remove(id);
      if (back->members.empty()) n.remove("edgesToNodeFromPortal");
    }
  // A change of start node counts as a change to this node even if none of its own fields differ.
  if (differs || start_changed) b.mark_changed(id);
}

// Works on a copy like `update_node`, but takes field names exactly as given, with no legacy
// spellings.
void update_edge(Board& b, size_t index, const std::string& id, const CJson* set, const std::vector<std::string>& unset) {
  CJson& original = b.doc.get("edges")->items[index];
  CJson copy = original;
  if (set)
    for (const auto& [name, value] : set->members) {
      if (value.is_null()) {
        if (name == "fromNode" || name == "toNode") refuse("an edge needs " + tick(name));
        copy.remove(name);
        continue;
      }
      if (name == "fromNode" || name == "toNode") {
        const std::string& target = string_of(name, value);
        // An edge may point only at a node that exists now, so each new end is looked up before it
        // is stored.
        auto r = find_element(b.doc, target);
        if (!r) refuse("no node has id " + target);
        if (r->kind == ElementRef::Edge) refuse(target + " is an edge, not a node");
        if (r->kind == ElementRef::Stroke) refuse(target + " is an ink stroke, not a node");
        copy.set(name, value);
      } else if (name == "fromSide" || name == "toSide") {
        const std::string& s = string_of(name, value);
        if (s != "top" && s != "right" && s != "bottom" && s != "left")
          refuse(tick(name) + " must be top, right, bottom or left");
        copy.set(name, value);
      } else if (name == "fromFloating" || name == "toFloating") {
        copy.set(name, CJson::boolean(bool_of(name, value)));
      } else if (name == "fromEnd" || name == "toEnd") {
        const std::string& s = string_of(name, value);
        if (s != "none" && s != "arrow") refuse(tick(name) + " must be none or arrow");
        // The default ends are stored by leaving the field out: no arrow at the start, an arrow at
        // the end. Setting `toEnd` to arrow therefore removes the field, and the flowchart view
        // reads its absence the same way.
        if (s == (name == "fromEnd" ? "none" : "arrow")) copy.remove(name);
        else copy.set(name, value);
      } else if (name == "color") {
        copy.set(name, check_color(string_of(name, value), false));
      } else if (name == "label") {
        string_of(name, value);
        copy.set(name, value);
      } else if (name == "styleAttributes") {
        if (auto merged = merge_style_attributes(copy.get("styleAttributes"), value, std::nullopt))
          copy.set(name, std::move(*merged));
      } else {
        copy.set(name, value);
      }
    }
  for (const auto& name : unset) {
    if (name == "fromNode" || name == "toNode") refuse("an edge needs " + tick(name));
    copy.remove(name);
  }
  const CJson* from = copy.get("fromNode");
  const CJson* to = copy.get("toNode");
  // Judged on the finished pair, not after each field, so A -> B can be reversed in one update
  // although it passes through B -> B on the way. An edge with neither end is refused here too.
  if ((!from && !to) || (from && to && from->eq(*to))) refuse("an edge cannot connect a node to itself");
  if (!copy.eq(original)) {
    edges_mut(b.doc).items[index] = std::move(copy);
    b.mark_changed(id);
  }
}

void update_stroke(Board& b, size_t index, const std::string& id, const CJson* set,
                   const std::vector<std::string>& unset) {
  const CJson& original = ink_strokes(b.doc)[index];
  CJson copy = original;
  // The fields a stroke cannot lose, whether by a null in `set` or by `unset`. `opacity` is not
  // among them, so it can be removed.
  auto fixed = [](const std::string& n) {
    return n == "x" || n == "y" || n == "pen" || n == "tool" || n == "size" || n == "color" || n == "points";
  };
  if (set)
    for (const auto& [name, value] : set->members) {
      if (value.is_null()) {
        if (fixed(name)) refuse("a stroke needs " + tick(name));
        copy.remove(name);
        continue;
      }
      if (name == "x" || name == "y") {
        copy.set(name, layout::int_number(rounded(number_of(name, value))));
      } else if (name == "pen") {
        copy.set(name, CJson::boolean(bool_of(name, value)));
      } else if (name == "tool") {
        const std::string& s = string_of(name, value);
        if (s != "pen" && s != "highlighter") refuse("`tool` must be pen or highlighter");
        copy.set(name, value);
      } else if (name == "size") {
        double d = number_of(name, value);
        if (!(d > 0 && d <= 200)) refuse("`size` must be between 0 and 200");
        copy.set(name, number_value(d));
      } else if (name == "opacity") {
        double d = number_of(name, value);
        if (!(d >= 0 && d <= 1)) refuse("`opacity` must be between 0 and 1");
        copy.set(name, number_value(d));
      } else if (name == "color") {
        copy.set(name, check_color(string_of(name, value), true));
      } else if (name == "points") {
        // Only the type is checked at this point. Decoding waits until the final `pen` is known,
        // since `pen` may come later in the same update.
        string_of(name, value);
        copy.set(name, value);
      } else {
        copy.set(name, value);
      }
    }
  for (const auto& name : unset) {
    if (fixed(name)) refuse("a stroke needs " + tick(name));
    copy.remove(name);
  }
  const CJson* pts = copy.get("points");
  const CJson* pen = copy.get("pen");
  // A trial decode whose result is thrown away. It runs on every stroke update, because changing
  // `pen` alone alters how the existing points are read. Points that are missing or not a string
  // are tried as empty text, and a missing `pen` counts as false.
  try {
    ink::decode_points(pts && pts->is_string() ? std::string_view(pts->text) : std::string_view(),
                       pen && pen->is_bool() && pen->b);
  } catch (const Error& e) {
    refuse("`points` does not decode: " + error_text(e));
  }
  if (!copy.eq(original)) {
    ink_mut(b.doc).items[index] = std::move(copy);
    b.mark_changed(id);
  }
}

}  // namespace

// Finds the element by id, rejects reserved names and hands over to the updater for its kind. The
// reserved names are checked across both `set` and `unset` before any updater runs.
void update(Board& b, const std::string& id, const std::optional<CJson>& set, const std::vector<std::string>& unset) {
  auto r = find_element(b.doc, id);
  if (!r) refuse("no node, edge or stroke has id " + id);
  if (set && !set->is_object()) refuse("`set` must be an object of fields");
  auto reserved = [](const std::string& name) {
    if (name == "id") refuse("`id` cannot change");
    if (name == "type") refuse("`type` cannot change; delete the node and add a new one");
    if (name == "norv") refuse("`norv` is maintained by norv, not set by ops");
  };
  if (set)
    for (const auto& m : set->members) reserved(m.first);
  for (const auto& u : unset) reserved(u);
  // An empty request does nothing, but an unknown id has already been refused by then.
  if ((!set || set->members.empty()) && unset.empty()) return;
  const CJson* s = set ? &*set : nullptr;
  switch (r->kind) {
    case ElementRef::Node: update_node(b, r->index, id, s, unset); break;
    case ElementRef::Edge: update_edge(b, r->index, id, s, unset); break;
    case ElementRef::Stroke: update_stroke(b, r->index, id, s, unset); break;
  }
}

}  // namespace norv::canvas::ops
