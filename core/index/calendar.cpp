// Calendar items.
#include "core/index/calendar.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/index/index.hpp"
#include "core/time/day.hpp"
#include "core/time/pattern.hpp"

namespace norv::index::calendar {

namespace {

// Builds the calendar's items for a range of days from the index: daily notes, events with a
// `start` property, and other dated rows. Daily notes are found first, because their paths are
// then left out of the other two groups. Event and dated rows are copied out while the reader is
// held and become items after it returns. Days are compared as "YYYY-MM-DD" text, whose order is
// the order of the dates, and a last sort merges the groups.
bool blank(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // A negative `c` marks ill-formed UTF-8, which counts as content.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Only `a` is lowered, so `b` must be given in lower case, as "yes" and "true" are.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<time::Date> parse_day(std::string_view s) { return time::parse(s, "YYYY-MM-DD"); }

// A decimal of at most 255 with an optional leading "+".
std::optional<int> small_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Three digits at most keep `v` far from overflow: "+7" gives 7, while "256" and "0007" give
  // nothing.
  if (s.empty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v <= 255 ? std::optional<int>(v) : std::nullopt;
}

// The end of an event with no usable end: one hour after its start.
std::optional<std::pair<std::string, std::string>> plus_one_hour(const std::string& start_day,
                                                                  const std::string& start_at) {
  auto d = parse_day(start_day);
  size_t colon = start_at.find(':');
  if (!d || colon == std::string::npos) return std::nullopt;
  auto h = small_number(std::string_view(start_at).substr(0, colon));
  auto m = small_number(std::string_view(start_at).substr(colon + 1));
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  // Counted in minutes so that the hour can carry into the next day: "23:30" is 1410, plus 60 is
  // 1470, less 1440 is 30, which gives "00:30" a day later.
  int total = *h * 60 + *m + 60;
  std::optional<time::Date> end = d;
  if (total >= 24 * 60) {
    total -= 24 * 60;
    end = time::add_days(*d, 1);
  }
  if (!end) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", total / 60, total % 60);
  return std::pair<std::string, std::string>{day_text(time::to_ymd(*end)), buf};
}

// Filled in two steps: the first query gives the id, path and title, and a second one, run per id,
// fills `props`.
struct EventRow {
  int64_t id;
  std::string path;
  std::optional<std::string> title;
  EventProps props;
};

// One row of `dates` with its file's `type` property, which is null when the file has none.
struct DatedRow {
  std::string path;
  std::optional<std::string> title;
  std::string day;
  std::optional<std::string> at;
  std::string source;
  std::optional<std::string> key;
  std::optional<std::string> type;
};

// Gives nothing when the start is missing or cannot be split, when no end can be worked out, or
// when the event is over before the range begins.
std::optional<CalendarItem> event_item(const EventRow& e, const std::string& from_text) {
  if (!e.props.start) return std::nullopt;
  auto start = time::split_day_time(*e.props.start);
  if (!start) return std::nullopt;
  std::optional<time::DayTime> end;
  if (e.props.end) end = time::split_day_time(*e.props.end);
  CalendarItem it;
  it.path = e.path;
  it.title = e.title;
  it.kind = "event";
  it.start_day = start->day;
  // A start without a time makes the event all-day even when the property does not say so.
  it.all_day = !start->at || e.props.all_day;
  if (it.all_day) {
    // An end before the start is ignored, and the event then lasts the one day.
    it.end_day = end && end->day >= start->day ? end->day : start->day;
  } else {
    it.start_at = start->at;
    // The end must be strictly later than the start; 10:00 to 10:00 on one day falls through to
    // the one-hour default.
    if (end && end->at && (end->day > start->day || (end->day == start->day && *end->at > *start->at))) {
      it.end_day = end->day;
      it.end_at = end->at;
    } else if (end && !end->at && end->day >= start->day) {
      // An end that names only a day includes that whole day.
      it.end_day = end->day;
      it.end_at = "23:59";
    } else {
      auto later = plus_one_hour(start->day, *start->at);
      if (!later) return std::nullopt;
      it.end_day = later->first;
      it.end_at = later->second;
    }
  }
  it.calendar = e.props.calendar;
  it.location = e.props.location;
  it.note_type = e.props.note_type;
  it.readonly = e.props.readonly;
  it.linked = e.props.linked;
  // Needed because the query also fetches events that start before the range.
  if (it.end_day < from_text) return std::nullopt;
  return it;
}

}  // namespace

std::string day_text(Day d) { return time::format(time::from_ymd(d), std::nullopt, "YYYY-MM-DD"); }

// Strips the folder and ".md" from the path and lets `parse` read the rest by the daily format.
// Subfolders stay in the stem, so a format may contain slashes. Both ends of the range are
// included.
std::optional<std::tuple<Day, std::string, std::optional<std::string>>> daily_date_of(
    const std::string& path, const std::optional<std::string>& title, const DailyConfig& daily, Day from, Day to,
    const DailyParser& parse) {
  std::string_view rest = path;
  if (!daily.folder.empty()) {
    // The slash must follow the folder name, so "log" accepts "log/a.md" but not "logs/a.md"; the
    // size test keeps that index in range.
    if (path.size() <= daily.folder.size() || path.compare(0, daily.folder.size(), daily.folder) != 0 ||
        path[daily.folder.size()] != '/')
      return std::nullopt;
    rest.remove_prefix(daily.folder.size() + 1);
  }
  if (rest.size() < 3 || rest.substr(rest.size() - 3) != ".md") return std::nullopt;
  std::string_view stem = rest.substr(0, rest.size() - 3);
  std::string_view pattern = daily.format;
  while (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  auto d = parse(stem, pattern);
  if (!d || *d < from || *d > to) return std::nullopt;
  return std::tuple<Day, std::string, std::optional<std::string>>{*d, path, title};
}

std::vector<CalendarItem> calendar_items(Index& ix, Day from, Day to, const std::vector<std::string>& skip_keys,
                                         const DailyConfig& daily, const DailyParser& parse) {
  const std::string from_text = day_text(from), to_text = day_text(to);
  // Events are looked up from 62 days before `from`, as one that began earlier may still reach
  // into the range.
  const std::string lookback_text = day_text(time::to_ymd(time::add_days_clamped(time::from_ymd(from), -62)));

  // Daily notes.
  std::vector<std::tuple<Day, std::string, std::optional<std::string>>> dailies;
  ix.with_reader([&](Connection& db) {
    // Narrows the rows to the folder, or takes all Markdown files when the folder is empty;
    // `daily_date_of` makes the exact decision.
    Stmt s = db.prepare(
        "SELECT path, title FROM files WHERE kind = 'md' AND (?1 = '' OR substr(path, 1, length(?1) + 1) = ?1 || '/')");
    s.bind(1, daily.folder);
    while (s.step())
      if (auto d = daily_date_of(s.col_text(0), s.col_opt_text(1), daily, from, to, parse)) dailies.push_back(*d);
    return 0;
  });
  std::sort(dailies.begin(), dailies.end());
  std::unordered_set<std::string> daily_set;
  std::vector<CalendarItem> items;
  for (auto& [d, path, title] : dailies) {
    daily_set.insert(path);
    CalendarItem it;
    it.path = path;
    it.title = title;
    it.kind = "daily";
    it.start_day = it.end_day = day_text(d);
    it.all_day = true;
    items.push_back(std::move(it));
  }

  // Events and dated rows.
  std::vector<EventRow> events;
  std::vector<DatedRow> dated;
  ix.with_reader([&](Connection& db) {
    {
      // DISTINCT yields one event for a file even if several of its `start` dates lie in the
      // range.
      Stmt s = db.prepare(
          "SELECT DISTINCT f.id, f.path, f.title FROM dates d JOIN files f ON f.id = d.file_id "
          "WHERE d.source = 'prop' AND d.key = 'start' AND d.day BETWEEN ?1 AND ?2");
      s.bind(1, lookback_text).bind(2, to_text);
      while (s.step()) events.push_back(EventRow{s.col_int(0), s.col_text(1), s.col_opt_text(2), {}});
    }
    for (auto& e : events) {
      // Only the value at index 0 of a property counts.
      Stmt s = db.prepare(
          "SELECT key, v_text, v_bool, v_date FROM props WHERE file_id = ?1 AND idx = 0 AND key IN "
          "('start', 'end', 'all_day', 'allDay', 'calendar', 'location', 'readonly', 'event_uid', 'type')");
      s.bind(1, e.id);
      while (s.step()) {
        std::string key = s.col_text(0);
        std::optional<std::string> text = s.col_opt_text(1);
        // Blank text is treated as absent, so it neither sets a calendar, location or type nor
        // marks the event as linked.
        std::optional<std::string> present = text && !blank(*text) ? text : std::nullopt;
        // Accepts a stored boolean as well as the words "yes" and "true" in any case. The rows
        // come in no set order, so `all_day` and `allDay` can only switch the flag on, and neither
        // undoes the other.
        bool truthy = (!s.is_null(2) && s.col_int(2) == 1) || (text && (ascii_ieq(*text, "yes") || ascii_ieq(*text, "true")));
        if (key == "start") e.props.start = s.col_opt_text(3);
        else if (key == "end") e.props.end = s.col_opt_text(3);
        else if (key == "calendar") { if (present) e.props.calendar = present; }
        else if (key == "location") { if (present) e.props.location = present; }
        else if (key == "type") { if (present) e.props.note_type = present; }
        else if (key == "all_day" || key == "allDay") { if (truthy) e.props.all_day = true; }
        else if (key == "readonly") e.props.readonly = truthy;
        else if (key == "event_uid") e.props.linked = present.has_value();
      }
    }
    // A file with a `start` property is left to the event query, so its other dates make no items
    // here. The left join keeps files that have no type.
    Stmt s = db.prepare(
        "SELECT f.path, f.title, d.day, d.at, d.source, d.key, p.v_text FROM dates d "
        "JOIN files f ON f.id = d.file_id "
        "LEFT JOIN props p ON p.file_id = f.id AND p.key = 'type' AND p.idx = 0 "
        "WHERE d.day BETWEEN ?1 AND ?2 AND NOT EXISTS "
        "(SELECT 1 FROM dates s WHERE s.file_id = d.file_id AND s.source = 'prop' AND s.key = 'start')");
    s.bind(1, from_text).bind(2, to_text);
    while (s.step())
      dated.push_back(DatedRow{s.col_text(0), s.col_opt_text(1), s.col_text(2), s.col_opt_text(3), s.col_text(4),
                               s.col_opt_text(5), s.col_opt_text(6)});
    return 0;
  });

  for (const auto& e : events) {
    if (daily_set.count(e.path)) continue;
    if (auto it = event_item(e, from_text)) items.push_back(std::move(*it));
  }
  for (auto& r : dated) {
    if (daily_set.count(r.path)) continue;
    CalendarItem it;
    // The order of these tests matters: the task test comes before `skip_keys`, so a skipped `due`
    // still shows for a file of type "task" but is dropped for other files. Dates from the body
    // are never skipped by key.
    if (r.source == "body") {
      it.kind = "mention";
    } else if ((r.key == "due" || r.key == "scheduled") && r.type == "task") {
      it.kind = "task";
    } else if (r.key && std::find(skip_keys.begin(), skip_keys.end(), *r.key) != skip_keys.end()) {
      continue;
    } else {
      it.kind = "note";
    }
    it.path = std::move(r.path);
    it.title = std::move(r.title);
    it.start_day = it.end_day = r.day;
    it.start_at = r.at;
    it.all_day = !r.at;
    it.key = std::move(r.key);
    it.note_type = std::move(r.type);
    items.push_back(std::move(it));
  }

  // Within a day, all-day items come first, then timed ones by time, with path and key breaking
  // ties. The sort is stable, so items equal in all of these keep the order in which they were
  // added.
  std::stable_sort(items.begin(), items.end(), [](const CalendarItem& a, const CalendarItem& b) {
    if (a.start_day != b.start_day) return a.start_day < b.start_day;
    if (a.all_day != b.all_day) return a.all_day;
    if (a.start_at != b.start_at) return a.start_at < b.start_at;  // nullopt first
    if (a.path != b.path) return a.path < b.path;
    return a.key < b.key;
  });
  return items;
}

}  // namespace norv::index::calendar
