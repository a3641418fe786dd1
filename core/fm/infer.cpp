// Property values from command-line text or JSON: typed by the schema when it names a type,
// inferred otherwise.

#include "core/fm/infer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::fm {

using types::FmList;
using types::PropType;

namespace {

// Turns command-line text or JSON values into FmValues. For text, parse_prop_value trims, refuses
// an empty value, and then either hands over to typed for the schema's type or infers: a comma
// makes a list, anything else goes to infer_scalar. JSON goes through json_item, which keeps the
// JSON type and looks only into strings for dates. Both ways share the date and datetime shape
// tests, and a value that does not fit is thrown as an Invalid error.
Error value_error(std::string_view detail) { return Error::invalid("value", detail); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal literal (sign, digits, optional fraction, optional exponent; a bare leading or
// trailing point allowed) or inf / infinity / nan in any case.
std::optional<double> parse_number(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  // The sign is taken off here and applied at the end, because std::from_chars does not accept a
  // leading plus.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower = norv::text::ascii_lower(body);
  if (lower == "inf" || lower == "infinity") return negative ? -std::numeric_limits<double>::infinity()
                                                             : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  // Out of range still gives the nearest representable value, as decimal-to-double does.
  if (ec == std::errc::result_out_of_range) {
    // strtod turns an overflow such as "1e999" into infinity and a tiny value into zero or a
    // subnormal. It needs a terminated string, which body need not be, hence the copy.
    d = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

// Only the shape counts, not the calendar: "2024-13-40" passes, while "2024-1-5" fails on its
// length.
bool is_date_text(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (s[i] != '-') return false;
    } else if (!is_digit(s[i])) {
      return false;
    }
  }
  return true;
}

// Empty pieces are dropped, so "a, ,b," yields "a" and "b". The views point into text, which must
// outlive them.
std::vector<std::string_view> split_items(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    piece = norv::text::trim_unicode_ws(piece);
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Each piece is inferred on its own, so one list can mix types: "1, x, true" gives a number, a
// text and a boolean.
FmValue inferred_list(std::string_view text) {
  FmList items;
  for (std::string_view piece : split_items(text)) items.push_back(infer_scalar(piece));
  return FmValue::list(std::move(items));
}

FmValue typed(std::string_view v, PropType type) {
  switch (type) {
    case PropType::Number: {
      if (auto d = parse_number(v)) return FmValue::number(*d);
      throw value_error("`" + std::string(v) + "` is not a number");
    }
    case PropType::Checkbox: {
      std::string l = norv::text::ascii_lower(v);
      // With a schema type more spellings count than infer_scalar knows: "yes" and "1" are true
      // here, but without a type "yes" stays text and "1" is a number.
      if (l == "true" || l == "yes" || l == "on" || l == "1") return FmValue::boolean(true);
      if (l == "false" || l == "no" || l == "off" || l == "0") return FmValue::boolean(false);
      throw value_error("`" + std::string(v) + "` is not a checkbox value; expected true or false");
    }
    case PropType::Date:
      if (is_date_text(v)) return FmValue::date(std::string(v));
      throw value_error("`" + std::string(v) + "` is not a date; expected YYYY-MM-DD");
    case PropType::Datetime:
      if (is_datetime_text(v)) return FmValue::datetime(std::string(v));
      throw value_error("`" + std::string(v) + "` is not a datetime; expected YYYY-MM-DDTHH:MM");
    case PropType::List:
    case PropType::Links:
    case PropType::Multiselect: return inferred_list(v);
    case PropType::Tags: {
      FmList items;
      // Tags skip inference and stay text: "#2024, ##work" gives the texts "2024" and "work".
      for (std::string_view piece : split_items(v)) {
        while (!piece.empty() && piece.front() == '#') piece.remove_prefix(1);
        items.push_back(FmValue::text(std::string(piece)));
      }
      return FmValue::list(std::move(items));
    }
    case PropType::Text:
    case PropType::Link:
    case PropType::Select: return FmValue::text(std::string(v));
    case PropType::Object:
    case PropType::Objects: break;
  }
  throw value_error("an object property cannot be set from the command line; edit the YAML block directly");
}

FmValue json_item(std::string_view key, const json::Value& v, bool nested) {
  const auto property_error = [&](std::string_view detail) {
    return Error::invalid("property " + std::string(key), detail);
  };
  if (v.is_null())
    throw property_error("null is not a value; a null property is an omitted key — use op `prop_remove`");
  if (v.is_boolean()) return FmValue::boolean(v.get<bool>());
  if (v.is_number()) return FmValue::number(v.get<double>());
  if (v.is_string()) {
    // A JSON string is tested for dates but never for numbers or booleans: "5" in quotes stays
    // text, since JSON has its own way to write a number.
    const std::string& s = v.get_ref<const std::string&>();
    if (is_date_text(s)) return FmValue::date(s);
    if (is_datetime_text(s)) return FmValue::datetime(s);
    return FmValue::text(s);
  }
  if (nested && (v.is_array() || v.is_object())) throw property_error("nested lists and objects are not frontmatter values");
  if (v.is_array()) {
    FmList items;
    // Passing true marks the items as nested, so a list or object inside a list is refused and the
    // recursion ends after one level.
    for (const json::Value& item : v) items.push_back(json_item(key, item, true));
    return FmValue::list(std::move(items));
  }
  throw property_error("objects are not frontmatter values");
}

}  // namespace

bool is_datetime_text(std::string_view s) {
  if (s.size() < 16) return false;
  // In the pattern d is a digit and ? the separator, T or a space; other characters must match as
  // they are. Only the first 16 characters are read, so seconds or an offset may follow.
  static constexpr std::string_view kShape = "dddd-dd-dd?dd:dd";
  for (size_t i = 0; i < kShape.size(); ++i) {
    char want = kShape[i];
    if (want == 'd') {
      if (!is_digit(s[i])) return false;
    } else if (want == '?') {
      if (s[i] != 'T' && s[i] != ' ') return false;
    } else if (s[i] != want) {
      return false;
    }
  }
  return true;
}

FmValue infer_scalar(std::string_view s) {
  if (s == "true") return FmValue::boolean(true);
  if (s == "false") return FmValue::boolean(false);
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  // Requiring a digit first keeps "inf", "nan" and ".5" as text, although parse_number takes them.
  // "2024-05-01" has only allowed characters, but parse_number stops at its first dash and gives
  // nothing, so the date test still gets it.
  if (!rest.empty() && is_digit(rest[0])) {
    bool chars_ok = true;
    for (char c : rest)
      if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') chars_ok = false;
    if (chars_ok)
      if (auto d = parse_number(s)) return FmValue::number(*d);
  }
  if (is_date_text(s)) return FmValue::date(std::string(s));
  if (is_datetime_text(s)) return FmValue::datetime(std::string(s));
  return FmValue::text(std::string(s));
}

FmValue parse_prop_value(std::string_view text, std::optional<PropType> type) {
  std::string_view v = norv::text::trim_unicode_ws(text);
  if (v.empty()) throw value_error("empty value; a null property is an omitted key — use `norv prop rm`");
  if (type) return typed(v, *type);
  // Without a type the comma decides before any scalar test, so "1,5" is the list of 1 and 5, not
  // a number.
  if (v.find(',') != std::string_view::npos) return inferred_list(v);
  return infer_scalar(v);
}

FmValue prop_from_json(std::string_view key, const json::Value& value) { return json_item(key, value, false); }

}  // namespace norv::fm
