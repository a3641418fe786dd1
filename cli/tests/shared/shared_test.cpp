// The steps around shared-space engines: relocation events and blocked spaces, the reasons a
// space cannot start yet, and one cycle for every mounted space against the stand-in account
// service and sync endpoint.
#include <gtest/gtest.h>

#include "cli/commands/sync_shared.hpp"
#include "cli/tests/shared/support.hpp"
#include "core/vault/vault.hpp"
#include "sync/tests/engine/support.hpp"
#include "tests/fakes/service/server.hpp"

namespace sharedtest {
namespace {

using namespace norv::cli::commands::sync;
using enginetest::EngineTest;
using enginetest::World;
using R = ns::space::Relocation::Kind;

// Follows a shared space from its registry entry to a finished cycle. Registries and space states
// written to a temporary vault are first compared by relocate_moved_spaces, which moves, renames
// or blocks; space_unlock_blocker then says whether a listing is good enough to start;
// sync_spaces_once finally runs one cycle for each mount. The last part uses a fake account
// service for the listings and a fake sync endpoint for the operations, both on this machine.
// Events are gathered through callbacks and compared as text.
std::vector<std::pair<int, std::string>> event_lines(const std::vector<SyncEvent>& events) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : events) out.emplace_back(int(e.level), e.message);
  return out;
}

TEST(RelocateMovedSpaces, EachOutcomeIsOneEventAndBlockedSpacesAreNamed) {
  synctest::TempDir t("norv-shared");
  // 1: renamed here, the files already sit at the new folder; 2: moved elsewhere, the files
  // follow; 3: both folders hold files; 4: where its state says.
  seed_space_state(t.path, 1, "old1");
  // The state says old1, but no such folder is made, so the files at new1 are taken as the renamed
  // ones and nothing has to move.
  synctest::write_file(fs::path(t.path) / "new1/a.md", "a");
  seed_space_state(t.path, 2, "old2");
  synctest::write_file(fs::path(t.path) / "old2/b.md", "b");
  seed_space_state(t.path, 3, "old3");
  synctest::write_file(fs::path(t.path) / "old3/c.md", "c");
  // With files in both old3 and new3 there is no telling which folder is the shared one, so this
  // space must be blocked and neither folder touched.
  synctest::write_file(fs::path(t.path) / "new3/c.md", "c");
  seed_space_state(t.path, 4, "same");
  synctest::write_file(fs::path(t.path) / "same/d.md", "d");
  write_registry(t.path, {{1, "new1", "One"}, {2, "new2", "Two"}, {3, "new3", "Three"}, {4, "same", "Four"}});

  auto mounts = ns::scope::Mounts::read(t.path, kUser);
  std::vector<SyncEvent> events;
  auto report = relocate_moved_spaces(t.path, mounts, [&](const SyncEvent& e) { events.push_back(e); });

  // Four spaces are mounted but three are reported: the fourth is already where its state says and
  // yields neither a relocation nor an event.
  ASSERT_EQ(report.relocations.size(), 3u);
  EXPECT_EQ(report.relocations[0].second.kind, R::Renamed);
  EXPECT_EQ(report.relocations[1].second.kind, R::Moved);
  EXPECT_EQ(report.relocations[2].second.kind, R::Blocked);
  std::vector<std::pair<int, std::string>> want = {
      {0, "Shared space “One” moved from old1 to new1"},
      {0, "Moved shared space “Two” from old2 to new2, where another of your devices put it"},
      {1, "“Three” is not syncing: it is mounted at `new3` now, but `old3`, where its files were, and `new3` both "
          "exist on this device: move or rename the one that is not the shared folder"},
  };
  // The whole list is compared, so one event for each outcome and their registry order are both
  // part of the check. A rename and a move come at level 0, the blocked space at level 1.
  EXPECT_EQ(event_lines(events), want);
  for (const auto& e : events) EXPECT_FALSE(e.path);
  // The second space's file must really have followed the registry from old2 to new2, not just
  // been reported as moved.
  EXPECT_TRUE(fs::exists(fs::path(t.path) / "new2/b.md"));
  EXPECT_EQ(blocked_space_ids(report.relocations), std::vector<norv::json::Uuid>{space_id(3)});
  ASSERT_EQ(report.held.size(), 1u);
  // What is held for the blocked space is the folder its files were in, old3, and not the
  // registry's new3.
  EXPECT_EQ(report.held[0].path, "old3");
  EXPECT_TRUE(blocked_space_ids({}).empty());
}

