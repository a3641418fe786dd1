// Calendar items and task paths over a small scenario vault written through upsert.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/index/calendar.hpp"
#include "core/index/tasks.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using namespace std::chrono;
using calendar::CalendarItem;
using calendar::Day;
using V = std::vector<std::string>;

// Stand-in for the date-pattern parser: YYYY, MM and DD tokens, other characters literal.
std::optional<Day> parse_pattern(std::string_view text, std::string_view pattern) {
  // A value still at -1 at the end means that its token was not in the pattern.
  int y = -1, m = -1, d = -1;
  size_t t = 0;
  for (size_t p = 0; p < pattern.size();) {
    auto take = [&](int n, int& out) {
      // Checks the length for the whole token first, so the loop below can't read past the end of
      // the text.
      if (t + static_cast<size_t>(n) > text.size()) return false;
      out = 0;
      for (int i = 0; i < n; ++i) {
        char c = text[t++];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
      }
      return true;
    };
    if (pattern.substr(p, 4) == "YYYY") {
      if (!take(4, y)) return std::nullopt;
      p += 4;
    } else if (pattern.substr(p, 2) == "MM") {
      if (!take(2, m)) return std::nullopt;
      p += 2;
    } else if (pattern.substr(p, 2) == "DD") {
      if (!take(2, d)) return std::nullopt;
      p += 2;
    } else {
      if (t >= text.size() || text[t] != pattern[p]) return std::nullopt;
      ++t;
      ++p;
    }
  }
  // Leftover text or a missing token fails the parse, so a pattern must hold year, month and day.
  // `ok()` then turns away dates that don't exist, such as 2024-02-30.
  if (t != text.size() || y < 0 || m < 0 || d < 0) return std::nullopt;
  Day out{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  return out.ok() ? std::optional<Day>(out) : std::nullopt;
}

Day D(int y, unsigned m, unsigned d) { return Day{year(y), month(m), day(d)}; }

// Optional fields are printed only when they are set, so an end without a T part in the expected
// lines means that `end_at` is empty.
std::string show(const CalendarItem& i) {
  std::string s = i.kind + " " + i.path + " " + i.start_day;
  if (i.start_at) s += "T" + *i.start_at;
  s += " .. " + i.end_day;
  if (i.end_at) s += "T" + *i.end_at;
  if (i.all_day) s += " all-day";
  if (i.key) s += " key=" + *i.key;
  if (i.note_type) s += " type=" + *i.note_type;
  if (i.calendar) s += " cal=" + *i.calendar;
  if (i.readonly) s += " readonly";
  if (i.linked) s += " linked";
  return s;
}

class Calendar : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1); }
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  void TearDown() override { ::unsetenv("NORV_TZ_OFFSET_MINUTES"); }

  // Keeps the order in which the items come back, so comparing the result also checks the sorting.
  V items(Day from, Day to, const V& skip = {}, calendar::DailyConfig daily = {"journal", "YYYY-MM-DD"}) {
    V out;
    for (const auto& i : calendar::calendar_items(*f.ix, from, to, skip, daily, parse_pattern)) out.push_back(show(i));
    return out;
  }
  static FmValue dt(const char* s) { return FmValue::datetime(s); }
  static FmValue date(const char* s) { return FmValue::date(s); }
  static FmValue text(const char* s) { return FmValue::text(s); }
  Fixture f;
};

