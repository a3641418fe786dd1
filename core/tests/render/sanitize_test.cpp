// The raw-HTML filter on embedded content and on notes rendered as documents.
#include <gtest/gtest.h>

#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/render/writer.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

namespace {

std::string filtered(std::string_view html) {
  FakeVault v;
  auto host = v.host(true);
  norv::render::HtmlWriter w("", host);
  norv::render::sanitize::push_raw_html(w, html);
  return w.out;
}

}  // namespace

TEST(RenderSanitize, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"<p onclick=\"x()\" class=a>Hi</p>", "<p class=a>Hi</p>"},
           {"<script src=a.js></script>after", "after"},
           {"a < b", "a &lt; b"},
           {"<br />", "<br/>"},
           {"<!-- note -->", "<!-- note -->"},
           {"<div one=\"1\" on=\"2\">", "<div on=\"2\">"},
           {"<SCRIPT>x</Script >y", "y"},
           {"<script/>after", "after"},
           {"<a title='>' href=x>", "<a title='>' href=x>"},
           {"<3 and <", "&lt;3 and &lt;"},
           {"<!-- never closed", "&lt;!-- never closed"},
           {"<norv->", "<norv->"},
           {"</script>x", "x"},
           // Event handlers go from the program's own tags too.
           {"<norv-diagram data-x=\"1\" onload=\"y\">", "<norv-diagram data-x=\"1\">"},
           // Closing tags are written as the name alone.
           {"</div onclick=\"x\">", "</div>"},
           {"</div x\"><script>alert(1)</script>\">", "</div>\">"},
           {"<norv-x a\"><script>alert(1)</script>\">", "<norv-x a\">\">"},
           {"<p x\"><script>alert(1)</script>", "<p x\">"},
           // A comment ends where a browser ends it.
           {"<!-- a --!><script>alert(1)</script> -->", "<!-- a --!> -->"},
           {"<!--><script>alert(1)</script>-->", "<!-->-->"},
           {"<!---><script>alert(1)</script>-->", "<!--->-->"},
           // Elements that load or run other content go as script does.
           {"<iframe src=x>inner</iframe>after", "after"},
           {"<object data=x><param name=a></object>after", "after"},
           {"<form action=x><input name=a></form>after", "after"},
           {"<style>body{}</style>after", "after"},
           // Addresses that run script go from links and pictures; others stay.
           {"<a href=\"javascript:alert(2)\" class=a>x</a>", "<a class=a>x</a>"},
           {"<a HREF = ' JavaScript:x'>x</a>", "<a>x</a>"},
           {"<obxct data=\"javascript:alert(1)\" codebase=\"javascript:x\" class=a>x", "<obxct class=a>x"},
           {"<a href=vbscript:x>x</a>", "<a>x</a>"},
           {"<a href=\"data:text/html,x\">x</a>", "<a>x</a>"},
           {"<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\">"},
           {"<a href=\"https://x.test/a:b\">x</a>", "<a href=\"https://x.test/a:b\">x</a>"},
           {"<embed src=x>after", "after"},
           {"<base href=//evil/>after", "after"},
           {"<META http-equiv=refresh content=0>after", "after"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

TEST(RenderSanitize, DepthSpansPieces) {
  FakeVault v;
  auto host = v.host(true);
  norv::render::HtmlWriter w("", host);
  norv::render::sanitize::push_raw_html(w, "a<script>");
  norv::render::sanitize::push_raw_html(w, "hidden<p>");
  norv::render::sanitize::push_raw_html(w, "</script>b");
  EXPECT_EQ(w.out, "ab");
}

TEST(RenderSanitize, TopLevelCopiedUnlessFiltered) {
  FakeVault v;
  v.files["e.md"] = "<script>alert(1)</script>\n";
  EXPECT_EQ(v.html("<script>alert(1)</script>\n"), "<script>alert(1)</script>\n");
  EXPECT_EQ(v.html("<script>alert(1)</script>\n", true), "\n");
  EXPECT_EQ(v.html("a <b onclick=x>b</b>", true), "<p>a <b>b</b></p>");
  EXPECT_EQ(v.html("![[e]]"), "<div class=\"norv-embed\" data-target=\"e\" data-path=\"e.md\">\n</div>");
}

// Markup read as a browser reads it, and written so that a browser reads back no more.
TEST(RenderSanitize, ReadAsABrowserDoes) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           // Character references in addresses are decoded before the check.
           {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"&#0000106avascript:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"javascript&colon;alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"java&#x09;script:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"javasc&NewLine;ript:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"&#1;javascript:alert(1)\">x</a>", "<a>x</a>"},
           {"<button formaction=\"&#x6A;avascript:x\">b</button>", "<button>b</button>"},
           {"<img src=\"vbscript&#58;x\" alt=y>", "<img alt=y>"},
           {"<video poster=\"javascript:x\" controls>", "<video controls>"},
           {"<table background=\"javascript:x\">", "<table>"},
           {"<img srcset=\"a.png 1x, javascript:x 2x\" alt=y>", "<img alt=y>"},
           {"<svg><a xlink:href=\"jav&Tab;ascript:x\">t</a></svg>", "<svg><a>t</a></svg>"},
           // A reference that only looks like one stays as written.
           {"<a href=\"https://x.test/?a=1&copy=2\">x</a>", "<a href=\"https://x.test/?a=1&copy=2\">x</a>"},
           // Raw-text elements hold text up to their own end tag, and that text cannot end them.
           {"<textarea><p title=\"</textarea><img src=x onerror=alert(1)>\">",
            "<textarea>&lt;p title=\"</textarea><img src=x>\">"},
           {"<title><img src=x onerror=alert(1)></title>", "<title>&lt;img src=x onerror=alert(1)></title>"},
           {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
            "<noscript>&lt;p title=\"</noscript><img src=x>\">"},
           {"<xmp></xmp ><img src=x onerror=alert(1)>", "<xmp></xmp><img src=x>"},
           {"<noembed><img src=x onerror=alert(1)></noembed>", "<noembed>&lt;img src=x onerror=alert(1)></noembed>"},
           {"<plaintext><b>all text", "&lt;b>all text"},
           {"<textarea>a</textareax><b>b</textarea>", "<textarea>a&lt;/textareax>&lt;b>b</textarea>"},
           {"<style><!--</style><img src=x onerror=alert(1)>-->", "<img src=x>-->"},
           {"<script><!--</script><b>after</b>", "<b>after</b>"},
           {"<textarea><!--</textarea><img src=x onerror=alert(1)>-->", "<textarea>&lt;!--</textarea><img src=x>-->"},
           // A comment or declaration keeps no "<".
           {"<!--<img src=x onerror=alert(1)>-->", "<!--&lt;img src=x onerror=alert(1)>-->"},
           {"<!x<img src=x onerror=alert(1)>", "<!x&lt;img src=x onerror=alert(1)>"},
           // Tags are rebuilt so that nothing joins: a name never runs into another.
           {"<img/src=x/onerror=alert(1)>", "<img src=\"x/onerror=alert(1)\"/>"},
           {"<a onclick=\"x\"href=\"y\">", "<a href=\"y\">"},
           {"<img src=x onerror=alert(1)//>", "<img src=x>"},
           {"<img src=x onerror=alert(1) />", "<img src=x />"},
           {"<p title=\"a<b\" lang='x<y'>", "<p title=\"a&lt;b\" lang=\"x&lt;y\">"},
           {"<p title=a\"b>", "<p title=\"a&quot;b\">"},
           // A name that begins with "=" would be read as the value of the one before it.
           {"<a href/=\"javascript:alert(1)\">x</a>", "<a href/>x</a>"},
           // An empty unquoted value would take what follows it as its value.
           {"<img alt=>", "<img alt=\"\">"},
           {"<img alt=/>", "<img alt=/>"},
           {"<svg;onload=alert(1)>", "&lt;svg;onload=alert(1)>"},
           {"<a\"<img src=x onerror=alert(1)>", "&lt;a\"<img src=x>"},
           // SVG: animations that set an address or a handler, and use of another document.
           {"<svg><a><animate attributeName=href values=\"#a;javascript:alert(1)\"/></a></svg>",
            "<svg><a><animate attributeName=href /></a></svg>"},
           {"<svg><set attributeName=\"xlink:href\" to=\"&#106;avascript:x\"/></svg>", "<svg><set attributeName=\"xlink:href\"/></svg>"},
           {"<svg><animate attributeName=\"href\" from=\"data:text/html,x\" to=\"#b\"/></svg>",
            "<svg><animate attributeName=\"href\" to=\"#b\"/></svg>"},
           {"<svg><set attributeName=onmouseover to=alert(1) /></svg>", "<svg><set attributeName=onmouseover /></svg>"},
           {"<svg><animate attributeName=\"fill\" values=\"red;javascript:x\"/></svg>",
            "<svg><animate attributeName=\"fill\" values=\"red;javascript:x\"/></svg>"},
           {"<svg><use href=\"data:image/svg+xml,<svg id='x'/>#x\"/><use xlink:href=\"https://evil.test/x.svg#a\"/><use href=\" #ok\"/></svg>",
            "<svg><use/><use/><use href=\" #ok\"/></svg>"},
           {"<svg><style><img src=x onerror=alert(1)></style></svg>", "<svg></svg>"},
           {"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", "<math><mtext><table><mglyph>"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

// A browser keeps the first of two attributes with one name: the filter decides on that one and
// drops the later ones, whatever their case.
TEST(RenderSanitize, RepeatedAttributesFirstWins) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           // The animation's target is the first attributeName, so its values are checked for an address.
           {"<svg><a><animate attributeName=href attributeName=x values=\"javascript:alert(1)\"/></a></svg>",
            "<svg><a><animate attributeName=href /></a></svg>"},
           {"<svg><a><set attributeName=\"xlink:href\" attributename=\"fill\" to=\"javascript:alert(1)\"/></a></svg>",
            "<svg><a><set attributeName=\"xlink:href\"/></a></svg>"},
           {"<svg><a><ANIMATE ATTRIBUTENAME=HREF AttributeName=x FROM=\"javascript:alert(1)\" to=#x/></a></svg>",
            "<svg><a><ANIMATE ATTRIBUTENAME=HREF to=#x/></a></svg>"},
           {"<svg><a><animateMotion attributeName=href attributeName=x by=\"javascript:alert(1)\"/></a></svg>",
            "<svg><a><animateMotion attributeName=href /></a></svg>"},
           {"<svg><a><animateTransform attributeName=\"href\" attributeName=\"x\" values=\"0;javascript:alert(1)\"/></a></svg>",
            "<svg><a><animateTransform attributeName=\"href\"/></a></svg>"},
           // A harmless first target keeps its values; the repeat that named the link goes.
           {"<svg><animate attributeName=fill attributeName=href values=\"red;javascript:x\"/></svg>",
            "<svg><animate attributeName=fill values=\"red;javascript:x\"/></svg>"},
           // Later repeats are not written, whichever one was checked.
           {"<a href=\"javascript:alert(1)\" href=\"/ok\">x</a>", "<a>x</a>"},
           {"<a href=\"/ok\" HREF=\"javascript:alert(1)\">x</a>", "<a href=\"/ok\">x</a>"},
           {"<svg><a xlink:href=\"#a\" XLINK:HREF=\"javascript:x\" href=\"#b\"><text>t</text></a></svg>",
            "<svg><a xlink:href=\"#a\" href=\"#b\"><text>t</text></a></svg>"},
           {"<img src=a.png src=\"javascript:x\" alt=y alt=z>", "<img src=a.png alt=y>"},
           {"<p style=\"color:red\" style=\"x\" class=a class=b>", "<p style=\"color:red\" class=a>"},
           {"<a title=\"a\" title=\"<img src=x onerror=alert(1)>\">x</a>", "<a title=\"a\">x</a>"},
           {"<a rel=icon rel=stylesheet href=a.css>", "<a rel=icon href=a.css>"},
           // The first type decides whether an input shows a picture.
           {"<input type=text type=image src=\"data:image/png;base64,AA\">", "<input type=text>"},
           {"<input type=image type=text src=\"data:image/png;base64,AA\">",
            "<input type=image src=\"data:image/png;base64,AA\">"},
           // A form's method and action: the first of each.
           {"<norv-form><form action=\"/_norv/form/c\" action=\"javascript:alert(1)\" method=post method=get>x</form></norv-form>",
            "<norv-form><form action=\"/_norv/form/c\" method=post>x</form></norv-form>"},
           // Many attributes: the repeat is found however long the list.
           {"<p a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10 a=11 J=12 k=13>",
            "<p a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10 k=13>"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

// Inline data stays only where a media element shows it as a picture, in a type that cannot
// carry script; anywhere else it is an inline document or a forged input.
TEST(RenderSanitize, InlineDataOnlyInMediaPictures) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\">"},
           {"<img src=\"DATA:Image/JPEG;base64,AA\">", "<img src=\"DATA:Image/JPEG;base64,AA\">"},
           {"<video poster=\"data:image/webp;base64,AA\" src=\"data:text/html,x\">", "<video poster=\"data:image/webp;base64,AA\">"},
           {"<audio src=\"data:image/gif;base64,AA\">", "<audio src=\"data:image/gif;base64,AA\">"},
           {"<picture><source srcset=\"data:image/avif;base64,AA 1x\"></picture>",
            "<picture><source srcset=\"data:image/avif;base64,AA 1x\"></picture>"},
           {"<svg><image href=\"data:image/png;base64,AA\"/></svg>", "<svg><image href=\"data:image/png;base64,AA\"/></svg>"},
           // Pictures that can hold script, and documents, go even from media elements.
           {"<img src=\"data:image/svg+xml,<svg onload=alert(1)>\" alt=a>", "<img alt=a>"},
           {"<img src=\"data:text/html,<script>alert(1)</script>\" alt=a>", "<img alt=a>"},
           {"<img srcset=\"data:image/svg+xml;base64,AA 1x\" alt=a>", "<img alt=a>"},
           {"<track src=\"data:text/vtt,x\">", "<track>"},
           {"<svg><image href=\"data:image/svg+xml,x\"/></svg>", "<svg><image/></svg>"},
           {"<input type=image src=\"data:text/html,x\">", "<input type=image>"},
           // Any other element loses an inline or script source.
           {"<portal src=\"data:text/html,<script>alert(1)</script>\"></portal>", "<portal></portal>"},
           {"<portal src=\"javascript:alert(1)\"></portal>", "<portal></portal>"},
           {"<norv-search src=\"data:application/json,{}\"></norv-search>", "<norv-search></norv-search>"},
           {"<norv-embed src=\"data:text/html,x\" class=a></norv-embed>", "<norv-embed class=a></norv-embed>"},
           {"<norv-x src=\"data:image/png;base64,AA\"></norv-x>", "<norv-x></norv-x>"},
           {"<input src=\"data:image/png;base64,AA\">", "<input>"},
           {"<div src=\"&#100;ata:text/html,x\" background=\"data:image/png;base64,AA\">", "<div>"},
           {"<table background=\"data:image/png;base64,AA\">", "<table>"},
           {"<svg><feImage href=\"data:image/png;base64,AA\"/></svg>", "<svg><feImage/></svg>"},
           // Ordinary addresses stay wherever they are.
           {"<norv-search src=\"../_norv/search.json\"></norv-search>", "<norv-search src=\"../_norv/search.json\"></norv-search>"},
           {"<portal src=\"page.html\"></portal>", "<portal src=\"page.html\"></portal>"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

// A raw-text element opened in one piece of a render is still read as one in the next.
TEST(RenderSanitize, RawTextSpansPieces) {
  FakeVault v;
  auto host = v.host(true);
  norv::render::HtmlWriter w("", host);
  norv::render::sanitize::push_raw_html(w, "<textarea>");
  norv::render::sanitize::push_raw_html(w, "<p title=\"</textarea><img src=x onerror=alert(1)>\">");
  EXPECT_EQ(w.out, "<textarea>&lt;p title=\"</textarea><img src=x>\">");
}

// A norv-form's form child goes through with only the method and action it posts with.
TEST(RenderSanitize, NorvFormKeepsItsForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"<norv-form name=\"c\"><form method=\"post\" action=\"../_norv/form/c\" class=f onsubmit=x>"
            "<input name=a><button formaction=\"https://evil.test/\">Send</button></form></norv-form>",
            "<norv-form name=\"c\"><form method=\"post\" action=\"../_norv/form/c\"><input name=a><button>Send</button>"
            "</form></norv-form>"},
           {"<norv-form name=c><form method=get action=\"https://evil.test/_norv/form/c\">x</form></norv-form>",
            "<norv-form name=c><form>x</form></norv-form>"},
           {"<norv-form><form action=\"javascript:alert(1)//_norv/form/c\">x</form></norv-form>",
            "<norv-form><form>x</form></norv-form>"},
           {"<norv-form><form action=\"/_norv/form/c?x=1\"><form action=\"/elsewhere\">y</form></norv-form>",
            "<norv-form><form action=\"/_norv/form/c?x=1\">y</form></norv-form>"},
           {"<norv-form><form/ action=\"/_norv/form/x\"><button formaction=\"https://evil.test/\">b</button></form></norv-form>",
            "<norv-form><form action=\"/_norv/form/x\"/><button>b</button></form></norv-form>"},
           // Elsewhere a form still goes with its content.
           {"<form action=\"/_norv/form/c\"><input name=a></form>after", "after"},
           {"<norv-form></norv-form><form><input></form>after", "<norv-form></norv-form>after"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

// A cached drawing passes the filter wherever raw HTML does; a plain drawing is unchanged.
TEST(RenderSanitize, CachedDrawings) {
  FakeVault v;
  const std::string plain =
      "<svg id=\"m\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" style=\"max-width: 10px;\">"
      "<style>#m .node rect{fill:#eee;stroke:#333}#m .label > p{margin:0}</style><g class=\"node\"><rect width=\"5\" "
      "height=\"5\"/><foreignObject width=\"5\" height=\"5\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><span "
      "class=\"nodeLabel\"><p>A &amp; B</p></span></div></foreignObject></g><marker id=\"arrow\"><path d=\"M0,0 L1,1\"/>"
      "</marker></svg>";
  v.drawing = norv::render::CachedDiagram{plain, "<svg onload=\"alert(1)\"><script>alert(2)</script><style>"
                                                 "a{}</style><a href=\"javascript:alert(3)\">x</a></svg>",
                                          10, 10};
  std::string page = v.html("```mermaid\ngraph TD\n```\n", true);
  EXPECT_NE(page.find(plain), std::string::npos) << page;
  EXPECT_NE(page.find("<svg><style>a{}</style><a>x</a></svg>"), std::string::npos) << page;
  // Unfiltered renders keep the drawing as stored.
  EXPECT_NE(v.html("```mermaid\ngraph TD\n```\n").find("<script>alert(2)</script>"), std::string::npos);
  // Inside a drawing's stylesheet a "<" cannot close it.
  EXPECT_EQ(norv::render::sanitize::filter_drawing("<svg><style>a{}</style ><img src=x onerror=alert(1)></style></svg>"),
            "<svg><style>a{}</style><img src=x></style></svg>");
  // A drawing is read as a browser reads it too: the first of a repeated name decides.
  EXPECT_EQ(norv::render::sanitize::filter_drawing(
                "<svg><a><set attributeName=\"href\" attributeName=\"x\" to=\"javascript:alert(1)\"/></a>"
                "<image href=\"data:image/svg+xml,x\" href=\"a.png\"/></svg>"),
            "<svg><a><set attributeName=\"href\"/></a><image/></svg>");
}

// Frame sets would replace the page with the documents they load, and links would restyle it or
// reach another host each time it is shown: all go, with what a noframes holds. Pictures,
// media and url() in a style attribute are the note's own and stay.
TEST(RenderSanitize, FramesAndLinksGo) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"<frameset><frame src=\"https://example.com/\"></frameset>after", "after"},
           {"<FRAMESET rows=\"*\"><FRAME SRC=//example.com/ /><noframes>old</noframes></FRAMESET>x", "x"},
           {"<noframes><p>inside</p></noframes>after", "after"},
           {"<frame src=x>after", "after"},
           {"<link rel=stylesheet href=\"https://example.com/x.css\">after", "after"},
           {"<link rel=preload as=style href=//example.com/x>", ""},
           {"<LINK REL=prefetch href=x /><link rel=modulepreload href=x.js><link/rel=stylesheet/href=x>a", "a"},
           {"<svg><link href=x.css rel=stylesheet/></svg>", "<svg></svg>"},
           {"<img src=\"https://example.com/p.png\">", "<img src=\"https://example.com/p.png\">"},
           {"<video src=v.mp4></video>", "<video src=v.mp4></video>"},
           {"<p style=\"background:url(https://example.com/p.png)\">x</p>",
            "<p style=\"background:url(https://example.com/p.png)\">x</p>"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

// A drawing's stylesheet loses its @import and @font-face rules in every spelling a browser
// reads as one (escapes, case, character references inside an SVG), and keeps the rest.
TEST(RenderSanitize, DrawingStylesFetchNothing) {
  struct Case {
    const char* css;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"#m{fill:red}", "#m{fill:red}"},
           {"@import url(https://example.com/x.css);#m{fill:red}", " #m{fill:red}"},
           {"@IMPORT 'https://example.com/x.css';a{}", " a{}"},
           {"@\\69mport url(//example.com/x);a{}", " a{}"},
           {"@\\000049 mport url(//example.com/x);a{}", " a{}"},
           {"@im\\port url(//example.com/x);a{}", " a{}"},
           {"@import url(\"a;b\") screen;a{}", " a{}"},
           {"@import url(a;b);a{}", " a{}"},
           {"@font-face{font-family:f;src:url(https://example.com/f.woff)}text{font-family:f}",
            " text{font-family:f}"},
           {"@media screen{@font-face{src:url(//example.com/f)}a{}}", "@media screen{ a{}}"},
           {"@font-face{src:url('}')}a{}", " a{}"},
           {"@import url(//example.com/x)", " "},
           {"a{content:\"@import x\"}", "a{content:\" "},
           {"/* @import x; */a{}", "/*   */a{}"},
           // Character references count as a browser decodes them inside an SVG; what is left is
           // written so that both readings give that text.
           {"&#64;import url(//example.com/x);a{}", " a{}"},
           {"@imp&#111;rt url(//example.com/x);a{content:'&amp;'}", " a{content:'&amp;'}"},
           {"&quot;@import url(//example.com/x);", "\" "},
           // What stood either side of a rule taken out does not join into another.
           {"@imp@import x;ort url(//example.com/x);", "@imp ort url(//example.com/x);"},
           {"@media print{}@namespace x;", "@media print{}@namespace x;"},
       }) {
    std::string svg = std::string("<svg><style>") + c.css + "</style></svg>";
    EXPECT_EQ(norv::render::sanitize::filter_drawing(svg), std::string("<svg><style>") + c.want + "</style></svg>")
        << c.css;
  }
}
