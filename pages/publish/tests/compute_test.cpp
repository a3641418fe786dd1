// Tests of computing a site: scopes, colliding notes, slugs, web links and where links lead.
#include "pages/publish/compute.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>

#include "core/platform/clock.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/tests/vault_fixture.hpp"
#include "service/error.hpp"
#include "pages/publish/assemble.hpp"

namespace norv::pages::manifest {
namespace {

namespace fs = std::filesystem;

// Each test writes a small vault with the fixture's put, computes a site from it and compares the
// manifest's pages, assets and exclusions as whole lists, so a change of order fails as surely as
// a missing entry. Most tests go through compute_with_links, and those that expect a refusal catch
// the error and check its kind, reason or wording. Two tests compute once so that the vault's
// index knows the files, change the files on disk, and then call compute_part to see how the stale
// entries are met.
struct Site : testing::VaultFixture {
  // The pointer leads into m.pages, so the manifest must outlive it. Null means that no page has
  // the route, which the expiry test takes as its answer.
  const Page* page_at(const Manifest& m, const std::string& route) {
    for (const auto& p : m.pages)
      if (p.meta.path == route) return &p;
    return nullptr;
  }
};

// A published SVG runs on the site's origin when opened on its own: it is uploaded filtered as a
// drawing is, its names' case and its own stylesheet kept; a plain one is unchanged.
TEST_F(Site, SvgAssetsAreFiltered) {
  // The fill url(#g) points inside the drawing and has to survive, unlike the url in bad.svg that
  // names a host. The result is compared byte for byte, line break included.
  const std::string plain =
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><style>rect{fill:red}</style>"
      "<linearGradient id=\"g\"/><rect width=\"4\" height=\"4\" fill=\"url(#g)\"/></svg>\n";
  // The embeds are what bring the three files into a vault scope; a picture that no published note
  // refers to stays out, as docs/p.png does in VaultScope.
  put("pub.md", "---\npublish: true\n---\n![[bad.svg]] ![[plain.svg]] ![[Upper.SVG]]\n");
  // The foreignObject is never closed, so the style and rect after it count as its children and
  // the filter has to write the missing end tag.
  put("bad.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"><script>alert(2)</script>"
      "<a href=\"javascript:alert(3)\"><text>t</text></a><foreignObject><body onload=\"alert(4)\"><p>x</p></body>"
      "<style>@import url(//evil.test/x.css);rect{fill:url(https://evil.test/p)}</style><rect/></svg>");
  put("plain.svg", plain);
  // An extension in capitals must be filtered too. The route comes out in lower case, as
  // upper.svg, and the open div and foreignObject get their end tags.
  put("Upper.SVG", "<svg><script>alert(5)</script><foreignObject><div>open</svg>");
  Manifest m = compute_with_links(*v, PublishScope::vault(), {});
  std::map<std::string, std::string> bodies;
  for (const auto& a : m.assets) {
    // A body, when present, is uploaded in place of the vault file, so the hash must be that of
    // the filtered bytes. The assertion stops the test before an empty body is read.
    ASSERT_TRUE(a.body) << a.meta.path;
    EXPECT_EQ(a.meta.hash, hash_of(*a.body)) << a.meta.path;
    bodies[a.meta.path] = *a.body;
  }
  // Dropped elements differ in what they take along: script goes with its content, while body goes
  // alone and leaves its paragraph. In the stylesheet the import shrinks to a space and the fill
  // with an outside url is cut, leaving an empty rule.
  EXPECT_EQ(bodies["bad.svg"],
            "<svg xmlns=\"http://www.w3.org/2000/svg\"><a><text>t</text></a><foreignObject><p>x</p>"
            "<style> rect{}</style><rect/></foreignObject></svg>");
  EXPECT_EQ(bodies["plain.svg"], plain);
  EXPECT_EQ(bodies["upper.svg"], "<svg><foreignObject><div>open</div></foreignObject></svg>");
}

TEST_F(Site, VaultScope) {
  // Secret is linked twice and embedded once, and pic.png is embedded twice, to show that repeats
  // collapse in the disclosures and in the assets.
  put("pub.md",
      "---\npublish: true\n---\n# Pub\n\n[[Secret]] and ![[Secret]] and [[Secret]]\n\n![[pic.png]] ![[pic.png]]\n\n"
      "[[page.html]] [[.env]] [[.git/config]] [[.norv/sync/config.json]] [[away.png]] [[big.png]]\n");
  put("Secret.md", "---\npublish: true\naccess: staff\n---\n# Secret\n\n![[pic.png]]\n");
  put("pic.png", "PNG");
  put("page.html", "<p onerror=\"x()\">Hi<script>alert(1)</script><a href=\"javascript:alert(2)\">a</a></p>");
  put(".env", "KEY=1");
  put(".git/config", "[core]");
  put(".norv/sync/config.json", "{}");
  std::ofstream(outside / "secret.txt") << "s";
  fs::create_symlink(outside / "secret.txt", dir / "away.png");
  put("big.png", "");
  // One byte over the ceiling: 25 * 1024 * 1024 is 26214400. Resizing gives the file its length
  // without writing that much data.
  fs::resize_file(dir / "big.png", 26'214'401);
  // With no publish key this note is outside the vault scope, so it can reach the site only
  // through the web link to docs.
  put("docs/a.md", "---\ntitle: A\n---\nA");
  put("docs/p.png", "P");
  put("whole.md", "---\npublish: true\n---\n");

  // The false at the end gates the link: its pages go to the group link-abc. With true, as in the
  // links to solo.md below, the page is public.
  links::WebLink folder{"abc", "docs", std::nullopt, "2024-01-01T00:00:00Z", std::nullopt, false};
  links::WebLink expired{"old", "", std::nullopt, "2024-01-01T00:00:00Z", std::string("2024-01-02T00:00:00Z"), true};
  Manifest m = compute_with_links(*v, PublishScope::vault(), {folder, expired});

  std::vector<std::string> routes;
  for (const auto& p : m.pages) routes.push_back(p.meta.path);
  // Pages are sorted by route across the scope and the links, and an underscore sorts before small
  // letters, so the link's pages come first.
  EXPECT_EQ(routes, (std::vector<std::string>{"_s/abc", "_s/abc/a", "pub", "secret", "whole"}));
  const Page* secret = page_at(m, "secret");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->meta.groups, std::vector<std::string>{"staff"});
  EXPECT_EQ(secret->meta.visibility, service::Visibility::Group);
  EXPECT_EQ(page_at(m, "_s/abc/a")->meta.groups, std::vector<std::string>{"link-abc"});
  // No note stands at the root of docs, so the page there is generated and carries a made-up
  // source instead of a vault path.
  EXPECT_EQ(page_at(m, "_s/abc")->source, "<web link _s/abc>");

