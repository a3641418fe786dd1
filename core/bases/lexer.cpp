#include "core/bases/lexer.hpp"

#include <charconv>
#include <cmath>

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

}  // namespace

std::variant<std::vector<Lexed>, LexError> lex(std::string_view s) {
  std::vector<Lexed> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    if (i >= s.size()) break;
    size_t start = i;
    char c = s[i];
    Tok t;
    if (c == '"' || c == '\'') {
      t.kind = TokKind::String;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char d = s[i];
        if (d == c) {
          closed = true;
          ++i;
          break;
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
      if (!closed) return LexError{"unterminated string", start};
    } else if (is_digit(c)) {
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
    } else if (c == '/' && !(out.size() && ends_value(out.back().tok.kind))) {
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
    } else {
      uint32_t cp = 0;
      size_t len = text::decode_utf8(s, i, cp);
      if (cp == '$' || cp == '_' || (cp < 0x80 ? is_ascii_alpha(c) : text::is_alphabetic(cp))) {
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
      } else {
        char n = i + 1 < s.size() ? s[i + 1] : '\0';
        auto two = [&](TokKind k) {
          t.kind = k;
          i += 2;
        };
        auto one = [&](TokKind k) {
          t.kind = k;
          i += 1;
        };
        if (c == '!' && n == '=') two(TokKind::NotEq);
        else if (c == '&' && n == '&') two(TokKind::AndAnd);
        else if (c == '<' && n == '=') two(TokKind::Le);
        else if (c == '=' && n == '=') two(TokKind::EqEq);
        else if (c == '|' && n == '|') two(TokKind::OrOr);
        else if (c == '>' && n == '=') two(TokKind::Ge);
        else if (c == '!') one(TokKind::Bang);
        else if (c == '%') one(TokKind::Percent);
        else if (c == '(') one(TokKind::LParen);
        else if (c == ')') one(TokKind::RParen);
        else if (c == '*') one(TokKind::Star);
        else if (c == '+') one(TokKind::Plus);
        else if (c == ',') one(TokKind::Comma);
        else if (c == '-') one(TokKind::Minus);
        else if (c == '.') one(TokKind::Dot);
        else if (c == '/') one(TokKind::Slash);
        else if (c == '<') one(TokKind::Lt);
        else if (c == '>') one(TokKind::Gt);
        else if (c == '[') one(TokKind::LBracket);
        else if (c == ']') one(TokKind::RBracket);
        else {
          std::string ch;
          text::append_utf8(ch, cp);
          return LexError{fmt::format("unexpected character `{}`", ch), start};
        }
      }
    }
    out.push_back(Lexed{std::move(t), start});
  }
  return out;
}

}  // namespace norv::bases
