// The formula parser: precedence climbing over the tokens, and references read from words.
#include "core/sheet/formula/parse.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/sheet/formula/lex.hpp"

namespace norv::sheet::formula::parse {

using lex::Tok;

// Reads a word such as "Data!$B$7" by splitting off the sheet, then the letters, then the digits.
// Any failed step returns nullopt, which primary() takes to mean the word is a name. Rows and
// columns come out zero-based.
std::optional<CellRef> parse_ref(std::string_view w) {
  CellRef r;
  // The last `!` divides sheet from cell, so earlier ones stay in the sheet text.
  size_t bang = w.rfind('!');
  if (bang != std::string_view::npos) {
    r.sheet = std::string(w.substr(0, bang));
    w = w.substr(bang + 1);
  }
  if (!w.empty() && w[0] == '$') r.col_absolute = true;
  while (!w.empty() && w[0] == '$') w.remove_prefix(1);
  std::string_view letters, digits;
  size_t dollar = w.find('$');
  if (dollar != std::string_view::npos) {
    letters = w.substr(0, dollar);
    digits = w.substr(dollar + 1);
    r.row_absolute = true;
    if (letters.empty()) return std::nullopt;
  } else {
    size_t i = 0;
    while (i < w.size() && !(w[i] >= '0' && w[i] <= '9')) ++i;
    letters = w.substr(0, i);
    digits = w.substr(i);
  }
  if (letters.empty()) return std::nullopt;
  uint64_t col = 0;
  for (char c : letters) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    // Letters are base-26 digits running from 1 to 26, with `| 0x20` folding case: "AB" gives 1 *
    // 26 + 2 = 28, stored as index 27. The overflow checks keep a very long word from wrapping
    // round to a valid column.
    if (__builtin_mul_overflow(col, uint64_t{26}, &col) || __builtin_add_overflow(col, uint64_t((c | 0x20) - 'a' + 1), &col))
      return std::nullopt;
  }
  // A reference is at most column XFD and row 1,048,576; a longer word ("title2") is a name.
  if (col > kMaxCols) return std::nullopt;
  // At least one letter was read and each adds 1 or more, so this cannot go below zero.
  r.col = col - 1;
  // Letters without digits are a whole column, as in each half of "A:C"; `row` is not set.
  if (digits.empty()) {
    r.whole_column = true;
    return r;
  }
  uint64_t row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(row, uint64_t{10}, &row) || __builtin_add_overflow(row, uint64_t(c - '0'), &row))
      return std::nullopt;
  }
  if (row < 1 || row > kMaxRows) return std::nullopt;
  r.row = row - 1;
  return r;
}

namespace {

// Thrown anywhere in the parser and caught in parse(), which returns the text as its result.
struct Fail {
  std::string msg;
};

// Binding strength of a binary operator, higher binding tighter. 0 means the token is not one,
// which ends the expression. Plus and minus have token kinds of their own, being unary as well.
int level(const Tok& t) {
  if (t.kind == Tok::Kind::Plus || t.kind == Tok::Kind::Minus) return 3;
  if (t.kind != Tok::Kind::Op) return 0;
  switch (t.op) {
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge: return 1;
    case BinOp::Concat: return 2;
    case BinOp::Mul:
    case BinOp::Div: return 4;
    case BinOp::Pow: return 5;
    default: return 0;
  }
}

struct Parser {
  // Held by reference, so the token vector must outlive the parser and stay unchanged while
  // `peek()` pointers are in use.
  const std::vector<Tok>& toks;
  size_t pos = 0;
  // Current nesting, shared by Guard and operand() and bounded by kMaxDepth.
  size_t depth = 0;

  const Tok* peek() const { return pos < toks.size() ? &toks[pos] : nullptr; }

  struct Guard {
    Parser& p;
    explicit Guard(Parser& pp) : p(pp) {
      if (++p.depth > kMaxDepth) throw Fail{"the formula is nested too deeply"};
    }
    ~Guard() { --p.depth; }
  };