  std::vector<std::string> assets;
  for (const auto& a : m.assets) assets.push_back(a.meta.path + (a.body ? "+body" : ""));
  // Assets are not sorted as pages are: those of the vault scope come first, then the link's. Only
  // page.html has a body, since it is filtered; the pictures are read from the vault when they are
  // uploaded.
  EXPECT_EQ(assets, (std::vector<std::string>{"page.html+body", "pic.png", "_s/abc/p.png"}));
  // The picture is public although the staff-only note embeds it as well.
  for (const auto& a : m.assets) EXPECT_EQ(a.meta.visibility, service::Visibility::Public);
  const std::string& html = *m.assets[0].body;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("onerror"), std::string::npos) << html;
  EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;
  EXPECT_EQ(m.assets[0].meta.hash, hash_of(html));
  EXPECT_EQ(m.assets[1].meta.hash, hash_of("PNG"));
  // Both maps lead from a hash to a position in the manifest's own lists: pic.png is asset 1, and
  // secret is page 3 after _s/abc, _s/abc/a and pub.
  EXPECT_EQ(m.assets_by_hash.at(hash_of("PNG")), 1u);
  EXPECT_EQ(m.pages_by_hash.at(secret->meta.hash), 3u);

  // Three mentions give two entries: the two plain links share the one marked false, and the embed
  // has its own marked true.
  EXPECT_EQ(m.disclosures, (std::vector<Disclosure>{{"pub.md", "pub", "Secret.md", "secret", {"staff"}, false},
                                                    {"pub.md", "pub", "Secret.md", "secret", {"staff"}, true}}));
  // An expired link is reported here too, under the path it shares; that path is empty for the
  // whole vault, so it shows as a dot.
  EXPECT_EQ(m.excluded, (std::vector<Excluded>{
                            {".env", "a dotfile or dot-directory"},
                            {".git/config", "inside a directory publishing never descends into"},
                            {".norv/sync/config.json", "inside a directory publishing never descends into"},
                            {"away.png", "a link that leads outside the vault"},
                            {"big.png", "26214401 bytes, over the 25 MiB per-file ceiling"},
                            {".", "web link `old` has expired"},
                        }));
  // Files kept out render as unresolved links, never as links to the file.
  const std::string& pub = *page_at(m, "pub")->body;
  for (const char* name : {".env", ".git/config", ".norv/sync/config.json", "away.png", "big.png"})
    EXPECT_NE(pub.find(std::string("norv-unresolved\" data-target=\"") + name + "\""), std::string::npos) << name;
  EXPECT_NE(pub.find("pic.png"), std::string::npos);
}

