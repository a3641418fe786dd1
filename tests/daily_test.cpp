// Whole-binary tests of the daily command: day words, creation and opening in the app.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/fakes/fake_app.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// 840 minutes is 14 hours, the same as the default offset of day_at, so the program and the
// expected dates count days from one midnight. Changing one without the other breaks DayWords for
// part of every day.
const std::map<std::string, std::string> kEnv = {{"NORV_TZ_OFFSET_MINUTES", "840"}};

// Today at UTC+14 (or `offset` minutes east of UTC) plus n days, as YYYY-MM-DD.
std::string day_at(int n, int offset = 840) {
  using namespace std::chrono;
  // The offset is added before flooring, so the date turns at local midnight: 11:00 UTC plus 840
  // minutes is 01:00 of the next day. The n days come after the floor, and year_month_day then
  // settles month ends and leap years.
  auto d = floor<days>(system_clock::now() + minutes(offset)) + days(n);
  year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// The path goes in unescaped, so it may hold no quote or backslash. Key order, the two-space
// indent and the last line break are all part of the comparison.
std::string lookup(const std::string& path, bool exists, bool created) {
  return "{\n  \"path\": \"" + path + "\",\n  \"exists\": " + (exists ? "true" : "false") +
         ",\n  \"created\": " + (created ? "true" : "false") + "\n}\n";
}

// The text is quoted as given, so a caller passes it in the form the program prints, already
// trimmed.
std::string refusal(const std::string& text) {
  return "norv: invalid date: " + text + " is not YYYY-MM-DD, today, yesterday, tomorrow or \u00b1N days\n";
}

}  // namespace

TEST(DailyCommand, DayWords) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  const std::string today = day_at(0);
  struct Case {
    const char* text;
    int offset;  // days from today; ignored when `fixed` or `refused`
    const char* fixed = nullptr;
    bool refused = false;
  };
  // 36525 days either way is the furthest that is accepted, and 36526 is refused. A bare 2024 is a
  // count of days and not a year, while 2026-02-30 has the right shape but is no calendar date.
  for (const auto& c : std::vector<Case>{
           {"today", 0}, {" Today ", 0}, {"TODAY", 0}, {"+0", 0}, {"-1", -1}, {"yesterday", -1}, {"tomorrow", 1},
           {"36525", 36525}, {"-36525", -36525}, {"2024", 2024}, {"2026-01-05", 0, "2026-01-05"},
           {"36526", 0, nullptr, true}, {"+", 0, nullptr, true}, {"-", 0, nullptr, true},
           {"2026-02-30", 0, nullptr, true}, {"soon", 0, nullptr, true}, {"1 2", 0, nullptr, true},
       }) {
    // Joining the value with = keeps it in one argument, so -1 cannot be read as an option and the
    // blanks around Today reach the program.
    auto r = run_norv({"daily", std::string("--date=") + c.text}, in_dir(t.str(), kEnv));
    // A run that crosses midnight may have used either day, so its output proves nothing. The skip
    // returns from the whole test, not just from this row.
    if (day_at(0) != today) GTEST_SKIP() << "the day changed during the test";
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << "'" << c.text << "'";
      EXPECT_EQ(r.err, refusal(c.text)) << "'" << c.text << "'";
      EXPECT_EQ(r.out, "") << "'" << c.text << "'";
      continue;
    }
    std::string day = c.fixed ? c.fixed : day_at(c.offset);
    EXPECT_EQ(r.status, 0) << "'" << c.text << "'\n" << r.err;
    EXPECT_EQ(r.out, lookup("journal/" + day + ".md", false, false)) << "'" << c.text << "'";
  }
  // The refusal quotes the trimmed text, so an empty one leaves two spaces after the colon.
  EXPECT_EQ(run_norv({"daily", "--date=  "}, in_dir(t.str(), kEnv)).err, "norv: invalid date:  is not YYYY-MM-DD, today, yesterday, tomorrow or \u00b1N days\n");
  EXPECT_FALSE(fs::exists(t.path / "journal"));
}

