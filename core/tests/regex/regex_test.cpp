// Tests of the regex library: Unicode matching, spans, compile failures and backtracking limits.
#include "core/regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"

namespace norv::regex {
namespace {

Regex compiled(std::string_view pattern, Regex::Options opt = {}) {
  std::string err;
  auto re = Regex::compile(pattern, opt, err);
  EXPECT_TRUE(re) << pattern << ": " << err;
  return re ? *re : Regex{};
}

Regex::Options caseless() {
  Regex::Options o;
  o.caseless = true;
  return o;
}

Regex::Options dotall() {
  Regex::Options o;
  o.dotall = true;
  return o;
}

Regex::Options invalid_utf() {
  Regex::Options o;
  o.match_invalid_utf = true;
  return o;
}

TEST(Regex, UnicodeAwareMatching) {
  struct Case {
    const char* pattern;
    Regex::Options opt;
    std::string subject;
    bool want;
  };
  const Case cases[] = {
      {"^\\w+$", {}, "\xc3\xa9t\xc3\xa9", true},              // \w knows é
      {"\\bj", {}, "d\xc3\xa9j\xc3\xa0", false},           // é is a word character: no boundary before "j"
      {"^\\s$", {}, "\xc2\xa0", true},                        // no-break space
      {"^.$", {}, "\xf0\x9f\x8c\xb1", true},                  // one character, four bytes
      {"\xc3\xa9tude", caseless(), "\xc3\x89TUDE", true},
      {"\xc3\xa9tude", {}, "\xc3\x89TUDE", false},            // case-sensitive unless asked
      {"a.b", {}, "a\nb", false},
      {"a.b", dotall(), "a\nb", true},
      // A subject that is not UTF-8 holds no match, unless its bad bytes may just match nothing.
      {"abc", {}, "abc\xff", false},
      {"abc", invalid_utf(), "abc\xff", true},
      {"^.+$", invalid_utf(), "abc\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(c.pattern, c.opt).matches(c.subject), c.want) << c.pattern;
}

// A subject checked beforehand matches as it would with the engine's own check, multi-byte
// characters, classes and limits included.
TEST(Regex, CheckedSubjectMatchesTheSame) {
  struct Case {
    const char* pattern;
    std::string subject;
  };
  const Case cases[] = {
      {"^\\w+$", "\xc3\xa9t\xc3\xa9"},
      {"\\bj", "d\xc3\xa9j\xc3\xa0"},
      {"agenda \\w+ solution", "the agenda caf\xc3\xa9 solution"},
      {"agenda \\w+ solution", "the agenda two words solution"},
      {"^.$", "\xf0\x9f\x8c\xb1"},
      {"x", ""},
  };
  for (const auto& c : cases) {
    Regex re = compiled(c.pattern);
    EXPECT_EQ(re.matches_checked_utf8(c.subject), re.matches(c.subject)) << c.pattern << " on " << c.subject;
  }
  EXPECT_TRUE(compiled("caf\xc3\xa9").matches_checked_utf8("a caf\xc3\xa9"));
  EXPECT_FALSE(Regex{}.matches_checked_utf8("anything"));
  Regex costly = compiled("(a+)+$");
  EXPECT_THROW(costly.matches_checked_utf8(std::string(40, 'a') + "b"), norv::Error);
}

TEST(Regex, FindReportsByteSpansFromAnOffset) {
  Regex re = compiled("\\d+");
  const std::string s = "ab 12 c\xc3\xa9 345";
  EXPECT_EQ(re.find(s), std::make_pair(size_t{3}, size_t{5}));
  EXPECT_EQ(re.find(s, 5), std::make_pair(size_t{10}, size_t{13}));
  EXPECT_EQ(re.find(s, 13), std::nullopt);
  EXPECT_EQ(re.pattern(), "\\d+");
  // An empty handle matches nothing.
  EXPECT_FALSE(Regex{}.matches("anything"));
  EXPECT_EQ(Regex{}.pattern(), "");
}

// A literal-words pattern answers the same whichever engine matches it: the interpreter for the
// first small subjects, machine code once they add up or for a large one. Each round of subjects
// is matched again and again, past the point where the engine changes.
TEST(Regex, LiteralWordsAnswerTheSameOnEitherEngine) {
  Regex::Options words = caseless();
  words.literal_words = true;
  const char* patterns[] = {"\\bbasil", "\\braised\\s+bed", "caf\xc3\xa9\\s+cr\xc3\xa8me", "\\b\\+1"};
  const std::string subjects[] = {
      "The raised bed has tomatoes and Basil.",
      "raised\n\t bed, RAISED  BED and raisedbed",
      "sweetbasil, basil\xc2\xa0" "basil",
      "un CAF\xc3\x89 Cr\xc3\xa8me, caf\xc3\xa9\xc2\xa0" "cr\xc3\xa8me",
      "vote +1 and a+1",
      "basil \xff not UTF-8",
      "",
      std::string(20000, ' ') + "raised bed basil caf\xc3\xa9 cr\xc3\xa8me +1",  // larger than the interpreter takes
  };
  for (const char* p : patterns) {
    Regex deferred = compiled(p, words), jit = compiled(p, caseless());
    for (int round = 0; round < 400; ++round) {
      for (const auto& s : subjects) {
        ASSERT_EQ(deferred.find(s), jit.find(s)) << p << " on " << s.size() << " bytes, round " << round;
        if (auto hit = jit.find(s); hit && hit->second < s.size())
          ASSERT_EQ(deferred.find(s, hit->second), jit.find(s, hit->second)) << p << " after " << hit->second;
        ASSERT_EQ(deferred.find_groups(s), jit.find_groups(s)) << p;
      }
    }
  }
}

TEST(Regex, CompileFailures) {
  std::string err;
  size_t off = 99;
  EXPECT_FALSE(Regex::compile("a((b", {}, err, &off));
  EXPECT_EQ(err, "missing closing parenthesis");
  EXPECT_EQ(off, 4u);
  // \C can end a match inside a character: refused unless the caller only asks whether there is one.
  EXPECT_FALSE(Regex::compile("a\\C", {}, err));
  EXPECT_EQ(err, "using \\C is disabled by the application");
  Regex::Options bytes;
  bytes.allow_byte_escape = true;
  EXPECT_TRUE(compiled("a\\C", bytes).matches("a\xc3\xa9"));
  Regex::Options small;
  small.max_compiled_bytes = 64;
  EXPECT_FALSE(Regex::compile("(?:abcdefgh){1,20}", small, err));
  EXPECT_EQ(err.rfind("compiled pattern would use ", 0), 0u) << err;
  EXPECT_NE(err.find(" bytes, more than the limit of 64"), std::string::npos) << err;
}

// A runaway pattern fails with the same message whatever the options, instead of answering
// "no match".
TEST(Regex, MatchLimitIsAnError) {
  const std::string subject = std::string(40, 'a') + "b";
  for (const Regex::Options& opt : {Regex::Options{}, caseless(), dotall(), invalid_utf()}) {
    Regex re = compiled("(a+)+$", opt);
    try {
      re.matches(subject);
      ADD_FAILURE() << "expected the matching limit to stop the pattern";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "the regular expression /(a+)+$/ is too costly to match (match limit exceeded); simplify it");
    }
  }
}

// A match whose backtracking needs more than the engine's small stack still answers; only one
// beyond the per-thread stack fails, and with the limit's message. Each case runs on a fresh
// thread, as the pool's workers do.
TEST(Regex, DeepBacktrackingAnswersUpToTheStackLimit) {
  struct Case {
    size_t pairs;
    bool fits;
  };
  Regex re = compiled("^(?:(a)|b)*$");
  for (auto c : {Case{1000, true}, Case{30000, false}}) {
    std::string subject;
    for (size_t i = 0; i < c.pairs; ++i) subject += "ab";
    std::string outcome;
    std::thread([&] {
      try {
        bool found = re.matches(subject);
        auto groups = re.find_groups(subject);
        outcome = found && groups && (*groups)[0] == std::make_pair(size_t{0}, subject.size()) ? "match" : "no match";
      } catch (const Error& e) {
        outcome = e.message();
      }
    }).join();
    if (c.fits)
      EXPECT_EQ(outcome, "match") << c.pairs;
    else
      EXPECT_EQ(outcome, "the regular expression /^(?:(a)|b)*$/ is too costly to match (JIT stack limit reached); simplify it")
          << c.pairs;
  }
}

TEST(RegexEscape, EveryCharacterMatchesItself) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\xc3\xa9\xe6\x97\xa5";
  Regex re = compiled("^" + regex_escape(all) + "$");
  EXPECT_TRUE(re.matches(all));
  EXPECT_FALSE(re.matches("x" + all));
  EXPECT_EQ(regex_escape("a.b c\t"), "a\\.b c\\x{9}");
}

}  // namespace
}  // namespace norv::regex
