// Tests of templating: slots, escaping, the table of contents, navigation, listings and pager.
#include "pages/publish/templating.hpp"

#include <gtest/gtest.h>

#include "pages/publish/assemble.hpp"
#include "pages/publish/routes.hpp"
#include "service/error.hpp"

namespace norv::pages::theme {
namespace {

using manifest::Draft;
using manifest::Page;
using manifest::RouteTable;

// Builds a template in memory from its skeleton text, so a test shows just the slots it is about.
// Leaving out index means the page skeleton also serves the home page. The name t appears in the
// source of generated pages.
Theme skeleton(std::string page, std::optional<std::string> index = std::nullopt) {
  Theme t;
  t.name = "t";
  t.label = "t";
  t.page_html = std::move(page);
  t.index_html = std::move(index);
  return t;
}

Draft draft(std::string route, std::string title = "", std::optional<std::string> date = std::nullopt,
            std::vector<std::string> tags = {}, std::string html = "<p>x</p>") {
  Draft d;
  // Must come before the next line, which moves route away.
  d.source = route + ".md";
  d.meta.path = std::move(route);
  d.meta.title = std::move(title);
  d.html = std::move(html);
  d.date = std::move(date);
  d.tags = std::move(tags);
  return d;
}

// The result of one templating run, with bodies looked up by route. A missing page gives a marker
// text instead of a crash, so an equality check fails readably. A check that some text is absent
// would pass on the marker, so it needs a positive check on the same page beside it.
struct Applied {
  std::vector<Page> pages;
  std::string at(const std::string& route) const {
    for (const auto& p : pages)
      if (p.meta.path == route) return *p.body;
    return "(no page)";
  }
};

// Runs the templating step on drafts alone, without a vault. Links are pairs of routes, from and
// to. The default site has no root address, so pages get no canonical link unless a test passes
// one.
Applied place(const Theme& t, const std::vector<Draft>& drafts, const std::vector<std::pair<std::string, std::string>>& links = {},
              service::config::SiteMeta site = {"Site", "About", ""}) {
  RouteTable table;
  // Claims the drafts' routes first, as apply_theme expects a table that already knows them: it
  // uses the table to place the home page.
  for (const auto& d : drafts) table.claim(d.meta.path, d.source);
  return {manifest::apply_theme(t, site, drafts, links, table)};
}

TEST(Templating, SlotScanner) {
  struct Case { const char* skeleton; const char* want; };
  // Spaces, tabs and line breaks around a name are allowed. An unknown name, an empty slot, a slot
  // without its end and triple braces stay exactly as written. Comments and attribute values are
  // filled like any other text.
  for (auto c : {Case{"{{page.title}}", "T"}, Case{"{{ page.title }}", "T"}, Case{"{{\tpage.title\n}}", "T"},
                 Case{"{{page-title}}", "{{page-title}}"}, Case{"{{}}", "{{}}"}, Case{"a {{b", "a {{b"},
                 Case{"{{ nope }}!", "{{ nope }}!"}, Case{"x}}{{page.title}}", "x}}T"},
                 Case{"<!-- {{page.title}} -->", "<!-- T -->"}, Case{"<a title=\"{{page.title}}\">", "<a title=\"T\">"},
                 Case{"{{page.title}}{{page.title", "T{{page.title"}, Case{"{{{page.title}}}", "{{{page.title}}}"}}) {
    PageView p;
    p.title = "T";
    // Calls render directly, with an empty site and a link function that answers "." for whatever
    // it is given, so only the page title can fill a slot.
    EXPECT_EQ(skeleton(c.skeleton).render({}, p, false, [](std::string_view) { return std::string("."); }), c.want)
        << c.skeleton;
  }
}

TEST(Templating, ValuesAreEscapedAndNeverFilledAgain) {
  // Both titles and the content carry slot text of their own. If filled text were scanned again,
  // the site title would turn up inside the page title. Only page.content goes in as HTML; titles
  // and the description are escaped, also inside the navigation.
  Theme t = skeleton("{{page.title}}|{{site.title}}|{{page.description}}|{{page.content}}|{{nav}}");
  Draft d = draft("n", "<b>bold</b> {{site.title}}", std::nullopt, {}, "<p><b>kept</b> {{site.title}}</p>");
  d.meta.description = "a \"q\" & 'b'";
  Applied a = place(t, {d}, {}, {"S {{page.title}}", "", ""});
  EXPECT_EQ(a.at("n"),
            "&lt;b&gt;bold&lt;/b&gt; {{site.title}}|S {{page.title}}|a &quot;q&quot; &amp; &#39;b&#39;|"
            "<p><b>kept</b> {{site.title}}</p>|"
            "<nav class=\"norv-nav\" aria-label=\"Site\"><ul><li><a href=\"n\" aria-current=\"page\">"
            "&lt;b&gt;bold&lt;/b&gt; {{site.title}}</a></li></ul></nav>");
}

TEST(Templating, TableOfContents) {
  Theme t = skeleton("{{page.toc}}");
  struct Case { const char* html; const char* want; };
  // Only levels two and three are listed. With just an h1 and an h4 the slot stays empty, without
  // even an empty nav element. A heading without an id still gets an entry, which links to "#",
  // and tags inside a heading are dropped while their text is kept.
  for (auto c : {Case{"<h1 id=\"a\">A</h1><h4 id=\"d\">D</h4>", ""},
                 Case{"<h2>No id</h2><h3 id=\"s\">S <em>em</em></h3><h5 id=\"e\">E</h5>",
                      "<nav class=\"norv-toc\" aria-label=\"On this page\"><ul><li class=\"norv-toc-h2\"><a href=\"#\">No id</a></li>"
                      "<li class=\"norv-toc-h3\"><a href=\"#s\">S em</a></li></ul></nav>"},
                 Case{"<h2 id=\"x&quot;\">&lt;T&gt;</h2>",
                      "<nav class=\"norv-toc\" aria-label=\"On this page\"><ul><li class=\"norv-toc-h2\"><a href=\"#x&amp;quot;\">"
                      "&amp;lt;T&amp;gt;</a></li></ul></nav>"}})
    EXPECT_EQ(place(t, {draft("n", "N", std::nullopt, {}, c.html)}).at("n"), c.want) << c.html;
}

TEST(Templating, HeadingsOf) {
  struct Case { std::string html; std::vector<Heading> want; };
  // The text is trimmed and stripped of tags, and a heading left with no text is skipped, as is
  // one that is never closed. h7 and hr are not headings. An id whose quote never closes reads as
  // empty, and a heading nested in another appears both in the outer text and as an entry of its
  // own.
  for (const auto& c : std::vector<Case>{
           {"<h2 id=\"a\">  A  </h2>", {{2, "a", "A"}}},
           {"<h3 class=\"x\" id=\"b\">B <code>c</code></h3>", {{3, "b", "B c"}}},
           {"<h2 id=\"e\"><img></h2><h4>   </h4>", {}},
           {"<h2>no close", {}},
           {"<h2", {}},
           {"<h7>x</h7><hr><h1 id=\"open>x</h1>", {{1, "", "x"}}},
           {"<h2 id=\"o\">Out <h3 id=\"i\">In</h3></h2>", {{2, "o", "Out In"}, {3, "i", "In"}}},
           {"<h2>a > b</h2>", {{2, "", "a  b"}}},
           {"x<h1>", {}},
       }) {
    EXPECT_EQ(headings_of(c.html), c.want) << c.html;
  }
}

TEST(Templating, NavigationSectionsAndTitles) {
  Theme t = skeleton("{{nav}}");
  // The drafts are out of order on purpose: the navigation sorts them by route into a/x, b, c/y.
  Applied a = place(t, {draft("c/y", "Y"), draft("a/x", "X"), draft("b", "B")});
  // A section label is a plain list item ahead of its pages, all in one flat list. B lies at the
  // root, so it follows section A without a label of its own. Only the page being rendered carries
  // aria-current.
  EXPECT_EQ(a.at("b"),
            "<nav class=\"norv-nav\" aria-label=\"Site\"><ul><li class=\"norv-nav-section\">A</li>"
            "<li><a href=\"a/x\">X</a></li><li><a href=\"b\" aria-current=\"page\">B</a></li>"
            "<li class=\"norv-nav-section\">C</li><li><a href=\"c/y\">Y</a></li></ul></nav>");
  // From a page in a folder, links climb out of it.
  EXPECT_NE(a.at("a/x").find("<li><a href=\"../b\">B</a></li>"), std::string::npos);

  struct Case { const char* route; const char* title; const char* want; };
  // A given title wins. Otherwise the last part of the route is used, with hyphens and underscores
  // turned into spaces and the first letter made a capital, accented letters included:
  // "guides/getting_started" becomes "Getting started". The empty route is "Home".
  for (auto c : {Case{"", "", "Home"}, Case{"guides/getting_started", "", "Getting started"},
                 Case{"release-notes/v-1", "", "V 1"}, Case{"x/été", "", "Été"}, Case{"x", "Given", "Given"}})
    EXPECT_EQ(entry_title(c.route, c.title), c.want) << c.route;
  // A folder name becomes a section label by the same kind of rewriting, here from release-notes.
  EXPECT_NE(place(t, {draft("release-notes/one", "One")}).at("release-notes/one").find(
                "<li class=\"norv-nav-section\">Release notes</li>"),
            std::string::npos);
}

TEST(Templating, PostsProjectsAndTags) {
  Theme t = skeleton("{{posts}}#{{projects}}#{{tags}}");
  // x is listed twice on purpose. The tag counts add up entries and not pages, so x reaches 2 from
  // this draft alone, while y reaches 2 from a and b together.
  Draft a = draft("a", "A", "2024-05-01", {"x", "y", "x"});
  // Same day as a but with a time, which makes it the later of the two, so it comes first in both
  // newest-first lists. The time stays in the datetime attribute and is cut from the text shown.
  Draft b = draft("b", "B", "2024-05-01T10:00", {"y"});
  b.meta.description = "about b";
  // Has no date, so while dated pages exist it is left out of both posts and projects, though its
  // tag is still counted.
  Draft c = draft("c", "C", std::nullopt, {"z"});
  c.cover = "pics/c.png";
  std::string out = place(t, {a, b, c}).at("c");
  EXPECT_EQ(out,
            "<ul class=\"norv-posts\"><li><a href=\"b\">B</a><time datetime=\"2024-05-01T10:00\">2024-05-01</time>"
            "<p>about b</p></li><li><a href=\"a\">A</a><time datetime=\"2024-05-01\">2024-05-01</time></li></ul>#"
            "<ul class=\"norv-grid norv-projects\"><li class=\"norv-card\"><a href=\"b\"><span class=\"norv-card-title\">B</span>"
            "<span class=\"norv-card-desc\">about b</span></a></li><li class=\"norv-card\"><a href=\"a\">"
            "<span class=\"norv-card-title\">A</span></a></li></ul>#"
            "<ul class=\"norv-tags\"><li><span class=\"norv-chip\">x<span class=\"norv-tnum\">2</span></span></li>"
            "<li><span class=\"norv-chip\">y<span class=\"norv-tnum\">2</span></span></li>"
            "<li><span class=\"norv-chip\">z<span class=\"norv-tnum\">1</span></span></li></ul>");
  // Without dated pages the grid lists every page by route, covers first in each card.
  EXPECT_EQ(place(skeleton("{{projects}}{{posts}}"), {c, draft("b2", "B2")}).at("c"),
            "<ul class=\"norv-grid norv-projects\"><li class=\"norv-card\"><a href=\"b2\"><span class=\"norv-card-title\">B2"
            "</span></a></li><li class=\"norv-card\"><a href=\"c\"><img src=\"pics/c.png\" alt=\"\" loading=\"lazy\">"
            "<span class=\"norv-card-title\">C</span></a></li></ul>");

  struct Case { const char* date; const char* shown; };
  // The limit is ten bytes, and a character is never split. In "2024-05-0é" the é would take bytes
  // ten and eleven, so it is dropped and nine bytes remain. In "2024-05-é1" it ends exactly at
  // byte ten and stays. Five é fill the limit, and a sixth is cut.
  for (auto d : {Case{"2024-05-01", "2024-05-01"}, Case{"2024", "2024"}, Case{"2024-05-01T10", "2024-05-01"},
                 Case{"2024-05-0é", "2024-05-0"}, Case{"2024-05-é1", "2024-05-é"}, Case{"ééééé", "ééééé"},
                 Case{"éééééé", "ééééé"}})
    EXPECT_EQ(short_date(d.date), d.shown) << d.date;
}

TEST(Templating, PagerAndBacklinks) {
  Theme t = skeleton("{{prev}}|{{next}}|{{backlinks}}");
  std::vector<Draft> drafts = {draft("b", "B"), draft("a", "A"), draft("c", "C")};
  // Pairs of from and to. For b, the repeated link from c counts once, while its link to itself
  // and the link from a route that is no page are dropped. That leaves a and c, listed in that
  // order although c is named first here.
  std::vector<std::pair<std::string, std::string>> links = {
      {"c", "b"}, {"a", "b"}, {"c", "b"}, {"b", "b"}, {"elsewhere", "b"}, {"a", "c"}};
  Applied a = place(t, drafts, links);
  // The first page has no previous one and nothing links to it, so both slots become empty text.
  // This is what lets an unused region in a skeleton stay empty.
  EXPECT_EQ(a.at("a"), "|<a class=\"norv-next\" rel=\"next\" href=\"b\"><span>Next</span>B</a>|");
  EXPECT_EQ(a.at("b"),
            "<a class=\"norv-prev\" rel=\"prev\" href=\"a\"><span>Previous</span>A</a>|"
            "<a class=\"norv-next\" rel=\"next\" href=\"c\"><span>Next</span>C</a>|"
            "<ul class=\"norv-backlinks\"><li><a href=\"a\">A</a></li><li><a href=\"c\">C</a></li></ul>");
  EXPECT_EQ(a.at("c"),
            "<a class=\"norv-prev\" rel=\"prev\" href=\"b\"><span>Previous</span>B</a>||"
            "<ul class=\"norv-backlinks\"><li><a href=\"a\">A</a></li></ul>");
  // The folder does not exist, yet the built-in template still loads. Replacing its page skeleton
  // leaves just the pager in the output and shows that the labels Older and Newer come with the
  // template, not from the skeleton's text.
  Theme blog = Theme::load("/nonexistent", "blog");
  blog.page_html = "{{prev}}{{next}}";
  EXPECT_EQ(place(blog, drafts).at("b"),
            "<a class=\"norv-prev\" rel=\"prev\" href=\"a\"><span>Older</span>A</a>"
            "<a class=\"norv-next\" rel=\"next\" href=\"c\"><span>Newer</span>C</a>");
}

TEST(Templating, HeadBlockByteForByte) {
  Theme t = skeleton("{{head}}");
  // The two style sheets are linked after the shared ones, so at equal specificity their rules
  // win. The SVG is an asset too but gets no link.
  t.assets = {{"_assets/style.css", ""}, {"_assets/css/extra.css", ""}, {"_assets/logo.svg", ""}};
  Draft d = draft("notes/été", "Été");
  d.meta.description = "On <summer>";
  // Has neither title nor description, to show what the head block falls back on.
  Draft plain = draft("notes/my note");
  Applied a = place(t, {d, plain}, {}, {"Site", "About", "https://example.test/ws/"});
  // The order matters: the script that sets the stored theme stands before the style sheets, so
  // the page is not first painted in the wrong one, and its try covers browsers where reading
  // localStorage throws. The canonical link keeps é as it is, while the query value at the end is
  // percent-encoded, slash included.
  EXPECT_EQ(a.at("notes/été"),
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
            "<script>try{var t=localStorage.getItem('norv-theme');if(t){document.documentElement.dataset.theme=t}}"
            "catch(e){}</script>\n"
            "<link rel=\"stylesheet\" href=\"../_assets/tokens.css\">\n"
            "<link rel=\"stylesheet\" href=\"../_assets/components.css\">\n"
            "<link rel=\"stylesheet\" href=\"../_assets/style.css\">\n"
            "<link rel=\"stylesheet\" href=\"../_assets/css/extra.css\">\n"
            "<link rel=\"canonical\" href=\"https://example.test/ws/notes/été\">\n"
            "<meta property=\"og:url\" content=\"https://example.test/ws/notes/été\">\n"
            "<meta property=\"og:type\" content=\"article\">\n"
            "<meta property=\"og:title\" content=\"Été\">\n"
            "<meta property=\"og:description\" content=\"On &lt;summer&gt;\">\n"
            "<meta name=\"description\" content=\"On &lt;summer&gt;\">\n"
            "<script src=\"../_assets/components.js\" defer></script>\n"
            "<link rel=\"preload\" as=\"image\" href=\"../_norv/px?p=notes%2F%C3%A9t%C3%A9\">\n");
  std::string mine = a.at("notes/my note");
  EXPECT_NE(mine.find("<link rel=\"canonical\" href=\"https://example.test/ws/notes/my%20note\">\n"), std::string::npos);
  // A page without a title takes the site's title here. There is no such fallback for the
  // description: the next check finds no trace of the word, even though the site has one.
  EXPECT_NE(mine.find("<meta property=\"og:title\" content=\"Site\">\n"), std::string::npos);
  EXPECT_EQ(mine.find("description"), std::string::npos);
  // The generated home page links from the site root; without a root there is no canonical.
  std::string home = place(t, {d}).at("");
  EXPECT_NE(home.find("<link rel=\"stylesheet\" href=\"_assets/tokens.css\">\n"), std::string::npos);
  // The home page's route is empty, so the query value is empty too, but the line is still
  // written.
  EXPECT_NE(home.find("href=\"_norv/px?p=\">\n"), std::string::npos);
  EXPECT_EQ(home.find("canonical"), std::string::npos);
}

TEST(Templating, HomePage) {
  // The two skeletons give different text, so a body shows at once which of them was used.
  Theme t = skeleton("page:{{page.title}}", "index:{{site.title}}:{{site.home}}");
  Applied generated = place(t, {draft("a", "A")});
  ASSERT_EQ(generated.pages.size(), 2u);
  // The generated home page is appended after the drafts' pages, so it is the last entry even
  // though its route is empty.
  const Page& home = generated.pages.back();
  EXPECT_EQ(home.source, "<template t/index.html>");
  EXPECT_EQ(home.meta.path, "");
  // With no note behind it, the page takes its title and description from the site.
  EXPECT_EQ(home.meta.title, "Site");
  EXPECT_EQ(home.meta.description, "About");
  EXPECT_EQ(*home.body, "index:Site:./");
  EXPECT_EQ(home.meta.size, home.body->size());
  EXPECT_EQ(home.meta.hash, manifest::hash_of(*home.body));

  // A note at the root is the home page and is rendered with the home skeleton.
  Applied own = place(t, {draft("", "Root"), draft("a", "A")});
  // Still two pages: a draft with the empty route keeps a home page from being generated.
  ASSERT_EQ(own.pages.size(), 2u);
  EXPECT_EQ(own.at(""), "index:Site:./");
  EXPECT_EQ(own.at("a"), "page:A");

  // Without a home skeleton the page skeleton serves; a template that asks for none gets none.
  EXPECT_EQ(place(skeleton("page:{{page.title}}"), {}).at(""), "page:Site");
  // The built-in single template asks for no home page, so the one draft is the only page.
  EXPECT_EQ(place(Theme::load("/nonexistent", "single"), {draft("a", "A")}).pages.size(), 1u);

  // The generated page cannot take a root that is already claimed.
  RouteTable table;
  // Takes the empty route in the name of a stored file before the home page can be placed there.
  table.claim("", "index.html");
  try {
    manifest::apply_theme(t, {"S", "", ""}, {draft("a", "A")}, {}, table);
    ADD_FAILURE() << "claimed twice";
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.kind(), service::error::Kind::Rejected);
    // The message has to name the template as the one making the second claim, so a user can tell
    // where the unexpected home page comes from.
    EXPECT_NE(e.text().find("<template t>"), std::string::npos) << e.text();
  }
}

}  // namespace
}  // namespace norv::pages::theme
