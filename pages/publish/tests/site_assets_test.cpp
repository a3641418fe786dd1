// The contract between the shared site files, the built-in skeletons and the pages they dress:
// token families and font faces, component classes, skeleton frames and empty regions.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/design/classes.hpp"
#include "core/design/stylesheets.hpp"
#include "pages/publish/site_files.hpp"
#include "pages/publish/theme.hpp"

namespace norv::pages::theme {
namespace {

// Loads one published site file as text. A missing file records a non-fatal failure with its name
// and yields an empty string, so the calling test runs on and its later searches fail as well.
std::string file(std::string_view name) {
  auto f = site_file(name);
  EXPECT_TRUE(f) << name;
  return f ? std::string(*f) : std::string();
}

// Collects the names of the norv- classes that appear as selectors in a style sheet. It scans raw
// text for a dot followed by the prefix, so a class named that way in a CSS comment counts, while
// a bare element selector such as norv-toc does not. Repeated selectors collapse in the set.
std::set<std::string> classes_styled(const std::string& css) {
  std::set<std::string> out;
  std::regex cls(R"(\.(norv-[a-z0-9-]+))");
  // Group 1 leaves out the leading dot, so the names compare directly with those in the class
  // table and in the test lists.
  for (auto it = std::sregex_iterator(css.begin(), css.end(), cls); it != std::sregex_iterator(); ++it) out.insert((*it)[1]);
  return out;
}

// Turns a list such as "norv-nav, norv-toc" into a set of names. The separator is exactly a comma
// and one space: without the space, two names would stay joined as one entry. An empty list gives
// an empty set.
std::set<std::string> split(std::string_view list) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(", ", at);
    if (comma == std::string_view::npos) comma = list.size();
    out.insert(std::string(list.substr(at, comma - at)));
    // Steps over the comma and the space. After the last name comma equals the list's size, so at
    // lands past the end and the loop stops.
    at = comma + 2;
  }
  return out;
}

