// Tests of site templates: built-ins, user folders, settings, gathering files and shared assets.
#include "pages/publish/theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pages/publish/tests/vault_fixture.hpp"
#include "service/error.hpp"

namespace norv::pages::theme {
namespace {

namespace fs = std::filesystem;

// Checks template loading against real folders on disk. The vault tests write files with put(),
// load a template by name, and compare its fields, or the error text that failure() returns. Paths
// given to put() are relative to the vault, so the `themes` prefix puts a file in a user template
// folder. Theme::load reads the disk on each call, which lets one test change a folder and load it
// again. The shared asset test needs no vault, because that list depends only on the script flag.
struct Themes : testing::VaultFixture {
  std::string themes = ".norv/publish/themes/";
  Theme load(std::string_view name) { return Theme::load(dir.string(), name); }
  // A load that succeeds yields "(loaded)", which matches no expected message, so a test that
  // wants a refusal fails instead of passing unnoticed.
  std::string failure(std::string_view name) {
    try {
      load(name);
    } catch (const service::error::Error& e) {
      EXPECT_EQ(e.kind(), service::error::Kind::Protocol);
      return e.text();
    }
    return "(loaded)";
  }
  // Keeps the order of t.assets, so comparing the result checks the sorting as well as the set of
  // files.
  std::vector<std::string> asset_paths(const Theme& t) {
    std::vector<std::string> out;
    for (const auto& a : t.assets) out.push_back(a.path);
    return out;
  }
};

TEST_F(Themes, BuiltInsAndTheirProperties) {
  std::vector<std::string> names;
  for (const auto& b : built_ins()) names.emplace_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "blog", "garden", "landing", "portfolio", "single"}));
  for (const auto& n : names) {
    Theme t = load(n);
    // Of a built-in's files only the style sheet becomes an asset; the page and home skeletons go
    // into their own fields.
    EXPECT_EQ(asset_paths(t), std::vector<std::string>{"_assets/style.css"}) << n;
    EXPECT_EQ(t.index_html.has_value(), n != "single") << n;
    EXPECT_EQ(t.index_mode, n == "single" ? IndexMode::None : IndexMode::Auto) << n;
    EXPECT_EQ(t.label_prev, n == "blog" ? "Older" : "Previous") << n;
    EXPECT_EQ(t.label_next, n == "blog" ? "Newer" : "Next") << n;
  }
  EXPECT_EQ(load("docs").label, "Docs — left nav, right table of contents, prev/next");
  EXPECT_TRUE(is_built_in("single"));
  // The match is exact: other case, a trailing space, the empty name and a mere prefix all miss.
  for (const char* no : {"Docs", "docs ", "", "doc"}) EXPECT_FALSE(is_built_in(no)) << no;
}

TEST_F(Themes, UserFolderReplacesBuiltIn) {
  // One page.html is enough to take over the name. Nothing is merged from the built-in docs: the
  // label falls back to the folder name, and there is no home skeleton and no style sheet.
  put(themes + "docs/page.html", "<p>{{page.content}}</p>");
  Theme t = load("docs");
  EXPECT_EQ(t.page_html, "<p>{{page.content}}</p>");
  EXPECT_EQ(t.label, "docs");
  EXPECT_EQ(t.label_prev, "Previous");
  EXPECT_EQ(t.label_next, "Next");
  EXPECT_EQ(t.index_mode, IndexMode::Auto);
  EXPECT_FALSE(t.index_html);
  EXPECT_TRUE(t.assets.empty());
}

