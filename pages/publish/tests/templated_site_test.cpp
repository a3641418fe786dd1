// A manifest computed with a site template: templated pages, the generated home page, and the
// shared and template files with their sources and routes.
#include <gtest/gtest.h>

#include "pages/publish/assemble.hpp"
#include "pages/publish/compute.hpp"
#include "pages/publish/tests/vault_fixture.hpp"
#include "service/error.hpp"

namespace norv::pages::manifest {
namespace {

// Gives each test a fresh vault along with site details that include a root address. That root
// ends in a slash, since a canonical link is the root followed directly by the route.
struct TemplatedSite : testing::VaultFixture {
  service::config::SiteMeta site{"Field notes", "What we learned", "https://example.test/ws/"};
  // Loads the named template and computes the manifest anew on each call, so a test can put more
  // files into the vault and call it again. The template is looked up with the vault's directory,
  // which is how one stored under .norv/publish/themes is found.
  Manifest compute(const std::string& name, PublishScope scope = PublishScope::vault()) {
    return compute_with_links(*v, scope, theme::Theme::load(dir.string(), name), site, {});
  }
  // Finds an entry by its published path, in pages and assets alike, and returns null when there
  // is none. The pointer refers into the list, so the manifest has to outlive it.
  static const Page* at(const std::vector<Page>& list, const std::string& route) {
    for (const auto& p : list)
      if (p.meta.path == route) return &p;
    return nullptr;
  }
  // Keeps the list's own order, so comparing the result checks the sorting as well as the
  // contents.
  static std::vector<std::string> routes(const std::vector<Page>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.meta.path);
    return out;
  }
};

TEST_F(TemplatedSite, PagesAreTemplatedAndSharedFilesAdded) {
  // Tags come as a list here, with a padded and a numeric entry, and as one comma-separated string
  // in the next note. Both forms have to get through.
  put("guide/start.md",
      "---\npublish: true\ntitle: Start here\ndescription: First steps\ntags: [setup, \" basics \", 3]\ndate: 2024-05-01\n---\n"
      "# Start here\n\n## Install\n\nSee [[guide/next]].\n\n![[pic.png]]\n");
  put("guide/next.md", "---\npublish: true\ntags: setup, more\n---\n# Next\n\n[[guide/start]] and [[guide/start]]\n");
  put("pic.png", "PNG");
  Manifest m = compute("docs");

  // No note has the empty route, so the first entry is the generated home page; the notes follow
  // sorted by route.
  EXPECT_EQ(routes(m.pages), (std::vector<std::string>{"", "guide/next", "guide/start"}));
  const Page* start = at(m.pages, "guide/start");
  ASSERT_TRUE(start && start->body);
  const std::string& html = *start->body;
  EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"en\" data-norv-template=\"docs\">", 0), 0u);
  EXPECT_NE(html.find("<title>Start here — Field notes</title>"), std::string::npos);
  // The page sits one folder deep: the canonical link is the site root plus the route, while the
  // style sheet link climbs out with "../".
  EXPECT_NE(html.find("<link rel=\"canonical\" href=\"https://example.test/ws/guide/start\">"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"../_assets/style.css\">"), std::string::npos);
  EXPECT_NE(html.find("<li class=\"norv-toc-h2\"><a href=\"#install\">Install</a></li>"), std::string::npos) << html;
  // "Next" is the title of the neighbouring page, not a direction. guide/next sorts before
  // guide/start, so it is the previous page, and its href is relative to the shared folder.
  EXPECT_NE(html.find("<a class=\"norv-prev\" rel=\"prev\" href=\"next\"><span>Previous</span>Next</a>"), std::string::npos);
  EXPECT_NE(html.find("<article class=\"norv-note\">"), std::string::npos);
  // Hash and size describe the finished page, after the template has been applied, not the note's
  // own HTML.
  EXPECT_EQ(start->meta.hash, hash_of(html));
  EXPECT_EQ(start->meta.size, html.size());
  EXPECT_EQ(start->meta.title, "Start here");
  EXPECT_EQ(start->meta.description, "First steps");
  EXPECT_EQ(start->source, "guide/start.md");

  const Page* home = at(m.pages, "");
  ASSERT_TRUE(home && home->body);
  // A generated page has no note behind it, so its source names the skeleton it came from.
  EXPECT_EQ(home->source, "<template docs/index.html>");
  EXPECT_NE(home->body->find("<section class=\"norv-section\"><h2 class=\"norv-section-title\">Contents</h2>"
                             "<nav class=\"norv-nav\" aria-label=\"Site\"><ul><li class=\"norv-nav-section\">Guide</li>"
                             "<li><a href=\"guide/next\">Next</a></li><li><a href=\"guide/start\">Start here</a></li>"),
            std::string::npos)
      << *home->body;

  // The docs skeleton holds a component, so the script is published; shared files, then the
  // template's own, each from the template.
  std::vector<std::string> assets;
  for (const auto& a : m.assets) {
    assets.push_back(a.meta.path);
    // Files from the template live under _assets/. pic.png comes from the vault, so the checks on
    // source and body do not apply to it.
    if (a.meta.path.starts_with("_assets/")) {
      EXPECT_EQ(a.source, "<template docs>") << a.meta.path;
      ASSERT_TRUE(a.body) << a.meta.path;
      EXPECT_EQ(a.meta.hash, hash_of(*a.body)) << a.meta.path;
    }
  }
  // Template files and vault files share one list sorted by path. A hyphen sorts before a dot,
  // which puts InterVariable-Italic.woff2 ahead of InterVariable.woff2.
  EXPECT_EQ(assets, (std::vector<std::string>{"_assets/components.css", "_assets/components.js",
                                              "_assets/fonts/InterVariable-Italic.woff2",
                                              "_assets/fonts/InterVariable.woff2", "_assets/fonts/JetBrainsMono-Italic.woff2",
                                              "_assets/fonts/JetBrainsMono.woff2", "_assets/fonts/Literata-Italic.woff2",
                                              "_assets/fonts/Literata.woff2", "_assets/style.css", "_assets/tokens.css",
                                              "pic.png"}));
}

