// Reading and writing `.table` YAML. The reader walks the node tree once, in document order,
// and stops at the first problem with a message naming the key or value; the writer emits one
// canonical layout that the reader takes back unchanged.
#include "core/query/serde.hpp"

#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/query/cell.hpp"
#include "core/yaml/writer.hpp"
#include "core/text/unicode.hpp"

namespace norv::query::serde {

namespace {

using yaml::Node;

// Being noreturn lets read_view and predicate_value end in this call without a value to return.
[[noreturn]] void fail(std::string message) { throw query_error(std::move(message)); }

// The reference points into the node, so it is valid only while the node tree lives. An unquoted
// number is not accepted as a string: a name of 2024 must be quoted in the file.
const std::string& expect_string(const Node& n, std::string_view context) {
  if (!n.is_str()) fail(fmt::format("{} must be a string, found {}", context, kind_word(n)));
  return n.text;
}

void expect_map(const Node& n, std::string_view context) {
  if (!n.is_map()) fail(fmt::format("{} must be a mapping, found {}", context, kind_word(n)));
}

void expect_list(const Node& n, std::string_view context) {
  if (!n.is_seq()) fail(fmt::format("{} must be a list, found {}", context, kind_word(n)));
}

// The value under a string key, the first in document order.
const Node* map_get(const Node& map, std::string_view key) {
  for (const auto& e : map.entries)
    if (e.key.is_str() && e.key.text == key) return &e.value;
  return nullptr;
}

// Each member is optional, but an unknown key is refused, so a misspelled filter cannot silently
// widen the query.
SpecFrom read_from(const Node& n) {
  expect_map(n, "from");
  SpecFrom from;
  for (const auto& e : n.entries) {
    const std::string& key = expect_string(e.key, "from key");
    if (key == "kind") {
      const std::string& k = expect_string(e.value, "from.kind");
      auto kind = types::kind_parse_str(k);
      if (!kind)
        fail(fmt::format("unknown kind {}; use md, html, table, base, sheet, workbook, canvas or asset", quote_text(k)));
      from.kind = kind;
    } else if (key == "folder") {
      from.folder = expect_string(e.value, "from.folder");
    } else if (key == "tags") {
      // One tag may stand as a bare string; string_list turns it into a list of one.
      from.tags = string_list(e.value, "from.tags");
    } else {
      fail(fmt::format("unknown `from` key {}; known keys: kind, folder, tags", quote_text(key)));
    }
  }
  return from;
}

// The via key is checked but not stored, since prop is its one accepted value. A relation without
// a prop key keeps rel.prop unset.
std::map<std::string, Relation> read_relations(const Node& n) {
  expect_map(n, "relations");
  std::map<std::string, Relation> out;
  for (const auto& e : n.entries) {
    const std::string& name = expect_string(e.key, "relation name");
    expect_map(e.value, "relation " + name);
    Relation rel;
    for (const auto& f : e.value.entries) {
      const std::string& key = expect_string(f.key, "relation key");
      if (key == "prop") {
        rel.prop = expect_string(f.value, "relation prop");
      } else if (key == "via") {
        const std::string& via = expect_string(f.value, "relation via");
        if (via != "prop") fail(fmt::format("unknown relation via {}; only `prop` is supported", quote_text(via)));
      } else {
        fail(fmt::format("unknown relation key {}; known keys: via, prop", quote_text(key)));
      }
    }
    // The map orders relations by name, so the writer emits them in that order and not in the
    // order of the document. If a name comes twice in the entries, the later one stays.
    out.insert_or_assign(name, std::move(rel));
  }
  return out;
}

SortKey read_sort_entry(const Node& n) {
  // A bare string is the short form of an ascending key; the writer turns it into a mapping with
  // prop and dir.
  if (n.is_str()) return SortKey{n.text, false};
  if (!n.is_map()) fail(fmt::format("a sort entry must be a string or a mapping, found {}", kind_word(n)));
  std::optional<std::string> prop;
  bool desc = false;
  for (const auto& e : n.entries) {
    const std::string& key = expect_string(e.key, "sort key");
    if (key == "prop") {
      prop = expect_string(e.value, "sort prop");
    } else if (key == "dir") {
      // The direction is accepted in any ASCII case, so DESC works; the error message shows the
      // lowered word.
      std::string dir = norv::text::ascii_lower(expect_string(e.value, "sort dir"));
      if (dir != "asc" && dir != "desc") fail(fmt::format("unknown sort direction {}; use asc or desc", quote_text(dir)));
      desc = dir == "desc";
    } else {
      fail(fmt::format("unknown sort key {}; known keys: prop, dir", quote_text(key)));
    }
  }
  // The check waits until the loop ends because prop may come after dir.
  if (!prop) fail("a sort entry needs `prop`");
  return SortKey{std::move(*prop), desc};
}

// Null means no sorting, a string or mapping is a single key, and a list gives the keys in order
// of precedence.
std::vector<SortKey> read_sort(const Node& n) {
  std::vector<SortKey> out;
  if (n.is_null()) return out;
  if (n.is_str() || n.is_map()) {
    out.push_back(read_sort_entry(n));
    return out;
  }
  expect_list(n, "sort");
  for (const auto& item : n.items) out.push_back(read_sort_entry(item));
  return out;
}

TableView read_view(const Node& n) {
  const std::string& text = expect_string(n, "view");
  // Matching ignores ASCII case, while the error quotes the text as it was written.
  std::string v = norv::text::ascii_lower(text);
  if (v == "table") return TableView::Table;
  if (v == "board") return TableView::Board;
  if (v == "calendar") return TableView::Calendar;
  if (v == "list") return TableView::List;
  fail(fmt::format("unknown view {}; use table, board, calendar or list", quote_text(text)));
}

uint64_t read_limit(const Node& n) {
  // The node kind decides, so a float such as 10.0 or a quoted "10" is refused.
  if (n.kind != Node::Kind::Int) fail("limit must be an integer");
  // This must come before the cast: -1 would turn into 18446744073709551615.
  if (n.i < 0) fail("limit must not be negative");
  return static_cast<uint64_t>(n.i);
}

}  // namespace

std::string_view kind_word(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Float: return "a number";
    case Node::Kind::Int: return "an integer";
    case Node::Kind::Str: return "a string";
    case Node::Kind::Bool: return "a boolean";
    case Node::Kind::Seq: return "a list";
    case Node::Kind::Map: return "a mapping";
    case Node::Kind::Null: return "null";
    case Node::Kind::Invalid: return "nothing";
  }
  return "nothing";
}

