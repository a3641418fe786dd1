// The `.base` import. Every step is a pure function of a YAML node or a text; what has no exact
// `.table` equivalent is dropped with a warning rather than approximated, because a condition
// that silently means something else would show the wrong rows.
#include "core/query/import_base.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/query/serde.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::query::import_base {

namespace {

using yaml::Node;

std::string_view trim(std::string_view s) { return text::trim_unicode_ws(s); }

// Throws out of the whole import. It is kept for input that cannot be converted at all; a part
// that merely has no equivalent returns none and leaves a warning.
[[noreturn]] void fail(std::string message) { throw query_error(std::move(message)); }

// Shown to the user by drop_reason. It has to list the same names column_name accepts, or the
// warning would advise a name that is then refused.
const char* const kPseudoList =
    "file.name, file.path, file.folder, file.ext, file.mtime, file.ctime, file.size, file.tasks, file.tasks_done, "
    "file.tags";

// The three bracket kinds share one depth count in closing_paren and split_top_level; neither
// checks that a closer is of the same kind as its opener.
bool is_open(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_close(char c) { return c == ')' || c == ']' || c == '}'; }

// The position just past the quoted string that starts at `i`, or the end of the text.
size_t skip_quoted(std::string_view t, size_t i) {
  char q = t[i];
  for (size_t j = i + 1; j < t.size(); ++j) {
    // The character after a backslash is stepped over, so an escaped quote does not end the
    // string.
    if (t[j] == '\\') ++j;
    else if (t[j] == q) return j + 1;
  }
  // An unterminated string runs to the end of the text, which also ends the scanning loop of the
  // caller.
  return t.size();
}

// The position of the bracket that closes the "(" at `open`, or npos.
size_t closing_paren(std::string_view t, size_t open) {
  // The bracket at `open` is itself counted, so depth goes to 1 on the first step and the match is
  // the closer that brings it back to 0.
  int depth = 0;
  for (size_t i = open; i < t.size();) {
    char c = t[i];
    if (c == '"' || c == '\'') {
      // Brackets inside quotes are text: in `contains(")")` the quoted one must not close the
      // call.
      i = skip_quoted(t, i);
      continue;
    }
    if (is_open(c)) ++depth;
    else if (is_close(c) && --depth == 0) return i;
    ++i;
  }
  // Unbalanced text. Callers compare the result with the last index, which npos does not equal, so
  // they refuse the term.
  return std::string_view::npos;
}

// The arguments text of `name(...)` when the whole term is that call.
std::optional<std::string_view> call_form(std::string_view term, std::string_view name) {
  std::string_view t = trim(term);
  if (!t.starts_with(name)) return std::nullopt;
  // The name may be followed by blanks but by nothing else before the parenthesis, so `dated(x)`
  // is not taken for a call of `date`.
  size_t open = name.size();
  while (open < t.size() && (t[open] == ' ' || t[open] == '\t')) ++open;
  if (open >= t.size() || t[open] != '(') return std::nullopt;
  // The parenthesis must close on the last character, which refuses `date(a) + date(b)`. For
  // `date(x)` the opening one is at 4 and the size is 7, so the arguments are 7 - 4 - 2 = 1
  // character from index 5.
  if (closing_paren(t, open) != t.size() - 1) return std::nullopt;
  return t.substr(open + 1, t.size() - open - 2);
}

// Both fields are views into the term that was split, so they are valid just as long as that text
// is.
struct MethodCall {
  std::string_view receiver;
  std::string_view args;
};

// `R.name(...)` split at the first ".name(" when its parenthesis closes at the end of the term.
std::optional<MethodCall> method_form(std::string_view term, std::string_view name) {
  std::string_view t = trim(term);
  if (!t.ends_with(")")) return std::nullopt;
  std::string needle = "." + std::string(name) + "(";
  size_t at = t.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  // The needle ends with the parenthesis, so its last character is the opening one. In
  // `tags.contains("a")` the needle starts at 4 and is 10 long, which puts it at 13; it closes at
  // 17, the last index, and the arguments are `"a"`.
  size_t open = at + needle.size() - 1;
  if (closing_paren(t, open) != t.size() - 1) return std::nullopt;
  return MethodCall{trim(t.substr(0, at)), t.substr(open + 1, t.size() - open - 2)};
}

// Splits at top-level commas and leaves out blank pieces, so `f()` gives an empty list and not one
// empty argument. Callers test for that before they use front().
std::vector<std::string_view> arguments(std::string_view args) {
  std::vector<std::string_view> out;
  for (auto piece : split_top_level(args, ",")) {
    std::string_view a = trim(piece);
    if (!a.empty()) out.push_back(a);
  }
  return out;
}

// The property a receiver or left side reads, when it is one a filter can name.
std::optional<std::string> prop_of(std::string_view text) {
  // property_ref removes the wrappers and maps the id; is_property_path then refuses ids that are
  // fine as a column but not as a bare name in an expression, such as `due date`.
  auto name = property_ref(text);
  if (!name || !is_property_path(*name)) return std::nullopt;
  return name;
}

// Reads a whole text of decimal digits with an optional sign. An integer too large for 64 bits
// gives none here, and translate_value then reads it with float_text: 9223372036854775808 becomes
// a double.
std::optional<int64_t> integer_text(std::string_view s) {
  std::string_view body = s;
  // std::from_chars does not accept a leading plus.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  size_t start = body[0] == '-' ? 1 : 0;
  if (start == body.size()) return std::nullopt;
  for (size_t i = start; i < body.size(); ++i)
    if (body[i] < '0' || body[i] > '9') return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

// A decimal float (digits with at most one point, an optional exponent) or inf, infinity, nan.
std::optional<double> float_text(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  // The sign is taken off first because std::from_chars refuses a plus; a minus is put back on the
  // result at the end.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string l = text::ascii_lower(body);
  // These words are recognised as numbers so that translate_value can refuse them as not finite.
  if (l == "inf" || l == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (l == "nan") return std::numeric_limits<double>::quiet_NaN();
  // The scan checks the shape before any conversion. At least one digit is needed, on either side
  // of the point: `.5` and `5.` pass, `.` does not.
  size_t i = 0, digits = 0;
  bool point = false;
  for (; i < body.size(); ++i) {
    if (body[i] >= '0' && body[i] <= '9') ++digits;
    else if (body[i] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t e = 0;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j, ++e;
    // An `e` without digits after it, as in `1e`, makes the text no number.
    if (e == 0) return std::nullopt;
    i = j;
  }
  if (i != body.size()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  // On a range error std::from_chars leaves `d` untouched, so the sign of the exponent decides:
  // `1e400` becomes infinity, which translate_value then refuses, and `1e-400` becomes 0. The scan
  // above has made sure that a character follows the `e`.
  if (r.ec == std::errc::result_out_of_range) {
    size_t e = body.find_first_of("eE");
    d = (e == std::string_view::npos || body[e + 1] != '-') ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

bool ascii_ieq(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

// Keys are compared exactly, with case, and the first match wins. The pointer leads into `map` and
// must not outlive it; null means the key is absent.
const Node* map_get(const Node& map, std::string_view key) {
  for (const auto& e : map.entries)
    if (e.key.is_str() && e.key.text == key) return &e.value;
  return nullptr;
}

// Depth counts from 0, so levels 0 to 63 pass and 64 throws. This ends the import instead of
// dropping the block with a warning.
void check_depth(size_t depth) {
  if (depth >= kMaxNesting) fail(fmt::format("the filters of this .base file nest more than {} levels deep", kMaxNesting));
}

// A separate count from check_depth: translate_filter starts each expression text at depth 0
// again, however deep its block lies.
void check_expression_depth(size_t depth) {
  if (depth >= kMaxNesting) fail(fmt::format("a filter expression of this .base file nests more than {} levels deep", kMaxNesting));
}

}  // namespace

// ---- texts ----------------------------------------------------------------------------------------

std::vector<std::string_view> split_top_level(std::string_view t, std::string_view sep) {
  std::vector<std::string_view> out;
  // An empty separator would match at every position without moving `i` forward, and the loop
  // would never end.
  if (sep.empty()) {
    out.push_back(t);
    return out;
  }
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_quoted(t, i);
      continue;
    }
    // Separators count at depth 0 and outside quotes, and matching goes on after the whole
    // separator. Splitting `f(a, b), c` at commas gives `f(a, b)` and ` c`.
    if (depth == 0 && t.substr(i).starts_with(sep)) {
      out.push_back(t.substr(start, i - start));
      i += sep.size();
      start = i;
      continue;
    }
    if (is_open(c)) ++depth;
    else if (is_close(c)) --depth;
    ++i;
  }
  // The rest is added even when empty, so the result has at least one piece, and a size of 2 means
  // exactly one separator.
  out.push_back(t.substr(start));
  return out;
}

std::string_view strip_parens(std::string_view text) {
  std::string_view t = trim(text);
  // The first parenthesis must close on the last character: `(a) || (b)` starts and ends with
  // parentheses but has no enclosing pair.
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')' && closing_paren(t, 0) == t.size() - 1)
    t = trim(t.substr(1, t.size() - 2));
  return t;
}

std::optional<std::string> unquote(std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() < 2) return std::nullopt;
  char q = t.front();
  if ((q != '"' && q != '\'') || t.back() != q) return std::nullopt;
  std::string_view inner = t.substr(1, t.size() - 2);
  // 'a' + 'b' starts and ends with a quote but is no single string.
  for (size_t i = 0; i < inner.size(); ++i) {
    // The escaped character is skipped, so a quote after a backslash is content. A bare quote of
    // the same kind means the string ended earlier.
    if (inner[i] == '\\') ++i;
    else if (inner[i] == q) return std::nullopt;
  }
  if (!inner.empty() && inner.back() == '\\') {
    // The count of backslashes at the end decides. In `"ab\"` there is one, so the last quote is
    // content and the string has no end; in `"ab\\"` there are two, which pair up, and the quote
    // closes.
    size_t n = 0;
    for (size_t i = inner.size(); i > 0 && inner[i - 1] == '\\'; --i) ++n;
    if (n % 2 == 1) return std::nullopt;  // the backslash escapes the closing quote
  }
  // Two passes undo the escapes, first of double and then of single quotes, whichever quote
  // encloses the text. Other backslash pairs stay as written, so `\n` remains two characters.
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      out += inner[i];
    }
  }
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\'') {
      result += '\'';
      ++i;
    } else {
      result += out[i];
    }
  }
  return result;
}

