// The state file: its exact layout, loading (missing, broken, foreign-version, non-UTF-8 and
// copied files), shared-space identity salvage, and the in-memory operations on path ids.
#include "sync/state.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/error.hpp"
#include "sync/config.hpp"
#include "sync/error.hpp"
#include "sync/tests/support.hpp"
#include "tests/paths.hpp"

using namespace norv::sync::state;
using synctest::FixedClock;
using synctest::read_file;
using synctest::TempDir;
using synctest::write_file;
namespace fs = std::filesystem;

namespace {

// Repeats one hex digit 64 times, so `cid('a')` is 32 bytes of 0xaa. Other letters than a to f are
// not hex.
Cid cid(char c) { return Cid::from_hex(std::string(64, c)); }
// The number goes in the last byte, so it must stay within 0 to 255. Byte 6 carries the version
// nibble 7, and `uid(2)` is written `00000000-0000-7000-0000-000000000002`, a text that other
// tests search for.
Uuid uid(int n) {
  Uuid u{};
  u[15] = uint8_t(n);
  u[6] = 0x70;
  return u;
}

// Found through the source directory set at build time, so the working directory of the test run
// doesn't matter.
std::string fixture(const std::string& name) {
  return read_file(fs::path(NORV_SOURCE_DIR) / "sync" / "tests" / "fixtures" / name);
}

// Every persisted member set, optional ones included.
State full_state(const std::string& origin) {
  State s;
  s.device_id = uid(1);
  s.origin = origin;
  s.machine = "mark-of-machine-one";
  s.last_seq = -3;
  s.rebound = true;
  // The two path states cover both forms of content: this one has a whole-content id and a
  // lineage, the next has chunks, no cid and an empty hash.
  PathState a{uid(2), "notes/a.md", cid('a'), {}, "hash-a", 10, 1700000000000, 1690000000000, 7, {cid('e'), cid('f')}};
  PathState b{uid(3), "big.bin", std::nullopt, {cid('b'), cid('c')}, "", 2000000, -1, 0, 8, {}};
  // Each key has to equal the `path` inside its state.
  s.paths = {{a.path, a}, {b.path, b}};
  FileOp op{{uid(2)}, cid('d').bytes, {0, 1, 2, 250}, OpKind::Mv, cid('a'), {cid('b')}, cid('e'), 10, 5, 6, 2};
  Outcome out{uid(2), "notes/a.md", cid('a'), {cid('b')}, "hash-a", 10, 5, 6, false};
  // One op goes with one outcome. The counts must match, since a pending commit whose ops and
  // outcomes differ in number is dropped on loading.
  s.pending = Pending{uid(4), 6, {op}, {BlobSource{cid('a'), "notes/a.md", 0, 10}}, {out}, std::string(64, '0'), 3, 9, true};
  s.push_block = PushBlock{100, 90, "2026-12-14T03:42:30.5Z"};
  s.blocked = {{"huge.iso", Blocked{999999999, "2026-12-14T03:42:30Z"}}};
  s.set_aside_ops = {AsideOp{op, "Ann", 11, uid(8)}, AsideOp{op, std::nullopt, 12, uid(9)}};
  // The quotes in the author's name make the writer escape them.
  s.conflicts = {ConflictRecord{"b.md", "b.conflict-20261214T034230Z.md", "2026-12-14T03:42:30Z", uid(5), "Ann \"Q\""}};
  s.resolved = {ResolvedRecord{"c.md", ".norv/conflicts/20261214T034230Z/c.md", Kept::Theirs, "2026-12-14T03:42:31Z", uid(6), std::nullopt}};
  s.reserved = {{"new.md", uid(7)}};
  // The largest u64, so a reader that went through a signed or floating number would show.
  s.storage_used = 18446744073709551615ull;
  s.storage_limit = 1;
  s.last_error = "commit refused (x): y";
  s.last_sync_at = "2026-12-14T03:42:29Z";
  s.updated_at = "2026-12-14T03:42:32Z";
  s.mount = "Shared/Team";
  return s;
}

// Compares the persisted members through their text, which covers every one of them.
void expect_same(const State& a, const State& b) { EXPECT_EQ(to_json(a), to_json(b)); }

fs::path sync_dir(const TempDir& t) { return fs::path(t.path) / ".norv" / "sync"; }

// The tests' machine keeps no machine id unless a test says otherwise, so the layouts below are
// this machine's as any other's.
struct NoMachineId : ::testing::Environment {
  void SetUp() override { machine_id_is(std::nullopt); }
  // Replaces the source of the machine id for all code that asks after this call. The id is copied
  // into the function, and nullopt stands for a machine that has none.
  static void machine_id_is(std::optional<std::string> id) {
    norv::sync::state::testing::machine_id = [id] { return id; };
  }
};
// Registering at static initialisation puts the environment in place before the tests run.
// GoogleTest takes ownership of the object, so nothing here may delete it. The constant exists
// only to make the call happen.
const auto* const kNoMachineId = ::testing::AddGlobalTestEnvironment(new NoMachineId);

}  // namespace

