// The calendar window from the caller's day words.
#include "core/time/window.hpp"

#include "core/error.hpp"
#include "core/time/day.hpp"
#include "core/time/pattern.hpp"

namespace norv::time {

namespace {

Error refused(std::string_view detail) { return Error::invalid("calendar window", detail); }

std::string iso(const Date& d) { return format(d, std::nullopt, "YYYY-MM-DD"); }

}  // namespace

Window calendar_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                      const std::optional<std::string>& date, std::optional<uint32_t> days, const Date& today) {
  // A single date fills both ends of the window and excludes every other argument.
  if (date) {
    if (from || to || days) throw refused("date is one day; it cannot be combined with from, to or days");
    Date d = resolve_day(*date, today);
    return {d, d};
  }
  if (to && days) throw refused("pass to or days, not both");
  Window w;
  w.first = from ? resolve_day(*from, today) : today;
  if (to) {
    // Offsets in `to` count from today, not from `from`: "+3" to "+5" spans three days.
    w.last = resolve_day(*to, today);
  } else {
    // Both ends are included, so the default of 7 shows eight days, and 0 shows the first day
    // alone.
    auto last = add_days(w.first, days.value_or(7));
    if (!last) throw refused("the window runs past the calendar's end");
    w.last = *last;
  }
  // Equal ends pass and give a one-day window.
  if (w.last < w.first) throw refused("to (" + iso(w.last) + ") is before from (" + iso(w.first) + ")");
  return w;
}

}  // namespace norv::time
