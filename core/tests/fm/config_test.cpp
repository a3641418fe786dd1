// Vault configuration: line reading, in-place key rewriting, the daily-note import and seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/fm/schema.hpp"
#include "core/vault/config.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace norv::vault::config;

namespace {
struct TempDir {
  // `tmp` must stay declared before `path`, whose initialiser reads it; members are built in
  // declaration order. The `.norv` folder is made up front because the tests write into it
  // directly.
  norv::test_support::TempDir tmp{{.prefix = "norv-cfg", .norv_folder = true}};
  fs::path path = tmp.path();
  std::string file(const std::string& rel) const { return tmp.abs(rel); }
  void put(const std::string& rel, std::string_view bytes) const { tmp.write(rel, bytes); }
  std::string get(const std::string& rel) const { return tmp.read(rel); }
};
}  // namespace

TEST(VaultConfigLoad, Lines) {
  TempDir d;
  d.put(".norv/vault.yaml", kSeedText);
  EXPECT_EQ(kSeedText.size(), 168u);
  // The seed text must load to exactly the built-in defaults, so a freshly seeded vault behaves
  // like one that sets nothing.
  EXPECT_EQ(VaultConfig::load(d.file(".norv/vault.yaml")), VaultConfig::defaults());

  struct Case { const char* text; std::function<bool(const VaultConfig&)> check; };
  // An unusable number keeps the value held so far: `abc` leaves 1, and 4294967296, one past the
  // 32-bit range, leaves the earlier 7. Otherwise the last duplicate wins. One layer of quotes is
  // removed, outer slashes are trimmed from folders, and a `#` after a value belongs to the value.
  const Case cases[] = {
      {"version: abc\n", [](auto& c) { return c.version == 1; }},
      {"version: +2\n", [](auto& c) { return c.version == 2; }},
      {"version: 7\nversion: 4294967296\n", [](auto& c) { return c.version == 7; }},
      {"version: \"3\"\n", [](auto& c) { return c.version == 3; }},
      {"migrations: -\n", [](auto& c) { return c.migrations == 0; }},
      {"daily_folder: /notes/daily/\n", [](auto& c) { return c.daily_folder == "notes/daily"; }},
      {"daily_folder: \"\"\n", [](auto& c) { return c.daily_folder.empty(); }},
      {"daily_format:\n", [](auto& c) { return c.daily_format == "YYYY-MM-DD"; }},
      {"design: my design # note\n", [](auto& c) { return c.design == "my design # note"; }},
      {"   # templates: x\n", [](auto& c) { return c.templates == "templates"; }},
      {"templates: a\ntemplates: b\n", [](auto& c) { return c.templates == "b"; }},
      {"attachments: '\"x\"'\r\n", [](auto& c) { return c.attachments == "\"x\""; }},
      {"events_folder: /cal/\nnot a key line\n", [](auto& c) { return c.events_folder == "cal"; }},
  };
  for (const auto& c : cases) {
    d.put(".norv/vault.yaml", c.text);
    EXPECT_TRUE(c.check(VaultConfig::load(d.file(".norv/vault.yaml")))) << c.text;
  }
  // Blank and comment lines give no rule, and the spaces around `build/` are trimmed.
  d.put(".norv/ignore", "\n# comment\n   build/  \n");
  EXPECT_EQ(VaultConfig::load(d.file(".norv/vault.yaml")).ignore, std::vector<std::string>{"build/"});
  // An ignore file that cannot be read as text adds no rules and fails nothing.
  d.put(".norv/ignore", "build/\n\xff\n");
  // The byte 0xFF is never valid in UTF-8. It discards the whole file, including the good `build/`
  // line before it.
  EXPECT_TRUE(VaultConfig::load(d.file(".norv/vault.yaml")).ignore.empty());
  // The file has to go first so that a folder can take its name, which makes reading fail in a
  // different way.
  fs::remove(d.path / ".norv/ignore");
  fs::create_directory(d.path / ".norv/ignore");
  EXPECT_TRUE(VaultConfig::load(d.file(".norv/vault.yaml")).ignore.empty());
  d.put(".norv/vault.yaml", "bad \xff\n");
  // The configuration itself is stricter than the ignore file: text that is not UTF-8 throws, and
  // so does a missing file.
  EXPECT_THROW(VaultConfig::load(d.file(".norv/vault.yaml")), norv::Error);
  EXPECT_THROW(VaultConfig::load(d.file(".norv/none.yaml")), norv::Error);
}

