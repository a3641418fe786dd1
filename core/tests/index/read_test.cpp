// Read queries: note records, backlinks, unresolved links, tags, counts, stamps and case
// collisions, on a fixture filled through upsert.
#include <gtest/gtest.h>

#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using V = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(NoteMeta, RoundTripsTheParsedRecord) {
  Fixture f;
  Note n;
  n.title("Plan").prop("due", FmValue::date("2024-05-01")).prop("n", FmValue::number(2.5)).tag("zeta").tag("Beta")
      .tag("alpha").heading("Goals", 2).link("other", LinkKind::Md, "sec").block("b1").tasks(4, 2);
  f.put("notes/plan.md", n, "abc");
  auto m = f.ix->note_meta("notes/plan.md");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path, "notes/plan.md");
  EXPECT_EQ(m->path_id.size(), 36u);
  EXPECT_EQ(m->kind, Kind::Md);
  EXPECT_EQ(m->hash, "abc");
  EXPECT_EQ(m->size, 100);
  EXPECT_EQ(m->mtime_ms, 1000);
  EXPECT_EQ(m->ctime_ms, 900);
  EXPECT_EQ(m->title, "Plan");
  EXPECT_EQ(m->frontmatter, n.parsed().fm);
  EXPECT_TRUE(m->fm_ok);
  EXPECT_EQ(m->tasks_total, 4u);
  EXPECT_EQ(m->tasks_done, 2u);
  EXPECT_EQ(m->tags, (V{"Beta", "alpha", "zeta"}));  // byte order
  EXPECT_EQ(m->headings, n.parsed().headings);
  EXPECT_EQ(m->links, n.parsed().links);
  EXPECT_EQ(m->blocks, n.parsed().blocks);
  EXPECT_FALSE(f.ix->note_meta("notes/missing.md"));
}

TEST(NoteMeta, ConfigFilesAndDamagedFrontmatter) {
  Fixture f;
  f.put(".norv/vault.yaml");
  f.put("board.canvas");
  f.put("n.md", Note().prop("k", FmValue::text("v")).fm_failed());
  EXPECT_FALSE(f.ix->note_meta(".norv/vault.yaml"));
  EXPECT_TRUE(f.ix->file_id(".norv/vault.yaml"));
  auto canvas = f.ix->note_meta("board.canvas");
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->kind, Kind::Canvas);
  EXPECT_FALSE(canvas->frontmatter);
  EXPECT_TRUE(canvas->tags.empty() && canvas->links.empty());
  f.ix->write_tx([](Tx& tx) { tx.db().exec("UPDATE files SET fm_json = '{\"k\":{\"t\":\"nope\"}}' WHERE path = 'n.md'"); });
  auto damaged = f.ix->note_meta("n.md");
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(damaged->frontmatter);
  EXPECT_FALSE(damaged->fm_ok);
}

TEST(Backlinks, ResolvedLinksOfEveryKind) {
  Fixture f;
  f.put("target.md");
  f.put("b.md", Note().title("Bee").link("target", LinkKind::Wiki, "top").link("target.md", LinkKind::Md));
  f.put("a.md", Note().link("target", LinkKind::Embed).link("Target"));
  f.put("target2.md", Note().link("target"));
  f.ix->resolve_links();
  auto bl = f.ix->backlinks("target.md");
  ASSERT_EQ(bl.size(), 4u);
  EXPECT_EQ(bl[0].from, "a.md");
  EXPECT_EQ(bl[0].kind, LinkKind::Embed);
  EXPECT_EQ(bl[1].from, "b.md");
  EXPECT_EQ(bl[1].title, "Bee");
  EXPECT_EQ(bl[1].anchor, "top");
  EXPECT_EQ(bl[1].b_start, 0);
  EXPECT_EQ(bl[2].kind, LinkKind::Md);
  EXPECT_EQ(bl[2].b_start, 10);
  EXPECT_EQ(bl[3].from, "target2.md");
  EXPECT_TRUE(f.ix->backlinks("nothing.md").empty());
}

// A Markdown link names a vault file as a wiki link does, unless it has a URL scheme; a wiki
// link is never an address.
TEST(Unresolved, EveryKindOfLinkToNoFile) {
  Fixture f;
  f.put("b.md", Note().link("gone", LinkKind::Embed).link("gone", LinkKind::Md).link("here").link("https://x.example/a", LinkKind::Md)
                    .link("//cdn/x.png", LinkKind::Embed).link("Meeting: Q3"));
  f.put("a.md", Note().link("gone", LinkKind::Fm).link("gone"));
  f.put("here.md");
  f.ix->resolve_links();
  EXPECT_EQ(f.ix->unresolved(),
            (Pairs{{"a.md", "gone"}, {"a.md", "gone"}, {"b.md", "gone"}, {"b.md", "gone"}, {"b.md", "Meeting: Q3"}}));
}

