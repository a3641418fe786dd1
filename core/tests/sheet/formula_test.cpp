// Tests of formulas: parsing, references, nesting, evaluation, cycles and the functions.
#include <cmath>
#include <cstdlib>
#include <set>
#include <variant>

#include <gtest/gtest.h>
#include <pthread.h>

#include "core/sheet/formula/eval.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/formula/library.hpp"
#include "core/sheet/formula/parse.hpp"

using namespace norv::sheet;
using namespace norv::sheet::formula;

namespace {

// A compact form of a tree, to compare shapes.
std::string show(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Number: return norv::bases::format_number(e.number);
    case Expr::Kind::Text: return "\"" + e.text + "\"";
    case Expr::Kind::Ref: return (e.ref.sheet ? *e.ref.sheet + "!" : "") + a1_of(e.ref.row, e.ref.col);
    case Expr::Kind::Range: return "range";
    case Expr::Kind::Neg: return "(-" + show(e.args[0]) + ")";
    case Expr::Kind::Percent: return "(" + show(e.args[0]) + "%)";
    case Expr::Kind::Binary: {
      static const char* ops[] = {"=", "<>", "<", "<=", ">", ">=", "&", "+", "-", "*", "/", "^"};
      return "(" + show(e.args[0]) + ops[size_t(e.op)] + show(e.args[1]) + ")";
    }
    case Expr::Kind::Call: {
      std::string s = e.text + "(";
      for (size_t i = 0; i < e.args.size(); ++i) s += (i ? "," : "") + show(e.args[i]);
      return s + ")";
    }
    case Expr::Kind::Name: return "name:" + e.text;
  }
  return {};
}

std::string parsed(std::string_view f) {
  auto r = parse::parse(f);
  if (auto* m = std::get_if<std::string>(&r)) return "error: " + *m;
  return show(std::get<Expr>(r));
}

SheetTab tab_of(std::vector<std::vector<std::string>> rows, std::string name = "Sheet1") {
  SheetTab t;
  t.name = std::move(name);
  t.grid = Grid::with_limits(std::move(rows));
  return t;
}

struct Env {
  Env() { ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1); }
};
const Env env;

// The display of the formula in A1 of a tab whose other cells are given by column A downwards and
// column B downwards.
std::string calc(std::string formula, std::vector<std::string> a = {}, std::vector<std::string> b = {}) {
  size_t n = std::max<size_t>(1, std::max(a.size(), b.size()) + 1);
  std::vector<std::vector<std::string>> rows(n, std::vector<std::string>(3));
  for (size_t i = 0; i < a.size(); ++i) rows[i][0] = a[i];
  for (size_t i = 0; i < b.size(); ++i) rows[i][1] = b[i];
  rows[0][2] = std::move(formula);
  SheetTab t = tab_of(rows);
  SheetSet set{{t.name}, {&t}};
  auto c = eval::evaluate(t, set);
  return c.values.at({0, 2}).display();
}

}  // namespace

TEST(FormulaParse, Shapes) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {
           Case{"1+2*3", "(1+(2*3))"},
           Case{"(1+2)*3", "((1+2)*3)"},
           Case{"2^3^2", "(2^(3^2))"},
           Case{"-2^2", "((-2)^2)"},
           Case{"1-2-3", "((1-2)-3)"},
           Case{"1+2&3", "((1+2)&3)"},
           Case{"-5%", "(-(5%))"},
           Case{"50%%", "((50%)%)"},
           Case{"a1", "A1"},
           Case{"A", "name:A"},
           Case{"A:A", "range"},
           Case{"1:3", "range"},
           Case{"Sheet2!B3", "Sheet2!B3"},
           Case{"'My Sheet'!B3", "My Sheet!B3"},
           Case{"\"\"\"hi\"\"\"", "\"\"hi\"\""},
           Case{"SUM(1;2)", "SUM(1,2)"},
           Case{"sum()", "SUM()"},
           Case{"TRUE+false", "(TRUE()+FALSE())"},
           Case{"1e3", "1000"},
           Case{".5+5.", "(0.5+5)"},
           Case{"STDEV.S(1)", "STDEV.S(1)"},
           Case{"_xlfn.CONCAT(1)", "CONCAT(1)"},
           Case{"_xlfn._xlws.SORT(A1)", "SORT(A1)"},
           Case{"_XLWS.FILTER(A1)", "FILTER(A1)"},
           Case{"0:3", "error: row numbers start at 1"},
           Case{"'My Sheet'B3", "error: a quoted name must be followed by `!`"},
           Case{"1 2", "error: trailing input after the expression"},
           Case{"1+", "error: expression ended early"},
           Case{"SUM(1 2)", "error: missing `)` after `SUM`"},
           Case{"(1", "error: missing `)`"},
           Case{"1.2.3", "error: bad number `1.2.3`"},
           Case{"1e", "error: trailing input after the expression"},
           Case{"A1:5", "error: `A1:` needs a reference after `:`"},
           Case{"A1:+", "error: `A1:` needs a reference after `:`"},
           Case{"A1:B_2", "error: `B_2` is not a reference"},
           Case{"1:", "error: a row range needs a row number after `:`"},
           Case{"#REF!", "error: unexpected character `#`"},
           Case{"\xC3\xA9", "error: unexpected character `\xC3\xA9`"},
           Case{"\"abc", "error: unterminated string"},
           Case{"'abc", "error: unterminated sheet name"},
           Case{"", "error: empty formula"},
           Case{")", "error: unexpected token RParen"},
           Case{"*1", "error: unexpected token Op(Mul)"},
       })
    EXPECT_EQ(parsed(c.in), c.want) << c.in;
}