// The result of unquote is a string of its own, so emptying the argument afterwards does not touch
// it.
std::optional<std::string> unquote_owned(std::string text) {
  auto out = unquote(text);
  text.clear();
  text.shrink_to_fit();
  return out;
}

// ---- names ----------------------------------------------------------------------------------------

std::optional<std::string> column_name(std::string_view id) {
  std::string_view t = trim(id);
  // A formula is a computed value with no property behind it.
  if (t.starts_with("formula.")) return std::nullopt;
  // Both prefixes spell a note property, so `note.status` and `file.properties.status` give
  // `status`. They must go before the `file.` test below, which would otherwise refuse the second
  // form.
  if (t.starts_with("note.")) t.remove_prefix(5);
  else if (t.starts_with("file.properties.")) t.remove_prefix(16);
  if (t.starts_with("file.")) {
    for (const char* n : {"file.name", "file.path", "file.folder", "file.ext", "file.size", "file.tags", "file.mtime",
                          "file.ctime", "file.tasks"})
      if (t == n) return std::string(t);
    // Two spellings are accepted and one is written.
    if (t == "file.tasks_done" || t == "file.tasksDone") return std::string("file.tasks_done");
    return std::nullopt;
  }
  // What is left may contain blanks, since `due date` is a usable column id; a dot or a
  // parenthesis marks something other than a plain name.
  if (t.find('(') != std::string_view::npos || t.find('.') != std::string_view::npos) return std::nullopt;
  return std::string(t);
}

