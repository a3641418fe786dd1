// Property values and single-property edits for the note command (see note_props.hpp).
#include "cli/commands/note_props.hpp"

#include <cmath>
#include <cstdlib>

#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/text/unicode.hpp"
#include "core/write.hpp"

namespace norv::cli::commands::note_props {

namespace {

using types::FmValue;
using types::PropType;

// Trims by character, not by byte, and returns a view into the input, so the caller's text must
// outlive the result.
std::string_view trim_ws(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    uint32_t cp;
    size_t n = text::decode_utf8(s, b, cp);
    if (!text::is_white_space(cp)) break;
    b += n;
  }
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    uint32_t cp;
    text::decode_utf8(s, start, cp);
    if (!text::is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Keeps "value" as the subject of every error raised while parsing command-line text.
Error value_error(std::string_view message) { return runtime::invalid_error("value", message); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal literal with optional sign, fraction and exponent (".5" and "5." included), or
// inf/infinity/nan in any letter case; parsed without the user's locale.
std::optional<double> parse_number(std::string_view t) {
  std::string_view body = t;
  bool neg = false;
  // The sign is taken off once here and applied at the end, so "+-5" fails: the second sign is not
  // a digit and the digit count stays zero.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (lower == "inf" || lower == "infinity") return neg ? -INFINITY : INFINITY;
  if (lower == "nan") return NAN;
  // `digits` counts both sides of the point, which is what accepts ".5" and "5." but rejects a
  // lone ".".
  size_t i = 0, digits = 0;
  while (i < body.size() && ascii_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && ascii_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t ed = 0;
    while (i < body.size() && ascii_digit(body[i])) ++i, ++ed;
    // An exponent needs at least one digit, so "1e" and "1e+" are not numbers.
    if (ed == 0) return std::nullopt;
  }
  // The whole text must be consumed. This is what rejects "12px", and also "2024-01-15", which
  // stops after 2024.
  if (i != body.size()) return std::nullopt;
  // strtod accepts more forms than this function does, hexadecimal for one, so it runs only after
  // the scan above has approved the text.
  double d = std::strtod(std::string(body).c_str(), nullptr);  // C locale: the process never sets one
  return neg ? -d : d;
}

// Tests the shape only: ten characters, digits in eight places and dashes at 4 and 7. The length
// test must come first because the indexing relies on it.
bool is_date_text(std::string_view t) {
  if (t.size() != 10) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!ascii_digit(t[i])) return false;
  return t[4] == '-' && t[7] == '-';
}

// Splits at every comma, with no quoting or escaping. Pieces are trimmed and empty ones dropped,
// so "a, ,b," gives "a" and "b", and "," gives no items.
std::vector<std::string> split_items(std::string_view t) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = t.find(',', start);
    std::string_view piece = trim_ws(t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Each item is inferred separately, so one list can mix types: "1,true,x" becomes a number, a
// boolean and a text.
FmValue inferred_list(std::string_view t) {
  types::FmList items;
  for (const auto& item : split_items(t)) items.push_back(infer_scalar(item));
  return FmValue::list(std::move(items));
}

// Changes ASCII letters only, which is enough for the checkbox words compared against it.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

Error prop_error(std::string_view key, std::string_view message) {
  return runtime::invalid_error("property " + std::string(key), message);
}

// Strings become dates or datetimes by shape and otherwise stay text. Unlike command-line text, a
// JSON "42" or "true" in quotes is not turned into a number or boolean. `nested` is set for list
// items, so recursion goes one level at most.
FmValue scalar_from_json(std::string_view key, const json::Value& v, bool nested) {
  if (v.is_null()) throw prop_error(key, "null is not a value; a null property is an omitted key — use op `prop_remove`");
  if (v.is_boolean()) return FmValue::boolean(v.get<bool>());
  if (v.is_number()) return FmValue::number(v.get<double>());
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (is_date_text(s)) return FmValue::date(s);
    if (is_datetime_text(s)) return FmValue::datetime(s);
    return FmValue::text(s);
  }
  // Must stand before the array case: it stops a list inside a list, while plain items have
  // already returned above.
  if (nested) throw prop_error(key, "nested lists and objects are not frontmatter values");
  if (v.is_array()) {
    types::FmList items;
    for (const auto& e : v) items.push_back(scalar_from_json(key, e, true));
    return FmValue::list(std::move(items));
  }
  throw prop_error(key, "objects are not frontmatter values");
}

// The last step of both edits: nothing is written when the bytes stay the same, and the write
// expects the file to be exactly what was read.
std::string write_if_changed(Vault& vault, std::string_view path, const std::string& old_text,
                             const std::string& new_text) {
  // The hash comes from the text already in memory, not from a second read, so it stands for
  // exactly the bytes the edit was based on. It also serves as the result when there is nothing to
  // write.
  std::string read_hash = write::hash_bytes(old_text);
  if (new_text == old_text) return read_hash;
  return vault.write(path, new_text, read_hash);
}

}  // namespace

bool is_datetime_text(std::string_view t) {
  // Sixteen characters reach through the minutes, as in "2024-01-15T09:30". Anything after that,
  // such as seconds or a zone, is accepted without being examined.
  if (t.size() < 16) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (!ascii_digit(t[i])) return false;
  // Either "T" or a space may separate date and time, and the text is stored as it was written.
  return t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ') && t[13] == ':';
}

// Guesses from the most specific form to plain text. Only lowercase "true" and "false" become
// booleans here; "yes" or "True" stay text unless the checkbox type is given.
FmValue infer_scalar(std::string_view t) {
  if (t == "true") return FmValue::boolean(true);
  if (t == "false") return FmValue::boolean(false);
  std::string_view rest = t;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  // Requires a digit right after the optional sign, so words such as "inf" and "nan" stay text
  // here although parse_number accepts them. ".5" stays text for the same reason.
  if (!rest.empty() && ascii_digit(rest[0])) {
    bool chars_ok = true;
    for (char c : rest)
      if (!(ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) chars_ok = false;
    // A date passes the character test but not parse_number, so "2024-01-15" falls through to the
    // date check below, while "1e3" returns as the number 1000.
    if (chars_ok)
      if (auto d = parse_number(t)) return FmValue::number(*d);
  }
  if (is_date_text(t)) return FmValue::date(std::string(t));
  if (is_datetime_text(t)) return FmValue::datetime(std::string(t));
  return FmValue::text(std::string(t));
}

FmValue parse_prop_value(std::string_view text, std::optional<PropType> type) {
  std::string_view t = trim_ws(text);
  if (t.empty()) throw value_error("empty value; a null property is an omitted key — use `norv prop rm`");
  // Without a declared type a comma decides: "a,b" becomes a list and "a" a single value. Text
  // that contains a comma needs an explicit type to stay in one piece.
  if (!type) return t.find(',') != std::string_view::npos ? inferred_list(t) : infer_scalar(t);
  const std::string shown(t);
  switch (*type) {
    case PropType::Number:
      if (auto d = parse_number(t)) return FmValue::number(*d);
      throw value_error("`" + shown + "` is not a number");
    case PropType::Checkbox: {
      std::string l = lower_ascii(t);
      if (l == "true" || l == "yes" || l == "on" || l == "1") return FmValue::boolean(true);
      if (l == "false" || l == "no" || l == "off" || l == "0") return FmValue::boolean(false);
      throw value_error("`" + shown + "` is not a checkbox value; expected true or false");
    }
    case PropType::Date:
      if (is_date_text(t)) return FmValue::date(shown);
      throw value_error("`" + shown + "` is not a date; expected YYYY-MM-DD");
    case PropType::Datetime:
      if (is_datetime_text(t)) return FmValue::datetime(shown);
      throw value_error("`" + shown + "` is not a datetime; expected YYYY-MM-DDTHH:MM");
    case PropType::List:
    case PropType::Links:
    case PropType::Multiselect:
      // A declared list type always gives a list, even for a single item without a comma.
      return inferred_list(t);
    case PropType::Tags: {
      types::FmList items;
      for (auto item : split_items(t)) {
        // Strips all leading hash marks, so "#work" and "##work" are both stored as "work". Tags
        // remain text and are not inferred, so "2024" does not become a number.
        size_t hashes = item.find_first_not_of('#');
        items.push_back(FmValue::text(hashes == std::string::npos ? std::string() : item.substr(hashes)));
      }
      return FmValue::list(std::move(items));
    }
    case PropType::Object:
    case PropType::Objects:
      throw value_error("an object property cannot be set from the command line; edit the YAML block directly");
    default:
      // The types not listed above keep the trimmed text unchanged, commas included.
      return FmValue::text(shown);
  }
}

// Starts at the top level, where a list is still allowed.
FmValue prop_from_json(std::string_view key, const json::Value& v) { return scalar_from_json(key, v, false); }

// Reads, edits in memory, then writes. The format check comes first, so an unsupported file is
// refused before it is read, and an error from the edit gets the path added because the editor
// sees only text.
std::string set_prop_at(Vault& vault, std::string_view path, std::string_view key, const FmValue& value) {
  fm::ensure_frontmatter_supported(path);
  std::string text = vault.read_to_string(path);
  std::string next;
  try {
    next = FmEdit::set(text, key, value);
  } catch (const Error& e) {
    throw fm::with_path(e, path);
  }
  return write_if_changed(vault, path, text, next);
}

// Follows the same steps as set_prop_at. If the removal leaves the text unchanged, the note is not
// written and the hash of the text as read is returned.
std::string remove_prop_at(Vault& vault, std::string_view path, std::string_view key) {
  fm::ensure_frontmatter_supported(path);
  std::string text = vault.read_to_string(path);
  std::string next;
  try {
    next = FmEdit::remove(text, key);
  } catch (const Error& e) {
    throw fm::with_path(e, path);
  }
  return write_if_changed(vault, path, text, next);
}

}  // namespace norv::cli::commands::note_props
