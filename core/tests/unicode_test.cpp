#include "core/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norv::text {
namespace {

// ASCII is skipped eight bytes at a time, so a bad sequence must be found wherever it starts
// relative to those words.
TEST(ValidUtf8, SequencesAtEveryOffsetOfTheAsciiRun) {
  struct Case {
    std::string seq;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"\xc3\xa9", true},              // é
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x8c\xb1", true},      // 🌱
      {"\xef\xbf\xbd", true},          // U+FFFD written out
      {"\xff", false},
      {"\x80", false},                 // continuation byte alone
      {"\xc0\x80", false},             // overlong
      {"\xed\xa0\x80", false},         // surrogate
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xe2\x82", false},             // cut short
  };
  for (const auto& c : cases)
    for (size_t lead = 0; lead <= 17; ++lead)
      for (size_t tail : {0u, 3u, 9u}) {
        std::string s = std::string(lead, 'a') + c.seq + std::string(tail, 'z');
        EXPECT_EQ(valid_utf8(s), c.valid) << "lead " << lead << " tail " << tail;
      }
}

}  // namespace
}  // namespace norv::text