TEST_F(Site, CollidingNotesEndTheComputation) {
  put("a.md", "---\npublish: true\n---\n");
  put("A.canvas", "{\"nodes\":[],\"edges\":[]}");
  // The whole vault as one folder: the note claims "a" first, the board then collides.
  try {
    // A folder scope takes in files without a publish key, so the board takes part here. Routes
    // are lower case, which puts A.canvas on a.
    compute_with_links(*v, PublishScope::folder(""), {});
    // FAIL returns from the test, so the later collisions are tried only if this one was thrown.
    FAIL();
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.reason(), service::error::RejectReason::PathCollision);
    EXPECT_EQ(e.text(), "a.md and A.canvas both publish to /a — give one of them a different `slug:` or rename it");
  }
  fs::remove(dir / "A.canvas");
  put("x.md", "---\npublish: true\n---\n");
  // An index note takes the route of its folder, so this one lands on x beside x.md.
  put("x/index.md", "---\npublish: true\n---\n");
  try {
    compute_with_links(*v, PublishScope::vault(), {});
    FAIL();
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.reason(), service::error::RejectReason::PathCollision);
    EXPECT_EQ(e.text(), "x.md and x/index.md both publish to /x — give one of them a different `slug:` or rename it");
  }
  put("up.md", "---\npublish: true\nslug: _norv/x\n---\n");
  // The collision on x has to be gone first, or its error could come in place of the one for the
  // reserved path.
  fs::remove(dir / "x/index.md");
  try {
    compute_with_links(*v, PublishScope::vault(), {});
    FAIL();
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.reason(), service::error::RejectReason::ReservedPath);
  }
}

