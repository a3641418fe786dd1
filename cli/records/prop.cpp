// The renderings of property values shared by the `prop` subcommands.

#include "cli/records/prop.hpp"

#include "cli/output/text.hpp"
#include "core/text/quote.hpp"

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

// Recursive and without brackets, so nesting is flattened: the list a, [b, c] gives "a, b, c". A
// null gives empty text, which inside a list leaves a gap, as in "a, , b". The result is for
// reading and cannot be split back into items.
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

// Brackets go round a list at the top level only; an object comes out as its plain text. Items "a"
// and "b, c" are told apart because the second contains a comma and is quoted. A nested list of
// two or more items is quoted too, since its joined text has commas. An empty list gives "[]".
std::string prop_display(const FmValue& value) {
  if (value.is_null()) return "(null)";
  if (!value.is_list()) return prop_plain_text(value);
  std::string out = "[";
  for (size_t i = 0; i < value.items().size(); ++i) {
    if (i) out += ", ";
    std::string item = prop_plain_text(value.items()[i]);
    // An item that would read as list syntax is quoted, with what a reader could not see or tell
    // apart in a row escaped.
    out += item.find_first_of("\",[]") == std::string::npos
               ? item
               : text::quoted(item, {text::Letters::LinesAndNul, text::Hidden::Indistinct});
  }
  out += ']';
  return out;
}

// Recursive, keeping the nesting that the text forms flatten. Dates and datetimes become JSON
// strings, so their type is lost here; prop_type_label is what tells them from text.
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
  // Counts through output::char_count and not k.size(), which would count bytes and misalign keys
  // with non-ASCII letters.
  size_t w = 0;
  for (const auto& [k, v] : props) w = std::max(w, output::char_count(k));
  return w;
}

}  // namespace norv::cli::records
