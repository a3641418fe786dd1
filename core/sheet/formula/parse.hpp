// Formula parsing: tokens into an expression tree by precedence climbing, and cell references read
// from words. Failures are plain message texts; the evaluator turns them into values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/sheet/formula/expr.hpp"

namespace norv::sheet::formula::parse {

// Nesting deeper than this fails with its own message instead of exhausting the stack.
inline constexpr size_t kMaxDepth = 256;

// The tree of a formula given without its leading "=", or the failure message.
std::variant<Expr, std::string> parse(std::string_view text);
std::optional<CellRef> parse_ref(std::string_view word);

}  // namespace norv::sheet::formula::parse
