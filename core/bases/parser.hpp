// The syntax tree of an expression and its recursive-descent parser. Nesting of groups, lists,
// arguments, indexes and prefix operators is limited to 128 levels, so no text exhausts the stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bases/value.hpp"

namespace norv::bases {

enum class BinOp { Or, And, Eq, Ne, Lt, Gt, Le, Ge, Add, Sub, Mul, Div, Rem };

struct Node {
  enum class Type { Literal, Regex, List, Ident, Unary, Binary, Index, Member, Call };
  Type type = Type::Literal;
  Value literal;                      // Literal
  std::string name;                   // Ident/Member name as written; Regex pattern
  std::string lower;                  // Ident/Member name, ASCII lower case; Regex flags
  bool negate = false;                // Unary: "-" (else "!")
  BinOp op = BinOp::Or;               // Binary
  std::vector<std::unique_ptr<Node>> kids;  // operands, target first; Call: callee then arguments

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Iterative, since a long chain such as a+a+...+a is as deep as it is long.
  ~Node();
};

struct Expr {
  std::string source;
  std::shared_ptr<const Node> root;
};

struct BaseParseError {
  std::string message;
  size_t offset = 0;
  bool operator==(const BaseParseError&) const = default;
};

inline constexpr int kMaxParseDepth = 128;

std::variant<Expr, BaseParseError> parse(std::string_view src);

}  // namespace norv::bases
