// Tests of NFC, the White_Space set and ASCII lower-casing.
#include "core/text/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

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

// Each policy is what one kind of caller has always shown: index text, messages, argument echoes.
TEST(LossyUtf8, ReplacementPolicies) {
  struct Case {
    std::string in, each, maximal, run;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xE2\x82" "b", "a" + R + R + "b", "a" + R + "b", "a" + R + "b"},
      {"\xC0\x80", R + R, R + R, R},
      {"\x80\x80x", R + R + "x", R + R + "x", R + "x"},
      {"\xED\xA0\x80", R + R + R, R + R + R, R},
      {"\xF0\x9F\x98", R + R + R, R, R},
      {"\xFF" + R, R + R, R + R, R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in, Replace::EachByte), c.each) << c.in;
    EXPECT_EQ(lossy_utf8(c.in, Replace::MaximalSubpart), c.maximal) << c.in;
    EXPECT_EQ(lossy_utf8(c.in, Replace::WholeRun), c.run) << c.in;
  }
}

TEST(Nfc, ComposesAndKeepsWhatIsAlreadyNormal) {
  EXPECT_EQ(nfc("e\xCC\x81t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(nfc("Notes/plain.md"), "Notes/plain.md");
  // Ill-formed bytes stay as given when nothing else needs composing.
  EXPECT_EQ(nfc("a\xFF\xC3\xA9"), "a\xFF\xC3\xA9");
  EXPECT_EQ(nfc("e\xCC\x81\xFF"), "\xC3\xA9\xEF\xBF\xBD");
}

// The normaliser's first use can come from several threads at once (a whole-vault pass names
// paths on every worker); each gets the same answer, and under ThreadSanitizer none of them races
// with its making. Each test runs in a process of its own, so this is the first use here.
TEST(Nfc, FirstUseFromManyThreadsAtOnce) {
  std::vector<std::string> got(8);
  std::vector<int> normal(8);  // not vector<bool>: its elements share bytes
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        if (i % 2) normal[i] = is_nfc("e\xCC\x81");
        got[i] = nfc("e\xCC\x81t\xC3\xA9");
      });
    for (auto& t : threads) t.join();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], "\xC3\xA9t\xC3\xA9") << "thread " << i;
    EXPECT_FALSE(normal[i]) << "thread " << i;
  }
}

TEST(Nfc, IsNfcTellsWhetherNfcKeepsTheText) {
  for (std::string s : {"", "Notes/plain.md", "\xC3\xA9t\xC3\xA9", "e\xCC\x81", "\xE2\x84\xAA", "a\xCC\xA3\xCC\x81",
                        "a\xCC\x81\xCC\xA3", "\xE1\x84\x80\xE1\x85\xA1"})
    EXPECT_EQ(is_nfc(s), nfc(s) == s) << s;
}

// The secret-keeping form gives what nfc gives, with every byte in the caller's buffers, also
// for texts that grow (a composition exclusion decomposes) and Hangul jamo that compose.
TEST(Nfc, IntoCallerBuffersMatchesNfc) {
  const std::string cases[] = {
      "",
      "plain ascii",
      "e\xCC\x81t\xC3\xA9",
      "\xE0\xA5\x98\xE0\xA5\x98\xE0\xA5\x98",           // U+0958 three times: each becomes two
      "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",           // jamo composing to one syllable
      "\xF0\x9D\x85\x9E\xF0\x9D\x85\x9F",                // musical symbols, excluded from composition
      "e\xCC\x81\xFF",
  };
  for (const std::string& c : cases) {
    std::vector<std::vector<uint8_t>> bufs;
    auto alloc = [&](size_t n) {
      bufs.emplace_back(n);
      return bufs.back().data();
    };
    std::optional<std::string_view> got = nfc_into(c, alloc);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(*got), nfc(c)) << c;
    if (!got->empty()) {
      bool inside = std::any_of(bufs.begin(), bufs.end(), [&](const std::vector<uint8_t>& b) {
        auto p = reinterpret_cast<const uint8_t*>(got->data());
        return p >= b.data() && p + got->size() <= b.data() + b.size();
      });
      EXPECT_TRUE(inside) << c;
    }
  }
}

// Trimming and splitting have always used exactly this set; a change in the Unicode data would
// change what counts as blank in stored notes.
TEST(WhiteSpace, ExactlyTheWhiteSpaceSet) {
  std::vector<uint32_t> got;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (is_white_space(cp)) got.push_back(cp);
  std::vector<uint32_t> want = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680};
  for (uint32_t cp = 0x2000; cp <= 0x200A; ++cp) want.push_back(cp);
  for (uint32_t cp : {0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) want.push_back(cp);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(is_white_space(0x110000));
  EXPECT_FALSE(is_white_space(0xFFFFFFFF));
}

TEST(AsciiLower, OnlyAsciiLettersChange) { EXPECT_EQ(ascii_lower("ASC Desc \xC3\x89Z"), "asc desc \xC3\x89z"); }

}  // namespace
}  // namespace norv::text
