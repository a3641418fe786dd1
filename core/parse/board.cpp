// A board read for the index: card texts as its body, links and embeds with their byte ranges,
// frontmatter and tags, read one node at a time; and the context a backlink from a board shows.
#include "core/parse/board.hpp"

#include <algorithm>

#include "core/canvas/document/model.hpp"
#include "core/error.hpp"
#include "core/fm/reader.hpp"
#include "core/parse/text.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::parse::board {

using canvas::CanvasView;
using canvas::CJson;
using canvas::EdgeView;
using canvas::NodeKind;
using canvas::NodeView;

namespace {

// The file offset of a decoded-text offset inside a string that holds escapes.
uint64_t file_offset(std::string_view text, const CJson& s, uint64_t decoded) {
  // Walks the string as written and counts the decoded bytes it stands for, until the next step
  // would pass `decoded`. For a\nb, written in 4 bytes and decoded to 3, decoded offset 2 (the
  // "b") gives s.start + 3, since the escape takes two bytes in the file and one in the text.
  std::string_view raw = text.substr(s.start, s.end - s.start);
  uint64_t walked = 0, count = 0;
  while (walked < raw.size()) {
    if (raw[walked] == '\\') {
      auto e = canvas::json::decode_escape(raw.substr(walked));
      // A malformed escape ends the walk, so the result is the place just before it.
      if (!e) break;
      std::string enc;
      text::append_utf8(enc, e->cp);
      // One escape may decode to several bytes. An offset that falls among them lands on the
      // backslash, so a range does not start or end inside an escape.
      if (count + enc.size() > decoded) break;
      count += enc.size();
      walked += e->len;
    } else {
      // Unescaped bytes count one for one, multi-byte characters included.
      if (count + 1 > decoded) break;
      ++count;
      ++walked;
    }
  }
  return s.start + walked;
}

// Decoded bytes before a file offset inside a string.
uint64_t decoded_offset(std::string_view text, const CJson& s, uint64_t offset) {
  std::string_view raw = text.substr(s.start, s.end - s.start);
  // Unsigned, so `offset` must not lie before s.start; backlink_context() checks holds() first.
  uint64_t walked = 0, count = 0, limit = offset - s.start;
  while (walked < raw.size() && walked < limit) {
    if (raw[walked] == '\\') {
      auto e = canvas::json::decode_escape(raw.substr(walked));
      // An offset inside an escape gives the count before it: in a\nb both the backslash and the
      // "n" give 1.
      if (!e || walked + e->len > limit) break;
      std::string enc;
      text::append_utf8(enc, e->cp);
      count += enc.size();
      walked += e->len;
    } else {
      ++count;
      ++walked;
    }
  }
  return count;
}

bool blank(std::string_view s) { return text::trim_unicode_ws(s).empty(); }

const CJson* string_member(const NodeView& n, std::string_view key) {
  // A missing member and one of another type both give null, so callers need a single test.
  const CJson* v = n.obj->get(key);
  return v && v->is_string() ? v : nullptr;
}

bool holds(const CJson& s, uint64_t offset) {
  // The range is half-open. An empty string has no byte to hit, so its start counts as inside it.
  return (s.start <= offset && offset < s.end) || (s.start == s.end && offset == s.start);
}

}  // namespace

types::FmValue fm_value(const CJson& v) {
  switch (v.type) {
    case CJson::Type::Null: return types::FmValue::null();
    case CJson::Type::Bool: return types::FmValue::boolean(v.b);
    case CJson::Type::Number: {
      // A number that does not convert to a double keeps its spelling as text, so the value is not
      // lost.
      if (auto d = v.as_f64()) return types::FmValue::number(*d);
      return types::FmValue::text(v.text);
    }
    case CJson::Type::String: return fm::from_scalar(v.text);
    case CJson::Type::Array: {
      types::FmList items;
      // Lists and objects recurse, as deep as the value nests.
      for (const auto& e : v.items) items.push_back(fm_value(e));
      return types::FmValue::list(std::move(items));
    }
    case CJson::Type::Object: {
      types::FmPairs pairs;
      for (const auto& [k, e] : v.members) pairs.emplace_back(k, fm_value(e));
      return types::FmValue::object(std::move(pairs));
    }
  }
  return types::FmValue::null();
}

