// Text, JSON and comparisons of values.
#include "core/bases/value.hpp"

#include <charconv>
#include <cmath>

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

// Turns values into display text and JSON and decides how two values compare. Text goes through
// display_into, which walks lists and objects and appends to one string; dates and durations use
// that same text in JSON. Comparison comes in layers: operator== wants the same kind and content,
// loosely_eq coerces between some kinds, relational_cmp gives no answer for a pair without an
// order, and sort_cmp falls back on text where relational_cmp has none. format_number and
// parse_number_text set the number rules that the layers above rely on. No state is shared, but
// all of it rests on kind() being the position in the variant.
std::string format_number(double x) {
  // NaN and the infinities leave first, because to_chars would spell them "nan" and "inf".
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  char buf[400];
  // Whole numbers below 1e15 in size go through int64_t, so 3.0 prints as 3 and -0.0 as 0. The
  // bound keeps the cast within the range of int64_t; 1e15 itself takes the other path and prints
  // as 1000000000000000.
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(x));
    return std::string(buf, r.ptr);
  }
  // Shortest round-trip digits in positional form: at most ~330 characters for a double.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The sign is taken off by hand, because from_chars accepts no leading plus, and is applied again
// at the end. " +5 " gives 5 and "-1e3" gives -1000.
std::optional<double> parse_number_text(std::string_view s) {
  s = text::trim_unicode_ws(s);
  bool neg = false;
  std::string_view r = s;
  if (!r.empty() && (r[0] == '+' || r[0] == '-')) {
    neg = r[0] == '-';
    r.remove_prefix(1);
  }
  if (r.empty()) return std::nullopt;
  // The words are matched before the character check below, which would turn their letters away.
  std::string lower = text::ascii_lower(r);
  if (lower == "inf" || lower == "infinity") return neg ? -INFINITY : INFINITY;
  if (lower == "nan") return NAN;
  for (char c : r)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  // from_chars takes a minus of its own, so without this test "--5" would be read as -5 and then
  // negated to 5.
  if (r[0] == '+' || r[0] == '-') return std::nullopt;
  double v = 0;
  auto res = std::from_chars(r.data(), r.data() + r.size(), v, std::chars_format::general);
  // The whole text has to be used up: "1.5e" stops after 1.5 and "12-3" after 12, so neither is a
  // number.
  if (res.ptr != r.data() + r.size()) {
    // Out-of-range magnitudes still read, as infinity or zero.
    if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  }
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves v unset; decide by the exponent's sign.
    size_t e = r.find_first_of("eE");
    // "1e-400" has a minus after the e and becomes 0, while "1e400" becomes infinity.
    bool tiny = e != std::string_view::npos && e + 1 < r.size() && r[e + 1] == '-';
    v = tiny ? 0.0 : INFINITY;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

namespace {

// Appends to the caller's string, so nested values build one text. Null adds nothing while its
// separator stays: a list of 1, null and 3 reads "1, , 3".
void display_into(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null: return;
    case Kind::Boolean: out += *v.get<bool>() ? "true" : "false"; return;
    case Kind::Number: out += format_number(*v.get<double>()); return;
    case Kind::String: out += *v.get<std::string>(); return;
    case Kind::Date: out += format_date(*v.get<DateTime>()); return;
    case Kind::Duration: out += format_duration(*v.get<Span>()); return;
    case Kind::List: {
      bool first = true;
      for (const auto& item : v.get<List>()->items) {
        if (!first) out += ", ";
        first = false;
        display_into(item, out);
      }
      return;
    }
    case Kind::Object: {
      bool first = true;
      for (const auto& [k, item] : v.get<Object>()->entries) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += ": ";
        display_into(item, out);
      }
      return;
    }
    case Kind::Link: {
      const Link* l = v.get<Link>();
      // A display text wins whenever it is set, even an empty one; the resolved path never shows.
      out += l->display ? *l->display : l->target;
      return;
    }
    case Kind::File: out += v.get<File>()->path; return;
    case Kind::RegExp: {
      const RegExp* r = v.get<RegExp>();
      out += '/';
      out += r->pattern;
      out += '/';
      out += r->flags;
      return;
    }
    case Kind::Rich: out += v.get<Rich>()->payload; return;
    case Kind::Error: out += v.get<ErrorValue>()->message; return;
  }
}