// Parse errors are reported before the documents are counted. The column is raised by one for the
// message, while the line is passed on as the reader gives it.
Node load_yaml(std::string_view text) {
  yaml::LoadResult res = yaml::load_all(text);
  if (!res.ok)
    fail(fmt::format("invalid YAML at line {}, column {}: {}", res.error.line, res.error.column + 1, res.error.message));
  if (res.documents.size() > 1) fail("multi-document YAML is not a valid view definition");
  if (res.documents.empty()) return Node{};
  // The result is local, so the document can be moved out instead of copying the whole tree.
  return std::move(res.documents.front());
}

// Null gives an empty list and a lone string a list of one, so tags: work and tags: [work] mean
// the same. Items must be strings; [1] is refused with the context in the message.
std::vector<std::string> string_list(const Node& n, std::string_view context) {
  std::vector<std::string> out;
  if (n.is_null()) return out;
  if (n.is_str()) {
    out.push_back(n.text);
    return out;
  }
  if (!n.is_seq()) fail(fmt::format("{} must be a string or a list of strings, found {}", context, kind_word(n)));
  for (const auto& item : n.items) out.push_back(expect_string(item, context));
  return out;
}

// Keeps the YAML type of the value, so 5 and "5" stay different operands. Lists convert
// recursively; a mapping, also one inside a list, is refused.
json::Value predicate_value(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Int: return json::Value(n.i);
    case Node::Kind::Float: {
      // Infinities and NaN have no JSON number; they stay the text the file holds.
      if (std::isfinite(n.f)) return json::Value(n.f);
      return json::Value(n.text);
    }
    case Node::Kind::Str: return json::Value(n.text);
    case Node::Kind::Bool: return json::Value(n.b);
    case Node::Kind::Null: return json::Value(nullptr);
    case Node::Kind::Seq: {
      json::Value list = json::Value::array();
      for (const auto& item : n.items) list.push_back(predicate_value(item));
      return list;
    }
    default: fail(fmt::format("a predicate value cannot be {}", kind_word(n)));
  }
}

// Reports the first key that the chosen predicate does not take, together with those it does, so a
// misspelled op or value is not ignored.
void check_predicate_keys(const std::vector<std::string>& keys, const std::vector<std::string_view>& allowed,
                          std::string_view predicate) {
  for (const auto& k : keys) {
    bool ok = false;
    for (auto a : allowed) ok = ok || a == k;
    if (!ok) fail(fmt::format("a `{}` predicate does not take {}; it takes {}", predicate, quote_text(k), fmt::join(allowed, ", ")));
  }
}