namespace {

void add_text(std::string& body, std::string_view t) {
  // Each text is trimmed and parted from the one before by a blank line. Blank texts add nothing,
  // not even the separator: "a", " " and "b " give "a\n\nb".
  std::string_view trimmed = text::trim_unicode_ws(t);
  if (trimmed.empty()) return;
  if (!body.empty()) body += "\n\n";
  body += trimmed;
}

// The links and texts of the nodes, taken one node at a time as the reader passes it, so that
// indexing a board never holds more than one node's tree.
struct NodeSink final : canvas::json::Keep::Sink {
  // Must be the very text being parsed, since the nodes' byte ranges index into it.
  std::string_view file;
  std::vector<types::LinkRef> links;
  std::string body;
  size_t index = 0;

  void begin() override {
    // Clears all that take() gathers, so another list read into this sink starts afresh instead of
    // adding to the first.
    links.clear();
    body.clear();
    index = 0;
  }
  void take(CJson item) override {
    // The index goes up for rejected items too, so it stays the item's place in the list. The item
    // dies when this call returns, so node() must copy whatever it keeps.
    if (auto n = canvas::model::node_view(item, index++)) node(*n);
  }
  void node(const NodeView& n);
};

void NodeSink::node(const NodeView& n) {
  switch (n.kind) {
    case NodeKind::Text:
      if (const CJson* t = string_member(n, "text")) {
        // Without a backslash the raw and decoded texts are the same bytes, so the links can be
        // read straight from the file with their final offsets.
        std::string_view raw = file.substr(t->start, t->end - t->start);
        if (raw.find('\\') == std::string_view::npos) {
          parse::wikilinks_in_text(file, t->start, t->end, {}, false, links);
        } else {
          std::vector<types::LinkRef> found;
          // With escapes the links must be read from the decoded text, where "\n" is a real line
          // break. Their ranges then count from 0 in that text and need mapping back.
          parse::wikilinks_in_text(t->text, 0, t->text.size(), {}, false, found);
          for (auto& l : found) {
            // For \n[[A]] the link at decoded bytes 1 to 6 becomes t->start + 2 to t->start + 7.
            // Each call walks from the start of the string.
            l.b_start = file_offset(file, *t, l.b_start);
            l.b_end = file_offset(file, *t, l.b_end);
            links.push_back(std::move(l));
          }
        }
        add_text(body, t->text);
      }
      break;
    case NodeKind::File:
      if (const CJson* f = string_member(n, "file"); f && !blank(f->text)) {
        types::LinkRef l;
        l.dst_path = std::string(text::trim_unicode_ws(f->text));
        if (const CJson* sp = string_member(n, "subpath"); sp && !sp->text.empty()) {
          // The anchor drops one leading "#" and outer white space: "#Plan" gives "Plan", and a
          // lone "#" gives no anchor.
          std::string_view a = sp->text;
          if (!a.empty() && a.front() == '#') a.remove_prefix(1);
          a = text::trim_unicode_ws(a);
          if (!a.empty()) l.anchor = std::string(a);
        }
        l.kind = types::LinkKind::Embed;
        // The range covers the whole string, with any white space trimmed from the path, which is
        // what holds() tests later.
        l.b_start = f->start;
        l.b_end = f->end;
        links.push_back(std::move(l));
      }
      break;
    case NodeKind::Link:
      // A web address becomes searchable text, not a link record.
      if (const CJson* u = string_member(n, "url")) add_text(body, u->text);
      break;
    case NodeKind::Group:
      if (const CJson* bg = string_member(n, "background"); bg && !blank(bg->text)) {
        types::LinkRef l;
        l.dst_path = std::string(text::trim_unicode_ws(bg->text));
        l.kind = types::LinkKind::Embed;
        l.b_start = bg->start;
        l.b_end = bg->end;
        links.push_back(std::move(l));
      }
      if (const CJson* lb = string_member(n, "label")) add_text(body, lb->text);
      break;
    case NodeKind::Other: break;
  }
}

struct EdgeSink final : canvas::json::Keep::Sink {
  std::string body;
  size_t index = 0;

  void begin() override {
    body.clear();
    index = 0;
  }
  void take(CJson item) override {
    // Edge labels are gathered apart from the card texts, so that they can follow them whichever
    // list the file has first.
    if (auto e = canvas::model::edge_view(item, index++))
      if (const CJson* l = e->obj->get("label"); l && l->is_string() && !l->text.empty()) add_text(body, l->text);
  }
};

}  // namespace

