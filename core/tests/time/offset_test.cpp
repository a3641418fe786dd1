// The local offset from NORV_TZ_OFFSET_MINUTES.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/time/offset.hpp"

namespace norv::time {
namespace {

// Sets the variable for each row and compares local_offset() with the expected parts, where an
// unset or refused value gives the zero offset.
TEST(LocalOffset, Cases) {
  struct Case {
    const char* env;  // nullptr = unset
    UtcOffset want;
  };
  // Both ends are inclusive: -720 and 840 are taken, -721 and 841 are not. The sign goes to both
  // parts, so -90 is {-1, -30, 0}.
  const Case cases[] = {
      {nullptr, {}},       {"", {}},           {"abc", {}},           {"+", {}},
      {"841", {}},         {"-721", {}},       {" 60 ", {1, 0, 0}},   {"+840", {14, 0, 0}},
      {"-720", {-12, 0, 0}}, {"330", {5, 30, 0}}, {"-90", {-1, -30, 0}}, {"1.5", {}},
      {"99999999999", {}},
  };
  for (const auto& c : cases) {
    if (c.env) ::setenv("NORV_TZ_OFFSET_MINUTES", c.env, 1);
    else ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    EXPECT_EQ(local_offset(), c.want) << (c.env ? c.env : "(unset)");
  }
  ::unsetenv("NORV_TZ_OFFSET_MINUTES");
}

}  // namespace
}  // namespace norv::time
