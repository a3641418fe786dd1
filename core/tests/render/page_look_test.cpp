// The page look read from explorer.json, and the note wrapper's attributes.
#include <gtest/gtest.h>

#include "core/render/render.hpp"
#include "core/style/page_look.hpp"

using namespace norv::style;

// Passes settings text and a note path to page_look_from, then judges the look by the attributes
// wrap_fragment writes for it. The attributes come in the order font, rule, width, whatever order
// the JSON uses. Input that cannot be used gives no look rather than an error.
TEST(PageLook, Entries) {
  struct Case {
    const char* json;
    const char* path;
    const char* wrapped;  // nullptr: no look
  };
  // One unknown value, such as wavy or the capitalised Full, discards the whole entry, while an
  // unknown key is ignored. A repeated key also discards it. An array is read by position as font,
  // rule and width, with null for unset and at most three items. A folder's entry does not reach
  // the notes inside it.
  for (auto c : std::vector<Case>{
           {"{\"pageStyle\": {\"a.md\": {}}}", "a.md", nullptr},
           {"{\"pageStyle\": {\"a.md\": {\"font\": \"mono\", \"extra\": 1}}}", "a.md", " data-prose=\"mono\""},
           {"{\"pageStyle\": {\"a.md\": {\"font\": \"mono\", \"rule\": \"wavy\"}}}", "a.md", nullptr},
           {"{\"pageStyle\": {\"a.md\": [\"serif\", null, \"full\"]}}", "a.md", " data-prose=\"serif\" data-width=\"full\""},
           {"{\"pageStyle\": {\"sub\": {\"font\": \"mono\"}}}", "sub/a.md", nullptr},
           {"{\"pageStyle\": {\"a.md\": {\"width\": \"Full\"}}}", "a.md", nullptr},
           {"{\"pageStyle\": {\"a.md\": {\"width\": \"full\", \"rule\": \"thick\", \"font\": \"sans\"}}}", "a.md",
            " data-prose=\"sans\" data-norv-rule=\"thick\" data-width=\"full\""},
           {"{\"pageStyle\": {\"a.md\": {\"font\": {\"serif\": null}}}}", "a.md", " data-prose=\"serif\""},
           {"{\"pageStyle\": {\"a.md\": {\"font\": \"mono\", \"font\": \"sans\"}}}", "a.md", nullptr},
           {"{\"pageStyle\": {\"a.md\": [\"serif\", \"line\", \"full\", \"x\"]}}", "a.md", nullptr},
           {"{\"pageStyle\": {\"a.md\": \"serif\"}}", "a.md", nullptr},
           {"{\"pageStyle\": [] }", "a.md", nullptr},
           {"not json", "a.md", nullptr},
       }) {
    auto look = page_look_from(c.json, c.path);
    if (!c.wrapped) {
      EXPECT_FALSE(look) << c.json;
      continue;
    }
    // This must stop the test, since the look is used next.
    ASSERT_TRUE(look) << c.json;
    EXPECT_EQ(norv::render::wrap_fragment("<p>x</p>", look),
              std::string("<article class=\"norv-note\"") + c.wrapped + "><p>x</p></article>")
        << c.json;
  }
  EXPECT_EQ(norv::render::wrap_fragment("", std::nullopt), "<article class=\"norv-note\"></article>");
}
