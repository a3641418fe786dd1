// Calendar items of a window through the core call the command and the MCP tool share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/calendar/calendar.hpp"
#include "core/reindex/reindex.hpp"
#include "core/time/civil.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using norv::calendar::Source;

namespace {

norv::time::Date day(int y, int m, int d) { return norv::time::Date{y, m, d}; }

}  // namespace

// Four notes with known dates are indexed once, then each case queries the same vault with its own
// window and sources. The offset variable is set before the vault opens, so it holds for the whole
// test.
TEST(CalendarItems, SourcesAndWindowEdges) {
  ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1);
  norv::test_support::TempDir tmp("norv-calendar");
  const fs::path root = tmp.path();
  auto put = [&](const std::string& rel, const std::string& text) { tmp.write(rel, text); };
  // The span covers three days, so it must show up in a window holding only its last day and be
  // absent from one that starts the day after.
  put("Meetings/Offsite.md", "---\nstart: 2026-01-05T09:00\nend: 2026-01-07T17:00\n---\n");
  // The day stands only in the file name, as the text has no full date.
  put("journal/2026-01-06.md", "# Monday\n");
  put("task.md", "---\ntype: task\ndue: 2026-01-07\n---\n# Ship\n");
  // Three different dates sit in one note. The default sources must list it once, as a note, while
  // the date in the body counts only when mentions are asked for.
  put("dated.md", "---\ndeadline: 2026-01-08\nupdated: 2026-01-06\n---\nWe meet on 2026-01-09 again.\n");
  {
    auto v = norv::Vault::open_with(root.string());
    // The notes were written straight to disk, so they are indexed before the first query.
    norv::reindex::whole_vault(*v, true);
    struct Case {
      const char* name;
      norv::time::Window w;
      std::vector<Source> sources;
      std::vector<std::string> want;  // kind:path in order
    };
    const std::vector<Case> cases = {
        {"defaults over the week", {day(2026, 1, 4), day(2026, 1, 10)}, norv::calendar::kDefaultSources,
         {"event:Meetings/Offsite.md", "daily:journal/2026-01-06.md", "task:task.md", "note:dated.md"}},
        {"a span reaching into the window", {day(2026, 1, 7), day(2026, 1, 7)}, {Source::events},
         {"event:Meetings/Offsite.md"}},
        {"a span ended before the window", {day(2026, 1, 8), day(2026, 1, 8)}, {Source::events}, {}},
        {"mentions only", {day(2026, 1, 4), day(2026, 1, 10)}, {Source::mentions}, {"mention:dated.md"}},
        {"no sources", {day(2026, 1, 4), day(2026, 1, 10)}, {}, {}},
    };
    for (const auto& c : cases) {
      std::vector<std::string> got;
      // Kind and path are joined into one string, so comparing the vectors checks both, along with
      // order and count.
      for (const auto& i : norv::calendar::items_in_range(*v, c.w, c.sources)) got.push_back(i.kind + ":" + i.path);
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}
