// The global functions: if (lazy), now, today, date, duration, number, list, link, file, html,
// image, icon, min, max, random, escapehtml, complete, statusorder.
#include <cmath>

#include <fmt/format.h>

#include "core/bases/dates.hpp"
#include "core/bases/methods.hpp"
#include "core/html/escape.hpp"
#include "core/platform/random.hpp"

namespace norv::bases {

namespace {

// The first loop settles the result at the first argument that is Null or not a number, so order
// matters: `min(1, null, "a")` is Null while `min(1, "a", null)` is an Error.
Value min_max(const std::vector<Value>& args, bool is_min) {
  if (args.empty()) return Value();
  for (const auto& a : args) {
    if (a.is_null()) return Value();
    if (!a.is_number()) return type_error(is_min ? "min" : "max", "inputs", "Number", a);
  }
  std::optional<double> best;
  for (const auto& a : args) {
    double x = *a.get<double>();
    // NaN is skipped rather than compared, and comes back only when every argument is NaN.
    if (std::isnan(x)) continue;
    if (!best || (is_min ? x < *best : x > *best)) best = x;
  }
  return Value(best ? *best : NAN);
}

std::optional<std::string> resolve(Context& ctx, std::string_view target) {
  return ctx.rows ? ctx.rows->resolve_link(target) : std::nullopt;
}

}  // namespace

Value call_function(const Node& ident, ArgNodes args, Context& ctx) {
  const std::string& f = ident.lower;
  // Handled before eval_args so that only the chosen branch is evaluated; an Error in the other
  // branch never surfaces.
  if (f == "if") {
    if (args.size() < 2) return not_enough_arguments("if");
    Value c = eval(*args[0], ctx);
    // A failed condition is the result itself and must not reach the truthy test.
    if (c.is_error()) return c;
    if (c.truthy()) return eval(*args[1], ctx);
    if (args.size() == 2) return Value();
    return eval(*args[2], ctx);
  }
  auto evaluated = eval_args(args, ctx);
  // Arguments are evaluated before the name is looked up, so an Error in one of them comes before
  // the unknown function Error at the end.
  if (auto* e = std::get_if<Value>(&evaluated)) return *e;
  const auto& a = std::get<std::vector<Value>>(evaluated);
  // Lets `x` be a valid reference when there are no arguments; most functions below then treat a
  // missing argument like Null.
  static const Value null;
  const Value& x = a.empty() ? null : a[0];
  if (f == "now") return Value(now_local());
  if (f == "today") {
    DateTime d = now_local();
    d.hour = d.minute = d.second = 0;
    d.nanos = 0;
    return Value(d);
  }
  if (f == "date") {
    if (x.is_null()) return Value();
    if (x.kind() == Kind::Date) return x;
    const std::string* text = x.get<std::string>();
    // A link is read as a date through its target text.
    if (const Link* l = x.get<Link>()) text = &l->target;
    if (!text) return type_error("date", "input", "String", x);
    auto d = parse_date_str_in(*text, local_offset_seconds());
    // Text that does not parse as a date gives Null, while a value of the wrong kind gives an
    // Error.
    return d ? Value(*d) : Value();
  }
  if (f == "duration") {
    if (x.is_null()) return Value();
    if (x.kind() == Kind::Duration) return x;
    const std::string* text = x.get<std::string>();
    if (!text) return type_error("duration", "input", "String", x);
    auto s = parse_duration(*text);
    return s ? Value(*s) : Value();
  }
  if (f == "number") return to_number(x);
  if (f == "list") {
    if (x.is_null() || x.kind() == Kind::List) return x;
    Value list = Value::list({x});
    // Wrapping adds a level of nesting, so a value within the limits can pass them here.
    if (auto e = over_limits(list)) return *e;
    return list;
  }
  if (f == "link") {
    std::optional<std::string> display;
    if (a.size() >= 2 && !a[1].is_null()) display = a[1].display();
    if (x.is_null()) return Value();
    if (const Link* l = x.get<Link>()) return Value(Link{l->target, l->resolved, display});
    // A File already has its path, so that serves as both target and resolved path with no lookup.
    if (const File* fl = x.get<File>()) return Value(Link{fl->path, fl->path, display});
    std::string target = x.display();
    auto resolved = resolve(ctx, target);
    return Value(Link{std::move(target), std::move(resolved), display});
  }
  if (f == "file") {
    if (x.is_null()) return Value();
    if (x.kind() == Kind::File) return x;
    std::optional<std::string> p;
    // The path already resolved in the link is preferred; its target is looked up only when there
    // is none.
    if (const Link* l = x.get<Link>()) p = l->resolved ? l->resolved : resolve(ctx, l->target);
    else p = resolve(ctx, x.display());
    return p ? Value(File{*p}) : Value();
  }
  if (f == "html") return Value(Rich{x.display(), RichKind::Html});
  if (f == "image") return Value(Rich{x.display(), RichKind::Image});
  if (f == "icon") return Value(Rich{x.display(), RichKind::Icon});
  if (f == "min" || f == "max") return min_max(a, f == "min");
  // The shift keeps 53 bits, as many as a double holds exactly, and the scale by 2^-53 gives a
  // result from 0 up to but not including 1.
  if (f == "random") return Value(static_cast<double>(platform::random::thread_u64() >> 11) * 0x1.0p-53);
  if (f == "escapehtml") return Value(html::attr_escaped(x.display()));
  if (f == "complete" || f == "statusorder") {
    if (a.empty()) return not_enough_arguments(f);
    // Without rows there is nothing to ask about the property, so the result is Null and not an
    // Error.
    if (!ctx.rows) return Value();
    return f == "complete" ? ctx.rows->prop_completed(ctx.row, x.display()) : ctx.rows->prop_order(ctx.row, x.display());
  }
  // Names are matched in lower case, but the message shows the name as it was written.
  return Value::error(fmt::format("Cannot find function \"{}\"", ident.name));
}

}  // namespace norv::bases
