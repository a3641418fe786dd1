// The renderings of property values shared by the `prop` subcommands.

#include "cli/records/prop.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>

#include "cli/output/text.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::records {

using Type = FmValue::Type;

std::string_view prop_type_label(const FmValue& value) {
  switch (value.type()) {
    case Type::Text: return "text";
    case Type::Number: return "number";
    case Type::Bool: return "checkbox";
    case Type::Date: return "date";
    case Type::Datetime: return "datetime";
    case Type::List: return "list";
    case Type::Object: return "object";
    case Type::Null: break;
  }
  return "null";
}

std::string prop_plain_text(const FmValue& value) {
  switch (value.type()) {
    case Type::Text:
    case Type::Date:
    case Type::Datetime: return value.str();
    case Type::Number:
    case Type::Bool: return value.to_search_text();
    case Type::List: {
      std::string out;
      for (size_t i = 0; i < value.items().size(); ++i) {
        if (i) out += ", ";
        out += prop_plain_text(value.items()[i]);
      }
      return out;
    }
    case Type::Object: {
      std::string out;
      for (size_t i = 0; i < value.pairs().size(); ++i) {
        if (i) out += ", ";
        out += value.pairs()[i].first + ": " + prop_plain_text(value.pairs()[i].second);
      }
      return out;
    }
    case Type::Null: break;
  }
  return {};
}

namespace {

// Characters a reader could not see or tell apart in a row: controls, format and unassigned
// characters, separators other than the plain space, and combining marks.
bool needs_escape(uint32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    case U_SPACE_SEPARATOR: return cp != ' ';
    default: return false;
  }
}

std::string quote_item(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t start = i;
    i += text::decode_utf8(s, i, cp);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_escape(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string prop_display(const FmValue& value) {
  if (value.is_null()) return "(null)";
  if (!value.is_list()) return prop_plain_text(value);
  std::string out = "[";
  for (size_t i = 0; i < value.items().size(); ++i) {
    if (i) out += ", ";
    std::string item = prop_plain_text(value.items()[i]);
    out += item.find_first_of("\",[]") == std::string::npos ? item : quote_item(item);
  }
  out += ']';
  return out;
}

json::Value prop_to_json(const FmValue& value) {
  switch (value.type()) {
    case Type::Text:
    case Type::Date:
    case Type::Datetime: return json::Value(value.str());
    case Type::Number: return std::isfinite(value.num()) ? json::Value(value.num()) : json::Value(nullptr);
    case Type::Bool: return json::Value(value.b());
    case Type::List: {
      json::Value arr = json::Value::array();
      for (const FmValue& item : value.items()) arr.push_back(prop_to_json(item));
      return arr;
    }
    case Type::Object: {
      json::Value obj = json::Value::object();
      for (const auto& [k, v] : value.pairs()) obj[k] = prop_to_json(v);
      return obj;
    }
    case Type::Null: break;
  }
  return json::Value(nullptr);
}

size_t widest_key(const types::PropMap& props) {
  size_t w = 0;
  for (const auto& [k, v] : props) w = std::max(w, output::char_count(k));
  return w;
}

}  // namespace norv::cli::records