TEST_F(Themes, NamesThatFindNoTemplate) {
  std::string unknown =
      "no template named `Docs`. Built in: docs, blog, garden, landing, portfolio, single. A directory at "
      ".norv/publish/themes/Docs/ would override one.";
  EXPECT_EQ(failure("Docs"), unknown);

  fs::create_directories(dir / ".norv/publish/themes/docs");
  put(themes + "docs/style.css", "x");
  // An existing folder claims the name even when it is incomplete, so the load fails rather than
  // falling back to the built-in docs.
  EXPECT_EQ(failure("docs"), (dir / ".norv/publish/themes/docs").string() +
                                 "/page.html is missing, and page.html is the one required file");

  fs::remove_all(dir / ".norv/publish/themes/docs");
  // A regular file at the folder's path does not count as a user template, so the built-in is
  // found again.
  put(".norv/publish/themes/docs", "a file, not a folder");
  EXPECT_EQ(load("docs").label, "Docs — left nav, right table of contents, prev/next");

  // A hand-edited name cannot reach a folder outside the themes folder.
  fs::create_directories(outside / "x");
  // Real pages are placed where the climbing names lead, so a name that got through would load and
  // show up as "(loaded)". From the themes folder, "../../../x" is the vault's own x.
  std::ofstream(outside / "x/page.html") << "outside";
  put("x/page.html", "a vault folder outside the themes folder");
  std::vector<std::string> names = {"../../../x", "../../../../" + outside.filename().string() + "/x", "..", ".hidden",
                                    "a/b", "a\\b", ""};
  for (const auto& name : names) {
    // With a page in place, only the leading dot can be the reason for the refusal.
    if (name == ".hidden") put(themes + ".hidden/page.html", "dot");
    EXPECT_EQ(failure(name).rfind("no template named `" + name + "`.", 0), 0u) << name;
  }
}

TEST_F(Themes, SettingsFile) {
  // A null `error` means the load must succeed. Otherwise `error` is the start of the message
  // after the folder path, and the other expectations are not looked at.
  struct Case { const char* json; const char* label; IndexMode mode; const char* prev; const char* error; };
  std::string folder = (dir / ".norv/publish/themes/t").string();
  // A string "index" must match exactly, so "None" is refused and quoted back with JSON escapes.
  // Values of the wrong type and a root that is not an object count as absent, unknown members are
  // ignored, and the last "label" wins. For broken JSON only the fixed start is compared, as the
  // rest comes from the parser.
  for (auto c : {Case{R"({"index": "None"})", "", IndexMode::Auto, "", "/template.json: \"index\" must be \"auto\" or \"none\", not \"None\""},
                 Case{R"({"index": "a\"b\\c"})", "", IndexMode::Auto, "", "/template.json: \"index\" must be \"auto\" or \"none\", not \"a\\\"b\\\\c\""},
                 Case{R"({"index": 0})", "t", IndexMode::Auto, "Previous", nullptr},
                 Case{R"([1, 2])", "t", IndexMode::Auto, "Previous", nullptr},
                 Case{R"({"label": 5})", "t", IndexMode::Auto, "Previous", nullptr},
                 Case{R"({"label": "A", "label": "B", "index": "none", "label_prev": "Back", "other": 1})", "B", IndexMode::None, "Back", nullptr},
                 Case{R"({"label": )", "", IndexMode::Auto, "", "/template.json is not JSON: "}}) {
    put(themes + "t/page.html", "p");
    put(themes + "t/template.json", c.json);
    if (c.error) {
      EXPECT_EQ(failure("t").rfind(folder + c.error, 0), 0u) << c.json << " gave " << failure("t");
      continue;
    }
    Theme t = load("t");
    EXPECT_EQ(t.label, c.label) << c.json;
    EXPECT_EQ(t.index_mode, c.mode) << c.json;
    EXPECT_EQ(t.label_prev, c.prev) << c.json;
    EXPECT_EQ(t.label_next, "Next") << c.json;
  }
  // An unreadable settings file or home skeleton counts as absent.
  put(themes + "t/template.json", "\xff\xfe");
  // The byte 0xff never occurs in valid UTF-8, so the text is rejected before it is used.
  put(themes + "t/index.html", "\xff");
  Theme t = load("t");
  EXPECT_EQ(t.label, "t");
  EXPECT_FALSE(t.index_html);
}

