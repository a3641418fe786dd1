// Day texts: ISO days, the day arguments, and date-time texts at the local offset.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error.hpp"
#include "core/time/day.hpp"

namespace norv::time {
namespace {

// Checks the three readers of day text against exact dates and refusals. parse_iso and resolve_day
// throw norv::Error on bad input, while split_day_time returns an empty optional. Only the last
// group depends on the environment: it sets NORV_TZ_OFFSET_MINUTES before a call and clears it at
// the end.
TEST(ParseIso, TrimsAndRefuses) {
  // The trailing character is the ideographic space U+3000, so trimming must cover more than ASCII
  // blanks.
  EXPECT_EQ(parse_iso(" 2025-03-05\u3000", "date"), (Date{2025, 3, 5}));
  try {
    parse_iso("2025-13-01", "date");
    FAIL();
  } catch (const Error& e) {
    // The second argument of parse_iso names the value in the message, here the "date" after
    // "invalid".
    EXPECT_EQ(e.message(), "invalid date: 2025-13-01 is not a YYYY-MM-DD date");
  }
}

TEST(ResolveDay, OffsetsAtTheEdgeOfTheDateRange) {
  // The second argument is the day that offsets count from: one day after 9999-12-30 is the last
  // valid date, two days or "tomorrow" from the last day fall outside and throw.
  EXPECT_EQ(resolve_day("+1", Date{9999, 12, 30}), (Date{9999, 12, 31}));
  EXPECT_THROW(resolve_day("2", Date{9999, 12, 30}), norv::Error);
  EXPECT_THROW(resolve_day("tomorrow", Date{9999, 12, 31}), norv::Error);
  // Twenty nines do not fit in 64 bits; the count is refused with the same error type instead of
  // wrapping to some date.
  EXPECT_THROW(resolve_day("99999999999999999999", Date{2026, 1, 5}), norv::Error);
}

TEST(SplitDayTime, Cases) {
  struct Case {
    const char* offset;  // NORV_TZ_OFFSET_MINUTES, nullptr = unset
    const char* text;
    std::optional<DayTime> want;
  };
  // A zoned time goes to UTC first and then to the local offset, and the day moves with it. With
  // -300, 02:00-0100 is 03:00 UTC, and five hours earlier is 22:00 on the day before.
  const Case cases[] = {
      {nullptr, "2025-03-05", DayTime{"2025-03-05", std::nullopt}},
      {nullptr, "2025-03-05T09:30", DayTime{"2025-03-05", "09:30"}},
      {nullptr, " 2025-03-05 09:30:15.123 ", DayTime{"2025-03-05", "09:30"}},
      {"120", "2025-03-05T23:30Z", DayTime{"2025-03-06", "01:30"}},
      {"120", "2025-03-05T09:30", DayTime{"2025-03-05", "09:30"}},  // no zone: already local
      {"0", "2025-03-05T01:00+02:00", DayTime{"2025-03-04", "23:00"}},
      {"-300", "2025-03-05T02:00-0100", DayTime{"2025-03-04", "22:00"}},
      {"+60", "2025-03-05", DayTime{"2025-03-05", std::nullopt}},  // a bare date stays that day
      {"999", "2025-03-05T23:30Z", DayTime{"2025-03-05", "23:30"}},  // out of range: UTC
      {"abc", "2025-03-05T23:30Z", DayTime{"2025-03-05", "23:30"}},
      {nullptr, "2025-02-29", std::nullopt},
      {nullptr, "2025-13-01", std::nullopt},
      {nullptr, "2025-03-05T24:00", std::nullopt},
      {nullptr, "2025-03-05T09", std::nullopt},
      {nullptr, "2025-03-05X09:30", std::nullopt},
      {nullptr, "2025-03-05T09:30+2", std::nullopt},
      {nullptr, "2025-3-5", std::nullopt},
      {nullptr, "tomorrow", std::nullopt},
  };
  for (const auto& c : cases) {
    // The variable belongs to the whole process, so each row sets or clears it; otherwise a
    // nullptr row would inherit the offset of the row before.
    if (c.offset) ::setenv("NORV_TZ_OFFSET_MINUTES", c.offset, 1);
    else ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    EXPECT_EQ(split_day_time(c.text), c.want) << c.text << " at " << (c.offset ? c.offset : "unset");
  }
  ::unsetenv("NORV_TZ_OFFSET_MINUTES");
}

}  // namespace
}  // namespace norv::time
