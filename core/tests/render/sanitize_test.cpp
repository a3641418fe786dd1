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
           {"<div></div onclick=\"x\">", "<div></div>"},
           {"<div></div x\"><script>alert(1)</script>\">", "<div></div>\">"},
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
            "<svg><a><ANIMATE ATTRIBUTENAME=HREF to=#x/></ANIMATE></a></svg>"},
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
  std::string scoped = plain;
  scoped.replace(scoped.find("#m .node"), 0, ".norv-diagram-view ");
  scoped.replace(scoped.find("#m .label"), 0, ".norv-diagram-view ");
  EXPECT_NE(page.find(scoped), std::string::npos) << page;
  EXPECT_NE(page.find("<svg><style>.norv-diagram-view a{}</style><a>x</a></svg>"), std::string::npos) << page;
  // Unfiltered renders keep the drawing as stored.
  EXPECT_NE(v.html("```mermaid\ngraph TD\n```\n").find("<script>alert(2)</script>"), std::string::npos);
  // Inside a drawing's stylesheet a "<" cannot close it.
  EXPECT_EQ(norv::render::sanitize::filter_drawing("<svg><style>a{}</style ><img src=x onerror=alert(1)></style></svg>"),
            "<svg><style>.norv-diagram-view a{}</style><img src=x></svg>");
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
// reads as one (escapes, case, character references inside an SVG), and each of its rules is
// scoped to the drawing's own box: it cannot hide or restyle the page, lift a part of the
// drawing over the page, or fetch anything but a part of the drawing.
TEST(RenderSanitize, DrawingStylesStayInTheDrawing) {
  struct Case {
    const char* css;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"#m{fill:red}", ".norv-diagram-view #m{fill:red}"},
           {"@import url(https://example.com/x.css);#m{fill:red}", " .norv-diagram-view #m{fill:red}"},
           {"@IMPORT 'https://example.com/x.css';a{}", " .norv-diagram-view a{}"},
           {"@\\69mport url(//example.com/x);a{}", " .norv-diagram-view a{}"},
           {"@\\000049 mport url(//example.com/x);a{}", " .norv-diagram-view a{}"},
           {"@im\\port url(//example.com/x);a{}", " .norv-diagram-view a{}"},
           {"@import url(\"a;b\") screen;a{}", " .norv-diagram-view a{}"},
           {"@import url(a;b);a{}", " .norv-diagram-view a{}"},
           {"@font-face{font-family:f;src:url(https://example.com/f.woff)}text{font-family:f}",
            " .norv-diagram-view text{font-family:f}"},
           {"@media screen{@font-face{src:url(//example.com/f)}a{}}", "@media screen{ .norv-diagram-view a{}}"},
           {"@font-face{src:url('}')}a{}", " .norv-diagram-view a{}"},
           {"@import url(//example.com/x)", " "},
           // Should anything still read as an import, none of the sheet stays.
           {"a{content:\"@import x\"}", ""},
           {"/* @import x; */a{}", " .norv-diagram-view a{}"},
           // Character references count as a browser decodes them inside an SVG; what is left is
           // written so that both readings give that text.
           {"&#64;import url(//example.com/x);a{}", " .norv-diagram-view a{}"},
           {"@imp&#111;rt url(//example.com/x);a{content:'&amp;'}", " .norv-diagram-view a{content:'&amp;'}"},
           {"&quot;@import url(//example.com/x);", ""},
           {"@imp@import x;ort url(//example.com/x);", " "},
           {"@media print{}@namespace x;", "@media print{} "},
           // Every selector under the drawing's box; one reaching its siblings goes.
           {"body{display:none}:root :is(a),html{direction:rtl}",
            ".norv-diagram-view body{display:none}.norv-diagram-view :root :is(a),.norv-diagram-view html{direction:rtl}"},
           {":root{--font:serif}", ".norv-diagram-view{--font:serif}"},
           {"#m .a, ~ p, + div, .b{fill:red}", ".norv-diagram-view #m .a,.norv-diagram-view .b{fill:red}"},
           {"\\62 ody{display:none}", ".norv-diagram-view \\62 ody{display:none}"},
           {"@supports (display:grid){body{x:y}}@page{margin:0}", "@supports (display:grid){.norv-diagram-view body{x:y}} "},
           {"a{x:(}body{display:none}", ".norv-diagram-view a{x:(}body{display:none}}"},
           // Nothing leaves the drawing's flow, and url() reaches only the drawing's own parts.
           {"#m div{position:fixed;inset:0;z-index:9}", ".norv-diagram-view #m div{inset:0}"},
           {"#m .n{fill:url(#grad);background:url(https://evil.test/x.png)}", ".norv-diagram-view #m .n{fill:url(#grad)}"},
           {"a{background:u\\72l(//evil.test/x)}", ".norv-diagram-view a{}"},
           {"a{background-image:image-set('//evil.test/x.png' 1x)}", ".norv-diagram-view a{}"},
           {"a{color:red;b{position:fixed}}", ".norv-diagram-view a{color:red}"},
           {"@keyframes k{from{opacity:0}to{z-index:9}}", "@keyframes k{from{opacity:0}to{}}"},
       }) {
    std::string svg = std::string("<svg><style>") + c.css + "</style></svg>";
    EXPECT_EQ(norv::render::sanitize::filter_drawing(svg), std::string("<svg><style>") + c.want + "</style></svg>")
        << c.css;
  }
  // Grouping rules nested past a few levels go, however deep they run.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "@media screen{";
  EXPECT_EQ(norv::render::sanitize::filter_drawing("<svg><style>" + deep + "a{}</style></svg>").find("a{}"),
            std::string::npos);
  // Many elements left open and many stray end tags after them: each found by its name at once,
  // all closed, none of the strays kept.
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "<div>";
  for (int i = 0; i < 50000; ++i) many += "</span>";
  EXPECT_EQ(norv::render::sanitize::balanced(many).size(), 50000u * 11);
  // Attributes of a drawing that would fetch go with it; a style loses the declaration alone.
  EXPECT_EQ(norv::render::sanitize::filter_drawing(
                "<svg><rect fill=\"url(https://evil.test/#a)\" stroke=\"url(#b)\" marker-end=\"url( '//evil.test/m' )\"/>"
                "<g style=\"fill:red;background:url(//evil.test/x)\" filter=\"url(#f)\"/></svg>"),
            "<svg><rect stroke=\"url(#b)\"/><g style=\"fill:red\" filter=\"url(#f)\"/></svg>");
}

