// Shortest round-trip digits and their placement.
#include "core/text/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace norv::text {

Digits shortest_digits(double d) {
  // The scientific shortest form gives the digits and the exponent in one go: "-1.2345e+06".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  Digits out;
  if (!sci.empty() && sci[0] == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits += c;
  out.exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return out;
}

void append_plain_digits(std::string& out, std::string_view digits, int point) {
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    out.append(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point));
    out += '.';
    out += digits.substr(size_t(point));
  }
}

std::string number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return "0";
  if (std::fabs(d) < 1e15 && d == std::trunc(d)) return std::to_string(static_cast<long long>(d));
  Digits s = shortest_digits(d);
  std::string out;
  if (s.negative) out += '-';
  append_plain_digits(out, s.digits, s.exp + 1);
  return out;
}

std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t u = 0;
  while (v >= 1024.0 && u + 1 < std::size(units)) {
    v /= 1024.0;
    ++u;
  }
  // printf rounds the binary value exactly, so a true tie goes to the even digit.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

}  // namespace norv::text
