// The `sync status` report: its text, the JSON record's member order, and what fails the command.
#include <gtest/gtest.h>

#include "core/text/terminal.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "cli/commands/sync.hpp"
#include "cli/commands/sync_events.hpp"
#include "sync/state_records.hpp"

namespace {

namespace st = norv::sync::engine::status;
namespace ss = norv::sync::state;
using norv::cli::commands::sync::status_outstanding;
using norv::cli::commands::sync::status_report_text;

// The parse results are dereferenced without a check, so these literals have to stay well-formed
// UUIDs.
const ss::Uuid kDevice = *ss::parse_uuid("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
// The sender in the conflict and resolved records. It differs from kDevice only in its last group,
// so a mix-up of the two ids shows in the expected JSON.
const ss::Uuid kOther = *ss::parse_uuid("0190a1b2-c3d4-7e5f-8a9b-ffffffffffff");
const ss::Uuid kOp = *ss::parse_uuid("0190a1b2-0000-7000-8000-000000000001");

// The baseline the cases start from: a configured, idle device with nothing outstanding. Runner,
// storage use, conflicts and errors stay unset, so a case adds just what it is about, and
// `status_outstanding` gives nullopt for the baseline itself.
st::Status configured() {
  st::Status s;
  s.configured = true;
  s.phase = st::Phase::Idle;
  s.device_id = kDevice;
  s.device_name = "laptop";
  s.server = "wss://127.0.0.1:9/v1/sync";
  s.state.last_seq = 7;
  s.tracked = 3;
  // The JSON outputs carry this time; the text report has no line for it.
  s.state.updated_at = "2026-01-02T03:04:05Z";
  return s;
}

// Everything a report can show at once.
st::Status everything() {
  // Four tests spell out or compare the output of this status, so a changed value here means
  // changing their expected strings too. The lists `dropped`, `damaged` and `refused_names` stay
  // empty; tests that need them fill them in themselves.
  st::Status s = configured();
  s.phase = st::Phase::PullOnly;
  // The text report divides by 1024: 1536 bytes become "1.5 KB" and 1048576 become "1.0 MB". The
  // JSON keeps the plain byte counts.
  s.state.storage_used = 1536;
  s.state.storage_limit = 1048576;
  s.pending_ops = 2;
  s.pending_client_op_id = kOp;
  // Used 2048 against a limit of 1024, which the text shows as "2.0 KB of 1.0 KB".
  s.state.push_block = ss::PushBlock{2048, 1024, "2026-01-01T00:00:00Z"};
  // 5 << 20 is 5242880 bytes: "5.0 MB" in the text, 5242880 in the JSON.
  s.state.blocked = {{"big.bin", ss::Blocked{5u << 20, "2026-01-01T01:00:00Z"}}};
  // One conflict without an author and one with, so the JSON tests show that `author_name` is left
  // out when unset and written when set.
  s.state.conflicts = {ss::ConflictRecord{"a.md", "a.conflict.md", "2026-01-01T02:00:00Z", kOther, std::nullopt},
                       ss::ConflictRecord{"b.md", "b.conflict.md", "2026-01-01T02:30:00Z", kOther, "Sam"}};
  // The text report gives only the number of resolved conflicts and names the command that lists
  // them; the details appear in the JSON.
  s.state.resolved = {ss::ResolvedRecord{"c.md", ".norv/conflicts/1/c.md", ss::Kept::Theirs, "2026-01-01T03:00:00Z",
                                         kOther, std::nullopt}};
  // A stale runner: the text then says "none" and describes the lease it left, 30001 ms old, where
  // a live runner gets its pid and start time.
  s.runner = st::Runner{4242, 30001, true, "2026-01-01T00:00:00Z", true};
  s.stop_requested = true;
  s.state.last_error = "sync transport: cannot connect: refused";
  s.state.last_sync_at = "2026-01-01T04:00:00Z";
  return s;
}

// Each case compares the whole report, so spacing, line order and the absence of lines for unset
// fields are checked along with the wording.
TEST(SyncStatusReport, Text) {
  struct Case {
    const char* name;
    st::Status status;
    std::string want;
  };
  // Everything but the name is left at its default. The name must not show up, because an
  // unconfigured vault gets only the two-line hint.
  st::Status unconfigured;
  unconfigured.device_name = "unnamed device";
  // With use set but no limit, 2048 bytes print as "2.0 KB (no limit)". Clearing the id while
  // keeping the name gives "laptop (not registered yet)".
  st::Status no_limit = configured();
  no_limit.state.storage_used = 2048;
  no_limit.device_id.reset();
  no_limit.phase = st::Phase::Offline;
  st::Status live = configured();
  live.phase = st::Phase::Working;
  // The same fields as the stale runner in `everything()`, but with the stale flag false, so the
  // age of 1500 ms is reported as a heartbeat.
  live.runner = st::Runner{77, 1500, false, "2026-01-01T00:00:00Z", true};
  // The two lines that follow the device line in every configured case, from `last_seq` 7 and
  // `tracked` 3. Lines that depend on the case come after them.
  const std::string base_tail = "seq     7\ntracked 3 paths\n";
  st::Status dropped = configured();
  // The second path holds an escape sequence that would clear a terminal if printed raw. Its
  // expected line is built with `terminal_line`, so the case checks that the report passes paths
  // through that function without fixing the escaped form here.
  dropped.dropped = {ss::Dropped{"C:/x.md", "invalid sealed path: has a Windows drive-letter component", "t1"},
                     ss::Dropped{"a\\b\x1b[2J.md", "invalid sealed path: contains a backslash; vault paths are /-separated",
                                 "t2"}};
  st::Status unsent = configured();
  // Both lists in one status also settle their order: damaged changes come before unsent files,
  // and both stand between the tracked count and the runner.
  unsent.damaged = {st::Status::Damaged{"d.md", "its content from the server is damaged (bad tag)"}};
  unsent.state.refused_names = {{"a\\b.md", "other devices cannot hold its name (contains a backslash)"}};
  for (const auto& c : {
           Case{"a change whose content came damaged, a file no other device can hold", unsent,
                "phase   up to date\nserver  wss://127.0.0.1:9/v1/sync\n"
                "device  laptop (0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b)\n" +
                    base_tail +
                    "damaged d.md from another device (its content from the server is damaged (bad tag)); tried again "
                    "at every cycle\n"
                    "unsent  a\\b.md (other devices cannot hold its name (contains a backslash))\n"
                    "runner  not running\n"},
           Case{"files another device sent under names refused here", dropped,
                "phase   up to date\nserver  wss://127.0.0.1:9/v1/sync\n"
                "device  laptop (0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b)\n" +
                    base_tail +
                    "dropped C:/x.md from another device (invalid sealed path: has a Windows drive-letter component, "
                    "since t1)\n"
                    "dropped " + norv::text::terminal_line("a\\b\x1b[2J.md") +
                    " from another device (invalid sealed path: contains a backslash; vault paths are /-separated, since "
                    "t2)\n"
                    "runner  not running\n"},
           Case{"not configured", unconfigured,
                "sync    not configured for this vault\n        write .norv/sync/config.json to enable it\n"},
           Case{"idle, no runner", configured(),
                "phase   up to date\nserver  wss://127.0.0.1:9/v1/sync\n"
                "device  laptop (0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b)\n" +
                    base_tail + "runner  not running\n"},
           Case{"storage without a limit, no device yet", no_limit,
                "phase   offline\nserver  wss://127.0.0.1:9/v1/sync\ndevice  laptop (not registered yet)\n" + base_tail +
                    "storage 2.0 KB (no limit)\nrunner  not running\n"},
           Case{"live runner", live,
                "phase   syncing\nserver  wss://127.0.0.1:9/v1/sync\n"
                "device  laptop (0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b)\n" +
                    base_tail + "runner  pid 77 since 2026-01-01T00:00:00Z (heartbeat 1500 ms ago)\n"},
           Case{"everything", everything(),
                "phase   pulling only (pushes suspended)\nserver  wss://127.0.0.1:9/v1/sync\n"
                "device  laptop (0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b)\n" +
                    base_tail +
                    "storage 1.5 KB of 1.0 MB\n"
                    "pending 2 op(s), client_op_id 0190a1b2-0000-7000-8000-000000000001\n"
                    "quota   over limit since 2026-01-01T00:00:00Z (2.0 KB of 1.0 KB)\n"
                    "        pulling continues; pushing is suspended until space frees up\n"
                    "refused big.bin (5.0 MB, since 2026-01-01T01:00:00Z)\n"
                    "conflict a.md  ->  a.conflict.md\n"
                    "conflict b.md  ->  b.conflict.md\n"
                    "resolved 1 (norv sync resolved)\n"
                    "runner  none (stale lease from pid 4242, 30001 ms old)\n"
                    "        a stop has been requested\n"
                    "last    2026-01-01T04:00:00Z\n"
                    "error   sync transport: cannot connect: refused\n"},
       })
    EXPECT_EQ(status_report_text(c.status), c.want) << c.name;
}

// `status_outstanding` returns the message for what still needs attention, or nullopt when there
// is nothing. Times are just "t" here, since no expected message shows one.
TEST(SyncStatusReport, WhatFailsTheCommand) {
  struct Case {
    const char* name;
    st::Status status;
    std::optional<std::string> want;
  };
  st::Status one = configured();
  one.state.conflicts = {ss::ConflictRecord{"a.md", "a.conflict.md", "t", kOther, std::nullopt}};
  // The second record is an exact copy of the first. The expected count is still 2, so records are
  // counted, not distinct paths.
  st::Status two = one;
  two.state.conflicts.push_back(one.state.conflicts[0]);
  st::Status conflict_and_refused = one;
  conflict_and_refused.state.blocked = {{"big.bin", ss::Blocked{1, "t"}}};
  st::Status refused = configured();
  refused.state.blocked = conflict_and_refused.state.blocked;
  st::Status quota = configured();
  quota.state.push_block = ss::PushBlock{2048, 1024, "t"};
  // Takes over only the resolved list, to show that settled conflicts alone give no message.
  st::Status settled_only = configured();
  settled_only.state.resolved = everything().state.resolved;
  st::Status dropped = configured();
  dropped.dropped = {ss::Dropped{"a\\b.md", "invalid sealed path: contains a backslash", "t"}};
  st::Status damaged = configured();
  damaged.damaged = {st::Status::Damaged{"d.md", "its content from the server is damaged (bad tag)"}};
  // Two names with different reasons: the message gives their number and leaves the reasons to the
  // report.
  st::Status unsent = configured();
  unsent.state.refused_names = {{"a\\b.md", "other devices cannot hold its name (contains a backslash)"},
                                {"C:/in.md", "drive letter"}};
  // Only the conflict message changes its noun with the count (sidecar, sidecars); the file
  // messages keep "file(s)" for one and for two.
  for (const auto& c : {
           Case{"a file another device sent under a name refused here", dropped,
                "1 file(s) from other devices whose names this device refuses"},
           Case{"a change of another device whose content came damaged", damaged,
                "1 file(s) from other devices whose content from the server is damaged"},
           Case{"files here no other device can hold", unsent,
                "2 file(s) here not uploaded: other devices cannot hold their names"},
           Case{"nothing outstanding", configured(), std::nullopt},
           Case{"settled conflicts need nothing", settled_only, std::nullopt},
           Case{"one conflict", one, "1 unresolved conflict sidecar"},
           Case{"two conflicts", two, "2 unresolved conflict sidecars"},
           Case{"conflict and refused file", conflict_and_refused,
                "1 unresolved conflict sidecar; 1 file(s) this server refuses for size"},
           Case{"refused file alone", refused, "1 file(s) this server refuses for size"},
           Case{"quota", quota, "over quota (2.0 KB of 1.0 KB); still pulling, not pushing"},
           Case{"all three", everything(),
                "2 unresolved conflict sidecars; over quota (2.0 KB of 1.0 KB); still pulling, not pushing; 1 file(s) "
                "this server refuses for size"},
       })
    EXPECT_EQ(status_outstanding(c.status), c.want) << c.name;
}

// Comparing the text, not parsed JSON, is what pins the member order and the two-space indent; a
// parsed comparison would accept any order.
TEST(SyncStatusReport, JsonRecordKeepsItsMemberOrder) {
  norv::json::PrettyWriter w;
  norv::cli::commands::sync::write_status_record(w, everything());
  // The fixture passes no reason for the push block, yet the record has "reason": "quota". The
  // first conflict has no `author_name` member at all, not a null one.
  EXPECT_EQ(w.take(), R"({
  "phase": "pull_only",
  "configured": true,
  "device_id": "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
  "device_name": "laptop",
  "server": "wss://127.0.0.1:9/v1/sync",
  "last_seq": 7,
  "tracked": 3,
  "storage_used": 1536,
  "storage_limit": 1048576,
  "pending_ops": 2,
  "pending_client_op_id": "0190a1b2-0000-7000-8000-000000000001",
  "push_block": {
    "reason": "quota",
    "used": 2048,
    "limit": 1024,
    "since": "2026-01-01T00:00:00Z"
  },
  "blocked": [
    {
      "path": "big.bin",
      "size": 5242880,
      "at": "2026-01-01T01:00:00Z"
    }
  ],
  "conflicts": [
    {
      "path": "a.md",
      "sidecar": "a.conflict.md",
      "at": "2026-01-01T02:00:00Z",
      "from_device": "0190a1b2-c3d4-7e5f-8a9b-ffffffffffff"
    },
    {
      "path": "b.md",
      "sidecar": "b.conflict.md",
      "at": "2026-01-01T02:30:00Z",
      "from_device": "0190a1b2-c3d4-7e5f-8a9b-ffffffffffff",
      "author_name": "Sam"
    }
  ],
  "resolved": [
    {
      "path": "c.md",
      "saved": ".norv/conflicts/1/c.md",
      "kept": "theirs",
      "at": "2026-01-01T03:00:00Z",
      "from_device": "0190a1b2-c3d4-7e5f-8a9b-ffffffffffff"
    }
  ],
  "runner": {
    "pid": 4242,
    "age_ms": 30001,
    "stale": true,
    "started_at": "2026-01-01T00:00:00Z",
    "connected": true
  },
  "stop_requested": true,
  "last_error": "sync transport: cannot connect: refused",
  "last_sync_at": "2026-01-01T04:00:00Z",
  "updated_at": "2026-01-02T03:04:05Z"
})");
}

// The same status as one line without spaces, its members sorted by name at each level, nested
// objects included: "at" comes before "path" in a blocked entry, the reverse of the pretty record.
TEST(SyncStatusLine, SortedCompactMembers) {
  EXPECT_EQ(norv::json::compact(norv::cli::commands::sync::status_line_value(everything())),
            R"({"blocked":[{"at":"2026-01-01T01:00:00Z","path":"big.bin","size":5242880}],"configured":true,)"
            R"("conflicts":[{"at":"2026-01-01T02:00:00Z","from_device":"0190a1b2-c3d4-7e5f-8a9b-ffffffffffff",)"
            R"("path":"a.md","sidecar":"a.conflict.md"},{"at":"2026-01-01T02:30:00Z","author_name":"Sam",)"
            R"("from_device":"0190a1b2-c3d4-7e5f-8a9b-ffffffffffff","path":"b.md","sidecar":"b.conflict.md"}],)"
            R"("device_id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","device_name":"laptop",)"
            R"("last_error":"sync transport: cannot connect: refused","last_seq":7,)"
            R"("last_sync_at":"2026-01-01T04:00:00Z","pending_client_op_id":"0190a1b2-0000-7000-8000-000000000001",)"
            R"("pending_ops":2,"phase":"pull_only",)"
            R"("push_block":{"limit":1024,"reason":"quota","since":"2026-01-01T00:00:00Z","used":2048},)"
            R"("resolved":[{"at":"2026-01-01T03:00:00Z","from_device":"0190a1b2-c3d4-7e5f-8a9b-ffffffffffff",)"
            R"("kept":"theirs","path":"c.md","saved":".norv/conflicts/1/c.md"}],)"
            R"("runner":{"age_ms":30001,"connected":true,"pid":4242,"stale":true,"started_at":"2026-01-01T00:00:00Z"},)"
            R"("server":"wss://127.0.0.1:9/v1/sync","stop_requested":true,"storage_limit":1048576,)"
            R"("storage_used":1536,"tracked":3,"updated_at":"2026-01-02T03:04:05Z"})");
}

}  // namespace