TEST(SpaceUnlockBlocker, TheFirstMissingPieceIsTheReason) {
  auto me = identity_of(5);
  SpaceListing ready = listing_for(me, 1, "Team");
  SpaceListing unshared = listing_for(me, 1, "Team");
  // An absent wrapped key means the space is listed for this account but its owner has not yet
  // shared the key.
  unshared.wrapped.reset();
  SpaceListing blank_owner = unshared;
  // A name made of whitespace counts as no name, so the reason falls back to the owner's email
  // address.
  blank_owner.owner.display_name = " \t ";
  SpaceListing spaced_owner = unshared;
  // A name with any other content is used untrimmed, which is why the expected reason has two
  // spaces on each side of "Olga".
  spaced_owner.owner.display_name = " Olga ";
  using List = std::optional<std::vector<SpaceListing>>;
  struct Case {
    const char* what;
    bool identity, account;
    List list;
    std::string reason;  // empty: the space can start
  };
  // The checks run in order: identity, account, list fetched, space listed, key present. Each case
  // fails one of them with the earlier ones satisfied, so its reason can come from nowhere else. A
  // list that was not fetched (nullopt) means waiting, while an empty one means the account is not
  // a member.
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
    UnlockVerdict v = space_unlock_blocker(c.identity, c.account, c.list, space_id(1));
    if (c.reason.empty()) {
      // The ready case puts another space first in the list, so the verdict has to be found by id
      // and not by position.
      ASSERT_TRUE(std::holds_alternative<const SpaceListing*>(v)) << c.what;
      EXPECT_EQ(std::get<const SpaceListing*>(v)->id, space_id(1)) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.what;
      EXPECT_EQ(std::get<std::string>(v), c.reason) << c.what;
    }
  }
}

// Adds the fake account service to the engine fixture. A test seeds the listings, builds a context
// with or without an identity and a client, and calls once(); the outcomes come back as its
// result, the events gather in `space_events`.
class SpacesOnce : public EngineTest {
 protected:
  norv::identity::IdentityKeys me = identity_of(5);
  std::unique_ptr<norv::fakes::service::Server> account;

  void SetUp() override {
    // The base fixture is set up first, as the members it provides are used by the helpers below.
    EngineTest::SetUp();
    norv::fakes::service::Options o;
    o.tls = false;
    account = std::make_unique<norv::fakes::service::Server>(o);
  }
  void seed_spaces(const std::vector<SpaceListing>& ls, bool fail = false) {
    // The token here has to equal the one context() gives the client, or the service would not
    // know the account. "spaces_fail" makes the request for the list fail.
    std::string s = "{\"accounts\": [{\"email\": \"me@example.org\", \"token\": \"account-token\"}], \"spaces_fail\": " + std::string(fail ? "true" : "false") + ", \"spaces\": [";
    for (size_t i = 0; i < ls.size(); ++i) s += (i ? ", " : "") + listing_json(ls[i]);
    account->seed(s + "]}");
  }
  AccountContext context(bool identity, bool client) {
    // Either part may be left out, which is how a test plays a device with no identity key or with
    // no account token.
    AccountContext c;
    if (identity) c.identity.emplace(identity_of(5));
    if (client) c.client = AccountClient::with_token(account->origin(), "account-token");
    return c;
  }
  // The default address is for tests in which no space gets as far as connecting; a test that
  // expects a cycle passes the fake endpoint's own URL.
  std::vector<SpaceCycleResult> once(AccountContext& c, const std::string& server = "wss://127.0.0.1:1/v1/sync") {
    // Opened on the first call and kept, so a test calling once() in a loop works on one vault
    // throughout.
    if (!vault) vault = norv::Vault::open_with(dir.path);
    auto cfg = test_config();
    cfg.server = server;
    auto mounts = ns::scope::Mounts::read(dir.path, kUser);
    return sync_spaces_once(vault, cfg, "good-token", c, mounts, [this](const norv::json::Uuid&, const std::string& name) {
      // `name` is captured by value because the returned callback outlives the call that made it.
      // The lock covers `space_events`, since events may arrive from another thread than the
      // test's.
      return EventFn([this, name](const SyncEvent& e) {
        std::lock_guard lock(events_m);
        space_events.push_back("[" + name + "] " + e.message);
      });
    });
  }
  size_t spaces_calls() const { return account->spaces_calls().size(); }
  std::vector<std::string> space_events;
};

TEST_F(SpacesOnce, NoMountsAsksNothing) {
  auto c = context(true, true);
  EXPECT_TRUE(once(c).empty());
  // With nothing mounted the account service must not be contacted, even though both identity and
  // client are there.
  EXPECT_EQ(spaces_calls(), 0u);
}