// What a note brings stays inside the note's own box: it cannot restyle the page's own root and
// body, call out to another host on a click, or lift itself over the site's header.
TEST(RenderSanitize, NoteStaysInItsBox) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           // The page's own elements: a browser merges a second tag's attributes onto its own.
           {"<body style=\"display:none\" dir=rtl><p>x</p></body>", "<p>x</p>"},
           {"<html style=\"transform:scaleX(-1)\"><HEAD></HEAD><Body onload=x>a</bOdY></html>", "a"},
           {"<head><title>t</title></head>", "<title>t</title>"},
           {"<svg><body style=\"display:none\"/></svg>", "<svg></svg>"},
           // A beacon on each click, and every attribute that holds an address.
           {"<a href=\"/x\" ping=\"https://evil.test/b\">x</a>", "<a href=\"/x\">x</a>"},
           {"<map><area href=\"/x\" PING=//evil.test/b></map>", "<map><area href=\"/x\"></map>"},
           {"<img longdesc=\"javascript:x\" lowsrc=\"vbscript:y\" dynsrc=\"javascript:z\" alt=a>", "<img alt=a>"},
           {"<q cite=\"javascript:x\">q</q><blockquote cite=\"https://x.test/\">b</blockquote>",
            "<q>q</q><blockquote cite=\"https://x.test/\">b</blockquote>"},
           {"<div itemscope itemtype=\"https://schema.org/Thing javascript:x\">d</div>", "<div itemscope>d</div>"},
           {"<applet archive=\"a.jar, javascript:x\" codebase=\"javascript:y\">p</applet>", "<applet>p</applet>"},
           {"<x imagesrcset=\"a.png 1x, javascript:x 2x\" itemid=\"javascript:y\" manifest=\"data:text/html,z\">y</x>",
            "<x>y</x>"},
           {"<object classid=\"javascript:x\"></object>after", "after"},
           // A style keeps the element in the article's flow, under the page's own layers.
           {"<div style=\"position:fixed;top:0;color:red\">x</div>", "<div style=\"top:0;color:red\">x</div>"},
           {"<div style=\"POSITION: Sticky !important\">x</div>", "<div>x</div>"},
           {"<p style=\"z-index:9;position:relative\">x</p>", "<p style=\"position:relative\">x</p>"},
           {"<p style=\"position:static\">x</p>", "<p style=\"position:static\">x</p>"},
           {"<p style=\"posit\\ion:absolute;color:red\">x</p>", "<p style=\"color:red\">x</p>"},
           {"<p style=\"position:&#102;ixed\">x</p>", "<p>x</p>"},
           {"<p style='color:red;/* c */Z-INDEX:1;content:\"a;b\"'>x</p>", "<p style=\"color:red;content:&quot;a;b&quot;\">x</p>"},
           {"<p style=\"position:var(--p)\">x</p>", "<p>x</p>"},
           {"<p style=\"color:red}position:fixed\">x</p>", "<p style=\"color:red\">x</p>"},
           // Pictures, media and url() of a note's own stay as they were.
           {"<p style=\"background:url(https://example.com/p.png);position:relative\">x</p>",
            "<p style=\"background:url(https://example.com/p.png);position:relative\">x</p>"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

// Every fragment a note gives is balanced: what it leaves open is closed at its end, a stray end
// tag goes, and a raw-text element it keeps is closed too.
TEST(RenderSanitize, FragmentsAreBalanced) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"<div><span>x", "<div><span>x</span></div>"},
           {"</article></main></body><p>x</p></div>", "<p>x</p>"},
           {"<div><b>x</div>y", "<div><b>x</b></div>y"},
           {"<b><div>x</b>y</div>", "<b><div>x</div></b>y"},
           {"<a href=\"/x\">link", "<a href=\"/x\">link</a>"},
           {"<marquee><button><select><option>o", "<marquee><button><select><option>o</option></select></button></marquee>"},
           {"<xmp>a<b>", "<xmp>a&lt;b></xmp>"},
           {"<textarea>t", "<textarea>t</textarea>"},
           {"<noscript>n", "<noscript>n</noscript>"},
           {"<title>t", "<title>t</title>"},
           {"<textarea/><b>swallowed", "<textarea/>&lt;b>swallowed</textarea>"},
           {"<plaintext>p<b>q", "p&lt;b>q"},
           {"<style>s", ""},
           {"<ul><li>a<li>b</ul>after", "<ul><li>a<li>b</li></li></ul>after"},
           {"<br></br><img src=a.png></img></BR >", "<br><br><img src=a.png><br>"},
           // In SVG "/>" closes the element; in HTML it does not.
           {"<svg><g/><path d=\"M0\"/></svg>", "<svg><g/><path d=\"M0\"/></svg>"},
           {"<div/>x", "<div/>x</div>"},
           {"<norv-form><form method=post action=\"/_norv/form/c\"><input>", "<norv-form><form method=post action=\"/_norv/form/c\"><input></form></norv-form>"},
       }) {
    FakeVault v;
    auto host = v.host(true);
    norv::render::HtmlWriter w("", host);
    norv::render::sanitize::push_raw_html(w, c.in);
    norv::render::sanitize::finish(w);
    EXPECT_EQ(w.out, c.want) << c.in;
  }
  // And a second pass changes nothing.
  for (const char* html : {"<div><b>x</div>y", "<p>a</p></div>", "<table><tr><td>x", "<textarea>a<!--", "<!-- open",
                           "<div class=\"a", "<svg><g/></svg></svg>", "</ x>", "<p>a<p>b"}) {
    std::string once = norv::render::sanitize::balanced(html);
    EXPECT_EQ(norv::render::sanitize::balanced(once), once) << html;
  }
  struct Slot {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Slot>{
           {"<p>a</p>", "<p>a</p>"},
           {"<div><p>a</p></div></article><footer>", "<div><p>a</p></div><footer></footer>"},
           {"<textarea>a", "<textarea>a</textarea>"},
           {"<p>a<!-- open", "<p>a&lt;!-- open</p>"},
           {"<p class=\"a", "&lt;p class=\"a"},
           {"<p>a <b>c", "<p>a <b>c</b></p>"},
           {"<svg><path d=\"M0\"/></svg><br>", "<svg><path d=\"M0\"/></svg><br>"},
           {"a < b <3 </ x>", "a < b <3 </ x>"},
           {"<plaintext>x", "&lt;plaintext>x"},
       })
    EXPECT_EQ(norv::render::sanitize::balanced(c.in), c.want) << c.in;
}

