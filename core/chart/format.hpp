// Texts of chart furniture: axis numbers (grouped, with k/M/B on wide domains), percentages,
// currency prefixes and day labels. Separators, month names and symbols are fixed, never the locale's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/chart/scale.hpp"

namespace norv::chart {
enum class AxisFormat { Auto, Number, Percent, Currency, Date, None };
}

namespace norv::chart::format {

// Days from -9999-01-01 to 9999-12-31 have a date; others do not.
inline constexpr int64_t kFirstDay = -4371587;
inline constexpr int64_t kLastDay = 2932896;

std::string grouped(double v, int decimals);
std::string number(double v, double width);
std::string currency_prefix(std::string_view code);
std::string value(double v, AxisFormat format, const std::optional<std::string>& currency, double width);
std::string day(int64_t day, scale::TimeUnit unit);
std::string iso(int64_t day);

}  // namespace norv::chart::format