// The capitals serve type_name; kind_name and to_json take the lower-case form. The results are
// literals, so views of them stay valid.
const char* rich_name(RichKind k, bool upper) {
  switch (k) {
    case RichKind::Html: return upper ? "HTML" : "html";
    case RichKind::Image: return upper ? "Image" : "image";
    case RichKind::Icon: return upper ? "Icon" : "icon";
  }
  return "";
}

// The calendar day of a reading, in its own offset.
bool same_day(const DateTime& a, const DateTime& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }
// A reading given as exactly 00:00 cannot be told from a bare date here, so dates_eq treats both
// as a whole day.
bool at_midnight(const DateTime& d) { return d.hour == 0 && d.minute == 0 && d.second == 0 && d.nanos == 0; }

// A midnight value stands for its whole day: May 1 00:00 equals May 1 14:30, but 09:00 and 14:30
// on that day differ. Two times can thus both equal the bare date without equalling each other, so
// this cannot serve as a sort or hash equality.
bool dates_eq(const DateTime& a, const DateTime& b) {
  if (instant_of(a) == instant_of(b)) return true;
  return (at_midnight(a) || at_midnight(b)) && same_day(a, b);
}

std::partial_ordering num_cmp(double a, double b) { return a <=> b; }

}  // namespace

std::string Value::display() const {
  std::string out;
  display_into(*this, out);
  return out;
}

void Value::append_display(std::string& out) const { display_into(*this, out); }

// Plain kinds become plain JSON, while links, files, patterns, rich values and errors become
// objects marked by a "kind" field.
json::Value Value::to_json() const {
  switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Boolean: return *get<bool>();
    case Kind::Number: {
      double d = *get<double>();
      // JSON has no spelling for NaN or infinity, so a reader sees them as empty values.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case Kind::String: return *get<std::string>();
    case Kind::Date:
    case Kind::Duration: return display();
    case Kind::List: {
      json::Value a = json::Value::array();
      for (const auto& item : get<List>()->items) a.push_back(item.to_json());
      return a;
    }
    case Kind::Object: {
      json::Value o = json::Value::object();
      for (const auto& [k, item] : get<Object>()->entries) o[k] = item.to_json();
      return o;
    }
    case Kind::Link: {
      const Link* l = get<Link>();
      json::Value o = json::Value::object();
      o["display"] = l->display ? json::Value(*l->display) : json::Value(nullptr);
      o["kind"] = "link";
      o["resolved"] = l->resolved ? json::Value(*l->resolved) : json::Value(nullptr);
      o["target"] = l->target;
      return o;
    }
    case Kind::File: return json::Value{{"kind", "file"}, {"path", get<File>()->path}};
    case Kind::RegExp: {
      const RegExp* r = get<RegExp>();
      return json::Value{{"flags", r->flags}, {"kind", "regexp"}, {"pattern", r->pattern}};
    }
    case Kind::Rich: {
      const Rich* r = get<Rich>();
      return json::Value{{"kind", rich_name(r->kind, false)}, {"payload", r->payload}};
    }
    case Kind::Error: return json::Value{{"kind", "error"}, {"message", get<ErrorValue>()->message}};
  }
  return nullptr;
}

