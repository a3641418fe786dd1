// The publish command's configuration writer, its scope and folder rules, and the reports of
// status, views and templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/publish.hpp"
#include "core/error.hpp"
#include "pages/publish/tests/vault_fixture.hpp"

namespace norv::cli::commands::publish {
namespace {

namespace fs = std::filesystem;
using Scope = cfg::ConfigScope;

// Two different ids let a test tell a recorded site from a newly enrolled one, as a kept id would
// otherwise look like a replaced one.
const proto::Uuid kOld = proto::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const proto::Uuid kNew = proto::Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

struct Publish : pages::testing::VaultFixture {
  // Fills the optional fields with values that differ from what the tests pass in, so a field that
  // is kept, replaced or lost after a merge shows up in the comparison.
  cfg::Config recorded() {
    cfg::Config c;
    c.server = "https://old.test";
    c.site_id = kOld;
    c.workspace = "old";
    c.scope = Scope::folder("docs");
    c.template_name = "blog";
    c.links_user = "local";
    c.site_title = "Old title";
    c.site_description = "Old description";
    c.site_origin = "https://old.test/";
    return c;
  }
  // Turns the thrown Error into its message so that refusals can be compared as text. A call that
  // succeeds yields "no error", which matches no expected message and so fails the comparison.
  // Other exception types pass through and fail the test.
  std::string error_of(std::string_view arg) {
    try {
      resolve_folder_arg(*v, arg);
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  }
};

TEST_F(Publish, EnrolmentMergesWithWhatIsRecorded) {
  // Each optional input has two meanings to keep apart: no value keeps what was recorded, while a
  // value, even an empty string, replaces it.
  struct Case {
    const char* name;
    bool previous;               // a recorded configuration
    const char* previous_text;   // or this text in the file instead
    std::optional<std::string> title;
    std::optional<Scope> scope;
    Scope want_scope;
    std::optional<std::string> want_title, want_template, want_links_user, want_origin;
  };
  // Trace the first two rows: with no title given, "Old title" survives; with "" given, the saved
  // title is "" and not the old one. Template and links user are not parameters of the writer, so
  // they can come just from the recorded file. With no readable file they stay unset and the scope
  // defaults to the vault.
  const std::vector<Case> cases = {
      {"keeps scope, template and links user", true, nullptr, std::nullopt, std::nullopt, Scope::folder("docs"),
       "Old title", "blog", "local", "https://old.test/"},
      {"an empty title is recorded, not kept", true, nullptr, "", std::nullopt, Scope::folder("docs"), "", "blog",
       "local", "https://old.test/"},
      {"a given scope replaces the recorded one", true, nullptr, "New", Scope::links(), Scope::links(), "New", "blog",
       "local", "https://old.test/"},
      {"invalid JSON is replaced", false, "{not json", std::nullopt, std::nullopt, Scope::vault(), std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"no file at all", false, nullptr, "T", std::nullopt, Scope::vault(), "T", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case must start without a configuration. Otherwise the file saved by an earlier case
    // would be merged into "no file at all", and its template and links user would reappear.
    fs::remove_all(dir / ".norv/publish");
    if (c.previous) recorded().save(dir.string());
    // Written as raw text because saving a Config could not produce the malformed JSON this case
    // needs.
    if (c.previous_text) put(".norv/publish/config.json", c.previous_text);
    // The blanks around server and workspace must be gone from the saved values. The two empty
    // arguments after the title are description and origin, left out so that the recorded origin
    // is the one kept.
    cfg::Config saved = write_enrolment(dir.string(), "  https://new.test  ", kNew, " demo ", c.title, std::nullopt,
                                        std::nullopt, c.scope);
    cfg::Config back = cfg::Config::load(dir.string());
    // Comparing the reloaded file with the returned Config proves that the caller gets what is on
    // disk, so the checks below hold for both.
    EXPECT_EQ(back, saved) << c.name;
    EXPECT_EQ(back.server, "https://new.test") << c.name;
    EXPECT_EQ(back.workspace, "demo") << c.name;
    EXPECT_EQ(back.site_id, kNew) << c.name;
    EXPECT_EQ(back.scope, c.want_scope) << c.name;
    EXPECT_EQ(back.site_title, c.want_title) << c.name;
    EXPECT_EQ(back.template_name, c.want_template) << c.name;
    EXPECT_EQ(back.links_user, c.want_links_user) << c.name;
    EXPECT_EQ(back.site_origin, c.want_origin) << c.name;
  }
}

// A server, workspace or site origin holding a control character would forge a line where it is
// echoed: it is refused at enrolment, and what was recorded stays as it was.
TEST_F(Publish, EnrolmentRefusesControlCharacters) {
  // `option` is the command-line option that the message must name, so that a user knows which of
  // the three values to correct.
  struct Case {
    const char* server;
    const char* workspace;
    std::optional<std::string> origin;
    const char* option;
  };
  // The characters sit inside the values, where trimming cannot remove them. They cover CR LF, a
  // lone line feed, escape, tab and DEL. DEL is 0x7f, outside the range below 0x20, so a check of
  // just that range would let it through.
  for (const auto& c : std::vector<Case>{
           {"https://x.test\r\nForged: line", "demo", std::nullopt, "--server"},
           {"https://x.test", "de\nmo", std::nullopt, "--workspace"},
           {"https://x.test", "demo\x1b[2J", std::nullopt, "--workspace"},
           {"https://x.test", "demo", "https://x.test/\tx", "--site-origin"},
           {"https://x.\x7ftest", "demo", std::nullopt, "--server"},
       }) {
    // Saved again for each case so that the comparison after the refusal starts from a known file,
    // whatever an earlier case did to it.
    recorded().save(dir.string());
    std::string message = "no error";
    try {
      write_enrolment(dir.string(), c.server, kNew, c.workspace, std::nullopt, std::nullopt, c.origin, std::nullopt);
    } catch (const Error& e) {
      message = e.message();
    }
    EXPECT_NE(message.find(c.option), std::string::npos) << message;
    EXPECT_NE(message.find("control character"), std::string::npos) << message;
    // Validation has to come before the write: if the file were saved first and checked later, the
    // new id or server would show here even though the call threw.
    EXPECT_EQ(cfg::Config::load(dir.string()), recorded()) << c.server << " " << c.workspace;
  }
  // A line break at either end is white space, trimmed as before.
  cfg::Config saved = write_enrolment(dir.string(), "https://x.test\r\n", kNew, "\ndemo\n", std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt);
  // Trimming therefore has to run before the control character check. In the other order the
  // trailing CR LF would be refused instead of removed.
  EXPECT_EQ(saved.server, "https://x.test");
  EXPECT_EQ(saved.workspace, "demo");
}

// Drift compares the trimmed configured name with the served one and respects case: " demo\t"
// matches "demo", but "Demo" and "dem o" do not, because inner blanks stay.
TEST_F(Publish, StatusDriftIsExactAfterTrimming) {
  struct Case {
    const char* recorded;
    bool drift;
  } cases[] = {{" demo\t", false}, {"demo", false}, {"Demo", true}, {"dem o", true}};
  // live_version is left unset, which stands for a site that has no version yet. The text then
  // suggests a push, and the JSON value reads as null.
  service::SiteStatus st;
  st.site_id = kOld;
  st.workspace = "demo";
  st.acl_version = 3;
  st.page_count = 4, st.public_count = 3, st.gated_count = 1;
  for (const auto& c : cases) {
    cfg::Config config = recorded();
    config.workspace = c.recorded;
    // The helper, the text warning and the JSON flag must give the same answer for each case, so a
    // change to the comparison has to reach all three.
    EXPECT_EQ(workspace_drifted(c.recorded, "demo"), c.drift) << c.recorded;
    std::string text = status_text(config, st);
    EXPECT_EQ(text.find("warning: this vault is configured") != std::string::npos, c.drift) << c.recorded;
    EXPECT_EQ(status_json(config, st)["workspace_drifted"], c.drift) << c.recorded;
    // The JSON keeps the untrimmed name, so a reader can see exactly what the configuration holds
    // even when it does not count as drift.
    EXPECT_EQ(status_json(config, st)["configured_workspace"], c.recorded);
  }
  cfg::Config config = recorded();
  // The blanks check that the warning quotes the trimmed name, `Demo`. The suggested command takes
  // server and site id from the configuration but the workspace from the site, so that running it
  // ends the drift.
  config.workspace = " Demo ";
  EXPECT_EQ(status_text(config, st),
            "server       https://old.test\n"
            "site_id      0f8fad5b-d9cb-469f-a165-70867728950e\n"
            "workspace    demo\n"
            "live         nothing yet — run `norv publish push`\n"
            "acl_version  3\n"
            "pages        4 (3 public, 1 gated)\n"
            "\n"
            "warning: this vault is configured for workspace `Demo` but the site serves `demo`.\n"
            "Only the URLs `norv publish plan` prints are affected — every href in a\n"
            "published page is relative, so nothing served is wrong. Fix with:\n"
            "  norv publish enrol --server https://old.test --site-id 0f8fad5b-d9cb-469f-a165-70867728950e "
            "--workspace demo\n");
  EXPECT_TRUE(status_json(config, st)["live_version"].is_null());
}

TEST(PublishViews, TableAndNoViewsText) {
  // This text replaces the table whenever there are no rows to print, even if the reply's total is
  // above zero.
  const std::string none =
      "\nNo views recorded. The beacon is an `<img>` emitted only when a site sets\n"
      "`analytics: true` in its options, so a site with it off records nothing.\n";
  struct Case {
    const char* name;
    const char* reply;
    std::string want;
  } cases[] = {
      {"no total", R"({"days": 7, "paths": []})", "0 page load(s) over 7 day(s)\n" + none},
      {"no paths", R"({"total": 5, "days": 30})", "5 page load(s) over 30 day(s)\n" + none},
      {"paths not an array", R"({"total": 5, "days": 30, "paths": {}})", "5 page load(s) over 30 day(s)\n" + none},
      {"not an integer, too large", R"({"total": "9", "days": 18446744073709551615, "paths": []})",
       "0 page load(s) over 0 day(s)\n" + none},
      {"labels padded to the widest, in characters", R"({"total": 12, "days": 30, "paths": [
          {"path": "", "views": 7}, {"path": "café/x", "views": 4}, {"views": 1}, 3]})",
       "12 page load(s) over 30 day(s)\n\n  /        7\n  /café/x  4\n  /        1\n  /        0\n"},
  };
  // In the table case an empty or missing path becomes "/", and the bare 3 still gets a row with 0
  // views. The widest label, "/café/x", has 7 characters, so "/" is padded by 6 before the
  // two-space gap. The total is taken from the reply.
  for (const auto& c : cases) EXPECT_EQ(views_text(json::Value::parse(c.reply)), c.want) << c.name;
}

TEST(PublishRollback, TextWithAndWithoutLiveVersion) {
  service::RolledBack r{kOld, 4};
  const std::string tail =
      "site_id  0f8fad5b-d9cb-469f-a165-70867728950e\n\n"
      "Nothing was uploaded: the pages of that version were never deleted, so this\n"
      "moved a pointer and took effect immediately.\n";
  EXPECT_EQ(rollback_text(r), "version 4 is live again\n" + tail);
  // Without a live version there is no number to name, so just the first line changes and the site
  // id and explanation stay the same.
  r.live_version.reset();
  EXPECT_EQ(rollback_text(r), "the site has no live version\n" + tail);
}

TEST(PublishCreateSite, UrlFallsBackToServerAndWorkspace) {
  // With no URL from the server the text builds one from server and workspace. The two trailing
  // slashes of the server are dropped first, or the result would contain an empty path segment.
  service::accounts::CreatedSite site{kOld, "demo", std::nullopt};
  std::string text = create_site_text("https://127.0.0.1:9//", site);
  EXPECT_NE(text.find("\nurl        served at https://127.0.0.1:9/demo/\n"), std::string::npos) << text;
  // A URL given by the server wins over the built one and is printed without "served at".
  site.url = "https://sites.test/demo/";
  text = create_site_text("https://127.0.0.1:9", site);
  // The comparison stops at "wrote", so the text from there on is not fixed by this test.
  EXPECT_EQ(text.substr(0, text.find("wrote")),
            "claimed demo on https://127.0.0.1:9\n"
            "site_id    0f8fad5b-d9cb-469f-a165-70867728950e\n"
            "workspace  demo\n"
            "url        https://sites.test/demo/\n");
}

TEST_F(Publish, FolderArgumentForms) {
  put("notes/sub/a.md", "a");
  put("notes/file.md", "f");
  // These folders really exist, which shows that they are refused for their names and not because
  // they are missing.
  fs::create_directories(dir / ".git/objects");
  fs::create_directories(dir / ".norv/users");
  fs::create_directories(dir / "lib/node_modules/x");
  fs::create_directories(dir / ".norv-app/snippets");
  // Absolute arguments are built from the vault's own root, since the fixture's location is not
  // known in advance.
  const std::string root = v->root();
  // The accepted forms all reduce to a path relative to the vault, without "./", "/./" or a
  // trailing slash, and the root itself becomes "". Folder scopes rely on that one spelling, as
  // equal folders must compare equal.
  struct Case {
    std::string arg;
    std::string want;  // the folder, or the error message
    bool fails;
  } cases[] = {
      {".", "", false},
      {root, "", false},
      {root + "/", "", false},
      {"notes/sub/", "notes/sub", false},
      {"./notes/sub", "notes/sub", false},
      {"notes/./sub", "notes/sub", false},
      {root + "/notes/sub", "notes/sub", false},
      {"notes/file.md", "invalid publish folder: notes/file.md is a file; this command publishes a directory and its "
                        "contents", true},
      {"notes/gone/", "invalid publish folder: no folder notes/gone in this vault", true},
      {"/elsewhere/notes", "/elsewhere/notes is not inside the vault", true},
      {"..", ".. is not inside the vault", true},
      {".git", "invalid publish folder: .git is inside a folder publishing never descends into", true},
      {".norv/users", "invalid publish folder: .norv/users is inside a folder publishing never descends into", true},
      {"lib/node_modules/x", "invalid publish folder: lib/node_modules/x is inside a folder publishing never "
                             "descends into", true},
      {".norv-app/snippets", "invalid publish folder: .norv-app/snippets is inside a folder publishing never "
                             "descends into", true},
  };
  // An accepted argument is resolved directly, so an unexpected Error ends the test instead of
  // being compared as if it were a folder.
  for (const auto& c : cases) {
    if (c.fails) {
      EXPECT_EQ(error_of(c.arg), c.want) << c.arg;
    } else {
      EXPECT_EQ(resolve_folder_arg(*v, c.arg), c.want) << c.arg;
    }
  }
}

TEST_F(Publish, RecordedFolderThatMovedStopsTheRun) {
  put("docs/a.md", "a");
  cfg::Config c = recorded();
  EXPECT_EQ(resolve_scope(*v, c, std::nullopt), mf::PublishScope::folder("docs"));
  // The recorded folder is checked against the vault when the scope is resolved. A folder that was
  // renamed must stop the run, because carrying on would plan an empty site in place of the
  // published one.
  c.scope = Scope::folder("moved");
  try {
    resolve_scope(*v, c, std::nullopt);
    // Without this line a call that returned normally would skip the handler and let the test
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "invalid publish: this vault last published the folder moved, which is not a folder in it any more. "
              "Publish its new location with `norv publish folder <dir>`, or plan one run with `--folder <dir>`.");
  }
  // A one-off folder gets past it; an empty recorded root is the whole vault.
  EXPECT_EQ(resolve_scope(*v, c, std::string("docs/")), mf::PublishScope::folder("docs"));
  // The empty path must stay a folder scope. It is not turned into the vault scope, under which
  // notes need `publish: true`.
  c.scope = Scope::folder("");
  EXPECT_EQ(resolve_scope(*v, c, std::nullopt), mf::PublishScope::folder(""));
  // A links scope names no folder, so there is nothing to look up in the vault.
  c.scope = Scope::links();
  EXPECT_EQ(resolve_scope(*v, c, std::nullopt), mf::PublishScope::links());
}

