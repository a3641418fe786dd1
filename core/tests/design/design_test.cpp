// Tests of design systems: names, listing, which applies, creation, `design use` and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/design/components.hpp"
#include "core/design/use.hpp"
#include "core/error.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_vault.hpp"

namespace fs = std::filesystem;
using namespace norv::design;

namespace {

// A vault with `.norv/vault.yaml` holding `yaml`, when given.
struct TempVault : norv::test_support::TempVault {
  // An empty `yaml` creates the vault with no configuration file rather than an empty one, so a
  // test that passes nothing runs on the built-in settings. The text has to be given here because
  // the base builds the vault from its file map during construction.
  explicit TempVault(const std::string& yaml = "")
      : norv::test_support::TempVault("norv-design", yaml.empty() ? norv::test_support::Files{}
                                                                  : norv::test_support::Files{{".norv/vault.yaml", yaml}}) {}
};

// Runs `f` and turns its outcome into a string to compare. A normal return gives `no error`, so a
// missing refusal shows up as a readable mismatch. Exceptions other than norv::Error pass through
// and fail the test.
std::string message_of(auto&& f) {
  try {
    f();
  } catch (const norv::Error& e) {
    return e.message();
  }
  return "no error";
}

}  // namespace

TEST(DesignSystems, NamesAndListing) {
  // A leading dot, either kind of slash and the empty name are refused, since a name must be one
  // visible folder. Letters outside ASCII are accepted.
  for (auto [n, ok] : std::vector<std::pair<std::string, bool>>{
           {".hidden", false}, {"a/b", false}, {"a\\b", false}, {"", false}, {"brand-2", true}, {"\u00dcber", true}})
    EXPECT_EQ(valid_name(n), ok) << n;
  TempVault t;
  // `b` is written before `a`, so the expected order below shows that the listing is sorted by
  // name. Guidelines alone are enough to make `b` a system.
  t.put("design/systems/b/GUIDELINES.md", "# b\n");
  t.put("design/systems/a/system.css", "x");
  t.put("design/systems/a/system.js", "x");
  fs::create_directories(t.dir / "design/systems/a/assets");
  // A script with neither stylesheet nor guidelines does not make a system, so `x` is missing from
  // the listing and from lookup by name.
  t.put("design/systems/x/system.js", "only a script");
  // A linked system folder is left out of the listing, which keeps `a` from appearing twice, yet
  // it can still be looked up by its own name.
  fs::create_directory_symlink(t.dir / "design/systems/a", t.dir / "design/systems/link");
  std::vector<std::string> names;
  for (const auto& s : systems(*t.v)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  auto a = system(*t.v, "a");
  ASSERT_TRUE(a);
  // The order is name, folder, stylesheet, script, guidelines, assets. Paths are relative to the
  // vault, and a part that is absent is nullopt.
  EXPECT_EQ(*a, (DesignSystem{"a", "design/systems/a", "design/systems/a/system.css", "design/systems/a/system.js",
                              std::nullopt, "design/systems/a/assets"}));
  EXPECT_FALSE(system(*t.v, "x"));
  EXPECT_TRUE(system(*t.v, "link"));
  // A malformed name throws, while a well-formed name with no system behind it gives an empty
  // result.
  EXPECT_EQ(message_of([&] { system(*t.v, ".x"); }), "invalid design system name: `.x` is not a plain folder name");
}

TEST(DesignSystems, WhichApplies) {
  TempVault t;
  t.put("design/systems/a/system.css", "x");
  t.put("design/systems/b/system.css", "x");
  t.put("design/systems/c/system.css", "x");
  // The preference is the vault-wide default, consulted when no folder assignment yields a system.
  t.put(".norv/preferences.json", R"({"designSystem": "c"})");
  // The empty key assigns the vault root. `docs/` means the same folder as `docs`, and the exact
  // spelling wins, so `zzz` is never looked up. `old` names a system that does not exist and `bad`
  // an invalid name.
  t.put(".norv/explorer.json", R"({"folderDesign": {"docs": "a", "": "b", "docs/": "zzz", "old": "gone", "bad": ".x"}})");
  // A dash stands for no system, so each expectation can compare plain strings.
  auto name = [&](std::string_view p) {
    auto s = system_for(*t.v, p);
    return s ? s->name : std::string("-");
  };
  // The search climbs from the file through its parents: `docs/guide` has no entry, `docs` gives
  // `a`. Slashes around the path, as in the next case, do not matter.
  EXPECT_EQ(name("docs/guide/intro.md"), "a");
  EXPECT_EQ(name("/docs/"), "a");
  EXPECT_EQ(name("other/x.md"), "b");
  EXPECT_EQ(name("old/x.md"), "b");  // a missing system is passed over
  // With the root entry gone, the missing system `gone` leaves nothing to inherit, and the lookup
  // falls through to the preference `c`.
  t.put(".norv/explorer.json", R"({"folderDesign": {"old": "gone"}})");
  EXPECT_EQ(name("old"), "c");
  // An unreadable assignment file counts as having no assignments, and an invalid preferred name
  // as no default. The lookup answers with no system instead of throwing.
  t.put(".norv/explorer.json", "not json");
  t.put(".norv/preferences.json", R"({"designSystem": "a/b"})");
  EXPECT_EQ(name("old"), "-");

  // Folder keys are case-sensitive, so `Docs` and `docs` both stay. `/docs/` trims to `docs`,
  // which the exact key already holds, so `b` is dropped; the number is skipped because it is no
  // system name.
  t.put(".norv/explorer.json", R"({"folderDesign": {"Docs": "a", "docs": "a", "/docs/": "b", "n": 3}})");
  t.put(".norv/preferences.json", R"({"designSystem": "a"})");
  auto as = load_assignments(*t.v);
  EXPECT_EQ(as.folders, (std::map<std::string, std::string>{{"Docs", "a"}, {"docs", "a"}}));
  // Joins the assignments onto one system: the folders that name it, here both, and whether the
  // preference names it as the default.
  auto info = with_assignments(*system(*t.v, "a"), as);
  EXPECT_EQ(info.folders, (std::vector<std::string>{"Docs", "docs"}));
  EXPECT_TRUE(info.vault_default);
}

TEST(DesignSystems, Create) {
  TempVault t;
  t.put("design/systems/a/system.css", "A css");
  t.put("design/systems/a/GUIDELINES.md", "A guide");
  // The third argument names the system to copy from. `a` has no script, so its stylesheet and
  // guidelines are copied and the script comes from the seed text.
  auto b = create(*t.v, "b", std::string("a"));
  EXPECT_EQ(b.dir, "design/systems/b");
  EXPECT_EQ(t.get("design/systems/b/system.css"), "A css");
  EXPECT_EQ(t.get("design/systems/b/GUIDELINES.md"), "A guide");
  EXPECT_EQ(t.get("design/systems/b/system.js"), std::string(seed_js()));
  // Pins the length of the seed script, so an accidental change to the text fails here.
  EXPECT_EQ(seed_js().size(), 232u);
  EXPECT_EQ(message_of([&] { create(*t.v, "b", std::nullopt); }), "design/systems/b already exists");
  // The source is checked before the target folder is made, so a failed creation leaves no
  // half-built `c` behind.
  EXPECT_EQ(message_of([&] { create(*t.v, "c", std::string("nope")); }), "no such file in vault: design/systems/nope");
  EXPECT_FALSE(fs::exists(t.dir / "design/systems/c"));
}

// The design folder of vault.yaml is a vault path: one that leaves the vault is refused, and
// a trailing slash or dot segments change nothing.
TEST(DesignSystems, DesignFolderStaysInTheVault) {
  {
    TempVault t("version: 1\ndesign: ../outside\n");
    EXPECT_EQ(message_of([&] { create(*t.v, "brand", std::nullopt); }),
              "invalid design folder: `../outside` in .norv/vault.yaml is not inside the vault");
    EXPECT_FALSE(fs::exists(t.dir.parent_path() / "outside"));
    // Creation throws on a bad design folder, but listing and path lookup give empty results, so a
    // vault with a bad setting can still be browsed.
    EXPECT_TRUE(systems(*t.v).empty());
    EXPECT_FALSE(system_for(*t.v, ""));
  }
  {
    TempVault t("version: 1\ndesign: /etc\n");
    EXPECT_EQ(message_of([&] { create(*t.v, "brand", std::nullopt); }),
              "invalid design folder: `/etc` in .norv/vault.yaml is not inside the vault");
  }
  {
    TempVault t("version: 1\ndesign: ./look//\n");
    // `./look//` is reduced to `look` before anything is appended, so the returned paths carry no
    // dot segment or doubled slash.
    EXPECT_EQ(create(*t.v, "brand", std::nullopt).dir, "look/systems/brand");
    EXPECT_EQ(components_folder(*t.v).first, "look/components");
  }
  {
    // A design folder that is a link out of the vault is not written through either.
    TempVault t;
    norv::test_support::TempDir out("norv-design-out");
    const fs::path& o = out.path();
    // The path `design` looks harmless as text; only resolving the link shows that it leads
    // outside, so a check on the spelling alone would miss it.
    fs::create_directory_symlink(o, t.dir / "design");
    EXPECT_NE(message_of([&] { create(*t.v, "brand", std::nullopt); }).find("is not inside the vault"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(o));
  }
}

TEST(DesignUse, RewritesAndKeepsOtherMembers) {
  TempVault t;
  t.put("design/systems/brand/system.css", "x");
  // Clearing an assignment that was never made still writes, because the file does not exist yet.
  // The repeat below finds the content unchanged and reports no write.
  auto r = use(*t.v, "", std::nullopt);
  EXPECT_TRUE(r.wrote);
  EXPECT_EQ(t.get(".norv/explorer.json"), "{\n  \"version\": 3\n}");
  EXPECT_FALSE(use(*t.v, "", std::nullopt).wrote);

  t.put(".norv/explorer.json", R"({"version": 3, "pageStyle": {"a.md": {"font": "mono"}}})");
  r = use(*t.v, "notes", std::string("brand"));
  EXPECT_TRUE(r.wrote);
  ASSERT_TRUE(r.applies);
  EXPECT_EQ(r.applies->name, "brand");
  // The members come out sorted by key with two-space indentation, and `pageStyle`, which this
  // command does not own, is carried over unchanged.
  EXPECT_EQ(t.get(".norv/explorer.json"),
            "{\n  \"folderDesign\": {\n    \"notes\": \"brand\"\n  },\n  \"pageStyle\": {\n    \"a.md\": {\n      \"font\": "
            "\"mono\"\n    }\n  },\n  \"version\": 3\n}");
  EXPECT_FALSE(use(*t.v, "notes", std::string("brand")).wrote);
  // Passing no system removes the folder's entry. As it was the last one, the whole `folderDesign`
  // member goes too, instead of staying as an empty object.
  use(*t.v, "notes", std::nullopt);
  EXPECT_EQ(t.get(".norv/explorer.json").find("folderDesign"), std::string::npos);

  EXPECT_EQ(message_of([&] { use(*t.v, "", std::string("nope")); }),
            "invalid design system: no design system named `nope`; `norv design systems` lists them");
  // Valid JSON that is not an object is refused like broken JSON. Replacing it would destroy
  // content the command cannot merge into, so the file must stay byte for byte.
  t.put(".norv/explorer.json", "[1]");
  EXPECT_EQ(message_of([&] { use(*t.v, "", std::string("brand")); }),
            "invalid .norv/explorer.json: expected a JSON object; nothing was written");
  EXPECT_EQ(t.get(".norv/explorer.json"), "[1]");
  t.put(".norv/explorer.json", "{oops");
  EXPECT_NE(message_of([&] { use(*t.v, "", std::string("brand")); }).find("; nothing was written \u2014 repair or delete the file"),
            std::string::npos);
}

// Another program (the desktop app) writes explorer.json between the read and the replace: its
// edit survives, and the assignment is made on top of it.
TEST(DesignUse, ConcurrentEditIsNotLost) {
  TempVault t;
  t.put("design/systems/brand/system.css", "x");
  t.put(".norv/explorer.json", R"({"version": 3})");
  int calls = 0;
  norv::vault::testing::before_write = [&](std::string_view path) {
    // The path is tested first, so `calls` counts only writes of explorer.json. The counter lets
    // the simulated edit happen on the first attempt alone, leaving the second to succeed.
    if (path == ".norv/explorer.json" && calls++ == 0)
      t.put(".norv/explorer.json", R"({"version": 3, "pageStyle": {"n.md": ["serif"]}})");
  };
  auto r = use(*t.v, "docs", std::string("brand"));
  // The hook is global and captures this test's locals by reference, so it must be cleared before
  // they go out of scope, or a later test's write would call into dead objects.
  norv::vault::testing::before_write = nullptr;
  EXPECT_TRUE(r.wrote);
  // Two calls prove the retry: the first attempt noticed the changed file and gave up, and the
  // second started from the new content.
  EXPECT_EQ(calls, 2);
  std::string text = t.get(".norv/explorer.json");
  EXPECT_NE(text.find("\"pageStyle\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"docs\": \"brand\""), std::string::npos) << text;

  // An edit before each of the two attempts is reported, and the second edit stays.
  norv::vault::testing::before_write = [&](std::string_view) {
    // The growing number makes each edit differ from the one before, so every attempt sees a
    // change. `calls` starts at 2, so the two attempts leave versions 3 and then 4.
    t.put(".norv/explorer.json", "{\"version\": " + std::to_string(++calls) + "}");
  };
  // Finding the text at position 0 checks that the message starts with it, without fixing the rest
  // of the wording.
  EXPECT_EQ(message_of([&] { use(*t.v, "more", std::string("brand")); }).rfind(".norv/explorer.json changed on disk", 0), 0u);
  norv::vault::testing::before_write = nullptr;
  EXPECT_EQ(t.get(".norv/explorer.json"), "{\"version\": " + std::to_string(calls) + "}");
}

TEST(DesignFolders, FolderOfPath) {
  TempVault t;
  t.put("notes/idea.md", "x");
  t.put("idea.md", "x");
  // A file stands for the folder holding it, and dot segments are resolved first, so `a/..` is the
  // root. `plans/2025` does not exist and is taken as a folder.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {".", ""}, {"", ""}, {"a/..", ""}, {"notes", "notes"}, {"notes/idea.md", "notes"}, {"idea.md", ""},
           {"plans/2025", "plans/2025"}, {t.dir.string() + "/notes", "notes"}})
    EXPECT_EQ(folder_of_path(*t.v, in), want) << in;
  // An absolute path is read as a file system path here, unlike in system_for, where a leading
  // slash is trimmed.
  EXPECT_EQ(message_of([&] { folder_of_path(*t.v, "/elsewhere"); }), "/elsewhere is not inside the vault");
}