TEST(SiteAssets, TokenFamiliesFontFacesAndThemes) {
  // Kept in a named string because the regex iterators and their matches point into it for the
  // length of the test.
  std::string css(design::tokens_css());
  // The declarations of the default block, by family (the first segment after "--norv-").
  size_t root = css.find(":root {");
  // This has to stop the test: substr with a start of npos would throw out_of_range.
  ASSERT_NE(root, std::string::npos);
  // The block ends at the first closing brace that stands at the start of a line, so an indented
  // brace would not cut it short. The theme and density blocks that redeclare tokens stay out of
  // the counts.
  std::string block = css.substr(root, css.find("\n}", root) - root);
  std::map<std::string, int> families;
  std::set<std::string> names;
  // The captured family stops at the first hyphen: "--norv-fs-body:" counts under fs and
  // "--norv-measure:" under measure. The colon is required, so a token that is merely read through
  // var() is not taken for a declaration.
  std::regex decl(R"(--norv-([a-z0-9]+)[a-z0-9-]*\s*:)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), decl); it != std::sregex_iterator(); ++it) {
    // The inserted text is the whole match, colon included, so tokens of one family stay distinct.
    // insert reports false in second when the same declaration was seen before.
    EXPECT_TRUE(names.insert(it->str()).second) << "declared twice: " << it->str();
    families[(*it)[1]]++;
  }
  // Number of tokens in each family. Adding, removing or renaming a token in the default block
  // means changing the count here too.
  std::map<std::string, int> want = {
      {"fs", 26},      {"editor", 16}, {"icon", 16},      {"weight", 14},  {"space", 14},    {"callout", 13}, {"lh", 13},
      {"tracking", 11}, {"surface", 11}, {"dur", 10},      {"ease", 10},    {"pad", 9},       {"z", 9},        {"text", 8},
      {"series", 8},   {"shadow", 7},  {"ring", 7},       {"radius", 7},   {"accent", 7},    {"bg", 7},       {"font", 6},
      {"sidebar", 6},  {"row", 6},     {"prose", 6},      {"state", 5},    {"blur", 5},      {"scrollbar", 5}, {"info", 4},
      {"pane", 4},     {"success", 4}, {"border", 4},     {"warning", 4},  {"veil", 4},      {"danger", 4},   {"focus", 3},
      {"ctl", 3},      {"handle", 3},  {"terminal", 3},   {"hang", 3},     {"reading", 3},   {"rhythm", 2},   {"gutter", 2},
      {"page", 2},     {"list", 2},    {"sheet", 2}};
  // Families with exactly one token, such as --norv-measure.
  for (const char* one : {"ribbon", "vault", "tab", "mark", "dash", "tick", "marker", "card", "shell", "divider", "measure",
                          "titlebar", "hit", "statusbar", "squircle", "window", "traffic", "prop", "indent", "chevron", "ui",
                          "neutral"})
    want[one] = 1;
  // Map equality works in both directions: a family missing from the sheet, a new one that is not
  // listed here, and a wrong count all fail.
  EXPECT_EQ(families, want);

  // Most of these needles hold the value as well as the name, so changing a value fails even
  // though the family counts stay the same. The rest pin the selectors for themes, density and
  // accent.
  struct Row { const char* needle; };
  for (auto r : {Row{"--norv-fs-body: 1.1250rem;"}, Row{"--norv-measure: 640px;"}, Row{"--norv-dur-0: 0ms;"},
                 Row{"--norv-dur-1: 70ms;"}, Row{"--norv-dur-4: 340ms;"}, Row{"--norv-ease-state: cubic-bezier(0.2, 0, 0, 1);"},
                 Row{"--norv-ease-enter: cubic-bezier(0.05, 0.7, 0.1, 1);"},
                 Row{"--norv-ease-exit: cubic-bezier(0.3, 0, 0.8, 0.15);"}, Row{"--norv-radius-6: 22px;"},
                 Row{"--norv-radius-pill: 999px;"}, Row{"--norv-accent-h: 252;"}, Row{"--norv-font-mono: \"JetBrains Mono\""},
                 Row{"@media (prefers-color-scheme: dark) {\n  :root:not([data-theme=\"light\"]) {\n    color-scheme: dark;"},
                 Row{":root[data-theme=\"dark\"] {\n  color-scheme: dark;"}, Row{":root[data-density=\"compact\"]"},
                 Row{"[data-norv-accent]"}, Row{"font-size: 100%;"}})
    EXPECT_NE(css.find(r.needle), std::string::npos) << r.needle;

  // The pattern fixes the order and the spacing of the declarations, and captures family, style,
  // weight range and font file. The raw string needs its own delimiter, re, because the pattern
  // itself contains a parenthesis followed by a quote, which would end a plain raw string.
  std::regex face(R"re(@font-face \{\n  font-family: "([^"]+)";\n  font-style: (normal|italic);\n  font-weight: (\d+ \d+);\n  font-display: block;\n  src: url\("fonts/([A-Za-z-]+\.woff2)"\) format\("woff2"\);)re");
  std::vector<std::string> faces;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), face); it != std::sregex_iterator(); ++it) {
    // Builds one comparable line for each face, for instance "Literata/italic/200 900".
    faces.push_back((*it)[1].str() + "/" + (*it)[2].str() + "/" + (*it)[3].str());
    // Every face loads a font that is published beside the style sheet.
    EXPECT_TRUE(site_file("fonts/" + (*it)[4].str())) << (*it)[4];
  }
  // A vector comparison, so the order of the faces in the sheet counts as well. A face laid out
  // differently does not match the pattern and shows up here as missing.
  EXPECT_EQ(faces, (std::vector<std::string>{"Inter Variable/normal/100 900", "Inter Variable/italic/100 900",
                                             "Literata/normal/200 900", "Literata/italic/200 900",
                                             "JetBrains Mono/normal/100 800", "JetBrains Mono/italic/100 800"}));
}