// Meant for an id that column_name has already refused: it picks the wording from the prefix and
// does not check the id again.
std::string drop_reason(std::string_view id) {
  if (id.starts_with("formula.")) return "computed columns are not expressible";
  if (id.starts_with("file."))
    return fmt::format("`{}` is not one of the supported pseudo-properties ({})", id, kPseudoList);
  return "it is not a plain property reference";
}

bool is_property_path(std::string_view name) {
  if (name.starts_with("file.")) return true;  // column_name lets only the known ones through
  // Without this an empty name would skip the loop below and be accepted.
  if (name.empty()) return false;
  // The names an expression resolves to something else than a note property.
  for (const char* w : {"this", "note", "file", "formula"})
    if (ascii_ieq(name, w)) return false;
  // The literals are compared with case, as in translate_value, while the reserved words above are
  // compared without it.
  if (name == "true" || name == "false" || name == "null") return false;
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    uint32_t cp = 0;
    size_t len = text::decode_utf8(name, i, cp);
    // Bytes that do not decode end the check; going on with a length of 0 would also never
    // advance.
    if (len == 0) return false;
    bool ascii_alpha = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // The first character must be a letter, `$` or `_`; digits are allowed from the second on. So
    // `q2` passes, while `2nd`, `due-date` and `due date` do not.
    bool ok = cp == '$' || cp == '_' || ascii_alpha || (cp >= 0x80 && text::is_alphabetic(cp));
    if (!first) ok = ok || (cp >= '0' && cp <= '9') || (cp >= 0x80 && text::is_alnum(cp));
    if (!ok) return false;
    first = false;
    i += len;
  }
  return true;
}

std::optional<std::string> property_ref(std::string_view text) {
  std::string_view t = strip_parens(text);
  while (auto m = method_form(t, "format")) t = trim(m->receiver);
  // Each wrapper is tried once, in this order. `date(number(due))` comes down to `due`;
  // `number(date(due))` is left as `date(due)`, which column_name refuses for its parenthesis.
  for (std::string_view wrapper : {"date", "number", "string", "list"})
    if (auto inner = call_form(t, wrapper)) t = trim(*inner);
  return column_name(t);
}

