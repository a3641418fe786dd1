// Reading an RFC 3339 date-time with its offset as an instant.
#include "core/time/rfc3339.hpp"

#include "core/time/civil.hpp"

namespace norv::time {


std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
  Date d;
  int hh, mm, ss;
  // The length test stands before the first direct index. 20 is the shortest form: 19 characters
  // up to the seconds, then "Z".
  if (!fixed_digits(s, 0, 4, d.year) || s.size() < 20 || s[4] != '-' || !fixed_digits(s, 5, 2, d.month) || s[7] != '-' ||
      !fixed_digits(s, 8, 2, d.day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!fixed_digits(s, 11, 2, hh) || s[13] != ':' || !fixed_digits(s, 14, 2, mm) || s[16] != ':' || !fixed_digits(s, 17, 2, ss))
    return std::nullopt;
  if (!valid(d) || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  size_t p = 19;
  int64_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    // The first fraction digit is worth 100,000,000 nanoseconds, so ".25" adds 200,000,000 and
    // 50,000,000. After nine digits the scale is 0 and further digits are accepted without effect.
    int64_t scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      nanos += (s[p] - '0') * scale;
      scale /= 10;
      ++p;
    }
    if (p == start) return std::nullopt;
  }
  // The zone is required; a text that ends after the seconds or fraction is refused.
  if (p >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    int oh, om;
    if (!fixed_digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !fixed_digits(s, p + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // `p` still points at the sign here and moves past the offset only afterwards.
    offset = (oh * 60 + om) * 60 * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 03:04:05+01:00 is 02:04:05Z.
  int64_t secs = days_from_civil(d) * 86400 + hh * 3600 + mm * 60 + ss - offset;
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos));
}

}  // namespace norv::time
