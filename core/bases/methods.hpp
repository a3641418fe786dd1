// Method dispatch: the methods every value answers, the lambda methods, the names tried on every
// receiver, and the handlers per receiver type (one file each for strings and numbers, lists and
// objects, and dates, links and files).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bases/eval.hpp"
#include "core/bases/value.hpp"

namespace norv::bases {

using ArgValues = std::vector<Value>;

Value call_method(const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args, Context& ctx);
Value contains(const Value& receiver, const Value& x, Context& ctx);
bool tag_matches(std::string_view text, std::string_view tag);
std::optional<std::string> path_of(const Value& v, Context& ctx);
Value no_such_method(std::string_view name, const Value& receiver);
Value not_enough_arguments(std::string_view name);
Value type_error(std::string_view function, std::string_view parameter, std::string_view expected, const Value& given);

Value number_method(double x, const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args);
Value string_method(const std::string& t, const Value& receiver, const std::string& lower, const std::string& name,
                    const ArgValues& args);
Value list_method(const List& l, const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args);
Value object_method(const Object& o, const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args);
Value date_method(const DateTime& d, const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args);
Value link_method(const Link& l, const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args,
                  Context& ctx);
Value file_method(const File& f, const Value& receiver, const std::string& lower, const std::string& name, const ArgValues& args,
                  Context& ctx);

// Null stays Null; texts by their longest numeric prefix; others as the conversion table says.
Value to_number(const Value& v);

// A stable merge sort that stays within bounds whatever the comparison answers.
template <class T, class Less>
void stable_sort_safe(std::vector<T>& v, Less less) {
  std::vector<T> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

}  // namespace norv::bases
