// Tests of base regular expressions: cases, flags, runaway patterns, the cache and templates.
#include "core/bases/regex.hpp"

#include <gtest/gtest.h>

#include "core/tests/bases/support.hpp"

namespace norv::bases {
namespace {

// Covers regular expressions from two sides. Most behaviour is checked by evaluating whole
// expressions through `Env` and comparing the shown result; flag handling, the cache and
// replacement templates are checked by calling their functions directly. The cache functions take
// no cache object, so its contents carry over between tests in one process, and the cache tests
// first push in enough entries to stop depending on what was there.
TEST(BasesRegex, Cases) {
  testing::Env env;
  struct Case {
    const char* src;
    const char* want;
  };
  const Case cases[] = {
      {"/b/.matches('abc')", "boolean:true"},
      {"/^b/.matches('abc')", "boolean:false"},
      {"/A/gim.matches('xa')", "boolean:true"},
      {"/A/I.matches('xa')", "boolean:false"},
      {"/a\\/b/.matches('a/b')", "boolean:true"},
      {"/^a.b$/s.matches('a\nb')", "boolean:true"},
      {"/^b$/m.matches('a\nb')", "boolean:true"},
      {"/\\bé/.matches('x é')", "boolean:true"},
      {"/x/.matches()", "boolean:false"},
      {"/(/.matches('x')", "error:Invalid regular expression: missing closing parenthesis"},
      {"/x/.foo()", "error:Cannot find function \"foo\" on type RegExp"},
      {"'a1b22c'.split(/\\d+/)", "list:a, b, c"},
      {"'1a1'.split(/\\d/).length", "number:3"},
      {"'1a1'.split(/\\d/)[0]", "string:"},
      {"'abc'.split(/x*/)", "list:, a, b, c, "},
      {"'a1b2c3'.split(/\\d/, 2)", "list:a, b"},
      {"'a'.split(/(/)", "error:Invalid regular expression: missing closing parenthesis"},
      {"'ab-cd'.replace(/(\\w+)-(\\w+)/, '$2-$1')", "string:cd-ab"},
      {"'ab'.replace(/a/, '$$5')", "string:$5b"},
      {"'ab'.replace(/a/, '[$$5]')", "string:[$5]b"},
      {"'ab'.replace(/a/, '[$x]')", "string:[$x]b"},
      {"'ab'.replace(/a/, '[$&$0]')", "string:[aa]b"},
      {"'ab'.replace(/(?<user>a)/, '[$<user>]')", "string:[a]b"},
      {"'ab'.replace(/(?<user>a)/, '[$<nobody>]')", "string:[]b"},
      {"'ab'.replace(/(a)/, '[$<user')", "string:[b"},
      {"'ab'.replace(/(a)/, '[$12]')", "string:[]b"},
      {"'ab'.replace(/(a)/, '[$123]')", "string:[3]b"},
      {"'ab'.replace(/(a)|(z)/, '[$2]')", "string:[]b"},
      {"'ab'.replace(/a/, '${0}')", "string:${0}b"},
      {"'ab'.replace(/a/, 'x$')", "string:x$b"},
      {"'aaa'.replace(/a/, 'b')", "string:baa"},
      {"'aaa'.replace(/a/g, 'b')", "string:bbb"},
      {"'abc'.replace(/x*/g, '-')", "string:-a-b-c-"},
      {"'a(b'.replace(/(/, '')", "error:Invalid regular expression: missing closing parenthesis"},
  };
  for (const auto& c : cases) EXPECT_EQ(env.eval_show(c.src), c.want) << c.src;
}

TEST(BasesRegex, FlagsBecomeOneInlineGroup) {
  auto a = compile_regex("x", "gim");
  auto b = compile_regex("x", "mi");
  ASSERT_TRUE(std::holds_alternative<regex::Regex>(a));
  // `g` adds nothing to the pattern, and the other flags come out in a fixed order, so "gim" and
  // "mi" give the same text.
  EXPECT_EQ(std::get<regex::Regex>(a).pattern(), "(?im)x");
  EXPECT_EQ(std::get<regex::Regex>(b).pattern(), "(?im)x");
  // An escaped slash loses its backslash, while `\d` must keep it to remain a digit class.
  EXPECT_EQ(std::get<regex::Regex>(compile_regex("a\\/b\\d", "")).pattern(), "a/b\\d");
  // A backslash at the very end is kept, and the engine refuses it.
  EXPECT_TRUE(std::holds_alternative<std::string>(compile_regex("a\\", "")));
}

TEST(BasesRegex, CatastrophicPatternsStopAtTheLimits) {
  testing::Env env;
  // The final `!` keeps `$` from matching, so a backtracking engine tries the many ways of
  // splitting 40 letters between the two nested repeats until a limit stops it.
  std::string src = "/(a+)+$/.matches('" + std::string(40, 'a') + "!')";
  EXPECT_EQ(env.eval_show(src), "error:the regular expression /(a+)+$/ is too costly to match (match limit exceeded); simplify it");
  // The cut at 40 characters ends right after "is", leaving the exact limit that was hit out of
  // the comparison.
  EXPECT_EQ(env.eval_show("'" + std::string(40, 'a') + "!'.replace(/(a+)+$/g, 'x')").substr(0, 40), "error:the regular expression /(a+)+$/ is");
}

TEST(BasesRegex, CacheIsBoundedAndKeepsInvalidResults) {
  for (size_t i = 0; i < kRegexCacheEntries * 3; ++i) compile_cached("p" + std::to_string(i), "");
  EXPECT_EQ(regex_cache_size(), kRegexCacheEntries);
  auto first = compile_cached("(", "");
  auto again = compile_cached("(", "");
  // Equal pointers prove a cache hit. `first` keeps its object alive, so a new one could not reuse
  // the address by chance.
  EXPECT_EQ(first.get(), again.get()) << "an invalid pattern is not compiled again";
  EXPECT_TRUE(std::holds_alternative<std::string>(*first));
  // Recently used entries stay while others come and go.
  auto keep = compile_cached("keep", "");
  for (size_t i = 0; i < kRegexCacheEntries - 2; ++i) {
    compile_cached("q" + std::to_string(i), "");
    compile_cached("keep", "");
  }
  EXPECT_EQ(compile_cached("keep", "").get(), keep.get());
}

TEST(BasesRegex, CacheKeepsToItsByteBudget) {
  // Patterns are formula values and may be megabytes long; the cache holds them by weight, not
  // only by count, and the newest entries are the ones kept. (A leading ")" makes each one fail
  // at once, so the test spends no time compiling.)
  const size_t big = size_t(4) << 20;
  std::shared_ptr<const Compiled> last;
  std::string last_pattern;
  // Each pattern is a little over 4 MiB and the number makes it distinct, so the loop offers more
  // than 320 MiB in total.
  for (size_t i = 0; i < 80; ++i) {
    last_pattern = ")" + std::to_string(i) + std::string(big, 'a');
    last = compile_cached(last_pattern, "");
    EXPECT_LE(regex_cache_bytes(), kRegexCacheBytes) << i;
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(*last));
  EXPECT_LT(regex_cache_size(), 80u);
  // Together with the count below 80, this shows that old entries were dropped without emptying
  // the cache.
  EXPECT_GT(regex_cache_bytes(), kRegexCacheBytes / 2);
  EXPECT_EQ(compile_cached(last_pattern, "").get(), last.get()) << "the newest pattern stays";
  for (size_t i = 0; i < kRegexCacheEntries; ++i) compile_cached("small" + std::to_string(i), "");
  // Below 16 MiB, at most three of the heavy patterns could still be held.
  EXPECT_LT(regex_cache_bytes(), size_t(16) << 20) << "small patterns push the heavy ones out";
}

TEST(TranslateTemplate, Pieces) {
  using K = TemplatePiece::Kind;
  // `$$` joins the literal around it, and so do an unknown `$x` and a final `$`. `$&` is group 0.
  // Group 12 is accepted here because the function sees the template but not the pattern.
  EXPECT_EQ(translate_template("a$$b$&$1$12$<n>$x$"),
            (std::vector<TemplatePiece>{{K::Literal, "a$b", 0}, {K::Group, "", 0}, {K::Group, "", 1}, {K::Group, "", 12},
                                        {K::Named, "n", 0}, {K::Literal, "$x$", 0}}));
}

}  // namespace
}  // namespace norv::bases