TEST(DesignComponents, Scan) {
  TempVault t;
  // The pair holds the folder's vault path, used for display, and its absolute path, used for
  // scanning.
  auto [folder, abs] = components_folder(*t.v);
  EXPECT_TRUE(scan_components(*t.v, abs).empty());
  // The extension matches in any case, the first define call supplies the tag, and its spaces are
  // trimmed. Unnamed slots share one empty entry, the repeated `title` is listed once, `slotted`
  // is another element, and `data-name` does not name a slot.
  t.put("design/components/card.HTML",
        "<script>customElements.define( ' card-x ', CardX); customElements.define('two', T)</script>"
        "<slot></slot><slot/><slot name=\"title\"><slot name='title'><slot name=a><slotted><slot id=x data-name=y>");
  // The tag is passed as a variable and cannot be read from the text, so the file name without its
  // extension is used: `b`.
  t.put("design/components/b.htm", "customElements.define(tag, B)");
  t.put("design/components/z.html", "customElements.define('card-x')");
  // This and the next three entries must be skipped: a further extension, a name that is nothing
  // but an extension, a folder and a link. That leaves three components.
  t.put("design/components/card.html.bak", "x");
  t.put("design/components/.html", "x");
  fs::create_directories(t.dir / "design/components/dir.html");
  fs::create_symlink(t.dir / "design/components/b.htm", t.dir / "design/components/link.html");
  auto c = scan_components(*t.v, abs);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].tag, "b");
  EXPECT_EQ(c[1].tag, "card-x");
  EXPECT_EQ(c[1].file, "design/components/card.HTML");
  EXPECT_EQ(c[1].slots, (std::vector<std::string>{"", "title", "a"}));
  EXPECT_EQ(c[2].file, "design/components/z.html");
  fs::remove_all(t.dir / "design/components");
  t.put("design/components", "a file");
  // A missing folder gives an empty list, but a file in its place is an error. The init-capture is
  // there because lambdas could not portably capture structured bindings before C++20.
  EXPECT_NE(message_of([&, &abs = abs] { scan_components(*t.v, abs); }).find("io error at"), std::string::npos);
}

