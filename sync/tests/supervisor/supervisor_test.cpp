// The supervisor driven tick by tick: fake engines that end when told, a clock that moves only
// when the supervisor sleeps, and mounts, account lists and relocations the test changes
// between ticks; and the reasons a space cannot start yet.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "cli/tests/shared/support.hpp"
#include "core/error.hpp"
#include "sync/supervisor.hpp"
#include "tests/fakes/service/server.hpp"

namespace sharedtest {
namespace {

using namespace norv::sync::supervisor;
using norv::service::accounts::AccountClient;
using norv::sync::SyncEvent;
using ns::scope::Mount;
using ns::scope::Mounted;
using ns::scope::Mounts;
using Relocation = ns::space::Relocation;

// What a fake engine does and what became of it.
struct JobRecord {
  // Both the job and the test hold this record by shared pointer, so it can still be read after
  // the supervisor has destroyed the job.
  std::string what;  // "vault" or the space's display name
  // `stopped` is set only when the run ended on the supervisor's stop flag. An engine that ended
  // through `end_now` leaves it false, which lets a test tell the two ends apart.
  std::atomic<bool> started{false}, stopped{false}, finished{false};
  std::atomic<bool> thread_ended{false};  // the engine thread has returned, its end marked
  std::atomic<bool> end_now{false};
  // Not atomic itself: it is written before `end_now` is set and read only after `end_now` is seen
  // true.
  std::optional<ns::error::Error> end_with;
};

// Runs until the supervisor's stop flag or the test's `end_now` is set, polling both each
// millisecond of real time, and notes each stage in the shared record.
class FakeJob final : public EngineJob {
 public:
  explicit FakeJob(std::shared_ptr<JobRecord> r) : r_(std::move(r)) {}
  // Set on destruction and not at the end of `run`, so it also covers a job that was dropped
  // without ever running.
  ~FakeJob() override { r_->finished = true; }
  std::optional<ns::error::Error> run(StopFlag stop) override {
    // Marked when the engine thread exits, which is after the supervisor's handle is told the
    // run ended; the job's own end comes before that.
    struct AtThreadExit {
      // Holds its own reference, because the job object may already be gone when the thread's
      // locals are destroyed.
      std::shared_ptr<JobRecord> r;
      ~AtThreadExit() {
        if (r) r->thread_ended = true;
      }
    };
    // A thread_local's destructor runs at thread exit, later than anything `run` could mark before
    // returning.
    thread_local AtThreadExit at_exit;
    at_exit.r = r_;
    r_->started = true;
    for (;;) {
      // Looked at before `end_now`, so a job that has been both stopped and told to end counts as
      // stopped and returns no error.
      if (stop->load()) {
        r_->stopped = true;
        return std::nullopt;
      }
      if (r_->end_now.load()) return r_->end_with;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::shared_ptr<JobRecord> r_;
};

// The number ties a mount to its listing: `space_id(1)` is the id that `listing_for(me, 1, ...)`
// carries. The path goes into both the entry and the mount, so the two agree.
Mounted mounted(int space, const std::string& path, const std::string& name) {
  Mounted m;
  m.entry.vault_id = space_id(space);
  m.entry.prefix = path;
  m.entry.name = name;
  m.mount = Mount{path};
  return m;
}

Mounts mounts_of(std::vector<Mounted> ms) {
  Mounts out;
  // Copies the mounts out before the next line moves `ms` away; the two lists keep the same order.
  for (auto& m : ms) out.mounts.push_back(m.mount);
  out.mounted = std::move(ms);
  return out;
}

// The fields are the outside world as the supervisor sees it. The callbacks from `deps` read them
// at call time, so a change made in `at_tick` takes effect in the next tick.
class Supervise : public ::testing::Test {
 protected:
  norv::identity::IdentityKeys me = identity_of(5);
  // Driven from the test thread between ticks.
  std::mutex m;
  // Read again through `read_mounts` on later ticks; `supervise` also passes its value at the
  // start as the initial mounts.
  Mounts mounts;
  std::optional<std::string> mounts_failure;
  std::vector<SpaceListing> listed;
  std::optional<std::string> fetch_failure;
  std::optional<std::string> open_failure;
  // Unset means `relocate` answers with a default `Relocation`.
  std::optional<Relocation> relocation;
  bool stop_file = false;
  bool no_personal_scope = false;
  // Seen.
  size_t fetches = 0;
  std::vector<std::string> events;
  std::vector<std::shared_ptr<JobRecord>> jobs;
  std::vector<size_t> held_sizes;
  // Simulated time. It moves when the supervisor sleeps or when a test adds to it to let a waiting
  // period run out.
  int64_t now_ms = 0;
  int ticks = 0;
  std::function<void(int)> at_tick;  // run in the sleep after tick n (from 1)

  // Records are kept in order of creation, so `jobs_of(x)[0]` is the first engine opened under
  // that name and `back()` the latest.
  std::shared_ptr<JobRecord> job(const std::string& what) {
    auto r = std::make_shared<JobRecord>();
    r->what = what;
    jobs.push_back(r);
    return r;
  }
  std::vector<std::shared_ptr<JobRecord>> jobs_of(const std::string& what) {
    std::vector<std::shared_ptr<JobRecord>> out;
    for (auto& j : jobs)
      if (j->what == what) out.push_back(j);
    return out;
  }
  // Lets every engine told to end finish, its thread and all, before the next tick looks. A
  // job ends after it runs, or unrun when it is dropped.
  void settle() {
    // Waits only for jobs with `end_now` set; a job that is merely running would never finish and
    // the loop would spin forever.
    for (auto& j : jobs) {
      if (!j->end_now) continue;
      while (!j->finished) std::this_thread::yield();
      // A job dropped unrun never sets `thread_ended`, so waiting for it would hang. `started` is
      // checked after `finished`, when it can no longer change.
      if (j->started)
        while (!j->thread_ended) std::this_thread::yield();
    }
  }
  // The error must be stored before the flag: the engine thread reads `end_with` as soon as it
  // sees `end_now`. An empty `e` makes the engine end without an error.
  void end_job(const std::shared_ptr<JobRecord>& j, std::optional<ns::error::Error> e) {
    j->end_with = std::move(e);
    j->end_now = true;
  }

  // The callbacks capture the fixture and not copies of its fields. Tests that need another setup
  // take this result and replace single members before calling the supervisor themselves.
  SupervisorDeps deps() {
    SupervisorDeps d;
    d.stop_requested = [this] { return stop_file; };
    d.read_mounts = [this] {
      if (mounts_failure) throw ns::error::Error(norv::Error::invalid("sync", *mounts_failure));
      return mounts;
    };
    d.fetch_spaces = [this]() -> std::vector<SpaceListing> {
      // Counted before the failure check, so failed requests count as fetches too.
      ++fetches;
      if (fetch_failure) throw norv::service::error::Error::unreachable(*fetch_failure);
      return listed;
    };
    d.has_identity = true;
    d.relocate = [this](const Mounted&) { return relocation ? *relocation : Relocation{}; };
    // Moves nothing. Relocations found at the start are handed in through the argument of
    // `supervise` instead.
    d.relocate_all = [](Mounts&) { return ns::space::Relocations{}; };
    d.personal_scope = [this](const Mounts& ms, const std::vector<Mount>& held) -> std::optional<ns::scope::Scope> {
      held_sizes.push_back(held.size());
      if (no_personal_scope) return std::nullopt;
      ns::scope::Scope s;
      // Each mounted space is a hole in the personal scope, so a change of mounts changes the
      // scope the vault engine is reopened with.
      s.holes = ms.mounts;
      return s;
    };
    // The first vault engine comes from the test, not from here, so the number of "vault" records
    // is one plus the reopenings.
    d.reopen_vault = [this](const ns::scope::Scope&) { return std::make_unique<FakeJob>(job("vault")); };
    d.open_space = [this](const Mounted&, const SpaceListing&, const std::string& display) -> std::unique_ptr<EngineJob> {
      // Thrown before a record is made, so a failed opening does not show up in `jobs`.
      if (open_failure) throw norv::Error::invalid("sync", *open_failure);
      return std::make_unique<FakeJob>(job(display));
    };
    d.vault_sink = [this](const SyncEvent& e) { events.push_back(e.message); };
    d.now = [this] { return Instant(std::chrono::milliseconds(now_ms)); };
    // Moves the clock without waiting in real time. Slices of 200 ms, for example, would give a
    // tick at the fifth call, when the clock reaches 1000. Tests that jump the clock add whole
    // seconds, such as 61000, so later slices still land on a multiple of 1000.
    d.sleep = [this](Millis ms) {
      now_ms += ms.count();
      // The pause between ticks comes in slices; a tick is a whole second of them.
      if (now_ms % 1000 != 0) return;
      ++ticks;
      settle();
      if (at_tick) at_tick(ticks);
      // Settled again because `at_tick` may just have ended an engine, and its end must be
      // complete before the supervisor looks.
      settle();
      if (ticks > 2000) stop_file = true;  // a runaway test still ends
    };
    return d;
  }

  // Runs the supervisor until the stop file (which `at_tick` creates) or an error.
  std::optional<std::string> supervise(ns::space::Relocations first = {}) {
    auto d = deps();
    auto vault = std::make_unique<FakeJob>(job("vault"));
    try {
      spaces_supervisor(d, std::move(vault), first, mounts);
      return std::nullopt;
    } catch (const norv::Error& e) {
      return std::string(e.what());
    }
  }

  size_t count(const std::string& message) const { return std::count(events.begin(), events.end(), message); }
  // `finished` means the job object was destroyed, so this catches an engine still alive after the
  // supervisor returned. Jobs that never started are left out.
  void all_joined() {
    for (auto& j : jobs) EXPECT_TRUE(!j->started || j->finished) << j->what;
  }
};

TEST(SpaceUnlockBlocker, TheFirstMissingPieceIsTheReason) {
  auto me = identity_of(5);
  SpaceListing ready = listing_for(me, 1, "Team");
  SpaceListing unshared = listing_for(me, 1, "Team");
  // Without the wrapped key the account is a member but cannot unlock the space yet. The two owner
  // variants below are copied from this one, so they differ from it only in the owner's name.
  unshared.wrapped.reset();
  SpaceListing blank_owner = unshared;
  blank_owner.owner.display_name = " \t ";
  SpaceListing spaced_owner = unshared;
  spaced_owner.owner.display_name = " Olga ";
  using List = std::optional<std::vector<SpaceListing>>;
  struct Case {
    const char* what;
    bool identity, account;
    List list;
    std::string reason;  // empty: the space can start
  };
  // The first two rows carry a usable listing, so the one missing piece alone decides the reason.
  // A list not yet fetched (`nullopt`) and an empty list give different reasons: the first may
  // still bring the space, the second says the account is no member.
  std::vector<Case> cases = {
      {"no identity", false, true, List{{ready}},
       "this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked"},
      {"no account", true, false, List{{ready}},
       "no account token (NORV_ACCOUNT_TOKEN), so the space's keys cannot be fetched"},
      {"not fetched", true, true, std::nullopt, "waiting for the account's space list"},
      {"an empty list", true, true, List{std::vector<SpaceListing>{}}, "this account is not a member of it"},
      {"another space only", true, true, List{{listing_for(me, 2, "Other")}}, "this account is not a member of it"},
      {"no key yet", true, true, List{{unshared}},
       "waiting for Olga to finish sharing it (no key for this account yet)"},
      {"an owner with a blank name", true, true, List{{blank_owner}},
       "waiting for owner@example.org to finish sharing it (no key for this account yet)"},
      {"an owner's name as stored", true, true, List{{spaced_owner}},
       "waiting for  Olga  to finish sharing it (no key for this account yet)"},
      {"ready", true, true, List{{listing_for(me, 2, "Other"), ready}}, ""},
  };
  for (const auto& c : cases) {
    // The verdict is either the listing to start with or the reason as text. In the last row the
    // wanted space comes second, so it has to be found by its id and not by its position.
    UnlockVerdict v = space_unlock_blocker(c.identity, c.account, c.list, space_id(1));
    if (c.reason.empty()) {
      ASSERT_TRUE(std::holds_alternative<const SpaceListing*>(v)) << c.what;
      EXPECT_EQ(std::get<const SpaceListing*>(v)->id, space_id(1)) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.what;
      EXPECT_EQ(std::get<std::string>(v), c.reason) << c.what;
    }
  }
}

TEST_F(Supervise, WithoutMountsOnlyTheVaultRunsAndTheAccountIsNeverAsked) {
  at_tick = [this](int t) {
    if (t == 5) stop_file = true;
  };
  EXPECT_EQ(supervise(), std::nullopt);
  EXPECT_EQ(fetches, 0u);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0]->stopped) << "the stop request stops the vault's engine too";
  // `stop_file` is set in the sleep after tick 5, and no sixth pause is completed.
  EXPECT_EQ(ticks, 5) << "the tick after the request ends the run";
  EXPECT_TRUE(events.empty());
}

TEST_F(Supervise, TheVaultEngineEndingEndsTheRunWithItsError) {
  mounts = mounts_of({mounted(1, "team", "Team")});
  listed = {listing_for(me, 1, "Team")};
  at_tick = [this](int t) {
    // Index 0 is the vault engine that `supervise` opened.
    if (t == 2) end_job(jobs_of("vault")[0], ns::error::Error::server("bad_token", "unknown token"));
  };
  auto err = supervise();
  ASSERT_TRUE(err);
  // The engine's error comes back wrapped: its own message follows the "invalid sync: " prefix.
  EXPECT_EQ(*err, "invalid sync: " + ns::error::Error::server("bad_token", "unknown token").message());
  ASSERT_EQ(jobs_of("Team").size(), 1u);
  EXPECT_TRUE(jobs_of("Team")[0]->stopped) << "the space engines are stopped on the way out";
  all_joined();
}

TEST_F(Supervise, WithoutIdentityEachSpaceIsReportedOnceAndNoneStarts) {
  mounts = mounts_of({mounted(1, "team", "Team"), mounted(2, "club", "")});
  listed = {listing_for(me, 1, "Team"), listing_for(me, 2, "Club")};
  at_tick = [this](int t) {
    if (t == 4) stop_file = true;
  };
  // Built by hand because `supervise` uses deps that have an identity.
  auto d = deps();
  d.has_identity = false;
  auto vault = std::make_unique<FakeJob>(job("vault"));
  spaces_supervisor(d, std::move(vault), {}, mounts);
  const std::string why = "this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked";
  // Four ticks go by, yet each reason appears once. The second space shows an empty name although
  // its listing is called "Club".
  EXPECT_EQ(events, (std::vector<std::string>{"“Team” is not syncing: " + why, "“” is not syncing: " + why}))
      << "the mount's own name, empty or not";
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(Supervise, ASpaceStartsAndRestartsOnlyWhenItsKeysLabelsOrPlaceChange) {
  SpaceListing l = listing_for(me, 1, "Listed");
  // Epochs 3 and 1, deliberately out of order. The mount has no name of its own, so the first
  // engine is shown under the listing's name, "Listed".
  l.keys = {SpaceKey{3, "a"}, SpaceKey{1, "b"}};
  l.epoch = 2;
  listed = {l};
  mounts = mounts_of({mounted(1, "team", "")});
  at_tick = [this, l](int t) mutable {
    std::lock_guard lock(m);
    switch (t) {
      case 1:  // the same epochs in another order, and a repeat
        listed[0].keys = {SpaceKey{1, "b"}, SpaceKey{3, "a"}, SpaceKey{3, "c"}};
        break;
      case 2: mounts.mounted[0].entry.name = "Renamed"; break;  // a rename alone
      // The listing is not fetched on each tick, so the clock also jumps past a minute to let the
      // next tick see epoch 4.
      case 3: now_ms += 61000; listed[0].keys.push_back(SpaceKey{4, "d"}); break;  // a new epoch
      // Same space id and name with a new path, so the place alone differs. No new fetch is needed
      // for it, as the count of two at the end shows.
      case 5: mounts = mounts_of({mounted(1, "moved", "Renamed")}); break;  // another place
      case 7: stop_file = true; break;
    }
  };
  EXPECT_EQ(supervise(), std::nullopt);
  auto first = jobs_of("Listed");
  auto later = jobs_of("Renamed");
  ASSERT_EQ(first.size(), 1u) << "neither the order of the keys nor a rename restarts it";
  // The rename at tick 2 shows only from the next start on, so both later engines carry the new
  // name.
  ASSERT_EQ(later.size(), 2u) << "restarted for the new epoch, then at its new place";
  for (auto& j : jobs) EXPECT_TRUE(j->stopped) << j->what;
  std::vector<std::string> want = {"Syncing shared space “Listed” at team", "Syncing shared space “Renamed” at team",
                                   "Syncing shared space “Renamed” at moved"};
  EXPECT_EQ(events, want) << "a running engine keeps the name it started with";
  EXPECT_EQ(fetches, 2u) << "once at the start, once a minute later";
  all_joined();
}

TEST_F(Supervise, ARotatedKeyRestartsAtOnceAndOtherErrorsWaitAMinute) {
  mounts = mounts_of({mounted(1, "team", "Team")});
  listed = {listing_for(me, 1, "Team")};
  size_t fetches_before = 0;
  std::vector<size_t> starts_at;
  at_tick = [&](int t) {
    // Taken before this tick's changes, so `starts_at[n - 1]` is the number of engines opened by
    // tick n. The rotation at tick 2 thus shows in `starts_at[2]`, recorded at tick 3.
    starts_at.push_back(jobs_of("Team").size());
    if (t == 2) {
      fetches_before = fetches;
      end_job(jobs_of("Team").back(), ns::error::Error::key_rotated());
    }
    if (t == 3) EXPECT_EQ(fetches, fetches_before + 1) << "the list is fetched again in the same tick";
    if (t == 4) end_job(jobs_of("Team").back(), ns::error::Error::transport("gone"));
    // Ticks 4 to 30 cover only 26 simulated seconds, so the minute is not over by itself. The jump
    // comes after this tick's count was taken, and the third start shows at tick 31, in
    // `starts_at[30]`.
    if (t == 30) now_ms += 60000;
    if (t == 32) stop_file = true;
  };
  EXPECT_EQ(supervise(), std::nullopt);
  // After the tick that saw the rotation a second engine runs; after the other error none
  // until the clock passes the minute.
  EXPECT_EQ(starts_at[1], 1u);
  EXPECT_EQ(starts_at[2], 2u);
  EXPECT_EQ(starts_at[4], 2u);
  EXPECT_EQ(starts_at[29], 2u);
  EXPECT_EQ(starts_at[30], 3u);
  EXPECT_TRUE(events.size() >= 3u);
  // Only the supervisor's own messages reach `events`, and the text of the transport error must
  // not be among them.
  for (const auto& e : events) EXPECT_EQ(e.find("gone"), std::string::npos) << "the engine reports its own end";
  all_joined();
}

TEST_F(Supervise, ReasonsAndFailuresAreReportedOncePerText) {
  mounts = mounts_of({mounted(1, "team", "Team")});
  open_failure = "first";
  at_tick = [&](int t) {
    if (t == 1) listed = {listing_for(me, 1, "Team")};
    if (t == 3) now_ms += 61000;  // retried a minute later: the same text stays silent
    if (t == 5) {
      // Another minute passes, so the opening is tried again and fails with a new text, which is
      // reported.
      now_ms += 61000;
      open_failure = "second";
    }
    if (t == 7) {
      // No clock jump follows, so the wait after the last failed opening is not over by tick 12.
      // That is why no "Syncing" message is expected below.
      open_failure.reset();
      mounts_failure = "disk";
    }
    if (t == 9) mounts_failure.reset();
    // The same failure after a good read: it stays silent, and "disk" appears once in the expected
    // events.
    if (t == 10) mounts_failure = "disk";
    if (t == 12) stop_file = true;
  };
  // The first tick's fetch fails: the space waits for the list, which comes a minute later.
  fetch_failure = "refused";
  // A copy is needed before `at_tick` is replaced; calling `at_tick` from the new function would
  // recurse without end.
  auto first_at = at_tick;
  at_tick = [&](int t) {
    if (t == 1) {
      fetch_failure.reset();
      // Lets the failed fetch be repeated at tick 2, which then finds the listing set by
      // `first_at` in this same pause.
      now_ms += 61000;
    }
    first_at(t);
  };
  EXPECT_EQ(supervise(), std::nullopt);
  std::vector<std::string> want = {
      "Could not refresh shared spaces (invalid auth: cannot reach the norv server: refused)",
      "“Team” is not syncing: waiting for the account's space list",
      "“Team” could not start: invalid sync: first",
      "“Team” could not start: invalid sync: second",
      "Could not read the shared spaces list (invalid sync: disk); keeping the last one",
  };
  EXPECT_EQ(events, want);
}

TEST_F(Supervise, ABlockedSpaceStartsOnlyOnceItsRelocationGoesThrough) {
  mounts = mounts_of({mounted(1, "team", "Team")});
  listed = {listing_for(me, 1, "Team")};
  ns::space::Relocations first;
  first.relocations.push_back({space_id(1), Relocation{Relocation::Kind::Blocked, "old", "both exist"}});
  // The same answer as in `first`, so the retry after the first minute is blocked again with the
  // same text, and one report is expected for both.
  relocation = Relocation{Relocation::Kind::Blocked, "old", "both exist"};
  std::vector<size_t> starts_at;
  at_tick = [&](int t) {
    starts_at.push_back(jobs_of("Team").size());
    if (t == 2) now_ms += 61000;
    // The obstacle is gone, but no minute has passed since the last try, so tick 4 still counts
    // zero starts. The jump at tick 4 lets tick 5 count one.
    if (t == 3) relocation = Relocation{Relocation::Kind::Renamed, "old", ""};
    if (t == 4) now_ms += 61000;
    if (t == 6) stop_file = true;
  };
  EXPECT_EQ(supervise(first), std::nullopt);
  EXPECT_EQ(count("“Team” is not syncing: both exist"), 1u);
  EXPECT_EQ(starts_at[3], 0u);
  EXPECT_EQ(starts_at[4], 1u);
}

TEST_F(Supervise, NewHeldFoldersReopenTheVaultEngine) {
  mounts = mounts_of({mounted(1, "team", "Team")});
  listed = {listing_for(me, 1, "Team")};
  at_tick = [&](int t) {
    if (t == 1) {
      auto next = mounts_of({mounted(1, "team", "Team"), mounted(2, "club", "Club")});
      // The listing must be there before the next tick, which fetches the list for the unknown
      // space 2 and opens "Club" from it.
      listed.push_back(listing_for(me, 2, "Club"));
      mounts = next;
    }
    if (t == 3) stop_file = true;
  };
  EXPECT_EQ(supervise(), std::nullopt);
  auto vaults = jobs_of("vault");
  // The first engine is the one `supervise` handed in, the second came from `reopen_vault`.
  ASSERT_EQ(vaults.size(), 2u) << "stopped and opened again with the new scope";
  EXPECT_TRUE(vaults[0]->stopped);
  EXPECT_TRUE(vaults[1]->stopped);
  EXPECT_EQ(jobs_of("Team").size(), 1u) << "a space whose mount stayed keeps running";
  EXPECT_EQ(jobs_of("Club").size(), 1u);
  EXPECT_EQ(fetches, 2u) << "a new space in the mounts asks for the list at once";
  all_joined();
}

TEST_F(Supervise, NoPersonalScopeOnReopeningEndsTheRunAfterTheSpacesStop) {
  mounts = mounts_of({mounted(1, "team", "Team")});
  listed = {listing_for(me, 1, "Team")};
  at_tick = [&](int t) {
    if (t == 1) {
      no_personal_scope = true;
      // The added mount has an empty path, the vault's root. It changes the mounts, which makes
      // the supervisor reopen the vault engine and ask for a personal scope it no longer gets. No
      // stop is set here: the error itself must end the run.
      mounts = mounts_of({mounted(1, "team", "Team"), mounted(2, "", "Root")});
    }
  };
  auto err = supervise();
  ASSERT_TRUE(err);
  EXPECT_EQ(*err,
            "invalid sync: this vault's root is a shared space, and the personal engine keeps only this account's "
            "settings: set NORV_ACCOUNT_ID (or NORV_ACCOUNT_TOKEN) so it knows whose");
  EXPECT_TRUE(jobs_of("Team")[0]->stopped);
  all_joined();
}

// The account client's own time-outs bound a hanging list request (the stand-in would hang for
// ten minutes), and the stop file still ends the run afterwards.
// The stop request is looked for while the supervisor pauses between ticks, not only at them.
TEST_F(Supervise, AStopRequestEndsThePauseBetweenTicks) {
  auto d = deps();
  int64_t asked_at = -1;
  // The request comes as the first pause begins.
  d.sleep = [&](Millis ms) {
    if (asked_at < 0) {
      // Noted before the clock moves, so the slice during which the request arrives counts towards
      // the 200 ms.
      asked_at = now_ms;
      stop_file = true;
    }
    now_ms += ms.count();
  };
  spaces_supervisor(d, std::make_unique<FakeJob>(job("vault")), {}, mounts);
  EXPECT_LE(now_ms - asked_at, 200) << "the stop was seen " << now_ms - asked_at << " ms of pause after it came";
  EXPECT_TRUE(jobs_of("vault")[0]->stopped);
}

TEST_F(Supervise, AHangingAccountServiceDelaysATickByTheClientTimeOutOnly) {
  norv::fakes::service::Options o;
  o.tls = false;
  // Far longer than the client's 300 ms time-outs, so it is the client that gives up first. This
  // wait passes in real time and does not move the simulated clock.
  o.hang_limit = std::chrono::minutes(10);
  norv::fakes::service::Server account(o);
  norv::fakes::service::Script hang;
  hang.pattern = "/v1/spaces";
  hang.action = norv::fakes::service::Script::Action::Hang;
  account.script(hang);
  norv::service::agent::Options timeouts;
  timeouts.connect_timeout = std::chrono::milliseconds(300);
  timeouts.idle_timeout = std::chrono::milliseconds(300);
  auto client = std::make_shared<AccountClient>(AccountClient::with_token(account.origin(), "t", timeouts));

  mounts = mounts_of({mounted(1, "team", "Team")});
  at_tick = [&](int t) {
    if (t == 2) stop_file = true;
  };
  auto d = deps();
  // A real client against the fake server takes the place of the fixture's list. The lambda shares
  // ownership, which keeps the client alive as long as the deps.
  d.fetch_spaces = [client] { return client->spaces(); };
  auto vault = std::make_unique<FakeJob>(job("vault"));
  spaces_supervisor(d, std::move(vault), {}, mounts);
  ASSERT_FALSE(events.empty());
  // `rfind` from position 0 tests for a prefix. The rest of the message, which tells how the
  // request failed, is left open.
  EXPECT_EQ(events[0].rfind("Could not refresh shared spaces (invalid auth: ", 0), 0u) << events[0];
  EXPECT_TRUE(jobs_of("vault")[0]->stopped);
}

}  // namespace
}  // namespace sharedtest