// The stream's line carries the record's members and values, sorted, whatever the status holds:
// with every list filled, with the usual ones, and with nothing set.
TEST(SyncStatusLine, ListsTheRecordsMembers) {
  // Fills the three lists that `everything()` leaves empty, so their members are compared between
  // the two outputs as well.
  st::Status full = everything();
  full.dropped = {ss::Dropped{"a\\b.md", "contains a backslash", "t"}};
  full.damaged = {st::Status::Damaged{"d.md", "damaged"}};
  full.state.refused_names = {{"C:/in.md", "drive letter"}};
  struct Case {
    const char* name;
    st::Status status;
  } cases[] = {{"every list filled", full}, {"configured", configured()}, {"nothing", st::Status{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    norv::json::PrettyWriter w;
    norv::cli::commands::sync::write_status_record(w, c.status);
    // `ordered_json` keeps the members as they were written; the names are sorted further down for
    // the comparison.
    const auto record = nlohmann::ordered_json::parse(w.take());
    const norv::json::Value line = norv::cli::commands::sync::status_line_value(c.status);
    std::vector<std::string> record_names, line_names;
    for (const auto& item : record.items()) record_names.push_back(item.key());
    for (const auto& item : line.items()) line_names.push_back(item.key());
    // Only the record's names are sorted. The line's names stay as they came, so the comparison
    // fails both on a differing member and on a line that is not sorted.
    std::sort(record_names.begin(), record_names.end());
    EXPECT_EQ(line_names, record_names);
    // Each record value is turned into the line's value type before dumping, so the two sides do
    // not differ merely because the record keeps another order inside nested objects.
    for (const auto& name : record_names)
      EXPECT_EQ(line.at(name).dump(), norv::json::Value(record.at(name)).dump()) << name;
  }
}
