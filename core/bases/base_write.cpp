// Writing a base back as text: each changed key spliced in, every untouched byte kept.
#include <algorithm>

#include "core/bases/base_file.hpp"
#include "core/yaml/writer.hpp"

namespace norv::bases::file::serialize {

namespace {

using yaml::Node;

// The order here is the order in which serialize_base appends keys that have no place in the
// source yet, and the order of a base written from nothing. A new key needs a branch in
// serialize_key too, or it comes out as no text.
constexpr std::string_view kGenerated[] = {"filters", "formulas", "summaries", "properties", "views", "newItemFolder", "newItemTemplate"};
// Keys whose spans serialize_base may drop or replace. "display" is here but not in kGenerated
// because serialize_key has no branch for it: a changed or removed "display" vanishes from the
// text and is not written again.
constexpr std::string_view kSpliced[] = {"filters", "display", "formulas", "summaries", "properties", "views", "newItemFolder", "newItemTemplate"};

bool one_of(std::string_view k, const auto& list) { return std::find(std::begin(list), std::end(list), k) != std::end(list); }

// Digits with optional sign, fraction and exponent, or inf, infinity and nan in any case.
bool reads_as_number(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  std::string lower;
  for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The sign is already stripped, so "-Inf" and "+nan" count as numbers as well.
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  size_t i = 0, digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed before or after the point: "5." and ".5" are numbers, while "."
  // and "e5" are plain words.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Leftover characters mean text. "1.2.3" stops at the second point and "2024-01-01" at the first
  // dash, so neither is taken for a number.
  return i == t.size();
}

// True when the text can stand without quotes and still be read back as the same string. Each test
// rejects one way in which YAML would read it as something else.
bool plain_ok(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (s.find('\n') != std::string_view::npos) return false;
  // A colon at the end or before a space would turn the text into a mapping key, and " #" would
  // start a comment and cut off the rest.
  if (s.back() == ':' || s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  // "@" and "`" are reserved indicators: a plain scalar may not start with them either.
  if (std::string_view("-?:,[]{}#&*!|>'%\"@`").find(s.front()) != std::string_view::npos) return false;
  static constexpr std::string_view kWords[] = {"~", "no", "on", "No", "On", "yes", "off", "Yes", "Off", "true", "True", "TRUE",
                                                "null", "Null", "NULL", "false", "False", "FALSE"};
  if (one_of(s, kWords)) return false;
  // A string such as "42" must be quoted, or it would come back as a number.
  if (reads_as_number(s)) return false;
  // Control characters (CR among them) only survive a round trip escaped.
  return !yaml::needs_escape(s);
}

// The indent must not be negative, since the cast would make it a huge count.
void line(std::string& out, int indent, std::string_view text, std::string_view eol) {
  out.append(static_cast<size_t>(indent), ' ');
  out += text;
  out += eol;
}

std::string dir(SortDirection d) { return d == SortDirection::Desc ? "DESC" : "ASC"; }

std::string node_key(const Node& k) {
  switch (k.kind) {
    case Node::Kind::Int: return std::to_string(k.i);
    case Node::Kind::Bool: return k.b ? "true" : "false";
    case Node::Kind::Str: return k.text;
    default: return "";
  }
}

// A single condition sits on the key's own line, while a group goes on the lines below, two
// columns deeper. The key is written without quoting, so it has to be a plain word.
void filter_value(std::string& out, std::string_view key, const Filter& f, int indent, std::string_view eol) {
  if (f.kind == Filter::Kind::Leaf) {
    line(out, indent, std::string(key) + ": " + quote(f.leaf), eol);
  } else {
    line(out, indent, std::string(key) + ":", eol);
    write_filter(out, f, indent + 2, eol);
  }
}

// Writes one view as a list item under "views:". The dash is at column 2 and "type" starts at
// column 4, so all further fields must be indented by 4 to belong to the same mapping.
void view_text(std::string& out, const ViewDef& v, std::string_view eol) {
  line(out, 2, "- type: " + quote(v.view_type), eol);
  line(out, 4, "name: " + quote(v.name), eol);
  if (v.filters) filter_value(out, "filters", *v.filters, 4, eol);
  if (v.group_by) {
    line(out, 4, "groupBy:", eol);
    line(out, 6, "property: " + quote(denormalize_column_id(v.group_by->property)), eol);
    line(out, 6, "direction: " + dir(v.group_by->direction), eol);
  }
  // An absent list and an empty one differ: absent writes nothing, empty writes "order: []" so
  // that it is still there on the next read.
  if (v.order_list) {
    if (v.order_list->empty()) {
      line(out, 4, "order: []", eol);
    } else {
      line(out, 4, "order:", eol);
      for (const auto& id : *v.order_list) line(out, 6, "- " + quote(denormalize_column_id(id)), eol);
    }
  }
  if (!v.sort.empty()) {
    line(out, 4, "sort:", eol);
    for (const auto& s : v.sort) {
      line(out, 6, "- property: " + quote(denormalize_column_id(s.property)), eol);
      line(out, 8, "direction: " + dir(s.direction), eol);
    }
  }
  // Zero means no limit line at all.
  if (v.limit) line(out, 4, "limit: " + std::to_string(v.limit), eol);
  if (!v.summaries.empty()) {
    line(out, 4, "summaries:", eol);
    for (const auto& [id, name] : v.summaries) line(out, 6, quote(denormalize_column_id(id)) + ": " + quote(name), eol);
  }
  for (const auto& [k, val] : v.extra) write_entry(out, k, val, 4, eol);
}

}  // namespace

std::string quote(std::string_view text) {
  if (plain_ok(text)) return std::string(text);
  return yaml::double_quoted(text);
}

std::string scalar_text(const Node& v) {
  switch (v.kind) {
    // A float is written from its stored text, not from a converted value, so its digits do not
    // change.
    case Node::Kind::Float: return v.text;
    case Node::Kind::Int: return std::to_string(v.i);
    case Node::Kind::Str: return quote(v.text);
    case Node::Kind::Bool: return v.b ? "true" : "false";
    // Only empty containers have a form that fits on one line. write_entry and write_item send
    // filled ones down their own branches before they get here.
    case Node::Kind::Seq: return v.items.empty() ? "[]" : "null";
    case Node::Kind::Map: return v.entries.empty() ? "{}" : "null";
    default: return "null";
  }
}

// Writes a filter tree from the start of a line, calling itself for nested groups. A leaf is one
// line; a group is its operator with the children as list items two columns deeper.
void write_filter(std::string& out, const Filter& f, int indent, std::string_view eol) {
  if (f.kind == Filter::Kind::Leaf) {
    line(out, indent, quote(f.leaf), eol);
    return;
  }
  line(out, indent, f.kind == Filter::Kind::And ? "and:" : f.kind == Filter::Kind::Or ? "or:" : "not:", eol);
  for (const auto& c : f.children) {
    if (c.kind == Filter::Kind::Leaf) {
      line(out, indent, "  - " + quote(c.leaf), eol);
      continue;
    }
    // The nested group is rendered apart at indent + 4, then its first line's leading spaces are
    // swapped for the indent and "  - ", which is just as wide. At indent 0, "    or:" becomes "
    // - or:", and the lines after it already line up.
    std::string sub;
    write_filter(sub, c, indent + 4, eol);
    out.append(static_cast<size_t>(indent), ' ');
    out += "  - ";
    out += std::string_view(sub).substr(static_cast<size_t>(indent + 4));
  }
}

// Filled sequences and mappings go on the lines below their key; scalars and empty containers stay
// beside it. Together with write_item this walks a node of any depth.
void write_entry(std::string& out, std::string_view key, const Node& v, int indent, std::string_view eol) {
  if (v.kind == Node::Kind::Seq && !v.items.empty()) {
    line(out, indent, quote(key) + ":", eol);
    for (const auto& item : v.items) write_item(out, item, indent + 2, eol);
  } else if (v.kind == Node::Kind::Map && !v.entries.empty()) {
    line(out, indent, quote(key) + ":", eol);
    for (const auto& e : v.entries) write_entry(out, node_key(e.key), e.value, indent + 2, eol);
  } else {
    line(out, indent, quote(key) + ": " + scalar_text(v), eol);
  }
}

void write_item(std::string& out, const Node& v, int indent, std::string_view eol) {
  if (v.kind == Node::Kind::Seq && !v.items.empty()) {
    line(out, indent, "-", eol);
    for (const auto& item : v.items) write_item(out, item, indent + 2, eol);
  } else if (v.kind == Node::Kind::Map && !v.entries.empty()) {
    for (size_t i = 0; i < v.entries.size(); ++i) {
      std::string sub;
      // The first entry shares the line with the dash: it is rendered at indent + 2 and those
      // spaces are replaced by the indent and "- ". Later entries keep their spaces and so align
      // under the first.
      write_entry(sub, node_key(v.entries[i].key), v.entries[i].value, indent + 2, eol);
      if (i == 0) {
        out.append(static_cast<size_t>(indent), ' ');
        out += "- ";
        out += std::string_view(sub).substr(static_cast<size_t>(indent + 2));
      } else {
        out += sub;
      }
    }
  } else {
    line(out, indent, "- " + scalar_text(v), eol);
  }
}

// Gives the full text of one top-level key, starting at column 0, or nullopt when there is nothing
// to write. Callers then leave the key out altogether.
std::optional<std::string> serialize_key(const BaseFile& b, std::string_view key) {
  std::string_view eol = b.line_ending;
  std::string out;
  if (key == "filters") {
    if (!b.filters) return std::nullopt;
    filter_value(out, "filters", *b.filters, 0, eol);
  } else if (key == "formulas" || key == "summaries") {
    const auto& list = key == "formulas" ? b.formulas : b.summaries;
    if (list.empty()) return std::nullopt;
    line(out, 0, std::string(key) + ":", eol);
    for (const auto& [name, expr] : list) line(out, 2, quote(name) + ": " + quote(expr), eol);
  } else if (key == "properties") {
    bool any = false;
    for (const auto& p : b.properties) {
      if (!p.display_name && p.extra.empty()) continue;
      // The heading waits for the first property that has something to say, so a list of bare
      // properties never leaves an empty "properties:" behind.
      if (!any) line(out, 0, "properties:", eol);
      any = true;
      line(out, 2, quote(denormalize_column_id(p.id)) + ":", eol);
      for (const auto& [k, v] : p.extra) write_entry(out, k, v, 4, eol);
      if (p.display_name) line(out, 4, "displayName: " + quote(*p.display_name), eol);
    }
    if (!any) return std::nullopt;
  } else if (key == "views") {
    if (b.views.empty() || b.default_view) return std::nullopt;
    if (!b.views_head.empty()) out += b.views_head;
    else line(out, 0, "views:", eol);
    for (const auto& v : b.views) {
      // A view that came from the source and was not changed keeps its original bytes, even if it
      // now stands elsewhere in the list. New and changed views are written afresh.
      if (v.source_index && !b.dirty_views.count(*v.source_index) && *v.source_index < b.view_texts.size())
        out += b.view_texts[*v.source_index];
      else
        view_text(out, v, eol);
    }
  } else if (key == "newItemFolder" || key == "newItemTemplate") {
    const auto& v = key == "newItemFolder" ? b.new_item_folder : b.new_item_template;
    if (!v) return std::nullopt;
    line(out, 0, std::string(key) + ": " + quote(*v), eol);
  } else {
    return std::nullopt;
  }
  return out;
}

std::string serialize_base(const BaseFile& b) {
  if (!b.source.empty()) {
    // Nothing changed, so the source goes back byte for byte.
    if (b.dirty_keys.empty() && b.removed_keys.empty()) return b.source;
    std::string out;
    std::set<std::string> generated;
    size_t at = 0;
    for (const auto& span : b.key_spans) {
      // Copies what lies between two keys. The spans must be in ascending order and must not
      // overlap, or the unsigned length would wrap around.
      out.append(b.source, at, span.start - at);
      at = span.end;
      if (one_of(span.key, kSpliced)) {
        // Removal is tested first, so a key marked both removed and dirty is dropped.
        if (b.removed_keys.count(span.key)) continue;
        if (b.dirty_keys.count(span.key)) {
          if (auto t = serialize_key(b, span.key)) out += *t;
          generated.insert(span.key);
          continue;
        }
      }
      out.append(b.source, span.start, span.end - span.start);
    }
    // Everything after the last key is kept too.
    out.append(b.source, at);
    for (std::string_view key : kGenerated) {
      std::string k(key);
      // Only changed keys that the source did not hold are added at the end; those with a span
      // were dealt with above.
      if (!b.dirty_keys.count(k) || generated.count(k)) continue;
      bool has_span = std::any_of(b.key_spans.begin(), b.key_spans.end(), [&](const KeySpan& s) { return s.key == k; });
      if (has_span) continue;
      auto t = serialize_key(b, key);
      if (!t) continue;
      // A source without a final line break needs one here, or the new key would join its last
      // line.
      if (!out.empty() && out.back() != '\n') out += b.line_ending;
      out += *t;
    }
    return out;
  }
  std::string out;
  // Without a source, the dirty marks play no part: the extra entries come first, then each known
  // key that has content.
  for (const auto& [k, v] : b.extra) write_entry(out, k, v, 0, b.line_ending);
  for (std::string_view key : kGenerated)
    if (auto t = serialize_key(b, key)) out += *t;
  return out;
}

}  // namespace norv::bases::file::serialize
