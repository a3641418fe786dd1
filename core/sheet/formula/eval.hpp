// The formula evaluator: every formula cell of one tab computed into values, with reference
// cycles and problems, plus the typing of literal cell texts and the conversions the operators and
// the function library share. Errors are values; nothing here fails.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sheet/formula/expr.hpp"
#include "core/sheet/tab.hpp"

namespace norv::sheet::formula::eval {

struct Computed {
  std::vector<CellPos> cycles;
  std::vector<std::tuple<size_t, size_t, std::string>> problems;
  // Formula cells, and the other cells of multi-cell array formulas the engine computed.
  std::map<CellPos, Value> values;
  // Formula cells whose value rests on something the engine could not compute itself (a problem
  // here or in a cell of another tab they read); a stored result there is better kept.
  std::set<CellPos> uncertain;
  // The uncertain cells whose value is the result the workbook file stored for them.
  std::set<CellPos> stored;
};

// Nested evaluation (cell references into unevaluated formulas, and expression nesting) is
// bounded; past the bound a cell gets "#UNSUPPORTED" and a problem, never a stack overflow.
inline constexpr size_t kMaxDepth = 1500;

// One cell of one tab of the workbook being evaluated.
struct CellKey {
  const SheetTab* tab = nullptr;
  CellPos pos;
  bool operator==(const CellKey&) const = default;
  bool operator<(const CellKey& o) const {
    if (pos != o.pos) return pos < o.pos;
    return std::less<const SheetTab*>()(tab, o.tab);
  }
};

struct Context {
  const SheetTab* tab = nullptr;  // the tab whose unqualified references are being read
  const SheetSet* set = nullptr;
  std::vector<CellKey> stack;
  std::set<CellKey> cyclic;
  std::map<CellKey, Value> cache;
  std::vector<std::tuple<size_t, size_t, std::string>> problems;
  size_t depth = 0;
  size_t evaluations = 0;  // formula cells parsed and evaluated: each at most once per call
  std::set<CellKey> uncertain;
  std::set<CellKey> stored;
  bool tainted = false;
  // The formula cell being evaluated: where a range used as one value meets its row or column,
  // and whether it is an array formula, whose operators work on whole ranges.
  CellKey at;
  bool array = false;
  // The whole arrays of the multi-cell array formulas evaluated, by the cell that holds each.
  std::map<CellKey, Value> arrays;
  // Per tab, the other cells of its multi-cell array formulas and the cell holding each formula.
  std::map<const SheetTab*, std::map<CellPos, CellPos>> members;
  // Records a problem for the innermost formula cell being evaluated.
  void problem(std::string message);
  // How the workbook's dates and numbers convert into each other.
  DateSystem dates() const { return set ? set->dates : DateSystem::From1900; }
};

Computed evaluate(const SheetTab& tab, const SheetSet& set);
// The tabs a sheet name stands for: the tab itself, or for "First:Last" (a 3-D reference) every
// tab from First to Last in workbook order. Empty when the workbook has no such tab.
std::vector<const SheetTab*> tabs_named(const SheetSet& set, const std::string& name);
Value eval_cell(Context& ctx, size_t row, size_t col);
Value eval_expr(Context& ctx, const Expr& e);
// The same where one value is expected: a range meets the formula cell's row or column (the one
// cell they share, else "#VALUE!"), except in an array formula.
Value eval_scalar(Context& ctx, const Expr& e);
Value literal(std::string_view text);
// The typed value of a literal cell of a tab: an error cell's error value, a text cell's text,
// else `literal` of its text (Null outside the grid).
Value literal_at(const SheetTab& tab, size_t row, size_t col);
// A Number, or an Error value; a date becomes its serial day number in `dates`.
Value to_number(const Value& v, DateSystem dates = DateSystem::From1900);
bool truthy(const Value& v);
int compare(const Value& a, const Value& b, DateSystem dates = DateSystem::From1900);  // -1, 0, 1
Value binary(BinOp op, const Value& a, const Value& b, DateSystem dates = DateSystem::From1900);
// The member of an array at (row, col) from its top-left, as the cells of an array formula show
// them: a single row or column is repeated along the other direction, and beyond the array is
// "#N/A".
Value member_at(const Value& array, size_t row, size_t col);
// `f` over arrays member by member, as the operators of an array formula apply: a single row,
// column or value is repeated along the others' extent, and members past all of them are "#N/A".
// Values that are no arrays count as arrays of one member.
Value member_by_member(const std::vector<Value>& args, const std::function<Value(const std::vector<Value>&)>& f);

// The serial day number of a date (day 0 is 1899-12-30, or 1904-01-01 in the 1904 system) with
// its time of day as a fraction.
double date_serial(const DateTime& d, DateSystem dates = DateSystem::From1900);
// A decimal floating-point number (optional sign, digits with an optional point, optional
// exponent) and nothing else.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace norv::sheet::formula::eval
