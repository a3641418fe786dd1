// The structured reading of one filter leaf (`status == "done"`, `file.hasTag("a")`) for results.
#include <cmath>
#include <cstdlib>

#include "core/bases/base_file.hpp"
#include "core/text/trim.hpp"

namespace norv::bases::file::filter {

namespace {

std::string_view trim(std::string_view s) { return text::trim_unicode_ws(s); }

bool is_open(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_close(char c) { return c == ')' || c == ']' || c == '}'; }

// Walks the text outside double-quoted strings; `at(i, depth)` sees each such position after the
// depth took its character into account, and stops the walk by returning true.
template <class F>
void scan(std::string_view t, F&& at) {
  bool in_str = false;
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (in_str) {
      // Stepping over the escaped character keeps `\"` from ending the string early.
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') {
      in_str = true;
      continue;
    }
    if (is_open(c)) ++depth;
    else if (is_close(c)) --depth;
    if (at(i, depth)) return;
  }
}

// Peels outer parentheses only while the text between them balances by itself. `((a))` becomes
// `a`, but `(a) == (b)` stays whole, because its inside `a) == (b` drops below depth zero.
std::string_view unwrap(std::string_view t) {
  t = trim(t);
  while (t.size() >= 2 && t.front() == '(' && t.back() == ')' && balanced(t.substr(1, t.size() - 2))) t = trim(t.substr(1, t.size() - 2));
  return t;
}

// Checks the shape by hand before strtod, which would also accept forms such as `inf`, `nan` or
// hexadecimal.
bool finite_number(std::string_view t) {
  size_t i = 0, digits = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the dot share one count, so `.5` and `5.` pass while `.` or a bare
  // sign does not.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t e = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++e;
    if (!e) return false;
  }
  // Leftover characters reject the text, and so does overflow: `1e400` has the right shape but
  // converts to infinity.
  return i == t.size() && std::isfinite(std::strtod(std::string(t).c_str(), nullptr));
}

}  // namespace

// The enum value is the index, so this table must keep the order of LeafOp, and a new operator
// needs its name at the same position.
std::string_view op_name(LeafOp op) {
  static constexpr std::string_view kNames[] = {"eq", "ne", "contains", "notContains", "isEmpty", "isNotEmpty",
                                                "gt", "ge", "lt", "le", "startsWith", "endsWith", "anyOf", "noneOf",
                                                "hasTag", "inFolder", "checked", "unchecked"};
  return kNames[static_cast<int>(op)];
}

// Fails as soon as a closing bracket comes before its opening one, so `)(` is refused although its
// counts match. A string left open fails too.
bool balanced(std::string_view t) {
  bool in_str = false;
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') in_str = true;
    else if (is_open(c)) ++depth;
    else if (is_close(c) && --depth < 0) return false;
  }
  return depth == 0 && !in_str;
}

std::optional<std::string> unquote(std::string_view t) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    char c = t[i];
    // A bare quote in the middle means the text is more than one literal, as in `"a" + "b"`, which
    // also starts and ends with a quote.
    if (c == '"') return std::nullopt;
    if (c == '\\') {
      if (i + 2 >= t.size()) return std::nullopt;  // the escape would take the closing quote
      char n = t[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
      continue;
    }
    out += c;
  }
  return out;
}

// Gives the text of a quoted string, of a `date("...")` call or of a number as written. The kind
// is not kept: `"5"` and `5` both give 5. Anything else, including an empty item, gives nothing.
std::optional<std::string> literal_text(std::string_view text) {
  std::string_view t = trim(text);
  if (auto s = unquote(t)) return s;
  if (t.starts_with("date(")) {
    if (!t.ends_with(")")) return std::nullopt;
    // Drops the five characters of `date(` and the closing one: `date("x")` has 9, so 3 are taken
    // from position 5, leaving `"x"`.
    return unquote(trim(t.substr(5, t.size() - 6)));
  }
  if (finite_number(t)) return std::string(t);
  return std::nullopt;
}

// Accepts only a plain ASCII name, so a receiver or left side that is itself an expression is
// refused here.
std::optional<std::string> property_path(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t.back() == '.') return std::nullopt;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(t[0])) return std::nullopt;
  for (char c : t)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return std::nullopt;
  return canonical_column_id(t);
}

std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> out;
  // Blank text means no arguments, not one empty argument; the isEmpty case depends on this.
  if (trim(text).empty()) return out;
  size_t start = 0;
  scan(text, [&](size_t i, int depth) {
    // Only commas outside strings and brackets separate, so `"a,b", [1, 2]` gives two items.
    if (text[i] == ',' && depth == 0) {
      out.emplace_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
    return false;
  });
  // The last item has no comma after it. A trailing comma therefore leaves an empty item, which
  // literal_text and property_path both refuse.
  out.emplace_back(trim(text.substr(start)));
  return out;
}

