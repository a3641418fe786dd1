// Texts of chart axes and labels: grouped numbers, percentages, currency prefixes and days.
#include "core/chart/format.hpp"

#include <cmath>
#include <cstdio>

#include "core/text/trim.hpp"
#include "core/time/civil.hpp"

namespace norv::chart::format {

// Turns numbers and day numbers into the fixed texts a chart shows. Plain numbers end in grouped,
// which number calls after scaling for the k, M or B suffix, and value picks the percentage,
// currency or plain form by axis format. Dates go through the civil calendar once the day is known
// to lie between kFirstDay and kLastDay.
std::string grouped(double v, int decimals) {
  if (!std::isfinite(v)) return {};
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.001 at two decimals prints as "-0.00", which the trimming above
  // leaves as "-0".
  if (s == "-0") s = "0";
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t dot = s.find('.');
  std::string ip = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot);
  std::string g;
  for (size_t i = 0; i < ip.size(); ++i) {
    // The sign is already off, so only digits are counted: "1234567" gets a comma where 6 and then
    // 3 digits remain, giving 1,234,567.
    if (i > 0 && (ip.size() - i) % 3 == 0) g += ',';
    g += ip[i];
  }
  return (neg ? "-" : "") + g + frac;
}

std::string number(double v, double width) {
  if (!std::isfinite(v)) return {};
  // The width decides before the size does: 5000 is "5,000" at width 8000 but "5k" at width 20000.
  if (width > 10000) {
    double a = std::fabs(v);
    if (a >= 1e9) return grouped(v / 1e9, 2) + "B";
    if (a >= 1e6) return grouped(v / 1e6, 2) + "M";
    if (a >= 1000) return grouped(v / 1000, 2) + "k";
  }
  return grouped(v, 3);
}

std::string currency_prefix(std::string_view code) {
  std::string c(text::trim_unicode_ws(code));
  if (c.empty()) return {};
  for (char& ch : c)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (c == "INR") return "\u20B9";
  if (c == "USD") return "$";
  if (c == "EUR") return "\u20AC";
  if (c == "GBP") return "\u00A3";
  return c + " ";
}

std::string value(double v, AxisFormat format, const std::optional<std::string>& currency, double width) {
  switch (format) {
    case AxisFormat::Percent: {
      std::string g = grouped(v * 100, 2);
      return g.empty() ? g : g + "%";
    }
    case AxisFormat::Currency: return currency_prefix(currency ? *currency : "") + number(v, width);
    case AxisFormat::None: return {};
    default: return number(v, width);
  }
}

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

std::string day(int64_t d, scale::TimeUnit unit) {
  if (d < kFirstDay || d > kLastDay) return {};
  time::Date c = time::civil_from_days(d);
  switch (unit) {
    case scale::TimeUnit::Day:
    case scale::TimeUnit::Week: return std::to_string(c.day) + " " + kMonths[c.month - 1];
    case scale::TimeUnit::Month:
    // A quarter is named by the month of the day given, as in "Jul 2024".
    case scale::TimeUnit::Quarter: return std::string(kMonths[c.month - 1]) + " " + std::to_string(c.year);
    case scale::TimeUnit::Year: return std::to_string(c.year);
  }
  return {};
}

std::string iso(int64_t d) {
  if (d < kFirstDay || d > kLastDay) return {};
  time::Date c = time::civil_from_days(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

}  // namespace norv::chart::format
