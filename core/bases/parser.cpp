// The expression parser: precedence climbing over the tokens into a tree, with a nesting limit.
#include "core/bases/parser.hpp"

#include <fmt/format.h>

#include "core/bases/lexer.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

// Turns source text into a tree of Nodes, or into a message with a byte offset, and takes such
// trees apart again. parse has the text lexed, then parse_or descends through one method per
// precedence level to parse_primary and comes back for whatever stands in brackets. The methods
// share pos_, which moves past a token once it is accepted, and depth_, which bounds the
// recursion. An error is thrown as a Failure and becomes a returned value in parse.
Node::~Node() {
  std::vector<std::unique_ptr<Node>> stack;
  for (auto& k : kids)
    if (k) stack.push_back(std::move(k));
  while (!stack.empty()) {
    // The kids are moved out before n dies, so its own destructor finds none and does not recurse
    // deeper. This matters for long chains: 1+1+1+... is built in a loop into a left-deep tree
    // whose height the nesting limit does not bound.
    std::unique_ptr<Node> n = std::move(stack.back());
    stack.pop_back();
    for (auto& k : n->kids)
      if (k) stack.push_back(std::move(k));
  }
}

namespace {

using NodeP = std::unique_ptr<Node>;

// Thrown by fail and caught in parse, so the levels between need no error checks.
struct Failure {
  BaseParseError error;
};

// One parser reads one token list once. A failure leaves pos_ and depth_ where they were, so
// parsing cannot go on after it.
class Parser {
 public:
  // len is the source length in bytes, the offset given to errors at the end of the text.
  Parser(std::vector<Lexed> toks, size_t len) : toks_(std::move(toks)), len_(len) {}

  NodeP parse_or() {
    // Parentheses, arguments, subscripts and list items pass through here, so this counts nesting:
    // ((1)) reaches depth 3.
    ++depth_;
    if (depth_ > kMaxParseDepth) fail(fmt::format("expression nested deeper than {} levels", kMaxParseDepth), here());
    NodeP left = parse_and();
    while (eat(TokKind::OrOr)) left = binary(BinOp::Or, std::move(left), parse_and());
    --depth_;
    return left;
  }

  bool done() const { return pos_ >= toks_.size(); }
  // Requires !done(), since the index is not checked.
  const Lexed& current() const { return toks_[pos_]; }

 private:
  [[noreturn]] void fail(std::string message, size_t offset) {
    throw Failure{BaseParseError{std::move(message), offset}};
  }
  size_t here() const { return done() ? len_ : toks_[pos_].offset; }
  bool at(TokKind k) const { return !done() && toks_[pos_].tok.kind == k; }
  bool eat(TokKind k) {
    if (!at(k)) return false;
    ++pos_;
    return true;
  }
  void expect(TokKind k) {
    if (eat(k)) return;
    Tok want;
    want.kind = k;
    if (done()) fail(fmt::format("expected `{}`, found end of expression", want.fmt()), len_);
    fail(fmt::format("expected `{}`, found `{}`", want.fmt(), current().tok.fmt()), current().offset);
  }

  // kids[0] is the left operand and kids[1] the right.
  static NodeP binary(BinOp op, NodeP l, NodeP r) {
    auto n = std::make_unique<Node>();
    n->type = Node::Type::Binary;
    n->op = op;
    n->kids.push_back(std::move(l));
    n->kids.push_back(std::move(r));
    return n;
  }

