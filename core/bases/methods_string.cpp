// Methods of numbers and texts, and the conversion of any value to a number.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/bases/methods.hpp"
#include "core/bases/regex.hpp"
#include "core/bases/saturate.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

namespace {

// Carries out the methods of numbers and texts and turns values into numbers. number_method and
// string_method pick a helper by the lower-case name; link_method also ends up here with a link's
// display text. Missing or mistyped arguments that a helper cannot do without come back as error
// Values, and results that can outgrow their input are held against kMaxTextBytes or
// kMaxListItems. to_number stands apart: it marks out the numeric part of a text by hand and
// leaves the conversion to from_chars.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

Value round_number(double x, const ArgValues& args) {
  // A missing, non-number or negative digit count leaves the factor at 1 and rounds to a whole
  // number.
  double factor = 1;
  if (!args.empty())
    if (const double* d = args[0].get<double>()) {
      int32_t n = saturate_i32(*d);
      if (n >= 0) factor = std::pow(10.0, n);
    }
  // Past about 308 digits the factor is infinite and x has no digits left to round.
  if (std::isinf(factor)) return Value(x);
  double p = x * factor;
  // Halves go towards plus infinity: 2.5 gives 3 and -2.5 gives -2. With one digit, 1.25 becomes
  // 12.5, then 13, then 1.3.
  if (std::isfinite(p)) p = std::floor(p + 0.5);
  return Value(p / factor);
}

Value to_fixed(double x, const ArgValues& args) {
  static const Value null;
  const Value& a = args.empty() ? null : args[0];
  const double* d = a.get<double>();
  // The precision is judged before x, so a bad precision is an error even when x is NaN. A missing
  // argument is reported through the Null value.
  if (!d || std::isnan(*d) || *d < 0) return type_error("toFixed", "precision", "Number", a);
  if (std::isnan(x)) return Value("NaN");
  if (std::isinf(x)) return Value(x > 0 ? "inf" : "-inf");
  int64_t precision = saturate_i64(*d);
  // At most 309 integer digits, a sign and a point besides the decimals.
  if (precision > static_cast<int64_t>(kMaxTextBytes) - 312) return text_too_large("toFixed");
  // The 320 spare bytes exceed the 312 counted above, so to_chars has room for the largest double;
  // the text is then cut to what was written.
  std::string out(static_cast<size_t>(precision) + 320, '\0');
  auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, static_cast<int>(precision));
  out.resize(static_cast<size_t>(r.ptr - out.data()));
  return Value(std::move(out));
}

// The first character and those after white space, - or _ are upper-cased, the others lower-cased:
// "foo-BAR baz" becomes "Foo-Bar Baz".
std::string title_case(std::string_view t) {
  std::string out;
  bool start = true;
  size_t i = 0;
  while (i < t.size()) {
    uint32_t cp;
    size_t len = text::decode_utf8(t, i, cp);
    std::string_view ch = t.substr(i, len);
    out += start ? text::to_upper(ch) : text::to_lower(ch);
    start = text::is_white_space(cp) || cp == '-' || cp == '_';
    i += len;
  }
  return out;
}

Value split_text(const std::string& t, const ArgValues& args, const std::string& name) {
  if (args.empty()) return not_enough_arguments(name);
  std::optional<uint64_t> limit;
  // A negative, NaN or non-number limit is ignored.
  if (args.size() > 1)
    if (const double* d = args[1].get<double>(); d && *d >= 0) limit = static_cast<uint64_t>(saturate_i64(*d));
  Value pieces;
  if (const RegExp* re = args[0].get<RegExp>()) {
    pieces = regex_split(t, *re);
    if (pieces.is_error()) return pieces;
  } else {
    std::string s = args[0].display();
    std::vector<Value> out;
    // An empty separator splits into single characters. It needs its own loop because find below
    // would match it without advancing.
    if (s.empty()) {
      size_t i = 0;
      while (i < t.size()) {
        if (out.size() >= kMaxListItems) return list_too_large("split");
        uint32_t cp;
        size_t len = text::decode_utf8(t, i, cp);
        out.emplace_back(t.substr(i, len));
        i += len;
      }
    } else {
      size_t start = 0;
      while (true) {
        // Tested ahead of the search because each round leads to one more piece, be it a match or
        // the tail after the loop. "a,,b" gives three pieces, the middle one empty.
        if (out.size() >= kMaxListItems) return list_too_large("split");
        size_t p = t.find(s, start);
        if (p == std::string::npos) break;
        out.emplace_back(t.substr(start, p - start));
        start = p + s.size();
      }
      out.emplace_back(t.substr(start));
    }
    pieces = Value::list(std::move(out));
  }
  auto& items = pieces.get<List>()->items;
  // Surplus pieces are dropped, not joined: "a,b,c" with limit 2 gives "a" and "b".
  if (limit && *limit < items.size()) items.resize(static_cast<size_t>(*limit));
  return pieces;
}

Value repeat_text(const std::string& t, const ArgValues& args) {
  static const Value null;
  const Value& a = args.empty() ? null : args[0];
  const double* d = a.get<double>();
  if (!d) return type_error("repeat", "count", "Number", a);
  if (std::isnan(*d) || *d < 0) return Value::error(fmt::format("Invalid count value: {}", format_number(*d)));
  uint64_t n = static_cast<uint64_t>(saturate_i64(*d));
  if (t.empty() || n == 0) return Value(std::string());
  // Dividing avoids an overflow in t.size() * n, and the line above rules out a division by zero.
  if (n > kMaxTextBytes / t.size()) return text_too_large("repeat");
  std::string out;
  out.reserve(t.size() * n);
  for (uint64_t i = 0; i < n; ++i) out += t;
  return Value(std::move(out));
}