TEST_F(TemplatedSite, ScriptOnlyWhenAPageUsesAComponent) {
  put("only.md", "---\npublish: true\n---\n# Only\n\ntext\n");
  Manifest single = compute("single");
  // The single template generates no home page, so the note is the only route.
  EXPECT_EQ(routes(single.pages), std::vector<std::string>{"only"});
  // The eight are tokens.css, components.css and six fonts. Publishing the script as well would
  // make ten.
  EXPECT_EQ(single.assets.size(), 9u);  // eight shared files and style.css
  EXPECT_FALSE(at(single.assets, "_assets/components.js"));
  // Every page still references the script.
  EXPECT_NE(at(single.pages, "only")->body->find("<script src=\"_assets/components.js\" defer></script>"), std::string::npos);
  // The same note under docs does bring in the script, because the docs skeleton itself contains a
  // component. The temporary manifest lives until the end of this statement, so testing the
  // pointer here is fine, but keeping it would not be.
  EXPECT_TRUE(at(compute("docs").assets, "_assets/components.js"));
}

TEST_F(TemplatedSite, EmptySiteStillGetsTheTemplate) {
  // The vault holds no notes at this point, so both the page and the assets come from the template
  // alone.
  Manifest m = compute("blog");
  EXPECT_EQ(routes(m.pages), std::vector<std::string>{""});
  EXPECT_TRUE(at(m.assets, "_assets/tokens.css"));
}

TEST_F(TemplatedSite, UserFileReplacesASharedFile) {
  // A template made by the user needs little: here a page skeleton with two slots, in a folder
  // whose name is the one passed to compute.
  put(".norv/publish/themes/mine/page.html", "{{head}}{{page.content}}");
  put(".norv/publish/themes/mine/tokens.css", ":root{}");
  put("n.md", "---\npublish: true\n---\nhello\n");
  Manifest m = compute("mine");
  size_t seen = 0;
  // Counts matches instead of calling at(), which returns the first one and would not notice the
  // shared file still being listed beside the replacement.
  for (const auto& a : m.assets)
    if (a.meta.path == "_assets/tokens.css") {
      ++seen;
      EXPECT_EQ(*a.body, ":root{}");
    }
  EXPECT_EQ(seen, 1u);
}