// Nothing of a design command is read through a link out of the vault: a design folder, a
// systems or components folder, a system folder or one of its files linked outside lists
// nothing and gives no system; a system folder linked from inside the vault is still reached.
TEST(DesignSystems, LinksOutOfTheVaultAreNotFollowed) {
  norv::test_support::TempDir out("norv-design-out");
  const fs::path o = out.path();
  // Writes straight to the outside folder, since the vault's own helper works inside the vault.
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // vault reads it.
  auto put_outside = [&](const std::string& p, const std::string& text) {
    fs::create_directories((o / p).parent_path());
    std::ofstream(o / p) << text;
  };
  put_outside("systems/evil/system.css", "secret css");
  put_outside("systems/evil/GUIDELINES.md", "secret guide");
  put_outside("components/card.html", "customElements.define('secret-card', C)<slot name=\"secret\">");
  put_outside("secret.css", "secret");
  {
    TempVault t("version: 1\ndesign: linkdir\n");
    fs::create_directory_symlink(o, t.dir / "linkdir");
    // Assigns the outside system to the root, so the lookup below would return `evil` if the link
    // were followed.
    t.put(".norv/explorer.json", R"({"folderDesign": {"": "evil"}})");
    const std::string refused = "invalid design folder: `linkdir` in .norv/vault.yaml is not inside the vault";
    EXPECT_TRUE(systems(*t.v).empty());
    EXPECT_FALSE(system_for(*t.v, "notes"));
    EXPECT_EQ(message_of([&] { system(*t.v, "evil"); }), refused);
    EXPECT_EQ(message_of([&] { components_folder(*t.v); }), refused);
    EXPECT_EQ(message_of([&] { use(*t.v, "", std::string("evil")); }), refused);
    EXPECT_EQ(message_of([&] { folder_of_path(*t.v, "linkdir/components"); }), "linkdir/components is not inside the vault");
  }
  {
    TempVault t;
    t.put("design/systems/own/GUIDELINES.md", "# own\n");
    // `own` mixes a real guidelines file with a stylesheet and an assets folder linked outside.
    // The system survives, with nullopt for the two linked parts.
    fs::create_symlink(o / "secret.css", t.dir / "design/systems/own/system.css");
    fs::create_directory_symlink(o / "systems", t.dir / "design/systems/own/assets");
    fs::create_directory_symlink(o / "systems/evil", t.dir / "design/systems/ext");
    t.put("elsewhere/inner/system.css", "inner");
    fs::create_directory_symlink(t.dir / "elsewhere/inner", t.dir / "design/systems/inner");
    fs::create_directory_symlink(o / "components", t.dir / "design/components");
    // Looking up `a/x.md` reaches `ext` first, which counts as missing because it leads outside,
    // and then goes on to the root's `inner`.
    t.put(".norv/explorer.json", R"({"folderDesign": {"a": "ext", "": "inner"}})");
    std::vector<std::string> names;
    for (const auto& s : systems(*t.v)) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"own"}));
    EXPECT_EQ(*system(*t.v, "own"), (DesignSystem{"own", "design/systems/own", std::nullopt, std::nullopt,
                                                  "design/systems/own/GUIDELINES.md", std::nullopt}));
    EXPECT_FALSE(system(*t.v, "ext"));
    EXPECT_EQ(system_for(*t.v, "a/x.md")->name, "inner");
    EXPECT_TRUE(system(*t.v, "inner"));
    EXPECT_NE(message_of([&] { use(*t.v, "a", std::string("ext")); }).find("no design system named `ext`"),
              std::string::npos);
    EXPECT_EQ(message_of([&] { components_folder(*t.v); }), "design/components is not inside the vault");
  }
  {
    // The systems folder itself linked outside.
    TempVault t;
    fs::create_directories(t.dir / "design");
    fs::create_directory_symlink(o / "systems", t.dir / "design/systems");
    EXPECT_TRUE(systems(*t.v).empty());
    // With the link one level below the design folder, lookup by name reports no system. A linked
    // design folder makes the same call throw.
    EXPECT_FALSE(system(*t.v, "evil"));
  }
}
