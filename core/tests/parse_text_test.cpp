// The raw-text scanners: wiki links, tags, slugs and white space, link targets, skip ranges, block ids
// and the block each belongs to, and dates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/parse/text.hpp"

using namespace norv;
using namespace norv::parse;
using types::FmValue;
using types::LinkKind;

namespace {
std::string show(const std::optional<std::string>& o) { return o ? *o : "<none>"; }
}  // namespace

TEST(ParseText, WikiLinks) {
  struct Case { const char* in; const char* want; };
  // want: kind|path|anchor|alias per link, ";"-separated.
  for (auto c : {
           Case{"![[pic.png|200]]", "embed|pic.png|<none>|200;"},
           Case{"[[#Heading]]", "wiki||Heading|<none>;"},
           Case{"[[Note#^abc]]", "wiki|Note|^abc|<none>;"},
           Case{"[[Note#Part|Shown]]", "wiki|Note|Part|Shown;"},
           Case{"[[Note|Shown#x]]", "wiki|Note|<none>|Shown#x;"},
           Case{"[[a\\|b]]", "wiki|a|<none>|b;"},
           Case{"[[ a | ]]", "wiki|a|<none>|<none>;"},
           Case{"[[]] [[  ]] [[#]] [[|x]]", ""},
           Case{"[[[a]] [[b\n]] x![[c]]", "wiki|a|<none>|<none>;embed|c|<none>|<none>;"},
           // A lone "]" ends the inner text; only a backslash right before the first bar goes.
           Case{"[[a]b]] [[c]]] [[d]e]", "wiki|c|<none>|<none>;"},
           Case{"[[a\\\\|b]] [[c\\]] [[d|e\\|f]]", "wiki|a\\|<none>|b;wiki|c\\|<none>|<none>;wiki|d|<none>|e\\|f;"},
           Case{"[[\\|x]] [[a\rb]]", "wiki|a\rb|<none>|<none>;"},
       }) {
    std::vector<types::LinkRef> links;
    std::string s = c.in;
    wikilinks_in_text(s, 0, s.size(), {}, false, links);
    std::string got;
    for (auto& l : links)
      got += std::string(types::link_kind_name(l.kind)) + "|" + l.dst_path + "|" + show(l.anchor) + "|" + show(l.alias) + ";";
    EXPECT_EQ(got, c.want) << c.in;
  }
  std::string s = "`[[A]]` [[B]]";
  std::vector<types::LinkRef> links;
  wikilinks_in_text(s, 0, s.size(), {{0, 7}}, true, links);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].dst_path, "B");
  EXPECT_EQ(links[0].kind, LinkKind::Fm);
  EXPECT_EQ(links[0].b_start, 8u);
  EXPECT_EQ(links[0].b_end, 13u);
}

TEST(ParseText, Tags) {
  TagAcc acc;
  types::PropMap fm;
  fm["tags"] = FmValue::list({FmValue::text("Alpha"), FmValue::text("#beta"), FmValue::text("alpha")});
  fm["tag"] = FmValue::text("Gamma");
  frontmatter_tags(fm, acc);
  std::string body = "x #Beta";
  tags_in_text(body, 0, body.size(), {}, acc);
  EXPECT_EQ(acc.tags, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));

  struct Case { const char* in; std::vector<std::string> want; };
  for (auto c : {Case{"#project/alpha", {"project/alpha"}}, Case{"#tag-", {"tag"}}, Case{"a#b # x C#", {}},
                 Case{"#a#b", {"a"}}, Case{"#2024", {}}, Case{"\u3000#ü_x", {"ü_x"}}, Case{"#_x", {"_x"}}}) {
    TagAcc a;
    std::string s = c.in;
    tags_in_text(s, 0, s.size(), {}, a);
    EXPECT_EQ(a.tags, c.want) << c.in;
  }
  TagAcc a2;
  tags_of_value(FmValue::text("one, two three"), a2);
  tags_of_value(FmValue::number(2024), a2);
  EXPECT_EQ(a2.tags, (std::vector<std::string>{"one", "two", "three", "2024"}));
}

TEST(ParseText, SlugsAndWhitespace) {
  struct Case { const char* in; const char* want; };
  for (auto c : {Case{"Hello, World!", "hello-world"}, Case{" --Intro__ ", "intro"}, Case{"Step 1.5", "step-15"},
                 Case{"Q&A + Notes", "qa-notes"}, Case{"Ünïcode Ärger", "ünïcode-ärger"}, Case{"", "section"},
                 Case{"!!!", "section"}})
    EXPECT_EQ(slugify(c.in), c.want) << c.in;
  EXPECT_EQ(collapse_ws("  a \t b\u00a0\nc  "), "a b c");
}

TEST(ParseText, SplitTarget) {
  struct Case { const char* in; const char* path; std::optional<std::string> anchor; };
  for (auto c : {Case{"x-app:open#part", "x-app:open#part", std::nullopt}, Case{"//host/a#b", "//host/a#b", std::nullopt},
                 Case{"notes/a.md#Part 2", "notes/a.md", "Part 2"}, Case{"C:#x", "C:", "x"},
                 Case{"#top", "", "top"}, Case{" a.md# ", "a.md", std::nullopt}}) {
    auto t = split_target(c.in);
    EXPECT_EQ(t.path, c.path) << c.in;
    EXPECT_EQ(t.anchor, c.anchor) << c.in;
  }
}

