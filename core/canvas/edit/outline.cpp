// The outline, JSON and flowchart views of a board, the board-path check and the region reader.
#include "core/canvas/edit/outline.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/ink.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/edit/file.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/canvas/layout/nesting.hpp"
#include "core/error.hpp"
#include "core/json/write.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"

namespace norv::canvas {


namespace {

std::string integer(double v) { return canvas::layout::int_number(v).text; }

// The first `limit` scalar values and "…" when the text is longer.
std::string cut(std::string_view s, size_t limit) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < limit) {
    // The step is at least one byte, so the loop advances even if the length comes back as zero.
    // The limit counts characters, not bytes: "héllo" with limit 2 becomes "hé…".
    i += std::max<size_t>(1, text::utf8_len(s, i));
    ++n;
  }
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "…";
}

// A null object, a missing key and a non-string value all read as empty text. The view points into
// the object, so it must not outlive it.
std::string_view str_member(const CJson* obj, std::string_view key) {
  const CJson* v = obj ? obj->get(key) : nullptr;
  return v && v->is_string() ? std::string_view(v->text) : std::string_view();
}

// Edges count as inside, so a box ending at x = 10 overlaps a region starting at x = 10.
bool overlaps(const Rect& r, const Rect& g) {
  return r.x + r.width >= g.x && r.x <= g.x + g.width && r.y + r.height >= g.y && r.y <= g.y + g.height;
}

size_t point_count(std::string_view points, bool pen) {
  try {
    return canvas::ink::decode_points(points, pen).size();
  } catch (const Error&) {
    // Points that do not decode count as zero, so one bad stroke does not stop the whole outline.
    return 0;
  }
}

std::string_view type_name(const canvas::NodeView& n) {
  switch (n.kind) {
    case NodeKind::Text: return "text";
    case NodeKind::File: return "file";
    case NodeKind::Link: return "link";
    case NodeKind::Group: return "group";
    default: return n.type_text;
  }
}

// Replaces each character other than an ASCII letter or digit with one underscore, however many
// bytes it takes: "a-é" becomes "a__".
std::string mermaid_id(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size();) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    out += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
    i += std::max<size_t>(1, text::utf8_len(id, i));
  }
  // `end` closes a subgraph in Mermaid, so as a node id it would break the chart; "End" becomes
  // "n_End". The prefix also gives an empty id a usable name.
  if (out.empty() || text::ascii_iequal(out, "end")) out = "n_" + out;
  return out;
}

// Splits the label on white space and joins the words with single spaces, so line breaks cannot
// end the Mermaid line early.
std::string mermaid_label(std::string_view label) {
  std::string joined;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  for (size_t i = 0; i < label.size();) {
    uint32_t cp = 0;
    size_t n = std::max<size_t>(1, text::decode_utf8(label, i, cp));
    if (text::is_white_space(cp)) flush();
    else word.append(label.substr(i, n));
    i += n;
  }
  flush();
  // Cut before quotes are escaped, so the cut cannot land in the middle of a `#quot;`.
  std::string c = cut(joined, 120);
  std::string out = "\"";
  for (char ch : c) {
    if (ch == '"') out += "#quot;";
    else out += ch;
  }
  return out + "\"";
}

// Picks the brackets that Mermaid uses for the node's shape. A missing or unlisted shape gets the
// plain rectangle. The label must arrive already quoted.
std::string mermaid_box(const canvas::NodeView& n, const std::string& id, const std::string& label) {
  auto shape = canvas::model::style_attr(*n.obj, "shape");
  std::string_view open = "[", close = "]";
  if (shape == "pill") open = "([", close = "])";
  else if (shape == "circle") open = "((", close = "))";
  else if (shape == "diamond") open = "{", close = "}";
  else if (shape == "database") open = "[(", close = ")]";
  else if (shape == "parallelogram") open = "[/", close = "/]";
  else if (shape == "predefined-process") open = "[[", close = "]]";
  return id + std::string(open) + label + std::string(close);
}

// Past this depth the indent stops growing: the subgraph and end lines carry the nesting, and a
// board nested a hundred thousand deep would otherwise print gigabytes of spaces.
constexpr size_t kMermaidIndentDepth = 32;