std::optional<std::string> duration_suffix(std::string_view text) {
  std::string t = text::ascii_lower(trim(text));
  size_t n = 0;
  while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
  // A unit without a count, such as `days`, is no duration.
  if (n == 0) return std::nullopt;
  // A count the table query could not read back as a number would fail every run of the view.
  int64_t count = 0;
  // The parsed count serves as a range check and is not used again; the result copies the digits
  // as they were written.
  if (std::from_chars(t.data(), t.data() + n, count).ec != std::errc()) return std::nullopt;
  // Blanks between count and unit are optional, so `3 weeks` and `3weeks` both give `3w`. Since
  // the text is lower-cased, `M` and `m` both mean months.
  std::string_view unit = trim(std::string_view(t).substr(n));
  char letter = 0;
  if (unit == "d" || unit == "day" || unit == "days") letter = 'd';
  else if (unit == "w" || unit == "week" || unit == "weeks") letter = 'w';
  else if (unit == "m" || unit == "mo" || unit == "month" || unit == "months") letter = 'm';
  else if (unit == "y" || unit == "year" || unit == "years") letter = 'y';
  else return std::nullopt;
  return t.substr(0, n) + letter;
}

// ---- values and terms -----------------------------------------------------------------------------

std::optional<json::Value> translate_value(std::string_view text, size_t depth) {
  // Reads a constant. A property name or any other expression gives none, so a comparison of two
  // properties is not translated.
  check_expression_depth(depth);
  std::string_view s = strip_parens(text);
  // Quoted text is tested first, so `"true"` and `"5"` stay strings.
  if (auto q = unquote(s)) return json::Value(std::move(*q));
  if (s == "true") return json::Value(true);
  if (s == "false") return json::Value(false);
  if (s == "null") return json::Value(nullptr);
  // Integers are tried before floats, so `5` stays an integer and `5.0` becomes a double.
  if (auto i = integer_text(s)) return json::Value(*i);
  if (auto f = float_text(s)) {
    if (!std::isfinite(*f)) return std::nullopt;
    return json::Value(*f);
  }
  // The wrapper is dropped and what it wraps is read as the value, so `date("2024-01-31")` gives
  // the string inside.
  if (auto m = method_form(s, "format")) return translate_value(m->receiver, depth + 1);
  if (auto x = call_form(s, "date")) return translate_value(*x, depth + 1);
  // These become marker strings, so the date is not fixed at the moment of the import.
  if (call_form(s, "today")) return json::Value("@today");
  if (call_form(s, "now")) return json::Value("@now");
  // Handles `today()` plus or minus a quoted duration: `today() - "1 week"` splits into two
  // pieces, the second unquotes to `1 week` and shortens to `1w`, and the value is `@today-1w`.
  // Any other left side, `now()` included, gives none.
  for (std::string_view sign : {"+", "-"}) {
    auto pieces = split_top_level(s, sign);
    if (pieces.size() != 2) continue;
    if (!call_form(trim(pieces[0]), "today")) return std::nullopt;
    auto d = unquote(pieces[1]);
    if (!d) return std::nullopt;
    auto suffix = duration_suffix(*d);
    if (!suffix) return std::nullopt;
    return json::Value("@today" + std::string(sign) + *suffix);
  }
  return std::nullopt;
}

