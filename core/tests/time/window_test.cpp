// The calendar window and day words without a vault; the command line refuses some of these
// combinations itself, so they are reached here as the calendar tool reaches them.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/time/window.hpp"

using norv::time::calendar_range;
using norv::time::Date;

namespace {
using Opt = std::optional<std::string>;
}

// Runs calendar_range over combinations of from, to, date and days, with today fixed so that day
// words have known answers. A row expects either a first and last day or an exact error text. Both
// outcomes go through the same try block, so a window where an error was due, or the reverse,
// fails under the name of its row.
TEST(CalendarRange, WindowsAndRefusals) {
  const Date today{2026, 1, 5};
  struct Case {
    const char* name;
    Opt from, to, date;
    // Optional, because a missing count and 0 differ: the first gives eight days, 5 to 12 January
    // with both ends counted, the second gives one.
    std::optional<uint32_t> days;
    Date first, last;
    std::string error;  // empty: a window
  };
  // Day words count from today and not from the from date: with from 2026-01-01, "tomorrow" is
  // still 2026-01-06.
  for (const auto& c : std::vector<Case>{
           {"default eight days", {}, {}, {}, {}, {2026, 1, 5}, {2026, 1, 12}, ""},
           {"days 0 is one day", {}, {}, {}, 0u, {2026, 1, 5}, {2026, 1, 5}, ""},
           {"from and to", "2026-01-01", "tomorrow", {}, {}, {2026, 1, 1}, {2026, 1, 6}, ""},
           {"one date", {}, {}, "-1", {}, {2026, 1, 4}, {2026, 1, 4}, ""},
           {"date with to", {}, "2026-01-06", "2026-01-05", {}, {}, {},
            "invalid calendar window: date is one day; it cannot be combined with from, to or days"},
           {"date with days", {}, {}, "2026-01-05", 2u, {}, {},
            "invalid calendar window: date is one day; it cannot be combined with from, to or days"},
           {"to with days", {}, "tomorrow", {}, 2u, {}, {}, "invalid calendar window: pass to or days, not both"},
           {"to before from", {}, "yesterday", {}, {}, {}, {},
            "invalid calendar window: to (2026-01-04) is before from (2026-01-05)"},
           {"past the end", "9999-12-30", {}, {}, 5u, {}, {},
            "invalid calendar window: the window runs past the calendar's end"},
           {"bad from", "soon", {}, {}, {}, {}, {},
            "invalid date: soon is not YYYY-MM-DD, today, yesterday, tomorrow or \u00b1N days"},
       }) {
    try {
      auto w = calendar_range(c.from, c.to, c.date, c.days, today);
      // Reached only when nothing was thrown, so a row that names an error fails here.
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(w.first, c.first) << c.name;
      EXPECT_EQ(w.last, c.last) << c.name;
    } catch (const norv::Error& e) {
      // For a row that expects a window, c.error is empty and this comparison shows the unexpected
      // message.
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
  }
}
