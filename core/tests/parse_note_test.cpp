// Parsing notes for the index: Markdown frontmatter, titles, headings, links, code and math, tasks and
// block ids; `.table` files; HTML notes; and a large note read the same as a small one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parse/html_note.hpp"
#include "core/parse/note.hpp"

using namespace norv;
using types::LinkKind;
using types::ParsedNote;

namespace {
// Feeds short texts to the Markdown, `.table` and HTML parsers and compares the fields of
// ParsedNote with exact values. Links and tags are first flattened into one string, so a single
// comparison covers their order, number and parts, with "-" for an anchor or alias that is not
// set. Byte positions count from the start of the whole text, frontmatter included, and ends are
// exclusive. The last test parses one text with and without a long filler and expects the same
// items from the part before it.
std::string links_of(const ParsedNote& n) {
  std::string out;
  for (auto& l : n.links)
    out += std::string(types::link_kind_name(l.kind)) + ":" + l.dst_path + "#" + l.anchor.value_or("-") + "|" +
           l.alias.value_or("-") + ";";
  return out;
}
std::string tags_of(const ParsedNote& n) {
  std::string out;
  for (auto& t : n.tags) out += t + ";";
  return out;
}
}  // namespace

TEST(ParseMd, FrontmatterAndTitle) {
  auto plain = parse::parse_md("# Hi\n");
  EXPECT_EQ(plain.body_start, 0u);
  EXPECT_TRUE(plain.fm.empty());
  EXPECT_TRUE(plain.fm_ok);
  EXPECT_EQ(plain.title, "Hi");

  // The unclosed bracket makes the YAML invalid, so no field survives and the title falls back to
  // the heading. The link inside the broken block must still be found, and the text after the
  // closing --- is parsed as usual.
  std::string broken = "---\ntitle: [x\nrelated: \"[[Other]]\"\n---\n# Head\n#tag [[Body]]\n";
  auto b = parse::parse_md(broken);
  EXPECT_FALSE(b.fm_ok);
  EXPECT_TRUE(b.fm_error);
  EXPECT_TRUE(b.fm.empty());
  EXPECT_EQ(b.title, "Head");
  EXPECT_EQ(links_of(b), "fm:Other#-|-;wiki:Body#-|-;");
  EXPECT_EQ(tags_of(b), "tag;");

  struct Case { const char* text; std::optional<std::string> title; };
  // A frontmatter title beats a heading; without one, the first level-one heading is taken even
  // after a level-two heading; with neither, the title stays unset.
  for (auto c : {Case{"---\ntitle: Plan\n---\n# Other\n", "Plan"}, Case{"## A\n# B\n", "B"}, Case{"## A\ntext\n", std::nullopt}})
    EXPECT_EQ(parse::parse_md(c.text).title, c.title) << c.text;
}

TEST(ParseMd, Headings) {
  // The repeated "Intro" gets the suffix -1, "!!!" leaves nothing to build a slug from and becomes
  // "section", and code marks drop out of the text and slug.
  auto n = parse::parse_md("# Intro\r\n## Intro\n# !!!\n## With `code` x\n");
  ASSERT_EQ(n.headings.size(), 4u);
  EXPECT_EQ(n.headings[0].slug, "intro");
  EXPECT_EQ(n.headings[0].b_end, 7u);  // before the CR LF
  EXPECT_EQ(n.headings[1].slug, "intro-1");
  EXPECT_EQ(n.headings[2].slug, "section");
  EXPECT_EQ(n.headings[3].text, "With code x");
  EXPECT_EQ(n.headings[3].slug, "with-code-x");
}

TEST(ParseMd, Links) {
  struct Case { const char* text; const char* want; };
  for (auto c : {Case{"[Docs](notes/guide.md#setup)", "md:notes/guide.md#setup|Docs;"},
                 Case{"![Chart](img/c.png)", "embed:img/c.png#-|Chart;"}, Case{"[x](#top)", "md:#top|x;"},
                 Case{"[x]()", ""}, Case{"[site](https://example.com/a#b)", "md:https://example.com/a#b#-|site;"},
                 Case{"see [[Note|Shown]] and ![[pic.png]]", "wiki:Note#-|Shown;embed:pic.png#-|-;"},
                 // Markdown destinations are stored with their percent escapes decoded; wiki links
                 // and external addresses as written.
                 Case{"[x](My%20Note.md#Some%20Part) ![p](<img/a%20b.png>)", "md:My Note.md#Some Part|x;embed:img/a b.png#-|p;"},
                 Case{"[x](Bad%FF.md) [[My%20Note]]", "md:Bad%FF.md#-|x;wiki:My%20Note#-|-;"},
                 Case{"[x](https://h/a%20b)", "md:https://h/a%20b#-|x;"}})
    EXPECT_EQ(links_of(parse::parse_md(c.text)), c.want) << c.text;
}