// Looks for a top-level comparison first and tries a method call only when there is none. Nothing
// is returned for a leaf that fits neither form.
std::optional<LeafSpec> parse_leaf_body(std::string_view t) {
  std::optional<size_t> at;
  size_t len = 0;
  scan(t, [&](size_t i, int depth) {
    if (depth != 0) return false;
    std::string_view rest = t.substr(i);
    // The two-character operators are tested first, otherwise `>=` would be taken as `>` with a
    // stray `=` on the right side.
    if (rest.starts_with("==") || rest.starts_with("!=") || rest.starts_with(">=") || rest.starts_with("<=")) len = 2;
    else if (t[i] == '<' || t[i] == '>') len = 1;
    else return false;
    at = i;
    return true;
  });
  if (at) {
    std::string_view op = t.substr(*at, len);
    auto prop = property_path(t.substr(0, *at));
    if (!prop) return std::nullopt;
    std::string_view right = trim(t.substr(*at + len));
    LeafSpec s{*prop, LeafOp::eq, {}};
    if (op == "==") {
      if (right == "true") return LeafSpec{*prop, LeafOp::checked, {}};
      if (right == "false") return LeafSpec{*prop, LeafOp::unchecked, {}};
    } else if (op == "!=") {
      // No LeafOp is produced for a negated boolean, so `done != true` gets no structured reading.
      if (right == "true" || right == "false") return std::nullopt;
      s.op = LeafOp::ne;
    } else {
      s.op = op == ">" ? LeafOp::gt : op == ">=" ? LeafOp::ge : op == "<" ? LeafOp::lt : LeafOp::le;
    }
    // The right side must be one literal. This also turns away compound text: in `a == 1 && b ==
    // 2` the right side is `1 && b == 2`.
    auto lit = literal_text(right);
    if (!lit) return std::nullopt;
    s.values.push_back(*lit);
    return s;
  }
  if (!t.ends_with(")")) return std::nullopt;
  std::optional<size_t> paren;
  scan(t, [&](size_t i, int depth) {
    // Overwritten at each match, so the last top-level call wins: in `a.b(1).c(2)` it is the
    // parenthesis after `c`.
    if (t[i] == '(' && depth == 1) paren = i;
    return false;
  });
  if (!paren || *paren + 1 > t.size() - 1) return std::nullopt;
  // The length leaves out everything through the opening parenthesis and the final one. For
  // `a.isEmpty()`, 11 characters with the parenthesis at 9, it is 0.
  std::string_view args_text = t.substr(*paren + 1, t.size() - 2 - *paren);
  // Refuses text whose last `)` does not close this call, such as `a.f("x)`, where it lies inside
  // an open string.
  if (!balanced(args_text)) return std::nullopt;
  size_t dot = t.substr(0, *paren).rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view name = t.substr(dot + 1, *paren - dot - 1);
  std::string_view receiver = trim(t.substr(0, dot));
  std::vector<std::string> args = split_args(args_text);
  // The roles are reversed here: in `["a", "b"].contains(status)` the receiver holds the values
  // and the argument is the property.
  if (name == "contains" && receiver.size() >= 2 && receiver.front() == '[' && receiver.back() == ']') {
    if (args.empty()) return std::nullopt;
    auto prop = property_path(args[0]);
    if (!prop) return std::nullopt;
    std::vector<std::string> items = split_args(receiver.substr(1, receiver.size() - 2));
    if (items.empty()) return std::nullopt;
    LeafSpec s{*prop, LeafOp::anyOf, {}};
    for (const auto& it : items) {
      auto lit = literal_text(it);
      if (!lit) return std::nullopt;
      s.values.push_back(*lit);
    }
    return s;
  }
  if (receiver == "file" && (name == "hasTag" || name == "inFolder")) {
    if (args.empty()) return std::nullopt;
    auto lit = literal_text(args[0]);
    if (!lit) return std::nullopt;
    return name == "hasTag" ? LeafSpec{"file.tags", LeafOp::hasTag, {*lit}} : LeafSpec{"file.folder", LeafOp::inFolder, {*lit}};
  }
  auto prop = property_path(receiver);
  if (!prop) return std::nullopt;
  if (name == "isEmpty") {
    if (!args.empty()) return std::nullopt;
    return LeafSpec{*prop, LeafOp::isEmpty, {}};
  }
  if (name == "contains" || name == "startsWith" || name == "endsWith") {
    if (args.empty()) return std::nullopt;
    auto lit = literal_text(args[0]);
    if (!lit) return std::nullopt;
    LeafOp op = name == "contains" ? LeafOp::contains : name == "startsWith" ? LeafOp::startsWith : LeafOp::endsWith;
    return LeafSpec{*prop, op, {*lit}};
  }
  return std::nullopt;
}

// Parentheses are removed both before and after the `!`, so `(!(a.isEmpty()))` reads the same as
// `!a.isEmpty()`.
std::optional<LeafSpec> parse_leaf(std::string_view text) {
  std::string_view t = unwrap(text);
  if (t.empty()) return std::nullopt;
  if (!t.starts_with('!')) return parse_leaf_body(t);
  auto s = parse_leaf_body(unwrap(t.substr(1)));
  if (!s) return std::nullopt;
  switch (s->op) {
    case LeafOp::contains: s->op = LeafOp::notContains; return s;
    case LeafOp::isEmpty: s->op = LeafOp::isNotEmpty; return s;
    case LeafOp::anyOf: s->op = LeafOp::noneOf; return s;
    // Only the three operators above are turned into a negated form. Other negated leaves, such as
    // `!(a == 1)`, get no structured reading.
    default: return std::nullopt;
  }
}

}  // namespace norv::bases::file::filter
