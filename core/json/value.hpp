// Building JSON value trees: string values, arrays of texts, UUID text, and an object under
// construction whose putters insert one member each (a later put of a key replaces it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/write.hpp"
#include "core/uuid/uuid.hpp"

namespace norv::json {

using Uuid = uuid::Uuid;

// 8-4-4-4-12 lower-case hex digits.
inline std::string uuid_text(const Uuid& u) { return u.to_text(); }

inline Value json_str(std::string_view s) { return Value(std::string(s)); }
inline Value json_string(std::string s) { return Value(std::move(s)); }
inline Value json_opt_string(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
inline Value json_uuid(const Uuid& u) { return Value(uuid_text(u)); }
Value value_array_from_strs(const std::vector<std::string>& items);
inline void values_push_string(std::vector<Value>& values, std::string_view s) { values.push_back(json_str(s)); }
Value value_array_from_values(const std::vector<Value>& values);

// An object plus one pending key.
struct ObjectBuilder {
  Value object = Value::object();
  std::optional<std::string> pending;
  void key(std::string_view k) { pending = std::string(k); }
};

// Inserts the pending key with the value; a missing pending key is a programming error.
void value_map_put(ObjectBuilder& b, const Value& v);

inline void value_field_bool(ObjectBuilder& b, std::string_view k, bool v) { b.key(k); value_map_put(b, Value(v)); }
inline void value_field_str(ObjectBuilder& b, std::string_view k, std::string_view v) { b.key(k); value_map_put(b, json_str(v)); }
inline void value_field_i64(ObjectBuilder& b, std::string_view k, int64_t v) { b.key(k); value_map_put(b, Value(v)); }
inline void value_field_u64(ObjectBuilder& b, std::string_view k, uint64_t v) { b.key(k); value_map_put(b, Value(v)); }
inline void value_field_opt_u32(ObjectBuilder& b, std::string_view k, std::optional<uint32_t> v) {
  b.key(k);
  value_map_put(b, v ? Value(*v) : Value(nullptr));
}
inline void value_field_opt_string(ObjectBuilder& b, std::string_view k, const std::optional<std::string>& v) {
  b.key(k);
  value_map_put(b, json_opt_string(v));
}
inline void value_field_opt_uuid(ObjectBuilder& b, std::string_view k, const std::optional<Uuid>& v) {
  b.key(k);
  value_map_put(b, v ? json_uuid(*v) : Value(nullptr));
}
inline void value_field_opt_str_list(ObjectBuilder& b, std::string_view k, const std::optional<std::vector<std::string>>& v) {
  b.key(k);
  value_map_put(b, v ? value_array_from_strs(*v) : Value(nullptr));
}
void value_field_values(ObjectBuilder& b, std::string_view k, const std::vector<std::optional<Value>>& v);
void value_field_string_pairs(ObjectBuilder& b, std::string_view k, const std::vector<std::pair<std::string, std::string>>& v);
inline void value_field_from_device(ObjectBuilder& b, const Uuid& u) { b.key("from_device"); value_map_put(b, json_uuid(u)); }

}  // namespace norv::json
