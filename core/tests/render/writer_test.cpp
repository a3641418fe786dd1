// The Markdown writer: the worked example, escaping, paragraphs, headings, lists, tables,
// code, math, highlights and footnotes, each as the exact HTML written.
#include <gtest/gtest.h>

#include "core/html/escape.hpp"
#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

// Renders small Markdown notes against a FakeVault and compares the HTML that comes out. Tables of
// input and expected output carry the bulk of the checks; a row that fails prints its input or its
// name. FakeVault supplies the files and the stored drawing that a note can refer to, and its
// html() gives the markup alone. Where the title or the links matter, a test calls to_html itself
// with v.host(), because those come back beside the markup. The last test uses very long lines,
// where the cost of scanning would show.
TEST(RenderWriter, WorkedExample) {
  FakeVault v;
  v.files["Other.md"] = "x";
  auto r = norv::render::to_html("---\ntitle: Plan\n---\n# Intro\n\nSome *text* with ==mark== and [[Other]].\n\n- [x] done ^t1\n",
                                 v.host());
  // The whole string is compared, so stray whitespace between blocks fails too. The marker ^t1
  // leaves the text and becomes the id block-t1 on the list item.
  EXPECT_EQ(r.html,
            "<h1 id=\"intro\">Intro</h1><p>Some <em>text</em> with <mark>mark</mark> and <a class=\"norv-link\" "
            "href=\"Other.html\" data-target=\"Other\">Other</a>.</p><ul class=\"norv-list norv-tasks\"><li "
            "class=\"norv-task\" id=\"block-t1\"><input type=\"checkbox\" disabled checked> done</li></ul>");
  EXPECT_EQ(r.title, "Plan");
  // The assertion stops the test here when no link was collected, since links[0] would then be out
  // of range.
  ASSERT_EQ(r.links.size(), 1u);
  // The recorded target is the text inside the brackets, without the .md of the file or the .html
  // of the href.
  EXPECT_EQ(r.links[0].dst_path, "Other");
  EXPECT_EQ(r.links[0].kind, norv::types::LinkKind::Wiki);
}

TEST(RenderWriter, Escaping) {
  std::string a, t;
  // Both functions append to the string they are given, so a and t start out empty. Quotes are
  // replaced in the attribute form only; the text form leaves them as they are.
  norv::render::push_attr_escaped(a, "a\"b'c<d>&");
  norv::render::push_text_escaped(t, "a\"b'c<d>&");
  EXPECT_EQ(a, "a&quot;b&#39;c&lt;d&gt;&amp;");
  EXPECT_EQ(t, "a\"b'c&lt;d&gt;&amp;");
  EXPECT_EQ(norv::html::attr_escaped("a\"b'c<d>&"), a);  // the string form escapes alike
}

