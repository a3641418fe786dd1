// Methods of dates, links and files; the link and file questions go to the row access.
#include <cmath>

#include <fmt/format.h>

#include "core/bases/dates.hpp"
#include "core/bases/methods.hpp"
#include "core/bases/saturate.hpp"

namespace norv::bases {

namespace {

std::string relative(const DateTime& d) {
  Span diff = date_difference(d, now_local());
  // Both parts count within the same second: 0 s and 5 ns ahead is future, while an exact tie
  // reads as "ago".
  bool future = diff.seconds > 0 || (diff.seconds == 0 && diff.nanos > 0);
  uint64_t a = magnitude(diff.seconds);
  // Rounds to the nearest whole unit, halves up. The limits below fit this: 90 s gives floor(1.5 +
  // 0.5) = 2 minutes and 5400 s gives 2 hours, so the numbered phrases start at 2.
  auto n = [&](double unit) { return static_cast<uint64_t>(std::floor(static_cast<double>(a) / unit + 0.5)); };
  std::string phrase;
  if (a < 45) phrase = "a few seconds";
  else if (a < 90) phrase = "a minute";
  else if (a < 2700) phrase = fmt::format("{} minutes", n(60));
  else if (a < 5400) phrase = "an hour";
  else if (a < 79200) phrase = fmt::format("{} hours", n(3600));
  else if (a < 129600) phrase = "a day";
  else if (a < 2246400) phrase = fmt::format("{} days", n(86400));
  else if (a < 3974400) phrase = "a month";
  else if (a < 27648000) phrase = fmt::format("{} months", n(2629746));
  else if (a < 47347200) phrase = "a year";
  else phrase = fmt::format("{} years", n(31557600));
  return future ? "in " + phrase : phrase + " ago";
}

std::optional<std::string> link_source(const Link& l, Context& ctx) {
  // A stored resolution is used even without rows, whereas path_of gives up on links first when
  // ctx.rows is null.
  if (l.resolved) return l.resolved;
  return ctx.rows ? ctx.rows->resolve_link(l.target) : std::nullopt;
}

}  // namespace

Value date_method(const DateTime& d, const Value& r, const std::string& lower, const std::string& name, const ArgValues& args) {
  if (lower == "date") {
    DateTime out = d;
    out.hour = out.minute = out.second = 0;
    out.nanos = 0;
    return Value(out);
  }
  if (lower == "time") return Value(fmt::format("{:02}:{:02}:{:02}", d.hour, d.minute, d.second));
  if (lower == "format") {
    if (args.empty()) return not_enough_arguments(name);
    return Value(format_pattern(d, args[0].display()));
  }
  if (lower == "relative") return Value(relative(d));
  return no_such_method(name, r);
}

Value link_method(const Link& l, const Value& r, const std::string& lower, const std::string& name, const ArgValues& args,
                  Context& ctx) {
  if (lower == "asfile") {
    auto p = link_source(l, ctx);
    // An unresolved link gives Null, not an error.
    return p ? Value(File{*p}) : Value();
  }
  if (lower == "linksto") {
    auto from = link_source(l, ctx);
    if (!from) return Value(false);
    static const Value null;
    auto to = path_of(args.empty() ? null : args[0], ctx);
    if (!to || !ctx.rows) return Value(false);
    return Value(ctx.rows->has_link(*from, *to));
  }
  // The link's display text becomes the text worked on, while r is still passed so that an unknown
  // method is reported with the link's type.
  return string_method(r.display(), r, lower, name, args);
}

Value file_method(const File& f, const Value& r, const std::string& lower, const std::string& name, const ArgValues& args,
                  Context& ctx) {
  const std::string& p = f.path;
  if (lower == "aslink") {
    Link l{p, p, std::nullopt};
    // A Null argument counts as none and leaves the display as constructed.
    if (!args.empty() && !args[0].is_null()) l.display = args[0].display();
    return Value(std::move(l));
  }
  if (lower == "hastag") {
    if (args.empty()) return not_enough_arguments(name);
    std::vector<std::string> tags;
    for (const auto& a : args) tags.push_back(a.display());
    return Value(ctx.rows && ctx.rows->has_tag(p, tags));
  }
  if (lower == "haslink") {
    static const Value null;
    auto to = path_of(args.empty() ? null : args[0], ctx);
    if (!to || !ctx.rows) return Value(false);
    return Value(ctx.rows->has_link(p, *to));
  }
  if (lower == "infolder") {
    if (args.empty()) return not_enough_arguments(name);
    std::string t = args[0].display();
    if (t == "/") return Value(true);
    while (!t.empty() && t.back() == '/') t.pop_back();
    if (!ctx.rows) return Value(false);
    Value folder = ctx.rows->file_field(p, "folder");
    const std::string* fs = folder.get<std::string>();
    if (!fs) return Value(false);
    // The slash test keeps similar names out: with t = "Work", the folders "Work" and "Work/Old"
    // match and "Workshop" does not. Case matters here, and trailing slashes of the argument are
    // gone by now.
    return Value(*fs == t || (fs->size() > t.size() && fs->starts_with(t) && (*fs)[t.size()] == '/'));
  }
  if (lower == "hasproperty") {
    if (args.empty()) return not_enough_arguments(name);
    // A property whose value comes back Null counts as absent.
    return Value(ctx.rows && !ctx.rows->note_property(p, args[0].display()).is_null());
  }
  return no_such_method(name, r);
}

}  // namespace norv::bases
