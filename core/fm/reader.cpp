// Reading a note's frontmatter block: block detection and the YAML-to-FmValue conversion.
#include "core/fm/reader.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/fm/edit.hpp"
#include "core/fm/text.hpp"

namespace norv::fm {

using types::FmValue;
using yaml::Node;

namespace {

// Turns the YAML between a note's two `---` lines into typed property values. FmEdit::block finds
// the offsets of that text, and FmEdit::body_start and FmEdit::parse both rest on it, so they
// agree on where the block ends. parse loads the content, then yaml_to_value converts the value
// nodes, recursing into lists and maps, while from_scalar decides from a string's shape whether it
// is a date, a date-time or text. A malformed block is reported through ok and error in the
// result.
bool dig(char c) { return c >= '0' && c <= '9'; }

// Checks shape only: dashes at offsets 4 and 7, digits in the other eight places. 2024-13-99
// passes, and what follows the tenth character is left to the caller.
bool date_prefix(std::string_view s) {
  if (s.size() < 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (s[i] != '-') return false;
    } else if (!dig(s[i])) {
      return false;
    }
  }
  return true;
}

std::string_view kind_word(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Int:
    case Node::Kind::Float: return "number";
    case Node::Kind::Str: return "string";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Seq: return "list";
    default: return "invalid value";
  }
}

double float_value(const Node& n) { return n.f; }

}  // namespace

FmValue from_scalar(std::string_view s) {
  if (s.size() == 10 && date_prefix(s)) return FmValue::date(std::string(s));
  // The size test guards the reads up to s[15]. 2024-01-05 09:30:00Z is a date-time because
  // nothing after the minutes is looked at, while 2024-01-05 9:30, at 15 characters, stays text.
  if (s.size() >= 16 && date_prefix(s) && (s[10] == 'T' || s[10] == ' ') && dig(s[11]) && dig(s[12]) &&
      s[13] == ':' && dig(s[14]) && dig(s[15]))
    return FmValue::datetime(std::string(s));
  return FmValue::text(std::string(s));
}

std::optional<std::string> scalar_key_text(const Node& key) {
  switch (key.kind) {
    case Node::Kind::Str:
    case Node::Kind::Float: return key.text;
    case Node::Kind::Int: return std::to_string(key.i);
    case Node::Kind::Bool: return std::string(key.b ? "true" : "false");
    default: return std::nullopt;
  }
}

FmValue yaml_to_value(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Int: return FmValue::number(double(n.i));
    case Node::Kind::Float: return FmValue::number(float_value(n));
    case Node::Kind::Str: return from_scalar(n.text);
    case Node::Kind::Bool: return FmValue::boolean(n.b);
    case Node::Kind::Seq: {
      types::FmList items;
      items.reserve(n.items.size());
      for (const auto& i : n.items) items.push_back(yaml_to_value(i));
      return FmValue::list(std::move(items));
    }
    case Node::Kind::Map: {
      types::FmPairs pairs;
      pairs.reserve(n.entries.size());
      // Non-string keys are flattened to flow text, so `[a, b]: x` gets the key "[a, b]".
      for (const auto& e : n.entries)
        pairs.emplace_back(e.key.kind == Node::Kind::Str ? e.key.text : yaml_flow_text(e.key), yaml_to_value(e.value));
      return FmValue::object(std::move(pairs));
    }
    default: return FmValue::null();
  }
}

// Strings are written without quotes or escapes, so the result serves as a name and need not parse
// back to the same node.
std::string yaml_flow_text(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Int: return std::to_string(n.i);
    case Node::Kind::Bool: return n.b ? "true" : "false";
    case Node::Kind::Float:
    case Node::Kind::Str: return n.text;
    case Node::Kind::Seq: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ", ";
        out += yaml_flow_text(n.items[i]);
      }
      return out + "]";
    }
    case Node::Kind::Map: {
      std::string out = "{";
      for (size_t i = 0; i < n.entries.size(); ++i) {
        if (i) out += ", ";
        out += yaml_flow_entry(n.entries[i].key, n.entries[i].value);
      }
      return out + "}";
    }
    case Node::Kind::Null: return "null";
    case Node::Kind::Invalid: return {};
  }
  return {};
}

std::string yaml_flow_entry(const Node& key, const Node& value) {
  return yaml_flow_text(key) + ": " + yaml_flow_text(value);
}

// Returns the offset after the opening line and the offset where the closing line starts; the
// content lies between them. For "---\na: 1\n---\nBody" that is 4 and 9. An unclosed block gives
// nullopt.
std::optional<std::pair<size_t, size_t>> FmEdit::block(std::string_view t) {
  if (t.size() < 4) return std::nullopt;
  size_t start;
  if (t.substr(0, 4) == "---\n" && t.size() >= 5) start = 4;
  else if (t.size() >= 6 && t.substr(0, 5) == "---\r\n") start = 5;
  else return std::nullopt;
  size_t pos = start;
  while (pos < t.size()) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    std::string_view line = t.substr(pos, end - pos);
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    if (line.substr(0, n) == "---") return std::make_pair(start, pos);
    pos = end;
  }
  return std::nullopt;
}

size_t FmEdit::body_start(std::string_view t) {
  auto b = block(t);
  if (!b) return 0;
  // Searching from the closing line finds its own line break: offset 12 in "---\na: 1\n---\nBody",
  // so the body starts at 13.
  size_t nl = t.find('\n', b->second);
  return nl == std::string_view::npos ? t.size() : nl + 1;
}

FmEdit FmEdit::parse(std::string_view t) {
  FmEdit out;
  auto b = block(t);
  if (!b) return out;
  std::string_view content = t.substr(b->first, b->second - b->first);
  if (text::is_blank(content)) return out;
  yaml::LoadResult r = yaml::load_all(content);
  if (!r.ok) {
    out.ok = false;
    // The loader counts lines within the content, so one is added for the opening `---`; its
    // columns start at zero.
    out.error = fmt::format("{} at line {}, column {}", r.error.message, r.error.line + 1, r.error.column + 1);
    return out;
  }
  if (r.documents.empty() || r.documents[0].is_null()) return out;
  const Node& doc = r.documents[0];
  if (!doc.is_map()) {
    out.ok = false;
    out.error = fmt::format("frontmatter must be a mapping of properties, found a {} at line 2", kind_word(doc));
    return out;
  }
  for (const auto& e : doc.entries) {
    auto key = scalar_key_text(e.key);
    if (!key) continue;
    // Keys meet as text here, so `1` and `"1"` name the same property and the later one wins.
    out.props.insert_or_assign(std::move(*key), yaml_to_value(e.value));
  }
  return out;
}

}  // namespace norv::fm
