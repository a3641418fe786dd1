// Tests of selecting what a site publishes: scopes, web link files, frontmatter and visibility.
#include "pages/publish/select.hpp"

#include <gtest/gtest.h>

#include "core/index/db.hpp"
#include "core/tests/index/fixture.hpp"
#include "service/error.hpp"

namespace norv::pages::manifest {
namespace {

using index::testing::Fixture;
using index::testing::Note;
using types::FmValue;

// Checks which indexed files a part of a site takes, which it reports as excluded and why, and who
// may read the result. The fixture puts notes and files into an index, some tests then alter rows
// directly through this helper, and select_part sorts the files into notes, boards, HTML pages,
// stored files and exclusions. The last tests call the frontmatter reader and the visibility rule
// on their own. Rows must be altered before the selection, which works from the index.
void sql(Fixture& f, const std::string& s) {
  f.ix->write_tx([&](index::Tx& tx) { tx.db().exec(s.c_str()); });
}

std::vector<std::string> paths(const std::vector<SelectedFile>& v) {
  std::vector<std::string> out;
  // Joins the vault path and the path relative to the part, so one comparison covers both.
  for (const auto& f : v) out.push_back(f.path + "=" + f.rel);
  return out;
}

using Paths = std::vector<std::string>;

// About a dozen files covering the publish flag, boards, folder roots, the folder rules, the
// size ceiling and the kinds without a served form.
struct Vault : ::testing::Test {
  Fixture f;
  void SetUp() override {
    f.put("bool.md", Note().prop("publish", FmValue::boolean(true)));
    f.put("text.md", Note().prop("publish", FmValue::text("true")));
    f.put("one.md", Note().prop("publish", FmValue::number(1)));
    f.put("board.canvas", Note().prop("publish", FmValue::boolean(true)));
    f.put("docs", Note());
    f.put("docs.md", Note().prop("publish", FmValue::boolean(true)));
    // Shares its first letters with docs but is not inside it, so a bare prefix match would
    // wrongly take it.
    f.put("docsx/a.md", Note());
    // The text "false" is not the boolean false, so this note is still published with its folder.
    f.put("docs/a.md", Note().prop("publish", FmValue::text("false")));
    f.put("docs/off.md", Note().prop("publish", FmValue::boolean(false)));
    f.put("docs/.env", Note());
    f.put("docs/.github/x.md", Note());
    f.put("docs/a/.git/config", Note());
    f.put("docs/node_modules/x.js", Note());
    f.put("docs/.git", Note());
    f.put("docs/full.png", Note());
    f.put("docs/over.png", Note());
    f.put("docs/data.csv", Note());
    f.put("docs/q.table", Note());
    f.put("docs/page.html", Note());
    f.put("a_b/c.md", Note());
    // The underscore is a one-character wildcard in SQL LIKE, so an unescaped a_b would match this
    // folder too.
    f.put("axb/c.md", Note());
    // The ceiling is 25 * 1024 * 1024 = 26214400 bytes. The first file sits exactly on it and
    // passes, the second is one byte over. Changing the rows avoids the need for files that large.
    sql(f, "UPDATE files SET size = 26214400 WHERE path = 'docs/full.png'");
    sql(f, "UPDATE files SET size = 26214401 WHERE path = 'docs/over.png'");
  }
};

TEST_F(Vault, VaultScopeTakesOnlyBooleanTrue) {
  // docs.md has the boolean flag, but a row whose frontmatter is marked as not readable must not
  // count as flagged.
  sql(f, "UPDATE files SET fm_ok = 0 WHERE path = 'docs.md'");
  Selection s = select_part(*f.ix, PartSource::of_scope(PublishScope::vault()));
  EXPECT_EQ(paths(s.notes), (Paths{"bool.md=bool.md"}));
  EXPECT_EQ(paths(s.boards), (Paths{"board.canvas=board.canvas"}));
  // Notes without the flag were never offered for publishing here, so they are left out silently;
  // a folder scope does report what it drops.
  EXPECT_TRUE(s.excluded.empty());
  EXPECT_TRUE(s.html.empty() && s.files.empty());
}

TEST_F(Vault, FolderScope) {
  Selection s = select_part(*f.ix, PartSource::of_scope(PublishScope::folder("/docs/")));
  // The slashes around the root are trimmed. docs.md and the file named docs lie beside the
  // folder, not in it.
  EXPECT_EQ(paths(s.notes), (Paths{"docs/a.md=a.md"}));
  EXPECT_EQ(paths(s.html), (Paths{"docs/page.html=page.html"}));
  EXPECT_EQ(paths(s.files), (Paths{"docs/full.png=full.png"}));
  const std::string never = "inside a directory publishing never descends into", dot = "a dotfile or dot-directory";
  // Sorted by path. A file under .git matches both the dot rule and the never-descend rule, and
  // the latter gives the reason; .github gets the plain dot reason.
  EXPECT_EQ(s.excluded, (std::vector<Excluded>{
                            {"docs/.env", dot},
                            {"docs/.git", never},
                            {"docs/.github/x.md", dot},
                            {"docs/a/.git/config", never},
                            {"docs/data.csv", "a sheet document, which has no served form"},
                            {"docs/node_modules/x.js", never},
                            {"docs/off.md", "`publish: false` in its frontmatter"},
                            {"docs/over.png", "26214401 bytes, over the 25 MiB per-file ceiling"},
                            {"docs/q.table", "a table document, which has no served form"},
                        }));
  Selection lit = select_part(*f.ix, PartSource::of_scope(PublishScope::folder("a_b")));
  EXPECT_EQ(paths(lit.notes), (Paths{"a_b/c.md=c.md"}));
  // Backslash, percent and underscore each get a backslash in front, and the closing /% limits the
  // match to paths inside the folder.
  EXPECT_EQ(like_pattern("a\\%_"), "a\\\\\\%\\_/%");
}

TEST_F(Vault, EmptyRootIsTheWholeVault) {
  for (const char* root : {"", "/", "//"}) {
    SCOPED_TRACE(root);
    Selection s = select_part(*f.ix, PartSource::of_scope(PublishScope::folder(root)));
    // Every note but the one with `publish: false`; relative paths are the vault paths.
    EXPECT_EQ(paths(s.notes), (Paths{"a_b/c.md=a_b/c.md", "axb/c.md=axb/c.md", "bool.md=bool.md", "docs.md=docs.md",
                                     "docs/a.md=docs/a.md", "docsx/a.md=docsx/a.md", "one.md=one.md", "text.md=text.md"}));
    EXPECT_EQ(paths(s.boards), (Paths{"board.canvas=board.canvas"}));
    EXPECT_EQ(paths(s.html), (Paths{"docs/page.html=docs/page.html"}));
    EXPECT_EQ(paths(s.files), (Paths{"docs=docs", "docs/full.png=docs/full.png"}));
    // The same nine files as for the docs folder, since the rules that drop files do not depend on
    // the root.
    EXPECT_EQ(s.excluded.size(), 9u);
  }
  // An empty root must not become "/%", which would match none of the vault paths, as they have no
  // leading slash.
  EXPECT_EQ(like_pattern(""), "%");
}

TEST_F(Vault, WebLinkFiles) {
  // A web link can outlive its file, so a missing file is reported as an exclusion and does not
  // end the run.
  Selection gone = select_part(*f.ix, PartSource::of_file("deleted.md"));
  EXPECT_EQ(gone.excluded, (std::vector<Excluded>{{"deleted.md", "shared by a web link, and no longer in this vault"}}));
  Selection pic = select_part(*f.ix, PartSource::of_file("docs/full.png"));
  EXPECT_EQ(pic.excluded,
            (std::vector<Excluded>{{"docs/full.png", "shared by a web link, but it is not a note, a board or an HTML page"}}));
  Selection off = select_part(*f.ix, PartSource::of_file("docs/off.md"));
  // Sharing a file by link outranks its own publish: false.
  EXPECT_EQ(paths(off.notes), (Paths{"docs/off.md=docs/off.md"}));
  // The links scope takes no files by itself.
  EXPECT_TRUE(select_part(*f.ix, PartSource::of_scope(PublishScope::links())).notes.empty());
}

TEST_F(Vault, UnreadableCachedFrontmatterEndsTheSelection) {
  // Valid JSON, but an array where an object is expected.
  sql(f, "UPDATE files SET fm_json = '[]' WHERE path = 'bool.md'");
  try {
    select_part(*f.ix, PartSource::of_scope(PublishScope::vault()));
    FAIL();
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.kind(), service::error::Kind::Protocol);
    // Start and end are compared separately because the parser's own wording stands between them.
    EXPECT_TRUE(e.text().starts_with("cached frontmatter for bool.md is unreadable (")) << e.text();
    EXPECT_TRUE(e.text().ends_with("); run `norv index --rebuild`")) << e.text();
  }
}

TEST(CachedFrontmatter, Forms) {
  EXPECT_TRUE(cached_frontmatter(" {}", "n.md").empty());
  // The key appears twice and the later value wins, so the result is the boolean and not the text.
  FmMap m = cached_frontmatter(R"({"a":{"t":"text","v":"x"},"a":{"t":"bool","v":true}} )", "n.md");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.at("a").is_bool());
  for (const char* bad : {"[]", "null", "", "{} x", "{\"a\":1}"}) {
    EXPECT_THROW(cached_frontmatter(bad, "n.md"), service::error::Error) << bad;
  }
}

