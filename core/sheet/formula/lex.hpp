// Formula tokens: the text after a cell's "=" cut into numbers, texts, words and operators.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/sheet/formula/expr.hpp"

namespace norv::sheet::formula::lex {

struct Tok {
  enum class Kind : uint8_t { Number, Text, Word, Op, LParen, RParen, Comma, Colon, Percent, Minus, Plus };
  Kind kind = Kind::Number;
  double number = 0;
  std::string text;
  BinOp op = BinOp::Eq;
  // The debug form used in messages: the variant name, with its payload in parentheses.
  std::string debug() const;
};

// The tokens, or the failure message in `error`.
std::vector<Tok> lex(std::string_view text, std::string& error);

}  // namespace norv::sheet::formula::lex
