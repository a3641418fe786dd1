// Tests of daily notes: path, refusals, the default text, templates and the local time.
#include "core/vault/daily_note.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/clock.hpp"
#include "core/tests/vaultops/fixture.hpp"
#include "core/vault/config.hpp"

using norv::vault::DailyNote;
using vaultops_test::TempVault;

namespace {

// The day every test asks for. It differs from the day of the fixed clock below, so a result shows
// whether it came from the request or from the clock.
const norv::time::Date kDay{2024, 3, 5};
const std::string kDefaultText = "---\ndate: 2024-03-05\n---\n\n# Tuesday, 5 March 2024\n";

// 2024-07-01T23:30:00Z
norv::platform::clock::TimePoint fixed_now() {
  // Half an hour before midnight UTC, so an offset of an hour changes the date as well as the
  // time.
  return norv::platform::clock::TimePoint(std::chrono::seconds(1719876600));
}

// A fixed clock and local offset for one test.
struct FixedTime {
  // The clock hook and the environment variable both belong to the whole process, so this object
  // must live as long as the code that reads the time. Its destructor undoes both, also when a
  // failed assertion leaves the test early.
  explicit FixedTime(const char* offset) {
    norv::platform::clock::set_now(&fixed_now);
    ::setenv("NORV_TZ_OFFSET_MINUTES", offset, 1);
  }
  ~FixedTime() {
    norv::platform::clock::set_now(nullptr);
    ::unsetenv("NORV_TZ_OFFSET_MINUTES");
  }
};

// Replaces the whole configuration file with the seed text plus the given lines, so a second call
// drops the lines of the first. The vault is already open by then, so the tests also rely on the
// daily note code reading the file again.
void set_config(TempVault& t, const std::string& extra_lines) {
  vaultops_test::spit(t.at(".norv/vault.yaml"), std::string(norv::vault::config::kSeedText) + extra_lines);
}

}  // namespace

// With `false` as the last argument the call only works out the path: both flags come back false
// and no file appears. The format may itself hold slashes, so `YYYY/MM/DD` under `journal` becomes
// `journal/2024/03/05.md`.
TEST(DailyNote, PathFollowsFolderAndFormat) {
  struct Case {
    const char* what;
    std::string config;
    std::string want;
  };
  std::vector<Case> cases = {
      {"defaults", "", "journal/2024-03-05.md"},
      {"empty folder is the root", "daily_folder: \"\"\n", "2024-03-05.md"},
      {"format with folders", "daily_format: YYYY/MM/DD\n", "journal/2024/03/05.md"},
      {"folder read fresh, slashes stripped", "daily_folder: /days/\n", "days/2024-03-05.md"},
  };
  for (const auto& c : cases) {
    TempVault t;
    set_config(t, c.config);
    DailyNote got = t.v->daily_note(kDay, false);
    EXPECT_EQ(got, (DailyNote{c.want, false, false})) << c.what;
    EXPECT_FALSE(std::filesystem::exists(t.at(c.want))) << c.what;
  }
}

// The check ignores case: `.NORV` is refused like `.norv`, while the message keeps the spelling
// from the configuration. Creation is asked for here, so the last check shows that the refusal
// comes before any folder is made.
TEST(DailyNote, RefusesAPathInsideNorv) {
  TempVault t;
  set_config(t, "daily_folder: .NORV/days\n");
  try {
    t.v->daily_note(kDay, true);
    FAIL() << "expected an error";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "invalid daily note path: .NORV/days/2024-03-05.md is inside .norv");
  }
  EXPECT_FALSE(std::filesystem::exists(t.at(".NORV")));
}

TEST(DailyNote, CreatesTheDefaultTextOnceAndIndexesIt) {
  TempVault t;
  DailyNote first = t.v->daily_note(kDay, true);
  EXPECT_EQ(first, (DailyNote{"journal/2024-03-05.md", true, true}));
  EXPECT_EQ(t.read("journal/2024-03-05.md"), kDefaultText);
  // The new note is in the index as soon as the call returns, with no separate re-index.
  EXPECT_TRUE(t.v->index().note_meta("journal/2024-03-05.md").has_value());

  // Different text makes an overwrite visible. The second call must find the file, report it as
  // existing but not created, and leave its content alone.
  vaultops_test::spit(t.at("journal/2024-03-05.md"), "edited");
  DailyNote second = t.v->daily_note(kDay, true);
  EXPECT_EQ(second, (DailyNote{"journal/2024-03-05.md", true, false}));
  EXPECT_EQ(t.read("journal/2024-03-05.md"), "edited");
}