Value replace_text(const std::string& t, const ArgValues& args, const std::string& name) {
  if (args.size() < 2) return not_enough_arguments(name);
  std::string repl = args[1].display();
  if (const RegExp* re = args[0].get<RegExp>()) return regex_replace(t, *re, repl);
  std::string p = args[0].display();
  std::string out;
  // An empty pattern matches before each character and at the end: "ab" with "-" becomes "-a-b-".
  if (p.empty()) {
    size_t chars = 0;
    for (unsigned char c : t)
      if ((c & 0xC0) != 0x80) ++chars;
    // Two characters take three insertions, hence chars + 1. The size is settled before building,
    // by division so that no product can overflow; repl.size() is tested first because it is the
    // divisor.
    if (repl.size() && (chars + 1) > (kMaxTextBytes - t.size()) / repl.size()) return text_too_large("replace");
    size_t i = 0;
    while (i < t.size()) {
      uint32_t cp;
      size_t len = text::decode_utf8(t, i, cp);
      out += repl;
      out.append(t, i, len);
      i += len;
    }
    out += repl;
    return Value(std::move(out));
  }
  size_t start = 0;
  while (true) {
    size_t at = t.find(p, start);
    if (at == std::string::npos) break;
    out.append(t, start, at - start);
    out += repl;
    if (out.size() > kMaxTextBytes) return text_too_large("replace");
    // The search resumes behind the match in t, so inserted text is not searched again.
    start = at + p.size();
  }
  out.append(t, start);
  return Value(std::move(out));
}

// The view returned points into keep, so keep has to outlive it; string_method declares one that
// lasts for the whole call.
std::string_view arg_text(const ArgValues& args, std::string& keep) {
  keep = args.empty() ? std::string() : args[0].display();
  return keep;
}

}  // namespace

Value number_method(double x, const Value& r, const std::string& lower, const std::string& name, const ArgValues& args) {
  if (lower == "abs") return Value(std::fabs(x));
  if (lower == "ceil") return Value(std::ceil(x));
  if (lower == "floor") return Value(std::floor(x));
  if (lower == "round") return round_number(x, args);
  if (lower == "tofixed") return to_fixed(x, args);
  return no_such_method(name, r);
}

Value string_method(const std::string& t, const Value& r, const std::string& lower, const std::string& name,
                    const ArgValues& args) {
  std::string keep;
  if (lower == "trim") return Value(std::string(text::trim_unicode_ws(t)));
  if (lower == "lower") return Value(text::to_lower(t));
  if (lower == "title") return Value(title_case(t));
  if (lower == "split") return split_text(t, args, name);
  if (lower == "repeat") return repeat_text(t, args);
  if (lower == "replace") return replace_text(t, args, name);
  // Compares as tags, not as a regular expression; the regex form has the RegExp as its receiver.
  if (lower == "matches") return Value(tag_matches(t, arg_text(args, keep)));
  if (lower == "startswith") return Value(t.starts_with(arg_text(args, keep)));
  if (lower == "endswith") return Value(t.ends_with(arg_text(args, keep)));
  return no_such_method(name, r);
}

Value to_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return v;
    case Kind::Boolean: return Value(*v.get<bool>() ? 1.0 : 0.0);
    case Kind::Number: return v;
    case Kind::Date: return Value(static_cast<double>(epoch_millis(*v.get<DateTime>())));
    case Kind::Duration: return Value(static_cast<double>(span_millis(*v.get<Span>())));
    case Kind::String: break;
    // Links, lists and other kinds without a case fail here even when their display text is a
    // number.
    default: return Value::error(fmt::format("Unable to parse \"{}\" as a number.", v.display()));
  }
  const std::string& raw = *v.get<std::string>();
  std::string_view r = text::trim_unicode_ws(raw);
  // The words are tested before the digit scan, which would reject them. Text after the word is
  // ignored.
  if (r.size() > 7 && r.starts_with("Infinity")) return Value(INFINITY);
  if (r.size() >= 9 && r.starts_with("+Infinity")) return Value(INFINITY);
  if (r.size() >= 9 && r.starts_with("-Infinity")) return Value(-INFINITY);
  size_t i = 0;
  bool neg = false;
  // The sign is taken off here and applied at the end, because from_chars does not accept a
  // leading plus.
  if (i < r.size() && (r[i] == '+' || r[i] == '-')) neg = r[i++] == '-';
  size_t body = i, digits = 0;
  while (i < r.size() && is_digit(r[i])) ++i, ++digits;
  if (i < r.size() && r[i] == '.') {
    ++i;
    while (i < r.size() && is_digit(r[i])) ++i, ++digits;
  }
  // A sign or a point alone has no digits and is an error, while ".5" and "5." pass.
  if (digits == 0) return Value::error(fmt::format("Unable to parse \"{}\" as a number.", raw));
  if (i < r.size() && (r[i] == 'e' || r[i] == 'E')) {
    size_t j = i + 1;
    if (j < r.size() && (r[j] == '+' || r[j] == '-')) ++j;
    // The exponent counts if a digit follows: "2e3x" gives 2000, while "2e+" stops at the e and
    // gives 2.
    if (j < r.size() && is_digit(r[j])) {
      while (j < r.size() && is_digit(r[j])) ++j;
      i = j;
    }
  }
  std::string_view num = r.substr(body, i - body);
  double x = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), x);
  if (res.ec == std::errc::result_out_of_range) {
    size_t e = num.find_first_of("eE");
    x = (e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-') ? 0.0 : INFINITY;
  }
  return Value(neg ? -x : x);
}

}  // namespace norv::bases