TEST(RenderWriter, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A highlight has to close inside the element where it opened: in "==a **b== c**" the second ==
  // lies within the strong text, so both stay text, while "==a *b* c==" wraps a whole element and
  // is marked. Ids must be unique, so the second "## Intro" becomes intro-1, and a heading without
  // letters or digits falls back to section. Two references to one footnote share the number 1.
  for (auto c : std::vector<Case>{
           {"---\ntitle: x\n---\n", ""},
           {"==mark==", "<p><mark>mark</mark></p>"},
           {"== no==", "<p>== no==</p>"},
           {"===x===", "<p>===x===</p>"},
           {"a ==b", "<p>a ==b</p>"},
           {"==a\nb==", "<p>==a\nb==</p>"},
           {"`==x==`", "<p><code class=\"norv-code-inline\">==x==</code></p>"},
           {"==a **b== c**", "<p>==a <strong>b== c</strong></p>"},
           {"*x ==a* b==", "<p><em>x ==a</em> b==</p>"},
           {"==a *b* c==", "<p><mark>a <em>b</em> c</mark></p>"},
           {"costs $5 and $6", "<p>costs $5 and $6</p>"},
           {"$$x^2$$", "<div class=\"norv-math-block\" data-tex=\"x^2\">x^2</div>"},
           {"a $$x$$ b", "<p>a <span class=\"norv-math-block\" data-tex=\"x\">x</span> b</p>"},
           {"Text ^abc", "<p id=\"block-abc\">Text</p>"},
           {"^abc", "<p>^abc</p>"},
           {"x^abc", "<p>x^abc</p>"},
           {"Text ^a.b", "<p>Text ^a.b</p>"},
           {"## Intro\n\n## Intro", "<h2 id=\"intro\">Intro</h2><h2 id=\"intro-1\">Intro</h2>"},
           {"# ?!", "<h1 id=\"section\">?!</h1>"},
           {"# ==Big== news", "<h1 id=\"big-news\"><mark>Big</mark> news</h1>"},
           {"# Head ^abc", "<h1 id=\"head-abc\">Head ^abc</h1>"},
           {"- [ ] a", "<ul class=\"norv-list norv-tasks\"><li class=\"norv-task\"><input type=\"checkbox\" disabled> a</li></ul>"},
           {"- a\n  - [ ] b", "<ul class=\"norv-list\"><li>a<ul class=\"norv-list norv-tasks\"><li class=\"norv-task\"><input "
                              "type=\"checkbox\" disabled> b</li></ul></li></ul>"},
           {"1. a", "<ol class=\"norv-list\"><li>a</li></ol>"},
           {"3. a", "<ol class=\"norv-list\" start=\"3\"><li>a</li></ol>"},
           {"| a |\n| - |", "<table class=\"norv-table\"><thead><tr><th>a</th></tr></thead><tbody></tbody></table>"},
           {"| a | b |\n| :- | -: |\n| 1 | 2 |",
            "<table class=\"norv-table\"><thead><tr><th style=\"text-align:left\">a</th><th style=\"text-align:right\">b</th>"
            "</tr></thead><tbody><tr><td style=\"text-align:left\">1</td><td style=\"text-align:right\">2</td></tr></tbody></table>"},
           {"```Mermaid\nx\n```", "<pre class=\"norv-code\"><code class=\"language-Mermaid\">x\n</code></pre>"},
           {"```\na<b\n```", "<pre class=\"norv-code\"><code>a&lt;b\n</code></pre>"},
           {"    code", "<pre class=\"norv-code\"><code>code\n</code></pre>"},
           {"a[^n] b[^n]\n\n[^n]: note",
            "<p>a<sup class=\"norv-footnote-ref\" id=\"fnref-1\"><a href=\"#fn-1\">1</a></sup> b<sup class=\"norv-footnote-ref\" "
            "id=\"fnref-1\"><a href=\"#fn-1\">1</a></sup></p><div class=\"norv-footnote\" id=\"fn-1\"><a "
            "class=\"norv-footnote-backref\" href=\"#fnref-1\">1</a><p>note</p></div>"},
           {"a  \nb\nc", "<p>a<br>b\nc</p>"},
           {"***", "<hr class=\"norv-hr\">"},
           {"> q", "<blockquote class=\"norv-quote\"><p>q</p></blockquote>"},
           {"~~x~~ &amp; y", "<p><del>x</del> &amp; y</p>"},
           {"<div>top</div>", "<div>top</div>"},
       })
    EXPECT_EQ(FakeVault().html(c.in), c.want) << c.in;
}

// The block the property reader takes as frontmatter is the block the writer skips, whatever
// its first line or line ends; a block it does not take is body text.
TEST(RenderWriter, FrontmatterIsTheBlockThePropertiesAreReadFrom) {
  struct Case {
    const char* name;
    const char* in;
    const char* html;
    // No value means the render must report no title at all, which differs from an empty one.
    std::optional<std::string> title;
  };
  // When the block is not taken, its dashes are ordinary Markdown: a leading --- becomes a rule.
  // After a byte-order mark the first --- is plain text, and the second one underlines the lines
  // above it into a level-two heading, which gives no title.
  for (auto c : std::vector<Case>{
           {"empty line after the opening", "---\n\ntitle: X\n---\nBody\n", "<p>Body</p>", "X"},
           {"CRLF with an empty line", "---\r\n\r\ntitle: X\r\n---\r\nBody\r\n", "<p>Body</p>", "X"},
           {"spaces after the closing line", "---\ntitle: X\n---  \nBody\n", "<p>Body</p>", "X"},
           {"empty block", "---\n---\nBody\n", "<p>Body</p>", std::nullopt},
           {"dots close no block", "---\ntitle: X\n...\nBody\n", "<hr class=\"norv-hr\"><p>title: X\n...\nBody</p>",
            std::nullopt},
           {"byte-order mark before the opening", "\xEF\xBB\xBF---\ntitle: X\n---\nBody\n",
            "<h2 id=\"title-x\">\xEF\xBB\xBF---\ntitle: X</h2><p>Body</p>", std::nullopt},
           {"unclosed", "---\n\ntitle: X\n", "<hr class=\"norv-hr\"><p>title: X</p>", std::nullopt},
       }) {
    FakeVault v;
    auto r = norv::render::to_html(c.in, v.host());
    EXPECT_EQ(r.html, c.html) << c.name;
    EXPECT_EQ(r.title, c.title) << c.name;
  }
}