TEST(VaultConfigSetKeys, Rewrites) {
  TempDir d;
  // `before` is a plain C string, so the seed passed through data() has to end with a null
  // character.
  struct Case { const char* name; const char* before; Pairs pairs; const char* after; };
  // A key that exists is rewritten where it stands, and a new one is appended with the file's own
  // line ending, after ending an unterminated last line. With `k` given twice, the first line is
  // replaced and loses its indent, the comment is passed over, and `k: 3` stays. Quotes are added
  // only where the plain value would be misread.
  const Case cases[] = {
      {"seed migrations", kSeedText.data(), {{"migrations", "3"}},
       "# norv vault configuration. Committed on purpose: this is your intent, not cache.\n"
       "version: 1\nattachments: attachments\ntemplates: templates\ndesign: design\nmigrations: 3\n"},
      {"append after unterminated", "a: 1", {{"migrations", "3"}}, "a: 1\nmigrations: 3\n"},
      {"crlf kept", "# c\r\nmigrations: 0\r\nx: y\r\n", {{"migrations", "4"}, {"daily_folder", "d"}},
       "# c\r\nmigrations: 4\r\nx: y\r\ndaily_folder: d\r\n"},
      {"quoting", "", {{"a", "a: b"}, {"b", ""}, {"c", "-x"}, {"d", "b c"}, {"e", "say \"hi\""}},
       "a: \"a: b\"\nb: \"\"\nc: \"-x\"\nd: b c\ne: say \"hi\"\n"},
      {"indented and comment lines", "  k: 1\n# k: 2\nk: 3\n", {{"k", "9"}}, "k: 9\n# k: 2\nk: 3\n"},
  };
  for (const auto& c : cases) {
    d.put(".norv/vault.yaml", c.before);
    set_keys(d.file(".norv/vault.yaml"), c.pairs);
    EXPECT_EQ(d.get(".norv/vault.yaml"), c.after) << c.name;
  }
  d.put(".norv/vault.yaml", kSeedText);
  // Written as it is, such a value would start a second line and set `version` to 9. Both line
  // break characters are tried.
  for (const char* bad : {"x\nversion: 9", "x\rversion: 9"}) {
    try {
      set_keys(d.file(".norv/vault.yaml"), {{"daily_folder", bad}});
      // Reached only when set_keys returns normally, which is the failure this loop looks for.
      ADD_FAILURE() << "accepted a line break";
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::Invalid);
    }
  }
  // The refusal comes before any write, so the seed is still intact after both attempts.
  EXPECT_EQ(d.get(".norv/vault.yaml"), kSeedText);
}

