// UTC stamps of kept versions and the trash.
#include <gtest/gtest.h>

#include <chrono>

#include "core/time/stamp.hpp"

namespace norv::time {
namespace {

// Formats each instant through version_stamp and trash_day, which must agree on its UTC day.
TEST(Stamps, Formats) {
  using TP = norv::platform::clock::TimePoint;
  using std::chrono::seconds;
  struct Case { TP t; const char* version; const char* day; };
  // 951782399999 ms is 999 ms past 23:59:59 on 28 February 2000; the fraction is dropped, as
  // rounding up would move the stamp to the 29th.
  for (auto c : {Case{TP(seconds(1741947300)), "20250314T101500Z", "2025-03-14"},
                 Case{TP(seconds(0)), "19700101T000000Z", "1970-01-01"},
                 Case{TP(seconds(-1)), "19691231T235959Z", "1969-12-31"},
                 Case{TP(std::chrono::milliseconds(951782399999)), "20000228T235959Z", "2000-02-28"},
                 Case{TP(seconds(951868800)), "20000301T000000Z", "2000-03-01"}}) {
    EXPECT_EQ(version_stamp(c.t), c.version) << c.version;
    EXPECT_EQ(trash_day(c.t), c.day) << c.day;
  }
}

}  // namespace
}  // namespace norv::time