TEST(ParseText, Ranges) {
  auto r = merge_ranges({{5, 9}, {0, 5}, {2, 3}});
  EXPECT_EQ(r, (RangeList{{0, 9}}));
  RangeList l = {{2, 4}, {10, 12}};
  EXPECT_FALSE(overlaps_any(l, 0, 2));
  EXPECT_TRUE(overlaps_any(l, 3, 5));
  EXPECT_FALSE(overlaps_any(l, 4, 10));
  EXPECT_TRUE(overlaps_any(l, 11, 20));
  EXPECT_FALSE(overlaps_any({}, 0, 100));
}

TEST(ParseText, BlockIds) {
  // A paragraph ending with an id, a table followed by an id line, an id with words after it.
  std::string s = "para one\npara two ^note-1\n\n|a|\n|-|\n|1|\n^tbl\n\nwords ^x more\n";
  size_t p_end = s.find("\n\n");
  size_t t_start = s.find("|a|");
  size_t t_end = s.find("^tbl");
  size_t w_start = s.find("words");
  std::vector<Range> blocks = {{0, p_end + 1}, {t_start, t_end}, {w_start, s.size()}};
  std::vector<types::BlockRef> out;
  block_ids_in_text(s, 0, {}, blocks, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].block_id, "note-1");
  EXPECT_EQ(out[0].b_start, 0u);
  EXPECT_EQ(out[0].b_end, s.find("^note-1") + 7);
  EXPECT_EQ(out[0].line_start, 1u);
  EXPECT_EQ(out[0].line_end, 2u);
  EXPECT_EQ(out[1].block_id, "tbl");
  EXPECT_EQ(out[1].b_start, t_start);
  EXPECT_EQ(out[1].b_end, t_end - 1);  // trailing line feed trimmed
  out.clear();
  block_ids_in_text(s, 0, {{0, s.size()}}, blocks, out);
  EXPECT_TRUE(out.empty());
}

TEST(ParseText, BlockIdsChooseTheirBlock) {
  // ^p ends a line of content, ^q stands alone, ^r ends a line again; the block lists come in
  // any order, as the walk may open them.
  const std::string s = "xx\nyy ^p\n\n^q\nzz ^r\n";
  struct Case { std::vector<Range> blocks; const char* want; };
  for (const auto& c : {
           // Innermost around ^p; before ^q the greatest end, and of equal ends the smallest start.
           Case{{{0, 9}, {3, 9}, {13, 19}}, "p 3-8 L2-2; q 0-8 L1-2; r 13-18 L5-5; "},
           // A block that ends before the id does not hold it, however late it starts.
           Case{{{13, 19}, {3, 9}, {5, 7}, {0, 19}}, "p 3-8 L2-2; q 3-8 L2-2; r 13-18 L5-5; "},
           Case{{{13, 19}}, "r 13-18 L5-5; "},
           Case{{{0, 3}, {10, 13}}, "q 0-2 L1-1; "},
           Case{{}, ""},
       }) {
    std::vector<types::BlockRef> out;
    block_ids_in_text(s, 0, {}, c.blocks, out);
    std::string got;
    for (const auto& b : out)
      got += b.block_id + " " + std::to_string(b.b_start) + "-" + std::to_string(b.b_end) + " L" +
             std::to_string(b.line_start) + "-" + std::to_string(b.line_end) + "; ";
    std::string label;
    for (const auto& r : c.blocks) label += "[" + std::to_string(r.first) + "," + std::to_string(r.second) + ") ";
    EXPECT_EQ(got, c.want) << label;
  }
}

TEST(ParseText, Dates) {
  struct Case { const char* in; std::vector<std::string> want; };  // "day@at/len"
  for (auto c : {Case{"on 2024-03-05", {"2024-03-05@/10"}}, Case{"2024-03-05.", {"2024-03-05@/10"}},
                 Case{"2024-03-05 14:00", {"2024-03-05@14:00/16"}}, Case{"x2024-03-05", {}},
                 Case{"2024-03-05x", {}}, Case{"2024-03-05 14:00pm", {}}, Case{"2024-03-05 25:99", {"2024-03-05@/16"}},
                 Case{"2024-02-30", {}}, Case{"2024-03-05T09:30:15", {"2024-03-05@09:30/16"}}}) {
    std::vector<types::DateRef> out;
    std::string s = c.in;
    dates_in_text(s, 0, {}, out);
    std::vector<std::string> got;
    for (auto& d : out) got.push_back(d.day + "@" + d.at.value_or("") + "/" + std::to_string(d.b_end - d.b_start));
    EXPECT_EQ(got, c.want) << c.in;
  }
  // A date is read from the text's own bytes, not from its start up to a terminator: a text
  // without one (a view into a buffer of exactly its size) ends where it ends.
  std::unique_ptr<char[]> bytes(new char[10]);
  std::memcpy(bytes.get(), "2024-03-05", 10);
  std::vector<types::DateRef> out;
  dates_in_text(std::string_view(bytes.get(), 10), 0, {}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].day, "2024-03-05");
}
