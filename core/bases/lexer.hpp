// Tokens of the expression language with the byte offset where each starts. A slash is division
// after a value-ending token and opens a regular expression anywhere else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norv::bases {

enum class TokKind {
  Number, String, Regex, Ident, Null, True, False, OrOr, AndAnd, EqEq, NotEq, Lt, Gt, Le, Ge,
  Plus, Minus, Star, Slash, Percent, Bang, LParen, RParen, LBracket, RBracket, Comma, Dot
};

struct Tok {
  TokKind kind = TokKind::Null;
  double number = 0;
  std::string text;   // string text, identifier name or regex pattern
  std::string flags;  // regex flags
  // The form messages show: numbers as values print them, strings in double quotes.
  std::string fmt() const;
};

struct Lexed {
  Tok tok;
  size_t offset = 0;
};

struct LexError {
  std::string message;
  size_t offset = 0;
};

// The whole token list, or the first error.
std::variant<std::vector<Lexed>, LexError> lex(std::string_view src);

}  // namespace norv::bases