TEST(StateFile, FullStateMatchesFixtureByteForByte) {
  State s = full_state("/vault");
  std::string text = to_json(s);
  EXPECT_EQ(text, fixture("state_full.json"));
  State back = from_json(text);
  expect_same(back, s);
  // `expect_same` compares text, so these lines compare the loaded values themselves as well.
  EXPECT_EQ(back.paths.at("big.bin"), s.paths.at("big.bin"));
  EXPECT_EQ(*back.pending, *s.pending);
  EXPECT_EQ(back.conflicts, s.conflicts);
  EXPECT_EQ(back.resolved, s.resolved);
  EXPECT_EQ(back.set_aside_ops, s.set_aside_ops);
}

// The file's members are the table's: a state with every one set is written with each member
// once, in the table's order, and each reads back to the same value through both readers. A file
// without a member is refused when a file must carry it, and read as a fresh state's otherwise.
TEST(StateFile, EveryMemberOfTheTableRoundTrips) {
  using Ordered = nlohmann::ordered_json;
  State s = full_state("/vault");
  // `full_state` leaves these two maps empty, and an empty one would be missing from the text and
  // upset the comparison with the table.
  s.dropped = {{norv::json::uuid_text(uid(10)), Dropped{"x\\y.md", "contains a backslash", "2026-12-14T03:42:33Z"}}};
  s.refused_names = {{"a\\b.md", "other devices cannot hold its name"}};
  const std::string text = to_json(s);
  const Ordered file = Ordered::parse(text);
  std::vector<std::string> written, listed;
  // `ordered_json` keeps members in the order of the text. The plain json type sorts its keys and
  // would hide a wrong order.
  for (const auto& item : file.items()) written.push_back(item.key());
  for (const auto& m : file_members()) listed.emplace_back(m.name);
  EXPECT_EQ(written, listed);
  // Shows what a default state writes, which is the yardstick for a member missing from a file.
  const Ordered fresh = Ordered::parse(to_json(State{}));
  for (auto read : {&from_json, &from_json_buffered}) {
    SCOPED_TRACE(read == &from_json ? "from_json" : "from_json_buffered");
    const Ordered back = Ordered::parse(to_json(read(text)));
    EXPECT_EQ(back.dump(), file.dump());
    for (const auto& m : file_members()) {
      const std::string name(m.name);
      SCOPED_TRACE(name);
      // Each round removes one member from an untouched copy, so a failure points at that member
      // alone.
      Ordered without = file;
      without.erase(name);
      // A required member must be named in the refusal. It is searched for within the message,
      // which may say more.
      if (m.required) {
        try {
          (void)read(without.dump());
          ADD_FAILURE() << "read a file without a required member";
        } catch (const norv::json::JsonReadError& e) {
          EXPECT_NE(std::string(e.what()).find("missing field `" + name + "`"), std::string::npos) << e.what();
        }
        continue;
      }
      const Ordered got = Ordered::parse(to_json(read(without.dump())));
      // A member that a default state does not write must stay absent, and one that it writes must
      // return with the default value. Without `storage_used`, for example, the state is written
      // with 0 again.
      ASSERT_EQ(got.contains(name), fresh.contains(name));
      if (fresh.contains(name)) EXPECT_EQ(got[name], fresh[name]);
    }
    // A file an earlier version wrote, with no member but the ones every version writes.
    const std::string earliest = R"({"version": 1, "device_id": "00000000-0000-7000-0000-000000000001",
      "origin": "/vault", "last_seq": 4, "rebound": false, "paths": {}, "updated_at": "2026-01-01T00:00:00Z"})";
    // The seven members given come back unchanged and only the two storage counts are added, both
    // as 0.
    EXPECT_EQ(to_json(read(earliest)),
              "{\n  \"version\": 1,\n  \"device_id\": \"00000000-0000-7000-0000-000000000001\",\n"
              "  \"origin\": \"/vault\",\n  \"last_seq\": 4,\n  \"rebound\": false,\n  \"paths\": {},\n"
              "  \"storage_used\": 0,\n  \"storage_limit\": 0,\n  \"updated_at\": \"2026-01-01T00:00:00Z\"\n}");
  }
}