TEST(DailyCommand, CreationAndJson) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  const std::string path = "journal/2026-01-05.md";
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  // The rows share one vault and depend on their order: two lookups find no note, the third row
  // makes it, and the fourth shows that --create on an existing note reports exists true but
  // created false.
  for (const auto& s : std::vector<Step>{
           {{"daily", "--date=2026-01-05"}, lookup(path, false, false)},
           {{"--json", "daily", "--date=2026-01-05"}, lookup(path, false, false)},
           {{"daily", "--date=2026-01-05", "--create"}, lookup(path, true, true)},
           {{"daily", "--date=2026-01-05", "--create"}, lookup(path, true, false)},
           {{"--json", "daily", "--date=2026-01-05"}, lookup(path, true, false)},
       }) {
    auto r = run_norv(s.args, in_dir(t.str(), kEnv));
    EXPECT_EQ(r.status, 0) << s.args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, s.out) << s.args.size();
  }
  EXPECT_TRUE(fs::is_regular_file(t.path / path));
}

TEST(DailyCommand, OpeningInTheApp) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // The request carries the resolved vault root but the working directory as it was given. The two
  // differ where the temporary folder is reached through a link.
  const std::string root = fs::canonical(t.path).string();
  // The three fakes take turns on this one path, so each lives in its own block and is gone before
  // the next is built.
  const std::string sock = t.str("app.sock");
  const std::string path = "journal/2026-01-05.md";

  // A missing note is refused before anything is printed or sent.
  {
    norv::fakes::FakeApp app(sock, norv::fakes::reply(R"({"ok":true})"));
    auto r = run_norv({"daily", "--date=2026-01-05", "--open"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", sock}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "norv: invalid --open: " + path + " does not exist; pass --create to make it\n");
  }
  {
    norv::fakes::FakeApp app(sock, norv::fakes::reply(R"({"ok":true,"path":"x"})"));
    // This run makes the note, and the later runs rely on that when they expect exists true and
    // created false.
    auto r = run_norv({"daily", "--date=2026-01-05", "--create", "--open"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", sock}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lookup(path, true, true));  // the app's reply is not printed
    EXPECT_EQ(app.request(), R"({"cmd":"open","cwd":")" + t.str() + R"(","focus":false,"path":")" + path +
                                 R"(","v":1,"vault":")" + root + "\"}\n");
  }
  {
    norv::fakes::FakeApp app(sock, norv::fakes::reply(R"({"ok":false,"error":"no window"})"));
    auto r = run_norv({"daily", "--date=2026-01-05", "--open"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", sock}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lookup(path, true, false));
    EXPECT_EQ(r.err, "norv: invalid open: no window\n");
  }
  // No app: the lookup stays printed and the run ends with status 3.
  auto r = run_norv({"daily", "--date=2026-01-05", "--open"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", t.str("none.sock")}}));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, lookup(path, true, false));
  EXPECT_NE(r.err.find("cannot open a note in a window"), std::string::npos) << r.err;
}

// The README's word on local dates holds: UTC without the variable, and its example offset gives
// the day of that place.
TEST(DailyCommand, ReadmeOffsetExample) {
  std::ifstream f(std::string(NORV_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(f) << "README.md not found";
  const std::string readme((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string head = "export NORV_TZ_OFFSET_MINUTES=";
  const size_t at = readme.find(head);
  ASSERT_NE(at, std::string::npos) << "the README gives no example offset";
  // The phrase spans a line break, so rewrapping that README paragraph fails here even when its
  // words stay the same.
  EXPECT_NE(readme.find("is in UTC\nunless `NORV_TZ_OFFSET_MINUTES`"), std::string::npos);
  // stoi stops at the first character that is not part of the number, so the rest of the README
  // does no harm. With no number after the equals sign it throws and the test fails.
  const int offset = std::stoi(readme.substr(at + head.size()));
  ::unsetenv("NORV_TZ_OFFSET_MINUTES");  // "without the variable", whatever ran the tests set
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // The first row passes no offset and expects the UTC day; the second passes the README's own
  // number and expects the day at that offset.
  for (const auto& [env, minutes] : std::vector<std::pair<std::map<std::string, std::string>, int>>{
           {{}, 0}, {{{"NORV_TZ_OFFSET_MINUTES", std::to_string(offset)}}, offset}}) {
    const std::string day = day_at(0, minutes);
    auto r = run_norv({"daily"}, in_dir(t.str(), env));
    if (day_at(0, minutes) != day) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lookup("journal/" + day + ".md", false, false)) << minutes;
  }
}
