// The expression lexer: one step per kind of token (strings, numbers, regexes, words, punctuation).
#include "core/bases/lexer.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/bases/value.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

std::string Tok::fmt() const {
  static constexpr std::string_view spelled[] = {"", "", "", "", "null", "true", "false", "||", "&&", "==", "!=", "<", ">",
                                                 "<=", ">=", "+", "-", "*", "/", "%", "!", "(", ")", "[", "]", ",", "."};
  switch (kind) {
    case TokKind::Number: return format_number(number);
    case TokKind::String: return "\"" + text + "\"";
    case TokKind::Regex: return "/" + text + "/" + flags;
    case TokKind::Ident: return text;
    default: return std::string(spelled[static_cast<size_t>(kind)]);
  }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ends_value(TokKind k) {
  switch (k) {
    case TokKind::Number: case TokKind::String: case TokKind::Regex: case TokKind::Ident: case TokKind::Null:
    case TokKind::True: case TokKind::False: case TokKind::RParen: case TokKind::RBracket: return true;
    default: return false;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Each step below reads one token of its kind starting at `i` (the token's first byte) into `t`
// and moves `i` past it, or gives the error at `start`.

// A string in either quote, with the escapes \0 \b \f \n \r \t and \uXXXX; any other escaped
// character stands for itself.
std::optional<LexError> lex_string(std::string_view s, size_t& i, Tok& t) {
  const size_t start = i;
  const char c = s[i];
  t.kind = TokKind::String;
  ++i;
  while (i < s.size()) {
    char d = s[i];
    if (d == c) {
      ++i;
      return std::nullopt;
    }
    if (d != '\\') {
      t.text += d;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) break;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '0': t.text += '\0'; break;
      case 'b': t.text += '\b'; break;
      case 'f': t.text += '\f'; break;
      case 'n': t.text += '\n'; break;
      case 'r': t.text += '\r'; break;
      case 't': t.text += '\t'; break;
      case 'u': {
        auto v = i + 4 <= s.size() ? text::hex_value(s.substr(i, 4)) : std::nullopt;
        if (!v) {
          t.text += 'u';
          break;
        }
        i += 4;
        text::append_utf8(t.text, (*v >= 0xD800 && *v <= 0xDFFF) ? 0xFFFD : *v);
        break;
      }
      default: t.text += e;
    }
  }
  return LexError{"unterminated string", start};
}

// Digits, an optional fraction (a trailing dot is allowed) and an exponent when digits follow
// it. Too large a number is infinite and too small one zero, rather than an error.
std::optional<LexError> lex_number(std::string_view s, size_t& i, Tok& t) {
  const size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  std::string_view taken = s.substr(start, i - start);
  std::string_view num = taken;
  if (!num.empty() && num.back() == '.') num.remove_suffix(1);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    size_t e = num.find_first_of("eE");
    v = (e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-') ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
    return LexError{fmt::format("`{}` is not a number", taken), start};
  }
  t.kind = TokKind::Number;
  t.number = v;
  return std::nullopt;
}

// A regular expression up to the slash outside a [class], with its escapes kept as written,
// then its letters of flags.
std::optional<LexError> lex_regex(std::string_view s, size_t& i, Tok& t) {
  const size_t start = i;
  t.kind = TokKind::Regex;
  ++i;
  bool in_class = false, closed = false;
  while (i < s.size()) {
    char d = s[i];
    if (d == '\\') {
      t.text += d;
      if (i + 1 < s.size()) t.text += s[i + 1];
      i += 2;
      continue;
    }
    if (d == '/' && !in_class) {
      closed = true;
      ++i;
      break;
    }
    if (d == '[') in_class = true;
    else if (d == ']') in_class = false;
    t.text += d;
    ++i;
  }
  if (!closed) return LexError{"unterminated regular expression", start};
  while (i < s.size() && is_ascii_alpha(s[i])) t.flags += s[i++];
  return std::nullopt;
}

// An identifier or keyword when one starts at `i` (a letter of any script, `$` or `_`, then
// those or digits); false, and `i` left, when none does.
bool lex_word(std::string_view s, size_t& i, Tok& t) {
  const size_t start = i;
  uint32_t cp = 0;
  size_t len = text::decode_utf8(s, i, cp);
  if (!(cp == '$' || cp == '_' || (cp < 0x80 ? is_ascii_alpha(s[i]) : text::is_alphabetic(cp)))) return false;
  i += len;
  while (i < s.size()) {
    size_t l = text::decode_utf8(s, i, cp);
    bool more = cp < 0x80 ? (is_ascii_alpha(static_cast<char>(cp)) || is_digit(static_cast<char>(cp)) || cp == '$' || cp == '_')
                          : text::is_alnum(cp);
    if (!more) break;
    i += l;
  }
  t.text = std::string(s.substr(start, i - start));
  if (t.text == "null") t.kind = TokKind::Null;
  else if (t.text == "true") t.kind = TokKind::True;
  else if (t.text == "false") t.kind = TokKind::False;
  else t.kind = TokKind::Ident;
  if (t.kind != TokKind::Ident) t.text.clear();
  return true;
}

// The operators and punctuation, two-byte ones first so `<=` is not read as `<`.
struct Punct {
  std::string_view spelled;
  TokKind kind;
};
constexpr Punct kPunct[] = {
    {"!=", TokKind::NotEq}, {"&&", TokKind::AndAnd},  {"<=", TokKind::Le},       {"==", TokKind::EqEq},
    {"||", TokKind::OrOr},  {">=", TokKind::Ge},      {"!", TokKind::Bang},      {"%", TokKind::Percent},
    {"(", TokKind::LParen}, {")", TokKind::RParen},   {"*", TokKind::Star},      {"+", TokKind::Plus},
    {",", TokKind::Comma},  {"-", TokKind::Minus},    {".", TokKind::Dot},       {"/", TokKind::Slash},
    {"<", TokKind::Lt},     {">", TokKind::Gt},       {"[", TokKind::LBracket},  {"]", TokKind::RBracket},
};

std::optional<LexError> lex_punct(std::string_view s, size_t& i, Tok& t) {
  for (const auto& p : kPunct)
    if (s.substr(i, p.spelled.size()) == p.spelled) {
      t.kind = p.kind;
      i += p.spelled.size();
      return std::nullopt;
    }
  uint32_t cp = 0;
  text::decode_utf8(s, i, cp);
  std::string ch;
  text::append_utf8(ch, cp);
  return LexError{fmt::format("unexpected character `{}`", ch), i};
}

}  // namespace

std::variant<std::vector<Lexed>, LexError> lex(std::string_view s) {
  std::vector<Lexed> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) break;
    const size_t start = i;
    const char c = s[i];
    Tok t;
    std::optional<LexError> err;
    if (c == '"' || c == '\'') err = lex_string(s, i, t);
    else if (is_digit(c)) err = lex_number(s, i, t);
    else if (c == '/' && !(out.size() && ends_value(out.back().tok.kind))) err = lex_regex(s, i, t);
    else if (!lex_word(s, i, t)) err = lex_punct(s, i, t);
    if (err) return std::move(*err);
    out.push_back(Lexed{std::move(t), start});
  }
  return out;
}

}  // namespace norv::bases
