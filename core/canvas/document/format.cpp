// The canonical board writer, and the two-space JSON layout sync uses for other files.
#include "core/canvas/document/format.hpp"

#include <algorithm>
#include <cstdint>

#include "core/json/write.hpp"

namespace norv::canvas::format {

namespace {

// Expects digits only. Callers check is_index_key first, whose limit of ten characters also keeps
// this sum far from overflowing 64 bits.
uint64_t index_value(std::string_view k) {
  uint64_t v = 0;
  for (char c : k) v = v * 10 + uint64_t(c - '0');
  return v;
}

// Null does not count as a plain value here, so [1,2] passes and [1,null] does not. An empty array
// or object passes, which keeps it on one line.
bool all_scalar(const CJson& v) {
  auto scalar = [](const CJson& x) { return x.is_bool() || x.is_number() || x.is_string(); };
  if (v.is_array()) return std::all_of(v.items.begin(), v.items.end(), scalar);
  return std::all_of(v.members.begin(), v.members.end(), [&](const CJson::Member& m) { return scalar(m.second); });
}

void tabs(size_t n, std::string& out) { out.append(n, '\t'); }
void spaces(size_t levels, std::string& out) { out.append(levels * 2, ' '); }

}  // namespace

// Accepts only the canonical decimal form of an ECMAScript array index: "0" and "12" qualify,
// "007" and "" do not. The largest index is 4294967294, so "4294967295" is an ordinary key. The
// length is checked before the value is computed.
bool is_index_key(std::string_view k) {
  if (k.empty() || k.size() > 10) return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  if (k[0] == '0' && k.size() > 1) return false;
  return index_value(k) <= 4294967294ull;
}

// The result may refer to either argument, so both must outlive its use. Stored keys b, 10, 2, a
// come out as 2, 10, b, a: numeric order rather than text order for the index keys, then the
// others in stored order.
const std::vector<CJson::Member>& js_order(const std::vector<CJson::Member>& members,
                                           std::vector<CJson::Member>& scratch) {
  bool any = std::any_of(members.begin(), members.end(), [](const CJson::Member& m) { return is_index_key(m.first); });
  if (!any) return members;
  scratch.clear();
  for (const auto& m : members)
    if (is_index_key(m.first)) scratch.push_back(m);
  std::stable_sort(scratch.begin(), scratch.end(), [](const CJson::Member& a, const CJson::Member& b) {
    return index_value(a.first) < index_value(b.first);
  });
  for (const auto& m : members)
    if (!is_index_key(m.first)) scratch.push_back(m);
  return scratch;
}

// Numbers are copied as their stored text, so 1.50 or 1e3 keeps its spelling and loses no
// precision.
void write_inline(const CJson& v, std::string& out) {
  switch (v.type) {
    case CJson::Type::Null: out += "null"; return;
    case CJson::Type::Bool: out += v.b ? "true" : "false"; return;
    case CJson::Type::Number: out += v.text; return;
    case CJson::Type::String: ::norv::json::write_string_unchecked(out, v.text); return;
    case CJson::Type::Array:
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        write_inline(v.items[i], out);
      }
      out.push_back(']');
      return;
    case CJson::Type::Object: {
      // Each object level needs its own scratch list, because the recursion below runs while ms
      // may still refer to it.
      std::vector<CJson::Member> scratch;
      const auto& ms = js_order(v.members, scratch);
      out.push_back('{');
      for (size_t i = 0; i < ms.size(); ++i) {
        if (i) out.push_back(',');
        ::norv::json::write_string_unchecked(out, ms[i].first);
        out.push_back(':');
        write_inline(ms[i].second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

// The caller has already indented the line this value starts on; depth is that line's tab count,
// used again for the closing bracket. For {"a":[1,2],"b":[null]} the root is spread out because
// its members are arrays, a stays inline as [1,2], and b takes three lines because null is not a
// plain value.
void write_value(const CJson& v, size_t depth, std::string& out) {
  if (!v.is_array() && !v.is_object()) return write_inline(v, out);
  if (all_scalar(v)) return write_inline(v, out);
  if (v.is_array()) {
    out.push_back('[');
    for (size_t i = 0; i < v.items.size(); ++i) {
      if (i) out.push_back(',');
      out.push_back('\n');
      tabs(depth + 1, out);
      write_value(v.items[i], depth + 1, out);
    }
    out.push_back('\n');
    tabs(depth, out);
    out.push_back(']');
    return;
  }
  std::vector<CJson::Member> scratch;
  const auto& ms = js_order(v.members, scratch);
  out.push_back('{');
  for (size_t i = 0; i < ms.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('\n');
    tabs(depth + 1, out);
    ::norv::json::write_string_unchecked(out, ms[i].first);
    out.push_back(':');
    write_value(ms[i].second, depth + 1, out);
  }
  out.push_back('\n');
  tabs(depth, out);
  out.push_back('}');
}

// The text ends with the last character of the value; no newline is added.
std::string format(const CJson& value) {
  std::string out;
  write_value(value, 0, out);
  return out;
}

// Unlike write_value, this spreads every non-empty container, so [1,2] takes four lines, and it
// puts a space after each colon. Empty containers and plain values fall through to write_inline.
void write_value_pretty(const CJson& v, size_t depth, std::string& out) {
  if (v.is_array() && !v.items.empty()) {
    out.push_back('[');
    for (size_t i = 0; i < v.items.size(); ++i) {
      if (i) out.push_back(',');
      out.push_back('\n');
      spaces(depth + 1, out);
      write_value_pretty(v.items[i], depth + 1, out);
    }
    out.push_back('\n');
    spaces(depth, out);
    out.push_back(']');
    return;
  }
  if (v.is_object() && !v.members.empty()) {
    std::vector<CJson::Member> scratch;
    const auto& ms = js_order(v.members, scratch);
    out.push_back('{');
    for (size_t i = 0; i < ms.size(); ++i) {
      if (i) out.push_back(',');
      out.push_back('\n');
      spaces(depth + 1, out);
      ::norv::json::write_string_unchecked(out, ms[i].first);
      out += ": ";
      write_value_pretty(ms[i].second, depth + 1, out);
    }
    out.push_back('\n');
    spaces(depth, out);
    out.push_back('}');
    return;
  }
  write_inline(v, out);
}

}  // namespace norv::canvas::format
