// Planning local changes from the index against recorded path states, as a table of cases, and
// the path check of incoming ops.
#include "core/reindex/reindex.hpp"
#include "core/write/hash.hpp"
#include "core/text/hex.hpp"
#include "sync/device_local.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

using plan::LocalPlan;
using plan::SkipReason;

// The id comes from the test keys as well as the bytes, so an expected id can be compared with a
// planned one only while the engine under test runs on those same keys.
Cid cid_of(std::string_view bytes) { return norv::sync::content_id(test_keys(), norv::crypto::as_bytes(bytes)); }

// Builds the record a file would have after a sync. The path id is new on every call, so tests
// look the expected id up in the engine's state instead of calling this again. The modification
// time of 1 ms cannot match a file just written, so a record found unchanged was matched by
// content, not by stamps.
state::PathState tracked(const std::string& path, std::string_view bytes) {
  state::PathState ps;
  ps.path_id = state::new_uuid_v7();
  ps.path = path;
  ps.hash = norv::write::hash_bytes(bytes);
  ps.cid = cid_of(bytes);
  ps.size = bytes.size();
  ps.mtime_ms = 1;
  ps.seq = 1;
  return ps;
}

std::string kinds(const LocalPlan& p) {
  std::string out;
  for (auto& op : p.ops) out += op.kind == state::OpKind::Put ? "put " : op.kind == state::OpKind::Del ? "del " : "mv ";
  for (auto& o : p.outcomes) out += o.path + " ";
  return out;
}