bool Value::loosely_eq(const Value& o) const {
  Kind a = kind(), b = o.kind();
  // Null equals only Null, not 0, false or empty text.
  if (a == Kind::Null || b == Kind::Null) return a == b;
  // Puts the pair in Kind order, so each case below handles only its own kind and later ones. A
  // new coercion belongs in the case of the lower kind. The swapped call has a below b and cannot
  // swap again.
  if (a > b) return o.loosely_eq(*this);
  switch (a) {
    case Kind::Boolean: {
      bool x = *get<bool>();
      if (b == Kind::Boolean) return x == *o.get<bool>();
      if (b == Kind::Number) return *o.get<double>() == (x ? 1.0 : 0.0);
      if (b == Kind::String) {
        auto n = parse_number_text(*o.get<std::string>());
        if (!n) return false;
        // Text is read as a number first, so "5" equals true, and so does "nan", while the text
        // "true" is no number and equals neither boolean. The number 5 does not equal true,
        // because the line for numbers wants exactly 1.
        return x ? !(*n == 0.0) : *n == 0.0;
      }
      return false;
    }
    case Kind::Number: {
      double x = *get<double>();
      if (b == Kind::Number) return x == *o.get<double>();
      if (b == Kind::String) {
        auto n = parse_number_text(*o.get<std::string>());
        return n && *n == x;
      }
      return false;
    }
    case Kind::String: {
      if (b == Kind::String) return *get<std::string>() == *o.get<std::string>();
      if (b == Kind::Date) {
        // Text that does not parse equals no date. Text that parses to midnight matches any time
        // on that day, by dates_eq.
        auto d = parse_date_str_in(*get<std::string>(), local_offset_seconds());
        return d && dates_eq(*d, *o.get<DateTime>());
      }
      return false;
    }
    case Kind::Date: return b == Kind::Date && dates_eq(*get<DateTime>(), *o.get<DateTime>());
    // Only the total in milliseconds counts, not the parts a duration is made of.
    case Kind::Duration: return b == Kind::Duration && span_millis(*get<Span>()) == span_millis(*o.get<Span>());
    case Kind::List: {
      if (b != Kind::List) return false;
      const auto& x = get<List>()->items;
      const auto& y = o.get<List>()->items;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!x[i].loosely_eq(y[i])) return false;
      return true;
    }
    case Kind::Object: {
      if (b != Kind::Object) return false;
      const auto& x = get<Object>()->entries;
      const auto& y = o.get<Object>()->entries;
      if (x.size() != y.size()) return false;
      // Entries are matched by position, so the same keys in another order make the objects
      // unequal.
      for (size_t i = 0; i < x.size(); ++i)
        if (x[i].first != y[i].first || !x[i].second.loosely_eq(y[i].second)) return false;
      return true;
    }
    case Kind::Link: {
      const Link* l = get<Link>();
      if (b == Kind::Link) {
        const Link* m = o.get<Link>();
        // Two resolved links are equal when they lead to the same path, however they were written;
        // two unresolved ones need the same target text. A resolved and an unresolved link always
        // differ, and the display text never counts.
        if (l->resolved && m->resolved) return *l->resolved == *m->resolved;
        if (!l->resolved && !m->resolved) return l->target == m->target;
        return false;
      }
      if (b == Kind::File) return l->resolved && *l->resolved == o.get<File>()->path;
      return false;
    }
    case Kind::File: return b == Kind::File && get<File>()->path == o.get<File>()->path;
    // Patterns, rich values and errors are loosely equal to nothing, not even to a copy of
    // themselves, so a list holding one is unequal to its own copy.
    default: return false;
  }
}

// An empty result means the pair has no order, and the caller decides what that implies. Text
// against a number is compared as a number, text against text by bytes: "10" is below "9", yet the
// number 10 is above "9".
std::optional<std::partial_ordering> Value::relational_cmp(const Value& o) const {
  Kind a = kind(), b = o.kind();
  // NaN compares as unordered, which becomes an empty result, so callers never meet an unordered
  // value inside the optional.
  auto some = [](std::partial_ordering p) -> std::optional<std::partial_ordering> {
    if (p == std::partial_ordering::unordered) return std::nullopt;
    return p;
  };
  if (a == Kind::Boolean && b == Kind::Boolean) return *get<bool>() <=> *o.get<bool>();
  if (a == Kind::Number && b == Kind::Number) return some(num_cmp(*get<double>(), *o.get<double>()));
  if (a == Kind::Number && b == Kind::String) {
    auto n = parse_number_text(*o.get<std::string>());
    if (!n) return std::nullopt;
    return some(num_cmp(*get<double>(), *n));
  }
  if (a == Kind::String && b == Kind::Number) {
    auto n = parse_number_text(*get<std::string>());
    if (!n) return std::nullopt;
    return some(num_cmp(*n, *o.get<double>()));
  }
  if (a == Kind::String && b == Kind::String) {
    int c = get<std::string>()->compare(*o.get<std::string>());
    return c < 0 ? std::partial_ordering::less : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
  }
  if (a == Kind::Date && b == Kind::Date) {
    // The midnight rule of dates_eq does not apply here: a bare date is less than a later time
    // that day although the two are loosely equal.
    int c = compare_instants(*get<DateTime>(), *o.get<DateTime>());
    return c < 0 ? std::partial_ordering::less : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
  }
  if (a == Kind::Duration && b == Kind::Duration) {
    __int128 x = span_millis(*get<Span>()), y = span_millis(*o.get<Span>());
    return x < y ? std::partial_ordering::less : (x > y ? std::partial_ordering::greater : std::partial_ordering::equivalent);
  }
  return std::nullopt;
}