// Hands the depth on unchanged; a caller that goes down a level adds the one itself.
std::vector<Predicate> collect_predicates(const std::vector<Node>& items, size_t depth) {
  std::vector<Predicate> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(parse_predicate(item, depth));
  return out;
}

// Recurses through collect_predicates for all and any, and directly for not. Both paths raise the
// depth by one, so the limit also bounds the stack used here and by later walks over the tree.
Predicate parse_predicate(const Node& n, size_t depth) {
  // Depths 0 to 63 pass, and an entry nested in 64 others is refused before its keys are read.
  if (depth >= kMaxPredicateDepth)
    fail(fmt::format("`where` entries nest more than {} levels deep", kMaxPredicateDepth));
  expect_map(n, "a `where` entry");
  std::vector<std::string> keys;
  for (const auto& e : n.entries) keys.push_back(expect_string(e.key, "predicate key"));
  auto has = [&](std::string_view k) {
    for (const auto& key : keys)
      if (key == k) return true;
    return false;
  };
  // The first name in this order that is present decides the type; the key check then refuses the
  // rest. An entry with both prop and tag is taken as a tag predicate, and the error names prop as
  // the key it does not take.
  static const std::vector<std::string_view> kOrder = {"all", "any", "not", "search", "tag", "link", "prop"};
  std::string_view chosen;
  for (auto k : kOrder)
    if (has(k)) {
      chosen = k;
      break;
    }
  if (chosen.empty())
    fail(fmt::format("a `where` entry must have one of `prop`, `search`, `tag`, `link`, `all`, `any` or `not` (found: {})",
                     fmt::join(keys, ", ")));
  if (chosen == "link") check_predicate_keys(keys, {"link", "target"}, chosen);
  else if (chosen == "prop") check_predicate_keys(keys, {"prop", "op", "value"}, chosen);
  else check_predicate_keys(keys, {chosen}, chosen);

  // The pointer cannot be null: chosen was found among the keys of this same mapping.
  const Node& v = *map_get(n, chosen);
  if (chosen == "all" || chosen == "any") {
    expect_list(v, chosen);
    auto children = collect_predicates(v.items, depth + 1);
    return chosen == "all" ? Predicate::all(std::move(children)) : Predicate::any(std::move(children));
  }
  if (chosen == "not") return Predicate::negate(parse_predicate(v, depth + 1));
  if (chosen == "search") return Predicate::search(expect_string(v, "search"));
  if (chosen == "tag") return Predicate::tag(expect_string(v, "tag"));
  if (chosen == "link") {
    std::string dir = norv::text::ascii_lower(expect_string(v, "link"));
    if (dir != "to" && dir != "from") fail(fmt::format("unknown link direction {}; use to or from", quote_text(dir)));
    const Node* target = map_get(n, "target");
    if (!target) fail("a link predicate needs `target`");
    return Predicate::link(expect_string(*target, "link target"), dir == "from" ? LinkDirection::From : LinkDirection::To);
  }
  // Without an op the comparison is equality, so prop: status with value: done is enough.
  CmpOp op = CmpOp::Eq;
  if (const Node* o = map_get(n, "op")) {
    std::string word = norv::text::ascii_lower(expect_string(*o, "op"));
    auto parsed = cmp_op_parse(word);
    if (!parsed)
      fail(fmt::format("unknown operator {}; known: eq, ne, gt, gte, lt, lte, in, nin, contains, starts, ends, empty, notempty",
                       quote_text(word)));
    op = *parsed;
  }
  std::string field = expect_string(v, "prop");
  // A missing value becomes null and is not refused here; empty and notempty are written without
  // one.
  json::Value value = nullptr;
  if (const Node* val = map_get(n, "value")) value = predicate_value(*val);
  return Predicate::prop(std::move(field), op, std::move(value));
}

// Keys may come in any order, and members whose key is absent keep the defaults of TableSpec.
TableSpec parse_spec(std::string_view text) {
  Node doc = load_yaml(text);
  TableSpec spec;
  if (doc.is_null()) return spec;
  if (!doc.is_map()) fail(fmt::format("a .table file must be a mapping, found {}", kind_word(doc)));
  for (const auto& e : doc.entries) {
    const std::string& key = expect_string(e.key, ".table key");
    const Node& v = e.value;
    if (key == "name") spec.name = expect_string(v, "name");
    else if (key == "from") spec.from = read_from(v);
    else if (key == "where") {
      expect_list(v, "where");
      auto preds = collect_predicates(v.items);
      for (auto& p : preds) spec.where.push_back(std::move(p));
    } else if (key == "select") spec.select = string_list(v, "select");
    else if (key == "relations") spec.relations = read_relations(v);
    else if (key == "sort") spec.sort = read_sort(v);
    else if (key == "group") spec.group = expect_string(v, "group");
    else if (key == "view") spec.view = read_view(v);
    else if (key == "limit") spec.limit = read_limit(v);
    else
      fail(fmt::format("unknown .table key {}; known keys: name, from, where, select, relations, sort, group, view, limit",
                       quote_text(key)));
  }
  // Runs after the loop so that it sees the whole spec, whatever the order of the keys.
  spec.validate();
  return spec;
}