// from_json reads the usual file straight from its text and falls back to the buffered tree for
// anything else: on valid, odd and hostile texts alike both give the same state or the same message.
TEST(StateFile, DirectReadingAgreesWithTheBufferedTree) {
  const std::string full = fixture("state_full.json");
  // Must match the fixture's spelling to the character, spacing included, because `edit` looks for
  // it as plain text.
  const std::string a_id = "\"path_id\": \"00000000-0000-7000-0000-000000000002\"";
  const std::string a_cid = "\"cid\": \"" + std::string(64, 'a') + "\"";
  // Changes only the first occurrence. If the text isn't found, the test fails instead of quietly
  // running the case on an unchanged fixture.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string t = full;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  // The brackets balance, so depth is the one thing that can be wrong with this text.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // Takes the place of the opening of `paths` and leaves the object open, so the fixture's own
  // entries follow these. It brings a repeated key whose second entry names another path, keys out
  // of order, escapes beside raw UTF-8, a braced id and an unknown nested member.
  const std::string big = R"("paths": {
    "a.md": {"path_id": "00000000-0000-7000-0000-000000000009", "path": "a.md", "hash": "h", "size": 1,
             "mtime_ms": 2, "ctime_ms": 3, "seq": 4},
    "a.md": {"path_id": "00000000-0000-7000-0000-00000000000a", "path": "b.md", "hash": "h", "size": 5,
             "mtime_ms": 6, "ctime_ms": 7, "seq": 8, "cid": null},
    "Z.md": {"seq": 1, "ctime_ms": 1, "mtime_ms": 1, "size": 1, "hash": "h\u00e9\n", "path": "Z\u00e9 ü.md",
             "path_id": "{00000000-0000-7000-0000-00000000000b}", "extra": {"x": [1, {"y": null}]}},)";
  // Most cases bend a single spot in the fixture. Where a list or map gets a value of the wrong
  // type, its old contents move to a neighbouring name such as `chunkz`, `pathz` or `q`, which
  // keeps the rest of the text valid JSON. Boundary numbers come in pairs: 9223372036854775807 is
  // the largest i64 and 9223372036854775808 is one beyond it.
  struct Case {
    std::string name, text;
  } cases[] = {
      {"the fixture", full},
      {"paths out of order, repeated, escaped, with unknown members", edit("\"paths\": {", big)},
      {"an empty paths map", edit("\"paths\": {", "\"paths\": {\"x\": {}}, \"q\": {")},
      {"a path state twice over", edit(a_id, a_id + ", " + a_id)},
      {"a path id that is a number", edit(a_id, "\"path_id\": 5")},
      {"a path id that is no UUID", edit(a_id, "\"path_id\": \"0000\"")},
      {"a bare 32-digit path id", edit(a_id, "\"path_id\": \"00000000000070000000000000000002\"")},
      {"a null cid", edit(a_cid, "\"cid\": null")},
      {"a cid of 63 digits", edit(a_cid, "\"cid\": \"" + std::string(63, 'a') + "\"")},
      {"a cid that is not hex", edit(a_cid, "\"cid\": \"" + std::string(64, 'g') + "\"")},
      {"an upper-case cid", edit(a_cid, "\"cid\": \"" + std::string(64, 'A') + "\"")},
      {"a path that is an array", edit("\"path\": \"notes/a.md\"", "\"path\": []")},
      {"a hash that is null", edit("\"hash\": \"hash-a\"", "\"hash\": null")},
      {"no hash", edit("\"hash\": \"hash-a\",", "")},
      {"a negative size", edit("\"size\": 10", "\"size\": -10")},
      {"a fractional size", edit("\"size\": 10", "\"size\": 10.5")},
      {"a size beyond u64", edit("\"size\": 10", "\"size\": 18446744073709551616")},
      {"a time beyond i64", edit("\"mtime_ms\": 1700000000000", "\"mtime_ms\": 9223372036854775808")},
      {"the largest i64 time", edit("\"mtime_ms\": 1700000000000", "\"mtime_ms\": 9223372036854775807")},
      {"a time in exponent form", edit("\"mtime_ms\": 1700000000000", "\"mtime_ms\": 1e3")},
      {"a seq that is a string", edit("\"seq\": 7", "\"seq\": \"7\"")},
      {"a number with a leading zero", edit("\"seq\": 7", "\"seq\": 07")},
      {"a bad lineage entry", edit("\"lineage\": [", "\"lineage\": [\"x\", ")},
      {"a chunk list that is a map", edit("\"chunks\": [", "\"chunks\": {\"a\": 1}, \"chunkz\": [")},
      {"a path state that is an array", edit("\"big.bin\": {", "\"big.bin\": [], \"big.bim\": {")},
      {"paths that is an array", edit("\"paths\": {", "\"paths\": [], \"pathz\": {")},
      {"paths given twice", edit("\"rebound\"", "\"paths\": {}, \"rebound\"")},
      {"nesting too deep in an unknown member", edit(a_id, "\"deep\": " + deep + ", " + a_id)},
      {"nesting too deep at the top", edit("\"rebound\"", "\"deep\": " + deep + ", \"rebound\"")},
      {"a refused value before a syntax fault", edit("\"size\": 10", "\"size\": -1") + ","},
      {"a trailing comma in a path state", edit("\"seq\": 7", "\"seq\": 7,")},
      {"a control character in a path", edit("\"path\": \"notes/a.md\"", "\"path\": \"notes/\ta.md\"")},
      {"a lone surrogate in a key", edit("\"notes/a.md\": {", "\"\\udc00\": {")},
      {"a bad escape in a path", edit("\"path\": \"notes/a.md\"", "\"path\": \"notes/\\x.md\"")},
      {"an unterminated text", full.substr(0, full.find("\"hash\": \"hash-a\"") + 12)},
      {"no updated_at", edit("\"updated_at\"", "\"updated_ax\"")},
      {"not an object", "[1]"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each reader's outcome is reduced to one string, either the state's text or the error message
    // with a prefix. A single comparison then catches different values, different messages, and
    // one reader accepting what the other refuses.
    std::string direct, buffered;
    try {
      direct = to_json(from_json(c.text));
    } catch (const norv::json::JsonReadError& e) {
      direct = std::string("error: ") + e.what();
    }
    try {
      buffered = to_json(from_json_buffered(c.text));
    } catch (const norv::json::JsonReadError& e) {
      buffered = std::string("error: ") + e.what();
    }
    EXPECT_EQ(direct, buffered);
  }
  // The cases reach both outcomes.
  EXPECT_EQ(to_json(from_json(full)), full);
  // Index 4 is the path id given as a number. A case inserted before it shifts the index.
  EXPECT_THROW(from_json(cases[4].text), norv::json::JsonReadError);
}

