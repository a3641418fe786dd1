// Board access for the op handlers: finding elements by id, reaching the arrays (created at
// fixed places when missing), and the checks of colours, style attributes and numbers.
#include <charconv>
#include <cmath>

#include "core/canvas/edit/board.hpp"
#include "core/text/hex.hpp"
#include "core/text/quote.hpp"

namespace norv::canvas::ops {

namespace {

// Gives the op handlers one way to read and extend a board. Lookups leave the board as it is and
// answer missing or wrongly typed parts with null, nullopt or this shared empty list. The
// nodes_mut, edges_mut and ink_mut accessors instead create a missing array and refuse one of the
// wrong type. Bad colours and style values also end in refuse, which stops the op being run.
const std::vector<CJson> kNone;

// A missing key yields the member count, so an insert at the result lands at the end.
size_t key_pos(const CJson& board, std::string_view key) { return board.find(key).value_or(board.members.size()); }

// Shifts the members behind `at`, so positions and pointers into the board taken earlier must be
// looked up again.
void insert_member(CJson& board, size_t at, std::string_view key, CJson v) {
  board.members.insert(board.members.begin() + static_cast<std::ptrdiff_t>(at), {std::string(key), std::move(v)});
}

// The first entry of `values` is the default: merge_style_attributes removes the key instead of
// storing that value, so the order of the list matters.
struct StyleTable {
  std::string_view name;
  std::vector<std::string_view> values;
};

const std::vector<StyleTable>& node_table() {
  static const std::vector<StyleTable> t = {
      {"textAlign", {"left", "center", "right"}},
      {"shape", {"rectangle", "pill", "diamond", "parallelogram", "circle", "predefined-process", "document", "database"}},
      {"border", {"solid", "dashed", "dotted", "invisible"}}};
  return t;
}

const std::vector<StyleTable>& edge_table() {
  static const std::vector<StyleTable> t = {
      {"path", {"solid", "dotted", "short-dashed", "long-dashed"}},
      {"arrow",
       {"triangle", "triangle-outline", "thin-triangle", "halved-triangle", "diamond", "diamond-outline", "circle",
        "circle-outline", "blunt"}},
      {"pathfindingMethod", {"bezier", "direct", "square", "a-star"}}};
  return t;
}

}  // namespace

std::string string_literal(std::string_view s) {
  return text::quoted(s, {text::Letters::Lines, text::Hidden::AsciiControls});
}

// The pointer refers to text inside the element and lasts only while that element stays where it
// is. It is null when the id is missing or not a string.
const std::string* element_id(const CJson& e) {
  const CJson* id = e.get("id");
  return id && id->is_string() ? &id->text : nullptr;
}

const std::vector<CJson>& ink_strokes(const CJson& board) {
  const CJson* n = board.get("norv");
  if (!n || !n->is_object()) return kNone;
  const CJson* ink = n->get("ink");
  return ink && ink->is_array() ? ink->items : kNone;
}

// Searches nodes, then edges, then strokes, and the first match wins if an id occurs twice. The
// index is a position in that one array and goes stale as soon as the array gains or loses
// elements.
std::optional<ElementRef> find_element(const CJson& board, std::string_view id) {
  auto search = [&](const std::vector<CJson>& items, ElementRef::Kind k) -> std::optional<ElementRef> {
    for (size_t i = 0; i < items.size(); ++i)
      if (const std::string* e = element_id(items[i]); e && *e == id) return ElementRef{k, i};
    return std::nullopt;
  };
  if (const CJson* ns = board.get("nodes"); ns && ns->is_array())
    if (auto r = search(ns->items, ElementRef::Node)) return r;
  if (const CJson* es = board.get("edges"); es && es->is_array())
    if (auto r = search(es->items, ElementRef::Edge)) return r;
  return search(ink_strokes(board), ElementRef::Stroke);
}

// A missing array goes directly before `edges`, so a board holding only edges gets nodes first;
// without edges it goes to the end.
CJson& nodes_mut(CJson& board) {
  if (!board.find("nodes")) insert_member(board, key_pos(board, "edges"), "nodes", CJson::array());
  // Fetched after the insert, because inserting may move the members.
  CJson* v = board.get("nodes");
  if (!v->is_array()) refuse("the board's `nodes` is not an array");
  return *v;
}

CJson& edges_mut(CJson& board) {
  if (!board.find("edges")) {
    auto n = board.find("nodes");
    insert_member(board, n ? *n + 1 : board.members.size(), "edges", CJson::array());
  }
  CJson* v = board.get("edges");
  if (!v->is_array()) refuse("the board's `edges` is not an array");
  return *v;
}

// Builds whatever is missing on the way to the ink list, placing `norv` after `edges`, else after
// `nodes`, else last. A caller that only removes strokes sets ink_touched so that apply clears an
// emptied list again.
CJson& ink_mut(CJson& board) {
  if (!board.find("norv")) {
    size_t at = board.members.size();
    if (auto e = board.find("edges")) at = *e + 1;
    else if (auto n = board.find("nodes")) at = *n + 1;
    insert_member(board, at, "norv", CJson::object({{"version", CJson::number("1")}}));
  }
  CJson* n = board.get("norv");
  if (!n->is_object()) refuse("the board's top-level `norv` is not an object");
  if (!n->find("ink")) n->members.emplace_back("ink", CJson::array());
  CJson* ink = n->get("ink");
  if (!ink->is_array()) refuse("the board's `norv.ink` is not an array");
  return *ink;
}

// An id appears in at most one of the two lists: an element created in this run stays created
// however often it is changed later.
void Board::mark_changed(const std::string& id) {
  for (const auto& c : created)
    if (c == id) return;
  for (const auto& c : changed)
    if (c == id) return;
  changed.push_back(id);
}

std::string Board::fresh_id() {
  std::string id = ids::new_id(used_ids);
  // Remembered so that no later op of the run, drawn or explicit, gets the same id.
  used_ids.insert(id);
  return id;
}

// Accepts one digit from 1 to 6, or # with 3, 4, 6 or 8 hex digits. "3" and "#f80" pass, while "7"
// and the five-digit "#ff880" are refused. Empty text passes only where the caller allows it.
CJson check_color(std::string_view t, bool allow_empty) {
  bool ok = false;
  if (t.empty()) ok = allow_empty;
  else if (t.size() == 1) ok = t[0] >= '1' && t[0] <= '6';
  else if (t[0] == '#' && (t.size() == 4 || t.size() == 5 || t.size() == 7 || t.size() == 9)) {
    ok = true;
    for (size_t i = 1; i < t.size(); ++i) ok = ok && text::hex_digit(t[i]) >= 0;
  }
  if (!ok) refuse("color " + string_literal(t) + " must be a preset \"1\"-\"6\" or a hex colour like \"#ff8800\"");
  return CJson::string(std::string(t));
}

// Lays `given` over a copy of `current`: null removes a key, a key outside the table is stored
// unchecked, and a known key must hold a listed value. Without a node type the edge table applies.
// Nullopt means there was no object and none is needed, as when {"shape": "rectangle"} is given
// for a new node; an existing object is returned even if it ends up empty.
std::optional<CJson> merge_style_attributes(const CJson* current, const CJson& given,
                                            const std::optional<std::string>& node_type) {
  if (!given.is_object()) refuse("`styleAttributes` must be an object");
  bool existed = current && current->is_object();
  CJson result = existed ? *current : CJson::object();
  const auto& table = node_type ? node_table() : edge_table();
  for (const auto& [key, value] : given.members) {
    if (value.is_null()) {
      result.remove(key);
      continue;
    }
    const StyleTable* row = nullptr;
    for (const auto& t : table)
      if (t.name == key) row = &t;
    if (!row) {
      result.set(key, value);
      continue;
    }
    bool allowed = false;
    if (value.is_string())
      for (auto v : row->values) allowed = allowed || v == value.text;
    if (!allowed) {
      std::string list;
      for (size_t i = 0; i < row->values.size(); ++i) list += (i ? ", " : "") + std::string(row->values[i]);
      refuse("styleAttributes." + key + " must be one of " + list);
    }
    if (key == "shape" && node_type && *node_type != "text") refuse("styleAttributes.shape applies to text nodes only.");
    // A default is expressed by absence, so choosing it also clears an earlier different value.
    if (value.text == row->values[0]) result.remove(key);
    else result.set(key, value);
  }
  if (!existed && result.members.empty()) return std::nullopt;
  return result;
}

CJson number_value(double x) {
  // The bound of 1e15 keeps the cast well inside int64_t and the whole number exact.
  if (std::isfinite(x) && std::fabs(x) < 1e15 && x == std::trunc(x))
    return CJson::number(std::to_string(static_cast<int64_t>(x)));
  if (!std::isfinite(x)) return CJson::number("0");
  // The shortest digits that read back, written out in plain notation.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  // The digits and the exponent now describe the number apart: 12.5 arrives as 1.25e+01, giving
  // "125" and 1.
  int exp = std::stoi(std::string(sci.substr(e_at + 1)));
  if (exp < 0) {
    // 0.05 is 5e-02, so one zero goes between the point and the digit.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (digits.size() <= static_cast<size_t>(exp) + 1) {
    // Pads a whole number with zeros: 1e+15 has one digit and needs sixteen, so fifteen are added.
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // Otherwise the point falls inside the digits: "125" with exponent 1 splits into "12" and "5".
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return CJson::number(out);
}

// For an Invalid error only the detail is passed on, since apply puts its own op heading in front
// of the reason.
std::string error_text(const Error& e) {
  return e.kind() == error::Kind::Invalid ? e.detail() : e.message();
}

}  // namespace norv::canvas::ops
