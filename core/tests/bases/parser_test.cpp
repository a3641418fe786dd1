// Tests of the expression parser and lexer: trees, errors, the depth limit and token forms.
#include "core/bases/parser.hpp"

#include <gtest/gtest.h>

#include "core/bases/lexer.hpp"

namespace norv::bases {
namespace {

// Checks the parser by turning its result back into text and comparing that with an expected
// string. `parsed` calls `parse` and gives either the tree as printed by `sexpr`, with operators
// in explicit parentheses, or the error as `error@offset: message`, so a table row can expect
// either outcome. The depth tests use the same text form, while the long-chain test inspects the
// parse result directly and the last test calls the lexer alone.
std::string sexpr(const Node& n) {
  // Indexed by the numeric value of `n.op`, so the entries must stay in the order of that enum:
  // value 8 has to mean addition, for example. Reordering one side alone would print wrong
  // operators.
  static const char* ops[] = {"||", "&&", "==", "!=", "<", ">", "<=", ">=", "+", "-", "*", "/", "%"};
  switch (n.type) {
    case Node::Type::Literal:
      // The text is quoted but not escaped again, so an escaped quote in the source prints as a
      // bare one.
      if (n.literal.is_string()) return "'" + n.literal.display() + "'";
      return n.literal.is_null() ? "null" : n.literal.display();
    case Node::Type::Regex: return "/" + n.name + "/" + n.lower;
    case Node::Type::Ident: return n.name;
    case Node::Type::Unary: return std::string("(") + (n.negate ? "-" : "!") + sexpr(*n.kids[0]) + ")";
    case Node::Type::Binary: return "(" + sexpr(*n.kids[0]) + " " + ops[static_cast<int>(n.op)] + " " + sexpr(*n.kids[1]) + ")";
    case Node::Type::Index: return sexpr(*n.kids[0]) + "[" + sexpr(*n.kids[1]) + "]";
    case Node::Type::Member: return sexpr(*n.kids[0]) + "." + n.name;
    case Node::Type::List:
    case Node::Type::Call: {
      std::string out = n.type == Node::Type::List ? "[" : sexpr(*n.kids[0]) + "(";
      // A call keeps its callee in `kids[0]` and its arguments from index 1, whereas list items
      // start at 0.
      for (size_t i = n.type == Node::Type::List ? 0 : 1; i < n.kids.size(); ++i) {
        // An opening bracket at the end of `out` means no item has been added yet, so the first
        // one gets no comma.
        if (out.back() != '[' && out.back() != '(') out += ", ";
        out += sexpr(*n.kids[i]);
      }
      return out + (n.type == Node::Type::List ? "]" : ")");
    }
  }
  return "?";
}

std::string parsed(std::string_view src) {
  auto r = parse(src);
  if (auto* e = std::get_if<BaseParseError>(&r)) return "error@" + std::to_string(e->offset) + ": " + e->message;
  return sexpr(*std::get<Expr>(r).root);
}

TEST(Parse, Trees) {
  struct Case {
    const char* src;
    const char* want;
  };
  // The parentheses in the wanted text show the grouping: in `a != b >= c`, `>=` binds tighter
  // than `!=`. A slash opens a regex where a value may start, but divides after a value such as
  // `(x)`, `list[0]` or a string.
  const Case cases[] = {
      {"a == b == c", "((a == b) == c)"},
      {"-x * y", "((-x) * y)"},
      {"!a && b", "((!a) && b)"},
      {"a || b && c", "(a || (b && c))"},
      {"a < b < c", "((a < b) < c)"},
      {"1 + 2 * 3 - 4 % 5", "((1 + (2 * 3)) - (4 % 5))"},
      {"a != b >= c", "(a != (b >= c))"},
      {"10/2", "(10 / 2)"},
      {"/ab+c/i", "/ab+c/i"},
      {"(x) / 2", "(x / 2)"},
      {"list[0] / 2", "(list[0] / 2)"},
      {"'a' / 2", "('a' / 2)"},
      {"/a[/]b/ + 1", "(/a[/]b/ + 1)"},
      {"/a\\/b/gim", "/a\\/b/gim"},
      {"f(/x/)", "f(/x/)"},
      {"'it\\'s'", "'it's'"},
      {"\"say \\\"hi\\\"\"", "'say \"hi\"'"},
      {"'a\\u0041'", "'aA'"},
      {"'\\u00'", "'u00'"},
      {"'\\uD800'", "'\xEF\xBF\xBD'"},
      {"'\\q\\\\'", "'q\\'"},
      {"1e5", "100000"},
      {"5.", "5"},
      {"1.5.round()", "1.5.round()"},
      {"1e+2 + 2E-1", "(100 + 0.2)"},
      {"[1,]", "[1]"},
      {"[]", "[]"},
      {"f()", "f()"},
      {"a.true", "a.true"},
      {"a.null.false", "a.null.false"},
      {"NULL", "NULL"},
      {"True", "True"},
      {"due-date", "(due - date)"},
      {"é + 日本 + $x + _x + a1", "((((é + 日本) + $x) + _x) + a1)"},
      {"note['x'].y(1, 2)[3]", "note['x'].y(1, 2)[3]"},
      {"--x", "(-(-x))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

TEST(Parse, Errors) {
  struct Case {
    const char* src;
    const char* want;
  };
  // In `5.round()` the number takes the dot with it, so `round` at offset 2 is left over. `1 /x/g`
  // parses without error because a slash after a value divides.
  const Case cases[] = {
      {"", "error@0: empty expression"},
      {"   \n\t", "error@0: empty expression"},
      {"a = 1", "error@2: unexpected character `=`"},
      {"a & b", "error@2: unexpected character `&`"},
      {"x ? y", "error@2: unexpected character `?`"},
      {"\u00a0x", "error@0: unexpected character `\u00a0`"},
      {"1 + 'abc", "error@4: unterminated string"},
      {"'abc\\", "error@0: unterminated string"},
      {"x + /ab", "error@4: unterminated regular expression"},
      {"/[/]", "error@0: unterminated regular expression"},
      {"1e", "error@1: unexpected `e` after a complete expression"},
      {"5.round()", "error@2: unexpected `round` after a complete expression"},
      {"f(1,)", "error@4: expected a value, found `)`"},
      {"f(1", "error@3: expected `)`, found end of expression"},
      {"f(1 2)", "error@4: expected `)`, found `2`"},
      {"[1 2]", "error@3: expected `]`, found `2`"},
      {"a[1", "error@3: expected `]`, found end of expression"},
      {"(1", "error@2: expected `)`, found end of expression"},
      {"a.5", "error@2: expected a field name after `.`"},
      {"a.", "error@2: expected a field name after `.`"},
      {"1 +", "error@3: expected a value, found end of expression"},
      {"+1", "error@0: expected a value, found `+`"},
      {"* 'x'", "error@0: expected a value, found `*`"},
      {"1 'x'", "error@2: unexpected `\"x\"` after a complete expression"},
      {"1 /x/g", "((1 / x) / g)"},
      {"x )", "error@2: unexpected `)` after a complete expression"},
      // A lexing error later in the text wins over a parsing error earlier.
      {"+ 'open", "error@2: unterminated string"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

TEST(Parse, DepthLimit) {
  auto nested = [](int n, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "x";
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // The innermost `x` takes a level of its own, so 127 brackets reach the limit of 128 and one
  // more exceeds it. Offset 128 is the position of `x`, just past the opening brackets.
  EXPECT_EQ(parsed(nested(127, "(", ")")), "x");
  EXPECT_EQ(parsed(nested(128, "(", ")")), "error@128: expression nested deeper than 128 levels");
  EXPECT_EQ(parsed(nested(128, "!", "")).substr(0, 9), "error@128");
  EXPECT_EQ(parsed(nested(127, "!", "")).substr(0, 5), "(!(!(");
  EXPECT_NE(parsed(nested(200, "[", "]")).find("nested deeper than 128 levels"), std::string::npos);
  EXPECT_NE(parsed(nested(200, "f(", ")")).find("nested deeper than 128 levels"), std::string::npos);
}

TEST(Parse, LongFlatChainsNeitherRecurseNorOverflowOnDestruction) {
  std::string s = "a";
  for (int i = 0; i < 300000; ++i) s += "+a";
  auto r = parse(s);
  // The sum leans left, so the tree is 300,000 levels deep without any nesting in the source. It
  // is not printed, because `sexpr` would recurse once per level. `r` is destroyed as the test
  // ends, which covers the destructor.
  ASSERT_TRUE(std::holds_alternative<Expr>(r));
}

TEST(Lex, TokenDisplayForms) {
  auto r = lex("/p/i 1.5 'q' id null true false || && == != < > <= >= + - * % ! ( ) / [ ] , .");
  auto& toks = std::get<std::vector<Lexed>>(r);
  std::string got;
  for (const auto& t : toks) got += t.tok.fmt() + " ";
  // Strings print in double quotes whatever the source used, and the loop leaves a trailing space
  // that the expected text must include.
  EXPECT_EQ(got, "/p/i 1.5 \"q\" id null true false || && == != < > <= >= + - * % ! ( ) / [ ] , . ");
  EXPECT_EQ(toks[2].offset, 9u);
}

}  // namespace
}  // namespace norv::bases