TEST_F(Calendar, ScenarioVault) {
  // The name makes this a daily note inside the range, so it gives one `daily` item and none for
  // its own `start` and `due`.
  f.put("journal/2024-05-01.md", Note().prop("start", dt("2024-05-01T09:00")).prop("due", date("2024-05-01")));
  f.put("journal/2024-05-02.MD");
  f.put("journal/2024-04-01.md", Note().prop("start", dt("2024-05-02T08:00")));  // outside: no shield
  // An event without an end lasts one hour. This one ends at 11:00, and the next one runs from
  // 23:30 past midnight to 00:30 the following day.
  f.put("ev/plain.md", Note().prop("start", dt("2024-05-01T10:00")).prop("calendar", text("Work")));
  f.put("ev/late.md", Note().prop("start", dt("2024-05-01T23:30")));
  // A date as the end of a timed event means the end of that day, 23:59. An end before the start
  // is dropped in the next two notes: the timed one gets its hour and the all-day one a single
  // day.
  f.put("ev/dateend.md", Note().prop("start", dt("2024-05-01T10:00")).prop("end", date("2024-05-03")));
  f.put("ev/backwards.md", Note().prop("start", dt("2024-05-02T10:00")).prop("end", dt("2024-05-01T10:00")));
  f.put("ev/backwards-allday.md", Note().prop("start", date("2024-05-02")).prop("end", date("2024-05-01")));
  // Flag words match in any letter case, and a filled `event_uid` marks the item as linked. In the
  // next note, ` yes` with a leading space and a blank uid set neither flag.
  f.put("ev/allday.md", Note().prop("start", dt("2024-05-01T10:00")).prop("allDay", text("Yes"))
                            .prop("readonly", text("TRUE")).prop("event_uid", text("u1")));
  f.put("ev/flags.md", Note().prop("start", dt("2024-05-01T12:00")).prop("readonly", text(" yes"))
                           .prop("event_uid", text("  ")));
  // Starts 62 days before the range and is still found. The next note starts 63 days before it and
  // is left out, although its end on May 10 would reach across the range.
  f.put("ev/long.md", Note().prop("start", date("2024-02-29")).prop("end", date("2024-05-01")));
  f.put("ev/too-long.md", Note().prop("start", date("2024-02-28")).prop("end", date("2024-05-10")));
  f.put("ev/ended.md", Note().prop("start", date("2024-04-29")).prop("end", date("2024-04-30")));
  // A note with a `start` is treated as an event only. This one lies outside the range, so its
  // `due` and its mentioned date give no items either, though both fall on May 1.
  f.put("ev/hidden.md", Note().prop("start", date("2023-01-01")).prop("due", date("2024-05-01")).date("2024-05-01"));
  // The type is compared by exact case: `task` gives a task item, while `Task` in the next note
  // gives a plain note item.
  f.put("t/task.md", Note().prop("type", text("task")).prop("due", date("2024-05-02")));
  f.put("t/Task.md", Note().prop("type", text("Task")).prop("due", date("2024-05-02")));
  f.put("t/other.md", Note().prop("created", dt("2024-05-02T00:00")).date("2024-05-02", "07:00"));
  // Sorted by start day, then all-day items before timed ones, then by time and last by path.
  // Paths compare by byte, which puts `t/Task.md` before `t/task.md`.
  EXPECT_EQ(items(D(2024, 5, 1), D(2024, 5, 2)),
            (V{
                "event ev/long.md 2024-02-29 .. 2024-05-01 all-day",
                "event ev/allday.md 2024-05-01 .. 2024-05-01 all-day readonly linked",
                "daily journal/2024-05-01.md 2024-05-01 .. 2024-05-01 all-day",
                "event ev/dateend.md 2024-05-01T10:00 .. 2024-05-03T23:59",
                "event ev/plain.md 2024-05-01T10:00 .. 2024-05-01T11:00 cal=Work",
                "event ev/flags.md 2024-05-01T12:00 .. 2024-05-01T13:00",
                "event ev/late.md 2024-05-01T23:30 .. 2024-05-02T00:30",
                "event ev/backwards-allday.md 2024-05-02 .. 2024-05-02 all-day",
                "note t/Task.md 2024-05-02 .. 2024-05-02 all-day key=due type=Task",
                "task t/task.md 2024-05-02 .. 2024-05-02 all-day key=due type=task",
                "note t/other.md 2024-05-02T00:00 .. 2024-05-02 key=created",
                "mention t/other.md 2024-05-02T07:00 .. 2024-05-02",
                "event journal/2024-04-01.md 2024-05-02T08:00 .. 2024-05-02T09:00",
                "event ev/backwards.md 2024-05-02T10:00 .. 2024-05-02T11:00",
            }));
  // Skipped keys drop dated notes, never task dates.
  V skipped = items(D(2024, 5, 2), D(2024, 5, 2), {"due", "created"});
  EXPECT_EQ(std::count_if(skipped.begin(), skipped.end(), [](auto& s) { return s.rfind("task t/task.md", 0) == 0; }), 1);
  // Both note items go: `t/Task.md` came from `due` and `t/other.md` from `created`.
  EXPECT_EQ(std::count_if(skipped.begin(), skipped.end(), [](auto& s) { return s.rfind("note ", 0) == 0; }), 0);
}

