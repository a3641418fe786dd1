// Cell text: whole numbers without a point, lists joined, link objects by their display text.
#include "core/query/cell.hpp"

#include <cmath>

namespace norv::query {

namespace {

// Turns a JSON value into display text, choosing by its type. Arrays go through append, which
// calls back into display_cell for each item that is not a list, so nested lists join into one
// flat text. Objects come out as compact JSON unless their kind marks them as links.
std::string number_text(const json::Value& v) {
  double x = v.get<double>();
  // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow: 3.0 gives "3",
  // while 2.5 falls through.
  if (std::isfinite(x) && std::fabs(x) < 1e15 && x == std::trunc(x)) {
    long long i = static_cast<long long>(x);
    return std::to_string(i);  // -0.0 becomes 0 here
  }
  // Larger integers print from their own 64-bit type, since the double may be rounded:
  // 9007199254740993 would become 9007199254740992.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
  return json::format_float(x);
}

// The last path segment, without a final lower-case ".md".
std::string link_leaf(const std::string& target) {
  size_t slash = target.rfind('/');
  std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  if (leaf.size() >= 3 && leaf.compare(leaf.size() - 3, 3, ".md") == 0) leaf.resize(leaf.size() - 3);
  return leaf;
}

// All levels of the recursion share `first`: [1,[2,[]],3] gives "1, 2, 3". An empty list adds no
// separator, but a null does: [1,null,2] gives "1, , 2".
void append(std::string& out, const json::Value& v, bool& first) {
  if (v.is_array()) {
    for (const auto& item : v) append(out, item, first);
    return;
  }
  if (!first) out += ", ";
  first = false;
  out += display_cell(v);
}

}  // namespace

std::string display_cell(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return {};
    case json::Value::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float: return number_text(v);
    case json::Value::value_t::string: return v.get<std::string>();
    case json::Value::value_t::array: {
      std::string out;
      bool first = true;
      for (const auto& item : v) append(out, item, first);
      return out;
    }
    case json::Value::value_t::object: {
      auto kind = v.find("kind");
      if (kind != v.end() && kind->is_string() && kind->get<std::string>() == "link") {
        auto display = v.find("display");
        // An empty display string still wins over the target.
        if (display != v.end() && display->is_string()) return display->get<std::string>();
        auto target = v.find("target");
        if (target == v.end() || !target->is_string()) return {};
        return link_leaf(target->get<std::string>());
      }
      return json::compact(v);
    }
    default: return json::compact(v);
  }
}

}  // namespace norv::query
