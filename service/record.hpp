// Reading the service's reply records and the files publishing reads: keys in any order,
// unknown keys skipped, a repeated key or an absent required one refused, optional fields
// absent when missing or null, defaulted fields taking their default when missing, and the
// array form (the values in field order) accepted. Failures are json::JsonReadError texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "core/uuid/uuid.hpp"
#include "proto/pages.hpp"
#include "proto/values.hpp"

namespace norv::service::record {

using json::Content;
using json::JsonReadError;
using Uuid = norv::uuid::Uuid;

enum class Need : uint8_t { Required, Optional, Defaulted };

template <class T>
struct Shape {
  std::string_view name;  // "struct Session", for type and length messages
  std::vector<std::string_view> fields;
  std::vector<Need> needs;
  std::function<void(T&, size_t, const Content&)> set;
  // Fields the array form must hold; by default every field up to the last one that is not
  // defaulted.
  std::optional<size_t> array_minimum = std::nullopt;
};

[[noreturn]] void duplicate(std::string_view field);
[[noreturn]] void missing(std::string_view field);
[[noreturn]] void wrong_length(size_t given, std::string_view record, size_t fields);

template <class T>
T read(const Content& v, const Shape<T>& s) {
  T out{};
  if (v.is_object()) {
    std::vector<bool> given(s.fields.size(), false);
    for (const auto& [key, value] : v.members) {
      size_t i = 0;
      while (i < s.fields.size() && s.fields[i] != key) ++i;
      if (i == s.fields.size()) continue;
      if (given[i]) duplicate(s.fields[i]);
      given[i] = true;
      if (s.needs[i] == Need::Optional && value.is_null()) continue;
      s.set(out, i, value);
    }
    for (size_t i = 0; i < s.fields.size(); ++i)
      if (s.needs[i] == Need::Required && !given[i]) missing(s.fields[i]);
    return out;
  }
  if (v.is_array()) {
    size_t minimum = s.fields.size();
    while (minimum > 0 && s.needs[minimum - 1] == Need::Defaulted) --minimum;
    if (s.array_minimum) minimum = *s.array_minimum;
    if (v.items.size() < minimum || v.items.size() > s.fields.size())
      wrong_length(v.items.size(), s.name, s.fields.size());
    for (size_t i = 0; i < v.items.size(); ++i) {
      if (s.needs[i] == Need::Optional && v.items[i].is_null()) continue;
      s.set(out, i, v.items[i]);
    }
    return out;
  }
  proto::invalid_type(v, s.name);
}

// Field readers (null is a type error in each; optional fields never see null).
std::string text(const Content& v);
bool boolean(const Content& v);
int64_t i64(const Content& v);
uint64_t u64(const Content& v);
uint32_t u32(const Content& v);
Uuid uuid(const Content& v);
// 64 hex digits of either case: "expected 64 hex characters, got {}".
proto::pages::PageHash page_hash(const Content& v);

template <class F>
auto list(const Content& v, F each) {
  using T = decltype(each(v));
  if (!v.is_array()) proto::invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Content& item : v.items) out.push_back(each(item));
  return out;
}

// One whole text read with `interpret` (see json::read_whole).
template <class F>
auto decode(std::string_view text, F interpret) {
  return json::read_whole(text, interpret);
}

}  // namespace norv::service::record