namespace {

// One comparison with a property on the left and a constant on the right. `5 < price` is refused
// and not turned around, because `5` is no property name.
std::optional<Predicate> comparison(std::string_view term, size_t depth) {
  // The two-character signs come first: split at `>`, the term `a >= 3` would also give two
  // pieces, with `= 3` as the right one.
  static const std::pair<std::string_view, CmpOp> kOps[] = {{"==", CmpOp::Eq},  {"!=", CmpOp::Ne}, {">=", CmpOp::Gte},
                                                            {"<=", CmpOp::Lte}, {">", CmpOp::Gt},  {"<", CmpOp::Lt}};
  for (const auto& [sign, op] : kOps) {
    auto pieces = split_top_level(term, sign);
    if (pieces.size() != 2) continue;
    std::string_view left = trim(pieces[0]);
    auto value = translate_value(trim(pieces[1]), depth + 1);
    if (!value) return std::nullopt;
    // An emptiness test compared with a boolean folds into one operator: `x.isEmpty() == false`
    // becomes NotEmpty and `x.isEmpty() != false` becomes Empty. The ordering signs have no
    // meaning here and give none.
    if (auto m = method_form(strip_parens(left), "isEmpty"); m && trim(m->args).empty()) {
      auto p = prop_of(m->receiver);
      if (!p) return std::nullopt;
      bool is_true = value->is_boolean() && value->get<bool>();
      if (op == CmpOp::Eq) return Predicate::prop(*p, is_true ? CmpOp::Empty : CmpOp::NotEmpty);
      if (op == CmpOp::Ne) return Predicate::prop(*p, is_true ? CmpOp::NotEmpty : CmpOp::Empty);
      return std::nullopt;
    }
    auto p = prop_of(left);
    if (!p) return std::nullopt;
    // A comparison with null is a test for presence: `due == null` becomes Empty and `due != null`
    // becomes NotEmpty.
    if (value->is_null()) return Predicate::prop(*p, op == CmpOp::Eq ? CmpOp::Empty : CmpOp::NotEmpty);
    return Predicate::prop(*p, op, std::move(*value));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Predicate> translate_term(std::string_view text, size_t depth) {
  check_expression_depth(depth);
  std::string_view t = trim(text);
  // Just a negated isEmpty() has a direct form. Other negations give none here, and
  // translate_expression wraps the translated inner part instead.
  if (t.starts_with("!")) {
    auto m = method_form(strip_parens(t.substr(1)), "isEmpty");
    if (!m || !trim(m->args).empty()) return std::nullopt;
    auto p = prop_of(m->receiver);
    if (!p) return std::nullopt;
    return Predicate::prop(*p, CmpOp::NotEmpty);
  }
  if (auto args = call_form(t, "file.hasTag")) {
    std::vector<Predicate> tags;
    for (auto a : arguments(*args))
      if (auto tag = unquote(a)) tags.push_back(Predicate::tag(std::move(*tag)));
    if (tags.empty()) return std::nullopt;
    // One tag stands alone; several are alternatives, so `file.hasTag("a", "b")` holds for rows
    // with either.
    if (tags.size() == 1) return std::move(tags.front());
    return Predicate::any(std::move(tags));
  }
  if (auto args = call_form(t, "file.inFolder")) {
    auto list = arguments(*args);
    if (list.empty()) return std::nullopt;
    // Slashes at both ends are removed and one is put back, so `"/Work/"` becomes the prefix
    // `Work/`. The final slash takes in subfolders but keeps out a neighbour such as `Workshop/`.
    // A folder of slashes alone leaves nothing to match and gives none.
    auto folder = unquote(list.front());
    if (!folder) return std::nullopt;
    std::string_view f = *folder;
    while (!f.empty() && f.front() == '/') f.remove_prefix(1);
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    if (f.empty()) return std::nullopt;
    return Predicate::prop("file.path", CmpOp::Starts, json::Value(std::string(f) + "/"));
  }
  // Signs inside brackets or quotes do not count, so `title.contains(">")` goes on to the method
  // forms. Once a sign splits the term, the answer of comparison is final, even when it is none.
  for (std::string_view sign : {"==", "!=", ">=", "<=", ">", "<"})
    if (split_top_level(t, sign).size() == 2) return comparison(t, depth);
  if (auto m = method_form(t, "isEmpty"); m && trim(m->args).empty()) {
    auto p = prop_of(m->receiver);
    if (!p) return std::nullopt;
    return Predicate::prop(*p, CmpOp::Empty);
  }
  static const std::pair<std::string_view, CmpOp> kMethods[] = {
      {"contains", CmpOp::Contains}, {"startsWith", CmpOp::Starts}, {"endsWith", CmpOp::Ends}};
  for (const auto& [name, op] : kMethods) {
    // The receiver must be a property and the first argument a quoted string; a number or another
    // property as the argument gives none.
    auto m = method_form(t, name);
    if (!m) continue;
    auto p = prop_of(m->receiver);
    if (!p) return std::nullopt;
    auto list = arguments(m->args);
    if (list.empty()) return std::nullopt;
    auto value = unquote_owned(std::string(list.front()));
    if (!value) return std::nullopt;
    return Predicate::prop(*p, op, json::Value(std::move(*value)));
  }
  // A bare name such as `status` is read as the property having a value.
  if (t.find('(') == std::string_view::npos) {
    auto name = column_name(t);
    // A term such as `price * 2` or `"done"` names no property; it is no condition on one.
    if (!name || !is_property_path(*name)) return std::nullopt;
    return Predicate::prop(*name, CmpOp::NotEmpty);
  }
  return std::nullopt;
}

// ---- expressions and filter blocks ----------------------------------------------------------------

std::optional<Predicate> translate_expression(std::string_view text, Warnings& w, size_t depth) {
  // Each failure below leaves at least one warning, its own or that of a nested call, so callers
  // can pass on a none without explaining it again.
  check_expression_depth(depth);
  std::string_view s = strip_parens(text);
  // Blank pieces do not count as operands: `a || ` is left with one and is not handled as an
  // alternative.
  auto nonempty = [](std::vector<std::string_view> pieces) {
    std::vector<std::string_view> out;
    for (auto p : pieces)
      if (!trim(p).empty()) out.push_back(p);
    return out;
  };
  // `||` is split before `&&` because it binds less tightly: `a || b && c` must become `a` or (`b`
  // and `c`).
  auto ors = nonempty(split_top_level(s, "||"));
  if (ors.size() >= 2) {
    std::vector<Predicate> branches;
    for (auto piece : ors) {
      auto p = translate_expression(piece, w, depth + 1);
      // The warning of the failed branch is already in the list, so the user sees the cause first
      // and then the loss of the whole expression.
      if (!p) {
        w.push_back(fmt::format(
            "expression `{}` was dropped whole: one branch of an `||` could not be translated, and applying the rest "
            "would hide rows",
            s));
        return std::nullopt;
      }
      branches.push_back(std::move(*p));
    }
    return Predicate::any(std::move(branches));
  }
  auto ands = nonempty(split_top_level(s, "&&"));
  if (ands.size() >= 2) {
    std::vector<Predicate> parts;
    // Unlike `||`, the parts that translate are kept, even when a single one is left; the others
    // have added their warnings.
    for (auto piece : ands)
      if (auto p = translate_expression(piece, w, depth + 1)) parts.push_back(std::move(*p));
    if (parts.empty()) return std::nullopt;
    return Predicate::all(std::move(parts));
  }
  if (auto p = translate_term(s, depth + 1)) return p;
  // Reached after translate_term, so that `!x.isEmpty()` gets its direct form first. One `!` is
  // removed per level, so a long run of them meets the depth limit.
  if (s.starts_with("!")) {
    auto inner = translate_expression(s.substr(1), w, depth + 1);
    if (!inner) return std::nullopt;
    return Predicate::negate(std::move(*inner));
  }
  w.push_back(fmt::format("expression `{}` was dropped: no .table equivalent", s));
  return std::nullopt;
}

std::optional<std::vector<Predicate>> translate_filter_list(const Node& node, Warnings& w, ListMode mode, size_t depth) {
  check_depth(depth);
  // A value that is not a list, or an empty one, gives none. Together with the check at the end,
  // this means a returned list has at least one predicate.
  if (!node.is_seq() || node.items.empty()) return std::nullopt;
  std::vector<Predicate> out;
  for (const auto& item : node.items) {
    auto p = translate_filter(item, w, depth + 1);
    // AllOf skips an entry that failed, while in AnyOf a single failure gives up the whole list.
    if (p) out.push_back(std::move(*p));
    else if (mode == ListMode::AnyOf) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Predicate> translate_filter(const Node& node, Warnings& w, size_t depth) {
  check_depth(depth);
  if (node.is_str()) return translate_expression(node.text, w);
  // A list without a key means that all its entries must hold, like an `and` block.
  if (node.is_seq()) {
    auto list = translate_filter_list(node, w, ListMode::AllOf, depth);
    if (!list) return std::nullopt;
    return Predicate::all(std::move(*list));
  }
  if (node.is_map()) {
    std::vector<Predicate> parts;
    // The keys of one mapping are joined so that all must hold. One key that fails drops the whole
    // mapping, including the parts already translated.
    for (const auto& e : node.entries) {
      if (!e.key.is_str()) {
        w.push_back("a filter block key that is not a string was dropped");
        return std::nullopt;
      }
      std::string key = text::ascii_lower(e.key.text);
      if (key == "and") {
        auto list = translate_filter_list(e.value, w, ListMode::AllOf, depth);
        if (!list) {
          w.push_back("an `and` filter block was dropped: none of its clauses could be translated");
          return std::nullopt;
        }
        parts.push_back(Predicate::all(std::move(*list)));
      } else if (key == "or") {
        auto list = translate_filter_list(e.value, w, ListMode::AnyOf, depth);
        if (!list) {
          w.push_back(
              "an `or` filter block was dropped whole: one of its alternatives could not be translated, and applying "
              "the rest would hide rows");
          return std::nullopt;
        }
        parts.push_back(Predicate::any(std::move(*list)));
      } else if (key == "not") {
        // A `not` list holds when none of its entries does: the negation of any of them, and
        // every entry must translate, or the negation would exclude rows it should keep.
        std::optional<Predicate> inner;
        // A list is negated as a whole: `not: [a, b]` becomes not (a or b). A single expression or
        // nested mapping goes through translate_filter as it is.
        if (e.value.is_seq()) {
          if (auto list = translate_filter_list(e.value, w, ListMode::AnyOf, depth))
            inner = Predicate::any(std::move(*list));
        } else {
          inner = translate_filter(e.value, w, depth + 1);
        }
        // An empty `not` list also ends here, since the list translation gives none for it.
        if (!inner) {
          w.push_back(
              "a `not` filter block was dropped: its inner expression could not be translated, and dropping only part "
              "of a negation would invert its meaning");
          return std::nullopt;
        }
        parts.push_back(Predicate::negate(std::move(*inner)));
      } else {
        w.push_back(fmt::format("filter block `{}` was dropped", key));
        return std::nullopt;
      }
    }
    // An empty mapping adds no warning here; import_base and import_view report the missing filter
    // themselves.
    if (parts.empty()) return std::nullopt;
    if (parts.size() == 1) return std::move(parts.front());
    return Predicate::all(std::move(parts));
  }
  w.push_back(fmt::format("a filter block cannot be {}; it was dropped", serde::kind_word(node)));
  return std::nullopt;
}

// ---- the file -------------------------------------------------------------------------------------

namespace {

// Any other direction, or none, sorts ascending; the word is matched without regard to case.
bool descending(const Node& entry) {
  const Node* d = map_get(entry, "direction");
  return d && d->is_str() && text::ascii_lower(d->text) == "desc";
}

// Fills `spec` from one view and appends at most one predicate to `conditions`, which may already
// hold that of the whole file. import_base joins them and checks the limit and the grouping
// afterwards.
void import_view(const Node& view, TableSpec& spec, std::vector<Predicate>& conditions, Warnings& w) {
  // Replaces the name from the top level of the file, which import_base has set before.
  if (const Node* n = map_get(view, "name"); n && n->is_str()) spec.name = n->text;
  if (const Node* t = map_get(view, "type"); t && t->is_str()) {
    std::string l = text::ascii_lower(t->text);
    // Matches words anywhere in the type, and the first group that matches wins: `list-board` is a
    // Board because the board words are tested before `list`.
    auto has = [&](std::initializer_list<const char*> words) {
      for (const char* word : words)
        if (l.find(word) != std::string::npos) return true;
      return false;
    };
    std::optional<TableView> chosen;
    if (has({"kanban", "board"})) chosen = TableView::Board;
    else if (has({"calendar", "agenda"})) chosen = TableView::Calendar;
    else if (has({"cards", "gallery", "list"})) chosen = TableView::List;
    else if (has({"table"})) chosen = TableView::Table;
    // An unknown type leaves `spec.view` at its default.
    if (!chosen) {
      w.push_back(fmt::format("unknown view type `{}`; imported as a table", t->text));
    } else {
      spec.view = *chosen;
      if (l != table_view_name(*chosen))
        w.push_back(fmt::format("view type `{}` imported as `{}`", t->text, table_view_name(*chosen)));
    }
  }
  if (const Node* f = map_get(view, "filters")) {
    if (auto p = translate_filter(*f, w)) conditions.push_back(std::move(*p));
    else
      w.push_back(
          "this view's `filters` block could not be translated and was dropped, so the view will show more rows than "
          "the `.base` file selects");
  }
  if (const Node* order = map_get(view, "order"); order && order->is_seq()) {
    for (const auto& item : order->items) {
      if (!item.is_str()) {
        w.push_back("a column in `order` was not a string and was dropped");
        continue;
      }
      auto name = column_name(item.text);
      if (!name) {
        w.push_back(fmt::format("column `{}` was dropped: {}", item.text, drop_reason(item.text)));
        continue;
      }
      // Different ids can map to one property, as `note.status` and `status` do; the first
      // position is kept and the repeat is left out without a warning.
      bool seen = false;
      for (const auto& s : spec.select) seen = seen || s == *name;
      if (!seen) spec.select.push_back(std::move(*name));
    }
  }
  if (const Node* sort = map_get(view, "sort"); sort && sort->is_seq()) {
    for (const auto& entry : sort->items) {
      if (!entry.is_map()) continue;
      const Node* prop = map_get(entry, "property");
      if (!prop || !prop->is_str()) continue;
      auto name = column_name(prop->text);
      if (!name) {
        w.push_back(fmt::format("sort on `{}` was dropped: {}", prop->text, drop_reason(prop->text)));
        continue;
      }
      spec.sort.push_back(SortKey{std::move(*name), descending(entry)});
    }
  }
  if (const Node* g = map_get(view, "groupBy")) {
    // `prop` stays null when groupBy has neither accepted form: a plain string, which sorts
    // ascending, or a mapping with a `property` and an optional direction.
    const Node* prop = nullptr;
    bool desc = false;
    if (g->is_str()) {
      prop = g;
    } else if (g->is_map()) {
      const Node* p = map_get(*g, "property");
      if (p && p->is_str()) {
        prop = p;
        desc = descending(*g);
      }
    }
    if (prop) {
      if (auto name = column_name(prop->text)) {
        // The group takes a copy because the next line moves the name into the sort key.
        spec.group = *name;
        // The grouping key goes before the view's own keys, so rows are ordered by group first and
        // by the listed sort within each group.
        spec.sort.insert(spec.sort.begin(), SortKey{std::move(*name), desc});
      } else {
        w.push_back(fmt::format("groupBy `{}` was dropped: {}", prop->text, drop_reason(prop->text)));
      }
    }
  }
  // Zero, negative and non-integer limits are ignored without a warning. The test for a positive
  // value also keeps the cast to unsigned from wrapping.
  if (const Node* l = map_get(view, "limit"); l && l->kind == Node::Kind::Int && l->i > 0)
    spec.limit = static_cast<uint64_t>(l->i);
  // Names are compared with case, so `groupby` is reported here, just as map_get did not find it
  // above.
  for (const auto& e : view.entries) {
    if (!e.key.is_str()) continue;
    bool known = false;
    for (const char* k : {"filters", "groupBy", "order", "limit", "type", "name", "sort"}) known = known || e.key.text == k;
    if (!known) w.push_back(fmt::format("view option `{}` is not supported and was dropped", e.key.text));
  }
}

}  // namespace

Imported import_base(std::string_view text) {
  // The order matters from here on: file-wide filters and name are read first, the first view adds
  // to or replaces them, and the limit, the view type and validation are settled on the finished
  // spec.
  Node doc = serde::load_yaml(text);
  if (doc.is_null()) fail("this .base file is empty; there is nothing to import");
  if (!doc.is_map()) fail(fmt::format("a .base file must be a mapping, found {}", serde::kind_word(doc)));
  Imported out;
  TableSpec& spec = out.spec;
  Warnings& w = out.warnings;

  for (const auto& e : doc.entries) {
    if (!e.key.is_str()) {
      w.push_back("a top-level key that is not a string was ignored");
      continue;
    }
    bool known = false;
    // Being in this list just prevents the unsupported-key warning; `formulas` and `properties`
    // get warnings of their own below.
    for (const char* k : {"name", "views", "filters", "display", "formulas", "summaries", "properties"})
      known = known || e.key.text == k;
    if (!known) w.push_back(fmt::format("top-level `{}` is not supported and was dropped", e.key.text));
  }
  if (const Node* f = map_get(doc, "formulas"); f && f->is_map())
    for (const auto& e : f->entries)
      w.push_back(fmt::format("formula `{}` was dropped: computed columns are not expressible in a .table view",
                              e.key.is_str() ? e.key.text : std::string("<unnamed>")));
  if (const Node* p = map_get(doc, "properties"); p && p->is_map() && !p->entries.empty())
    w.push_back(fmt::format(
        "{} property display name(s) were dropped: a .table view labels columns by their property name",
        p->entries.size()));

  // Holds at most two predicates: one from the top-level filters and one from the first view.
  std::vector<Predicate> conditions;
  if (const Node* f = map_get(doc, "filters")) {
    if (auto p = translate_filter(*f, w)) conditions.push_back(std::move(*p));
    else
      w.push_back(
          "the top-level `filters` block could not be translated and was dropped, so this view will show more rows "
          "than the `.base` file selects");
  }
  if (const Node* n = map_get(doc, "name"); n && n->is_str()) spec.name = n->text;

  const Node* views = map_get(doc, "views");
  // A missing `views` key and an empty list are treated alike; past this branch a list has at
  // least one item, so front() below is valid.
  if (!views || (views->is_seq() && views->items.empty())) {
    w.push_back("this .base file declares no views; imported as a plain table");
  } else if (!views->is_seq()) {
    w.push_back("`views` was not a list and was ignored");
  } else {
    if (views->items.size() >= 2) {
      std::vector<std::string> names;
      // Starts at 1 because the first view is the one imported. A view that is no mapping or has
      // no string name is still counted, as `<unnamed>`.
      for (size_t i = 1; i < views->items.size(); ++i) {
        const Node& v = views->items[i];
        const Node* n = v.is_map() ? map_get(v, "name") : nullptr;
        names.push_back(n && n->is_str() ? n->text : std::string("<unnamed>"));
      }
      w.push_back(fmt::format("a .table file holds one view; imported the first and dropped {}: {}", names.size(),
                              fmt::join(names, ", ")));
    }
    const Node& first = views->items.front();
    if (!first.is_map()) w.push_back("the first view was not a mapping and was ignored");
    else import_view(first, spec, conditions, w);
  }

  // Both filters must hold, so two are joined into one predicate; none leaves `where` empty. A
  // third source of conditions would need a change here, since no branch takes more than two.
  if (conditions.size() == 1) spec.where.push_back(std::move(conditions.front()));
  else if (conditions.size() == 2) spec.where.push_back(Predicate::all(std::move(conditions)));

  if (spec.limit > TableSpec::kMaxLimit) {
    w.push_back(fmt::format("limit {} exceeds the maximum {} and was clamped", spec.limit, TableSpec::kMaxLimit));
    spec.limit = TableSpec::kMaxLimit;
  }
  // Checked after the view is read, because a groupBy that was missing or dropped leaves no group.
  // Falling back to a table keeps the rest of the import.
  if ((spec.view == TableView::Board || spec.view == TableView::Calendar) && !spec.group) {
    w.push_back(fmt::format("a {} view needs a grouping property; imported as a table instead", table_view_name(spec.view)));
    spec.view = TableView::Table;
  }
  // Runs last, on the clamped limit and the final view type; a spec that still fails ends the
  // import with an error.
  spec.validate();
  return out;
}

}  // namespace norv::query::import_base