TEST_F(SpacesOnce, EverySpaceCarriesTheReasonItCouldNotSync) {
  put("team/n.md", "n\n");
  put("club/m.md", "m\n");
  write_registry(dir.path, {{1, "team", "Team"}, {2, "club", "Club"}});
  struct Case {
    const char* what;
    bool identity, client, fail;
    std::vector<SpaceListing> listed;
    std::vector<std::string> reasons;
    size_t fetches;
  };
  // `fetches` follows the client and not the identity: without an identity the list is still asked
  // for once, without a token it is not asked for at all. A failing service leaves both spaces
  // waiting for the list.
  std::vector<Case> cases = {
      {"no identity, though a token", false, true, false, {listing_for(me, 1, "Team")},
       {"this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked",
        "this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked"},
       1},
      {"no account token", true, false, false, {},
       {"no account token (NORV_ACCOUNT_TOKEN), so the space's keys cannot be fetched",
        "no account token (NORV_ACCOUNT_TOKEN), so the space's keys cannot be fetched"},
       0},
      {"the service fails", true, true, true, {},
       {"waiting for the account's space list", "waiting for the account's space list"}, 1},
      {"neither listed", true, true, false, {listing_for(me, 3, "Else")},
       {"this account is not a member of it", "this account is not a member of it"}, 1},
  };
  for (const auto& c : cases) {
    // Clears the calls counted so far as well as the data: the second case expects 0 fetches
    // straight after the first has made 1.
    account->reset();
    seed_spaces(c.listed, c.fail);
    auto ctx = context(c.identity, c.client);
    auto results = once(ctx);
    // A space that cannot sync still has a result, so the count equals the number of mounts, and
    // the order is the registry's.
    ASSERT_EQ(results.size(), 2u) << c.what;
    std::vector<std::string> reasons;
    for (const auto& r : results) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r.outcome)) << c.what;
      reasons.push_back(std::get<std::string>(r.outcome));
    }
    EXPECT_EQ(reasons, c.reasons) << c.what;
    EXPECT_EQ(results[0].mount.entry.name, "Team");
    EXPECT_EQ(results[1].mount.entry.vault_id, space_id(2));
    EXPECT_EQ(spaces_calls(), c.fetches) << c.what;
  }
}

TEST_F(SpacesOnce, ASpaceSyncsAfterOneThatCannotOpen) {
  put("team/n.md", "n\n");
  put("club/m.md", "m\n");
  // The second space has no registry name: its events carry the listing's.
  write_registry(dir.path, {{1, "team", "Team"}, {2, "club", ""}});
  SpaceListing broken = listing_for(me, 1, "Team");
  // Sealed for identity 9 while this device holds identity 5. The listing looks complete, so the
  // space passes the unlock checks and fails only when its key is opened.
  broken.wrapped = wrap_for(identity_of(9), 41);
  seed_spaces({broken, listing_for(me, 2, "Club")});
  World w;
  auto server = serve(w);
  auto ctx = context(true, true);
  auto results = once(ctx, server->url());
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<std::string>(results[0].outcome));
  // The error from opening the key becomes this space's reason instead of ending the run, which is
  // what lets the second space go on.
  EXPECT_EQ(std::get<std::string>(results[0].outcome),
            "invalid wrapped space key: it is not addressed to this identity, or was altered");
  ASSERT_TRUE(std::holds_alternative<CycleSummary>(results[1].outcome))
      << std::get<std::string>(results[1].outcome);
  // Only club/m.md belongs to this space; team/n.md is under the other mount, so one operation is
  // pushed.
  EXPECT_EQ(std::get<CycleSummary>(results[1].outcome).pushed_ops, 1u);
  EXPECT_EQ(results[1].mount.entry.vault_id, space_id(2));
  {
    // The fake endpoint shares this world with its own handling of connections, so its operations
    // are read under its lock.
    std::lock_guard lock(w.m);
    ASSERT_EQ(w.ops.size(), 1u);
  }
  EXPECT_EQ(spaces_calls(), 1u) << "one fetch for every space";
  std::lock_guard lock(events_m);
  ASSERT_FALSE(space_events.empty());
  // The first event is already the second space's, so the broken one never connected. The label
  // comes from the listing because the registry's name is empty.
  EXPECT_EQ(space_events[0], "[Club] Connected to the sync server");
  auto st = ns::state::State::load_space(dir.path, space_id(2));
  EXPECT_EQ(st.last_seq, 1) << "the state was saved after the cycle";
  EXPECT_EQ(st.paths.size(), 1u);
}

}  // namespace
}  // namespace sharedtest