TEST(ParseMd, CodeAndMath) {
  // The dollar signs are prices. If they were paired as math, #cheap would be hidden inside the
  // formula, as [[Hidden]] is in the next case.
  auto m = parse::parse_md("$5 and #cheap for $10\n");
  EXPECT_EQ(tags_of(m), "cheap;");
  auto skip = parse::parse_md("$x [[Hidden]]$ and #seen\n");
  EXPECT_EQ(links_of(skip), "");
  EXPECT_EQ(tags_of(skip), "seen;");
  auto code = parse::parse_md("```\n#tag [[Note]] ^id 2024-01-02\n```\n");
  EXPECT_EQ(tags_of(code), "");
  EXPECT_EQ(links_of(code), "");
  EXPECT_TRUE(code.blocks.empty());
  EXPECT_TRUE(code.dates.empty());
  // Code yields no tags, links, ids or dates, but its words stay in the body, without the "#" and
  // the link brackets.
  EXPECT_EQ(code.body, "tag Note ^id 2024-01-02");
}

TEST(ParseMd, TasksBodyAndBlocks) {
  auto n = parse::parse_md("- [ ] one\n- [x] two ^b1\n\nSee [[folder/Note#Part]] and [[X|Shown]].\n");
  EXPECT_EQ(n.tasks_total, 2u);
  EXPECT_EQ(n.tasks_done, 1u);
  // A link with no alias adds its target, with "/" and "#" turned into spaces; one with an alias
  // adds only the alias. Task markers go, while the block id stays.
  EXPECT_EQ(n.body, "one\ntwo ^b1\nSee folder Note Part and Shown.");
  ASSERT_EQ(n.blocks.size(), 1u);
  EXPECT_EQ(n.blocks[0].block_id, "b1");
  auto h = parse::parse_md("<div>\n<p>R&amp;D</p>\n<ul><li>item</li></ul>\n</div>\n\nafter\n");
  EXPECT_EQ(h.body, "R&D\nitem\nafter");
}