std::string skips(const LocalPlan& p) {
  std::string out;
  for (auto& s : p.skips) out += s.path + ":" + std::string(plan::text_of(s.reason)) + " ";
  return out;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// One row of the table. The files are written before the engine opens; the setup then edits the
// engine's state before the index is built and the plan made. Both functions may be null.
struct Case {
  const char* name;
  Files files;
  std::function<void(EngineCore&)> setup;
  uint64_t max_ops, max_bytes;
  std::string ops;    // kinds, then outcome paths
  std::string skips;  // path:reason
  bool more;
  // Called only when the plan has ops and as many outcomes as ops, so a check on a row that
  // expects an empty plan would never run.
  std::function<void(const LocalPlan&, EngineCore&)> check;
};

class Planning : public EngineTest {};

// A scope with a single hole: paths under it are outside what the engine syncs.
scope::Scope without(const std::string& hole) {
  scope::Scope s;
  s.holes = {scope::Mount{hole}};
  return s;
}

TEST_F(Planning, Cases) {
  // Exactly 1,048,576 bytes, the smallest size the table expects to be chunked; substr(1) drops
  // one byte to get the largest that still goes as one blob.
  const std::string mib(1048576, 'm');
  // 50,000,000 bytes, more than the 33,554,432 (32 << 20) that the two rows using it allow, so the
  // file can never fit the byte limit and only its place in the list decides whether it goes.
  const std::string big50(50u * 1000 * 1000, 'z');
  // 1,073,741,824 bytes, above the total of any row, so where it is used the byte limit cuts
  // nothing.
  const uint64_t all = 1u << 30;
  std::vector<Case> cases = {
      {"only the stamps changed", {{"a.md", "same\n"}},
       [](EngineCore& e) {
         auto ps = tracked("a.md", "same\n");
         // The file has 5 bytes but the record says 99, and both times are wrong too. Only the
         // hash still agrees, and that must be enough to plan nothing.
         ps.size = 99, ps.mtime_ms = 5, ps.ctime_ms = 5;
         e.state.upsert(ps);
       },
       512, all, "", "", false, nullptr},
      {"new content at a new path moves the first vanished file of that content", {{"new/z.md", "moved\n"}},
       [](EngineCore& e) {
         // Two records share the content of the one new file, but a move can continue only one of
         // them. old/x.md is taken and old/y.md becomes a deletion. Deletions precede moves, which
         // is why the check reads the move at index 1.
         e.state.upsert(tracked("old/x.md", "moved\n"));
         e.state.upsert(tracked("old/y.md", "moved\n"));
       },
       512, all, "del mv old/y.md new/z.md ", "", false,
       [](const LocalPlan& p, EngineCore& e) {
         EXPECT_EQ(p.ops[1].path_id, e.state.paths.at("old/x.md").path_id);
         EXPECT_EQ(p.ops[1].cid, cid_of("moved\n"));
         EXPECT_TRUE(p.sources.empty());
       }},
      {"a lone name pairs a move that carries new content", {{"archive/n.md", "after\n"}},
       [](EngineCore& e) { e.state.upsert(tracked("notes/n.md", "before\n")); }, 512, all, "mv archive/n.md ", "", false,
       [](const LocalPlan& p, EngineCore& e) {
         // The contents differ, so the pairing rests on the name n.md, borne by one vanished and
         // one new file. The move keeps the old path id and carries both the new content id and,
         // as the previous one, the recorded id.
         EXPECT_EQ(p.ops[0].path_id, e.state.paths.at("notes/n.md").path_id);
         EXPECT_EQ(p.ops[0].cid, cid_of("after\n"));
         EXPECT_EQ(p.ops[0].prev_cid, cid_of("before\n"));
       }},
      {"a second new file of that name stops name pairing", {{"archive/n.md", "after\n"}, {"other/n.md", "another\n"}},
       [](EngineCore& e) { e.state.upsert(tracked("notes/n.md", "before\n")); }, 512, all,
       "del put put notes/n.md archive/n.md other/n.md ", "", false, nullptr},
      {"1,048,575 bytes are one blob, 1,048,576 are chunks", {{"one.bin", mib.substr(1)}, {"two.bin", mib}}, nullptr, 512,
       all, "put put one.bin two.bin ", "", false,
       [](const LocalPlan& p, EngineCore&) {
         // A file sent whole has a content id and no chunks; a chunked one has chunks and no id of
         // its own. Only the whole file appears among the plan's blobs.
         EXPECT_TRUE(p.ops[0].cid);
         EXPECT_TRUE(p.ops[0].chunks.empty());
         EXPECT_FALSE(p.ops[1].cid);
         EXPECT_EQ(p.ops[1].chunks.size(), 1u);
         ASSERT_EQ(p.blobs.size(), 1u);
         EXPECT_EQ(p.blobs[0].first, *p.ops[0].cid);
       }},
      {"max_ops 1 takes the first change and defers the rest", {{"a.md", "a\n"}, {"b.md", "b\n"}, {"c.md", "c\n"}},
       nullptr, 1, all, "put a.md ", "b.md:deferred to the next cycle c.md:deferred to the next cycle ", true, nullptr},
      {"a 50 MB file heading the list goes alone", {{"a.bin", big50}, {"b.md", "b\n"}}, nullptr, 512, 32u << 20,
       "put a.bin ", "b.md:deferred to the next cycle ", true,
       [](const LocalPlan& p, EngineCore&) { EXPECT_GT(p.ops[0].chunks.size(), 10u); }},
      {"the 50 MB file behind a taken deletion waits", {{"a.bin", big50}},
       [](EngineCore& e) { e.state.upsert(tracked("gone.md", "gone\n")); }, 512, 32u << 20, "del gone.md ",
       "a.bin:deferred to the next cycle ", true, nullptr},
      {"the seeded vault.yaml is not sent", {}, nullptr, 512, all, "", "", false, nullptr},
      {"out-of-scope and device-local paths are never planned, whatever the ignore lines say",
       {{".norv/ignore", "!.norv/**\n"}, {".norv/sync/secret.json", "{}\n"}, {"shared/s.md", "s\n"}},
       [](EngineCore& e) {
         e.state.upsert(tracked(".norv/ignore", "!.norv/**\n"));
         e.state.upsert(tracked("shared/gone.md", "g\n"));
         // Has to follow the upserts, so that the record under "shared" is there to be forgotten.
         // Afterwards shared/s.md must not be sent and shared/gone.md must not be deleted.
         e.forget_out_of_scope(without("shared"));
       },
       512, all, "put .norv/.gitignore ", "", false, nullptr},
      {"unchanged tracked files between the changes hide none of them",
       {{"a.md", "same a\n"}, {"b.md", "b after\n"}, {"d.md", "d new\n"}, {"e.md", "same e\n"}, {"g.md", "same g\n"}},
       [](EngineCore& e) {
         // Against the files on disk, a, e and g are unchanged, b is edited, c, f and h are gone
         // and d is new. A walk that lost its place at an unchanged row would miss one of its
         // neighbours.
         for (auto [p, b] : {std::pair{"a.md", "same a\n"}, {"b.md", "b before\n"}, {"c.md", "c gone\n"},
                             {"e.md", "same e\n"}, {"f.md", "f gone\n"}, {"g.md", "same g\n"}, {"h.md", "h gone\n"}})
           e.state.upsert(tracked(p, b));
       },
       512, all, "del del del put put c.md f.md h.md d.md b.md ", "", false,
       [](const LocalPlan& p, EngineCore& e) {
         // Deletions take indexes 0 to 2 and the new d.md takes 3, so the edit of b.md is at 4. An
         // edit keeps the recorded path id.
         EXPECT_EQ(p.ops[4].path_id, e.state.paths.at("b.md").path_id);
         EXPECT_EQ(p.ops[4].prev_cid, cid_of("b before\n"));
       }},
      {"an unchanged tracked file that is blocked is still skipped as too big, and not deleted",
       {{"a.md", "a\n"}, {"b.md", "b\n"}},
       [](EngineCore& e) {
         e.state.upsert(tracked("a.md", "a\n"));
         e.state.upsert(tracked("b.md", "b\n"));
         // The content of b.md equals its record, so there is nothing to send in any case; the
         // block must still be reported, and the path must not be taken for a vanished file.
         e.state.blocked["b.md"] = state::Blocked{5, "2026-01-01T00:00:00Z"};
       },
       512, all, "", "b.md:too big for this server ", false, nullptr},
      {"reservations stay for kept files only, tracked or new",
       {{"kept.md", "k\n"}, {"shared/out.md", "o\n"}, {"tracked.md", "t\n"}},
       [](EngineCore& e) {
         e.state.upsert(tracked("tracked.md", "t\n"));
         e.forget_out_of_scope(without("shared"));
         // Four reservations, two of which must go: gone.md has no file and shared/out.md is out
         // of scope. The one for kept.md must survive the plan that uses it, so that planning
         // again gives the same id.
         for (auto p : {"gone.md", "kept.md", "shared/out.md", "tracked.md"}) e.state.reserved[p] = state::new_uuid_v7();
       },
       512, all, "put kept.md ", "", false,
       [](const LocalPlan& p, EngineCore& e) {
         std::string left;
         for (auto& [k, v] : e.state.reserved) left += k + " ";
         EXPECT_EQ(left, "kept.md tracked.md ");
         EXPECT_EQ(p.ops[0].path_id, e.state.reserved.at("kept.md"));
       }},
      {"a blocked file is skipped as too big; a fresh state waits for the first pull", {{"a.md", "a\n"}, {"b.md", "b\n"}},
       [](EngineCore& e) {
         e.state.blocked["a.md"] = state::Blocked{5, "2026-01-01T00:00:00Z"};
         // Without the rebound flag the untracked b.md is held back. The block on a.md is the
         // reason reported for it, ahead of the wait for the first pull.
         e.state.rebound = false;
       },
       512, all, "", "a.md:too big for this server b.md:waiting for the first pull to complete ", false, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    synctest::TempDir here{"norv-plan"};
    // The fixture's helpers work on dir.path, so swapping the paths gives each case an empty
    // directory of its own. The swap at the end of the loop hands both paths back to their owners.
    dir.path.swap(here.path);
    for (auto& [p, b] : c.files) put(p, b);
    auto e = open();
    if (c.setup) c.setup(*e);
    // Plans are made from the index, not from the disk, so files written with put are unseen until
    // this has run.
    norv::reindex::whole_vault(*vault, false);
    LocalPlan p = e->plan(c.max_ops, c.max_bytes);
    EXPECT_EQ(kinds(p), c.ops);
    EXPECT_EQ(skips(p), c.skips);
    EXPECT_EQ(p.more, c.more);
    EXPECT_EQ(p.fingerprint, plan::fingerprint_of(p.ops));
    for (auto& o : p.outcomes) EXPECT_FALSE(is_device_local(o.path)) << o.path;
    // The checks index into the ops, and the comparisons above do not stop the test when they
    // fail, so an empty or mismatched plan is kept away from them.
    if (c.check && p.ops.size() == p.outcomes.size() && !p.ops.empty()) c.check(p, *e);
    e.reset();
    vault.reset();
    dir.path.swap(here.path);
  }
}

// The index's table keeps rows in the order files were first indexed, not in path order: the
// plan must not depend on it. Each order indexes the same files one at a time; beside them the
// recorded states hold an unchanged file, one whose content changed under stamps equal to the
// recorded ones, a moved file, a deleted one and a tracked file that is blocked.
TEST_F(Planning, TheOrderRowsWereIndexedInDoesNotChangeThePlan) {
  const Files files = {{"a.md", "a\n"},         {"b.md", "b\n"},    {"c.md", "c\n"},      {"d.md", "d after\n"},
                       {"e/big.md", "big\n"},   {"e/e.md", "e\n"},  {"new/m.md", "moved\n"}};
  // Indexes into files: path order, the reverse, and a mixture that begins d.md, a.md, new/m.md.
  const std::vector<std::vector<size_t>> orders = {{0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}, {3, 0, 6, 1, 5, 2, 4}};
  for (const auto& order : orders) {
    std::string named;
    for (size_t i : order) named += files[i].first + " ";
    SCOPED_TRACE(named);
    synctest::TempDir here{"norv-plan-order"};
    dir.path.swap(here.path);
    auto e = open();
    for (size_t i : order) {
      put(files[i].first, files[i].second);
      // Indexing after every single put is what fixes the row order; one run after all the puts
      // would leave that order to the directory walk.
      norv::reindex::whole_vault(*vault, false);
    }
    e->state.upsert(tracked("b.md", "b\n"));
    // The hash is that of the old content, while size and times are copied from the index below. A
    // plan that trusted matching stamps would miss this edit.
    auto d = tracked("d.md", "d before\n");
    for (const auto& f : plan::local_files(*vault))
      if (f.path == "d.md") d.size = f.size, d.mtime_ms = f.mtime_ms, d.ctime_ms = f.ctime_ms;
    // Shows that the loop above found d.md: the copied size is 8, where the record began with the
    // 9 bytes of "d before\n".
    ASSERT_EQ(d.size, std::string("d after\n").size());
    e->state.upsert(d);
    e->state.upsert(tracked("old/m.md", "moved\n"));
    e->state.upsert(tracked("gone.md", "gone\n"));
    e->state.upsert(tracked("e/big.md", "big\n"));
    e->state.blocked["e/big.md"] = state::Blocked{4, "2026-01-01T00:00:00Z"};
    LocalPlan p = e->plan(512, 1u << 30);
    // Deletions, then moves, then new files, then edits, with the new files in path order: a.md,
    // c.md, e/e.md. d.md comes last because it is an edit, and b.md is absent because it is
    // unchanged.
    EXPECT_EQ(kinds(p), "del mv put put put put gone.md new/m.md a.md c.md e/e.md d.md ");
    EXPECT_EQ(skips(p), "e/big.md:too big for this server ");
    if (p.ops.size() == 6) {
      EXPECT_EQ(p.ops[1].path_id, e->state.paths.at("old/m.md").path_id);
      EXPECT_EQ(p.ops[5].path_id, e->state.paths.at("d.md").path_id);
      EXPECT_EQ(p.ops[5].prev_cid, cid_of("d before\n"));
    }
    e.reset();
    vault.reset();
    dir.path.swap(here.path);
  }
}

// An engine tries the order its last plan put the table's rows in: after each change to the
// files it must plan what an engine without that order plans.
TEST_F(Planning, TheKeptRowOrderPlansAsAFreshOne) {
  put("a.md", "a\n");
  put("c.md", "c\n");
  put("e.md", "e\n");
  auto e = open();
  norv::reindex::whole_vault(*vault, false);
  // The first letter of the name plus a newline is just what was written above, so all three files
  // start out unchanged.
  for (auto p : {"a.md", "c.md", "e.md"}) e->state.upsert(tracked(p, std::string(p, 1) + "\n"));
  // Steps build on one another. Nothing is recorded as pushed in between, so the expected ops of a
  // step include the changes of the steps before it.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string ops;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, ""},
      {"a file whose path sorts first", [&] { put("0.md", "zero\n"); }, "put 0.md "},
      {"a file gone and another come, as many rows as before",
       [&] {
         // Four rows before (0, a, c, e) and four after (0, a, d, e), so the number of rows cannot
         // reveal that the kept order is out of date.
         fs::remove(fs::path(dir.path) / "c.md");
         put("d.md", "d\n");
       },
       "del put put c.md 0.md d.md "},
      {"an edit in place", [&] { put("e.md", "e edited\n"); }, "del put put put c.md 0.md d.md e.md "},
      {"a rename", [&] { fs::rename(fs::path(dir.path) / "a.md", fs::path(dir.path) / "f.md"); },
       "del mv put put put c.md f.md 0.md d.md e.md "},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    norv::reindex::whole_vault(*vault, false);
    LocalPlan kept = e->plan(512, 1u << 30);
    EXPECT_EQ(kinds(kept), step.ops);
    EXPECT_EQ(e->push_side.row_order.rows.size(), plan::local_files(*vault).size());
    // Drops the order the plan above just kept, so the next one has to work without it; the state
    // and the index are the same for both.
    e->push_side.forget_row_order();
    LocalPlan fresh = e->plan(512, 1u << 30);
    EXPECT_EQ(kinds(kept), kinds(fresh));
    EXPECT_EQ(skips(kept), skips(fresh));
    EXPECT_EQ(kept.fingerprint, fresh.fingerprint);
  }
}

// Rows read ahead are planned only while the index is where they were read: a write to it
// after the read, through this handle or another one, must reach the plan.
TEST_F(Planning, RowsReadAheadAreTakenOnlyWhileCurrent) {
  put("a.md", "a\n");
  auto e = open();
  norv::reindex::whole_vault(*vault, false);
  e->state.upsert(tracked("a.md", "a\n"));
  struct Step {
    const char* name;
    std::function<void()> write;
    std::string ops;
  };
  const std::vector<Step> steps = {
      {"nothing written", [] {}, ""},
      {"a file indexed through this handle",
       [&] {
         put("b.md", "b\n");
         norv::reindex::whole_vault(*vault, false);
       },
       "put b.md "},
      {"a file indexed through another handle",
       [&] {
         // A second handle on the same directory, so the write does not pass through the handle
         // that read the rows ahead.
         auto other = norv::Vault::open_with(dir.path);
         put("c.md", "c\n");
         norv::reindex::whole_vault(*other, false);
       },
       "put put b.md c.md "},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    plan::ReadAhead ahead = plan::read_ahead(*vault);
    ASSERT_TRUE(ahead.rows);
    step.write();
    LocalPlan p = e->plan(512, 1u << 30, &ahead);
    // The rows are gone after the plan whether they were current or not, so one read ahead serves
    // one plan at most.
    EXPECT_FALSE(ahead.rows);
    EXPECT_EQ(kinds(p), step.ops);
    EXPECT_EQ(kinds(e->plan(512, 1u << 30)), step.ops);
  }
}

TEST_F(Planning, DeviceLocalFilesAreIndexedUnderANegationButNeverPlanned) {
  put(".norv/ignore", "!.norv/**\n");
  put(".norv/sync/keep.json", "{}\n");
  auto e = open();
  norv::reindex::whole_vault(*vault, false);
  auto listed = plan::local_files(*vault);
  bool device_local_listed = false;
  for (auto& f : listed) device_local_listed = device_local_listed || is_device_local(f.path);
  // A precondition of the test: if the index listed no device-local file, the checks below would
  // pass without showing that planning filters them.
  ASSERT_TRUE(device_local_listed) << "the negation no longer reaches the index; this case shows nothing";
  LocalPlan p = e->plan(512, 1u << 30);
  for (auto& o : p.outcomes) EXPECT_FALSE(is_device_local(o.path)) << o.path;
  EXPECT_FALSE(p.ops.empty());

  // Nor does any commit the server receives name one.
  World w;
  auto server = serve(w);
  auto t = link_up(*e, *server);
  e->run_cycle(*t);
  auto keys = test_keys();
  // The mutex guards the ops list, which the server side fills.
  std::lock_guard lock(w.m);
  ASSERT_FALSE(w.ops.empty());
  for (auto& op : w.ops) {
    // An op carries its path only sealed, so the name has to be opened with the keys before it can
    // be checked.
    std::string path = norv::crypto::open_name(keys, b64(op.frame["enc_path"].get<std::string>()));
    EXPECT_FALSE(is_device_local(path)) << path;
  }
}

TEST(DeviceLocal, Paths) {
  // The directory itself, what lies below it, and the cache database with its -wal and -shm
  // companions.
  for (auto p : {".norv/sync", ".norv/sync/state.json", ".norv/sync/spaces/x/state.json", ".norv/cache.sqlite3",
                 ".norv/cache.sqlite3-wal", ".norv/cache.sqlite3-shm", ".norv/locks/index.lock"})
    EXPECT_TRUE(is_device_local(p)) << p;
  // Near misses: a longer name with the same beginning, the same directories below another folder
  // or without .norv, and a different file beginning with "cache".
  for (auto p : {".norv/syncing.md", ".norv/vault.yaml", "notes/.norv/sync/x", "sync/state.json", ".norv/cache.md"})
    EXPECT_FALSE(is_device_local(p)) << p;
}

TEST_F(Planning, SameChangesGiveTheSameFingerprintAndAPlanEditedOnceAnother) {
  put("a.md", "a\n");
  put("b.md", "b\n");
  auto e = open();
  norv::reindex::whole_vault(*vault, false);
  LocalPlan one = e->plan(512, 1u << 30), two = e->plan(512, 1u << 30);
  ASSERT_EQ(one.ops.size(), 2u);
  // Sealing the same path twice gives different bytes, so the fingerprint must not depend on the
  // sealed name, or no two plans would ever match.
  EXPECT_NE(one.ops[0].enc_path, two.ops[0].enc_path);
  EXPECT_EQ(one.fingerprint, two.fingerprint);
  EXPECT_EQ(one.ops[0].path_id, two.ops[0].path_id) << "a reservation gives the same id again";
  EXPECT_EQ(plan::fingerprint_of({}), norv::write::hash_bytes(""));
  // Same path and same length of 2 bytes; only the content differs, and the fingerprint must show
  // it.
  put("b.md", "B\n");
  norv::reindex::whole_vault(*vault, false);
  EXPECT_NE(e->plan(512, 1u << 30).fingerprint, one.fingerprint);
}

// The push passes of one cycle plan against one kept listing: each pass must plan what a fresh
// read of the index plans, and a write to the index, through this handle or another one (another
// process), must reach the next pass.
TEST_F(Planning, KeptListingPlansAsAFreshRead) {
  put("a.md", "a\n");
  put("b.md", "b\n");
  put("c.md", "c\n");
  put("d.md", "d\n");
  auto e = open();
  norv::reindex::whole_vault(*vault, false);
  const uint64_t all = 1u << 30;
  plan::Listing kept;
  // Both plans of a pass see the same state: planning changes only the reservations, which a
  // plan of the same files keeps.
  auto both = [&](const char* step) {
    SCOPED_TRACE(step);
    e->push_side.end_passes();
    LocalPlan fresh = e->plan(1, all);
    e->push_side.begin_passes(kept);
    LocalPlan p = e->plan(1, all);
    // Copied out so that the next call can start from it, since that call ends the passes first.
    kept = *e->push_side.listing;
    EXPECT_EQ(kinds(p), kinds(fresh));
    EXPECT_EQ(skips(p), skips(fresh));
    EXPECT_EQ(p.fingerprint, fresh.fingerprint);
    EXPECT_EQ(p.more, fresh.more);
    return p;
  };
  // As a pass's commit leaves it: the planned file recorded as pushed.
  auto pushed = [&](const LocalPlan& p) {
    ASSERT_EQ(p.outcomes.size(), 1u);
    state::PathState ps;
    ps.path = p.outcomes[0].path;
    ps.path_id = p.outcomes[0].path_id;
    ps.hash = p.outcomes[0].hash;
    ps.cid = p.outcomes[0].cid;
    ps.size = p.outcomes[0].size;
    ps.seq = 1;
    // The path now has a record holding the id, so its reservation is no longer needed.
    e->state.reserved.erase(ps.path);
    e->state.upsert(std::move(ps));
  };
  LocalPlan one = both("the first pass reads the index and keeps nothing");
  EXPECT_EQ(kinds(one), "put a.md ");
  EXPECT_FALSE(kept.filled);
  pushed(one);
  LocalPlan two = both("the second pass reads the index and keeps it");
  EXPECT_EQ(kinds(two), "put b.md ");
  EXPECT_TRUE(kept.filled);
  const uint64_t at = kept.generation;
  pushed(two);
  LocalPlan three = both("the next pass walks the kept listing");
  EXPECT_EQ(kinds(three), "put c.md ");
  // An unchanged generation shows that the listing was reused, not read again.
  EXPECT_EQ(kept.generation, at);
  pushed(three);

  // This handle writes: a new file, and an edit of a pushed one.
  put("a.md", "edited\n");
  put("bb.md", "bb\n");
  norv::reindex::whole_vault(*vault, false);
  // New files come before edits, so bb.md goes ahead of the edited a.md; it also sorts before
  // d.md, which has not been pushed yet.
  EXPECT_EQ(kinds(both("after a write of this handle")), "put bb.md ");
  EXPECT_TRUE(kept.filled);
  EXPECT_NE(kept.generation, at);

  // Another handle (as another process would) writes: the kept listing must not hide it.
  plan::Listing before = kept;
  {
    auto other = norv::Vault::open_with(dir.path);
    put("0.md", "zero\n");
    norv::reindex::whole_vault(*other, false);
  }
  // Hands over the listing taken before the other handle wrote. Planned as it stands it would give
  // bb.md, still unpushed; 0.md can only come from a new read.
  e->push_side.begin_passes(before);
  EXPECT_EQ(kinds(e->plan(1, all)), "put 0.md ");
  e->push_side.end_passes();
}

TEST_F(Planning, EditedSeedIsPlanned) {
  auto e = open();
  norv::reindex::whole_vault(*vault, false);
  EXPECT_TRUE(e->plan(512, 1u << 30).ops.empty());
  std::string yaml = synctest::read_file(fs::path(dir.path) / ".norv/vault.yaml");
  // The seeded file is left out only while it is as seeded; an appended comment line is enough to
  // make it an ordinary new file.
  put(".norv/vault.yaml", yaml + "# edited\n");
  norv::reindex::whole_vault(*vault, false);
  EXPECT_EQ(kinds(e->plan(512, 1u << 30)), "put .norv/vault.yaml ");
}

TEST_F(Planning, IncomingOpPathCheck) {
  auto e = open();
  auto keys = test_keys();
  state::FileOp op;
  // The sealed name and the hash of the path are separate fields, so an op can carry a pair that
  // disagrees. The check opens the name, hashes it and compares.
  op.enc_path = norv::crypto::seal_name(keys, "notes/a.md");
  op.path_hash = norv::crypto::path_hash(keys, "notes/a.md");
  EXPECT_EQ(e->check_op_path_hash(op), "notes/a.md");
  op.path_hash = norv::crypto::path_hash(keys, "notes/b.md");
  try {
    e->check_op_path_hash(op);
    ADD_FAILURE() << "a foreign path hash passed";
  } catch (const error::Error& err) {
    EXPECT_EQ(err.message(), "sync protocol: op for notes/a.md carries a path_hash that is not the hash of that path");
  }
  scope::Scope s;
  s.holes = {scope::Mount{"notes"}};
  e->forget_out_of_scope(s);
  // The matching hash is put back so that only the scope decides. An op outside the scope gives no
  // path and, unlike a mismatch, does not throw.
  op.path_hash = norv::crypto::path_hash(keys, "notes/a.md");
  EXPECT_EQ(e->check_op_path_hash(op), std::nullopt);
}

}  // namespace
}  // namespace enginetest