TEST_F(Publish, LinksUserFromOptionElseRecorded) {
  put(".norv/users/local/links.json",
      R"({"version": 1, "links": [{"id": "abc", "path": "docs/a.md", "created_at": "2026-01-01T00:00:00Z", "public": true}]})");
  cfg::Config c = recorded();
  // The recorded user would otherwise supply links and hide how a blank option behaves when
  // nothing is recorded.
  c.links_user.reset();
  // A blank option is trimmed to nothing and means no user, which gives an empty list and no
  // error.
  auto none = resolve_links(*v, c, std::string("  "));
  EXPECT_FALSE(none.first);
  EXPECT_TRUE(none.second.empty());
  // The given name is trimmed before use, so " local " finds the links file written above under
  // users/local.
  auto given = resolve_links(*v, c, std::string(" local "));
  EXPECT_EQ(given.first, "local");
  ASSERT_EQ(given.second.size(), 1u);
  EXPECT_EQ(given.second[0].id, "abc");
  c.links_user = "local";
  EXPECT_EQ(resolve_links(*v, c, std::nullopt).first, "local");
  // A user that cannot be resolved raises an Error. Returning an empty list would look like a user
  // who shares nothing.
  EXPECT_THROW(resolve_links(*v, c, std::string("not-a-user")), Error);
}