TEST(RenderWriter, Titles) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  // The frontmatter title wins, but one made of spaces counts as missing and the first level-one
  // heading is used. A level-two heading never stands in for it.
  for (auto c : std::vector<Case>{
           {"---\ntitle: Only\n---\n", "Only"},
           {"---\ntitle: \"   \"\n---\n# Intro\n", "Intro"},
           {"## Two\n", std::nullopt},
           {"# First\n\n# Second\n", "First"},
       }) {
    FakeVault v;
    EXPECT_EQ(norv::render::to_html(c.in, v.host()).title, c.want) << c.in;
  }
}

TEST(RenderWriter, Fences) {
  FakeVault v;
  std::string mermaid = v.html("```mermaid\ngraph TD\n```");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // stops at "diagram-" because the rest of that id is not pinned here.
  EXPECT_EQ(mermaid.rfind("<norv-diagram class=\"norv-diagram\" data-kind=\"graph\" data-state=\"unrendered\" role=\"img\" "
                          "aria-label=\"Diagram: graph\" aria-describedby=\"diagram-",
                          0),
            0u)
      << mermaid;
  EXPECT_NE(mermaid.find("<details class=\"norv-diagram-src\""), std::string::npos);
  // Without a drawing the source section is open, so the reader sees the diagram's text at once.
  EXPECT_NE(mermaid.find(" open><summary>Diagram source</summary><pre class=\"norv-code\"><code class=\"language-mermaid\">graph TD\n"
                         "</code></pre></details></norv-diagram>"),
            std::string::npos);
  // From here on the vault has a drawing, so the same fence now renders as ready.
  v.drawing = norv::render::CachedDiagram{"<svg>L</svg>", "", 640, 1.5};
  std::string ready = v.html("```mermaid\ngraph TD\n```");
  EXPECT_NE(ready.find("data-state=\"ready\""), std::string::npos);
  // The two numbers go into the ratio as given: 640 without decimals, 1.5 with its fraction.
  EXPECT_NE(ready.find("style=\"--norv-diagram-ratio:640 / 1.5\">"), std::string::npos);
  // The one SVG supplied also fills the dark element, which is hidden from assistive technology.
  EXPECT_NE(ready.find("norv-diagram-dark\" aria-hidden=\"true\"><svg>L</svg></div>"), std::string::npos);
  // The chart cannot be built from this source, so a notice and the source itself are written. The
  // language class is only the part of the fence's info before the comma.
  std::string chart = v.html("```chart,compact\ntype: bar\n```");
  EXPECT_EQ(chart.rfind("<div class=\"norv-chart norv-chart-failed\"><p class=\"norv-embed-notice\">Chart: ", 0), 0u) << chart;
  EXPECT_NE(chart.find("<pre class=\"norv-code\"><code class=\"language-chart\">type: bar\n</code></pre></div>"), std::string::npos);
}

TEST(RenderWriter, HighlightOpenersWithoutClosersStayText) {
  // Every opener on a long line finds no closer; each must not rescan the rest of the line.
  std::string line;
  // Each == stands at the line start or after a space, so it can open a highlight but not close
  // one. The line is 200,000 × 4 = 800,000 bytes long.
  for (int i = 0; i < 200000; ++i) line += "==a ";
  std::string html = FakeVault().html(line);
  EXPECT_EQ(html.find("<mark>"), std::string::npos);
  // The paragraph drops the trailing space, one byte, and adds <p> and </p>, seven bytes: 800,000
  // - 1 + 7 = 800,006.
  EXPECT_EQ(html.size(), line.size() - 1 + 7);
  // Many highlights among many elements.
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "==a== *b* ";
  html = FakeVault().html(many);
  size_t n = 0;
  // Restarting at p + 1 moves past the tag just found; restarting at p would find it again without
  // end.
  for (size_t p = html.find("<mark>"); p != std::string::npos; p = html.find("<mark>", p + 1)) ++n;
  EXPECT_EQ(n, 50000u);
}
