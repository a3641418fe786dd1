// Tests of manifest assembly: joining and sorting, folder index pages and stored files.
#include "pages/publish/assemble.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/render/render.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::pages::manifest {
namespace {

namespace fs = std::filesystem;

// Checks how finish() merges parts into one manifest, what folder_index_page() writes for a web
// link, and how stored_file_page() describes a file whose bytes stay on disk. The first two tests
// work on values alone, built by the helpers here; the last needs a temporary vault. In page(),
// the source, hash and size are taken before route and body are moved away, so that order has to
// stay.
Page page(std::string route, std::string body, std::string title = "") {
  Page p;
  p.source = route + ".md";
  p.meta.path = std::move(route);
  p.meta.title = std::move(title);
  p.meta.hash = hash_of(body);
  p.meta.size = body.size();
  p.body = std::move(body);
  return p;
}

// Each name fills two neighbouring fields, so disclosures built from the same pair of names differ
// only in embed.
Disclosure disc(std::string s, std::string t, bool embed) { return {s, s, t, t, {"staff"}, embed}; }

TEST(Finish, JoinsSortsAndIndexesByHash) {
  Part scope, link;
  scope.pages = {page("notes/b", "same"), page("notes", "n"), page("a", "same")};
  scope.assets = {page("x.png", "pic"), page("y.png", "pic")};
  scope.disclosures = {disc("b.md", "g.md", true), disc("b.md", "g.md", false), disc("a.md", "z.md", false)};
  scope.excluded = {{"z", "r1"}};
  link.pages = {page("_s/abc", "l")};
  link.assets = {page("_s/abc/p.png", "other")};
  link.excluded = {{"a", "r2"}};
  Manifest m = finish({scope, link});
  std::vector<std::string> routes;
  for (const auto& p : m.pages) routes.push_back(p.meta.path);
  EXPECT_EQ(routes, (std::vector<std::string>{"_s/abc", "a", "notes", "notes/b"}));
  // The two b.md entries tie on everything but embed, and false sorts before true.
  EXPECT_EQ(m.disclosures, (std::vector<Disclosure>{disc("a.md", "z.md", false), disc("b.md", "g.md", false),
                                                    disc("b.md", "g.md", true)}));
  EXPECT_EQ(m.excluded, (std::vector<Excluded>{{"z", "r1"}, {"a", "r2"}}));  // part order, not sorted
  EXPECT_EQ(m.assets.size(), 3u);
  // The link's asset stays behind the scope's two, although "_s/abc/p.png" sorts before "x.png":
  // here part order counts, unlike for pages.
  EXPECT_EQ(m.assets[2].meta.path, "_s/abc/p.png");
  // Equal bytes share a hash: the first position after sorting wins.
  EXPECT_EQ(m.pages_by_hash.at(hash_of("same")), 1u);
  EXPECT_EQ(m.assets_by_hash.at(hash_of("pic")), 0u);
  // Four pages went in, but "same" is the body of two, which leaves three hashes.
  EXPECT_EQ(m.pages_by_hash.size(), 3u);
}

TEST(FolderIndex, ListsThePagesOfTheLink) {
  LinkContext gated{"_s/abc", std::string("link-abc"), false};
  // The hrefs begin with "abc/" because a browser resolves them against "_s/", the folder of the
  // page at "_s/abc". The second page has no title, so its last segment, "a b", stands in.
  Page p = folder_index_page("team/Docs/", gated, {page("_s/abc/z", "1", "Zed & <Co>"), page("_s/abc/sub/a b", "2")});
  std::string html = "<h1>Docs</h1>\n<ul>\n<li><a href=\"abc/sub/a%20b\">a b</a></li>\n"
                     "<li><a href=\"abc/z\">Zed &amp; &lt;Co&gt;</a></li>\n</ul>\n";
  EXPECT_EQ(p.body, render::wrap_fragment(html, std::nullopt));
  EXPECT_EQ(p.source, "<web link _s/abc>");
  EXPECT_EQ(p.meta.path, "_s/abc");
  EXPECT_EQ(p.meta.title, "Docs");
  EXPECT_EQ(p.meta.groups, std::vector<std::string>{"link-abc"});
  EXPECT_EQ(p.meta.visibility, service::Visibility::Group);
  EXPECT_EQ(p.meta.hash, hash_of(*p.body));
  // With no folder name to take a title from, the page falls back to "Shared"; with no group it is
  // public.
  Page whole = folder_index_page("", LinkContext{"_s/v", std::nullopt, false}, {});
  EXPECT_EQ(whole.meta.title, "Shared");
  EXPECT_EQ(whole.meta.visibility, service::Visibility::Public);
  EXPECT_TRUE(whole.meta.groups.empty());
  EXPECT_EQ(expired_link_exclusion("", "abc"), (Excluded{".", "web link `abc` has expired"}));
  EXPECT_EQ(expired_link_exclusion("a/b.md", "x"), (Excluded{"a/b.md", "web link `x` has expired"}));
}

TEST(StoredFile, HashedWhileStreamed) {
  norv::test_support::TempDir tmp("norv-publish");
  const fs::path& dir = tmp.path();
  {
    auto v = Vault::open_with(dir.string());
    std::string bytes(200'000, 'q');
    // The odd byte sits deep in the file, so a hash over only the leading bytes would not match.
    bytes[150'000] = 'z';
    fs::create_directories(dir / "img");
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the file is hashed.
    std::ofstream(dir / "img/a.bin", std::ios::binary) << bytes;
    Page p = stored_file_page(*v, "img/a.bin", "img/a.bin");
    EXPECT_EQ(p.meta.hash, hash_of(bytes));
    EXPECT_EQ(p.meta.size, bytes.size());
    EXPECT_FALSE(p.body);
    EXPECT_EQ(p.source, "img/a.bin");
    EXPECT_THROW(stored_file_page(*v, "img/gone.bin", "img/gone.bin"), norv::Error);
  }
}

}  // namespace
}  // namespace norv::pages::manifest
