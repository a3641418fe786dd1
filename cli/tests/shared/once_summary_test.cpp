// The summary of a one-cycle run: the vault's line, each space's line or why it did not sync,
// conflicts and the hint that changes remain, in text and as JSON.
#include <gtest/gtest.h>

#include "cli/commands/sync_start.hpp"
#include "cli/tests/shared/support.hpp"

namespace sharedtest {
namespace {

using namespace norv::cli::commands::sync;
namespace applied = ns::engine::applied;

// Pins the exact output of print_once_summary, as text lines and as one JSON object. Small
// builders make the cycle results for the vault and its spaces, and the printed output is captured
// and compared whole. A space's outcome decides its form: a summary gives the same counts as the
// vault's, a string gives the reason it did not sync.
std::string captured(const std::function<void()>& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

// Leaves the applied list, the partial flag and the push block at their defaults, so a test sets
// just those it is about.
CycleSummary summary(uint64_t pushed, uint64_t bytes, int64_t seq) {
  CycleSummary s;
  s.pushed_ops = pushed;
  s.pushed_bytes = bytes;
  s.last_seq = seq;
  return s;
}

// `outcome` takes either alternative of the variant. Callers wrap a reason in std::string
// explicitly to pick the second one.
SpaceCycleResult space(int n, std::string name, std::string prefix, std::variant<CycleSummary, std::string> outcome) {
  SpaceCycleResult r;
  r.mount.entry.vault_id = space_id(n);
  r.mount.entry.name = std::move(name);
  r.mount.entry.prefix = std::move(prefix);
  r.outcome = std::move(outcome);
  return r;
}

TEST(OnceSummary, TextLines) {
  CycleSummary busy = summary(3, 1536, 12);
  // Three applied entries make "applied 3 op(s)", but only the settled one names a sidecar, so the
  // text has a single conflict line.
  busy.applied = {applied::Downloaded{"a.md"},
                  applied::Settled{"b.md", ".norv/conflicts/20260101T000000Z/b.md", false},
                  applied::Updated{"c.md"}};
  busy.partial = true;
  struct Case {
    const char* what;
    CycleSummary vault;
    std::vector<SpaceCycleResult> spaces;
    std::string text;
  };
  // The amounts sit around the unit steps of 1024: 1023 stays "1023 B", 1536 / 1024 gives "1.5
  // KB", and 1048576 = 1024 * 1024 gives "1.0 MB".
  std::vector<Case> cases = {
      {"nothing moved", summary(0, 0, 0), {}, "applied 0 op(s), pushed 0 op(s), 0 B uploaded, seq 0\n"},
      {"conflicts and changes left",
       busy,
       {},
       "applied 3 op(s), pushed 3 op(s), 1.5 KB uploaded, seq 12\n"
       "conflict sidecar .norv/conflicts/20260101T000000Z/b.md\n"
       "more local changes remain; run again\n"},
      {"spaces after the vault",
       summary(1, 1023, 4),
       {space(1, "Team", "team", summary(0, 1048576, 9)), space(2, "Club", "club", std::string("waiting for the account's space list"))},
       "applied 0 op(s), pushed 1 op(s), 1023 B uploaded, seq 4\n"
       "[Team] applied 0 op(s), pushed 0 op(s), 1.0 MB uploaded, seq 9\n"
       "[Club] not synced: waiting for the account's space list\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(captured([&] { print_once_summary(c.vault, c.spaces, false); }), c.text) << c.what;
}

TEST(OnceSummary, JsonObject) {
  CycleSummary v = summary(2, 10, 5);
  // The second path, where the conflicting copy went, is the one expected under "conflicts"; the
  // entry still counts as one applied.
  v.applied = {applied::Taken{"x.md", "x (conflict).md"}};
  // The first number comes out as "used" and the second as "limit", so swapping them here would
  // fail the comparison below.
  v.push_block = ns::state::PushBlock{900, 1000, "2026-01-01T00:00:00Z"};
  std::string out = captured([&] {
    print_once_summary(v, {space(1, "Team", "team", summary(0, 0, 3)), space(2, "Club", "club", std::string("gone"))}, true);
  });
  auto j = norv::json::Value::parse(out);
  // Comparing the compact dump checks the content apart from the layout. A space that synced has
  // the counters and a null "push_blocked"; one that did not has "error" and none of the counters.
  EXPECT_EQ(j.dump(),
            "{\"applied\":1,\"conflicts\":[\"x (conflict).md\"],\"last_seq\":5,\"more_to_push\":false,"
            "\"push_blocked\":{\"limit\":1000,\"reason\":\"quota\",\"since\":\"2026-01-01T00:00:00Z\",\"used\":900},"
            "\"pushed\":2,\"spaces\":[{\"applied\":0,\"conflicts\":[],\"last_seq\":3,\"more_to_push\":false,"
            "\"name\":\"Team\",\"prefix\":\"team\",\"push_blocked\":null,\"pushed\":0,\"uploaded_bytes\":0,\"vault_id\":\"" +
                norv::json::uuid_text(space_id(1)) + "\"},{\"error\":\"gone\",\"name\":\"Club\",\"prefix\":\"club\","
                "\"vault_id\":\"" + norv::json::uuid_text(space_id(2)) + "\"}],\"uploaded_bytes\":10}");
  // Parsing drops the whitespace, so the indentation has to be checked on the raw output. The
  // expected start is exactly 16 characters long.
  EXPECT_EQ(out.substr(0, 16), "{\n  \"applied\": 1") << "pretty, as every JSON result";
  // With no spaces the member is still there as an empty array, so a reader of the JSON need not
  // test for its absence.
  std::string empty = captured([&] { print_once_summary(summary(0, 0, 0), {}, true); });
  EXPECT_NE(empty.find("\"spaces\": []"), std::string::npos) << empty;
}

}  // namespace
}  // namespace sharedtest