TEST(Visibility, AccessAndLinks) {
  auto t = [](const char* s) { return FmValue::text(s); };
  struct Case {
    std::optional<FmValue> access;
    std::vector<std::string> groups;  // empty: public
  };
  // The word public, in either case and anywhere in a list, opens the page even beside a group.
  // Names are trimmed and blank ones dropped, so an empty text also means public; a repeated name
  // is kept twice.
  const Case cases[] = {
      {std::nullopt, {}},
      {FmValue::null(), {}},
      {t("public"), {}},
      {t("PUBLIC"), {}},
      {FmValue::list({t("staff"), t("Public")}), {}},
      {t(""), {}},
      {t("staff"), {"staff"}},
      {FmValue::list({t(" staff "), t(""), t("team"), t("team")}), {"staff", "team", "team"}},
  };
  for (const auto& c : cases) {
    FmMap fm;
    if (c.access) fm.emplace("access", *c.access);
    Readers r = visibility_of(&fm, std::nullopt);
    EXPECT_EQ(r.groups, c.groups);
    EXPECT_EQ(r.visibility, c.groups.empty() ? service::Visibility::Public : service::Visibility::Group);
  }
  FmMap staff{{"access", t("staff")}};
  // Under a web link the link's own group replaces the note's access, so staff is gone from the
  // result.
  EXPECT_EQ(visibility_of(&staff, LinkContext{"_s/abc", std::string("link-abc"), false}),
            (Readers{{"link-abc"}, service::Visibility::Group}));
  // A link without a group makes the page public, whatever its frontmatter asks for.
  EXPECT_EQ(visibility_of(&staff, LinkContext{"_s/abc", std::nullopt, false}), Readers{});
  EXPECT_EQ(visibility_of(nullptr, std::nullopt), Readers{});
}

}  // namespace
}  // namespace norv::pages::manifest
