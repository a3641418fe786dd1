// The calendar command: events, daily notes, tasks, dated notes and mentions in a window of days,
// listed day by day or as one JSON object.

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/calendar/calendar.hpp"
#include "core/error.hpp"
#include "core/index/calendar.hpp"
#include "core/text/trim.hpp"
#include "core/time/day.hpp"
#include "core/time/pattern.hpp"
#include "core/time/window.hpp"

namespace norv::cli::commands {

namespace calendar {

using index::calendar::CalendarItem;
using time::Window;

namespace {

std::string iso(const time::Date& d) { return time::format(d, std::nullopt, "YYYY-MM-DD"); }

// Turns a parse failure into an empty result, so an item with an unreadable day merely loses its
// "day N of M" note instead of ending the listing.
std::optional<time::Date> iso_date(std::string_view text) {
  try {
    return time::parse_iso(text, "date");
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace


namespace {

// Describes the part of an item that falls on one day. An event from 22:00 on the 1st to 02:00 on
// the 3rd gives "22:00–…", then "all day", then "…–02:00". With a start but no end time, a one-day
// item shows just its start, and a longer one shows the open form on its first day and "all day"
// afterwards.
std::string time_column(const CalendarItem& i, const std::string& day) {
  if (!i.start_at || i.all_day) return "all day";
  const std::string& start = *i.start_at;
  bool starts = i.start_day == day, ends = i.end_day == day;
  if (!i.end_at) {
    if (!starts) return "all day";
    return ends ? start : start + "\u2013\u2026";
  }
  if (starts && ends) return start + "\u2013" + *i.end_at;
  if (starts) return start + "\u2013\u2026";
  if (ends) return "\u2026\u2013" + *i.end_at;
  return "all day";
}

// A missing or blank title falls back to the file name without its last extension:
// "log/2024.trip.md" gives "2024.trip".
std::string title_column(const CalendarItem& i) {
  if (i.title && !text::trim_unicode_ws(*i.title).empty()) return *i.title;
  std::string_view seg = i.path;
  if (size_t slash = seg.rfind('/'); slash != std::string_view::npos) seg.remove_prefix(slash + 1);
  if (size_t dot = seg.rfind('.'); dot != std::string_view::npos) seg = seg.substr(0, dot);
  return std::string(seg);
}

// Both ends count, hence the + 1: for an item from 3 to 5 June, the 4th gives "day 2 of 3". Items
// within a single day get an empty string.
std::string span_text(const CalendarItem& i, const time::Date& day) {
  auto start = iso_date(i.start_day), end = iso_date(i.end_day);
  if (!start || !end || !(*start < *end)) return "";
  long long s = time::days_from_civil(*start);
  return " \u00b7 day " + std::to_string(time::days_from_civil(day) - s + 1) + " of " +
         std::to_string(time::days_from_civil(*end) - s + 1);
}

// Walks the window day by day and lists an item under each day it covers, keeping the order of
// items within a day. Days with nothing get no heading. The loop also ends if add_days yields no
// date.
std::string text_form(const Window& w, const std::vector<CalendarItem>& items) {
  std::string text;
  for (std::optional<time::Date> d = w.first; d && *d <= w.last; d = time::add_days(*d, 1)) {
    const std::string day = iso(*d);
    bool heading = false;
    for (const auto& i : items) {
      // Comparing as text works because YYYY-MM-DD sorts in date order.
      if (day < i.start_day || day > i.end_day) continue;
      if (!heading) {
        if (!text.empty()) text += "\n";
        text += time::format(*d, std::nullopt, "dddd, D MMMM YYYY") + "\n";
        heading = true;
      }
      text += day + " " + output::pad_to_width(time_column(i, day), 11) + "  [" + i.kind + "] " + title_column(i) +
              span_text(i, *d) + "  (" + i.path + ")\n";
    }
  }
  if (text.empty()) text = "nothing on the calendar from " + iso(w.first) + " to " + iso(w.last) + "\n";
  return text;
}

}  // namespace
}  // namespace calendar

// The window is fixed once from the options and today's local date, then used for both the lookup
// and the output, so the two cannot disagree about the range.
void run_calendar(const app::Cli& cli, const app::CalendarArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  calendar::Window w = time::calendar_range(a.from, a.to, a.date, a.days, time::today_local());
  const auto& sources = a.sources ? *a.sources : norv::calendar::kDefaultSources;
  auto items = norv::calendar::items_in_range(*vault, w, sources);
  if (cli.json || a.format == app::CalendarFormat::json)
    return output::print_json(norv::calendar::items_to_value(w, sources, items));
  output::write_stdout(calendar::text_form(w, items));
}

}  // namespace norv::cli::commands