TEST(StateFile, FreshStateLoadsWithoutWritingAndSavesNineMembers) {
  TempDir t;
  // The pinned clock makes `updated_at` predictable, both in the loaded state and in the saved
  // text.
  FixedClock clock(1765683750500);  // 2025-12-14T03:42:30.5Z
  State s = State::load_space(t.path, std::nullopt);
  // Loading must not create even the folder; only `save` writes.
  EXPECT_FALSE(fs::exists(sync_dir(t)));
  EXPECT_EQ(s.version, 1u);
  // The upper half of byte 6 is the UUID version, so this asks for a version 7 id.
  EXPECT_EQ(s.device_id[6] >> 4, 7);
  EXPECT_EQ(s.origin, t.path);
  EXPECT_FALSE(s.rebound);
  EXPECT_EQ(s.updated_at, "2025-12-14T03:42:30.5Z");
  s.save(t.path);
  EXPECT_EQ(read_file(sync_dir(t) / "state.json"),
            "{\n  \"version\": 1,\n  \"device_id\": \"" + norv::json::uuid_text(s.device_id) + "\",\n  \"origin\": " +
                norv::json::quote(t.path) +
                ",\n  \"last_seq\": 0,\n  \"rebound\": false,\n  \"paths\": {},\n  \"storage_used\": 0,\n"
                "  \"storage_limit\": 0,\n  \"updated_at\": \"2025-12-14T03:42:30.5Z\"\n}");
  std::string ignore = read_file(sync_dir(t) / ".gitignore");
  // The fixed length guards the constant itself, since the comparison after it would follow any
  // change to `kGitignore`.
  EXPECT_EQ(ignore.size(), 188u);
  EXPECT_EQ(ignore, norv::sync::config::kGitignore);
  // The user's own .gitignore is never rewritten; a deleted one comes back at the next save.
  write_file(sync_dir(t) / ".gitignore", "mine\n");
  s.save(t.path);
  EXPECT_EQ(read_file(sync_dir(t) / ".gitignore"), "mine\n");
  fs::remove(sync_dir(t) / ".gitignore");
  s.save(t.path);
  EXPECT_EQ(read_file(sync_dir(t) / ".gitignore"), norv::sync::config::kGitignore);
  EXPECT_TRUE(exists(t.path));
}

TEST(StateFile, NullsUnknownMembersAndAMismatchedPending) {
  TempDir t;
  State s = full_state(t.path);
  std::string text = to_json(s);
  // last_error null, an extra member, and a commit of three ops with two outcomes.
  auto at = text.find("  \"last_error\"");
  // Replaces the whole `last_error` line, its line break included, so the new text has to end with
  // one too.
  text.replace(at, text.find('\n', at) - at + 1, "  \"last_error\": null,\n  \"note\": [1, {\"x\": 2}],\n");
  write_file(sync_dir(t) / "state.json", text);
  State l = State::load_space(t.path, std::nullopt);
  // A null is read as no error at all.
  EXPECT_FALSE(l.last_error);
  EXPECT_EQ(l.paths, s.paths);
  l.save(t.path);
  // A member the reader doesn't know is accepted, but not carried into the next save.
  EXPECT_EQ(read_file(sync_dir(t) / "state.json").find("\"note\""), std::string::npos);

  std::string three = fixture("state_three_ops_two_outcomes.json");
  State p = from_json(three);
  // Only the mismatched commit is dropped. The path and the sequence number from the same file
  // survive, so the file doesn't count as broken.
  EXPECT_FALSE(p.pending);
  EXPECT_EQ(p.paths.size(), 1u);
  EXPECT_EQ(p.last_seq, 12);
}

