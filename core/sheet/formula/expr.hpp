// The formula language's tree and cell names: binary operators, cell references, the expression
// tree a formula parses into, and the A1 conversions the rest of the program names cells with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::sheet::formula {

enum class BinOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Concat, Add, Sub, Mul, Div, Pow };

struct CellRef {
  std::optional<std::string> sheet;
  uint64_t row = 0;
  uint64_t col = 0;
  bool row_absolute = false;
  bool col_absolute = false;
  bool whole_column = false;
  bool whole_row = false;
  bool operator==(const CellRef&) const = default;
};

struct Expr {
  enum class Kind : uint8_t { Number, Text, Ref, Range, Neg, Percent, Binary, Call, Name };
  Kind kind = Kind::Number;
  double number = 0;
  std::string text;  // Text content, Call name (upper case) or Name as written
  CellRef ref, ref2;
  BinOp op = BinOp::Add;
  std::vector<Expr> args;  // operands of Neg, Percent and Binary; arguments of Call

  Expr() = default;
  Expr(const Expr&) = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr&) = default;
  Expr& operator=(Expr&&) noexcept = default;
  // Takes the children apart with a worklist: a tree as deep as a long formula is long would
  // otherwise be freed by one recursive call per level.
  ~Expr();
};

// The largest sheet the xlsx format holds; cell names beyond it are refused wherever a user or a
// file hands one in, so one reference cannot make an enormous grid.
inline constexpr uint64_t kMaxRows = 1'048'576;
inline constexpr uint64_t kMaxCols = 16'384;

std::string col_to_letters(uint64_t col);
std::string a1_of(uint64_t row, uint64_t col);
// "B12" (blanks around it allowed) to (11, 1); nothing for anything else, or for a cell past
// kMaxRows x kMaxCols.
std::optional<std::pair<uint64_t, uint64_t>> parse_a1(std::string_view text);

}  // namespace norv::sheet::formula
