// The date pattern language: formatting and strict parsing.
#include <gtest/gtest.h>

#include "core/time/pattern.hpp"

using namespace norv;
using time::Date;

// Checks the two directions of the pattern language: format turns a date and an optional time into
// text, and parse reads text back into a date or gives nothing. Formatting accepts the odd
// patterns tried here and copies what is no token, while parsing refuses text that does not fit
// the pattern in full or contradicts itself.
TEST(DatePattern, Format) {
  struct Case { Date d; const char* pattern; const char* want; };
  Date mar5{2025, 3, 5};
  // The longest token wins and the rest is read on from there: MMMMM is MMMM then M, giving
  // March3. YY of year -5 is 95, the remainder counted upwards. 3 January 2021 is in week 53
  // because ISO weeks give it to 2020.
  for (auto c : {Case{mar5, "YYYY-MM-DD", "2025-03-05"}, Case{mar5, "dddd, D MMMM YYYY", "Wednesday, 5 March 2025"},
                 Case{mar5, "Do MMM YY", "5th Mar 25"}, Case{mar5, "[Week] W, YYYY", "Week 10, 2025"},
                 Case{mar5, "HH:mm", "00:00"}, Case{mar5, "YYYYY", "2025Y"}, Case{mar5, "MMMMM", "March3"},
                 Case{mar5, "D o", "5 o"}, Case{mar5, "[unclosed", "unclosed"}, Case{mar5, "ddd [x]", "Wed x"},
                 Case{Date{-5, 1, 1}, "YYYY YY", "-0005 95"}, Case{Date{2021, 1, 3}, "WW", "53"}})
    EXPECT_EQ(time::format(c.d, std::nullopt, c.pattern), c.want) << c.pattern;
  std::string suffixes;
  for (int day : {1, 2, 3, 11, 12, 13, 21, 22, 23, 31})
    suffixes += time::format(Date{2025, 1, day}, std::nullopt, "Do") + " ";
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3; 21, 22 and 23 follow their last
  // digit.
  EXPECT_EQ(suffixes, "1st 2nd 3rd 11th 12th 13th 21st 22nd 23rd 31st ");
  EXPECT_EQ(time::format(mar5, time::TimeOfDay{9, 7}, "HH:mm"), "09:07");
}

TEST(DatePattern, Parse) {
  struct Case { const char* text; const char* pattern; std::optional<Date> want; };
  // A weekday or week number in the text is not skipped but checked against the date: 2025-03-05
  // is a Wednesday in week 10, so Tuesday and W11 fail. Two-digit years split between 68, read as
  // 2068, and 69, read as 1969. A pattern without a day yields no date.
  for (auto c : {Case{"2025-3-5", "YYYY-MM-DD", std::nullopt}, Case{"2025-3-5", "YYYY-M-D", Date{2025, 3, 5}},
                 Case{"2025-02-29", "YYYY-MM-DD", std::nullopt}, Case{"2024-02-29", "YYYY-MM-DD", Date{2024, 2, 29}},
                 Case{"2000-02-29", "YYYY-MM-DD", Date{2000, 2, 29}}, Case{"1900-02-29", "YYYY-MM-DD", std::nullopt},
                 Case{"5th march 2025", "Do MMMM YYYY", Date{2025, 3, 5}},
                 Case{"5rd march 2025", "Do MMMM YYYY", std::nullopt},
                 Case{"Tuesday 2025-03-05", "dddd YYYY-MM-DD", std::nullopt},
                 Case{"Wednesday 2025-03-05", "dddd YYYY-MM-DD", Date{2025, 3, 5}},
                 Case{"68-01-01", "YY-MM-DD", Date{2068, 1, 1}}, Case{"69-01-01", "YY-MM-DD", Date{1969, 1, 1}},
                 Case{"2025-03-05 ", "YYYY-MM-DD", std::nullopt}, Case{"20251", "YYYY", std::nullopt},
                 Case{"2025-03", "YYYY-MM", std::nullopt}, Case{"x", "", std::nullopt},
                 Case{"2025-03-05 24:00", "YYYY-MM-DD HH:mm", std::nullopt},
                 Case{"2025-03-05 23:59", "YYYY-MM-DD HH:mm", Date{2025, 3, 5}},
                 Case{"W10 2025-03-05", "[W]W YYYY-MM-DD", Date{2025, 3, 5}},
                 Case{"W11 2025-03-05", "[W]W YYYY-MM-DD", std::nullopt}})
    EXPECT_EQ(time::parse(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
}
