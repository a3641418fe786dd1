// The plan and push reports: header, URL column, the excluded and disclosure blocks, the JSON
// lists, upload lines and the push result.
#include <gtest/gtest.h>

#include "cli/commands/publish.hpp"

namespace norv::cli::commands::publish {
namespace {

using service::Visibility;

// Builds a manifest page whose visibility follows from its groups: an empty list makes it public,
// one or more groups make it gated. A test that needs a gated page without groups has to set the
// visibility afterwards. Leaving out the date gives a page that full lines show as "no date".
mf::Page page(std::string source, std::string path, std::string title = "", std::vector<std::string> groups = {},
              uint64_t size = 10, std::optional<std::string> date = std::nullopt) {
  mf::Page p;
  p.source = std::move(source);
  p.meta.path = std::move(path);
  p.meta.title = std::move(title);
  p.meta.groups = std::move(groups);
  p.meta.visibility = p.meta.groups.empty() ? Visibility::Public : Visibility::Group;
  p.meta.size = size;
  p.meta.updated_at = std::move(date);
  return p;
}

// The server, whose port is part of the expected headers, and the site id stay fixed, so a test
// varies just the workspace, from which the URL prefix is built.
cfg::Config config(std::string workspace = "demo") {
  cfg::Config c;
  c.server = "https://127.0.0.1:9";
  c.site_id = proto::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  c.workspace = std::move(workspace);
  return c;
}

TEST(PublishPlan, EmptyScopeAdvice) {
  mf::Manifest m;
  // A vault or links plan has no excluded count in its header, while a folder plan prints one even
  // when it is 0.
  const std::string vault_header = "https://127.0.0.1:9 · 0 pages (0 gated) · 0 assets · 0 B\n";
  EXPECT_EQ(plan_text(config(), mf::PublishScope::vault(), m, false),
            vault_header +
                "\nNo note in this vault has `publish: true` in its frontmatter.\n"
                "  norv prop set <note.md> publish=true\n"
                "Or publish a folder, where no note needs frontmatter at all:\n"
                "  norv publish folder <dir>\n");
  // An empty folder path stands for the vault root and has to be spelled out in the advice, since
  // printing the path itself would leave a gap in the sentence.
  EXPECT_EQ(plan_text(config(), mf::PublishScope::folder(""), m, false),
            "https://127.0.0.1:9 · 0 pages (0 gated) · 0 assets · 0 B · 0 excluded\n\nNothing under the vault root "
            "publishes.\n");
  EXPECT_EQ(plan_text(config(), mf::PublishScope::links(), m, false),
            vault_header + "\nThis site carries only web links, and none publishes anything.\n");
  // With an excluded file the header count and the block below must agree, and the block follows
  // the advice even though no page is published.
  m.excluded = {{"a/.hidden.md", "a dotfile or dot-directory"}};
  EXPECT_EQ(plan_text(config(), mf::PublishScope::folder("a"), m, false),
            "https://127.0.0.1:9 · 0 pages (0 gated) · 0 assets · 0 B · 1 excluded\n\nNothing under a publishes.\n"
            "\nnot published — 1 file:\n  a/.hidden.md  a dotfile or dot-directory\n");
}

TEST(PublishPlan, PagesAssetsAndFullLines) {
  mf::Manifest m;
  // The empty titles of b.md and c.md make the plan fall back to the source path in the title
  // column.
  m.pages = {page("index.md", "", "Home", {}, 1024, "2026-01-02"), page("b.md", "b", "", {"friends", "family"}, 512),
             page("c.md", "c", "", {}, 1)};
  // The helper would have made this page public. It has to count among the 2 gated pages and print
  // "[]", so that a page gated to no group is not mistaken for an open one.
  m.pages[2].meta.visibility = Visibility::Group;  // gated with no groups
  m.assets = {page("img.png", "img.png", "", {}, 1536)};
  // A blank around the workspace leaves the URLs alone.
  const auto c = config(" demo ");
  // The last argument turns on the second line per page with source, size and date. The total
  // covers pages and assets: 1024 + 512 + 1 + 1536 = 3073 bytes, shown as 3.0 KB. The widest URL,
  // /demo/img.png, has 13 characters, so each title starts two spaces after column 13, assets
  // included.
  std::string text = plan_text(c, mf::PublishScope::folder(""), m, true);
  EXPECT_EQ(text,
            "https://127.0.0.1:9 · 3 pages (2 gated) · 1 asset · 3.0 KB · 0 excluded\n"
            "\n"
            "  /demo/         Home\n"
            "                 index.md · 1.0 KB · 2026-01-02\n"
            "  /demo/b        b.md  [friends, family]\n"
            "                 b.md · 512 B · no date\n"
            "  /demo/c        c.md  []\n"
            "                 c.md · 1 B · no date\n"
            "\n"
            "  /demo/img.png  1.5 KB\n"
            "\n"
            "Nothing was uploaded. To publish: norv publish folder .\n");
  // One page and no assets check the singular "1 page" and that the asset block disappears. The
  // closing command follows the scope: `push` for the vault, `folder .` for the root folder above.
  m.pages.resize(1);
  m.assets.clear();
  EXPECT_EQ(plan_text(c, mf::PublishScope::vault(), m, false),
            "https://127.0.0.1:9 · 1 page (0 gated) · 0 assets · 1.0 KB\n\n  /demo/  Home\n\n"
            "Nothing was uploaded. To publish: norv publish push\n");
  // The JSON keeps the workspace as configured, blanks included, while the URLs are built from the
  // trimmed name. Changing one must not change the other.
  auto j = plan_json(c, mf::PublishScope::vault(), m, {});
  EXPECT_EQ(j["workspace"], " demo ");
  EXPECT_EQ(j["pages"][0]["url"], "/demo/");
  EXPECT_EQ(j["pages"][0]["updated_at"], "2026-01-02");
  EXPECT_EQ(j["scope"], json::Value::parse(R"({"kind": "vault"})"));
  EXPECT_EQ(j["site_id"], "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(j["total_bytes"], 1024);
}

TEST(PublishPlan, UrlColumnCappedAt56) {
  mf::Manifest m;
  // With the /demo/ prefix this URL has 66 characters, past the cap of 56, so it may not widen the
  // column for the other rows.
  const std::string long_path(60, 'x');
  m.pages = {page("a.md", "a", "A"), page("long.md", long_path, "Long")};
  std::string text = plan_text(config(), mf::PublishScope::vault(), m, false);
  // "/demo/a" padded to 56 characters; the long URL whole, its title pushed right.
  EXPECT_NE(text.find("\n  /demo/a" + std::string(49, ' ') + "  A\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  /demo/" + long_path + "  Long\n"), std::string::npos) << text;
  // Characters, not bytes, decide the width.
  m.pages = {page("a.md", "é", "A"), page("b.md", "bb", "B")};
  text = plan_text(config(), mf::PublishScope::vault(), m, false);
  // "/demo/é" has 7 characters but 8 bytes, and "/demo/bb" has 8 of both. Padding by characters
  // adds one space before the two-space gap, where padding by bytes would add none and shift the
  // title.
  EXPECT_NE(text.find("\n  /demo/é   A\n  /demo/bb  B\n"), std::string::npos) << text;
}

TEST(PublishReports, ExcludedBlock) {
  EXPECT_EQ(excluded_block({}), "");
  EXPECT_EQ(excluded_block({{"a.md", "why"}}), "\nnot published — 1 file:\n  a.md  why\n");
  // The source column has the same cap of 56: "a.md" takes 4 characters and gets 52 spaces, while
  // the 60-character source is printed whole with its reason two spaces behind.
  const std::string long_source(60, 'l');
  EXPECT_EQ(excluded_block({{"a.md", "r1"}, {long_source, "r2"}}),
            "\nnot published — 2 files:\n  a.md" + std::string(52, ' ') + "  r1\n  " + long_source + "  r2\n");
}

TEST(PublishReports, DisclosureBlock) {
  // Each explanatory paragraph is expected just when its kind of reference is in the list, links
  // before embeds, and the closing line follows in both cases.
  const std::string link_para =
      "A link discloses the path, not the content: the gated page still returns 404\n"
      "to a reader without the gate cookie, byte-identical to a page that does not\n"
      "exist.\n";
  const std::string embed_para =
      "An embed is different — it copies the gated page's rendered content into a\n"
      "world-readable page, so the gate no longer protects that content at all.\n";
  const std::string end = "\nNothing is blocked. Remove the reference if the path is meant to stay unknown.\n";
  // The fields run from the public page's source and path to the gated page's source and path,
  // then its groups and whether it is embedded. The empty target path here is the site's index, so
  // its URL becomes /demo/.
  mf::Disclosure link{"a.md", "a", "s.md", "", {"friends"}, false};
  mf::Disclosure embed{"a.md", "a", "t.md", "t", {}, true};
  mf::Disclosure other{"b.md", "b", "t.md", "t", {"x", "y"}, true};
  struct Case {
    const char* name;
    std::vector<mf::Disclosure> list;
    std::string want;
  } cases[] = {
      {"none", {}, ""},
      {"a link and an embed from one page",
       {link, embed},
       "\nwarning: 1 public page discloses a gated page\n\n"
       "  link   a.md → s.md\n         publishes the path /demo/  [friends]\n"
       "  embed  a.md → t.md\n         inlines the gated page's content into /demo/a\n\n" +
           link_para + embed_para + end},
      {"only embeds, from two pages",
       {embed, other},
       "\nwarning: 2 public pages disclose a gated page\n\n"
       "  embed  a.md → t.md\n         inlines the gated page's content into /demo/a\n"
       "  embed  b.md → t.md\n         inlines the gated page's content into /demo/b  [x, y]\n\n" +
           embed_para + end},
      {"only a link", {link}, "\nwarning: 1 public page discloses a gated page\n\n"
       "  link   a.md → s.md\n         publishes the path /demo/  [friends]\n\n" + link_para + end},
  };
  // The warning counts distinct public pages, not references: the link and the embed both come
  // from a.md and give "1 public page discloses", while a.md and b.md give 2 and the plural verb.
  // A link line names the gated page's URL, an embed line the public page that receives the
  // content. Empty groups add no bracket.
  for (const auto& c : cases) EXPECT_EQ(disclosure_block(c.list, "/demo"), c.want) << c.name;
  auto j = disclosures_json({link}, "/demo");
  EXPECT_EQ(j, json::Value::parse(R"([{"from": "a.md", "from_url": "/demo/a", "groups": ["friends"], "kind": "link",
                                       "to": "s.md", "to_url": "/demo/"}])"));
  EXPECT_EQ(excluded_json({{"x.md", "why"}}), json::Value::parse(R"([{"reason": "why", "source": "x.md"}])"));
  EXPECT_EQ(excluded_json({}), json::Value::array());
}

TEST(PublishReports, WebLinksCountTheirPages) {
  pages::links::WebLink gated, open;
  gated.id = "abc", gated.path = "notes", gated.is_public = false;
  open.id = "pub", open.path = "x.md", open.is_public = true;
  // The paths test where a link's subtree ends: _s/abc and _s/abc/x belong to link abc, but
  // _s/abcd merely shares its first letters. A bare prefix match would count 3 pages instead of 2.
  std::vector<mf::Page> pages = {page("n/a.md", "_s/abc"), page("n/x.md", "_s/abc/x"), page("n/d.md", "_s/abcd"),
                                 page("x.md", "_s/pub")};
  // A gated link reports the group "link-" plus its id, and a public one reports null, as no group
  // guards it.
  auto j = web_links_json({gated, open}, pages, "/demo");
  EXPECT_EQ(j, json::Value::parse(R"([
      {"group": "link-abc", "id": "abc", "pages": 2, "path": "notes", "site_path": "_s/abc", "url": "/demo/_s/abc"},
      {"group": null, "id": "pub", "pages": 1, "path": "x.md", "site_path": "_s/pub", "url": "/demo/_s/pub"}])"));
  EXPECT_EQ(web_links_json({}, pages, "/demo"), json::Value::array());
}

TEST(PublishPush, UploadLineAndResult) {
  // The sizes use steps of 1024: 1536 bytes print as 1.5 KB and 3 * 1024 * 1024 as 3.0 MB. The
  // first size is this file's, the second the whole upload's.
  EXPECT_EQ(upload_line({"notes/a.md", 1, 3, 1536, 3 * 1024 * 1024}), "  [1/3] notes/a.md (1.5 KB of 3.0 MB)\n");
  pages::push::PushReport r;
  r.commit = {7, 2, "demo", 0};
  struct Case {
    const char* name;
    const char* server;
    unsigned uploaded, reused;
    uint64_t bytes;
    bool unchanged;
    int64_t acl;
    std::string want;
  } cases[] = {
      {"unchanged", "https://h.test//", 0, 5, 0, true, 3,
       "already up to date — version 7 · 2 pages at https://h.test/demo/\n"
       "Nothing was uploaded and no new version was created.\n"},
      {"nothing asked, not live", "https://h.test", 0, 5, 0, false, 0,
       "uploaded nothing — the server already had every byte\nlive: version 7 · 2 pages at https://h.test/demo/\n"},
      {"three of ten", "https://h.test/", 3, 7, 2048, false, 2,
       "uploaded 3 of 10 blobs (2.0 KB)\nlive: version 7 · 2 pages at https://h.test/demo/\nacl_version 2\n"},
      {"one of one", "https://h.test", 1, 0, 5, false, -1,
       "uploaded 1 of 1 blob (5 B)\nlive: version 7 · 2 pages at https://h.test/demo/\n"},
  };
  // The blob total is uploaded plus reused, so 3 and 7 give "3 of 10". An unchanged push takes
  // precedence and prints neither a blob count nor its acl_version of 3. Otherwise acl_version
  // gets a line for 2 but not for 0 or -1. Trailing slashes on the server, even two, are dropped
  // before the URL is joined.
  for (const auto& c : cases) {
    cfg::Config conf = config();
    conf.server = c.server;
    r.uploaded = c.uploaded, r.reused = c.reused, r.uploaded_bytes = c.bytes, r.unchanged = c.unchanged;
    r.commit.acl_version = c.acl;
    EXPECT_EQ(push_text(conf, r), c.want) << c.name;
  }
  // The report still carries the last case's single uploaded blob, yet setting `unchanged` is
  // enough to suppress the upload line. A count of 1 also gives the singular "1 page".
  r.commit.page_count = 1;
  r.unchanged = true;
  EXPECT_EQ(push_text(config(), r),
            "already up to date — version 7 · 1 page at https://127.0.0.1:9/demo/\n"
            "Nothing was uploaded and no new version was created.\n");
}

}  // namespace
}  // namespace norv::cli::commands::publish