TEST_F(Calendar, DailyNoteFilter) {
  struct Case {
    const char* path;
    calendar::DailyConfig daily;
    bool daily_note;
  };
  // The format may span folders, and then the whole path below the daily folder must fit it.
  // Slashes around the format are ignored, an empty folder means the vault root, and `journalx`
  // doesn't count as being inside `journal`.
  const Case cases[] = {
      {"journal/2024/05/2024-05-01.md", {"journal", "YYYY/MM/YYYY-MM-DD"}, true},
      {"journal/2024-05-01.md", {"journal", "YYYY/MM/YYYY-MM-DD"}, false},
      {"journal/2024-05-01.md", {"journal", "/YYYY-MM-DD/"}, true},
      {"journal/2024-05-01.MD", {"journal", "YYYY-MM-DD"}, false},
      {"journalx/2024-05-01.md", {"journal", "YYYY-MM-DD"}, false},
      {"2024-05-01.md", {"", "YYYY-MM-DD"}, true},
      {"journal/2024-06-01.md", {"journal", "YYYY-MM-DD"}, false},  // outside the range
  };
  for (const auto& c : cases) {
    auto got = calendar::daily_date_of(c.path, std::nullopt, c.daily, D(2024, 5, 1), D(2024, 5, 31), parse_pattern);
    EXPECT_EQ(got.has_value(), c.daily_note) << c.path << " with " << c.daily.format;
  }
}

TEST_F(Calendar, AllDayBeforeMidnightItemAndEmptyRange) {
  f.put("a.md", Note().prop("when", dt("2024-05-01T00:00")));
  // This path sorts after `a.md`, so it can come first only because a plain date goes ahead of a
  // midnight time.
  f.put("b.md", Note().prop("when", date("2024-05-01")));
  EXPECT_EQ(items(D(2024, 5, 1), D(2024, 5, 1)),
            (V{"note b.md 2024-05-01 .. 2024-05-01 all-day key=when", "note a.md 2024-05-01T00:00 .. 2024-05-01 key=when"}));
  EXPECT_TRUE(items(D(2024, 5, 2), D(2024, 5, 1)).empty());  // inverted range
}

TEST(TaskPaths, TypedOrTagged) {
  Fixture f;
  EXPECT_TRUE(tasks::task_paths(*f.ix).empty());
  // Both typed and tagged, yet listed once.
  f.put("notes/a.md", Note().prop("type", FmValue::text("task")).tag("task"));
  f.put("Tasks/b.md", Note().tag("TASK"));
  f.put("c.md", Note().tag("Task"));
  f.put("d.md", Note().prop("type", FmValue::text("Task")));
  f.put("e.md", Note().prop("type", FmValue::text("tasks")));
  f.put("f.md", Note().tag("task/urgent"));
  // Only the first entry of a list counts as the type, so this note is a task and the next one is
  // not.
  f.put("g.md", Note().prop("type", FmValue::list({FmValue::text("task"), FmValue::text("x")})));
  f.put("h.md", Note().prop("type", FmValue::list({FmValue::text("x"), FmValue::text("task")})));
  // Tags match in any letter case but types do not, which leaves out `d.md`. The nested tag
  // `task/urgent` doesn't count either.
  EXPECT_EQ(tasks::task_paths(*f.ix), (V{"Tasks/b.md", "c.md", "g.md", "notes/a.md"}));
}

}  // namespace
}  // namespace norv::index::testing
