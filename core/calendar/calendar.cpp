// Calendar items of a window, from the index.
#include "core/calendar/calendar.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/time/day.hpp"
#include "core/time/pattern.hpp"
#include "core/vault/vault.hpp"

namespace norv::calendar {

using index::calendar::CalendarItem;

// Mentions are left out, so they appear only when a caller asks for them by name. The extern
// declaration in source.hpp gives this const external linkage; without it the list would be local
// to this file.
const std::vector<Source> kDefaultSources = {Source::events, Source::tasks, Source::daily, Source::notes};

namespace {

// Bookkeeping dates that would otherwise put nearly every note on the calendar.
const std::vector<std::string> kSkipKeys = {"last_updated", "updated",  "modified",
                                            "last_modified", "created", "completedDate"};

// Zero-padded with the year first, so comparing two such strings as text orders them by date:
// "2024-02-09" sorts before "2024-02-10".
std::string iso(const time::Date& d) { return time::format(d, std::nullopt, "YYYY-MM-DD"); }

index::calendar::Day to_day(const time::Date& d) { return time::to_ymd(d); }

// The `kind` of the items a source yields.
std::string_view item_kind(Source s) {
  // These singular words must match the kind strings the index puts on its items, because
  // items_in_range compares the two as text. The plural names for callers come from source_name.
  switch (s) {
    case Source::events: return "event";
    case Source::tasks: return "task";
    case Source::daily: return "daily";
    case Source::notes: return "note";
    case Source::mentions: return "mention";
  }
  return "";
}

}  // namespace

std::vector<CalendarItem> items_in_range(Vault& vault, const time::Window& w, const std::vector<Source>& sources) {
  const std::string first = iso(w.first), last = iso(w.last);
  VaultConfig cfg = vault.live_config();
  index::calendar::DailyConfig daily{cfg.daily_folder, cfg.daily_format};
  // A stem that does not fit the daily pattern gives nullopt rather than an error.
  auto parse = [](std::string_view stem, std::string_view pattern) -> std::optional<index::calendar::Day> {
    auto d = time::parse(stem, pattern);
    if (!d) return std::nullopt;
    return to_day(*d);
  };
  auto all = index::calendar::calendar_items(vault.index(), to_day(w.first), to_day(w.last), kSkipKeys, daily, parse);
  std::vector<CalendarItem> kept;
  for (auto& item : all) {
    bool chosen = false;
    // The flag means that a source listed twice still keeps an item once, and that an empty source
    // list keeps nothing.
    for (auto s : sources) chosen = chosen || item.kind == item_kind(s);
    // Both ends count. For a window of 2024-03-10 to 2024-03-16, an item running from 03-08 to
    // 03-10 stays because its end is not before the first day, while one starting on 03-17 is
    // dropped.
    if (chosen && !(item.end_day < first) && !(item.start_day > last)) kept.push_back(std::move(item));
  }
  return kept;
}

std::string_view source_name(Source s) {
  switch (s) {
    case Source::events: return "events";
    case Source::tasks: return "tasks";
    case Source::daily: return "daily";
    case Source::notes: return "notes";
    case Source::mentions: return "mentions";
  }
  return "";
}

// The items are written as given, without being filtered again, so the window and sources passed
// here should be the ones they were selected with.
json::Value items_to_value(const time::Window& w, const std::vector<Source>& sources,
                           const std::vector<CalendarItem>& items) {
  json::Value list = json::Value::array();
  for (const auto& i : items) {
    json::Value o = json::Value::object();
    auto put = [&](const char* k, const std::optional<std::string>& v) {
      if (v) o[k] = *v;
    };
    o["allDay"] = i.all_day;
    put("calendar", i.calendar);
    put("endAt", i.end_at);
    o["endDay"] = i.end_day;
    put("key", i.key);
    o["kind"] = i.kind;
    o["linked"] = i.linked;
    put("location", i.location);
    put("noteType", i.note_type);
    o["path"] = i.path;
    o["readonly"] = i.readonly;
    put("startAt", i.start_at);
    o["startDay"] = i.start_day;
    put("title", i.title);
    list.push_back(std::move(o));
  }
  json::Value names = json::Value::array();
  for (auto s : sources) names.push_back(std::string(source_name(s)));
  json::Value out = json::Value::object();
  out["count"] = items.size();
  out["from"] = iso(w.first);
  out["items"] = std::move(list);
  out["sources"] = std::move(names);
  out["to"] = iso(w.last);
  return out;
}

}  // namespace norv::calendar