// A slug that climbs or leaves a gap leaves its own note out, named with what is wrong with the
// slug; the rest of the folder is published, and a link to that note leads to no page.
TEST_F(Site, UnplaceableSlugLeavesOnlyItsNoteOut) {
  // A slug replaces the whole route, folder included: in both scopes docs/gap.md would go to
  // /a//b, with no docs in front.
  put("docs/bad.md", "---\npublish: true\nslug: ../../../x\n---\n# Bad\n");
  put("docs/gap.md", "---\npublish: true\nslug: a//b\n---\n# Gap\n");
  put("docs/sub/in.md", "---\npublish: true\nslug: ./in\n---\n");
  put("docs/good.md", "---\npublish: true\n---\n# Good\n\n[[bad]]\n");
  const std::string why = ", and a route cannot hold an empty, `.` or `..` segment; give it a slug of plain names, "
                          "such as `about` or `guide/about`";
  for (const auto& scope : {PublishScope::folder("docs"), PublishScope::vault()}) {
    Manifest m = compute_with_links(*v, scope, {});
    std::vector<std::string> routes;
    for (const auto& p : m.pages) routes.push_back(p.meta.path);
    // A folder scope drops its own prefix from the routes, so the same note is good in one scope
    // and docs/good in the other.
    EXPECT_EQ(routes, (std::vector<std::string>{scope.kind == PublishScope::Kind::Folder ? "good" : "docs/good"}));
    EXPECT_EQ(m.excluded, (std::vector<Excluded>{
                              {"docs/bad.md", "its `slug:` makes the route /../../../x" + why},
                              {"docs/gap.md", "its `slug:` makes the route /a//b" + why},
                              {"docs/sub/in.md", "its `slug:` makes the route /./in" + why},
                          }));
    ASSERT_EQ(m.pages.size(), 1u);
    // The good note's only link names the note left out, so no href at all may appear in its body.
    EXPECT_EQ(m.pages[0].body->find("href"), std::string::npos) << *m.pages[0].body;
    EXPECT_NE(m.pages[0].body->find("norv-unresolved\" data-target=\"bad\""), std::string::npos) << *m.pages[0].body;
  }
}

TEST_F(Site, WebLinkParts) {
  put("team/index.md", "# Team\n\n![[p.png]]\n");
  put("team/p.png", "P");
  put("other/x.png", "X");
  // Sharing a note by a link publishes it even where its front matter says false. Its picture lies
  // in another folder and still goes along, keeping its vault path under the link's prefix.
  put("solo.md", "---\npublish: false\n---\n![[other/x.png]]\n");
  links::WebLink team{"t1", "team", std::nullopt, "2024-01-01T00:00:00Z", std::nullopt, false};
  links::WebLink solo{"s1", "solo.md", std::nullopt, "2024-01-01T00:00:00Z", std::nullopt, true};
  // The shared path is not in the vault. That is reported among the exclusions and does not stop
  // the other links from being published.
  links::WebLink moved{"m1", "gone", std::nullopt, "2024-01-01T00:00:00Z", std::nullopt, true};
  Manifest m = compute_with_links(*v, PublishScope::links(), {team, solo, moved});
  std::vector<std::string> pages, assets;
  for (const auto& p : m.pages) pages.push_back(p.meta.path + " " + p.source);
  for (const auto& a : m.assets) assets.push_back(a.meta.path);
  // A folder holding a note at the prefix gets no generated index page.
  EXPECT_EQ(pages, (std::vector<std::string>{"_s/s1 solo.md", "_s/t1 team/index.md"}));
  EXPECT_EQ(page_at(m, "_s/t1")->meta.groups, std::vector<std::string>{"link-t1"});
  EXPECT_EQ(page_at(m, "_s/s1")->meta.visibility, service::Visibility::Public);
  // Pictures go out public under the link's prefix, even from a gated link.
  EXPECT_EQ(assets, (std::vector<std::string>{"_s/t1/p.png", "_s/s1/other/x.png"}));
  EXPECT_EQ(m.excluded, (std::vector<Excluded>{{"gone", "shared by a web link, and no longer in this vault"}}));
}

// The clock calls a plain function that can carry no state of its own, so the driven time is kept
// out here where the test can set it.
platform::clock::TimePoint g_now;
platform::clock::TimePoint driven_now() { return g_now; }