types::ParsedNote parse_canvas(std::string_view text) {
  using Keep = canvas::json::Keep;
  types::ParsedNote out;
  NodeSink nodes;
  nodes.file = text;
  EdgeSink edges;
  const Keep str{Keep::Kind::string, {}, nullptr, nullptr};
  const Keep all{};
  // node() sees just the members listed here, so a field it starts to read must be added to this
  // list too.
  const Keep node{Keep::Kind::members,
                  {{"id", &str}, {"type", &str}, {"text", &str}, {"file", &str}, {"subpath", &str},
                   {"url", &str}, {"background", &str}, {"label", &str}},
                  nullptr, nullptr};
  const Keep edge{Keep::Kind::members, {{"id", &str}, {"fromNode", &str}, {"toNode", &str}, {"label", &str}}, nullptr,
                  nullptr};
  // The sinks are held by pointer, so they must outlive the parse below.
  const Keep node_list{Keep::Kind::items, {}, &node, &nodes};
  const Keep edge_list{Keep::Kind::items, {}, &edge, &edges};
  // Frontmatter values may have any shape, so this member is kept whole.
  const Keep metadata{Keep::Kind::members, {{"frontmatter", &all}}, nullptr, nullptr};
  const Keep board_keep{Keep::Kind::members, {{"nodes", &node_list}, {"edges", &edge_list}, {"metadata", &metadata}},
                        nullptr, nullptr};
  CJson board;
  try {
    board = canvas::json::parse(text, board_keep);
  } catch (const Error&) {
    // The sinks may already hold nodes from before the error; `out` is still untouched, so the
    // record is empty rather than half filled.
    return out;
  }
  out.links = std::move(nodes.links);
  out.body = std::move(nodes.body);
  if (!out.body.empty() && !edges.body.empty()) out.body += "\n\n";
  out.body += edges.body;
  // A metadata or frontmatter member that is not an object is passed over. For a repeated key the
  // last value wins.
  if (const CJson* md = board.get("metadata"); md && md->is_object())
    if (const CJson* fm = md->get("frontmatter"); fm && fm->is_object())
      for (const auto& [k, v] : fm->members) out.fm.insert_or_assign(k, fm_value(v));
  // Runs after the properties are filled, since a board's tags come from them alone; card texts
  // are not searched for tags.
  parse::TagAcc acc;
  parse::frontmatter_tags(out.fm, acc);
  out.tags = std::move(acc.tags);
  return out;
}

std::optional<std::string> backlink_context(const CJson& board, std::string_view text, std::string_view path,
                                            uint64_t offset) {
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  // Drops the extension whatever its ASCII case: "plans/Q3.CANVAS" gives "Q3".
  if (name.size() >= 7) {
    std::string tail(name.substr(name.size() - 7));
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    if (tail == ".canvas") name.remove_suffix(7);
  }
  // `board` must be parsed from this same `text`, or its ranges would not match `offset`.
  CanvasView view(board);
  for (const NodeView& n : view.nodes) {
    if (n.kind == NodeKind::Text) {
      const CJson* t = string_member(n, "text");
      if (!t || !holds(*t, offset)) continue;
      const std::string& d = t->text;
      // Clamped to the text; the loop below then steps back from a UTF-8 continuation byte to the
      // start of its character.
      size_t at = std::min<uint64_t>(decoded_offset(text, *t, offset), d.size());
      while (at > 0 && at < d.size() && (static_cast<unsigned char>(d[at]) & 0xC0) == 0x80) --at;
      // Cuts out the line around `at`: in "ab\n[[X]] c\nd" offset 3 gives bytes 3 to 10, "[[X]]
      // c".
      size_t from = 0;
      if (at > 0)
        if (size_t p = d.rfind('\n', at - 1); p != std::string::npos) from = p + 1;
      size_t to = d.find('\n', at);
      if (to == std::string::npos) to = d.size();
      return std::string(text::trim_unicode_ws(std::string_view(d).substr(from, to - from)));
    }
    if (n.kind == NodeKind::File) {
      const CJson* f = string_member(n, "file");
      if (f && holds(*f, offset)) return "File card on " + std::string(name);
    }
    if (n.kind == NodeKind::Group) {
      const CJson* bg = string_member(n, "background");
      if (bg && holds(*bg, offset)) return "Group background on " + std::string(name);
    }
  }
  // No card holds the offset, as for a link in the frontmatter; the caller then keeps the line
  // context it already has.
  return std::nullopt;
}

}  // namespace norv::parse::board
