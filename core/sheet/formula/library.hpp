// The built-in functions of formulas, the conversion of serial day numbers into dates, and the
// criterion matching of SUMIF and COUNTIF.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/sheet/formula/eval.hpp"

namespace norv::sheet::formula::library {

Value call(eval::Context& ctx, std::string_view name, const std::vector<Expr>& args);
// Day 0 is 1899-12-30, or 1904-01-01 in the 1904 system; the fraction of the day is rounded to
// whole seconds. Read at the local UTC offset; nothing outside -9999..9999.
std::optional<DateTime> from_serial(double serial, DateSystem dates = DateSystem::From1900);
// A number is a serial day number in `dates`.
std::optional<DateTime> as_date(const Value& v, DateSystem dates = DateSystem::From1900);
bool criterion_matches(const Value& candidate, const Value& criterion, DateSystem dates = DateSystem::From1900);

}  // namespace norv::sheet::formula::library