// ---- writing ------------------------------------------------------------------------------------

namespace {

// The ASCII set is narrow on purpose of quoting: colon, hash, quotes, brackets and other
// characters with a YAML meaning are outside it. Beyond ASCII, letters and numerals such as ½
// pass, while an em dash or an emoji forces quotes.
bool plain_char(UChar32 c) {
  if (c == ' ' || c == '-' || c == '.' || c == '/' || c == '_') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c < 0x80) return false;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Texts that YAML readers may take for null or a boolean. Lowering first also catches No and TRUE.
bool reserved_word(std::string_view s) {
  std::string l = norv::text::ascii_lower(s);
  for (const char* w : {"~", "no", "on", "yes", "off", "true", "null", "false"})
    if (l == w) return true;
  return false;
}

bool can_be_plain(std::string_view s) {
  // A reader strips spaces around a plain scalar, and an empty one reads as null.
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  // Any text starting with a digit is quoted, which covers numbers and dates such as 2024-01-05
  // without parsing them.
  if (s.front() >= '0' && s.front() <= '9') return false;
  if (reserved_word(s)) return false;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT decodes one code point and moves i past it. Malformed UTF-8 gives a negative c,
    // which rules out the plain form.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !plain_char(c)) return false;
  }
  // Texts the rule lets through that would still read back as something else: numbers such
  // as -5 or .5, and a leading "- " or a lone "-", which YAML takes for a sequence entry.
  if (yaml::plain_is_non_string(s)) return false;
  if (s == "-" || (s.size() >= 2 && s[0] == '-' && s[1] == ' ')) return false;
  return true;
}

// Ends every line with a line feed; the Not case of where_to_yaml relies on that when it splits
// its buffer.
void line(std::string& out, size_t indent, std::string_view text) {
  out.append(indent, ' ');
  out += text;
  out += '\n';
}

// Compact JSON, except that texts use YAML's double-quoted escapes: raw line separators and C1
// controls, which JSON leaves as they are, would be folded by a YAML reader.
void flow_json(std::string& out, const json::Value& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      flow_json(out, item);
    }
    out += ']';
  } else if (v.is_string()) {
    out += yaml::double_quoted(v.get_ref<const std::string&>());
  } else {
    // Numbers, booleans and null come here, and so would an object, written whole with JSON
    // escapes; predicate_value produces no objects.
    out += json::compact(v);
  }
}

}  // namespace

std::string yaml_scalar(std::string_view text) {
  // The text status stays plain, but "a: b" is quoted for its colon and "42" so that it does not
  // come back as a number.
  if (can_be_plain(text)) return std::string(text);
  // Line feeds, tabs and control characters are escaped so the text reads back unchanged.
  return yaml::double_quoted(text);
}

// The counterpart of predicate_value: the boolean true is written bare and the text "true" in
// quotes, so the type survives a round trip. A list becomes one flow sequence such as [1,"a"].
std::string value_text(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return display_cell(v);
  if (v.is_string()) return yaml_scalar(v.get_ref<const std::string&>());
  std::string out;
  flow_json(out, v);
  return out;
}

