// Calendar items from the index: daily notes, event spans, task dates, other date properties
// and dates written in note bodies, between two days, sorted by day and time. The vault layer
// supplies the parsed range, the daily-note configuration and the daily-date pattern parser.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace norv::index {
class Index;
}

namespace norv::index::calendar {

using Day = std::chrono::year_month_day;

struct CalendarItem {
  std::string path;
  std::optional<std::string> title;
  std::string kind;  // "daily", "event", "task", "note", "mention"
  std::string start_day;
  std::optional<std::string> start_at;
  std::string end_day;
  std::optional<std::string> end_at;
  bool all_day = false;
  std::optional<std::string> calendar;
  std::optional<std::string> location;
  std::optional<std::string> key;
  std::optional<std::string> note_type;
  bool readonly = false;
  bool linked = false;
  bool operator==(const CalendarItem&) const = default;
};

struct EventProps {
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> calendar;
  std::optional<std::string> location;
  std::optional<std::string> note_type;
  bool all_day = false;
  bool readonly = false;
  bool linked = false;
};

// Reads a daily note's path stem with the daily format; nothing when it does not match.
using DailyParser = std::function<std::optional<Day>(std::string_view stem, std::string_view pattern)>;

struct DailyConfig {
  std::string folder;  // without leading or trailing "/"; "" is the vault root
  std::string format;  // e.g. "YYYY-MM-DD" or "YYYY/MM/YYYY-MM-DD"
};

// YYYY-MM-DD.
std::string day_text(Day d);

// The daily-note filter: (day, path, title) when the path is a daily note inside [from, to].
std::optional<std::tuple<Day, std::string, std::optional<std::string>>> daily_date_of(
    const std::string& path, const std::optional<std::string>& title, const DailyConfig& daily, Day from, Day to,
    const DailyParser& parse);

std::vector<CalendarItem> calendar_items(Index& ix, Day from, Day to, const std::vector<std::string>& skip_keys,
                                         const DailyConfig& daily, const DailyParser& parse);

}  // namespace norv::index::calendar
