// The formula lexer: the text after "=" cut into numbers, texts, words and operators.
#include "core/sheet/formula/lex.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace norv::sheet::formula::lex {

namespace {

// The table is indexed by the enumerator's value, so its order must follow BinOp exactly; an
// operator added there needs its name at the same place here.
const char* op_name(BinOp op) {
  static const char* names[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Concat", "Add", "Sub", "Mul", "Div", "Pow"};
  return names[size_t(op)];
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One character of the text (a whole UTF-8 sequence) for messages.
std::string char_at(std::string_view s, size_t i) {
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte counts as one, and substr stops at the end of a cut-off sequence.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return std::string(s.substr(i, len));
}

}  // namespace

std::string Tok::debug() const {
  switch (kind) {
    case Kind::Number: return fmt::format("Number({})", number);
    case Kind::Text: return fmt::format("Text(\"{}\")", text);
    case Kind::Word: return fmt::format("Word(\"{}\")", text);
    case Kind::Op: return fmt::format("Op({})", op_name(op));
    case Kind::LParen: return "LParen";
    case Kind::RParen: return "RParen";
    case Kind::Comma: return "Comma";
    case Kind::Colon: return "Colon";
    case Kind::Percent: return "Percent";
    case Kind::Minus: return "Minus";
    case Kind::Plus: return "Plus";
  }
  return {};
}

// One pass in which `i` stands at the start of the next token, and every branch either moves it
// forward or returns. A failure drops the tokens read so far. `error` is written only on failure,
// so a caller that tests it must hand it in empty.
std::vector<Tok> lex(std::string_view s, std::string& error) {
  std::vector<Tok> out;
  size_t i = 0;
  auto simple = [&](Tok::Kind k) {
    Tok t;
    t.kind = k;
    out.push_back(std::move(t));
  };
  auto op = [&](BinOp o) {
    Tok t;
    t.kind = Tok::Kind::Op;
    t.op = o;
    out.push_back(std::move(t));
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      std::string text;
      size_t j = i + 1;
      bool closed = false;
      while (j < s.size()) {
        // A doubled quote stands for one quote inside the text and a lone one ends it: "a""b"
        // reads as a"b.
        if (s[j] == '"') {
          if (j + 1 < s.size() && s[j + 1] == '"') {
            text += '"';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        text += s[j++];
      }
      if (!closed) {
        error = "unterminated string";
        return {};
      }
      Tok t;
      t.kind = Tok::Kind::Text;
      t.text = std::move(text);
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    if (c == '\'') {
      size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) {
        error = "unterminated sheet name";
        return {};
      }
      if (close + 1 >= s.size() || s[close + 1] != '!') {
        error = "a quoted name must be followed by `!`";
        return {};
      }
      // The cell part stops at the first other character, so 'My Tab'!A1:B2 becomes the word My
      // Tab!A1, a colon and the word B2. The quotes are dropped, which leaves the same shape as an
      // unquoted sheet reference.
      size_t j = close + 2;
      while (j < s.size() && (is_letter(s[j]) || is_digit(s[j]) || s[j] == '$')) ++j;
      Tok t;
      t.kind = Tok::Kind::Word;
      t.text = fmt::format("{}!{}", s.substr(i + 1, close - i - 1), s.substr(close + 2, j - close - 2));
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    switch (c) {
      case '%': simple(Tok::Kind::Percent); ++i; continue;
      case '&': op(BinOp::Concat); ++i; continue;
      case '(': simple(Tok::Kind::LParen); ++i; continue;
      case ')': simple(Tok::Kind::RParen); ++i; continue;
      case '*': op(BinOp::Mul); ++i; continue;
      // Plus and minus have token kinds of their own instead of Op, because either may be a sign
      // or an operation and the lexer does not decide which.
      case '+': simple(Tok::Kind::Plus); ++i; continue;
      // Both argument separators give the same token, so SUM(1;2) and SUM(1,2) read alike.
      case ',':
      case ';': simple(Tok::Kind::Comma); ++i; continue;
      case '-': simple(Tok::Kind::Minus); ++i; continue;
      case '/': op(BinOp::Div); ++i; continue;
      case ':': simple(Tok::Kind::Colon); ++i; continue;
      case '=': op(BinOp::Eq); ++i; continue;
      case '^': op(BinOp::Pow); ++i; continue;
      // The two-character operators are tried first; otherwise "<>" would come out as Lt followed
      // by Gt.
      case '<':
        if (i + 1 < s.size() && s[i + 1] == '=') op(BinOp::Le), i += 2;
        else if (i + 1 < s.size() && s[i + 1] == '>') op(BinOp::Ne), i += 2;
        else op(BinOp::Lt), ++i;
        continue;
      case '>':
        if (i + 1 < s.size() && s[i + 1] == '=') op(BinOp::Ge), i += 2;
        else op(BinOp::Gt), ++i;
        continue;
      default: break;
    }
    if (is_digit(c) || c == '.') {
      // Points are gathered without limit, so "1.2.3" is refused as one bad number instead of
      // being split into 1.2 and .3.
      size_t j = i;
      while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
      // An exponent belongs to the number only when a digit follows it, after an optional sign.
      // "1.5e-3" is one number, while "2e" leaves `j` at the letter and gives the number 2 and
      // then the word "e".
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && is_digit(s[k])) {
          while (k < s.size() && is_digit(s[k])) ++k;
          j = k;
        }
      }
      // The copy gives strtod the terminating null it needs, which a view into the formula lacks.
      std::string run(s.substr(i, j - i));
      double v = 0;
      // A leading or trailing "." is fine, a lone "." or two points are not.
      size_t points = 0;
      for (char ch : run)
        if (ch == '.') ++points;
      bool has_digit = false;
      // Only digits before the exponent count, so ".e5" is refused although it contains one.
      for (size_t k = 0; k < run.size() && run[k] != 'e' && run[k] != 'E'; ++k) has_digit |= is_digit(run[k]);
      auto [p, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
      if (points > 1 || !has_digit || ec != std::errc() || p != run.data() + run.size()) {
        // from_chars refuses a leading "." where strtod accepts it.
        char* end = nullptr;
        v = std::strtod(run.c_str(), &end);
        if (points > 1 || !has_digit || end != run.c_str() + run.size()) {
          error = fmt::format("bad number `{}`", run);
          return {};
        }
      }
      Tok t;
      t.kind = Tok::Kind::Number;
      t.number = v;
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    // "!" and "$" are word characters, so Sheet1!$A$1 stays one token; ":" is not, so A1:B2
    // becomes three. A word cannot start with a digit, since the number branch above has already
    // taken it.
    if (c == '$' || c == '_' || is_letter(c)) {
      size_t j = i;
      while (j < s.size() && (is_letter(s[j]) || is_digit(s[j]) || s[j] == '!' || s[j] == '$' || s[j] == '.' || s[j] == '_'))
        ++j;
      Tok t;
      t.kind = Tok::Kind::Word;
      t.text = std::string(s.substr(i, j - i));
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    // Letters beyond ASCII end up here unless they stand inside a quoted text or a quoted sheet
    // name, whose bytes are copied unchecked.
    error = fmt::format("unexpected character `{}`", char_at(s, i));
    return {};
  }
  // Blanks leave no token, so a text of nothing but blanks fails like an empty one.
  if (out.empty()) error = "empty formula";
  return out;
}

}  // namespace norv::sheet::formula::lex