TEST(ParseMd, BlockIds) {
  struct Case { const char* text; const char* want; };
  // Each result reads id, start-end bytes, then lines. In the first case "para one" and its
  // newline take 9 bytes and "para two ^note-1" takes 16, giving 0-25: the id counts, the last
  // newline does not.
  for (auto c : {
           Case{"para one\npara two ^note-1\n", "note-1 0-25 L1-2; "},
           // A line of only the id after a table names the table, not the paragraph before it.
           Case{"p\n\n|a|\n|-|\n|1|\n^tbl\n", "tbl 3-14 L3-5; "},
           Case{"|a|\n|-|\n^tbl\n|3|\n", "tbl 0-7 L1-2; "},
           Case{"> |a|\n> |-|\n> ^tbl\n", "tbl 0-11 L1-2; "},
           Case{"|a|\r\n|-|\r\n^tbl\r\n", "tbl 0-8 L1-2; "},
           Case{"---\nk: v\n---\n|a|\n|-|\n^tbl\n", "tbl 13-20 L4-5; "},
           // An id ending the last row names the table too; a caret right after ">" is no id.
           Case{"|a|\n|-|\n| x ^c\n", "c 0-14 L1-3; "},
           Case{"|a|\n|-|\n>^tbl\n", ""},
           Case{"- a\n- b\n\n^l\n", "l 0-7 L1-2; "},
           Case{"- a\n  - b ^x\n", "x 4-12 L2-2; "},
           Case{"a ^1\nb ^2\n", "1 0-4 L1-1; 2 0-9 L1-2; "},
       }) {
    std::string got;
    for (const auto& b : parse::parse_md(c.text).blocks)
      got += b.block_id + " " + std::to_string(b.b_start) + "-" + std::to_string(b.b_end) + " L" +
             std::to_string(b.line_start) + "-" + std::to_string(b.line_end) + "; ";
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ParseTable, TitleAndErrors) {
  auto t = parse::parse_table("\n\nname: Tasks\nfrom: md\n");
  EXPECT_EQ(t.title, "Tasks");
  EXPECT_EQ(t.body, "name: Tasks\nfrom: md");
  auto bad = parse::parse_table("a: [1\n");
  EXPECT_FALSE(bad.fm_ok);
  ASSERT_TRUE(bad.fm_error);
  EXPECT_NE(bad.fm_error->find(" at byte "), std::string::npos) << *bad.fm_error;
  EXPECT_NE(bad.fm_error->find(" column "), std::string::npos) << *bad.fm_error;
  // These kinds yield nothing even from text that looks like a note, and fm_ok stays true so that
  // they do not count as broken.
  for (auto k : {types::Kind::Asset, types::Kind::Config}) {
    auto e = parse::parse(k, "# x [[y]]");
    EXPECT_TRUE(e.body.empty() && e.links.empty() && e.fm_ok);
  }
  // A workbook arrives as the text of its cells: kept whole, with nothing parsed out of it.
  auto w = parse::parse(types::Kind::Workbook, "# x [[y]]");
  EXPECT_TRUE(w.body == "# x [[y]]" && w.links.empty() && w.headings.empty() && !w.title && w.fm_ok);
}

TEST(ParseHtml, Cases) {
  std::string fm = "<!--\n---\ntitle: Hello\nrel: \"[[Other]]\"\n---\n-->\n<h1>Big</h1>";
  auto a = parse::html::parse_html(fm);
  EXPECT_EQ(a.title, "Hello");
  EXPECT_TRUE(a.fm_ok);
  EXPECT_EQ(a.body_start, fm.find("<h1>"));
  EXPECT_EQ(links_of(a), "fm:Other#-|-;");

  // In HTML, frontmatter counts only inside a leading comment; a bare --- block is plain content.
  auto no_comment = parse::html::parse_html("---\ntitle: Hello\n---\n<p>x</p>");
  EXPECT_TRUE(no_comment.fm.empty());
  EXPECT_EQ(no_comment.body_start, 0u);

  EXPECT_EQ(parse::html::parse_html("<!--\n---\ntitle: Note\n---\n-->\n<title>Page</title>").title, "Note");
  EXPECT_EQ(parse::html::parse_html("<title>Page</title><h1>H</h1>").title, "Page");
  // Unlike a Markdown heading, an h1 is never taken as the title.
  EXPECT_EQ(parse::html::parse_html("<h1>H</h1>").title, std::nullopt);

  std::string hs = "<h2>A <span>B</span></h2>";
  auto h = parse::html::parse_html(hs);
  ASSERT_EQ(h.headings.size(), 1u);
  EXPECT_EQ(h.headings[0].text, "A B");
  EXPECT_EQ(h.headings[0].b_start, 0u);
  EXPECT_EQ(h.headings[0].b_end, hs.size());
  // The h1 is never closed before the h2 opens, so it is dropped and only the h2 remains.
  auto two = parse::html::parse_html("<h1>x<h2>y</h2>");
  ASSERT_EQ(two.headings.size(), 1u);
  EXPECT_EQ(two.headings[0].level, 2);

  // A data: address and a blank href give no link, and the text of an anchor is not kept as its
  // alias.
  auto l = parse::html::parse_html("<a href=\"notes/a.html#part\">x</a><img src=\"data:abc\"><a href=\"  \">y</a>");
  EXPECT_EQ(links_of(l), "md:notes/a.html#part|-;");
  // Paragraphs are split by a newline, but an inline span adds no space, hence "oneline". Script
  // text reaches neither the body nor the tags.
  auto body = parse::html::parse_html("<p>R&amp;D #tag</p><p>two <span>one</span>line</p><script>#no</script>");
  EXPECT_EQ(body.body, "R&D #tag\ntwo oneline");
  EXPECT_EQ(tags_of(body), "tag;");
}


// A note too large to keep whole while it is read goes out a block at a time, a long list an
// item at a time: what it yields must be what the same text yields in a small note, with
// references and footnotes defined after a megabyte of text still found.
TEST(ParseMd, LargeNoteReadsAsTheSameTextInASmallOne) {
  const std::string head =
      "# Title\n\n"
      "- item one [[a]] ^one\n"
      "- [ ] task two [link][ref] 2026-12-28\n"
      "- [x] done three[^f] #tag\n"
      "  - nested [[b#Sec|alias]] ^nested\n"
      "\n"
      "- loose now ![[c.png]]\n\n"
      "^listid\n\n"
      "Para [other][ref] #second ^para\n\n";
  const std::string defs = "[ref]: /r.md\n[^f]: note\n";
  std::string filler;
  while (filler.size() < (std::size_t{1} << 20) + 4096) filler += "word abc 1234\nmore words here\n\n";
  const ParsedNote small = parse::parse_md(head + defs);
  const ParsedNote large = parse::parse_md(head + filler + defs);
  // Keeps the items that end within head, where offsets are the same in both texts; the filler
  // shifts whatever comes later. The list is taken by value, so the notes themselves stay whole.
  auto within = [&](auto items) {
    std::erase_if(items, [&](const auto& x) { return x.b_end > head.size(); });
    return items;
  };
  EXPECT_EQ(within(large.headings), within(small.headings));
  EXPECT_EQ(within(large.links), within(small.links));
  EXPECT_EQ(within(large.blocks), within(small.blocks));
  EXPECT_EQ(within(large.dates), within(small.dates));
  // The filler holds no tags or tasks, so these can be compared whole.
  EXPECT_EQ(large.tags, small.tags);
  EXPECT_EQ(large.tasks_total, small.tasks_total);
  EXPECT_EQ(large.tasks_done, small.tasks_done);
  // Two empty lists would also compare equal, so these make sure that something was compared.
  EXPECT_FALSE(within(small.blocks).empty());
  EXPECT_FALSE(within(small.links).empty());
  const std::size_t body_head = small.body.find("Para");
  ASSERT_NE(body_head, std::string::npos);
  EXPECT_EQ(large.body.substr(0, body_head), small.body.substr(0, body_head));
}