TEST_F(Site, AWebLinkExpiresByTheProgramClock) {
  // The destructor gives the clock back on each way out of the test, an exception included, so
  // later tests do not run in the driven time.
  struct Restore {
    ~Restore() { platform::clock::set_now(nullptr); }
  } restore;
  platform::clock::set_now(driven_now);
  put("solo.md", "# Solo\n");
  links::WebLink solo{"s1", "solo.md", std::nullopt, "2024-01-01T00:00:00Z", std::string("2030-01-01T00:00:00Z"), true};
  struct Case {
    int64_t now;
    bool expired;
  };
  // The two times lie on either side of the link's end: 1893456000 is 2030-01-01T00:00:00Z itself,
  // when the link has already expired, and one second earlier it still works.
  for (const Case& c : {Case{1893455999, false}, Case{1893456000, true}}) {
    g_now = platform::clock::TimePoint(std::chrono::seconds(c.now));
    Manifest m = compute_with_links(*v, PublishScope::links(), {solo});
    EXPECT_EQ(page_at(m, "_s/s1") == nullptr, c.expired) << c.now;
    std::vector<Excluded> excluded;
    if (c.expired) excluded.push_back({"solo.md", "web link `s1` has expired"});
    EXPECT_EQ(m.excluded, excluded) << c.now;
  }
}

TEST_F(Site, ALinkToTheWholeVaultSharesEveryNote) {
  put("a.md", "# A\n\n![[pic.png]]\n");
  put("sub/b.md", "# B\n");
  put("pic.png", "P");
  // An empty path means the vault root. Neither note has a publish key; the link alone puts them
  // on the site.
  links::WebLink all{"w1", "", std::nullopt, "2024-01-01T00:00:00Z", std::nullopt, true};
  Manifest m = compute_with_links(*v, PublishScope::links(), {all});
  std::vector<std::string> pages, assets;
  for (const auto& p : m.pages) pages.push_back(p.meta.path + " " + p.source);
  for (const auto& a : m.assets) assets.push_back(a.meta.path);
  EXPECT_EQ(pages, (std::vector<std::string>{"_s/w1 <web link _s/w1>", "_s/w1/a a.md", "_s/w1/sub/b sub/b.md"}));
  EXPECT_EQ(assets, (std::vector<std::string>{"_s/w1/pic.png"}));
  EXPECT_TRUE(m.excluded.empty());
  EXPECT_EQ(page_at(m, "_s/w1")->meta.title, "Shared");
}

// A published page links each link where `links`, backlinks and `render` say it leads.
TEST_F(Site, PagesLinkWhereTheIndexSaysLinksLead) {
  put("a/intro.md", "---\npublish: true\n---\n# A\n");
  put("bb/intro.md", "---\npublish: true\n---\n# BB\n");
  // Four ways to name a note called intro: from the page's own folder, as a Markdown link in other
  // capitals, through the parent folder, and by bare name, which fits two files.
  put("bb/page.md", "---\npublish: true\n---\n[[./intro]] [up](INTRO.md) [[../a/intro]] [[intro]]\n");
  Manifest m = compute_with_links(*v, PublishScope::vault(), {});
  const Page* page = page_at(m, "bb/page");
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->body);
  const std::string& html = *page->body;
  // The addresses are relative to the page's route, so from bb/page a plain intro means bb/intro.
  // The Markdown link is expected without a data-target.
  for (const char* want : {"href=\"intro\" data-target=\"./intro\"", "href=\"intro\">up<",
                           "href=\"../a/intro\" data-target=\"../a/intro\"",
                           // Two notes share the name: no one file answers, here as in `check`.
                           "norv-unresolved\" data-target=\"intro\""})
    EXPECT_NE(html.find(want), std::string::npos) << want << "\n" << html;
}