// Lookup tries `templates/Daily.md`, then `templates/Daily`, then falls back to the default text,
// so a configured template that does not exist is no error. `{{title}}` becomes the note's name
// without its ending, `2024-03-05`.
TEST(DailyNote, TemplateLookupOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  };
  std::vector<Case> cases = {
      {"with .md first", {{"templates/Daily.md", "md {{title}}"}, {"templates/Daily", "bare"}}, "md 2024-03-05"},
      {"bare name next", {{"templates/Daily", "bare"}}, "bare"},
      {"default text last", {}, kDefaultText},
  };
  for (const auto& c : cases) {
    TempVault t;
    // The spaces inside the quotes are part of the YAML value, so the lookup has to trim them to
    // find the files.
    set_config(t, "daily_template: \" Daily \"\n");
    for (const auto& [p, body] : c.files) vaultops_test::spit(t.at(p), body);
    EXPECT_TRUE(t.v->daily_note(kDay, true).created) << c.what;
    EXPECT_EQ(t.read("journal/2024-03-05.md"), c.want) << c.what;
  }
}

// Two sources of time meet in one template: title, date and yesterday follow the requested day,
// while the time comes from the local clock. 23:30 UTC plus 60 minutes gives 00:30, yet the date
// stays 5 March.
TEST(DailyNote, TemplateGetsTheRequestedDayAndTheLocalTime) {
  FixedTime fixed("+60");  // local time 2024-07-02 00:30
  TempVault t;
  set_config(t, "daily_template: Daily\n");
  vaultops_test::spit(t.at("templates/Daily.md"), "{{title}}|{{date}}|{{time}}|{{yesterday}}");
  t.v->daily_note(kDay, true);
  EXPECT_EQ(t.read("journal/2024-03-05.md"), "2024-03-05|2024-03-05|00:30|[[2024-03-04]]");
}

TEST(DailyNote, TemplateThatIsNotUtf8FailsAndCreatesNothing) {
  TempVault t;
  set_config(t, "daily_template: Daily\n");
  // The byte `\xff` can't occur in UTF-8. The template has to be rejected before the note is
  // written, or an empty or broken note would be left behind.
  vaultops_test::spit(t.at("templates/Daily.md"), "bad \xff byte");
  EXPECT_THROW(t.v->daily_note(kDay, true), norv::Error);
  EXPECT_FALSE(std::filesystem::exists(t.at("journal/2024-03-05.md")));
}

// Without a requested day, the date comes from the clock after the offset is applied: 23:30 minus
// 90 minutes is 22:00 on the same day, and plus 60 falls on 2 July. The daily format is reported
// in the context but doesn't change a plain `{{date}}`, which stays year first; only a format
// inside the placeholder does.
TEST(TemplateContext, UsesTitleDailyFormatAndLocalNow) {
  struct Case {
    const char* offset;
    std::string want;
  };
  std::vector<Case> cases = {
      {"+60", "Meeting notes 2024-07-02 00:30 02.07.2024"},
      {"-90", "Meeting notes 2024-07-01 22:00 01.07.2024"},
      {"900", "Meeting notes 2024-07-01 23:30 01.07.2024"},  // out of range: UTC
  };
  for (const auto& c : cases) {
    FixedTime fixed(c.offset);
    TempVault t;
    set_config(t, "daily_format: DD.MM.YYYY\n");
    EXPECT_EQ(t.v->template_ctx("x").date_format, "DD.MM.YYYY");
    EXPECT_EQ(t.v->expand_template("{{title}} {{date}} {{time}} {{date:DD.MM.YYYY}}", "Meeting notes"), c.want)
        << "offset " << c.offset;
  }
}

// The hook runs at the start of the vault's own write, after the note was found missing, so
// another file takes the path in between. The call must then keep that file and report it as
// existing but not created, instead of failing or overwriting it.
TEST(DailyNote, NoteCreatedMeanwhileIsKept) {
  TempVault t;
  vaultops_test::before_write = [&](std::string_view p) { vaultops_test::spit(t.at(p), "theirs"); };
  DailyNote got = t.v->daily_note(kDay, true);
  // The hook is global and holds a reference to this test's vault, so it must be cleared before
  // the vault goes.
  vaultops_test::before_write = nullptr;
  EXPECT_EQ(got, (DailyNote{"journal/2024-03-05.md", true, false}));
  EXPECT_EQ(t.read("journal/2024-03-05.md"), "theirs");
}
