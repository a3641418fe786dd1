/*
 * Turns a parsed JSON tree into text in two layouts that share one string escaper, one inline
 * writer and one key order. format starts write_value at depth 0, which keeps a container of plain
 * scalars on one line and breaks other containers over tab-indented lines. write_value_pretty
 * instead breaks every non-empty container, two spaces per level. Both hand leaves to write_inline
 * and pass an object's members through js_order first, so key order is the same in either layout.
 * The writers append to the caller's string and recurse as deep as the value nests.
 */
#include "core/canvas/format.hpp"

#include <algorithm>
#include <cstdint>

namespace norv::canvas::format {

namespace {

// Expects what is_index_key lets through: digits only and at most ten of them, so the sum cannot
// overflow 64 bits.
uint64_t index_value(std::string_view k) {
  uint64_t v = 0;
  for (char c : k) v = v * 10 + uint64_t(c - '0');
  return v;
}

// Null does not count as a scalar here, so [1,null] is broken over lines while [1,2] stays on one.
// An empty container passes and comes out as [] or {}.
bool all_scalar(const CJson& v) {
  auto scalar = [](const CJson& x) { return x.is_bool() || x.is_number() || x.is_string(); };
  if (v.is_array()) return std::all_of(v.items.begin(), v.items.end(), scalar);
  return std::all_of(v.members.begin(), v.members.end(), [&](const CJson::Member& m) { return scalar(m.second); });
}

void tabs(size_t n, std::string& out) { out.append(n, '\t'); }
void spaces(size_t levels, std::string& out) { out.append(levels * 2, ' '); }

}  // namespace

// Accepts only the canonical spelling: "0" and "42" pass, "042" and "" do not. The length check
// has to come before index_value, which relies on it.
bool is_index_key(std::string_view k) {
  if (k.empty() || k.size() > 10) return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  if (k[0] == '0' && k.size() > 1) return false;
  return index_value(k) <= 4294967294ull;
}

// Puts index keys first in numeric order, then the others in their stored order: b, 10, 2 becomes
// 2, 10, b. The result refers either to `members` or to `scratch`, so both must outlive its use.
// Without index keys nothing is copied.
const std::vector<CJson::Member>& js_order(const std::vector<CJson::Member>& members,
                                           std::vector<CJson::Member>& scratch) {
  bool any = std::any_of(members.begin(), members.end(), [](const CJson::Member& m) { return is_index_key(m.first); });
  if (!any) return members;
  scratch.clear();
  for (const auto& m : members)
    if (is_index_key(m.first)) scratch.push_back(m);
  // Stable, so members with the same index key keep their stored order.
  std::stable_sort(scratch.begin(), scratch.end(), [](const CJson::Member& a, const CJson::Member& b) {
    return index_value(a.first) < index_value(b.first);
  });
  for (const auto& m : members)
    if (!is_index_key(m.first)) scratch.push_back(m);
  return scratch;
}

void write_string(std::string_view s, std::string& out) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The unsigned byte matters: UTF-8 bytes from 0x80 up stay above 0x20 and are copied through
    // unescaped. Plain bytes gather in a run that starts at `run` and is appended in one piece at
    // the next escape or at the end.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

void write_inline(const CJson& v, std::string& out) {
  switch (v.type) {
    case CJson::Type::Null: out += "null"; return;
    case CJson::Type::Bool: out += v.b ? "true" : "false"; return;
    // A number is written as its stored text, so its digits are not reformatted.
    case CJson::Type::Number: out += v.text; return;
    case CJson::Type::String: write_string(v.text, out); return;
    case CJson::Type::Array:
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        write_inline(v.items[i], out);
      }
      out.push_back(']');
      return;
    case CJson::Type::Object: {
      // One scratch per object, because the recursion below may reorder a nested object while `ms`
      // still refers to this one.
      std::vector<CJson::Member> scratch;
      const auto& ms = js_order(v.members, scratch);
      out.push_back('{');
      for (size_t i = 0; i < ms.size(); ++i) {
        if (i) out.push_back(',');
        write_string(ms[i].first, out);
        out.push_back(':');
        write_inline(ms[i].second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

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
    write_string(ms[i].first, out);
    out.push_back(':');
    write_value(ms[i].second, depth + 1, out);
  }
  out.push_back('\n');
  tabs(depth, out);
  out.push_back('}');
}

std::string format(const CJson& value) {
  std::string out;
  write_value(value, 0, out);
  return out;
}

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
      write_string(ms[i].first, out);
      out += ": ";
      write_value_pretty(ms[i].second, depth + 1, out);
    }
    out.push_back('\n');
    spaces(depth, out);
    out.push_back('}');
    return;
  }
  // Reached by scalars and by empty containers, which stay on one line.
  write_inline(v, out);
}

}  // namespace norv::canvas::format