TEST(VaultConfigImport, DailyNotes) {
  struct Case { const char* name; const char* json; const char* folder; const char* format; const char* tmpl; };
  // Outer slashes and spaces are trimmed, and a template is kept as its name within the templates
  // folder, so `templates/Daily.md` becomes `Daily`. A template from elsewhere or a value with a
  // line break is ignored and the default stays.
  const Case cases[] = {
      {"example", R"({"folder": "/Daily/", "format": "  YYYY/MM/DD ", "template": "templates/Daily.md"})", "Daily",
       "YYYY/MM/DD", "Daily"},
      {"other folder template", R"({"template": "other/Daily.md"})", "journal", "YYYY-MM-DD", ""},
      {"empty object", "{}", "journal", "YYYY-MM-DD", ""},
      {"line break skipped", R"({"folder": "x\nversion: 9", "format": "a\rb", "template": "t\nu"})", "journal",
       "YYYY-MM-DD", ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.put(".norv/vault.yaml", kSeedText);
    d.put(".norv-app/daily-notes.json", c.json);
    VaultConfig cfg = VaultConfig::load(d.file(".norv/vault.yaml"));
    // The import changes both `cfg` in memory and the file on disk. The checks below look at `cfg`
    // first and then at a fresh load, so the two cannot drift apart.
    import_daily_notes(d.path.string(), d.file(".norv/vault.yaml"), cfg);
    EXPECT_EQ(cfg.daily_folder, c.folder) << c.name;
    EXPECT_EQ(cfg.daily_format, c.format) << c.name;
    EXPECT_EQ(cfg.daily_template, c.tmpl) << c.name;
    VaultConfig again = VaultConfig::load(d.file(".norv/vault.yaml"));
    // In the line break case the folder value carries `version: 9`; a version still at 1 shows
    // that it did not reach the file as a line of its own.
    EXPECT_EQ(again.version, 1u) << c.name;
    EXPECT_EQ(again.daily_folder, c.folder) << c.name;
    EXPECT_EQ(again.daily_template, c.tmpl) << c.name;
    // A second run finds the daily_folder line and leaves the file alone.
    std::string before = d.get(".norv/vault.yaml");
    // The new folder would be taken over if the import ran again. This holds for the empty object
    // too, so even an import that found no values must have recorded a daily_folder line.
    d.put(".norv-app/daily-notes.json", R"({"folder": "elsewhere"})");
    import_daily_notes(d.path.string(), d.file(".norv/vault.yaml"), cfg);
    EXPECT_EQ(d.get(".norv/vault.yaml"), before) << c.name;
  }
  TempDir d;
  d.put(".norv/vault.yaml", kSeedText);
  VaultConfig cfg;
  // There is no daily-notes.json yet, so nothing is imported and no daily_folder line is added. A
  // later import therefore remains possible.
  import_daily_notes(d.path.string(), d.file(".norv/vault.yaml"), cfg);
  EXPECT_EQ(d.get(".norv/vault.yaml"), kSeedText);
  // The seed must not contain the key, because its presence is what marks the import as done.
  EXPECT_EQ(std::string(kSeedText).find("daily_folder"), std::string::npos);
  // Neither a file that is no JSON object nor one that cannot be read as text imports anything.
  for (const char* bad : {"[1]", "{\"folder\": \"d\xff\"}"}) {
    d.put(".norv-app/daily-notes.json", bad);
    import_daily_notes(d.path.string(), d.file(".norv/vault.yaml"), cfg);
    EXPECT_EQ(d.get(".norv/vault.yaml"), kSeedText) << bad;
  }
  fs::remove(d.path / ".norv-app/daily-notes.json");
  // A folder under the file's name makes the read itself fail, and this too must leave the
  // configuration untouched.
  fs::create_directory(d.path / ".norv-app/daily-notes.json");
  import_daily_notes(d.path.string(), d.file(".norv/vault.yaml"), cfg);
  EXPECT_EQ(d.get(".norv/vault.yaml"), kSeedText);
}

TEST(VaultConfigSeed, Recognition) {
  std::string seed(kSeedText);
  std::string m7 = seed;
  // 13 is the length of `migrations: 0`, so exactly that text is swapped and the rest of the seed
  // stays.
  m7.replace(m7.find("migrations: 0"), 13, "migrations: 7");
  struct Case { const char* path; std::string bytes; bool want; };
  // A configuration still counts as a seed when its migration number has moved on, but not when a
  // line is added or the text is cut short. The path matters as well: the same bytes under
  // `notes/` are ordinary content. The properties file must match its default text exactly.
  const Case cases[] = {
      {".norv/vault.yaml", seed, true},
      {".norv/vault.yaml", m7, true},
      {".norv/vault.yaml", seed + "x: 1\n", false},
      {".norv/vault.yaml", seed.substr(0, seed.find("design")), false},
      {"notes/vault.yaml", seed, false},
      {".norv/properties.yaml", std::string(norv::fm::schema::kDefaultText), true},
      {".norv/properties.yaml", std::string(norv::fm::schema::kDefaultText) + "#\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_config_seed(c.path, c.bytes), c.want) << c.path << "\n" << c.bytes;
  // Pins the length of the default properties text, so an unintended edit to it is noticed.
  EXPECT_EQ(norv::fm::schema::kDefaultText.size(), 865u);
}