TEST_F(Themes, GathersFilesSortedAndSkipsDotNames) {
  put(themes + "t/page.html", "p");
  put(themes + "t/index.html", "i");
  put(themes + "t/template.json", "{}");
  put(themes + "t/.DS_Store", "junk");
  put(themes + "t/img/logo.svg", "<svg/>");
  put(themes + "t/css/site.css", "body{}");
  put(themes + "t/css/.cache/x.css", "hidden");
  put(themes + "t/sub/page.html", "published like any file");
  Theme t = load("t");
  // Only top-level page.html, index.html and template.json are held back, so sub/page.html is
  // published. The order is by whole path, not by creation.
  EXPECT_EQ(asset_paths(t), (std::vector<std::string>{"_assets/css/site.css", "_assets/img/logo.svg", "_assets/sub/page.html"}));
  EXPECT_EQ(t.assets[0].bytes, "body{}");
  EXPECT_EQ(t.index_html, "i");
}

TEST_F(Themes, LinksOutOfTheTemplateAndCycles) {
  put(themes + "t/page.html", "p");
  std::ofstream(outside / "secret.txt") << "s";
  fs::create_symlink(outside / "secret.txt", dir / ".norv/publish/themes/t/leak.css");
  EXPECT_EQ(failure("t"), "template file escaped its directory");
  // Each link is removed before the next is made, so that the next failure can only come from the
  // new one.
  fs::remove(dir / ".norv/publish/themes/t/leak.css");
  fs::create_symlink(outside, dir / ".norv/publish/themes/t/away");
  EXPECT_EQ(failure("t"), "template file escaped its directory");
  fs::remove(dir / ".norv/publish/themes/t/away");

  // The template folder itself may not lead out either.
  std::ofstream(outside / "page.html") << "p";
  // The target holds a page.html and would load as a template; the refusal comes from comparing
  // the folder's real path with that of the themes folder.
  fs::create_symlink(outside, dir / ".norv/publish/themes/elsewhere");
  EXPECT_EQ(failure("elsewhere"), "template file escaped its directory");

  // A link back up the walk is not entered again; a link to a file inside is followed.
  put(themes + "t/css/a.css", "a");
  fs::create_symlink(dir / ".norv/publish/themes/t", dir / ".norv/publish/themes/t/css/loop");
  // The linked file is published under the link's name as well as its own, so the same bytes
  // appear twice.
  fs::create_symlink(dir / ".norv/publish/themes/t/css/a.css", dir / ".norv/publish/themes/t/b.css");
  Theme t = load("t");
  EXPECT_EQ(asset_paths(t), (std::vector<std::string>{"_assets/b.css", "_assets/css/a.css"}));
}

TEST(SharedAssets, EightOrNineFiles) {
  std::vector<std::string> want = {"_assets/tokens.css",
                                   "_assets/components.css",
                                   "_assets/fonts/InterVariable.woff2",
                                   "_assets/fonts/InterVariable-Italic.woff2",
                                   "_assets/fonts/Literata.woff2",
                                   "_assets/fonts/Literata-Italic.woff2",
                                   "_assets/fonts/JetBrainsMono.woff2",
                                   "_assets/fonts/JetBrainsMono-Italic.woff2"};
  for (bool script : {false, true}) {
    std::vector<std::string> got;
    for (const auto& a : Theme::shared_assets(script)) {
      got.push_back(a.path);
      EXPECT_FALSE(a.bytes.empty()) << a.path;
      // WOFF2 files start with the signature "wOF2", so this catches a font entry that holds other
      // data.
      if (a.path.ends_with(".woff2")) EXPECT_EQ(a.bytes.substr(0, 4), "wOF2") << a.path;
    }
    std::vector<std::string> expect = want;
    if (script) expect.push_back("_assets/components.js");
    EXPECT_EQ(got, expect);
  }
}

}  // namespace
}  // namespace norv::pages::theme
