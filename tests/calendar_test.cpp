// Whole-binary tests of the calendar command: windows, day-by-day text, JSON and the local offset.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// The result is the environment for one run, handed to in_dir. Fixing the offset keeps the output
// independent of the machine's own zone. Minutes are positive east of UTC: 60 turns 23:30Z into
// 00:30 of the next day.
std::map<std::string, std::string> offset(int minutes) { return {{"NORV_TZ_OFFSET_MINUTES", std::to_string(minutes)}}; }

// Today at the offset plus n days, as YYYY-MM-DD.
std::string day_at(int offset_minutes, int n) {
  using namespace std::chrono;
  // The offset is added before flooring to whole days, so the cut falls at local midnight: at 840,
  // 10:30 UTC becomes 00:30 of the next day. Adding n to a day count, not to a date's day field,
  // carries over month and year ends, and n may be negative.
  year_month_day ymd{floor<days>(system_clock::now() + minutes(offset_minutes)) + days(n)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// The tests that use this vault compare whole outputs, so a change to any note here must be
// matched in their expected strings. Offsite.md and dated.md have no heading on purpose: the text
// output then shows the file name, and the JSON leaves out "title".
void calendar_vault(const TempDir& t) {
  fs::create_directories(t.path / ".norv");
  put(t, "Meetings/Standup.md", "---\nstart: 2026-01-05T09:00\nend: 2026-01-05T10:00\n---\n# Standup call\n");
  put(t, "Meetings/Offsite.md", "---\nstart: 2026-01-05T09:00\nend: 2026-01-07T17:00\nlocation: Oslo\n---\n");
  // The day comes from the file name. The 6th is a Tuesday, so the heading "Monday" shows that a
  // title is printed as written and does not move the entry.
  put(t, "journal/2026-01-06.md", "# Monday\n");
  put(t, "task.md", "---\ntype: task\ndue: 2026-01-07\n---\n# Ship\n");
  // "updated" is bookkeeping and stays off the calendar; the body date is a mention.
  put(t, "dated.md", "---\ndeadline: 2026-01-08\nupdated: 2026-01-06\n---\nWe meet on 2026-01-09 again.\n");
}

}  // namespace

TEST(CalendarCommand, DayByDayText) {
  TempDir t;
  calendar_vault(t);
  auto r = run_norv({"calendar", "--from", "2026-01-04", "--to", "2026-01-10"}, in_dir(t.str(), offset(0)));
  EXPECT_EQ(r.status, 0) << r.err;
  // An event of several days is repeated under each: its start with an open end, then all day,
  // then an open start with its end. Days with no entries (the 4th, 9th and 10th) get no heading.
  // The 9th is empty because mentions are not among the default sources.
  EXPECT_EQ(r.out,
            "Monday, 5 January 2026\n"
            "2026-01-05 09:00\u2013\u2026      [event] Offsite \u00b7 day 1 of 3  (Meetings/Offsite.md)\n"
            "2026-01-05 09:00\u201310:00  [event] Standup call  (Meetings/Standup.md)\n"
            "\n"
            "Tuesday, 6 January 2026\n"
            "2026-01-06 all day      [event] Offsite \u00b7 day 2 of 3  (Meetings/Offsite.md)\n"
            "2026-01-06 all day      [daily] Monday  (journal/2026-01-06.md)\n"
            "\n"
            "Wednesday, 7 January 2026\n"
            "2026-01-07 \u2026\u201317:00      [event] Offsite \u00b7 day 3 of 3  (Meetings/Offsite.md)\n"
            "2026-01-07 all day      [task] Ship  (task.md)\n"
            "\n"
            "Thursday, 8 January 2026\n"
            "2026-01-08 all day      [note] dated  (dated.md)\n");
}

// Unlike the text form, JSON gives a multi-day event once, with its true endDay even when that
// lies beyond the window's "to". The comparison is exact, so key order and indentation count too.
// Keys without a value, such as startAt on an all-day item, are absent rather than null.
TEST(CalendarCommand, Json) {
  TempDir t;
  calendar_vault(t);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  // The two cases also cover both ways of asking for JSON, and two window forms: --date makes
  // "from" and "to" the same day, while --from alone reaches seven days on, from 2026-01-04 to
  // 2026-01-11.
  for (const auto& c : std::vector<Case>{
           {"events of one day", {"--json", "calendar", "--date", "2026-01-05", "--sources", "events"},
            "{\n  \"count\": 2,\n  \"from\": \"2026-01-05\",\n  \"items\": [\n"
            "    {\n      \"allDay\": false,\n      \"endAt\": \"17:00\",\n      \"endDay\": \"2026-01-07\",\n"
            "      \"kind\": \"event\",\n      \"linked\": false,\n      \"location\": \"Oslo\",\n"
            "      \"path\": \"Meetings/Offsite.md\",\n      \"readonly\": false,\n      \"startAt\": \"09:00\",\n"
            "      \"startDay\": \"2026-01-05\"\n    },\n"
            "    {\n      \"allDay\": false,\n      \"endAt\": \"10:00\",\n      \"endDay\": \"2026-01-05\",\n"
            "      \"kind\": \"event\",\n      \"linked\": false,\n      \"path\": \"Meetings/Standup.md\",\n"
            "      \"readonly\": false,\n      \"startAt\": \"09:00\",\n      \"startDay\": \"2026-01-05\",\n"
            "      \"title\": \"Standup call\"\n    }\n  ],\n  \"sources\": [\n    \"events\"\n  ],\n"
            "  \"to\": \"2026-01-05\"\n}\n"},
           {"mentions only, by --format", {"calendar", "--from", "2026-01-04", "--sources", "mentions", "--format", "json"},
            "{\n  \"count\": 1,\n  \"from\": \"2026-01-04\",\n  \"items\": [\n"
            "    {\n      \"allDay\": true,\n      \"endDay\": \"2026-01-09\",\n      \"kind\": \"mention\",\n"
            "      \"linked\": false,\n      \"path\": \"dated.md\",\n      \"readonly\": false,\n"
            "      \"startDay\": \"2026-01-09\"\n    }\n  ],\n  \"sources\": [\n    \"mentions\"\n  ],\n"
            "  \"to\": \"2026-01-11\"\n}\n"},
       }) {
    auto r = run_norv(c.args, in_dir(t.str(), offset(0)));
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// Dates with a zone land on the local day of the offset, and "today" is the offset's today.
TEST(CalendarCommand, LocalOffset) {
  struct Case {
    int minutes;
    std::string out;
  };
  // The note has no end, so the event is shown as one hour long. At offset 0 it runs from 23:30 to
  // 00:30 and is split over two days; at 60 the same instant is 00:30 to 01:30, all on the 6th.
  for (const auto& c : std::vector<Case>{
           {0,
            "Monday, 5 January 2026\n2026-01-05 23:30\u2013\u2026      [event] late \u00b7 day 1 of 2  (late.md)\n\n"
            "Tuesday, 6 January 2026\n2026-01-06 \u2026\u201300:30      [event] late \u00b7 day 2 of 2  (late.md)\n"},
           {60, "Tuesday, 6 January 2026\n2026-01-06 00:30\u201301:30  [event] late  (late.md)\n"},
       }) {
    // Each offset gets a new vault, so nothing stored by the run before can affect this one.
    TempDir t;
    fs::create_directories(t.path / ".norv");
    put(t, "late.md", "---\nstart: 2026-01-05T23:30:00Z\n---\n");
    // --days counts the days after "from", so 1 covers both the 5th and the 6th.
    auto r = run_norv({"calendar", "--from", "2026-01-05", "--days", "1"}, in_dir(t.str(), offset(c.minutes)));
    EXPECT_EQ(r.status, 0) << c.minutes << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.minutes;
  }
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // These offsets are 26 hours apart, so their local dates differ at every moment, and a "today"
  // that ignored the offset could not satisfy both.
  for (int minutes : {840, -720}) {
    const std::string today = day_at(minutes, 0);
    auto r = run_norv({"calendar"}, in_dir(t.str(), offset(minutes)));
    // If local midnight passed during the run, the command may have seen either day, so no fixed
    // expectation would hold.
    if (day_at(minutes, 0) != today) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(r.out, "nothing on the calendar from " + today + " to " + day_at(minutes, 7) + "\n") << minutes;
    // Zero days is a valid window of today alone, and an empty result still lists the default
    // sources.
    r = run_norv({"calendar", "--days", "0", "--format", "json"}, in_dir(t.str(), offset(minutes)));
    EXPECT_EQ(r.out, "{\n  \"count\": 0,\n  \"from\": \"" + today + "\",\n  \"items\": [],\n  \"sources\": [\n"
                     "    \"events\",\n    \"tasks\",\n    \"daily\",\n    \"notes\"\n  ],\n  \"to\": \"" + today +
                     "\"\n}\n") << minutes;
  }
}

TEST(CalendarCommand, WindowRefusals) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  const auto env = offset(840);
  const std::string today = day_at(840, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Compared only when status is 1. The cases with status 2, which combine options that exclude
    // each other, leave it empty and their message unchecked.
    std::string err;
  };
  // The first case gives no --from, so the window starts today and yesterday falls before it.
  for (const auto& c : std::vector<Case>{
           {"to before from", {"calendar", "--to", "yesterday"}, 1,
            "norv: invalid calendar window: to (" + day_at(840, -1) + ") is before from (" + today + ")\n"},
           {"past the end", {"calendar", "--from", "9999-12-30", "--days", "5"}, 1,
            "norv: invalid calendar window: the window runs past the calendar's end\n"},
           {"bad day", {"calendar", "--from", "soon"}, 1,
            "norv: invalid date: soon is not YYYY-MM-DD, today, yesterday, tomorrow or \u00b1N days\n"},
           {"date with days", {"calendar", "--date", "2026-01-05", "--days", "2"}, 2, ""},
           {"to with days", {"calendar", "--to", "tomorrow", "--days", "2"}, 2, ""},
           {"date with to", {"calendar", "--date", "2026-01-05", "--to", "2026-01-06"}, 2, ""},
           {"date with from", {"calendar", "--date", "2026-01-05", "--from", "2026-01-04"}, 2, ""},
       }) {
    auto r = run_norv(c.args, in_dir(t.str(), env));
    // The expected messages were built from the day read before the loop, so it is checked again
    // after every run.
    if (day_at(840, 0) != today) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // The notice of the first index build may come first.
    if (c.status == 1) EXPECT_TRUE(r.err.ends_with(c.err)) << c.name << "\n" << r.err;
  }
}
