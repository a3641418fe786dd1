// The formula tree's destructor and the A1 conversions of cell names.
#include "core/sheet/formula/expr.hpp"

#include <algorithm>

#include "core/text/trim.hpp"

namespace norv::sheet::formula {

// Children move onto one worklist and each popped node hands its own children over before it dies,
// so nested destructors return at the empty check and stack depth stays constant.
Expr::~Expr() {
  if (args.empty()) return;
  std::vector<Expr> work = std::move(args);
  while (!work.empty()) {
    Expr e = std::move(work.back());
    work.pop_back();
    for (auto& a : e.args) work.push_back(std::move(a));
    e.args.clear();
  }
}

// Letters come out last first: column 27 gives 'B', then 27 / 26 - 1 = 0 gives 'A', reversed to
// "AB". The minus one is there because no letter stands for zero: "AA" follows "Z".
std::string col_to_letters(uint64_t col) {
  std::string s;
  while (true) {
    s += char('A' + col % 26);
    if (col < 26) break;
    col = col / 26 - 1;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

std::string a1_of(uint64_t row, uint64_t col) { return col_to_letters(col) + std::to_string(row + 1); }

std::optional<std::pair<uint64_t, uint64_t>> parse_a1(std::string_view text) {
  std::string_view s = text::trim_unicode_ws(text);
  size_t i = 0;
  uint64_t col = 0;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
    uint64_t d = uint64_t((s[i] | 0x20) - 'a' + 1);
    // Letters count as digits 1 to 26, so "AB" is 1 * 26 + 2 = 28, returned as 27. Without the
    // overflow checks a very long name could wrap round to a small column and pass the limits
    // below.
    if (__builtin_mul_overflow(col, uint64_t{26}, &col) || __builtin_add_overflow(col, d, &col)) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == s.size()) return std::nullopt;
  uint64_t row = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
    if (__builtin_mul_overflow(row, uint64_t{10}, &row) || __builtin_add_overflow(row, uint64_t(s[j] - '0'), &row))
      return std::nullopt;
  }
  // At least one letter was read, so the column is 1 or more and neither subtraction can wrap.
  if (row < 1 || row > kMaxRows || col > kMaxCols) return std::nullopt;
  return std::pair{row - 1, col - 1};
}

}  // namespace norv::sheet::formula
