// The renderer and the note parser of the index read one note alike: the same wiki links, the
// same heading ids and block ids, the same tags left out; and notes shaped to hurt render whole.
#include <gtest/gtest.h>

#include <set>

#include "core/parse/note.hpp"
#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

namespace {

// The values of every id="..." in the HTML, in order.
std::vector<std::string> ids_of(const std::string& html) {
  std::vector<std::string> out;
  for (size_t at = html.find(" id=\""); at != std::string::npos; at = html.find(" id=\"", at + 1)) {
    size_t from = at + 5;
    out.push_back(html.substr(from, html.find('"', from) - from));
  }
  return out;
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Each note's wiki links, heading ids and block ids, as the index parses them and as the page
// shows them.
TEST(RenderReadings, IndexAndRendererReadOneNoteAlike) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> wiki;  // wiki link targets, in order
    std::vector<std::string> ids;   // heading and block ids, in order
  };
  const std::vector<Case> cases = {
      {"a comment holds no link", "a <!-- [[old]] --> b [[T]]\n", {"T"}, {}},
      {"a comment block holds no link", "<!--\n[[old]]\n-->\n\n[[T]]\n", {"T"}, {}},
      {"an HTML block holds no link", "<div>\n[[old]]\n</div>\n\n[[T]]\n", {"T"}, {}},
      {"an escaped bracket opens no link", "\\[[lit]] and [[T]]\n", {"T"}, {}},
      {"code in an alias", "[[T|the `Send` trait]]\n", {"T"}, {}},
      {"code around a link", "`[[x]]` [[T]]\n", {"T"}, {}},
      {"shell variables are no math", "Use $HOME with [[T]], then $PATH.\n", {"T"}, {}},
      {"an aliased link in a heading", "## With [[target|alias]] here\n", {"target"}, {"with-alias-here"}},
      {"a plain link in a heading", "## With [[target]] here\n", {"target"}, {"with-target-here"}},
      {"an aliased embed in a heading", "## With ![[pic.png|alias]] here\n", {"pic.png"}, {"with-picpng-here"}},
      {"equal headings", "# A\n# A\n# A-1\n# A\n", {}, {"a", "a-1", "a-1-1", "a-2"}},
      {"a block id on a tight item with a nested list", "- item ^id\n  - nested\n", {}, {"block-id"}},
      {"a block id on the nested item", "- item\n  - nested ^id\n", {}, {"block-id"}},
      {"a block id on a plain item", "- one ^a\n- two\n", {}, {"block-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVault v;
    const auto parsed = norv::parse::parse_md(c.text);
    std::vector<std::string> wiki, ids;
    for (const auto& l : parsed.links)
      if (l.kind != norv::types::LinkKind::Md) wiki.push_back(l.dst_path);
    EXPECT_EQ(wiki, c.wiki) << "index";
    for (const auto& h : parsed.headings) ids.push_back(h.slug);
    for (const auto& b : parsed.blocks) ids.push_back("block-" + b.block_id);
    EXPECT_EQ(ids, c.ids) << "index";
    const auto r = norv::render::to_html(c.text, v.host());
    wiki.clear();
    for (const auto& l : r.links)
      if (l.kind != norv::types::LinkKind::Md) wiki.push_back(l.dst_path);
    EXPECT_EQ(wiki, c.wiki) << "render: " << r.html;
    EXPECT_EQ(ids_of(r.html), c.ids) << r.html;
    EXPECT_EQ(r.html.find("^id"), std::string::npos) << r.html;
  }
}

// "<me@example.com>" is a link to the address, for the renderer and in the index.
TEST(RenderReadings, EmailAutolinkIsAMailtoLink) {
  FakeVault v;
  EXPECT_EQ(v.html("<me@example.com>"),
            "<p><a class=\"norv-link norv-external\" href=\"mailto:me@example.com\">me@example.com</a></p>");
  const auto parsed = norv::parse::parse_md("<me@example.com>\n");
  ASSERT_EQ(parsed.links.size(), 1u);
  EXPECT_EQ(parsed.links[0].dst_path, "mailto:me@example.com");
}

// A link reference definition's destination is no tag; a tag in the text still is.
TEST(RenderReadings, NoTagFromALinkReferenceDefinition) {
  const auto parsed = norv::parse::parse_md("See [the part][01] #real\n\n[01]: #cmdlet-resolution\n> [02]: #quoted\n");
  EXPECT_EQ(parsed.tags, std::vector<std::string>{"real"});
}

// Deep shapes render whole: every list level and every callout title up to the cap, the rest of
// a title line as text.
TEST(RenderReadings, DeepShapesRenderWhole) {
  FakeVault v;
  std::string lists;
  for (int i = 0; i < 3000; ++i) lists += "- ";
  const std::string l = v.html(lists + "x\n");
  EXPECT_EQ(count_of(l, "<ul class=\"norv-list\">"), 3000u);
  EXPECT_EQ(count_of(l, "</ul>"), 3000u);
  std::string callouts;
  for (int i = 0; i < 3000; ++i) callouts += "> [!note] ";
  const std::string c = v.html(callouts + "x\n");
  const size_t asides = count_of(c, "<aside");
  EXPECT_EQ(asides, count_of(c, "</aside>"));
  EXPECT_GE(asides, 2u);
  EXPECT_LE(asides, 10u);
  EXPECT_NE(c.find("&gt; [!note] &gt; [!note] x"), std::string::npos);
}

// Where the two readings used to part: a code span against math, tags in raw HTML, a Markdown
// link beside or around a wiki link, a picture in a heading. Both read the same links and ids,
// and the index reads no tag where it reads no link.
TEST(RenderReadings, CodeMathRawHtmlAndLinkShapes) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> links;  // kind and target, in order
    std::vector<std::string> tags;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"a code span binds tighter than math", "*$HOME/bin*, see [[Target]] and #mytag, then `$PATH` `x`\n",
       {"wiki Target"}, {"mytag"}, {}},
      {"math closes after a code span it holds", "$a `$` b$ #t [[T]]\n", {"wiki T"}, {"t"}, {}},
      {"math still hides a link and a tag", "$x [[no]] #no y$ [[T]]\n", {"wiki T"}, {}, {}},
      {"a comment holds no tag", "a <!-- #old [[old]] --> b #new\n", {}, {"new"}, {}},
      {"an HTML block holds no tag", "<div>\n#old\n</div>\n\n#new\n", {}, {"new"}, {}},
      {"a wiki link before parentheses", "[[SMTP]](E-Mail)\n", {"wiki SMTP"}, {}, {}},
      {"an embed before parentheses", "![[p.png]](E-Mail)\n", {"embed p.png"}, {}, {}},
      {"a wiki link in a link's text", "[a [[b]] c](x)\n", {"wiki b"}, {}, {}},
      {"an address in an alias", "[[q|see <https://x.example>]]\n", {"wiki q"}, {}, {}},
      {"a picture in a link's text", "[![[p.png]]](x) [![a](q.png)](y)\n", {"md x", "embed p.png", "md y", "embed q.png"}, {}, {}},
      {"an empty destination", "[text]() [x](<>)\n", {}, {}, {}},
      {"a picture in a heading", "## See ![my pic](img/pic.png) here\n", {"embed img/pic.png"}, {}, {"see-my-pic-here"}},
  };
  auto named = [](const std::vector<norv::types::LinkRef>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(std::string(norv::types::link_kind_name(l.kind)) + " " + l.dst_path);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVault v;
    const auto parsed = norv::parse::parse_md(c.text);
    EXPECT_EQ(named(parsed.links), c.links) << "index";
    EXPECT_EQ(parsed.tags, c.tags) << "index";
    std::vector<std::string> ids;
    for (const auto& h : parsed.headings) ids.push_back(h.slug);
    EXPECT_EQ(ids, c.ids) << "index";
    const auto r = norv::render::to_html(c.text, v.host());
    EXPECT_EQ(named(r.links), c.links) << "render: " << r.html;
    EXPECT_EQ(ids_of(r.html), c.ids) << r.html;
    EXPECT_EQ(count_of(r.html, "<a "), count_of(r.html, "</a>")) << r.html;
    // A link never holds a link.
    size_t depth = 0, deepest = 0;
    for (size_t at = r.html.find('<'); at != std::string::npos; at = r.html.find('<', at + 1)) {
      if (r.html.compare(at, 3, "<a ") == 0) deepest = std::max(deepest, ++depth);
      else if (r.html.compare(at, 4, "</a>") == 0 && depth) --depth;
    }
    EXPECT_LE(deepest, 1u) << r.html;
  }
  // A picture's text may hold a wiki link: the picture stays a picture.
  EXPECT_EQ(named(norv::parse::parse_md("![a [[b]] c](p.png)\n").links)[0], "embed p.png");
}
