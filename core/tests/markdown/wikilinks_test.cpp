// The wiki-link scanner as code outside the parser calls it: where a link lies in a text, and
// its target and alias as written.
#include <gtest/gtest.h>

#include <string>

#include "core/markdown/wikilinks.hpp"

namespace {

using norv::markdown::find_wikilink;
using norv::markdown::wikilink_at;

// open-end|target|alias of each link, in text order; "-" stands for no pipe.
std::string all_links(std::string_view s) {
    std::string out;
    for (auto l = find_wikilink(s, 0); l; l = find_wikilink(s, l->end())) {
        out += std::to_string(l->open) + "-" + std::to_string(l->end()) + "|" + std::string(l->target(s)) + "|" +
               (l->has_pipe() ? std::string(l->alias(s)) : "-") + ";";
    }
    return out;
}

TEST(MarkdownWikiLinkScanner, FindsLinksLeftmostFirst) {
    struct Case {
        const char* in;
        const char* want;
    };
    for (auto c : {
             Case{"see [[Note]] and ![[pic.png|200]]", "4-12|Note|-;18-33|pic.png|200;"},
             Case{"[[a|b|c]]", "0-9|a|b|c;"},
             Case{"[[a\\|b]] [[a\\\\|b]] [[a\\]]", "0-8|a|b;9-18|a\\|b;19-25|a\\|-;"},
             Case{"[[]] [[|x]]", "0-4||-;5-11||x;"},
             Case{"[[[a]] [[b]c]] [[d\ne]] [[f", "1-6|a|-;"},
             Case{"[[a\rb]]", "0-7|a\rb|-;"},
         }) {
        EXPECT_EQ(all_links(c.in), c.want) << c.in;
    }
}

TEST(MarkdownWikiLinkScanner, LinkAtAPosition) {
    std::string_view s = "x [[a]] [[b]]";
    ASSERT_TRUE(wikilink_at(s, 2));
    EXPECT_EQ(wikilink_at(s, 2)->close, 5u);
    EXPECT_FALSE(wikilink_at(s, 0));
    EXPECT_FALSE(wikilink_at(s, 3));
    // The closing brackets must lie inside the text it is given.
    EXPECT_FALSE(wikilink_at(s.substr(0, 12), 8));
    EXPECT_FALSE(find_wikilink(s.substr(0, 12), 3));
    EXPECT_EQ(find_wikilink(s, 3)->open, 8u);
}

}  // namespace