// Groups and their members, each level's nodes in list order, children right after their
// group's subgraph line. The walk keeps its own stack, since a board may nest groups as deep as
// it has nodes, and writes each node once: with repeated ids, groups would otherwise take each
// other's members as their own, over and over.
void mermaid_tree(std::string& out, const std::vector<const canvas::NodeView*>& list,
                  const std::vector<std::optional<std::string>>& parents) {
  // The map's keys are views into the strings of `parents`, so that vector must stay unchanged
  // during the walk. A parent that is not in `list` would hide its children, which is why the
  // caller passes only listed ones.
  std::vector<size_t> top;
  std::unordered_map<std::string_view, std::vector<size_t>> children;
  for (size_t i = 0; i < list.size(); ++i) {
    if (parents[i]) children[*parents[i]].push_back(i);
    else top.push_back(i);
  }
  // An empty list that outlives the loop, since `Level` stores a pointer to its nodes.
  static const std::vector<size_t> kNoChildren;
  struct Level {
    const std::vector<size_t>* nodes;
    size_t next, depth;
  };
  std::vector<Level> stack{{&top, 0, 1}};
  std::vector<bool> written(list.size(), false);
  auto indent = [&](size_t depth) { out.append(std::min(depth, kMermaidIndentDepth) * 2, ' '); };
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.nodes->size()) {
      // Depth is copied because the pop destroys the level it belongs to. The bottom level is not
      // a group, so it gets no `end`; the others print theirs one step out, in line with their
      // `subgraph`.
      size_t depth = level.depth;
      stack.pop_back();
      if (!stack.empty()) {
        indent(depth - 1);
        out += "end\n";
      }
      continue;
    }
    size_t i = (*level.nodes)[level.next++];
    if (written[i]) continue;
    written[i] = true;
    // Copied before the push below, which may move the stack's storage and leave `level` dangling.
    size_t depth = level.depth;
    const canvas::NodeView& n = *list[i];
    std::string id = mermaid_id(n.id), label = mermaid_label(node_label(n, 240));
    indent(depth);
    if (n.kind == NodeKind::Group) {
      out += "subgraph " + id + "[" + label + "]\n";
      auto it = children.find(n.id);
      stack.push_back({it == children.end() ? &kNoChildren : &it->second, 0, depth + 1});
      continue;
    }
    out += mermaid_box(n, id, label) + "\n";
  }
}

}  // namespace

std::string json_literal(std::string_view s) {
  std::string out;
  ::norv::json::write_string_unchecked(out, s);
  return out;
}

// Makes the path relative to the vault first, so the canvas check sees the same form that is later
// read and printed.
std::string resolve_canvas_path(const Vault& vault, std::string_view path) {
  std::string p = vault::vault_relative_path(vault.root(), path);
  canvas::file::check_canvas_path(p);
  return p;
}

