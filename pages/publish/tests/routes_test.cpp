// Tests of site routes: pages, web links, reserved routes, collisions, hrefs and encoding.
#include "pages/publish/routes.hpp"

#include <gtest/gtest.h>

#include "service/error.hpp"

namespace norv::pages::manifest {
namespace {

using types::FmValue;

// Checks how vault paths and frontmatter become site routes, relative links and dates, mostly
// through tables of input and expected result. A route is first derived from a path, a slug or a
// web link, then checked for reserved or unsafe segments, and then claimed in a table that refuses
// duplicates. The helper here builds frontmatter holding just a slug. The functions under test
// need no vault or service, so the cases stand on their own.
FmMap slug(FmValue v) { return FmMap{{"slug", std::move(v)}}; }

TEST(Routes, PageRoutes) {
  struct Case {
    std::string path;
    FmMap fm;
    std::string route;
  };
  // Routes are lowercased and a final index segment is dropped once, so a/index/index.md gives
  // a/index. A slug without an inner slash replaces the last segment, while news/hello counts from
  // the site root. Outer slashes are trimmed, and a slug with nothing left falls back to the file
  // name. The extension is matched before lowercasing, so Note.MD keeps it and becomes note.md.
  const Case cases[] = {
      {"notes/My Note.md", {}, "notes/my note"},
      {"Index.md", {}, ""},
      {"index.md", {}, ""},
      {"Notes/Index.md", {}, "notes"},
      {"a/index/index.md", {}, "a/index"},
      {"blog/post.md", slug(FmValue::text("hello")), "blog/hello"},
      {"blog/post.md", slug(FmValue::text("news/hello")), "news/hello"},
      {"blog/post.md", slug(FmValue::text("/hello/")), "blog/hello"},
      {"blog/post.md", slug(FmValue::text("/")), "blog/post"},
      {"blog/post.md", slug(FmValue::text("  ")), "blog/post"},
      {"a.md", slug(FmValue::text("Über Uns")), "über uns"},
      {"blog/post.md", slug(FmValue::number(2024)), "blog/2024"},
      {"Note.MD", {}, "note.md"},
      {"x.md", {}, "x"},
      {"x/index.md", {}, "x"},
      {"b.canvas", {}, "b"},
      {"p.html", {}, "p"},
      {"q.markdown", {}, "q"},
      {"img.png", {}, "img.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_route(c.path, c.fm), c.route) << c.path;
}

TEST(Routes, WebLinkRoutes) {
  // With the last field true the link stands for a single file, and the file's own path plays no
  // part in the route; with false, paths are appended below the link's prefix.
  LinkContext file{"_s/abc", std::nullopt, true};
  LinkContext folder{"_s/abc", std::string("link-abc"), false};
  EXPECT_EQ(route_of(file, "deep/any.md", nullptr), "_s/abc");
  EXPECT_EQ(route_of(folder, "index.md", nullptr), "_s/abc");
  EXPECT_EQ(route_of(folder, "a.md", nullptr), "_s/abc/a");
  EXPECT_EQ(route_of(std::nullopt, "a.md", nullptr), "a");
}

TEST(Routes, ReservedAndUnsafeRoutes) {
  struct Case {
    std::string route;
    std::optional<std::string> detail;  // none: passes
  };
  const std::string bad_seg = ", and a route cannot hold an empty, `.` or `..` segment";
  // Just the whole first segment _norv is reserved, so _norvx passes. The empty route is the
  // site's front page and passes too, although an empty segment inside a longer route is refused.
  const Case cases[] = {
      {"_norv", "n.md publishes to /_norv, and `_norv/` is reserved inside every site"},
      {"_norv/x", "n.md publishes to /_norv/x, and `_norv/` is reserved inside every site"},
      {"_norvx", std::nullopt},
      {"", std::nullopt},
      {"a/b", std::nullopt},
      {"../_norv/x", "n.md publishes to /../_norv/x" + bad_seg},
      {"a/../b", "n.md publishes to /a/../b" + bad_seg},
      {"a//b", "n.md publishes to /a//b" + bad_seg},
      {"./a", "n.md publishes to /./a" + bad_seg},
      {"_s/abc/../x", "n.md publishes to /_s/abc/../x" + bad_seg},
  };
  for (const auto& c : cases) {
    try {
      check_reserved_route("n.md", c.route);
      EXPECT_FALSE(c.detail) << c.route;
    } catch (const service::error::Error& e) {
      // Stops the test before the missing detail would be dereferenced below.
      ASSERT_TRUE(c.detail) << c.route << ": " << e.message();
      EXPECT_EQ(e.kind(), service::error::Kind::Rejected);
      EXPECT_EQ(e.reason(), service::error::RejectReason::ReservedPath);
      EXPECT_EQ(e.text(), *c.detail);
    }
  }
  // The slug form of each unsafe route, through the route a page gets from it.
  EXPECT_THROW(check_reserved_route("n.md", page_route("n.md", slug(FmValue::text("../_NORV/x")))),
               service::error::Error);
  LinkContext folder{"_s/abc", std::nullopt, false};
  EXPECT_THROW(check_reserved_route("n.md", route_of(folder, "n.md", nullptr) + "/.."), service::error::Error);
  // The slug would climb out of the link's prefix; its dot segments must survive into the route so
  // that the check can refuse them.
  FmMap climb = slug(FmValue::text("../../x"));
  EXPECT_THROW(check_reserved_route("sub/n.md", route_of(folder, "sub/n.md", &climb)), service::error::Error);
}

TEST(Routes, ClaimsCollide) {
  RouteTable t;
  t.claim(page_route("a.md", {}), "a.md");
  try {
    // Lowercasing and dropping the extension turn both a.md and A.canvas into the route a.
    t.claim(page_route("A.canvas", {}), "A.canvas");
    FAIL();
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.reason(), service::error::RejectReason::PathCollision);
    EXPECT_EQ(e.text(), "a.md and A.canvas both publish to /a — give one of them a different `slug:` or rename it");
  }
  // A refused claim leaves the first owner in place.
  EXPECT_EQ(t.routes().at("a"), "a.md");
  t.claim(page_route("x.md", {}), "x.md");
  EXPECT_THROW(t.claim(page_route("x/index.md", {}), "x/index.md"), service::error::Error);
}

TEST(Routes, Hrefs) {
  struct Case {
    std::string from, to, href;
  };
  // Links are relative to the directory of the source route, so from notes/a the front page is ../
  // and not ./. A first segment with a colon gets ./ in front, since c:d would read as a URL
  // scheme; in x/c:d the slash comes first and no prefix is needed.
  const Case cases[] = {
      {"a", "", "./"},
      {"notes/a", "", "../"},
      {"", "x/y", "x/y"},
      {"notes/a", "other/c", "../other/c"},
      {"notes/a", "notes/a", "a"},
      {"a", "c:d", "./c:d"},
      {"a", "x/c:d", "x/c:d"},
      {"notes/a", "notes/my note", "my%20note"},
      {"a/b/c", "a/x", "../x"},
      {"", "ü/a?b#c", "ü/a%3Fb%23c"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_href(c.from, c.to), c.href) << c.from << " -> " << c.to;
}

TEST(Routes, SegmentEncoding) {
  EXPECT_EQ(encode_route_segment("plain-a_b.c~!$&'()*+,;=:@"), "plain-a_b.c~!$&'()*+,;=:@");
  EXPECT_EQ(encode_route_segment(" \"#%<>?[\\]^`{|}"), "%20%22%23%25%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D");
  EXPECT_EQ(encode_route_segment(std::string("\x01\x7f", 2)), "%01%7F");
  // The control characters U+0080 and U+009F are escaped byte by byte, while U+00A0 and é stay as
  // raw UTF-8.
  EXPECT_EQ(encode_route_segment("\xC2\x80\xC2\x9F\xC2\xA0é"), "%C2%80%C2%9F\xC2\xA0é");
}

TEST(Routes, AssetRoutes) {
  auto folder = PartSource::of_scope(PublishScope::folder("/docs/"));
  EXPECT_EQ(folder.scope.root, "docs");
  EXPECT_EQ(asset_route(folder, std::nullopt, "docs/Img/Photo 1.PNG"), "img/photo 1.png");
  // docsx merely starts with the same letters as the folder, so nothing is cut off and the whole
  // path is kept.
  EXPECT_EQ(asset_route(folder, std::nullopt, "docsx/a.png"), "docsx/a.png");
  EXPECT_EQ(asset_route(PartSource::of_scope(PublishScope::vault()), std::nullopt, "Img/Photo 1.PNG"), "img/photo 1.png");
  LinkContext link{"_s/abc", std::nullopt, true};
  // Even for a link to a single file, assets keep their own path below the prefix; otherwise they
  // would all share the page's route.
  EXPECT_EQ(asset_route(PartSource::of_file("n.md"), link, "a/P.png"), "_s/abc/a/p.png");
  EXPECT_EQ(PublishScope::folder("/").root, "");
}

TEST(Routes, UpdatedDates) {
  struct Case {
    FmMap fm;
    std::optional<std::string> want;
  };
  auto t = [](const char* s) { return FmValue::text(s); };
  // A value that does not parse is passed over for the next key, so "soon" yields to date. The
  // 30th of February and the hour 24 are refused, while 2024-02-29 is a real leap day. A time
  // without an offset is taken as UTC, -00:00 is written as Z, and the fraction .500 is shortened
  // to .5.
  const Case cases[] = {
      {{{"updated", t("2024-03-05")}}, "2024-03-05T00:00:00Z"},
      {{{"updated", t("2024-03-05 10:30")}}, "2024-03-05T10:30:00Z"},
      {{{"updated", t("2024-03-05T10:30:07")}}, "2024-03-05T10:30:07Z"},
      {{{"modified", t("2024-03-05T10:30:00.500+02:00")}}, "2024-03-05T10:30:00.5+02:00"},
      {{{"modified", t("2024-03-05T10:30:00-00:00")}}, "2024-03-05T10:30:00Z"},
      {{{"updated", t("soon")}, {"date", t("2024-01-02")}}, "2024-01-02T00:00:00Z"},
      {{{"updated", t("2024-02-30")}}, std::nullopt},
      {{{"updated", t("2024-02-29")}, {"modified", t("2020-01-01")}}, "2024-02-29T00:00:00Z"},
      {{{"last_updated", t("2024-03-05T24:00")}}, std::nullopt},
      {{{"date", FmValue::date("2023-12-31")}}, "2023-12-31T00:00:00Z"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updated_at_of(c.fm), c.want);
}

TEST(Routes, FrontmatterTextAndComponents) {
  FmMap fm{{"title", FmValue::text("  Hello ")}, {"blank", FmValue::text(" ")}};
  EXPECT_EQ(fm_text(fm, "title"), "Hello");
  EXPECT_EQ(fm_text(fm, "blank"), std::nullopt);
  EXPECT_EQ(fm_text(fm, "Title"), std::nullopt);
  EXPECT_TRUE(uses_component_tags({"<p>", "x <norv-posts></norv-posts>"}));
  // Neither half is enough: a tag counts when "<norv-" appears in one piece.
  EXPECT_FALSE(uses_component_tags({"<norv", "<p>norv-</p>"}));
}

}  // namespace
}  // namespace norv::pages::manifest
