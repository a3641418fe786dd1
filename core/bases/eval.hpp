// Evaluating a parsed expression for one row. Every problem is a Value::Error that travels
// outward; missing data is Null. Evaluation carries a depth budget covering nesting, lambdas and
// formula references together, so no expression or chain of formulas can overflow the stack.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bases/parser.hpp"
#include "core/bases/rows.hpp"
#include "core/bases/value.hpp"

namespace norv::bases {

struct Frame {
  Value value;
  std::optional<Value> acc;
  double index = 0;
};

struct Context {
  std::string row;
  std::optional<std::string> this_path;
  // A formula's parsed expression by name as written, or nullptr.
  std::function<const Expr*(std::string_view)> formulas;
  Rows* rows = nullptr;
  std::optional<std::vector<Value>> values;

  std::vector<Frame> frames;
  std::vector<std::string> formula_stack;
  std::unordered_map<std::string, Value> formula_cache;
  int depth = 0;
};

inline constexpr int kMaxFormulaNesting = 256;
// Nested evaluations (operands, arguments, lambda bodies, formulas) before the result is an Error.
inline constexpr int kMaxEvalDepth = 1000;
// A list an expression builds is refused (an Error value) when it nests deeper than this or its
// texts and items together weigh more than kMaxValueBytes; without this, reduce([acc, acc]) or a
// chain of formulas doubles a value at every step.
inline constexpr int kMaxValueDepth = 512;
inline constexpr size_t kMaxValueBytes = size_t(64) << 20;

Value eval(const Node& node, Context& ctx);
inline Value eval(const Expr& e, Context& ctx) { return eval(*e.root, ctx); }
Value eval_formula(std::string_view name, Context& ctx);
Value compare(BinOp op, const Value& a, const Value& b);
Value arith(BinOp op, const Value& a, const Value& b);

// Global functions and methods, given the unevaluated argument nodes.
using ArgNodes = std::span<const std::unique_ptr<Node>>;
Value call_function(const Node& ident, ArgNodes args, Context& ctx);
Value eval_method(const Value& receiver, const std::string& name, const std::string& lower, ArgNodes args, Context& ctx);
// Evaluates in order; the first Error is returned alone (later arguments are not evaluated).
std::variant<std::vector<Value>, Value> eval_args(ArgNodes args, Context& ctx);

// The Error for a built value past the limits above, or nothing when it is within them.
std::optional<Value> over_limits(const Value& v);

// Builds a list item by item, refusing as soon as it passes the limits, so a map never holds
// more than the limit before it stops.
class ListBuilder {
 public:
  // False (and the Error in error()) once the list would pass the limits.
  bool push(Value v);
  Value error() const;
  Value finish() { return Value::list(std::move(items_)); }

 private:
  std::vector<Value> items_;
  size_t bytes_ = 0;
};
Value text_too_large(std::string_view what);
Value list_too_large(std::string_view what);

}  // namespace norv::bases
