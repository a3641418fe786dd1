// A board read as one Markdown text along its arrows, groups under their headings.
#include "core/canvas/layout/linear.hpp"

#include <algorithm>
#include <compare>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/canvas/document/model.hpp"
#include "core/canvas/layout/geometry.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/canvas/layout/nesting.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::canvas::linear {

namespace {

// The result points into the document, so it must not outlive it. A null object, a missing key and
// a value that is not a string all give null.
const std::string* str(const CJson* obj, std::string_view key) {
  const CJson* v = obj ? obj->get(key) : nullptr;
  return v && v->is_string() ? &v->text : nullptr;
}

// Trailing Unicode white space removed.
std::string_view trim_end(std::string_view s) {
  // The trimmed view's distance from the start is the leading space, which is kept because
  // indentation matters in Markdown. For two spaces, "ab" and a space, the distance is 2 and the
  // first 2 + 2 bytes stay.
  std::string_view t = text::trim_unicode_ws(s);
  if (t.empty()) return t;
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

// No value means the node adds no block; the walk in to_markdown still marks it visited and
// follows its arrows.
std::optional<std::string> node_block(NodeKind kind, const CJson* obj) {
  switch (kind) {
    case NodeKind::Text: {
      const std::string* t = str(obj, "text");
      if (!t) return std::nullopt;
      std::string_view b = trim_end(*t);
      if (b.empty()) return std::nullopt;
      return std::string(b);
    }
    case NodeKind::File: {
      const std::string* f = str(obj, "file");
      if (!f) return std::nullopt;
      std::string path = *f;
      if (path.size() > 2 && path.ends_with(".md")) path.resize(path.size() - 3);
      const std::string* sub = str(obj, "subpath");
      return "![[" + path + (sub ? *sub : "") + "]]";
    }
    case NodeKind::Link: {
      const std::string* u = str(obj, "url");
      if (!u) return std::nullopt;
      return "<" + *u + ">";
    }
    case NodeKind::Group: {
      const std::string* l = str(obj, "label");
      if (!l) return std::nullopt;
      std::string_view t = text::trim_unicode_ws(*l);
      if (t.empty()) return std::nullopt;
      return "## " + std::string(t);
    }
    default: return std::nullopt;
  }
}

// The words of a label joined by single spaces, stars escaped, between two stars.
std::string label_block(std::string_view label) {
  std::string out = "*";
  // A space is owed only once a word has been written, and is paid only when another word follows.
  // So space at either end disappears and a run between words becomes one.
  bool pending_space = false, any = false;
  for (size_t i = 0; i < label.size();) {
    uint32_t cp = 0;
    size_t len = text::decode_utf8(label, i, cp);
    // Bytes that do not decode still move the loop on by one.
    if (len == 0) len = 1;
    if (text::is_white_space(cp)) {
      pending_space = any;
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      any = true;
      if (label[i] == '*') out += "\\*";
      else out.append(label.substr(i, len));
    }
    i += len;
  }
  out += '*';
  return out;
}

}  // namespace

std::string to_markdown(const CJson& board) {
  CanvasView view(board);
  const auto& nodes = view.nodes;
  size_t n = nodes.size();
  if (n == 0) return "";
  std::vector<Rect> rects;
  for (const auto& v : nodes) rects.push_back(v.rect);
  std::vector<size_t> order = layout::reading_order(rects);
  std::vector<uint64_t> rank(n);
  // The inverse of order: with order 2, 0, 1 node 2 gets rank 0, node 0 rank 1 and node 1 rank 2.
  for (size_t k = 0; k < n; ++k) rank[order[k]] = k;
  std::unordered_map<std::string_view, size_t> at;
  // When ids repeat, the last node with the id receives the arrows.
  for (size_t i = 0; i < n; ++i) at[nodes[i].id] = i;

  std::vector<std::vector<Outgoing>> out(n);
  for (const auto& e : view.edges) {
    auto f = at.find(e.from), t = at.find(e.to);
    // Arrows with an unknown end, or from a node to itself, give the walk nothing to follow.
    if (f == at.end() || t == at.end() || f->second == t->second) continue;
    const std::string* l = str(e.obj, "label");
    out[f->second].push_back({l && !l->empty() ? std::optional<std::string>(*l) : std::nullopt, t->second});
  }
  for (auto& list : out)
    std::stable_sort(list.begin(), list.end(),
                     [&](const Outgoing& a, const Outgoing& b) { return outgoing_cmp(a, b, rank); });

  // Each node's parent is the smallest group around it (of equal areas the later one); a group
  // sits only in a group that is larger, or as large and earlier.
  std::vector<size_t> groups;
  for (size_t g = 0; g < n; ++g)
    if (nodes[g].kind == NodeKind::Group) groups.push_back(g);
  auto area = [&](size_t g) { return nodes[g].rect.width * nodes[g].rect.height; };
  std::sort(groups.begin(), groups.end(), [&](size_t a, size_t b) {
    // A plain < on doubles gives no valid sort order once an area is NaN; strong_order ranks those
    // values too.
    auto c = std::strong_order(area(a), area(b));
    return c != 0 ? c < 0 : a > b;
  });
  // Groups are tried from the smallest, so the first holder found is the innermost group.
  std::vector<std::optional<size_t>> parent = layout::first_holders(rects, groups, {nullptr, true});
  std::vector<std::vector<size_t>> children(n);
  for (size_t v : order)
    if (parent[v]) children[*parent[v]].push_back(v);

  size_t start = order.front();
  if (auto s = view.start_node())
    if (auto it = at.find(*s); it != at.end()) start = it->second;

  std::vector<bool> visited(n, false);
  std::vector<std::string> blocks;
  std::vector<std::pair<size_t, std::optional<std::string>>> stack{{start, std::nullopt}};
  size_t next = 0;
  auto emit = [&](size_t v) {
    if (auto b = node_block(nodes[v].kind, nodes[v].obj)) blocks.push_back(std::move(*b));
  };
  while (true) {
    while (!stack.empty()) {
      auto [v, label] = std::move(stack.back());
      stack.pop_back();
      // A node may be on the stack several times, by arrow, by group and by reading order. The
      // first pop writes it and the later ones are dropped here.
      if (visited[v]) continue;
      std::vector<size_t> anc;  // innermost first
      for (auto p = parent[v]; p && !visited[*p]; p = parent[*p]) anc.push_back(*p);
      // Outermost first, so a heading stands above the headings and nodes nested in it. Groups
      // already visited ended the climb and are not repeated.
      for (size_t k = anc.size(); k-- > 0;) {
        visited[anc[k]] = true;
        emit(anc[k]);
      }
      visited[v] = true;
      // Only the arrow that first reaches the node shows its label, between any new group headings
      // and the node's own text.
      if (label) blocks.push_back(label_block(*label));
      emit(v);
      for (size_t a : anc)
        for (size_t k = children[a].size(); k-- > 0;) stack.emplace_back(children[a][k], std::nullopt);
      // Pushed in reverse, so the stack gives them back in sorted order. The node's own members go
      // on last and are therefore read before its arrow targets.
      for (size_t k = out[v].size(); k-- > 0;) stack.emplace_back(out[v][k].target, out[v][k].label);
      for (size_t k = children[v].size(); k-- > 0;) stack.emplace_back(children[v][k], std::nullopt);
    }
    if (next >= order.size()) break;
    // Once the stack runs dry, the next node in reading order seeds it again, which brings in the
    // parts no arrow reaches.
    stack.emplace_back(order[next++], std::nullopt);
  }
  if (blocks.empty()) return "";
  std::string md;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) md += "\n\n";
    md += blocks[i];
  }
  md += '\n';
  return md;
}

}  // namespace norv::canvas::linear