  // Precedence climbing with explicit stacks: a long flat chain of operators costs no stack depth,
  // and only parentheses, calls and unary operators count as nesting.
  Expr expression() {
    Guard g(*this);
    // Between operators there is one more operand than there are pending operators. In "2+3*4" the
    // `*` is stronger than the waiting `+`, so nothing is reduced until the end, when 3*4 is built
    // first and becomes the right side of the sum.
    std::vector<Expr> operands;
    std::vector<std::pair<BinOp, int>> ops;
    auto reduce = [&] {
      Expr b;
      b.kind = Expr::Kind::Binary;
      b.op = ops.back().first;
      ops.pop_back();
      // The left operand lies below the right one on the stack; swapping these two pushes would
      // turn a-b into b-a.
      b.args.push_back(std::move(operands[operands.size() - 2]));
      b.args.push_back(std::move(operands.back()));
      operands.pop_back();
      operands.back() = std::move(b);
    };
    operands.push_back(operand());
    while (const Tok* t = peek()) {
      int lv = level(*t);
      if (lv == 0) break;
      BinOp op = t->kind == Tok::Kind::Plus ? BinOp::Add : t->kind == Tok::Kind::Minus ? BinOp::Sub : t->op;
      ++pos;
      // Operators of a stronger level, or of the same level when it is left-associative, are done.
      while (!ops.empty() && (ops.back().second > lv || (ops.back().second == lv && op != BinOp::Pow))) reduce();
      // An equal level was reduced above except for powers, so "8-3-2" is (8-3)-2 while "2^3^2" is
      // 2^(3^2).
      ops.emplace_back(op, lv);
      operands.push_back(operand());
    }
    while (!ops.empty()) reduce();
    return std::move(operands.back());
  }

  // Reads signs, a primary and any percent marks. Percent is applied before the signs, and both
  // before any binary operator: "-5%" negates 5%, and "-2^2" is (-2)^2.
  Expr operand() {
    size_t negations = 0, entered = 0;
    while (const Tok* t = peek()) {
      if (t->kind == Tok::Kind::Minus) {
        ++negations;
      } else if (t->kind != Tok::Kind::Plus) {
        break;
      }
      // Each unary operator nests the tree one level deeper.
      if (++depth > kMaxDepth) {
        // `leave` does not exist yet at this point, so the levels taken so far, including this
        // one, are given back by hand.
        depth -= entered + 1;
        throw Fail{"the formula is nested too deeply"};
      }
      ++entered;
      ++pos;
    }
    // Gives the sign levels back on return and also when primary() throws.
    struct Leave {
      Parser& p;
      size_t n;
      ~Leave() { p.depth -= n; }
    } leave{*this, entered};
    Expr e = primary();
    while (peek() && peek()->kind == Tok::Kind::Percent) {
      ++pos;
      Expr p;
      p.kind = Expr::Kind::Percent;
      p.args.push_back(std::move(e));
      e = std::move(p);
    }
    for (size_t k = 0; k < negations; ++k) {
      Expr n;
      n.kind = Expr::Kind::Neg;
      n.args.push_back(std::move(e));
      e = std::move(n);
    }
    return e;
  }

  static CellRef whole_row(double n) {
    // Written as a negation so that NaN is refused too.
    if (!(n >= 1)) throw Fail{"row numbers start at 1"};
    CellRef r;
    double w = std::floor(n) - 1;
    // Converting a double beyond the 64-bit range is undefined, so values from 1.8e19, just under
    // 2^64, are clamped.
    r.row = w >= 1.8e19 ? UINT64_MAX : uint64_t(w);
    r.whole_row = true;
    return r;
  }