TEST(StateFile, BrokenFilesAreSetAsideAndAFreshStateTaken) {
  std::string ok = fixture("state_three_ops_two_outcomes.json");
  // `reason_start` is a prefix, because a parser's message can go on with details. The 12 in the
  // first case is the length of `"version": 1`. The last text lacks nearly everything, and the
  // refusal names `device_id`.
  struct Case {
    std::string name, text, reason_start;
  } cases[] = {
      {"version 2", std::string(ok).replace(ok.find("\"version\": 1"), 12, "\"version\": 2"), "version 2, expected 1"},
      {"paths twice", std::string(ok).replace(ok.find("\"rebound\""), 0, "\"paths\": {},\n  "), "unparseable: duplicate field `paths`"},
      {"trailing text", ok + " x", "unparseable: "},
      {"not an object", "[]", "unparseable: "},
      {"missing origin", "{\"version\": 1}", "unparseable: missing field `device_id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    // The clock's milliseconds become the suffix of the name the broken file is kept under.
    FixedClock clock(1765683750123);
    std::vector<std::vector<Field>> seen;
    // Other diagnostics are ignored, so the count of one below is about this message alone. The
    // sink refers to `seen`, which lives for a single case, and is cleared right after the load.
    set_diagnostic_sink([&](std::string_view msg, const std::vector<Field>& f) {
      if (msg == "sync state kept aside") seen.push_back(f);
    });
    fs::path file = sync_dir(t) / "state.json";
    write_file(file, c.text);
    State s = State::load_space(t.path, std::nullopt);
    set_diagnostic_sink(nullptr);
    // The file is moved, not copied: its text is found under the new name and the old name is
    // free.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(sync_dir(t) / "state.json.broken-1765683750123"), c.text);
    EXPECT_EQ(s.last_seq, 0);
    EXPECT_TRUE(s.paths.empty());
    ASSERT_EQ(seen.size(), 1u);
    // The third field holds the reason, and `rfind` from position 0 tests for a prefix.
    EXPECT_EQ(seen[0][2].second.rfind(c.reason_start, 0), 0u) << seen[0][2].second;
  }
}

TEST(StateFile, NonUtf8IsAnIoErrorAndTheFileStays) {
  TempDir t;
  fs::path file = sync_dir(t) / "state.json";
  // The byte 0xff cannot occur in UTF-8. Unlike text that fails to parse, this makes the load
  // throw and leaves the file under its own name.
  write_file(file, "{\"origin\": \"\xff\"}");
  try {
    State::load_space(t.path, std::nullopt);
    FAIL();
  } catch (const norv::sync::error::Error& e) {
    EXPECT_EQ(e.kind(), norv::sync::error::Kind::Core);
    EXPECT_EQ(e.message().rfind("io error at " + file.string() + ": ", 0), 0u) << e.message();
  }
  EXPECT_TRUE(fs::exists(file));
}

TEST(StateFile, CopiedVaultIsTakenOverUnderANewIdentity) {
  TempDir t;
  // The second origin is the same folder with a trailing slash. It still counts as a copy, so
  // origins are compared as text and not resolved first.
  for (std::string origin : {std::string("/elsewhere"), t.path + "/"}) {
    SCOPED_TRACE(origin);
    State s = full_state(origin);
    write_file(sync_dir(t) / "state.json", to_json(s));
    std::vector<Field> warned;
    set_diagnostic_sink([&](std::string_view, const std::vector<Field>& f) { warned = f; });
    State l = State::load_space(t.path, std::nullopt);
    set_diagnostic_sink(nullptr);
    // The copy gives up what belonged to the old identity: the device id, the sequence position, a
    // commit in flight, the rebound mark, the push block and the last error. What describes the
    // folder's contents stays, such as paths, conflicts, reservations and the mount.
    EXPECT_NE(l.device_id, s.device_id);
    EXPECT_EQ(l.device_id[6] >> 4, 7);
    EXPECT_EQ(l.origin, t.path);
    EXPECT_EQ(l.last_seq, 0);
    EXPECT_FALSE(l.rebound || l.pending || l.push_block || l.last_error);
    EXPECT_EQ(l.paths, s.paths);
    EXPECT_EQ(l.conflicts, s.conflicts);
    EXPECT_EQ(l.resolved, s.resolved);
    EXPECT_EQ(l.reserved, s.reserved);
    EXPECT_EQ(l.blocked.at("huge.iso"), s.blocked.at("huge.iso"));
    EXPECT_EQ(l.mount, s.mount);
    EXPECT_EQ(l.storage_used, s.storage_used);
    EXPECT_EQ(warned, (std::vector<Field>{{"from", origin}, {"to", t.path}}));
    // Lookup by id goes through the index, which must therefore be filled for the paths taken
    // over.
    ASSERT_TRUE(l.by_id(uid(2)));
  }
}

// A folder copied whole to another machine at the same path: the state it carries was kept on
// another machine, and the copy takes an identity of its own; on the machine it was kept on, and
// for a state kept before machines were told apart, the identity stays. The machine's id itself
// is never written.
TEST(StateFile, AStateKeptOnAnotherMachineIsTakenOverUnderANewIdentity) {
  TempDir t;
  NoMachineId::machine_id_is("machine-one");
  State s = State::load_space(t.path, std::nullopt);
  s.last_seq = 7;
  s.rebound = true;
  s.save(t.path);
  // The raw id must not appear anywhere in the file. A mark compared with `machine_mark()` stands
  // in for it.
  EXPECT_EQ(read_file(sync_dir(t) / "state.json").find("machine-one"), std::string::npos);
  State same = State::load_space(t.path, std::nullopt);
  EXPECT_EQ(same.device_id, s.device_id);
  EXPECT_EQ(same.last_seq, 7);

  NoMachineId::machine_id_is("machine-two");
  std::vector<Field> warned;
  std::string said;
  set_diagnostic_sink([&](std::string_view m, const std::vector<Field>& f) {
    // The message arrives as a view, so it is copied into a string that outlasts the call.
    said = m;
    warned = f;
  });
  State copy = State::load_space(t.path, std::nullopt);
  set_diagnostic_sink(nullptr);
  EXPECT_NE(copy.device_id, s.device_id);
  EXPECT_EQ(copy.last_seq, 0);
  EXPECT_FALSE(copy.rebound);
  // The copy now carries the second machine's mark, so a later load there has a mark that matches.
  EXPECT_EQ(copy.machine, machine_mark());
  EXPECT_EQ(said, "sync state came from another machine; treating this as a copied vault and taking a new device identity");
  EXPECT_EQ(warned, (std::vector<Field>{{"path", t.path}}));

  // Kept before machines were told apart: no mark to go by, the identity stays and takes one.
  State old = s;
  // With no mark there is nothing to compare. The state keeps its id and position although the
  // current machine is the second one, and loading fills in that machine's mark.
  old.machine.reset();
  old.save(t.path);
  State kept = State::load_space(t.path, std::nullopt);
  EXPECT_EQ(kept.device_id, s.device_id);
  EXPECT_EQ(kept.last_seq, 7);
  EXPECT_EQ(kept.machine, machine_mark());
  // The environment sets this only once for the whole run, so the test puts the default back for
  // those after it.
  NoMachineId::machine_id_is(std::nullopt);
}

TEST(StateFile, SharedSpaceSalvagesThePersonalIdentity) {
  Uuid space = *parse_uuid("ABCDEF01-2345-6789-ABCD-EF0123456789");
  // `personal` selects what the personal state file holds: empty for a good file, `v9` for version
  // 9, `other` for a foreign origin, `bad id` for an unreadable id and `none` for no file.
  struct Case {
    std::string name, personal;
    bool salvaged;
  } cases[] = {
      {"same origin", "", true},
      {"other version still gives it", "v9", true},
      {"other origin", "other", false},
      {"device id not a UUID", "bad id", false},
      {"no personal file", "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    Uuid personal = uid(9);
    std::string origin = c.personal == "other" ? "/other" : t.path;
    std::string id = c.personal == "bad id" ? "xyz" : norv::json::uuid_text(personal);
    std::string version = c.personal == "v9" ? "9" : "1";
    // The file has just three members and could not be loaded as a state. The identity can be
    // taken from it all the same, even with version 9, as long as the origin matches and the id is
    // a UUID.
    if (c.personal != "none")
      write_file(sync_dir(t) / "state.json",
                 "{\"version\": " + version + ", \"origin\": " + norv::json::quote(origin) + ", \"device_id\": \"" + id + "\"}");
    State s = State::load_space(t.path, space);
    // Where nothing is salvaged the id must differ from the personal one, and the next check shows
    // that it is still a version 7 id.
    EXPECT_EQ(s.device_id == personal, c.salvaged);
    EXPECT_EQ(s.device_id[6] >> 4, 7);
    s.save(t.path);
    // The space's id was given in upper case, and its folder is named in lower case.
    EXPECT_TRUE(fs::exists(sync_dir(t) / "spaces" / "abcdef01-2345-6789-abcd-ef0123456789" / "state.json"));
    // `exists` answers for the personal file alone: saving a space's state doesn't make it true in
    // the case without that file.
    EXPECT_EQ(exists(t.path), c.personal != "none");
  }
}

TEST(StateFile, RecordErrorMakesTheFile) {
  TempDir t;
  // No state file exists beforehand, so the call has to start from a fresh state and save it with
  // the error.
  record_error_in(t.path, std::nullopt, "boom");
  State s = State::load_space(t.path, std::nullopt);
  EXPECT_EQ(s.last_error, "boom");
}

// Trailing zeros of the fraction are cut, so half a second is `.5` and 10 ns is `.00000001`, and a
// whole second has no fraction. Times before 1970 round down: -1 ns falls in the last second of
// 1969 with a fraction of 999999999.
TEST(StateTime, IsoText) {
  struct Case {
    int64_t ns;
    std::string want;
  } cases[] = {
      {1765683750500000000, "2025-12-14T03:42:30.5Z"},
      {1765683750000000000, "2025-12-14T03:42:30Z"},
      {1765683750000000010, "2025-12-14T03:42:30.00000001Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_of(c.ns), c.want);
}

namespace {

// Without a letter the state has no whole-content id, as for a chunked file.
PathState st(int id, const std::string& path, std::optional<char> c) {
  PathState p;
  p.path_id = uid(id);
  p.path = path;
  if (c) p.cid = cid(*c);
  return p;
}

// Turns letters into a list of ids, so `"ab"` stands for `cid('a')` followed by `cid('b')`.
std::vector<Cid> cids(std::string_view s) {
  std::vector<Cid> out;
  for (char c : s) out.push_back(cid(c));
  return out;
}

}  // namespace

TEST(StateOps, PathIdFor) {
  TempDir t;
  State s = State::fresh(t.path);
  s.upsert(st(1, "known.md", 'a'));
  EXPECT_EQ(s.path_id_for("known.md"), uid(1));
  // Without the rebound mark an unknown path gets no id, and asking leaves no reservation behind.
  EXPECT_FALSE(s.path_id_for("new.md"));
  EXPECT_TRUE(s.reserved.empty());
  s.rebound = true;
  // With the mark set, asking creates a version 7 id and reserves it for the path, so the next
  // question gets the same answer. Letter case matters: `New.md` gets an id of its own.
  auto id = s.path_id_for("new.md");
  ASSERT_TRUE(id);
  EXPECT_EQ((*id)[6] >> 4, 7);
  EXPECT_EQ(s.path_id_for("new.md"), id);
  EXPECT_FALSE(s.path_id_for("New.md") == id);
  s.save(t.path);
  // The reservation has to survive a save and a load, or the path would be given a different id.
  State l = State::load_space(t.path, std::nullopt);
  EXPECT_EQ(l.path_id_for("new.md"), id);
  // A state stored under the reserved path answers first.
  l.upsert(st(5, "new.md", 'b'));
  EXPECT_EQ(l.path_id_for("new.md"), uid(5));
}

TEST(StateOps, UpsertKeepsLineage) {
  // When the content changes, the previous id joins the end of the lineage and the new current id
  // is removed from it. For `abca` the lineage is `ab` while c is current; the return to a adds c
  // and takes a out, leaving `bc`. An upsert without a cid changes no history by itself, so `a-a`
  // ends with an empty lineage.
  struct Case {
    std::string name;
    std::string cids;  // successive whole-content ids of one path ('-' for none)
    std::string lineage;
  } cases[] = {
      {"A B C", "abc", "ab"},
      {"back to A", "abca", "bc"},
      {"same content twice", "aab", "a"},
      {"chunked in between", "a-b", "a"},
      {"A then none then A", "a-a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    for (char x : c.cids) s.upsert(st(1, "p.md", x == '-' ? std::nullopt : std::optional<char>(x)));
    EXPECT_EQ(s.by_id(uid(1))->lineage, cids(c.lineage));
  }
  // 34 contents keep the 32 before the current one.
  State s;
  std::vector<Cid> all;
  // The ids run from 1 to 34. After the last upsert 33 earlier ones exist, and the limit of 32
  // drops the oldest, which is why the expected range starts at the second and stops before the
  // last.
  for (int i = 0; i < 34; ++i) {
    PathState p = st(1, "p.md", std::nullopt);
    Cid id{};
    id.bytes[0] = uint8_t(i + 1);
    p.cid = id;
    all.push_back(id);
    s.upsert(p);
  }
  EXPECT_EQ(s.by_id(uid(1))->lineage, std::vector<Cid>(all.begin() + 1, all.end() - 1));
  // A new id keeps what it came with.
  PathState fresh = st(2, "q.md", 'a');
  // There is no earlier record to derive a lineage from, so the one supplied is taken as it is.
  fresh.lineage = cids("bc");
  s.upsert(fresh);
  EXPECT_EQ(s.by_id(uid(2))->lineage, cids("bc"));
}

TEST(StateOps, RenameReplaceAndForget) {
  State s;
  s.reserved["a.md"] = uid(1);
  s.upsert(st(1, "a.md", 'a'));
  // The same id under a new path is a rename, so the entry under the old path must go.
  s.upsert(st(1, "b.md", 'b'));
  EXPECT_FALSE(s.paths.count("a.md"));
  EXPECT_EQ(s.by_id(uid(1))->path, "b.md");

  // Another id stored at b.md: the old id names nothing any more.
  s.upsert(st(2, "b.md", 'c'));
  EXPECT_EQ(s.by_id(uid(1)), nullptr);
  // The id lost its path to another id, so forgetting it finds nothing and must not remove the
  // record now at `b.md`.
  EXPECT_FALSE(s.forget_id(uid(1)));
  ASSERT_TRUE(s.by_id(uid(2)));
  EXPECT_EQ(s.by_id(uid(2))->cid, cid('c'));

  EXPECT_FALSE(s.forget_id(uid(9)));
  auto gone = s.forget_id(uid(2));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->path, "b.md");
  EXPECT_TRUE(s.paths.empty() && s.id_index.empty());
  // Neither storing a state at the reserved path nor renaming and forgetting ids clears the
  // reservation.
  EXPECT_EQ(s.reserved.count("a.md"), 1u);

  // An index entry left pointing at a path another id holds (as re-keying paths can leave it)
  // names no history of the upserted id: the other record and its content stay its own.
  State t;
  t.upsert(st(2, "b.md", 'c'));
  // Trusting this stale entry would take content c from `b.md` into the lineage of `a.md`, or
  // remove the record of id 2.
  t.id_index[uid(1)] = "b.md";
  t.upsert(st(1, "a.md", 'a'));
  EXPECT_TRUE(t.by_id(uid(1))->lineage.empty());
  ASSERT_TRUE(t.by_id(uid(2)));
  EXPECT_EQ(t.by_id(uid(2))->cid, cid('c'));
}

TEST(StateOps, RandomSequencesKeepTheIndexAsARebuildWouldMakeIt) {
  // The fixed seed lets a failure be reproduced from its round and step. Six ids share five paths,
  // so renames and replacements happen often, and about one step in four forgets an id that may
  // not be there.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    State s;
    for (int step = 0; step < 200; ++step) {
      int id = int(rng() % 6);
      if (rng() % 4 == 0) {
        s.forget_id(uid(id));
      } else {
        s.upsert(st(id, "p" + std::to_string(rng() % 5), char('a' + rng() % 3)));
      }
      // The rebuild runs on a copy, since on `s` itself it would mend the very index under test.
      State copy = s;
      copy.reindex_ids();
      ASSERT_EQ(s.id_index, copy.id_index) << "round " << round << " step " << step;
      // Addresses are compared, not values: `by_id` has to return the record inside `paths`.
      for (const auto& [path, p] : s.paths) ASSERT_EQ(s.by_id(p.path_id), &s.paths.at(path));
    }
  }
}

TEST(StateOps, ConflictsAndPrunes) {
  TempDir t;
  State s;
  ConflictRecord a{"x.md", "x.conflict.md", "t1", uid(1), std::nullopt};
  ConflictRecord a2 = a;
  a2.at = "t2";
  ConflictRecord b{"y.md", "sub/y.conflict.md", "t3", uid(1), std::nullopt};
  s.note_conflict(a);
  // This record differs from the first only in its time. It is not added and the first one keeps
  // its time, so noting the same conflict again changes nothing.
  s.note_conflict(a2);
  s.note_conflict(b);
  ASSERT_EQ(s.conflicts, (std::vector<ConflictRecord>{a, b}));
  write_file(fs::path(t.path) / "sub" / "y.conflict.md", "x");
  fs::create_symlink("missing", fs::path(t.path) / "x.conflict.md");  // dangling counts as gone
  s.prune_conflicts(t.path);
  EXPECT_EQ(s.conflicts, (std::vector<ConflictRecord>{b}));
  s.resolved = {ResolvedRecord{"a", "sub/y.conflict.md", Kept::Ours, "t", uid(1), {}},
                ResolvedRecord{"b", "gone.md", Kept::Ours, "t", uid(1), {}}};
  // The saved path is looked up under the vault root. The first record's file exists there and the
  // second's doesn't, so only the first remains.
  s.prune_resolved(t.path);
  ASSERT_EQ(s.resolved.size(), 1u);
  EXPECT_EQ(s.resolved[0].path, "a");

  State full;
  // One record more than the limit of 200 pushes out the oldest, so `0` goes and `1` to `200` stay
  // in order. All of them share the saved path `s`, which shows that records here are not merged
  // by that path.
  for (int i = 0; i < 201; ++i) full.note_resolved(ResolvedRecord{std::to_string(i), "s", Kept::Ours, "t", uid(1), {}});
  ASSERT_EQ(full.resolved.size(), 200u);
  EXPECT_EQ(full.resolved.front().path, "1");
  EXPECT_EQ(full.resolved.back().path, "200");
}
