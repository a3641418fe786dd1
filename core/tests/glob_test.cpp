// Glob matching.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/glob/glob.hpp"

using norv::glob::Glob;

// Compiles glob patterns and matches them against paths, in a table of cases and in one costly
// match. The `lit` flag goes in as the first option and decides whether `*` and `?` may match a
// '/': `*.log` finds `deep/b.log` with it off and not with it on. Malformed patterns must give no
// glob and leave a message in `err`.
TEST(Glob, Modes) {
  struct Case { const char* pat; const char* path; bool lit; bool want; };
  for (auto c : {Case{"*.log", "deep/b.log", false, true}, Case{"*.log", "deep/b.log", true, false},
                 Case{"?", "/", false, true}, Case{"?", "/", true, false}, Case{"a/**", "a/b/c", true, true},
                 Case{"a/**", "a", true, false}, Case{"**/x", "x", true, true}, Case{"**/x", "p/q/x", true, true},
                 Case{"a/**/b", "a/b", true, true}, Case{"a/**/b", "a/x/y/b", true, true},
                 Case{"{a,b}.md", "b.md", true, true}, Case{"[a-c]x", "bx", true, true},
                 Case{"[!a]x", "ax", true, false}, Case{"\\*", "*", true, true}, Case{"\\*", "a", true, false},
                 Case{"A.md", "a.md", true, false}, Case{"caf\xC3\xA9?", "caf\xC3\xA9\xC3\xA9", true, true},
                 Case{"a.b", "axb", true, false}, Case{"(x)+", "(x)+", true, true}}) {
    std::string err;
    auto g = Glob::compile(c.pat, {c.lit}, &err);
    ASSERT_TRUE(g) << c.pat << ": " << err;
    EXPECT_EQ(g->is_match(c.path), c.want) << c.pat << " vs " << c.path << " lit=" << c.lit;
  }
  for (auto bad : {"[", "a{b", "{a,{b}}", "a\\"}) {
    std::string err;
    EXPECT_FALSE(Glob::compile(bad, {}, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

// A glob that backtracks without end fails with the matcher's message rather than "no match".
TEST(Glob, MatchLimitIsAnError) {
  std::string err;
  auto g = Glob::compile("*a*a*a*a*a*a*a*a*c", {}, &err);
  ASSERT_TRUE(g) << err;
  try {
    // Nine stars can share out the 200 a's in very many ways, and no split succeeds, because the
    // path's only c stands at its front and not at its end.
    g->is_match("c" + std::string(200, 'a'));
    ADD_FAILURE() << "expected the matching limit to stop the glob";
  } catch (const norv::Error& e) {
    EXPECT_NE(e.message().find("is too costly to match (match limit exceeded); simplify it"), std::string::npos)
        << e.message();
  }
}