TEST_F(Publish, TemplatesListing) {
  // The .git folder and the loose file must both be left out of the listing: a template is a
  // directory whose name does not start with a dot.
  for (const char* d : {"blog", "zine", ".git"}) fs::create_directories(dir / ".norv/publish/themes" / d);
  put(".norv/publish/themes/loose.html", "x");
  EXPECT_EQ(vault_templates(v->root()), (std::vector<std::string>{"blog", "zine"}));
  auto entries = template_entries(v->root());
  // Built-in templates keep a fixed order. A vault folder with a built-in name changes that
  // entry's origin in place and keeps its description, as "blog" shows, while other vault folders
  // such as "zine" are added at the end.
  std::vector<TemplateEntry> want = {
      {"docs", "Docs — left nav, right table of contents, prev/next", "built in"},
      {"blog", "Blog — reverse-chronological index, per-post pages, tags", "overridden in this vault"},
      {"garden", "Digital garden — backlinks per page, no hierarchy", "built in"},
      {"landing", "Landing — one long page of full-width bands", "built in"},
      {"portfolio", "Portfolio — project grid, image-forward", "built in"},
      {"single", "Single page — one note, no nav, no chrome", "built in"},
      {"zine", "this vault's own", "in this vault"},
  };
  EXPECT_EQ(entries, want);
  std::string text = templates_text(entries);
  // Both columns are as wide as their longest entry: "portfolio" sets 9 for the names and
  // "overridden in this vault" sets 24 for the origin, each followed by two spaces.
  EXPECT_EQ(text.substr(0, text.find("  garden")),
            "  docs       built in                  Docs — left nav, right table of contents, prev/next\n"
            "  blog       overridden in this vault  Blog — reverse-chronological index, per-post pages, tags\n");
  EXPECT_NE(text.find("  zine       in this vault             this vault's own\n\n  norv publish folder <dir> --template "
                      "<name>\n\n"),
            std::string::npos)
      << text;
  // A vault without a themes folder is normal, so listing it gives no templates and does not
  // throw.
  EXPECT_TRUE(vault_templates((dir / "nowhere").string()).empty());
}

}  // namespace
}  // namespace norv::cli::commands::publish
