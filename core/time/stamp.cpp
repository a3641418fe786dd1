// UTC stamps from a time point.
#include "core/time/stamp.hpp"

#include <fmt/format.h>

namespace norv::time {

std::string format_stamp(platform::clock::TimePoint t, std::span<const StampItem> items) {
  using namespace std::chrono;
  // Fractions of a second are dropped downwards, so two times within the same second give the same
  // stamp.
  const sys_seconds secs = floor<seconds>(t);
  const sys_days day = floor<days>(secs);
  const year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  // Four digits hold only the years 0 to 9999. Outside them the whole result is "unknown",
  // literals included.
  if (year < 0 || year > 9999) return "unknown";
  const hh_mm_ss<seconds> hms{secs - day};
  std::string out;
  // Items are written in list order with nothing added between them; separators have to be Literal
  // items.
  for (const StampItem& it : items) {
    switch (it.kind) {
      case StampItem::Year: out += fmt::format("{:04}", year); break;
      case StampItem::Month: out += fmt::format("{:02}", static_cast<unsigned>(ymd.month())); break;
      case StampItem::Day: out += fmt::format("{:02}", static_cast<unsigned>(ymd.day())); break;
      case StampItem::Hour: out += fmt::format("{:02}", hms.hours().count()); break;
      case StampItem::Minute: out += fmt::format("{:02}", hms.minutes().count()); break;
      case StampItem::Second: out += fmt::format("{:02}", hms.seconds().count()); break;
      case StampItem::Literal: out += it.text; break;
    }
  }
  return out;
}

std::string version_stamp(platform::clock::TimePoint t) {
  using I = StampItem;
  // Fixed widths with the largest unit first make these stamps sort by name in time order.
  static constexpr StampItem items[] = {{I::Year},   {I::Month},  {I::Day},    {I::Literal, "T"},
                                        {I::Hour},   {I::Minute}, {I::Second}, {I::Literal, "Z"}};
  return format_stamp(t, items);
}

std::string trash_day(platform::clock::TimePoint t) {
  using I = StampItem;
  // The day is the UTC day, which can differ from the one today_local gives.
  static constexpr StampItem items[] = {{I::Year}, {I::Literal, "-"}, {I::Month}, {I::Literal, "-"}, {I::Day}};
  return format_stamp(t, items);
}

}  // namespace norv::time