TEST(SiteAssets, ComponentClassesAndHooks) {
  std::string css(design::components_css());
  // The check below runs one way only: a class that the table assigns to this sheet must be styled
  // in it, but the sheet may style classes that the table does not list.
  auto have = classes_styled(css);
  // The classes the table says the sheet styles.
  for (const design::RenderedClass& c : design::kClasses)
    if (c.stylesheet == design::kComponents) EXPECT_TRUE(have.count(std::string(c.name))) << c.name;
  // The modifier has to be written in one compound selector with the badge class. A rule for
  // .mod-action alone would not satisfy this.
  EXPECT_NE(css.find(".norv-badge.mod-action"), std::string::npos);
  // Attribute selectors the sheet must contain, spelled exactly, quotes included. The
  // data-norv-numeric entry has no closing bracket, so it matches the selector with or without a
  // value.
  for (const char* hook : {"[data-norv-ready]", "[data-norv-state=\"busy\"]", "[data-norv-state=\"off\"]",
                           "[data-norv-role=\"tools\"]", "[data-norv-role=\"tooltip\"]", "[data-norv-role=\"status\"]",
                           "[data-norv-role=\"diagram-overlay\"]", "[data-norv-role=\"swatch\"]",
                           "[data-norv-role=\"crosshair\"]", "[data-norv-rule=\"thick\"]", "[data-norv-rule=\"line\"]",
                           "[data-norv-rule=\"dotted\"]", "[data-norv-rule=\"dashed\"]", "[data-norv-hang=\"squote\"]",
                           "[data-norv-hang=\"dquote\"]", "[data-norv-hang=\"cquote\"]", "[data-norv-numeric",
                           "[data-norv-chart]"})
    EXPECT_NE(css.find(hook), std::string::npos) << hook;
  // Every property the sheet reads is a token, or one that an element sets on itself.
  std::string tokens(design::tokens_css());
  // Properties that are exempt from the token lookup because an element supplies them. A new
  // property of this kind has to be added here, or the loop below reports it as an unknown token.
  std::set<std::string> local = {"--norv-at", "--norv-at-x", "--norv-at-y", "--norv-chart-height", "--norv-chart-ink",
                                 "--norv-diagram-ratio", "--norv-gap", "--norv-grid-min", "--norv-canvas-fill",
                                 "--norv-canvas-line", "--norv-canvas-accent", "--norv-canvas-accent-subtle",
                                 "--norv-canvas-accent-border", "--norv-canvas-clip"};
  // The name ends at the first character that cannot belong to it, so a use with a fallback, such
  // as var(--norv-gap, 1rem), still yields --norv-gap. The lookup then appends a colon, which
  // keeps --norv-fs from being satisfied by --norv-fs-body.
  std::regex use(R"(var\((--norv-[a-z0-9-]+))");
  for (auto it = std::sregex_iterator(css.begin(), css.end(), use); it != std::sregex_iterator(); ++it)
    if (!local.count((*it)[1]))
      EXPECT_NE(tokens.find((*it)[1].str() + ":"), std::string::npos) << (*it)[1];
}

