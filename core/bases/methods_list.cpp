// Methods of lists and objects: numeric aggregates, join, flat, sort, unique, earliest/latest,
// keys and values.
#include <cmath>
#include <set>

#include "core/bases/methods.hpp"
#include "core/bases/saturate.hpp"

namespace norv::bases {

namespace {

// Computes aggregates and derived lists from a list or object without changing the receiver. The
// numeric names share one path: number_list picks out the Number items, and an empty pick gives
// Null before a formula runs. join and flat watch the size limits while they build their result.
// Names that match no branch end in no_such_method.
std::vector<double> number_list(const List& l) {
  // Texts that look like numbers are skipped, not converted, so the mean of [2, "4", 6] is 8 / 2 =
  // 4.
  std::vector<double> out;
  for (const auto& v : l.items)
    if (const double* d = v.get<double>()) out.push_back(*d);
  return out;
}

double sum_of(const std::vector<double>& xs) {
  // -0.0 is the neutral start for addition: a list of -0.0 sums to -0.0, which a start of 0.0
  // would turn into 0.0.
  double s = -0.0;
  for (double x : xs) s += x;
  return s;
}

}  // namespace

Value list_method(const List& l, const Value& r, const std::string& lower, const std::string& name, const ArgValues& args) {
  // A name in this set needs a branch below, since the last one, max, has no test of its own and
  // would answer for it.
  static const std::set<std::string> numeric = {"sum", "mean", "median", "stddev", "min", "max"};
  if (numeric.count(lower)) {
    std::vector<double> xs = number_list(l);
    if (xs.empty()) return Value();
    double n = static_cast<double>(xs.size());
    if (lower == "sum") return Value(sum_of(xs));
    if (lower == "mean") return Value(sum_of(xs) / n);
    if (lower == "median") {
      stable_sort_safe(xs, [](double a, double b) { return a < b; });
      // An even count averages the middle pair: [4, 1, 3, 2] sorts to 1, 2, 3, 4, m is 2, and (2 +
      // 3) * 0.5 = 2.5.
      size_t m = xs.size() / 2;
      if (xs.size() % 2) return Value(xs[m]);
      return Value((xs[m - 1] + xs[m]) * 0.5);
    }
    if (lower == "stddev") {
      double mean = sum_of(xs) / n;
      double s = -0.0;
      for (double x : xs) s += (x - mean) * (x - mean);
      // Divides by n, not n - 1: [2, 4] has mean 3, squares summing to 2, and deviation 1.
      return Value(std::sqrt(s / n));
    }
    // NaN never wins; a list of NaN only gives the starting infinity.
    if (lower == "min") {
      double best = INFINITY;
      for (double x : xs)
        if (!std::isnan(x) && x < best) best = x;
      return Value(best);
    }
    double best = -INFINITY;
    for (double x : xs)
      if (!std::isnan(x) && x > best) best = x;
    return Value(best);
  }
  if (lower == "join") {
    if (args.empty()) return not_enough_arguments(name);
    std::string sep = args[0].display();
    std::string out;
    for (size_t i = 0; i < l.items.size(); ++i) {
      if (i) out += sep;
      l.items[i].append_display(out);
      // Tested after each item, so an excess is caught before further items are added.
      if (out.size() > kMaxTextBytes) return text_too_large("join");
    }
    return Value(std::move(out));
  }
  if (lower == "flat") {
    std::vector<Value> out;
    for (const auto& v : l.items) {
      // Opens one level; a list inside an inner list stays a list.
      if (const List* inner = v.get<List>()) {
        if (out.size() + inner->items.size() > kMaxListItems) return list_too_large("flat");
        out.insert(out.end(), inner->items.begin(), inner->items.end());
      } else {
        out.push_back(v);
      }
    }
    return Value::list(std::move(out));  // no heavier than the receiver
  }
  if (lower == "sort") {
    std::vector<Value> out = l.items;
    stable_sort_safe(out, [](const Value& a, const Value& b) { return a.sort_cmp(b) < 0; });
    return Value::list(std::move(out));
  }
  if (lower == "unique") {
    // The kind is part of the key, so 1 and "1" both stay. Of items with the same key the first is
    // kept.
    std::set<std::pair<std::string_view, std::string>> seen;
    std::vector<Value> out;
    for (const auto& v : l.items)
      if (seen.emplace(v.kind_name(), v.display()).second) out.push_back(v);
    return Value::list(std::move(out));
  }
  if (lower == "earliest" || lower == "latest") {
    const Value* kept = nullptr;
    for (const auto& v : l.items) {
      const DateTime* d = v.get<DateTime>();
      if (!d) continue;
      if (!kept) {
        kept = &v;
        continue;
      }
      int c = compare_instants(*d, *kept->get<DateTime>());
      // On equal instants earliest keeps the first date and latest takes the last one.
      if (lower == "earliest" ? c < 0 : c >= 0) kept = &v;
    }
    return kept ? *kept : Value();
  }
  return no_such_method(name, r);
}

Value object_method(const Object& o, const Value& r, const std::string& lower, const std::string& name, const ArgValues& args) {
  if (lower == "keys" || lower == "values") {
    std::vector<Value> out;
    out.reserve(o.entries.size());
    // Both follow the order of entries, so position k of keys belongs to position k of values.
    for (const auto& [k, v] : o.entries) out.push_back(lower == "keys" ? Value(k) : v);
    return Value::list(std::move(out));
  }
  return no_such_method(name, r);
}

}  // namespace norv::bases