TEST_F(Site, ABoardThatCannotBeReadEndsTheComputation) {
  put("ok.md", "# fine\n");
  struct Case {
    const char* name;
    std::string bytes;
    norv::error::Kind kind;
    std::string message_start;
  };
  // The first board breaks off inside an array. The second would be readable JSON but for the byte
  // 0xff, which UTF-8 never contains, and it must be refused with the message about encoding.
  const Case cases[] = {
      // The reader's own words follow.
      {"not JSON", "{\"nodes\": [", norv::error::Kind::Invalid, "invalid b.canvas: not a readable canvas: ?"},
      {"not UTF-8", "{\"nodes\":[],\"edges\":[],\"x\":\"\xff\"}", norv::error::Kind::Invalid,
       "invalid b.canvas: file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("b.canvas", c.bytes);
    try {
      compute_with_links(*v, PublishScope::folder(""), {});
      // Unlike FAIL, this does not return, so the remaining case still runs.
      ADD_FAILURE() << "a manifest was made";
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.message();
      std::string start = c.message_start;
      // A question mark at the end of the expected text is a marker, not part of the message: it
      // is cut off, and the message must then go on past the start. Without it the lengths must
      // agree, so the whole message is checked.
      bool more = start.ends_with("?");
      if (more) start.pop_back();
      EXPECT_TRUE(e.message().starts_with(start)) << e.message();
      EXPECT_EQ(e.message().size() > start.size(), more) << e.message();
    }
  }
  // A board that goes away after the index saw it is an error of the read, not a missing page.
  put("b.canvas", "{\"nodes\":[],\"edges\":[]}");
  // The manifest is thrown away; the call is made so that the index knows the board before it is
  // removed.
  compute_with_links(*v, PublishScope::folder(""), {});
  fs::remove(dir / "b.canvas");
  RouteTable table;
  try {
    compute_part(*v, PartSource::of_scope(PublishScope::folder("")), std::nullopt, table);
    ADD_FAILURE() << "a part was made";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "no such file in vault: b.canvas");
  }
}

TEST_F(Site, SelectedFilesThatLeadOutOfTheVaultAreLeftOut) {
  put("docs/n.md", "# N\n");
  put("docs/p.png", "P");
  put("docs/page.html", "<p>h</p>");
  put("docs/sub/x.png", "X");
  put("docs/keep.md", "# Keep\n");
  compute_with_links(*v, PublishScope::folder("docs"), {});
  // Each file is swapped for a link out of the vault after the index saw it.
  std::ofstream(outside / "n.md") << "# secret note\n";
  std::ofstream(outside / "p.png") << "secret picture";
  std::ofstream(outside / "page.html") << "<p>secret page</p>";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "sub" / "x.png") << "secret in a folder";
  // The last name is a folder: x.png in it stays an ordinary file and only its parent becomes a
  // link, so checking the file alone would not show that it lies outside.
  for (const char* name : {"n.md", "p.png", "page.html", "sub"}) {
    fs::remove_all(dir / "docs" / name);
    fs::create_symlink(outside / name, dir / "docs" / name);
  }
  RouteTable table;
  Part part = compute_part(*v, PartSource::of_scope(PublishScope::folder("docs")), std::nullopt, table);
  std::vector<std::string> pages;
  for (const auto& p : part.pages) pages.push_back(p.source);
  // A file that now leads outside is left out and the rest goes on, while the board that vanished
  // in the test above ended the computation.
  EXPECT_EQ(pages, std::vector<std::string>{"docs/keep.md"});
  EXPECT_TRUE(part.assets.empty());
  const std::string out = "a link that leads outside the vault";
  EXPECT_EQ(part.excluded, (std::vector<Excluded>{
                               {"docs/n.md", out}, {"docs/p.png", out}, {"docs/page.html", out}, {"docs/sub/x.png", out}}));
  // A stored file is never hashed through such a link.
  try {
    // Asked for by name, such a file is an error and not an exclusion.
    stored_file_page(*v, "docs/p.png", "p.png");
    FAIL();
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.kind(), norv::error::Kind::NotInVault);
  }
}

}  // namespace
}  // namespace norv::pages::manifest
