// Value tree builders.
#include "core/json/value.hpp"

#include <cstdio>
#include <stdexcept>


namespace norv::json {

Value value_array_from_strs(const std::vector<std::string>& items) {
  Value a = Value::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

Value value_array_from_values(const std::vector<Value>& values) {
  Value a = Value::array();
  for (const auto& v : values) a.push_back(v);
  return a;
}

void value_map_put(ObjectBuilder& b, const Value& v) {
  if (!b.pending) throw std::logic_error("value_map_put without a pending key");
  b.object[*b.pending] = v;
  // Cleared so that a second put without a new key throws instead of overwriting this member.
  b.pending.reset();
}

void value_field_values(ObjectBuilder& b, std::string_view k, const std::vector<std::optional<Value>>& v) {
  Value a = Value::array();
  // An absent entry becomes null, not a gap, so positions still match the input.
  for (const auto& e : v) a.push_back(e ? *e : Value(nullptr));
  b.key(k);
  value_map_put(b, a);
}

void value_field_string_pairs(ObjectBuilder& b, std::string_view k, const std::vector<std::pair<std::string, std::string>>& v) {
  Value a = Value::array();
  for (const auto& [x, y] : v) a.push_back(Value::array({x, y}));
  b.key(k);
  value_map_put(b, a);
}

}  // namespace norv::json
