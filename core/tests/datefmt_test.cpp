/*
 * Checks date patterns in both directions, and the ISO date reader and template expansion
 * alongside them. Formatting turns a date and an optional time into text; parsing must return no
 * date when the text does not fit the pattern or contradicts itself. The template test fills
 * placeholders from one context holding a title, a date format, a date and a time. It changes that
 * context between checks, so the order of its later steps matters.
 */
#include <gtest/gtest.h>

#include "core/daily.hpp"
#include "core/datefmt.hpp"
#include "core/error.hpp"
#include "core/template.hpp"

using namespace norv;
using datefmt::Date;

TEST(DateFmt, Format) {
  struct Case { Date d; const char* pattern; const char* want; };
  Date mar5{2025, 3, 5};
  // The longest token wins and the rest is read again: "YYYYY" is the year and a literal Y,
  // "MMMMM" the month's name and its number. A missing time prints as 00:00. 3 January 2021 is a
  // Sunday, still in ISO week 53 of 2020.
  for (auto c : {Case{mar5, "YYYY-MM-DD", "2025-03-05"}, Case{mar5, "dddd, D MMMM YYYY", "Wednesday, 5 March 2025"},
                 Case{mar5, "Do MMM YY", "5th Mar 25"}, Case{mar5, "[Week] W, YYYY", "Week 10, 2025"},
                 Case{mar5, "HH:mm", "00:00"}, Case{mar5, "YYYYY", "2025Y"}, Case{mar5, "MMMMM", "March3"},
                 Case{mar5, "D o", "5 o"}, Case{mar5, "[unclosed", "unclosed"}, Case{mar5, "ddd [x]", "Wed x"},
                 Case{Date{-5, 1, 1}, "YYYY YY", "-0005 95"}, Case{Date{2021, 1, 3}, "WW", "53"}})
    EXPECT_EQ(datefmt::format(c.d, std::nullopt, c.pattern), c.want) << c.pattern;
  std::string suffixes;
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3; 21, 22 and 23 follow the last digit
  // again.
  for (int day : {1, 2, 3, 11, 12, 13, 21, 22, 23, 31})
    suffixes += datefmt::format(Date{2025, 1, day}, std::nullopt, "Do") + " ";
  EXPECT_EQ(suffixes, "1st 2nd 3rd 11th 12th 13th 21st 22nd 23rd 31st ");
  EXPECT_EQ(datefmt::format(mar5, datefmt::TimeOfDay{9, 7}, "HH:mm"), "09:07");
}

TEST(DateFmt, Parse) {
  struct Case { const char* text; const char* pattern; std::optional<Date> want; };
  // Redundant parts must agree with the date: a wrong weekday, week number or ordinal suffix gives
  // no result. Two-digit years turn at 68, which is 2068, while 69 is 1969. A time is checked, so
  // 24:00 fails, but is not part of the result.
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
    EXPECT_EQ(datefmt::parse(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
}

TEST(Daily, ParseIso) {
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks. The second argument is
  // the word the error message puts after "invalid".
  EXPECT_EQ(daily::parse_iso(" 2025-03-05\u3000", "date"), (Date{2025, 3, 5}));
  try {
    daily::parse_iso("2025-13-01", "date");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "invalid date: 2025-13-01 is not a YYYY-MM-DD date");
  }
}

TEST(Template, Expand) {
  templates::TemplateCtx ctx{"Plan", "YYYY-MM-DD", Date{2024, 3, 5}, {9, 7}};
  struct Case { const char* in; const char* want; };
  // Names are case-sensitive, and blanks around them are ignored. Whatever is not recognised stays
  // exactly as written, including a title with an argument. Text after "date:" is the pattern as
  // it stands, so a leading space is kept and an empty pattern gives nothing.
  for (auto c : {Case{"no braces } { here", "no braces } { here"},
                 Case{"# {{title}} made on {{date}}", "# Plan made on 2024-03-05"},
                 Case{"{{ title }}", "Plan"}, Case{"{{Title}}", "{{Title}}"}, Case{"{{title:x}}", "{{title:x}}"},
                 Case{"{{}}", "{{}}"}, Case{"{{ foo bar }}", "{{ foo bar }}"}, Case{"{{date:YYYY}}", "2024"},
                 Case{"{{date: YYYY}}", " 2024"}, Case{"{{date:}}", ""}, Case{"{{time}}", "09:07"},
                 Case{"a {{date", "a {{date"}, Case{"{{a{{b}}", "{{a{{b}}"},
                 Case{"{{yesterday}}", "[[2024-03-04]]"}})
    EXPECT_EQ(templates::expand(c.in, ctx), c.want) << c.in;
  ctx.date = Date{2024, 12, 31};
  EXPECT_EQ(templates::expand("{{tomorrow}} {{yesterday}}", ctx), "[[2025-01-01]] [[2024-12-30]]");
  ctx.date_format = "YYYY/MM/DD";
  // With slashes in the format the link keeps only the last segment: 2025/01/01 becomes 01.
  EXPECT_EQ(templates::expand("{{tomorrow}}", ctx), "[[01]]");
  ctx.date = Date{2024, 3, 1};
  ctx.date_format = "YYYY-MM-DD";
  EXPECT_EQ(templates::expand("{{yesterday}}", ctx), "[[2024-02-29]]");
  ctx.date = Date{9999, 12, 31};
  // No date follows the last day of year 9999, so the placeholder is left in place.
  EXPECT_EQ(templates::expand("{{tomorrow}}", ctx), "{{tomorrow}}");
}