  Expr primary() {
    const Tok* t = peek();
    if (!t) throw Fail{"expression ended early"};
    switch (t->kind) {
      case Tok::Kind::Number: {
        double n = t->number;
        ++pos;
        // A number followed by a colon can only be a row range: "2:5" yields rows 1 and 4, both
        // marked as whole rows.
        if (peek() && peek()->kind == Tok::Kind::Colon) {
          ++pos;
          const Tok* m = peek();
          if (!m || m->kind != Tok::Kind::Number) throw Fail{"a row range needs a row number after `:`"};
          ++pos;
          Expr r;
          r.kind = Expr::Kind::Range;
          r.ref = whole_row(n);
          r.ref2 = whole_row(m->number);
          return r;
        }
        Expr e;
        e.kind = Expr::Kind::Number;
        e.number = n;
        return e;
      }
      case Tok::Kind::Text: {
        Expr e;
        e.kind = Expr::Kind::Text;
        e.text = t->text;
        ++pos;
        return e;
      }
      case Tok::Kind::Word: {
        std::string word = t->text;
        ++pos;
        if (peek() && peek()->kind == Tok::Kind::LParen) {
          ++pos;
          Expr call;
          call.kind = Expr::Kind::Call;
          for (char c : word) call.text += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
          // Files mark functions newer than the old format with these prefixes ("_xlfn.CONCAT").
          for (bool again = true; again;) {
            // Repeats until neither prefix matches, so "_xlfn._xlws.SORT" becomes "SORT". The size
            // test keeps a bare prefix from turning into an empty name.
            again = false;
            for (std::string_view pre : {"_XLFN.", "_XLWS."})
              if (call.text.size() > pre.size() && call.text.starts_with(pre)) call.text.erase(0, pre.size()), again = true;
          }
          // An empty argument list is handled here because expression() fails when it finds no
          // operand.
          if (peek() && peek()->kind == Tok::Kind::RParen) {
            ++pos;
            return call;
          }
          while (true) {
            call.args.push_back(expression());
            const Tok* n = peek();
            if (n && n->kind == Tok::Kind::Comma) {
              ++pos;
              continue;
            }
            if (n && n->kind == Tok::Kind::RParen) {
              ++pos;
              return call;
            }
            throw Fail{fmt::format("missing `)` after `{}`", word)};
          }
        }
        // "First:Last!C1" spans the tabs from First to Last: one reference whose sheet is both.
        if (word.find('!') == std::string::npos && pos + 1 < toks.size() && toks[pos].kind == Tok::Kind::Colon &&
            toks[pos + 1].kind == Tok::Kind::Word && toks[pos + 1].text.find('!') != std::string::npos) {
          // This has to come before the range check below: in "Jan:Mar!C1", "Jan" is also a valid
          // column and would start a range. Joined, the word gives parse_ref() the sheet "Jan:Mar"
          // and the cell C1.
          word += ":" + toks[pos + 1].text;
          pos += 2;
        }
        std::string up;
        for (char c : word) up += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        if (up == "TRUE" || up == "FALSE") {
          // The Boolean constants are Booleans, not 1 and 0: a formula's TRUE stays TRUE.
          Expr e;
          // The same tree as "TRUE()" gives: a call without arguments.
          e.kind = Expr::Kind::Call;
          e.text = up;
          return e;
        }
        auto ref = parse_ref(word);
        if (!ref) {
          Expr e;
          e.kind = Expr::Kind::Name;
          e.text = word;
          return e;
        }
        if (peek() && peek()->kind == Tok::Kind::Colon) {
          ++pos;
          const Tok* n = peek();
          if (!n || n->kind != Tok::Kind::Word) throw Fail{fmt::format("`{}:` needs a reference after `:`", word)};
          auto ref2 = parse_ref(n->text);
          if (!ref2) throw Fail{fmt::format("`{}` is not a reference", n->text)};
          ++pos;
          Expr r;
          r.kind = Expr::Kind::Range;
          // Each end keeps only what was written on it: in "Data!A1:B2" the second has no sheet,
          // and reversed corners are not swapped.
          r.ref = *ref;
          r.ref2 = *ref2;
          return r;
        }
        Expr e;
        // Without a colon, letters alone are a name even when they fit a column: "tax" would be
        // column 13570.
        if (ref->whole_column) {
          e.kind = Expr::Kind::Name;
          e.text = word;
          return e;
        }
        e.kind = Expr::Kind::Ref;
        e.ref = *ref;
        return e;
      }
      case Tok::Kind::LParen: {
        ++pos;
        // Parentheses add no node; the grouping lies in the shape of the tree, and the nested call
        // counts towards the depth.
        Expr inner = expression();
        if (!peek() || peek()->kind != Tok::Kind::RParen) throw Fail{"missing `)`"};
        ++pos;
        return inner;
      }
      default: throw Fail{fmt::format("unexpected token {}", t->debug())};
    }
  }
};

}  // namespace

// A lexer error is returned before any parsing starts. Exceptions other than Fail pass through to
// the caller.
std::variant<Expr, std::string> parse(std::string_view text) {
  std::string err;
  std::vector<Tok> toks = lex::lex(text, err);
  if (!err.empty()) return err;
  Parser p{toks};
  try {
    Expr e = p.expression();
    // expression() stops quietly at a token it cannot use, so leftovers such as the second number
    // in "1 2" are caught here.
    if (p.pos < toks.size()) return std::string("trailing input after the expression");
    return e;
  } catch (const Fail& f) {
    return f.msg;
  }
}

}  // namespace norv::sheet::formula::parse