  // Binds tighter than ||: a || b && c is a || (b && c).
  NodeP parse_and() {
    NodeP left = parse_equality();
    while (eat(TokKind::AndAnd)) left = binary(BinOp::And, std::move(left), parse_equality());
    return left;
  }
  // Looser than the ordering operators: a == b < c is a == (b < c).
  NodeP parse_equality() {
    NodeP left = parse_comparison();
    while (true) {
      if (eat(TokKind::EqEq)) left = binary(BinOp::Eq, std::move(left), parse_comparison());
      else if (eat(TokKind::NotEq)) left = binary(BinOp::Ne, std::move(left), parse_comparison());
      else return left;
    }
  }
  // Comparisons can be chained and group to the left: 1 < 2 < 3 is (1 < 2) < 3.
  NodeP parse_comparison() {
    NodeP left = parse_additive();
    while (true) {
      if (eat(TokKind::Lt)) left = binary(BinOp::Lt, std::move(left), parse_additive());
      else if (eat(TokKind::Gt)) left = binary(BinOp::Gt, std::move(left), parse_additive());
      else if (eat(TokKind::Le)) left = binary(BinOp::Le, std::move(left), parse_additive());
      else if (eat(TokKind::Ge)) left = binary(BinOp::Ge, std::move(left), parse_additive());
      else return left;
    }
  }
  NodeP parse_additive() {
    NodeP left = parse_multiplicative();
    // Looping with left as the first operand groups to the left: 8 - 3 - 2 is (8 - 3) - 2 = 3.
    // Recursing on the right side would give 7.
    while (true) {
      if (eat(TokKind::Plus)) left = binary(BinOp::Add, std::move(left), parse_multiplicative());
      else if (eat(TokKind::Minus)) left = binary(BinOp::Sub, std::move(left), parse_multiplicative());
      else return left;
    }
  }
  NodeP parse_multiplicative() {
    NodeP left = parse_unary();
    while (true) {
      if (eat(TokKind::Star)) left = binary(BinOp::Mul, std::move(left), parse_unary());
      else if (eat(TokKind::Slash)) left = binary(BinOp::Div, std::move(left), parse_unary());
      else if (eat(TokKind::Percent)) left = binary(BinOp::Rem, std::move(left), parse_unary());
      else return left;
    }
  }
  // The operator takes in the postfix chain behind it but no binary operator: -a.b * c is (-(a.b))
  // * c.
  NodeP parse_unary() {
    if (at(TokKind::Minus) || at(TokKind::Bang)) {
      bool negate = at(TokKind::Minus);
      ++pos_;
      // Stacked operators such as !!!x recurse here without passing parse_or, so they count
      // towards the same limit.
      ++depth_;
      if (depth_ > kMaxParseDepth) fail(fmt::format("expression nested deeper than {} levels", kMaxParseDepth), here());
      auto n = std::make_unique<Node>();
      n->type = Node::Type::Unary;
      n->negate = negate;
      n->kids.push_back(parse_unary());
      --depth_;
      return n;
    }
    return parse_postfix();
  }
  // Wraps the node so far in each suffix, innermost first: a.b(c)[0] is an Index of a Call of a
  // Member of a.
  NodeP parse_postfix() {
    NodeP node = parse_primary();
    while (true) {
      if (eat(TokKind::LParen)) {
        auto call = std::make_unique<Node>();
        call->type = Node::Type::Call;
        // The callee is kids[0] and the arguments follow in order.
        call->kids.push_back(std::move(node));
        if (!eat(TokKind::RParen)) {
          while (true) {
            // After a comma another argument must come: f(1,) fails at the closing parenthesis,
            // while a list accepts [1,].
            call->kids.push_back(parse_or());
            if (!eat(TokKind::Comma)) break;
          }
          expect(TokKind::RParen);
        }
        node = std::move(call);
      } else if (eat(TokKind::LBracket)) {
        auto ix = std::make_unique<Node>();
        ix->type = Node::Type::Index;
        ix->kids.push_back(std::move(node));
        ix->kids.push_back(parse_or());
        expect(TokKind::RBracket);
        node = std::move(ix);
      } else if (eat(TokKind::Dot)) {
        // null, true and false have token kinds of their own, so they are spelled out here to be
        // usable as field names, as in a.null.
        std::string name;
        if (at(TokKind::Ident)) name = current().tok.text;
        else if (at(TokKind::Null)) name = "null";
        else if (at(TokKind::True)) name = "true";
        else if (at(TokKind::False)) name = "false";
        else fail("expected a field name after `.`", here());
        ++pos_;
        auto m = std::make_unique<Node>();
        m->type = Node::Type::Member;
        // Must come before the move below, which gives name away.
        m->lower = text::ascii_lower(name);
        m->name = std::move(name);
        m->kids.push_back(std::move(node));
        node = std::move(m);
      } else {
        return node;
      }
    }
  }
  NodeP parse_primary() {
    if (done()) fail("expected a value, found end of expression", len_);
    const Lexed& l = current();
    auto n = std::make_unique<Node>();
    // The literal cases leave n->type as a fresh Node has it.
    switch (l.tok.kind) {
      case TokKind::Number: n->literal = Value(l.tok.number); break;
      case TokKind::String: n->literal = Value(l.tok.text); break;
      case TokKind::Null: n->literal = Value(); break;
      case TokKind::True: n->literal = Value(true); break;
      case TokKind::False: n->literal = Value(false); break;
      case TokKind::Regex:
        n->type = Node::Type::Regex;
        // A regex node reuses the name fields: name carries the pattern and lower the flags.
        n->name = l.tok.text;
        n->lower = l.tok.flags;
        break;
      case TokKind::Ident:
        n->type = Node::Type::Ident;
        n->name = l.tok.text;
        n->lower = text::ascii_lower(l.tok.text);
        break;
      // Grouping leaves no node of its own. This case and the list case move pos_ themselves and
      // return, so the shared step at the end does not run for them.
      case TokKind::LParen: {
        ++pos_;
        NodeP inner = parse_or();
        expect(TokKind::RParen);
        return inner;
      }
      case TokKind::LBracket: {
        ++pos_;
        n->type = Node::Type::List;
        while (!eat(TokKind::RBracket)) {
          n->kids.push_back(parse_or());
          // Going back to the loop test lets [1,] end after the comma.
          if (eat(TokKind::Comma)) continue;
          expect(TokKind::RBracket);
          break;
        }
        return n;
      }
      default: fail(fmt::format("expected a value, found `{}`", l.tok.fmt()), l.offset);
    }
    ++pos_;
    return n;
  }

  std::vector<Lexed> toks_;
  size_t len_;
  size_t pos_ = 0;
  // Raised in parse_or and parse_unary and lowered when they return normally.
  int depth_ = 0;
};

}  // namespace

std::variant<Expr, BaseParseError> parse(std::string_view src) {
  auto lexed = lex(src);
  if (auto* e = std::get_if<LexError>(&lexed)) return BaseParseError{e->message, e->offset};
  auto& toks = std::get<std::vector<Lexed>>(lexed);
  if (toks.empty()) return BaseParseError{"empty expression", 0};
  Parser p(std::move(toks), src.size());
  try {
    NodeP root = p.parse_or();
    // Leftover tokens are an error: "1 2" parses the 1 and reports the 2 at offset 2.
    if (!p.done()) return BaseParseError{fmt::format("unexpected `{}` after a complete expression", p.current().tok.fmt()), p.current().offset};
    return Expr{std::string(src), std::shared_ptr<const Node>(std::move(root))};
  } catch (const Failure& f) {
    return f.error;
  }
}

}  // namespace norv::bases