// The fragments of a note's render: the body, a table cell, a callout's title and body, a
// heading, an embedded note. None of them reaches past its own end.
TEST(RenderSanitize, RenderFragmentsEndInside) {
  FakeVault v;
  v.files["e.md"] = "<textarea>\n";
  v.files["f.md"] = "Text <a href=\"/x\">open\n";
  struct Case {
    const char* md;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"![[e]]\n\nafter [[f]]\n",
            "<div class=\"norv-embed\" data-target=\"e\" data-path=\"e.md\"><textarea>\n</textarea></div><p>after <a"},
           {"![[f]]\n\nafter\n", "<a href=\"/x\">open</a></p></div><p>after</p>"},
           {"| a | b |\n|---|---|\n| <b>x | <textarea>y |\n", "<td><b>x</b></td><td><textarea>y</textarea></td>"},
           {"> [!note] <a href=\"/x\">t\n> body <i>i\n\nafter\n", "<a href=\"/x\">t</a></p>"},
           {"> [!note] <a href=\"/x\">t\n> body <i>i\n\nafter\n", "body <i>i</i></p></aside>"},
           {"# <span>h\n\nafter\n", "<span>h</span></h1>"},
           {"a <xmp>b\n", "<xmp>b</xmp>"},
       }) {
    std::string got = v.html(c.md, true);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.md << "\n" << got;
  }
  // End tags of elements the note never opened go, as HTML blocks and inline.
  EXPECT_EQ(v.html("</article>\n\n</div></main>x\n\ny </footer> z\n", true), "\nx\n<p>y  z</p>");
}