// Gives an answer for every pair. Null is the greatest value and so ends up last; row_before
// relies on this when it reverses an order.
std::weak_ordering Value::sort_cmp(const Value& o) const {
  bool an = is_null(), bn = o.is_null();
  if (an || bn) {
    if (an && bn) return std::weak_ordering::equivalent;
    return an ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (auto r = relational_cmp(o)) {
    if (*r == std::partial_ordering::less) return std::weak_ordering::less;
    if (*r == std::partial_ordering::greater) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  // Pairs without an order go by their text: NaN against 3 compares "NaN" with "3", so 3 comes
  // first.
  int c = display().compare(o.display());
  if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  // Separates values that print alike: the boolean true comes before the text "true", since
  // "boolean" sorts before "string".
  c = kind_name().compare(o.kind_name());
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// An empty list and an unresolved link count as true. Errors count as false, so a filter that
// fails at run time drops the row.
bool Value::truthy() const {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Boolean: return *get<bool>();
    case Kind::Number: {
      double d = *get<double>();
      return !(d == 0.0 || std::isnan(d));
    }
    case Kind::String: return !get<std::string>()->empty();
    case Kind::Error: return false;
    default: return true;
  }
}

bool Value::operator==(const Value& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Boolean: return *get<bool>() == *o.get<bool>();
    case Kind::Number: return *get<double>() == *o.get<double>();
    case Kind::String: return *get<std::string>() == *o.get<std::string>();
    case Kind::Date: return *get<DateTime>() == *o.get<DateTime>();
    case Kind::Duration: return *get<Span>() == *o.get<Span>();
    case Kind::List: return get<List>()->items == o.get<List>()->items;
    case Kind::Object: return get<Object>()->entries == o.get<Object>()->entries;
    case Kind::Link: {
      const Link *a = get<Link>(), *b = o.get<Link>();
      // Unlike loosely_eq this counts the display text and never compares only resolved paths.
      return a->target == b->target && a->resolved == b->resolved && a->display == b->display;
    }
    case Kind::File: return get<File>()->path == o.get<File>()->path;
    case Kind::RegExp: return get<RegExp>()->pattern == o.get<RegExp>()->pattern && get<RegExp>()->flags == o.get<RegExp>()->flags;
    case Kind::Rich: return get<Rich>()->kind == o.get<Rich>()->kind && get<Rich>()->payload == o.get<Rich>()->payload;
    case Kind::Error: return get<ErrorValue>()->message == o.get<ErrorValue>()->message;
  }
  return false;
}

std::string_view Value::type_name() const {
  // The table is indexed by Kind, and its empty slot is the place of Rich, answered below by its
  // own kind. A new kind must go in at the same position in the enum, the variant and both name
  // tables.
  static constexpr std::string_view names[] = {"Null", "Boolean", "Number", "String", "Date", "Duration", "List",
                                               "Object", "Link", "File", "RegExp", "", "Error"};
  if (kind() == Kind::Rich) return rich_name(get<Rich>()->kind, true);
  return names[static_cast<size_t>(kind())];
}

// sort_cmp breaks ties with these names, so changing a spelling can change the order of rows.
std::string_view Value::kind_name() const {
  static constexpr std::string_view names[] = {"null", "boolean", "number", "string", "date", "duration", "list",
                                               "object", "link", "file", "regexp", "", "error"};
  if (kind() == Kind::Rich) return rich_name(get<Rich>()->kind, false);
  return names[static_cast<size_t>(kind())];
}

}  // namespace norv::bases