TEST(SiteAssets, TemplateStyleSheetsAreLayoutOnly) {
  // classes is the complete list for that template's sheet, not a sample of it.
  struct Case { const char* name; const char* classes; };
  for (auto c : {
           Case{"docs", "norv-body, norv-brand, norv-colophon, norv-intro, norv-lede, norv-main, norv-masthead, norv-nav, "
                        "norv-nav-rail, norv-nav-section, norv-next, norv-note, norv-pager, norv-prev, norv-section, "
                        "norv-section-title, norv-shell, norv-skip, norv-toc, norv-toc-h3, norv-toc-rail"},
           Case{"blog", "norv-brand, norv-colophon, norv-intro, norv-lede, norv-main, norv-masthead, norv-nav, "
                        "norv-nav-section, norv-next, norv-note, norv-pager, norv-postlist, norv-posts, norv-prev, "
                        "norv-section, norv-section-title, norv-shell, norv-skip, norv-tags, norv-tnum, norv-toc, "
                        "norv-toc-h3, norv-toc-inline"},
           Case{"garden", "norv-backlink-rail, norv-backlinks, norv-body, norv-brand, norv-caption, norv-colophon, "
                          "norv-intro, norv-lede, norv-main, norv-masthead, norv-meta, norv-nav, norv-nav-section, "
                          "norv-note, norv-section, norv-section-title, norv-shell, norv-skip, norv-tags, norv-tnum, "
                          "norv-unresolved"},
           Case{"landing", "norv-band-bleed, norv-brand, norv-colophon, norv-intro, norv-lede, norv-main, "
                           "norv-masthead, norv-meta, norv-nav, norv-nav-rail, norv-nav-section, norv-note, norv-shell, "
                           "norv-skip"},
           Case{"portfolio", "norv-asset, norv-brand, norv-card, norv-card-desc, norv-card-title, norv-colophon, "
                             "norv-figure, norv-intro, norv-lede, norv-main, norv-masthead, norv-meta, norv-next, "
                             "norv-note, norv-pager, norv-prev, norv-projects, norv-section, norv-section-title, "
                             "norv-shell, norv-skip"},
           Case{"single", "norv-colophon, norv-note, norv-skip"}}) {
    std::string css = file(std::string(c.name) + "/style.css");
    // Set equality fails both for a class the sheet styles without being listed and for a listed
    // class it no longer styles, so the sheet and this list have to change together.
    EXPECT_EQ(classes_styled(css), split(c.classes)) << c.name;
    // Colours, families, sizes, durations and easings all come from the tokens.
    std::regex literal(R"((#[0-9a-fA-F]{3,8}\b|rgba?\(|hsla?\(|oklch\(|font-size:\s*[0-9]|font-family:\s+(?!var)|\b[0-9.]+m?s\b|cubic-bezier))");
    // The search covers the whole sheet. "font-size: 14px" and "200ms" are caught, "font-size:
    // var(--norv-fs-body)" passes, and an id selector made only of hex digits, such as #add, would
    // be taken for a colour. The match refers into css, and its text names the offending literal
    // in the failure message.
    std::smatch m;
    EXPECT_FALSE(std::regex_search(css, m, literal)) << c.name << ": " << m.str();
  }
}

TEST(SiteAssets, SkeletonFramesAndEmptyRegions) {
  // The title pattern belongs to the template: docs, blog and single put a dash between page and
  // site, the others a middle dot. Home skeletons show the site title alone, and single has no
  // home skeleton in this list.
  struct Case { const char* file; const char* title; };
  for (auto c : {Case{"docs/page.html", "<title>{{page.title}} — {{site.title}}</title>"},
                 Case{"docs/index.html", "<title>{{site.title}}</title>"},
                 Case{"blog/page.html", "<title>{{page.title}} — {{site.title}}</title>"},
                 Case{"blog/index.html", "<title>{{site.title}}</title>"},
                 Case{"garden/page.html", "<title>{{page.title}} · {{site.title}}</title>"},
                 Case{"garden/index.html", "<title>{{site.title}}</title>"},
                 Case{"landing/page.html", "<title>{{page.title}} · {{site.title}}</title>"},
                 Case{"landing/index.html", "<title>{{site.title}}</title>"},
                 Case{"portfolio/page.html", "<title>{{page.title}} · {{site.title}}</title>"},
                 Case{"portfolio/index.html", "<title>{{site.title}}</title>"},
                 Case{"single/page.html", "<title>{{page.title}} — {{site.title}}</title>"}}) {
    std::string html = file(c.file);
    // With a char pointer, the second argument is a length, so this keeps the characters before
    // the slash: "docs/page.html" gives "docs".
    std::string name(c.file, std::string_view(c.file).find('/'));
    // rfind with position 0 can only match at the very start, so this is a starts-with test.
    // Anything before the doctype fails it.
    EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"en\" data-norv-template=\"" + name + "\">", 0), 0u) << c.file;
    // The title follows the slot directly, with no line break of its own, because the head block
    // that fills the slot already ends in a newline.
    EXPECT_NE(html.find(std::string("<head>\n{{head}}") + c.title), std::string::npos) << c.file;
    EXPECT_NE(html.find("<a class=\"norv-skip\" href=\"#main\">Skip to content</a>"), std::string::npos) << c.file;
    // The target of the skip link checked above; without this id the link would lead nowhere.
    EXPECT_NE(html.find("id=\"main\""), std::string::npos) << c.file;
    EXPECT_NE(html.find("norv-colophon"), std::string::npos) << c.file;
    EXPECT_NE(html.find("{{site.year}}"), std::string::npos) << c.file;
    // The single template is the one exception that may leave out the link back to the site's
    // home.
    if (name != "single")
      EXPECT_NE(html.find("<a class=\"norv-brand\" href=\"{{site.home}}\">{{site.title}}</a>"), std::string::npos) << c.file;
    // Comments name slots without braces: a slot inside one would be filled.
    for (size_t at = html.find("<!--"); at != std::string::npos; at = html.find("<!--", at + 4))
      EXPECT_EQ(html.substr(at, html.find("-->", at) - at).find("{{"), std::string::npos) << c.file;
  }
  // Regions that may be empty hold their slot and nothing else, so :empty hides them.
  struct Region { const char* file; const char* text; };
  // The strings allow no space or line break between a tag and its slot. A browser counts
  // whitespace as content, so even a newline there would keep an unfilled region from matching
  // :empty.
  for (auto r : {Region{"docs/page.html", "<aside class=\"norv-nav-rail\">{{nav}}</aside>"},
                 Region{"docs/page.html", "<nav class=\"norv-pager\" aria-label=\"Nearby pages\">{{prev}}{{next}}</nav>"},
                 Region{"docs/page.html", "<norv-toc>{{page.toc}}</norv-toc>"},
                 Region{"blog/page.html", "<norv-toc class=\"norv-toc-inline\">{{page.toc}}</norv-toc>"},
                 Region{"blog/page.html", "<nav class=\"norv-pager\" aria-label=\"Nearby posts\">{{prev}}{{next}}</nav>"},
                 Region{"blog/index.html", "<div class=\"norv-postlist\">{{posts}}</div>"},
                 Region{"portfolio/page.html", "<nav class=\"norv-pager\" aria-label=\"Projects\">{{prev}}{{next}}</nav>"},
                 Region{"landing/page.html", "<div class=\"norv-nav-rail\">{{nav}}</div>"}})
    EXPECT_NE(file(r.file).find(r.text), std::string::npos) << r.file << ": " << r.text;
  // The other half of the rule for docs: the skeleton keeps these two regions bare, and the sheet
  // has to carry the selectors that act on them when they are empty.
  EXPECT_NE(file("docs/style.css").find(".norv-nav-rail:empty"), std::string::npos);
  EXPECT_NE(file("docs/style.css").find(".norv-pager:empty"), std::string::npos);
}

