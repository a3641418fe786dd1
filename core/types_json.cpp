// Reading the JSON form of FmValue.
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/types.hpp"

namespace norv::types {

namespace {
// Turns one tagged JSON value into an FmValue, calling itself for list items and object values, so
// a bad element at any depth throws and no partial value is returned. The first half finds the tag
// and payload in either form; the second checks the payload against the tag.
FmValue from_json(const nlohmann::json& j) {
  auto bad = [](const std::string& m) { return Error::invalid("json", m); };
  const nlohmann::json* t = nullptr;
  const nlohmann::json* v = nullptr;
  if (j.is_object()) {
    // Other keys are ignored, and an absent one leaves its pointer null for the checks below.
    if (j.contains("t")) t = &j.at("t");
    if (j.contains("v")) v = &j.at("v");
  } else if (j.is_array()) {
    if (j.size() != 2) throw bad("invalid length " + std::to_string(j.size()) + ", expected adjacently tagged enum FmValue");
    t = &j[0];
    v = &j[1];
  } else {
    throw bad("invalid type, expected adjacently tagged enum FmValue");
  }
  if (!t) throw bad("missing field `t`");
  if (!t->is_string()) throw bad("invalid type, expected variant identifier");
  std::string ty = t->get<std::string>();
  if (ty == "null") {
    // Null is settled before the payload check because it may omit `v`: {"t":"null"} passes, while
    // {"t":"null","v":0} throws.
    if (v && !v->is_null()) throw bad("invalid type, expected unit variant FmValue::Null");
    return FmValue::null();
  }
  if (!v) throw bad("missing field `v`");
  if (ty == "text" || ty == "date" || ty == "datetime") {
    if (!v->is_string()) throw bad("invalid type, expected a string");
    auto s = v->get<std::string>();
    return ty == "text" ? FmValue::text(s) : ty == "date" ? FmValue::date(s) : FmValue::datetime(s);
  }
  if (ty == "number") {
    // Integers pass too and become doubles, so 3 is read as 3.0.
    if (!v->is_number()) throw bad("invalid type, expected f64");
    return FmValue::number(v->get<double>());
  }
  if (ty == "bool") {
    if (!v->is_boolean()) throw bad("invalid type, expected a boolean");
    return FmValue::boolean(v->get<bool>());
  }
  if (ty == "list") {
    if (!v->is_array()) throw bad("invalid type, expected a sequence");
    FmList items;
    for (auto& e : *v) items.push_back(from_json(e));
    return FmValue::list(std::move(items));
  }
  if (ty == "object") {
    if (!v->is_array()) throw bad("invalid type, expected a sequence");
    FmPairs pairs;
    for (auto& e : *v) {
      // Each entry is a [key, value] array, such as ["a",{"t":"number","v":1}]; entries are
      // appended in input order, repeated keys included.
      if (!e.is_array() || e.size() != 2 || !e[0].is_string()) throw bad("invalid length, expected a tuple of size 2");
      pairs.emplace_back(e[0].get<std::string>(), from_json(e[1]));
    }
    return FmValue::object(std::move(pairs));
  }
  throw bad("unknown variant `" + ty +
            "`, expected one of `text`, `number`, `bool`, `date`, `datetime`, `list`, `object`, `null`");
}
}  // namespace

FmValue FmValue::deserialize(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into an Error.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) throw Error::invalid("json", "syntax error");
  return from_json(j);
}

}  // namespace norv::types