// Reads exactly four comma-separated decimals, with white space allowed around each. The position
// may be negative, so "-10, 0, 50, 50" is accepted, but width and height may not.
Rect parse_region(std::string_view text) {
  std::vector<double> nums;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string piece(text::trim_unicode_ws(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    char* end = nullptr;
    double v = piece.empty() ? 0 : std::strtod(piece.c_str(), &end);
    // The whole piece must be consumed, so "12px" is refused. An empty piece is refused too, which
    // catches a trailing comma as in "1,2,3,".
    bool ok = !piece.empty() && end == piece.c_str() + piece.size() &&
              piece.find_first_of("xXpPnNiI") == std::string::npos;  // decimal only: no hex, nan or inf
    if (!ok) throw Error::invalid("region", "`" + std::string(text) + "` is not x,y,w,h");
    nums.push_back(v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (nums.size() != 4 || !(nums[2] >= 0) || !(nums[3] >= 0))
    throw Error::invalid("region", "`" + std::string(text) + "` is not x,y,w,h with w, h ≥ 0");
  return {nums[0], nums[1], nums[2], nums[3]};
}

// Gives a short label by kind. A text node uses its first line that is not blank, trimmed, with
// "…" added when more text follows: "\n# Plan\nstep" gives "# Plan…". A file node uses its path
// with the subpath directly after it. Kinds not listed have an empty label.
std::string node_label(const canvas::NodeView& node, size_t limit) {
  switch (node.kind) {
    case NodeKind::Text: {
      std::string_view t = str_member(node.obj, "text");
      std::vector<std::string_view> pieces;
      size_t s = 0;
      while (true) {
        size_t nl = t.find('\n', s);
        pieces.push_back(t.substr(s, nl == std::string_view::npos ? nl : nl - s));
        if (nl == std::string_view::npos) break;
        s = nl + 1;
      }
      size_t k = 0;
      while (k < pieces.size() && text::trim_unicode_ws(pieces[k]).empty()) ++k;
      // Text made up of blank lines alone has no label.
      if (k == pieces.size()) return "";
      std::string_view line = text::trim_unicode_ws(pieces[k]);
      std::string c = cut(line, limit);
      if (c.size() != line.size()) return c;
      for (size_t j = k + 1; j < pieces.size(); ++j)
        if (!text::trim_unicode_ws(pieces[j]).empty()) return std::string(line) + "…";
      return std::string(line);
    }
    case NodeKind::File: return cut(std::string(str_member(node.obj, "file")) + std::string(str_member(node.obj, "subpath")), limit);
    case NodeKind::Link: return cut(str_member(node.obj, "url"), limit);
    case NodeKind::Group: return cut(str_member(node.obj, "label"), limit);
    default: return "";
  }
}

// Scans for the smallest group that holds the node completely, shared edges included. Nodes with
// the same id are skipped, so a group is not its own parent. On equal areas the earlier group
// stays, because only a strictly smaller one replaces it.
std::optional<std::string> innermost_group(const std::vector<canvas::NodeView>& nodes, const canvas::NodeView& node) {
  const canvas::NodeView* best = nullptr;
  double best_area = 0;
  for (const auto& g : nodes) {
    if (g.kind != NodeKind::Group || g.id == node.id) continue;
    const Rect &o = g.rect, &r = node.rect;
    if (!(o.x <= r.x && o.y <= r.y && r.x + r.width <= o.x + o.width && r.y + r.height <= o.y + o.height)) continue;
    double area = o.width * o.height;
    if (!best || std::strong_order(area, best_area) < 0) {
      best = &g;
      best_area = area;
    }
  }
  if (!best) return std::nullopt;
  return std::string(best->id);
}

// Does the same for all nodes at once, giving for each the position of its group in `nodes`, or
// nothing.
std::vector<std::optional<size_t>> innermost_groups(const std::vector<canvas::NodeView>& nodes) {
  std::vector<Rect> rects;
  std::vector<std::string_view> ids;
  std::vector<size_t> groups;
  rects.reserve(nodes.size());
  ids.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    rects.push_back(nodes[i].rect);
    ids.push_back(nodes[i].id);
    if (nodes[i].kind == NodeKind::Group) groups.push_back(i);
  }
  auto area = [&](size_t i) { return nodes[i].rect.width * nodes[i].rect.height; };
  // Smallest area first, so the first group found to hold a node is the innermost: a 100x100 group
  // comes before the 400x400 one around it. The stable sort keeps list order for equal areas, as
  // in `innermost_group`.
  std::stable_sort(groups.begin(), groups.end(),
                   [&](size_t a, size_t b) { return std::strong_order(area(a), area(b)) < 0; });
  return canvas::layout::first_holders(rects, groups, {&ids, false});
}

// Reads and parses the board, works out which elements are selected, then writes one of three
// forms. The selection sets are filled before the format is chosen, so all three show the same
// elements, and they stay unused when neither ids nor a region is given.
OutlineText canvas_outline(const Vault& vault, std::string_view path, const OutlineOptions& opts) {
  OutlineText out;
  out.path = resolve_canvas_path(vault, path);
  std::string bytes = vault.read(out.path);
  // Taken from the bytes as read, before any parsing, so it identifies the file's exact content.
  out.hash = write::hash_bytes(bytes);
  if (!text::valid_utf8(bytes)) throw Error::invalid(out.path, "not UTF-8 text");
  CJson doc = canvas::json::parse(bytes);
  canvas::CanvasView view(doc);

  bool selecting = opts.ids || opts.region;
  std::unordered_set<std::string> ids, nodes, edges, strokes;
  if (opts.ids) ids.insert(opts.ids->begin(), opts.ids->end());
  // With both ids and a region, a node must satisfy both.
  if (selecting) {
    for (const auto& n : view.nodes)
      if ((!opts.ids || ids.count(std::string(n.id))) && (!opts.region || overlaps(n.rect, *opts.region)))
        nodes.insert(std::string(n.id));
    // An edge is kept if it is named itself or if either end is a selected node, so a selection
    // also shows the connections leading out of it. A region acts on edges only through their
    // nodes.
    for (const auto& e : view.edges)
      if (ids.count(std::string(e.id)) || nodes.count(std::string(e.from)) || nodes.count(std::string(e.to)))
        edges.insert(std::string(e.id));
    for (const auto& s : view.strokes) {
      const Rect* g = opts.region ? &*opts.region : nullptr;
      // A stroke is tested by its origin alone, not by the area its points cover, so one that
      // starts outside the region and runs into it is left out.
      bool in = !g || (g->x <= s.x && s.x <= g->x + g->width && g->y <= s.y && s.y <= g->y + g->height);
      if ((!opts.ids || ids.count(std::string(s.id))) && in) strokes.insert(std::string(s.id));
    }
  }

  if (opts.format == OutlineFormat::json) {
    // The filtering below moves elements out of the arrays, so it works on a clone; `view` was
    // built from `doc`.
    CJson copy = doc.clone();
    auto keep = [&](CJson* arr, const std::unordered_set<std::string>& set) {
      if (!arr || !arr->is_array() || !selecting) return;
      std::vector<CJson> kept;
      for (auto& e : arr->items) {
        const CJson* id = e.is_object() ? e.get("id") : nullptr;
        // When selecting, elements without a string id are dropped, since they cannot be in the
        // set.
        if (id && id->is_string() && set.count(id->text)) kept.push_back(std::move(e));
      }
      arr->items = std::move(kept);
    };
    keep(copy.get("nodes"), nodes);
    keep(copy.get("edges"), edges);
    CJson* n = copy.get("norv");
    CJson* ink = n && n->is_object() ? n->get("ink") : nullptr;
    if (ink && ink->is_array()) {
      keep(ink, strokes);
      // Unless ink is asked for, the encoded points are replaced by their count. In this output
      // `points` is then a number, not a string, so it cannot be written back as a stroke.
      if (!opts.ink)
        for (auto& s : ink->items) {
          if (!s.is_object()) continue;
          const CJson* pen = s.get("pen");
          const CJson* pts = s.get("points");
          size_t count = pts && pts->is_string() ? point_count(pts->text, pen && pen->is_bool() && pen->b) : 0;
          s.set("points", CJson::number(std::to_string(count)));
        }
    }
    CJson wrapper = CJson::object({{"path", CJson::string(out.path)}, {"hash", CJson::string(out.hash)},
                                   {"canvas", std::move(copy)}});
    canvas::format::write_value(wrapper, 0, out.text);
    out.text += '\n';
    return out;
  }
  if (opts.format == OutlineFormat::mermaid) {
    std::vector<const canvas::NodeView*> list;
    std::unordered_set<std::string_view> listed;
    for (const auto& n : view.nodes)
      if (!selecting || nodes.count(std::string(n.id))) {
        list.push_back(&n);
        listed.insert(n.id);
      }
    // Groups are found on the whole board and filtered afterwards. A node whose innermost group is
    // not shown goes to the top level, even if a larger group around it is shown.
    auto holders = innermost_groups(view.nodes);
    std::vector<std::optional<std::string>> parents;
    for (const auto* n : list) {
      // `n` points into `view.nodes`, so the subtraction gives its position there, which is also
      // its position in `holders`.
      const auto& g = holders[static_cast<size_t>(n - view.nodes.data())];
      bool kept = g && listed.count(view.nodes[*g].id);
      parents.push_back(kept ? std::optional<std::string>(view.nodes[*g].id) : std::nullopt);
    }
    std::string& t = out.text;
    // Mermaid treats a `%%` line as a comment, so the path and hash travel with the chart without
    // being drawn.
    t += "%% " + out.path + " hash: " + out.hash + "\n";
    t += "flowchart LR\n";
    mermaid_tree(t, list, parents);
    for (const auto& e : view.edges) {
      // Mermaid would create a bare node for an id it has not seen, so edges leading to an
      // unlisted node are left out.
      if (!listed.count(e.from) || !listed.count(e.to)) continue;
      if (selecting && !edges.count(std::string(e.id))) continue;
      auto path_style = canvas::model::style_attr(*e.obj, "path");
      bool styled = path_style && *path_style != "solid";
      const CJson* fe = e.obj->get("fromEnd");
      const CJson* te = e.obj->get("toEnd");
      bool start = fe && fe->is_string() && fe->text == "arrow";
      // An absent `toEnd` means an arrow and an absent `fromEnd` means none, which are the
      // defaults `update_edge` leaves unstored.
      bool end = !(te && te->is_string() && te->text == "none");
      // Indexed by line style, then start arrow, then end arrow: a solid line with only an end
      // arrow is [0][0][1], "-->". Any path style other than solid is drawn dotted.
      static const char* kConnectors[2][2][2] = {{{"---", "-->"}, {"<--", "<-->"}}, {{"-.-", "-.->"}, {"<-.-", "<-.->"}}};
      std::string conn = kConnectors[styled][start][end];
      std::string_view label = str_member(e.obj, "label");
      t += "  " + mermaid_id(e.from) + " " + conn + (label.empty() ? "" : "|" + mermaid_label(label) + "|") + " " +
           mermaid_id(e.to) + "\n";
    }
    return out;
  }

  std::string& t = out.text;
  t += "hash: " + out.hash + "\n";
  // Counts nodes alone; selected strokes and edges are not included.
  if (selecting) t += "showing " + std::to_string(nodes.size()) + " of " + std::to_string(view.nodes.size()) + " nodes\n";
  auto color = [&](const CJson* obj) {
    std::string_view c = str_member(obj, "color");
    if (!c.empty()) t += " color:" + std::string(c);
  };
  auto holders = innermost_groups(view.nodes);
  for (const auto& n : view.nodes) {
    if (selecting && !nodes.count(std::string(n.id))) continue;
    // A line reads like `[a1] text "Buy milk" @0,40 250x60 in:g1`. The label is written as a JSON
    // string, so quotes and control characters in it cannot break the line.
    t += "[" + std::string(n.id) + "] " + std::string(type_name(n)) + " " + json_literal(node_label(n, 80)) + " @" +
         integer(n.rect.x) + "," + integer(n.rect.y) + " " + integer(n.rect.width) + "x" + integer(n.rect.height);
    color(n.obj);
    // The group is looked up on the whole board, so this may name a group that the selection
    // leaves out.
    if (const auto& g = holders[static_cast<size_t>(&n - view.nodes.data())]) t += " in:" + std::string(view.nodes[*g].id);
    if (auto s = canvas::model::edit_stamp(*n.obj)) t += " by:" + s->by;
    t += '\n';
  }
  for (const auto& s : view.strokes) {
    if (selecting && !strokes.count(std::string(s.id))) continue;
    // Prints the number of points, not the points themselves, so a long stroke still takes one
    // short line.
    t += "[" + std::string(s.id) + "] stroke " + (s.highlighter ? "highlighter" : "pen") + " @" + integer(s.x) + "," +
         integer(s.y) + " " + std::to_string(point_count(s.points, s.pen)) + " points";
    color(s.obj);
    t += '\n';
  }
  // Edges show the ids of their ends even when those nodes are not selected, so the reader can ask
  // for them next.
  for (const auto& e : view.edges) {
    if (selecting && !edges.count(std::string(e.id))) continue;
    t += std::string(e.id) + ": " + std::string(e.from) + " -> " + std::string(e.to);
    std::string_view label = str_member(e.obj, "label");
    if (!label.empty()) t += " " + json_literal(label);
    t += '\n';
  }
  return out;
}

}  // namespace norv::canvas