TEST(Listings, TagsSortByCountThenBytes) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.put("n" + std::to_string(i) + ".md", Note().tag("alpha").tag("Beta"));
  for (int i = 0; i < 4; ++i) f.put("m" + std::to_string(i) + ".md", Note().tag("zz").tag("zz"));
  EXPECT_EQ(f.ix->tags(), (std::vector<std::pair<std::string, int64_t>>{{"zz", 4}, {"Beta", 3}, {"alpha", 3}}));
}

// A tag is listed once whatever letter case its notes write it in, as `tag:` finds it: with the
// spelling most of them use (the first in byte order on a tie) and the number of its notes.
TEST(Listings, TagsOnceAcrossLetterCase) {
  Fixture f;
  f.put("a.md", Note().tag("OOP").tag("Go"));
  f.put("b.md", Note().tag("oop").tag("go"));
  f.put("c.md", Note().tag("Oop"));
  f.put("d.md", Note().tag("oop").tag("Ärger"));
  f.put("e.md", Note().tag("ärger"));
  using Counts = std::vector<std::pair<std::string, int64_t>>;
  // Letters beyond A to Z keep their case apart, as the search's test on the index's side does.
  EXPECT_EQ(f.ix->tags(), (Counts{{"oop", 4}, {"Go", 2}, {"Ärger", 1}, {"ärger", 1}}));
  EXPECT_EQ(f.ix->tags("b.md"), (Counts{{"OOP", 3}, {"Go", 1}, {"Ärger", 1}, {"ärger", 1}}));
}

TEST(Listings, CountsMarkdownOnly) {
  Fixture f;
  EXPECT_EQ(f.ix->counts(), (std::pair<int64_t, int64_t>{0, 0}));
  f.put("pic.png");
  EXPECT_EQ(f.ix->counts(), (std::pair<int64_t, int64_t>{0, 0}));
  f.put("a.md");
  f.put("b.md");
  EXPECT_EQ(f.ix->counts(), (std::pair<int64_t, int64_t>{2, 200}));
}

TEST(Listings, StampsUnderAFolder) {
  Fixture f;
  for (const char* p : {"notes/a.md", "notes/sub/b.md", "notes.md", "notes2/c.md", ".norv/vault.yaml"}) f.put(p);
  auto under = f.ix->stamps_under("notes");
  V keys;
  for (auto& [k, v] : under) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (V{"notes/a.md", "notes/sub/b.md"}));
  EXPECT_EQ(under.at("notes/a.md"), (FileStamp{1000, 100, "h-notes/a.md"}));
  EXPECT_EQ(f.ix->stamps_under("").size(), 5u);  // config files included
  EXPECT_EQ(f.ix->stamps(), f.ix->stamps_under(""));
}

// The packed table a whole-vault scan reads: every stored path found once with its stamps, paths
// that share long prefixes or differ only in case kept apart, and the ones never taken listed.
TEST(Listings, StampTableTakesEachPathOnce) {
  Fixture f;
  for (const char* p : {"notes/a.md", "notes/A.md", "notes/a.md.md", "notes/sub/b.md", ".norv/vault.yaml"}) f.put(p);
  norv::index::StampTable t = f.ix->stamps_without_hashes();
  EXPECT_EQ(t.size(), 5u);
  ASSERT_TRUE(t.take("notes/A.md"));
  EXPECT_EQ(t.take("notes/A.md"), std::nullopt);
  EXPECT_EQ(t.take("notes/a"), std::nullopt);
  EXPECT_EQ(t.take("notes/a.md")->mtime_ms, 1000);
  V left = t.left();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (V{".norv/vault.yaml", "notes/a.md.md", "notes/sub/b.md"}));

  // Enough rows to grow the table many times, each found with its own stamps.
  norv::index::StampTable big;
  for (int i = 0; i < 5000; ++i) big.add("folder/" + std::string(i % 7, 'x') + std::to_string(i) + ".md", {i, 2 * i});
  for (int i = 4999; i >= 0; i -= 2) {
    auto got = big.take("folder/" + std::string(i % 7, 'x') + std::to_string(i) + ".md");
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->mtime_ms, i);
    EXPECT_EQ(got->size, 2 * i);
  }
  EXPECT_EQ(big.left().size(), 2500u);
  EXPECT_EQ(big.left().front(), "folder/0.md");
}

TEST(Listings, PathCollisions) {
  Fixture f;
  for (const char* p : {"plan.md", "Plan.md", "PLAN.md", "\xC3\x84rger.md", "\xC3\xA4rger.md", ".norv/X.md", ".norv/x.md",
                        "solo.md"})
    f.put(p);
  auto d = f.ix->path_collisions();
  V paths;
  for (auto& x : d) paths.push_back(x.path);
  EXPECT_EQ(paths, (V{"PLAN.md", "Plan.md", "plan.md"}));
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].message, "PLAN.md collides with another path that differs only by case");
  EXPECT_EQ(d[0].code, types::DiagnosticCode::PathCollision);
  EXPECT_FALSE(d[0].line || d[0].column);
}

}  // namespace
}  // namespace norv::index::testing