TEST(SiteAssets, ScriptDefinesEachElementOnce) {
  std::string js = file("components.js");
  // The names are searched with their quotes, so "norv-tab" is not satisfied by "norv-tabs".
  for (const char* el : {"norv-toc", "norv-tabs", "norv-tab", "norv-details", "norv-copy", "norv-theme-toggle", "norv-search",
                         "norv-gallery", "norv-grid", "norv-stack", "norv-row", "norv-card", "norv-chart", "norv-diagram",
                         "norv-form"})
    EXPECT_NE(js.find(std::string("\"") + el + "\""), std::string::npos) << el;
  // customElements.define throws when a name is already registered. This guard returns before
  // that, so running the script a second time does not stop at the first element.
  EXPECT_NE(js.find("if (customElements.get(name)) return;"), std::string::npos);
  // The opening quote sits right before the underscore here and in the next check, so neither path
  // may start with a slash, which would tie it to the server root.
  EXPECT_NE(js.find("\"_norv/search.json\""), std::string::npos);
  EXPECT_NE(js.find("\"_norv/form/\""), std::string::npos);
  // Neither string may occur. document.currentScript is null in code that runs later, such as an
  // event handler, and a style element inside the script would escape the token checks made on the
  // style sheets.
  EXPECT_EQ(js.find("document.currentScript"), std::string::npos);
  EXPECT_EQ(js.find("<style"), std::string::npos);
  // The head block's early script and the toggle agree on the key and its values.
  EXPECT_NE(js.find("var THEME_KEY = \"norv-theme\";"), std::string::npos);
  // These are the two values the tokens sheet tests in its data-theme selectors; another spelling
  // would select neither theme.
  EXPECT_NE(js.find("t === \"light\" || t === \"dark\""), std::string::npos);
}

}  // namespace
}  // namespace norv::pages::theme