TEST_F(TemplatedSite, HomeNoteAndCollisions) {
  // A note at the root is the home page, rendered with the home skeleton; nothing is generated.
  put("index.md", "---\npublish: true\n---\n# Welcome\n");
  put("a.md", "---\npublish: true\n---\nA\n");
  Manifest m = compute("docs");
  EXPECT_EQ(routes(m.pages), (std::vector<std::string>{"", "a"}));
  const Page* home = at(m.pages, "");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->source, "index.md");
  // The title is the site's and not "Welcome", which shows that the home skeleton was used: a page
  // skeleton would put the note's title first.
  EXPECT_NE(home->body->find("<title>Field notes</title>"), std::string::npos);
  // A stored file published where a shared file goes collides with it.
  put("b.md", "---\npublish: true\n---\n![[_assets/style.css]]\n");
  // The vault path equals the route the template gives its own style sheet, so two sources claim
  // one route.
  put("_assets/style.css", "x");
  try {
    compute("docs");
    // Reached only when compute returns normally. Without it the test would pass if no error were
    // thrown.
    ADD_FAILURE() << "no collision";
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.kind(), service::error::Kind::Rejected);
    EXPECT_EQ(e.reason(), service::error::RejectReason::PathCollision);
    EXPECT_NE(e.text().find("_assets/style.css"), std::string::npos) << e.text();
  }
}

}  // namespace
}  // namespace norv::pages::manifest

namespace norv::pages::manifest {
namespace {

// A component written on one line sits in a paragraph; its children must still be its own once
// a browser reads the page, so the element stands outside any <p>.
TEST_F(TemplatedSite, InlineComponentsKeepTheirChildren) {
  // Each case becomes a note of its own, and the expected text is the complete content of its
  // article.
  struct Case {
    const char* md;
    const char* want;  // the article's content
  };
  // In HTML, a <p> or <div> start tag closes an open paragraph, which would push these children
  // out of their component. So the paragraph is split around the element, spaces included, and
  // none is made when nothing stands beside it. Tag names match in either case and keep their
  // spelling, inline Markdown inside still works, and a plain span stays in its paragraph.
  const Case cases[] = {
      {"Intro <norv-details summary=\"More\"><p>Hidden</p></norv-details> end",
       "<p>Intro </p><norv-details summary=\"More\"><p>Hidden</p></norv-details><p> end</p>"},
      {"<norv-grid min=\"10\"><div>x</div></norv-grid>", "<norv-grid min=\"10\"><div>x</div></norv-grid>"},
      {"<norv-tabs><norv-tab label=\"A\">One *two*</norv-tab><NORV-TAB>3</NORV-TAB></norv-tabs>\nafter",
       "<norv-tabs><norv-tab label=\"A\">One <em>two</em></norv-tab><NORV-TAB>3</NORV-TAB></norv-tabs><p>\nafter</p>"},
      {"a <span>b</span> c", "<p>a <span>b</span> c</p>"},
  };
  // The index ties a note to its case: cases[2] is stored as c2.md and read back below under the
  // route c2.
  for (size_t i = 0; i < std::size(cases); ++i)
    put("c" + std::to_string(i) + ".md", std::string("---\npublish: true\n---\n") + cases[i].md + "\n");
  Manifest m = compute("docs");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Page* p = at(m.pages, "c" + std::to_string(i));
    ASSERT_TRUE(p && p->body) << cases[i].md;
    const std::string open = "<article class=\"norv-note\">";
    size_t from = p->body->find(open);
    // Stops here when the tag is missing, because adding the tag's length to npos would wrap round
    // to a small, wrong offset.
    ASSERT_NE(from, std::string::npos) << *p->body;
    from += open.size();
    EXPECT_EQ(p->body->substr(from, p->body->find("</article>", from) - from), cases[i].want) << cases[i].md;
  }
}

}  // namespace
}  // namespace norv::pages::manifest
