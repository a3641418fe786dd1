// UUID v7 layout.
#include <gtest/gtest.h>

#include "core/uuid/v7.hpp"

namespace norv::uuid {
namespace {

// Checks that the 48-bit time fills the first twelve hex digits, that version digit 7 and a
// variant digit of 8 to b follow, and that equal times still give different texts.
TEST(UuidV7, LayoutTimeAndRandomness) {
  std::string a = v7_at(0x0123456789ab).to_text();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a.substr(0, 13), "01234567-89ab");
  EXPECT_EQ(a[14], '7');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
  for (int i : {8, 13, 18, 23}) EXPECT_EQ(a[static_cast<size_t>(i)], '-') << a;
  EXPECT_NE(v7_at(0x0123456789ab).to_text(), a);  // random tail
  EXPECT_EQ(v7().to_text().find_first_not_of("0123456789abcdef-"), std::string::npos);
}

}  // namespace
}  // namespace norv::uuid
