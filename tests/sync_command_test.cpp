// `norv sync` on a vault's local sync files: status and its exit rule, stop with and without a
// live runner, and the conflicts the engine settled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support.hpp"

namespace {

using Result = norv::e2e::Run;
using norv::e2e::TestVault;

// Runs the binary on vaults whose `.norv/sync` files are put together by hand as JSON strings, so
// no test here starts a server or a sync run. The small builders below make the configuration, the
// personal state, the runner's lease and the conflict records; a test writes those its case needs,
// then compares exit status, text and `--json` output, and for stop and restore the files left
// behind. Table tests make a new vault for each case, so a stop file or a changed note does not
// reach the next one.
const char* kDevice = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const char* kOther = "0190a1b2-c3d4-7e5f-8a9b-ffffffffffff";

// Wall-clock time, because the heartbeat made from it is read by another process, to which a
// steady clock's count need not mean anything.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The temporary folder's path can pass through a link, as `/tmp` does on macOS; the state's
// `origin` gets the resolved path.
std::string real(const TestVault& v) { return std::filesystem::canonical(v.dir.path).string(); }

// A personal state as the engine writes it, with the given members after "paths".
std::string state_json(const TestVault& v, const std::string& extra) {
  // `extra` lands between two members, so it must be empty or end with its own comma:
  // `"conflicts":[...],` fits, and "" leaves `"paths":{},"storage_used":0`.
  return std::string("{\"version\":1,\"device_id\":\"") + kDevice + "\",\"origin\":\"" + real(v) +
         "\",\"last_seq\":4,\"rebound\":false,\"paths\":{}," + extra +
         "\"storage_used\":0,\"storage_limit\":0,\"updated_at\":\"2026-01-01T00:00:00Z\"}";
}

void configure(const TestVault& v) {
  // `kDevice` serves as the vault id here as well as the device id elsewhere; `laptop` is the name
  // the stale lease test looks for in the status.
  v.put(".norv/sync/config.json",
        std::string("{\"server\":\"wss://127.0.0.1:9/v1/sync\",\"vault_id\":\"") + kDevice +
            "\",\"salt\":\"00112233445566778899aabbccddeeff\",\"device_name\":\"laptop\"}");
}

void lease(const TestVault& v, uint32_t pid, int64_t age_ms) {
  // `age_ms` dates the heartbeat back from now: 0 is a runner that has just reported, 31000 one
  // silent for 31 seconds.
  v.put(".norv/sync/runner.json", "{\"pid\":" + std::to_string(pid) + ",\"device_id\":\"" + kDevice +
                                      "\",\"started_at\":\"2026-01-01T00:00:00Z\",\"heartbeat_ms\":" +
                                      std::to_string(now_ms() - age_ms) + ",\"connected\":true}");
}

std::string conflict(const char* path) {
  // Gives one object with no trailing comma, so callers join several with "," themselves. The path
  // goes in unescaped and must need no JSON escaping.
  return std::string("{\"path\":\"") + path + "\",\"sidecar\":\"" + path + ".conflict\",\"at\":\"2026-01-01T01:00:00Z\","
         "\"from_device\":\"" + kOther + "\"}";
}

TEST(SyncStatusCommand, NotConfigured) {
  TestVault v({});
  Result r = v.run({"sync", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sync    not configured for this vault\n        write .norv/sync/config.json to enable it\n");
  r = v.run({"--json", "sync", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can only match at the very start, so this checks a prefix and leaves the
  // rest of the report open.
  EXPECT_EQ(r.out.rfind("{\n  \"phase\": \"offline\",\n  \"configured\": false,\n  \"device_id\": null,\n"
                        "  \"device_name\": \"unnamed device\",\n  \"server\": null,\n", 0),
            0u)
      << r.out;
}

TEST(SyncStatusCommand, OutstandingWorkFailsAfterTheReportUnlessQuiet) {
  struct Case {
    const char* name;
    std::string extra;
    std::string message;
  };
  // The messages fix the wording too: one conflict gives "sidecar", two give "sidecars", and a
  // refused file is added after "; ".
  for (const auto& c : {
           Case{"one conflict", "\"conflicts\":[" + conflict("a.md") + "],", "1 unresolved conflict sidecar"},
           Case{"two conflicts and a refused file",
                "\"blocked\":{\"big.bin\":{\"size\":10,\"at\":\"t\"}},\"conflicts\":[" + conflict("a.md") + "," +
                    conflict("b.md") + "],",
                "2 unresolved conflict sidecars; 1 file(s) this server refuses for size"},
       }) {
    TestVault v({});
    configure(v);
    v.put(".norv/sync/state.json", state_json(v, c.extra));
    Result r = v.run({"sync", "status"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find("conflict a.md  ->  a.md.conflict\n"), std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.err, "norv: invalid sync: " + c.message + "\n") << c.name;
    r = v.run({"--json", "sync", "status"});
    EXPECT_EQ(r.status, 1) << c.name;
    // Only the report's outermost brace stands at the start of a line, as nested ones are
    // indented, so this finds its end. With `--json` the error is looked for in stdout as well,
    // after that point.
    auto report_end = r.out.find("\n}\n");
    auto error_at = r.out.find("invalid sync: " + c.message);
    ASSERT_NE(report_end, std::string::npos) << c.name << r.out;
    EXPECT_GT(error_at, report_end) << "the report comes first, then the error: " << r.out;
    // The conflicts are still in the state file; `--quiet` alone turns exit status 1 into 0 and
    // keeps stderr empty.
    r = v.run({"sync", "status", "--quiet"});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(SyncStatusCommand, StaleLeaseIsShownAsNoRunner) {
  TestVault v({});
  configure(v);
  v.put(".norv/sync/state.json", state_json(v, ""));
  // The pid is this test's own and therefore alive, which leaves the heartbeat's age as the reason
  // the lease counts as stale.
  lease(v, uint32_t(::getpid()), 31000);
  Result r = v.run({"sync", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("phase   offline\n"), std::string::npos) << r.out;
  // `310` is the start of the printed age: the 31000 ms set above plus the time since, 31042 for
  // instance, so the last digits are left open.
  EXPECT_NE(r.out.find("runner  none (stale lease from pid " + std::to_string(::getpid()) + ", 310"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("device  laptop (" + std::string(kDevice) + ")\n"), std::string::npos) << r.out;
}

TEST(SyncStopCommand, Cases) {
  struct Case {
    const char* name;
    int lease_pid;  // 0: no lease; -1: this test's own process
    int64_t age_ms;
    const char* text;
    const char* json_pid;
    bool was_running;
  };
  const std::string self = std::to_string(::getpid());
  for (const auto& c : {
           Case{"no lease", 0, 0, "sync paused; it was not running\n", "null", false},
           Case{"stale lease", -1, 31000, "sync paused; it was not running\n", "self", false},
           Case{"live runner", -1, 0, "asked the runner (pid {}) to stop after its current cycle\n", "self", true},
       }) {
    TestVault v({});
    // `lease_pid` only says whether to write a lease; -1 itself is never written, the test's own
    // pid is.
    if (c.lease_pid) lease(v, uint32_t(::getpid()), c.age_ms);
    Result r = v.run({"sync", "stop"});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    std::string want = c.text;
    // Only the live runner's text holds `{}`; the other two stay as they are.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, self);
    EXPECT_EQ(r.out, want) << c.name;
    // The stop file is left even when nothing was running, which is what "paused" rests on in the
    // first two cases.
    EXPECT_TRUE(std::filesystem::exists(v.dir.path / ".norv/sync/stop")) << c.name;
    // The second stop finds the first one's stop file and the same lease. The live case still
    // reports a running process, because this test does not act on the request.
    r = v.run({"--json", "sync", "stop"});
    // `self` stands for the real pid, while `null` is printed as it is. A stale lease still gives
    // its pid, together with `was_running` false.
    std::string pid = std::string(c.json_pid) == "self" ? self : c.json_pid;
    EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"pid\": " + pid + ",\n  \"was_running\": " +
                         (c.was_running ? "true" : "false") + "\n}\n")
        << c.name;
  }
}

// A runner of another user: the probe is refused for lack of permission, which counts as alive.
TEST(SyncStopCommand, AnotherUsersRunnerCountsAsAlive) {
  // Only root can switch to another user id, which the wrapped command below does.
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  TestVault v({});
  lease(v, 1, 0);  // the init process belongs to root
  // Root made these files, but the command runs as user 65534 and must read the lease and create
  // the stop file. The lease is written first so that the walk below opens it up too.
  std::filesystem::permissions(v.dir.path, std::filesystem::perms::all);
  for (const auto& e : std::filesystem::recursive_directory_iterator(v.dir.path))
    std::filesystem::permissions(e.path(), std::filesystem::perms::all);
  auto o = norv::e2e::in_dir(v.dir.str())
               .wrapped({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  Result r = norv::e2e::run_norv({"--json", "sync", "stop"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"pid\": 1,\n  \"was_running\": true\n}\n");
}

std::string settled(const char* path, const char* saved, const char* kept, const char* at, const char* author) {
  std::string r = std::string("{\"path\":\"") + path + "\",\"saved\":\"" + saved + "\",\"kept\":\"" + kept +
                  "\",\"at\":\"" + at + "\",\"from_device\":\"" + kOther + "\"";
  // Without an author the member is left out altogether, not written as null or "".
  if (author) r += std::string(",\"author_name\":\"") + author + "\"";
  return r + "}";
}

// Three settled conflicts, written out of time order, two with a saved version on disk.
TestVault settled_vault() {
  // The saved version of a.md is made here with bytes unlike the note's, so a swap shows on both
  // sides; c.md exists only as a record.
  TestVault v({{"a.md", "kept a\n"}, {"b.md", "kept b\n"}, {".norv/conflicts/20260102T000000Z/a.md", "saved a\n"}});
  v.put(".norv/sync/state.json",
        state_json(v, "\"resolved\":[" +
                          settled("b.md", ".norv/conflicts/20260103T000000Z/b.md", "ours", "2026-01-03T00:00:00Z", "Sam") +
                          "," +
                          settled("a.md", ".norv/conflicts/20260102T000000Z/a.md", "theirs", "2026-01-02T00:00:00Z",
                                  nullptr) +
                          "," +
                          settled("c.md", ".norv/conflicts/20260101T000000Z/c.md", "ours", "2026-01-01T00:00:00Z",
                                  nullptr) +
                          "],"));
  return v;
}

TEST(SyncResolvedCommand, NewestFirst) {
  TestVault v = settled_vault();
  Result r = v.run({"sync", "resolved"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The list comes from the records in the state, not from the disk: c.md is shown although
  // neither the note nor its saved file exists.
  EXPECT_EQ(r.out,
            "resolved b.md  kept ours  saved .norv/conflicts/20260103T000000Z/b.md  2026-01-03T00:00:00Z\n"
            "resolved a.md  kept theirs  saved .norv/conflicts/20260102T000000Z/a.md  2026-01-02T00:00:00Z\n"
            "resolved c.md  kept ours  saved .norv/conflicts/20260101T000000Z/c.md  2026-01-01T00:00:00Z\n");
  r = v.run({"--json", "sync", "resolved"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Members are printed in alphabetical order, so an `author_name` would stand between `at` and
  // `from_device`; finding this block unbroken proves there is none.
  std::string a = R"({
      "at": "2026-01-02T00:00:00Z",
      "from_device": "0190a1b2-c3d4-7e5f-8a9b-ffffffffffff",
      "kept": "theirs",
      "path": "a.md",
      "saved": ".norv/conflicts/20260102T000000Z/a.md"
    })";
  // Only b.md's record has an author, so the name marks its place; the three positions must rise
  // in the order b, a, c.
  auto b_at = r.out.find("\"author_name\": \"Sam\"");
  auto a_at = r.out.find(a);
  auto c_at = r.out.find("\"path\": \"c.md\"");
  ASSERT_NE(a_at, std::string::npos) << "a record without an author has no author_name: " << r.out;
  EXPECT_LT(b_at, a_at) << r.out;
  EXPECT_LT(a_at, c_at) << r.out;
}

TEST(SyncResolvedCommand, NoneAnywhere) {
  // This vault has no state file at all; the JSON form must still give an empty array.
  TestVault v({});
  Result r = v.run({"sync", "resolved"});
  EXPECT_EQ(r.out, "no settled conflicts\n");
  r = v.run({"--json", "sync", "resolved"});
  EXPECT_EQ(r.out, "{\n  \"resolved\": []\n}\n");
}

TEST(SyncRestoreCommand, SwapsAndSwapsBack) {
  TestVault v = settled_vault();
  // The backslashes are given on purpose: the record is stored with `/`, and the command must find
  // it and answer with `/`.
  Result r = v.run({"sync", "restore", ".norv\\conflicts\\20260102T000000Z\\a.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "swapped a.md with .norv/conflicts/20260102T000000Z/a.md\n");
  // Each side ends with the other's bytes, so neither version is lost and the same command can
  // undo the swap.
  EXPECT_EQ(v.get("a.md"), "saved a\n");
  EXPECT_EQ(v.get(".norv/conflicts/20260102T000000Z/a.md"), "kept a\n");
  r = v.run({"--json", "sync", "restore", ".norv/conflicts/20260102T000000Z/a.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"path\": \"a.md\",\n  \"saved\": \".norv/conflicts/20260102T000000Z/a.md\"\n}\n");
  EXPECT_EQ(v.get("a.md"), "kept a\n") << "a second restore gives the engine's choice back";
}

TEST(SyncRestoreCommand, Refusals) {
  struct Case {
    const char* saved;
    const char* err;
  };
  // The three fail for different reasons: a path not under the conflicts folder, one that starts
  // there but steps out through `..`, and a well-formed one that no record names.
  for (const auto& c : {
           Case{"b.md", "norv: invalid sync: not a saved version: b.md\n"},
           Case{".norv/conflicts/../b.md", "norv: invalid sync: not a saved version: .norv/conflicts/../b.md\n"},
           Case{".norv/conflicts/20260109T000000Z/z.md",
                "norv: invalid sync: no settled conflict saved at .norv/conflicts/20260109T000000Z/z.md\n"},
       }) {
    TestVault v = settled_vault();
    Result r = v.run({"sync", "restore", c.saved});
    EXPECT_EQ(r.status, 1) << c.saved;
    EXPECT_EQ(r.err, c.err) << c.saved;
    // A refusal must change neither note, whichever path was asked for.
    EXPECT_EQ(v.get("b.md"), "kept b\n") << c.saved;
    EXPECT_EQ(v.get("a.md"), "kept a\n") << c.saved;
  }
}

}  // namespace
