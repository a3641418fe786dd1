// Tests of a publish run: an empty commit, uploads in order and failures before the commit.
#include "pages/publish/push.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/vault/vault.hpp"
#include "pages/publish/assemble.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::pages::push {
namespace {

namespace fs = std::filesystem;
using manifest::hash_of;
using manifest::Page;
using proto::pages::PageHash;

// Runs push against a fake transport that records its calls in order and answers from fields a
// test sets, with no network involved. Setup builds a manifest of two pages and two assets by
// hand, and go() pushes it while collecting progress lines in seen. Tests set live, status_fails
// and answer before go() and then compare calls and the report. Neither calls nor seen is cleared
// by go(), so a test that runs it twice must clear them itself or look at the last entry.
struct FakeTransport : service::transport::Transport {
  std::optional<int64_t> live;
  bool status_fails = false;
  service::PlanAccepted answer;
  std::vector<std::string> calls;
  std::optional<service::PlanRequest> planned;
  service::SiteStatus status() override {
    calls.push_back("status");
    if (status_fails) throw service::error::Error::server(404, "no site");
    service::SiteStatus s;
    s.live_version = live;
    return s;
  }
  service::PlanAccepted plan(const service::PlanRequest& r) override {
    calls.push_back("plan");
    planned = r;
    return answer;
  }
  void put_page(const PageHash& h, std::string_view bytes) override {
    calls.push_back("put " + std::string(bytes));
    // Runs for each upload in these tests: the bytes must hash to the name they are stored under.
    EXPECT_EQ(h, hash_of(bytes));
  }
  service::CommitAccepted commit(int64_t version) override {
    calls.push_back("commit " + std::to_string(version));
    return {version, 0, "w", 0};
  }
};

struct Run : ::testing::Test {
  norv::test_support::TempDir tmp{"norv-push"};
  fs::path dir = tmp.path();
  std::shared_ptr<Vault> v;
  manifest::Manifest m;
  FakeTransport t;
  std::vector<std::string> seen;
  void SetUp() override {
    v = Vault::open_with(dir.string());
    std::ofstream(dir / "pic.png") << "PIC";
    std::vector<manifest::Part> parts(1);
    parts[0].pages = {page("a", "AAAA"), page("b", "BB")};
    // same.css has the same bytes as page a, so the four entries share three distinct hashes. The
    // picture is the entry made from a file on disk, which lets a test change it after the
    // manifest is finished.
    parts[0].assets = {manifest::stored_file_page(*v, "pic.png", "pic.png"), body_asset("same.css", "AAAA")};
    m = manifest::finish(std::move(parts));
    t.answer.version = 7;
  }
  void TearDown() override { v.reset(); }
  static Page page(std::string route, std::string body) {
    Page p;
    p.source = route + ".md";
    p.meta.path = route;
    p.meta.hash = hash_of(body);
    p.meta.size = body.size();
    p.body = body;
    return p;
  }
  static Page body_asset(std::string route, std::string body) {
    Page p = page(route, body);
    p.source = "<template t>";
    return p;
  }
  PushReport go() {
    return push(*v, t, m, [&](const PushProgress& p) {
      seen.push_back(fmt::format("{} {}/{} {}/{}", p.path, p.index, p.count, p.bytes_done, p.bytes_total));
    });
  }
};

TEST_F(Run, NothingNeededStillCommits) {
  t.live = 7;
  PushReport r = go();
  EXPECT_EQ(t.calls, (std::vector<std::string>{"status", "plan", "commit 7"}));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(r.assets, 2u);
  // Counts manifest entries, 2 pages plus 2 assets, and not the three distinct hashes.
  EXPECT_EQ(r.reused, 4u);
  EXPECT_EQ(r.uploaded, 0u);
  EXPECT_EQ(r.uploaded_bytes, 0u);
  EXPECT_TRUE(r.unchanged);
  EXPECT_EQ(t.planned->pages.size(), 2u);
  EXPECT_EQ(t.planned->assets[0].path, "pic.png");
  // Without a status the previous version is unknown, so the run may not claim that nothing
  // changed, though it still commits.
  t.status_fails = true;
  t.calls.clear();
  EXPECT_FALSE(go().unchanged);
  EXPECT_EQ(t.calls.back(), "commit 7");
  t.status_fails = false;
  // Version 6 was live and 7 is committed, so the site changed even with no uploads.
  t.live = 6;
  EXPECT_FALSE(go().unchanged);
}

TEST_F(Run, UploadsWhatIsNeededInOrder) {
  // Deliberately not the manifest's order: uploads follow the list in the plan's answer.
  t.answer.need = {hash_of("PIC"), hash_of("BB"), hash_of("AAAA")};
  // Differs from the real sum of 3 + 2 + 4 = 9 bytes, which shows that progress takes its total
  // from the service's answer.
  t.answer.need_bytes = 100;
  PushReport r = go();
  EXPECT_EQ(t.calls, (std::vector<std::string>{"status", "plan", "put PIC", "put BB", "put AAAA", "commit 7"}));
  // A hash shared by a page and an asset is named as the page.
  EXPECT_EQ(seen, (std::vector<std::string>{"pic.png 1/3 3/100", "b.md 2/3 5/100", "a.md 3/3 9/100"}));
  EXPECT_EQ(r.uploaded, 3u);
  EXPECT_EQ(r.uploaded_bytes, 9u);
  // Four entries less three uploads, although the hash of "AAAA" covers two entries.
  EXPECT_EQ(r.reused, 1u);
  EXPECT_FALSE(r.unchanged);
  // Six requested hashes against four entries would give 4 - 6, below zero; the count has to stop
  // at 0.
  t.answer.need.assign(6, hash_of("BB"));
  EXPECT_EQ(go().reused, 0u);
}

TEST_F(Run, FailuresStopBeforeTheCommit) {
  struct Case {
    std::function<void(Run&)> change;
    service::error::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {[](Run& r) { std::ofstream(r.dir / "pic.png") << "EDITED"; }, service::error::Kind::Rejected,
       "pic.png changed on disk while publishing; re-run `norv publish push`"},
      {[](Run& r) { fs::remove(r.dir / "pic.png"); }, service::error::Kind::Core, ""},
      {[](Run& r) { r.t.answer.need.back() = hash_of("nowhere"); }, service::error::Kind::Protocol,
       "server asked for " + hash_of("nowhere").to_hex() + ", which is not in this manifest"},
  };
  for (const auto& c : cases) {
    // Undoes the edit or removal made by the previous case. The manifest is not rebuilt, so it
    // keeps the hash of "PIC" throughout.
    std::ofstream(dir / "pic.png") << "PIC";
    t.calls.clear();
    // "BB" comes first so that each case fails on the second item. One upload has then gone out,
    // which also shows that an unknown hash is noticed when it is reached and not up front.
    t.answer.need = {hash_of("BB"), hash_of("PIC")};
    c.change(*this);
    try {
      go();
      ADD_FAILURE() << c.text;
    } catch (const service::error::Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      if (!c.text.empty()) EXPECT_EQ(e.text(), c.text);
      if (c.kind == service::error::Kind::Core) {
        // The wording of a read failure is left open, but the message has to name the file.
        EXPECT_NE(e.message().find("pic.png"), std::string::npos) << e.message();
      }
    }
    EXPECT_EQ(t.calls, (std::vector<std::string>{"status", "plan", "put BB"}));
  }
}

}  // namespace
}  // namespace norv::pages::push