// The dash stands at column I, and further keys of the same mapping at J, under the first key. At
// depth 1 these are 2 and 4.
void where_to_yaml(std::string& out, const Predicate& p, size_t depth) {
  const size_t I = 2 * depth, J = 2 * (depth + 1);
  switch (p.type) {
    case Predicate::Type::Prop:
      line(out, I, "- prop: " + yaml_scalar(p.text));
      line(out, J, "op: " + std::string(cmp_op_keyword(p.op)));
      // These two operators take no operand, so the value is dropped; on reading it comes back as
      // null.
      if (p.op == CmpOp::Empty || p.op == CmpOp::NotEmpty) break;
      if (p.value.is_array() && !p.value.empty()) {
        line(out, J, "value:");
        // The two extra spaces put the items below the value key: at depth 1 their dashes are at
        // column 6.
        for (const auto& item : p.value) line(out, J, "  - " + value_text(item));
      } else if (p.value.is_array()) {
        // An empty block list would read back as null.
        line(out, J, "value: []");
      } else {
        line(out, J, "value: " + value_text(p.value));
      }
      break;
    case Predicate::Type::Search: line(out, I, "- search: " + yaml_scalar(p.text)); break;
    case Predicate::Type::Tag: line(out, I, "- tag: " + yaml_scalar(p.text)); break;
    case Predicate::Type::Link:
      line(out, I, std::string("- link: ") + (p.direction == LinkDirection::From ? "from" : "to"));
      line(out, J, "target: " + yaml_scalar(p.text));
      break;
    case Predicate::Type::All:
    case Predicate::Type::Any:
      // An empty list is written in flow form: a bare key would read back as null, which
      // the reader refuses.
      line(out, I, std::string(p.type == Predicate::Type::All ? "- all:" : "- any:") + (p.children.empty() ? " []" : ""));
      // Two levels deeper, because the dash and the key each take one: at depth 1 the dash is at
      // column 2, all: at 4 and the children's dashes at 6.
      for (const auto& c : p.children) where_to_yaml(out, c, depth + 2);
      break;
    // The reader expects a single mapping under not, but this function writes sequence items. The
    // child is therefore rendered at depth 0 into a buffer, stripped of its dash and moved to its
    // place. At depth 1, "- prop: a" and "  op: eq" become prop: a and op: eq, both at column 6.
    case Predicate::Type::Not: {
      line(out, I, "- not:");
      std::string inner;
      // A Not without a child throws std::out_of_range here.
      where_to_yaml(inner, p.children.at(0), 0);
      size_t pos = 0;
      bool first = true;
      while (pos < inner.size()) {
        // The search succeeds because each buffered line ends in a line feed, and feeds inside
        // texts are escaped.
        size_t nl = inner.find('\n', pos);
        std::string_view l(inner.data() + pos, nl - pos);
        // The first line loses its dash and the others two spaces, so all keys line up; deeper
        // lines keep the rest of their indentation.
        if (first && l.substr(0, 2) == "- ") l.remove_prefix(2);
        else if (!first && l.substr(0, 2) == "  ") l.remove_prefix(2);
        first = false;
        line(out, 2 * (depth + 2), l);
        pos = nl + 1;
      }
      break;
    }
  }
}

std::string spec_to_yaml(const TableSpec& s) {
  std::string out;
  if (s.name) line(out, 0, "name: " + yaml_scalar(*s.name));
  // The key is written only when a member follows: a bare from: would read as null, which
  // read_from refuses.
  if (s.from.kind || s.from.folder || !s.from.tags.empty()) {
    line(out, 0, "from:");
    if (s.from.kind) line(out, 2, "kind: " + std::string(types::kind_name(*s.from.kind)));
    if (s.from.folder) line(out, 2, "folder: " + yaml_scalar(*s.from.folder));
    if (!s.from.tags.empty()) {
      line(out, 2, "tags:");
      for (const auto& t : s.from.tags) line(out, 4, "- " + yaml_scalar(t));
    }
  }
  // An empty list is left out for the same reason: a bare where: is null and not the list that the
  // reader demands.
  if (!s.where.empty()) {
    line(out, 0, "where:");
    // Depth 1 puts the dashes at column 2, below the key.
    for (const auto& p : s.where) where_to_yaml(out, p, 1);
  }
  if (!s.select.empty()) {
    line(out, 0, "select:");
    for (const auto& c : s.select) line(out, 2, "- " + yaml_scalar(c));
  }
  if (!s.relations.empty()) {
    line(out, 0, "relations:");
    for (const auto& [name, rel] : s.relations) {
      line(out, 2, yaml_scalar(name) + ":");
      // Written for every relation, so one without a prop still has a mapping under its name; null
      // there would be refused.
      line(out, 4, "via: prop");
      if (rel.prop) line(out, 4, "prop: " + yaml_scalar(*rel.prop));
    }
  }
  if (!s.sort.empty()) {
    line(out, 0, "sort:");
    for (const auto& k : s.sort) {
      line(out, 2, "- prop: " + yaml_scalar(k.prop));
      line(out, 4, std::string("dir: ") + (k.desc ? "desc" : "asc"));
    }
  }
  if (s.group) line(out, 0, "group: " + yaml_scalar(*s.group));
  // View and limit are written even at their default values, so the output is never empty and does
  // not lean on the reader's defaults for them.
  line(out, 0, "view: " + std::string(table_view_name(s.view)));
  line(out, 0, "limit: " + std::to_string(s.limit));
  return out;
}

}  // namespace norv::query::serde