TEST(FormulaParse, ReferencesAndAbsoluteFlags) {
  auto r = parse::parse_ref("$A$1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->col_absolute && r->row_absolute);
  auto col = parse::parse_ref("X");
  ASSERT_TRUE(col);
  EXPECT_TRUE(col->whole_column);
  EXPECT_FALSE(parse::parse_ref("A0"));
  EXPECT_FALSE(parse::parse_ref("1A"));
  auto e = parse::parse("A1:X");
  ASSERT_TRUE(std::holds_alternative<Expr>(e));
  EXPECT_TRUE(std::get<Expr>(e).ref2.whole_column);
}

TEST(FormulaParse, DeepNestingFailsWithAMessage) {
  std::string deep(100000, '(');
  deep += "1";
  EXPECT_EQ(parsed(deep), "error: the formula is nested too deeply");
  std::string minus(100000, '-');
  EXPECT_EQ(parsed(minus + "1"), "error: the formula is nested too deeply");
  std::string calls;
  for (int i = 0; i < 300; ++i) calls += "ABS(";
  EXPECT_EQ(parsed(calls + "1" + std::string(300, ')')), "error: the formula is nested too deeply");
  // Nesting just inside the bound still parses.
  EXPECT_EQ(parsed(std::string(200, '(') + "1" + std::string(200, ')')), "1");
}

TEST(FormulaParse, LongFlatChainsAreNotNesting) {
  // A chain of operators, however long, is one level: it parses, keeps its associativity, and
  // evaluates without running into the nesting bound.
  struct Case {
    std::string term;
    size_t terms;
    const char* want;
  };
  for (const auto& c : {
           Case{"+1", 257, "258"},
           Case{"+1", 100000, "100001"},
           Case{"-1", 100000, "-99999"},
           Case{"*1", 100000, "1"},
           Case{"&\"\"", 5000, "1"},
           Case{"^1", 100000, "1"},
       }) {
    std::string f = "=1";
    for (size_t i = 0; i < c.terms; ++i) f += c.term;
    EXPECT_EQ(calc(f), c.want) << c.term << " x " << c.terms;
  }
  EXPECT_EQ(parsed("1-2-3"), "((1-2)-3)");
  EXPECT_EQ(parsed("2^3^2"), "(2^(3^2))");
  EXPECT_EQ(parsed("1+2&3"), "((1+2)&3)");
  EXPECT_EQ(parsed("1=2+3*4^5^6-7/8&9"), "(1=(((2+(3*(4^(5^6))))-(7/8))&9))");
  EXPECT_EQ(parsed("-2^2*-3%"), "(((-2)^2)*(-(3%)))");
  EXPECT_EQ(calc("=2^3^2"), "512");
  EXPECT_EQ(calc("=(2^3)^2"), "64");
  EXPECT_EQ(calc("=10-2-3-4"), "1");
}

TEST(FormulaA1, Conversions) {
  EXPECT_EQ(col_to_letters(0), "A");
  EXPECT_EQ(col_to_letters(25), "Z");
  EXPECT_EQ(col_to_letters(26), "AA");
  EXPECT_EQ(col_to_letters(701), "ZZ");
  EXPECT_EQ(col_to_letters(702), "AAA");
  EXPECT_EQ(a1_of(0, 26), "AA1");
  EXPECT_EQ(a1_of(11, 1), "B12");
  EXPECT_EQ(parse_a1("  b12 "), (std::pair<uint64_t, uint64_t>{11, 1}));
  for (const char* bad : {"$B$12", "B", "12", "B0", "B1+", "Sheet1!B1"}) EXPECT_FALSE(parse_a1(bad)) << bad;
  // The largest sheet bounds every cell name a user hands in.
  EXPECT_TRUE(parse_a1("XFD1048576"));
  EXPECT_FALSE(parse_a1("XFE1"));
  EXPECT_FALSE(parse_a1("A1048577"));
  EXPECT_FALSE(parse_a1("A99999999999"));
}

TEST(FormulaEval, ExampleCells) {
  struct Case {
    const char* formula;
    std::vector<std::string> a;
    const char* want;
  };
  for (const auto& c : {
           Case{"=A2+1", {"", "2"}, "3"},
           Case{"=1/0", {}, "#DIV/0!"},
           Case{"=1/0+FOO", {}, "#DIV/0!"},
           Case{"=A2+4", {"", "3"}, "7"},
           Case{"=A2+1", {"", "a"}, "#VALUE!"},
           Case{"=\"\"+1", {}, "1"},
           Case{"=A5+1", {"", "x"}, "1"},
           Case{"=A2+1", {"", "inf"}, "#VALUE!"},
           Case{"=A2&1", {"", "a"}, "a1"},
           Case{"=1=1", {}, "true"},
           Case{"=A2+1", {"", "2024-03-05"}, "2024-03-06"},
           Case{"=A2+0.5", {"", "2024-03-05"}, "2024-03-05 12:00:00"},
           Case{"=A2-A3", {"", "2024-03-05", "2024-02-24"}, "10"},
           Case{"=1+A2", {"", "2024-03-05"}, "45357"},
           Case{"=SUM(A2:A3)", {"", "1", "2"}, "3"},
           Case{"=SUM(A:A)", {"", "1", "2"}, "3"},
           Case{"=SUM(2:3)", {"", "1", "2"}, "3"},
           Case{"=A", {}, "#NAME?"},
           Case{"=SUM(", {}, "#UNSUPPORTED"},
           Case{"=Nope!A1", {}, "#REF!"},
           Case{"=\"10\">\"9\"", {}, "false"},  // texts compare as texts
           Case{"=\"apple\"<\"Banana\"", {}, "true"},
           Case{"=TRUE=1", {}, "false"},  // a Boolean is no number
           Case{"=(-8)^(1/3)", {}, "#VALUE!"},
           Case{"=A2+1", {"", "2024-03-05"}, "2024-03-06"},
           Case{"=-A2", {"", "x"}, "#VALUE!"},
           Case{"=50%", {}, "0.5"},
       })
    EXPECT_EQ(calc(c.formula, c.a), c.want) << c.formula;
}

TEST(FormulaEval, CyclesProblemsAndOtherTabs) {
  SheetTab t = tab_of({{"=B1", "=C1", "=B1", "=D1"}, {"=FOO", "=FOO()", "=SUM(", "=Sheet2!A1"}});
  SheetTab t2 = tab_of({{"=1+1"}}, "Sheet2");
  SheetSet set{{t.name, t2.name}, {&t, &t2}};
  auto c = eval::evaluate(t, set);
  EXPECT_EQ(c.values.at({0, 0}).display(), "#CYCLE!");
  EXPECT_EQ(c.values.at({0, 1}).display(), "#CYCLE!");
  EXPECT_EQ(c.values.at({0, 3}).display(), "#CYCLE!");
  EXPECT_EQ((c.cycles), (std::vector<CellPos>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(c.values.at({1, 3}).display(), "2");
  ASSERT_EQ(c.problems.size(), 3u);
  EXPECT_EQ(std::get<2>(c.problems[0]), "`FOO` is not a function or a cell reference");
  EXPECT_EQ(std::get<2>(c.problems[1]), "`FOO` is not a function this engine has");
  EXPECT_EQ(std::get<2>(c.problems[2]), "cannot evaluate `=SUM(`: expression ended early");

  SheetTab self = tab_of({{"=A1"}});
  SheetSet s1{{self.name}, {&self}};
  auto one = eval::evaluate(self, s1);
  EXPECT_EQ(one.values.at({0, 0}).display(), "#CYCLE!");
  EXPECT_EQ(one.cycles, (std::vector<CellPos>{{0, 0}}));

  // A problem belongs to the innermost cell being evaluated.
  SheetTab inner = tab_of({{"=B1", "=BAR"}});
  SheetSet s2{{inner.name}, {&inner}};
  auto in = eval::evaluate(inner, s2);
  ASSERT_EQ(in.problems.size(), 1u);
  EXPECT_EQ(std::get<1>(in.problems[0]), 1u);
}

TEST(FormulaEval, CellsBehindACycleAreEvaluatedOnce) {
  // Row i holds =A(i+1)+A(i+1) and the last row refers to itself: every cell depends on the cycle
  // twice over, so evaluating at each reference would take 2^n steps.
  const size_t n = 40;
  std::vector<std::vector<std::string>> rows(n + 1, std::vector<std::string>(1));
  for (size_t i = 0; i < n; ++i) rows[i][0] = "=A" + std::to_string(i + 2) + "+A" + std::to_string(i + 2);
  rows[n][0] = "=A" + std::to_string(n + 1);
  SheetTab t = tab_of(std::move(rows));
  SheetSet set{{t.name}, {&t}};
  eval::Context ctx;
  ctx.tab = &t;
  ctx.set = &set;
  for (size_t r = 0; r <= n; ++r) EXPECT_EQ(eval::eval_cell(ctx, r, 0).display(), "#CYCLE!") << r;
  EXPECT_EQ(ctx.evaluations, n + 1);
  // Every cell that was on the stack when the cycle was met is listed, as before.
  auto c = eval::evaluate(t, set);
  EXPECT_EQ(c.cycles.size(), n + 1);
  EXPECT_EQ(c.values.at({0, 0}).display(), "#CYCLE!");

  // A cell that depends on a cycle only after the cycle was met reads its cached value and is
  // listed too.
  SheetTab late = tab_of({{"=B1", "=A1", "=A1+1", "=C1*2"}});
  SheetSet s2{{late.name}, {&late}};
  auto l = eval::evaluate(late, s2);
  for (size_t col = 0; col < 4; ++col) EXPECT_EQ(l.values.at({0, col}).display(), "#CYCLE!") << col;
  EXPECT_EQ(l.cycles, (std::vector<CellPos>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
}

TEST(FormulaEval, StoredResultsStandWhereTheEngineCannotCompute) {
  // A workbook tab: the results the file stored, and a cell for which it stored none.
  SheetTab t = tab_of({{"=CONCATENATE(\"a\",\"b\")", "=A1&\"c\"", "=LEN(A1)", "=FOO", "=Rate*2", "=1/0+Rate",
                        "=_xlfn.CONCAT(\"x\",\"y\")", "=IF(ISNUMBER(E1),1,2)"}});
  t.cached = {{{0, 0}, Value(std::string("ab"))}, {{0, 1}, Value(std::string("abc"))}, {{0, 3}, Value()},
              {{0, 4}, Value(8.0)}, {{0, 5}, Value::error("#DIV/0!")}, {{0, 7}, Value(1.0)}};
  t.unstored = {{0, 3}};
  SheetSet set{{t.name}, {&t}};
  auto c = eval::evaluate(t, set);
  struct Case {
    size_t col;
    Value want;
  };
  for (const auto& k : {Case{0, Value(std::string("ab"))}, Case{1, Value(std::string("abc"))}, Case{2, Value(2.0)},
                        Case{3, Value::error("#NAME?")}, Case{4, Value(8.0)}, Case{5, Value::error("#DIV/0!")},
                        Case{6, Value(std::string("xy"))}, Case{7, Value(1.0)}})
    EXPECT_EQ(c.values.at({0, k.col}), k.want) << k.col;
  // The problems are still reported, and which cells show a stored result is known.
  std::vector<std::pair<size_t, std::string>> problems;
  for (const auto& [r, col, m] : c.problems) problems.emplace_back(col, m);
  EXPECT_EQ(problems, (std::vector<std::pair<size_t, std::string>>{
                          {0, "`CONCATENATE` is not a function this engine has"},
                          {3, "`FOO` is not a function or a cell reference"},
                          {4, "`Rate` is not a function or a cell reference"},
                          {5, "`Rate` is not a function or a cell reference"}}));
  EXPECT_EQ(c.stored, (std::set<CellPos>{{0, 0}, {0, 1}, {0, 4}, {0, 5}, {0, 7}}));

  // A csv sheet stores no results: the engine's own error stands.
  SheetTab csv = tab_of({{"=CONCATENATE(\"a\",\"b\")"}});
  SheetSet cs{{csv.name}, {&csv}};
  EXPECT_EQ(eval::evaluate(csv, cs).values.at({0, 0}), Value::error("#NAME?"));
}

TEST(FormulaEval, OtherTabsAreComputedInTheSamePass) {
  SheetTab t = tab_of({{"=Sheet2!A1+1", "=SUM(Sheet2!A1:A3)", "=Sheet2!A2", "=Sheet2!A3*2", "=Sheet2!A4"}});
  SheetTab t2 = tab_of({{"=1+1"}, {"=X()"}, {"#N/A"}, {"=1+1"}}, "Sheet2");
  t2.cached = {{{0, 0}, Value(2.0)}, {{1, 0}, Value()}};
  t2.unstored = {{1, 0}};
  t2.errors = {{2, 0}};
  t.cached = {{{0, 4}, Value(5.0)}};
  SheetSet set{{t.name, t2.name}, {&t, &t2}};
  auto c = eval::evaluate(t, set);
  EXPECT_EQ(c.values.at({0, 0}), Value(3.0));
  EXPECT_EQ(c.values.at({0, 1}), Value::error("#NAME?"));
  // A formula the engine cannot compute, with no stored result: its error, and the cell that reads
  // it is marked as resting on it; its problem is reported for its own tab only.
  EXPECT_EQ(c.values.at({0, 2}), Value::error("#NAME?"));
  EXPECT_TRUE(c.uncertain.count({0, 2}));
  EXPECT_FALSE(c.uncertain.count({0, 0}));
  EXPECT_EQ(c.values.at({0, 3}), Value::error("#N/A"));
  // Computed, so the tab's own stored result for the cell no longer stands in.
  EXPECT_EQ(c.values.at({0, 4}), Value(2.0));
  EXPECT_TRUE(c.problems.empty());
  auto c2 = eval::evaluate(t2, set);
  ASSERT_EQ(c2.problems.size(), 1u);
  EXPECT_EQ(c2.problems[0], (std::tuple<size_t, size_t, std::string>{1, 0, "`X` is not a function this engine has"}));
}

TEST(FormulaEval, ReferencesAcrossTabsAnd3DReferences) {
  struct Case {
    const char* formula;
    const char* want;
  };
  SheetTab s1 = tab_of({{""}}, "S1");
  SheetTab s2 = tab_of({{"=1", "4"}, {"=2"}, {"=3"}}, "S2");
  SheetTab s3 = tab_of({{"=S2!A1*100", "5"}}, "S3");
  SheetTab s4 = tab_of({{"=S4!B1", "=S1!A1"}}, "S4");
  for (const auto& k : {Case{"=SUM(S2!A1:A3)", "6"}, Case{"=S2!A2*10", "20"}, Case{"=S3!A1+S2!A3", "103"},
                        Case{"=SUM(S2:S3!A1)", "101"}, Case{"=SUM(S2:S3!A1:B1)", "110"},
                        Case{"=SUM('S2:S3'!B1)", "9"}, Case{"=COUNT(S1:S3!B1)", "2"}, Case{"=SUM(S2:S9!A1)", "#REF!"},
                        Case{"=S4!A1", "#CYCLE!"}}) {
    s1.grid = Grid::with_limits({{k.formula}});
    SheetSet set{{"S1", "S2", "S3", "S4"}, {&s1, &s2, &s3, &s4}};
    auto c = eval::evaluate(s1, set);
    EXPECT_EQ(c.values.at({0, 0}).display(), k.want) << k.formula;
  }
  // A cycle through another tab is met, not followed forever, and the cells of this tab on it are
  // listed.
  SheetSet set{{"S1", "S2", "S3", "S4"}, {&s1, &s2, &s3, &s4}};
  s1.grid = Grid::with_limits({{"=S4!A1"}});
  EXPECT_EQ(eval::evaluate(s1, set).cycles, (std::vector<CellPos>{{0, 0}}));
}

// A block of another tab where one value is wanted meets the formula's cell where both its row
// and its column run through the block; elsewhere it is #VALUE!.
TEST(FormulaEval, BlockOfAnotherTabMeetsTheFormulasCell) {
  std::vector<std::vector<std::string>> o(14, std::vector<std::string>(7));
  o[12] = {"a13", "b13", "", "", "", "", "g13"};
  o[13] = {"a14", "=\"b\"&14", "", "", "", "", "g14"};
  SheetTab other = tab_of(o, "O");
  struct Case {
    size_t row, col;
    const char* formula;
    const char* want;
  };
  for (auto k : {Case{12, 0, "='O'!A13:G14", "a13"}, Case{13, 1, "='O'!A13:G14", "b14"}, Case{13, 6, "=O!A13:G14", "g14"},
                 Case{12, 7, "='O'!A13:G14", "#VALUE!"}, Case{11, 0, "='O'!A13:G14", "#VALUE!"},
                 Case{13, 1, "=UPPER(O!$A$13:$G$14)", "B14"}, Case{12, 1, "=LEN(O!A13:G14)", "3"}}) {
    std::vector<std::vector<std::string>> rows(k.row + 1, std::vector<std::string>(k.col + 1));
    rows[k.row][k.col] = k.formula;
    SheetTab t = tab_of(rows, "F");
    SheetSet set{{"F", "O"}, {&t, &other}};
    EXPECT_EQ(eval::evaluate(t, set).values.at({k.row, k.col}).display(), k.want) << k.formula << " at " << k.row;
  }
}

// A formula reading cells the load limits left out does not compute them as empty: it says so
// and shows the result the file stored, if any. Cells past everything the source holds are empty.
TEST(FormulaEval, CellsPastTheLoadLimitsAreNotReadAsEmpty) {
  struct Case {
    const char* formula;
    const char* want;
    size_t problems;
  };
  for (auto k : {Case{"=SV1", "#UNSUPPORTED", 1}, Case{"=SUM(A1:ZZ1)", "#UNSUPPORTED", 1}, Case{"=SUM(1:1)", "#UNSUPPORTED", 1},
                 Case{"=SUM(B1:C1)", "5", 0}, Case{"=SUM(A2:ZZ9)", "0", 0}, Case{"=SV2", "0", 0},
                 Case{"=S!SV1", "#UNSUPPORTED", 1}, Case{"=IF(TRUE,1,SV1)", "1", 0}}) {
    std::vector<std::string> row(600, "2");
    row[1] = "2", row[2] = "3";
    row[0] = k.formula;
    SheetTab t = tab_of({row}, "S");
    ASSERT_TRUE(t.grid.truncated);
    SheetSet set{{"S"}, {&t}};
    auto c = eval::evaluate(t, set);
    EXPECT_EQ(c.values.at({0, 0}).display(), k.want) << k.formula;
    EXPECT_EQ(c.problems.size(), k.problems) << k.formula;
    if (k.problems)
      EXPECT_NE(std::get<2>(c.problems[0]).find("past the part of the sheet this program loads"), std::string::npos) << k.formula;
    // With a stored result, that stands.
    t.cached[{0, 0}] = Value(42.0);
    EXPECT_EQ(eval::evaluate(t, set).values.at({0, 0}).display(), k.problems ? "42" : k.want) << k.formula;
  }
}

TEST(FormulaEval, EmptyCellsRangesAndArraysAsSpreadsheetsComputeThem) {
  // Column A holds 1, 2, 3 and column B 10, 20, 30; column D is empty. Each formula is put in
  // column E of the given row (0-based), alone.
  struct Case {
    size_t row;
    const char* formula;
    const char* want;
  };
  for (const auto& k : {
           // An empty cell equals "" and 0 (and FALSE) in comparisons.
           Case{0, "=D1=\"\"", "true"}, Case{0, "=D1=0", "true"}, Case{0, "=D1<>\"\"", "false"},
           Case{0, "=D1=FALSE", "true"}, Case{0, "=\"\"=D1", "true"}, Case{0, "=A1=\"\"", "false"},
           Case{0, "=IF(D1=\"\",\"empty\",\"full\")", "empty"}, Case{0, "=IF(D1<>\"\",1,2)", "2"},
           // The empty text equals nothing but itself: a number is less than it, a boolean greater.
           Case{0, "=(A1-1)<>\"\"", "true"}, Case{0, "=0=\"\"", "false"}, Case{0, "=\"\"<0", "false"},
           Case{0, "=C2>\"\"", "true"}, Case{0, "=\"\"=\"\"", "true"},
           // A formula that reads an empty cell shows 0.
           Case{0, "=D1", "0"}, Case{0, "=D2", "0"},
           // Empty is 0 in arithmetic.
           Case{0, "=D1+1", "1"}, Case{0, "=D1*5", "0"}, Case{0, "=-D1", "0"},
           // A range where one value is expected meets the formula's row or column.
           Case{1, "=A1:A3*2", "4"}, Case{2, "=A1:A3", "3"}, Case{2, "=B:B+1", "31"}, Case{0, "=ABS(A1:A3)", "1"},
           Case{1, "=IF(A1:A3>1,\"big\",\"small\")", "big"}, Case{5, "=A1:A3+0", "#VALUE!"},
           Case{0, "=A1:B3+0", "#VALUE!"}, Case{1, "=SUM(A1:A3)", "6"},
           // So does a range given to a function's one value: each row reads its own cell, a row
           // outside the range is #VALUE! (not the length of that word), a one-row range meets
           // the formula's column; functions of whole ranges still read them whole.
           Case{0, "=LEN(B1:B3)", "2"}, Case{1, "=LEN(B1:B3)&\"/\"&LEN(C1:C3)", "2/4"}, Case{4, "=LEN(B1:B3)", "#VALUE!"},
           Case{4, "=LEFT(B$1:B$3,1)", "#VALUE!"}, Case{1, "=UPPER(C1:C3)", "TRUE"}, Case{0, "=LEN(A2:E2)", "0"},
           Case{2, "=LEN(A2:D2)", "#VALUE!"}, Case{1, "=NOT(A1:A3>2)", "true"}, Case{0, "=ISNUMBER(C1:C3)", "false"},
           Case{1, "=COUNTA(B1:B3)&LEN(B1:B3)", "32"}, Case{4, "=ISBLANK(A1:A3)", "false"},
           // An error given as one value is the function's result.
           Case{0, "=LEN(1/0)", "#DIV/0!"}, Case{0, "=LEFT(C3)", "#N/A"}, Case{0, "=LOWER(1/0)", "#DIV/0!"},
           Case{0, "=YEAR(C3)", "#N/A"}, Case{0, "=ROUND(2.5,1/0)", "#DIV/0!"}, Case{0, "=NOT(C3)", "#N/A"},
           Case{0, "=ISBLANK(1/0)", "false"}, Case{0, "=MID(\"abc\",2,1,1/0)", "b"},
           // ROUND works on the 15 significant digits a spreadsheet keeps.
           Case{0, "=ROUND(1*(0.001+0.5-0.4-0.05-0.001),1)", "0.1"}, Case{0, "=ROUND(2.675,2)", "2.68"},
           Case{0, "=ROUNDUP(0.1+0.2,1)", "0.3"}, Case{0, "=ROUNDDOWN(1234.5,-2)", "1200"},
           Case{0, "=ROUND(-0.0499999999999999,1)", "0"},
           // COUNT over ranges holding texts, booleans, errors and empty cells counts the numbers.
           Case{0, "=COUNT(A1:D3,\"7\",TRUE,\"x\")", "8"},
           // MATCH without a type finds the largest value not above the one sought.
           Case{0, "=MATCH(2.5,A1:A3)", "2"}, Case{0, "=MATCH(0,A1:A3)", "#N/A"}, Case{0, "=MATCH(25,B1:B3,1)", "2"},
           Case{0, "=MATCH(20,B1:B3,0)", "2"}, Case{0, "=MATCH(25,B1:B3,0)", "#N/A"},
       }) {
    std::vector<std::vector<std::string>> rows = {{"1", "10", "", "", ""}, {"2", "20", "", "", ""}, {"3", "30", "", "", ""}};
    rows.resize(std::max(rows.size(), k.row + 1), std::vector<std::string>(5));
    rows[k.row][4] = k.formula;
    SheetTab t = tab_of(rows);
    // Give the third column a text, a boolean and an error, so COUNT meets every kind.
    t.grid = Grid::with_limits([&] {
      auto r = rows;
      r[0][2] = "x", r[1][2] = "TRUE", r[2][2] = "#N/A";
      return r;
    }());
    t.errors = {{2, 2}};
    SheetSet set{{t.name}, {&t}};
    EXPECT_EQ(eval::evaluate(t, set).values.at({k.row, 4}).display(), k.want) << k.formula;
  }
}

TEST(FormulaEval, ArrayFormulasWorkOnWholeRanges) {
  // {=SUM(A1:A3*B1:B3)} in C1, and the same without the array mark in C2 (row 2 meets A2 and B2).
  SheetTab t = tab_of({{"1", "10", "=SUM(A1:A3*B1:B3)", "=A1:A3*B1:B3", "=SUM(A1:A3*B1:B2)",
                        "=SUM(IF(A1:A3>1,B1:B3,0))", "=MIN(IF(A1:A3<>\"\",IF(A1:A3>=2,A1:A3)))"},
                       {"2", "20", "=SUM(A1:A3*B1:B3)"},
                       {"3", "30", "=D3+1"}});
  t.arrays = {{{0, 2}, {0, 2}}, {{0, 3}, {2, 3}}, {{0, 4}, {0, 4}}, {{0, 5}, {0, 5}}, {{0, 6}, {0, 6}}};
  SheetSet set{{t.name}, {&t}};
  auto c = eval::evaluate(t, set);
  EXPECT_EQ(c.values.at({0, 2}).display(), "140");
  EXPECT_EQ(c.values.at({1, 2}).display(), "40");
  // The first member of a multi-cell array shows in its top-left cell, the others in theirs.
  EXPECT_EQ(c.values.at({0, 3}).display(), "10");
  EXPECT_EQ(c.values.at({1, 3}).display(), "40");
  EXPECT_EQ(c.values.at({2, 3}).display(), "90");
  // A formula reading one of them reads that member.
  EXPECT_EQ(c.values.at({2, 2}).display(), "91");
  // Arrays of different heights: members past the shorter one are "#N/A".
  EXPECT_EQ(c.values.at({0, 4}).display(), "#N/A");
  // IF picks a branch per member of its condition.
  EXPECT_EQ(c.values.at({0, 5}).display(), "50");
  EXPECT_EQ(c.values.at({0, 6}).display(), "2");

  // A function of one value given a range there works member by member; the same formula
  // without the array mark reads the cell of its own row.
  SheetTab u = tab_of({{"a", "=SUM(LEN(A1:A3))", "=SUM(LEN(A1:A3))", "=LEN(A1:A3)&\"\"", "=SUM(--ISNUMBER(A1:A3))",
                        "=SUM(ROUND(LEN(A1:A3)/2,0))", "=SUM(LEN(A1:A3*1))"},
                       {"bb"},
                       {"4567"}});
  u.arrays = {{{0, 1}, {0, 1}}, {{0, 3}, {2, 3}}, {{0, 4}, {0, 4}}, {{0, 5}, {0, 5}}, {{0, 6}, {0, 6}}};
  SheetSet us{{u.name}, {&u}};
  auto d = eval::evaluate(u, us);
  EXPECT_EQ(d.values.at({0, 1}).display(), "7");
  EXPECT_EQ(d.values.at({0, 2}).display(), "1");
  EXPECT_EQ(d.values.at({0, 3}).display(), "1");
  EXPECT_EQ(d.values.at({1, 3}).display(), "2");
  EXPECT_EQ(d.values.at({2, 3}).display(), "4");
  EXPECT_EQ(d.values.at({0, 4}).display(), "1");
  EXPECT_EQ(d.values.at({0, 5}).display(), "4");
  EXPECT_EQ(d.values.at({0, 6}).display(), "#VALUE!");
}

TEST(FormulaEval, LongReferenceChainsEndInAnErrorNotACrash) {
  // Each cell refers to the one below, so evaluation from the top nests once per row.
  const size_t n = 200000;
  std::vector<std::vector<std::string>> rows(n, std::vector<std::string>(1));
  for (size_t i = 0; i + 1 < n; ++i) rows[i][0] = "=A" + std::to_string(i + 2) + "+1";
  rows[n - 1][0] = "1";
  SheetTab t = tab_of(std::move(rows));
  SheetSet set{{t.name}, {&t}};
  auto c = eval::evaluate(t, set);
  EXPECT_EQ(c.values.at({0, 0}).display(), "#UNSUPPORTED");
  EXPECT_EQ(c.values.at({n - 2, 0}).display(), "2");
  EXPECT_FALSE(c.problems.empty());
}

// The same chain on a thread whose stack is small: the level count alone would run past its end.
TEST(FormulaEval, LongReferenceChainsEndInAnErrorOnASmallStack) {
  const size_t n = 5000;
  std::vector<std::vector<std::string>> rows(n, std::vector<std::string>(1));
  for (size_t i = 0; i + 1 < n; ++i) rows[i][0] = "=A" + std::to_string(i + 2) + "+1";
  rows[n - 1][0] = "1";
  SheetTab t = tab_of(std::move(rows));
  SheetSet set{{t.name}, {&t}};
  std::string top, near_end;
  bool told = false;
  auto run = [&] {
    auto c = eval::evaluate(t, set);
    top = c.values.at({0, 0}).display();
    near_end = c.values.at({n - 2, 0}).display();
    told = !c.problems.empty();
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  auto body = [](void* f) -> void* {
    (*static_cast<decltype(run)*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &run), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(top, "#UNSUPPORTED");
  EXPECT_EQ(near_end, "2");
  EXPECT_TRUE(told);
}

TEST(FormulaLiteral, Typing) {
  EXPECT_EQ(eval::literal(" 42 "), Value(42.0));
  EXPECT_EQ(eval::literal("007"), Value(7.0));
  EXPECT_EQ(eval::literal("-.5"), Value(-0.5));
  EXPECT_EQ(eval::literal("1e3"), Value(1000.0));
  EXPECT_EQ(eval::literal("TRUE"), Value(true));
  EXPECT_EQ(eval::literal("2024-03-05").kind(), Kind::Date);
  EXPECT_EQ(eval::literal("12:30"), Value("12:30"));
  EXPECT_EQ(eval::literal("   "), Value());
  EXPECT_EQ(eval::literal("inf"), Value("inf"));
  EXPECT_EQ(eval::literal("NaN"), Value("NaN"));
}

TEST(FormulaLiteral, DatesReadAsNotesReadThem) {
  struct Case {
    const char* text;
    Kind kind;
    const char* shown;
  };
  for (auto c : {Case{"2024-03-05 9:30", Kind::Date, "2024-03-05 09:30:00"},
                 Case{" 2024-03-05T10:00:30+01:00 ", Kind::Date, "2024-03-05 09:00:30"},
                 Case{"2024-03-05T23:30-0100", Kind::Date, "2024-03-06 00:30:00"},
                 Case{"2024-03-05T24:00", Kind::String, "2024-03-05T24:00"},
                 Case{"2024-02-30", Kind::String, "2024-02-30"},
                 Case{"2024-03-05 noon", Kind::String, "2024-03-05 noon"}}) {
    Value v = eval::literal(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.display(), c.shown) << c.text;
  }
}

TEST(FormulaLibrary, EveryFunction) {
  struct Case {
    const char* formula;
    std::vector<std::string> a, b;
    const char* want;
  };
  std::vector<std::string> none;
  for (const auto& c : std::vector<Case>{
           {"=IF(1>2, 5)", none, none, "false"},
           {"=IF(1/0, 1, 2)", none, none, "#DIV/0!"},
           {"=IF(1)", none, none, "#VALUE!"},
           {"=IF(1<2, 5, 1/0)", none, none, "5"},
           {"=IFS(1>2, 1, 2>1, 2)", none, none, "2"},
           {"=IFS(1>2, 1)", none, none, "#N/A"},
           {"=IFS(TRUE)", none, none, "#VALUE!"},
           {"=AND(1, \"x\", A2:A3)", {"", "1", "0"}, none, "false"},
           {"=AND()", none, none, "true"},
           {"=OR(0, A2)", {"", "1"}, none, "true"},
           {"=OR()", none, none, "false"},
           {"=TRUE()", none, none, "true"},
           {"=false()", none, none, "false"},
           {"=IF(FALSE(), 1, 2)", none, none, "2"},
           {"=TRUE()+1", none, none, "2"},
           {"=TRUE(1)", none, none, "#VALUE!"},
           {"=NOT()", none, none, "true"},
           {"=NOT(0)", none, none, "true"},
           {"=ISBLANK(A2)", {"", " "}, none, "true"},
           {"=ISBLANK(\"\")", none, none, "false"},
           {"=ISNUMBER(A2)", {"", "2024-01-01"}, none, "false"},
           {"=ISNUMBER(A2)", {"", "3"}, none, "true"},
           {"=SUM(A2:A6)", {"", "1", "x", "2", "TRUE", ""}, none, "3"},
           {"=SUM(1, \"2\")", none, none, "3"},
           {"=SUM(1, TRUE)", none, none, "2"},
           {"=SUM(1, \"x\")", none, none, "#VALUE!"},
           {"=AVERAGE(\"a\", \"b\")", none, none, "#VALUE!"},
           {"=AVERAGE(A2:A3)", {"", "a", "b"}, none, "#DIV/0!"},
           {"=COUNTIF(A2:A5, \">0\")", {"", "a", "2", "", "TRUE"}, none, "1"},
           {"=COUNTIF(A2:A5, \"<>0\")", {"", "a", "0", "", "1"}, none, "3"},
           {"=SUMIF(A2:A4, \">0\", B2:B4)", {"", "x", "1", "2"}, {"", "5", "6", "7"}, "13"},
           {"=A2=\" \"", none, none, "false"},
           {"=A2=\"\"", none, none, "true"},
           {"=\"2\">2", none, none, "true"},
           {"=\"10\"<\"2\"", none, none, "true"},
           {"=TRUE>\"z\"", none, none, "true"},
           {"=\"a\"=\"A\"", none, none, "true"},
           {"=SUMIF(A2:A4, \">1\")", {"", "1", "2", "3"}, none, "5"},
           {"=SUMIF(A2:A4, \"b\", B2:B4)", {"", "a", "b", "B"}, {"", "1", "2", "x"}, "2"},
           {"=COUNTIF(A2:A4, \"a\")", {"", "a", "A", "b"}, none, "2"},
           {"=COUNTIF(A2:A4, \"<>\")", {"", "a", "", "b"}, none, "2"},
           {"=COUNTIF(A2:A4, \"=\")", {"", "a", "", "b"}, none, "1"},
           {"=COUNTIF(A2:A4)", {"", "a", "", "b"}, none, "#VALUE!"},
           {"=AVERAGE(A2:A3)", {"", "", ""}, none, "#DIV/0!"},
           {"=AVERAGE(A2:A3)", {"", "1", "2"}, none, "1.5"},
           {"=MIN(A2:A3)", {"", "", ""}, none, "0"},
           {"=MAX(A2:A3)", {"", "4", "-2"}, none, "4"},
           {"=MIN(A2:A3)", {"", "4", "-2"}, none, "-2"},
           {"=MEDIAN(3, 1, 2, 10)", none, none, "2.5"},
           {"=MEDIAN(3, 1, 2)", none, none, "2"},
           {"=MEDIAN()", none, none, "#N/A"},
           // Errors in a counted range are passed over, not raised.
           {"=COUNT(A2:A3)", {"", "1", "=NA()"}, none, "1"},
           {"=COUNT(A2:A3)", {"", "1", "=MATCH(9, B2, 0)"}, {"", "1"}, "1"},
           {"=COUNT(A2:A3)", {"", "1", "=MATCH(9, B2)"}, {"", "1"}, "2"},
           {"=COUNTA(A2:A3)", {"", "1", "=MATCH(9, B2)"}, {"", "1"}, "2"},
           {"=ABS(-3)", none, none, "3"},
           {"=ABS(\"x\")", none, none, "#VALUE!"},
           {"=INT(-1.5)", none, none, "-2"},
           {"=MOD(-3, 2)", none, none, "1"},
           {"=MOD(3, -2)", none, none, "-1"},
           {"=MOD(1, 0)", none, none, "#DIV/0!"},
           {"=SQRT(9)", none, none, "3"},
           {"=SQRT(-1)", none, none, "#NUM!"},
           {"=POWER(2, 10)", none, none, "1024"},
           {"=POWER(10, 400)", none, none, "Infinity"},
           {"=ROUND(2.345, 2)", none, none, "2.35"},
           {"=ROUND(1.005, 2)", none, none, "1.01"},
           {"=ROUND(\"x\")", none, none, "#VALUE!"},
           {"=ROUND(1/0)", none, none, "#DIV/0!"},  // an error given is the result, not #VALUE!
           {"=ROUND(2.5)", none, none, "3"},
           {"=ROUND(-2.5)", none, none, "-3"},
           {"=ROUNDUP(-1.2)", none, none, "-2"},
           {"=ROUNDDOWN(-1.8)", none, none, "-1"},
           {"=ROUND(1234, -2)", none, none, "1200"},
           {"=LEN(TRUE)", none, none, "4"},
           {"=LEN(\"h\xC3\xA9\")", none, none, "2"},
           {"=LEFT(\"abc\")", none, none, "a"},
           {"=RIGHT(\"abc\")", none, none, "c"},
           {"=LEFT(\"abc\", 2)", none, none, "ab"},
           {"=LEFT(\"abc\", \"x\")", none, none, "a"},
           {"=RIGHT(\"abc\", 5)", none, none, "abc"},
           {"=RIGHT(\"abc\", 2)", none, none, "bc"},
           {"=MID(\"abcdef\", 3, 2)", none, none, "cd"},
           {"=MID(\"abcdef\", 0, 2)", none, none, "#VALUE!"},
           {"=MID(\"abc\", 9, 2)", none, none, ""},
           {"=TRIM(\"  a  b \")", none, none, "a b"},
           {"=TRIM(\" a   b  c \")", none, none, "a b c"},
           {"=TRIM(A2)", {"", "  a text longer than   a short string's own buffer  "}, none,
            "a text longer than a short string's own buffer"},
           {"=UPPER(\"stra\xC3\x9F" "e\")", none, none, "STRASSE"},
           {"=LOWER(\"ABC\")", none, none, "abc"},
           {"=CONCAT(\"a\", A2:A3, 1)", {"", "b", "c"}, none, "abc1"},
           {"=TEXTJOIN(\"-\", TRUE, A2:A4)", {"", "a", "", "c"}, none, "a-c"},
           {"=TEXTJOIN(\"-\", FALSE, A2:A4)", {"", "a", "", "c"}, none, "a--c"},
           {"=TEXTJOIN(\"-\", FALSE)", none, none, "#VALUE!"},
           {"=DATE(2024, 2, 30)", none, none, "#VALUE!"},
           {"=DATE(2024, 13, 1)", none, none, "#VALUE!"},
           {"=DATE(2024.9, 3, 5.5)", none, none, "2024-03-05"},
           {"=DATE(\"x\", 3, 5)", none, none, "#VALUE!"},
           {"=YEAR(45000)", none, none, "2023"},
           {"=MONTH(\"2024-03-05\")", none, none, "3"},
           {"=DAY(\"x\")", none, none, "#VALUE!"},
           {"=DAY(61)", none, none, "1"},
           {"=DATEDIF(\"2020-02-29\", \"2021-02-28\", \"Y\")", none, none, "0"},
           {"=DATEDIF(\"2020-02-29\", \"2021-02-28\", \"M\")", none, none, "11"},
           {"=DATEDIF(\"2020-02-29\", \"2021-02-28\", \"D\")", none, none, "365"},
           {"=DATEDIF(\"2020-02-29\", \"2021-02-28\", \"d\")", none, none, "365"},
           {"=DATEDIF(\"2020-02-29\", \"2021-02-28\", \"YM\")", none, none, "#VALUE!"},
           {"=DATEDIF()", none, none, "#VALUE!"},
           {"=MATCH(2, A2:A4, 0)", {"", "1", "2", "2"}, none, "2"},
           {"=MATCH(\"B\", A2:A3, 0)", {"", "a", "b"}, none, "2"},
           {"=MATCH(\"z\", A2:A3, 0)", {"", "a", "b"}, none, "#N/A"},
           {"=MATCH(2, A2:A4)", {"", "1", "2", "2"}, none, "3"},
           {"=MATCH(\"z\", A2:A3)", {"", "a", "b"}, none, "2"},
           {"=INDEX(A2:B3, 3)", {"", "p", "q"}, {"", "r", "s"}, "q"},
           {"=INDEX(A2:B3, 2, 2)", {"", "p", "q"}, {"", "r", "s"}, "s"},
           {"=INDEX(A2:B3, 3, 1)", {"", "p", "q"}, {"", "r", "s"}, "#REF!"},
           {"=INDEX(A2:B3, 0)", {"", "p", "q"}, {"", "r", "s"}, "#VALUE!"},
           {"=INDEX(5, 1)", none, none, "#VALUE!"},
           {"=VLOOKUP(\"b\", A2:B4, 2, FALSE)", {"", "a", "B", "b"}, {"", "1", "2", "3"}, "2"},
           {"=VLOOKUP(\"z\", A2:B4, 2, FALSE)", {"", "a", "B", "b"}, {"", "1", "2", "3"}, "#N/A"},
           {"=VLOOKUP(\"b\", A2:B4, 2)", {"", "a", "B", "b"}, {"", "1", "2", "3"}, "3"},
           {"=VLOOKUP(\"z\", A2:B4, 2)", {"", "a", "B", "b"}, {"", "1", "2", "3"}, "3"},
           {"=VLOOKUP(\"b\", A2:B4, 3)", {"", "a", "B", "b"}, {"", "1", "2", "3"}, "#REF!"},
           {"=VLOOKUP(\"b\", A2:B4, 0)", {"", "a", "B", "b"}, {"", "1", "2", "3"}, "#VALUE!"},
           {"=FOO(1/0)", none, none, "#NAME?"},
       })
    EXPECT_EQ(calc(c.formula, c.a, c.b), c.want) << c.formula;
  // TODAY and NOW come from the clock; only their kind and the date's form are fixed.
  EXPECT_EQ(calc("=TODAY()").size(), 10u);
  EXPECT_GE(calc("=NOW()").size(), 10u);
}

// A call with too few or too many arguments is #VALUE!. IF and IFS are refused before any
// argument is evaluated; the others evaluate theirs first, so a problem inside one is still
// reported. Functions without bounds read missing arguments as empty and pass over extra ones.
TEST(FormulaLibrary, ArgumentCounts) {
  struct Case {
    const char* formula;
    const char* want;
    size_t problems;
  };
  for (const auto& c : {
           Case{"=IF(1, 2, 3, 4)", "#VALUE!", 0},
           Case{"=IF(FOO())", "#VALUE!", 0},
           Case{"=IFS(FOO(), 1, 2)", "#VALUE!", 0},
           Case{"=IFS(FOO())", "#VALUE!", 0},
           Case{"=TRUE(FOO())", "#VALUE!", 1},
           Case{"=FALSE(1)", "#VALUE!", 0},
           Case{"=COUNTIF(FOO())", "#VALUE!", 1},
           Case{"=COUNTIF(A1:A2, 1, 1)", "#VALUE!", 0},
           Case{"=SUMIF(A1:A2)", "#VALUE!", 0},
           Case{"=SUMIF(A1:A2, 1, A1:A2, 1)", "#VALUE!", 0},
           Case{"=TEXTJOIN(\",\", FOO())", "#VALUE!", 1},
           Case{"=MATCH(1)", "#VALUE!", 0},
           Case{"=INDEX(A1:A2)", "#VALUE!", 0},
           Case{"=VLOOKUP(1, A1:B2)", "#VALUE!", 0},
           Case{"=ABS(-1, FOO())", "1", 1},
           Case{"=LEN()", "0", 0},
           Case{"=FOO(BAR())", "#NAME?", 2},
       }) {
    SheetTab t = tab_of({{"", "", c.formula}});
    SheetSet set{{t.name}, {&t}};
    auto r = eval::evaluate(t, set);
    EXPECT_EQ(r.values.at({0, 2}).display(), c.want) << c.formula;
    EXPECT_EQ(r.problems.size(), c.problems) << c.formula;
  }
}

TEST(FormulaLibrary, SerialDays) {
  struct Case {
    double serial;
    const char* want;
  };
  // Day 1 is 1900-01-01 and day 60 the 1900-02-29 spreadsheet programs count; each reads back as
  // its own serial.
  for (auto c : {Case{0, "1899-12-30"}, Case{1, "1900-01-01"}, Case{2, "1900-01-02"}, Case{59, "1900-02-28"},
                 Case{60, "1900-02-29"}, Case{60.5, "1900-02-29 12:00:00"}, Case{61, "1900-03-01"},
                 Case{45000, "2023-03-15"}, Case{45352.5, "2024-03-01 12:00:00"}, Case{-0.25, "1899-12-29 18:00:00"}}) {
    auto d = library::from_serial(c.serial);
    ASSERT_TRUE(d) << c.serial;
    EXPECT_EQ(Value(*d).display(), c.want) << c.serial;
    // The literal holds the date the pointer reads, so it must outlive it.
    auto lit = eval::literal(c.want);
    auto back = lit.get<DateTime>();
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(eval::date_serial(*back), c.serial) << c.want;
  }
  // The 1904 system counts no such day.
  EXPECT_EQ(Value(*library::from_serial(-1401, DateSystem::From1904)).display(), "1900-03-01");
  EXPECT_EQ(Value(*library::from_serial(-1402, DateSystem::From1904)).display(), "1900-02-28");
  // Formulas on those days count as the programs do.
  for (auto c : {std::pair{"=A1+1", "1900-03-01"}, std::pair{"=A1*1", "60"}, std::pair{"=DAY(A1)", "29"},
                 std::pair{"=A2-A3", "2"}, std::pair{"=A3+1", "1900-02-29"}, std::pair{"=DATEDIF(A3,A2,\"D\")", "2"},
                 std::pair{"=DATE(1900,2,29)*1", "60"}, std::pair{"=DATE(1900,1,1)*1", "1"}, std::pair{"=A1=DATE(1900,2,29)", "true"},
                 std::pair{"=DATE(1899,12,25)+75", "1900-03-10"}, std::pair{"=A2-DATE(1899,12,25)", "66"}}) {
    SheetTab t = tab_of({{"1900-02-29", "", c.first}, {"1900-03-01"}, {"1900-02-28"}});
    SheetSet set{{t.name}, {&t}};
    EXPECT_EQ(eval::evaluate(t, set).values.at({0, 2}).display(), c.second) << c.first;
  }
  EXPECT_FALSE(library::from_serial(1e12));
  EXPECT_FALSE(library::from_serial(2958465.9999999));  // carries 9999-12-31 into the next day
  EXPECT_TRUE(library::from_serial(std::nan("")));
  EXPECT_EQ(eval::date_serial(*library::from_serial(45000)), 45000);
}
