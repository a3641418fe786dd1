// Opening a shared space's engine from the account's listing: the epoch keys unwrapped with
// this device's identity, the settings and state of the space, its member labels; and the
// failures that leave no engine.
#include <sodium.h>

#include "core/error.hpp"
#include "core/text/base64.hpp"
#include "sync/engine/space.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

using norv::service::accounts::SpaceKey;
using norv::service::accounts::SpaceListing;
using norv::service::accounts::SpaceMember;

// The parse result is dereferenced unchecked during static initialisation, so each literal here
// must stay a well-formed UUID.
const norv::json::Uuid kSpaceId = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000051");
const norv::json::Uuid kOwner = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-0000000000a1");
const norv::json::Uuid kAda = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-0000000000a2");

// The same fill gives the same identity each time, so a key sealed for fill 5 opens for the
// fixture's `me`, while fill 9 stands for a different device.
norv::identity::IdentityKeys identity_of(uint8_t fill) {
  std::array<uint8_t, 64> secret;
  secret.fill(fill);
  return norv::identity::IdentityKeys::from_secret(secret);
}

// The master key of fill `fill` sealed for `to`, as the account service hands it out.
std::string wrap_for(const norv::identity::IdentityKeys& to, uint8_t fill) {
  // The tests pass the epoch number as the fill: epoch 2's master key is 32 bytes of 2, which has
  // to agree with what test_keys(2) is built from.
  std::array<uint8_t, 32> master;
  master.fill(fill);
  // A sealed box carries an ephemeral public key and a tag beside the message, 48 bytes, so a
  // 32-byte master key needs 80.
  std::vector<uint8_t> sealed(crypto_box_SEALBYTES + master.size());
  // Sealing needs only the recipient's public key and draws a fresh ephemeral key, so two wraps of
  // one master key differ; compare what they open to, not the wrapped text.
  crypto_box_seal(sealed.data(), master.data(), master.size(), to.public_key().data());
  return norv::text::base64_encode(sealed);
}

SpaceMember member(const norv::json::Uuid& id, std::string email, std::optional<std::string> name) {
  SpaceMember m;
  m.account_id = {id};
  m.email = std::move(email);
  m.display_name = std::move(name);
  return m;
}

class OpenSpace : public EngineTest {
 protected:
  norv::identity::IdentityKeys me = identity_of(5);
  // The current epoch 3 has its key in `wrapped`, and the older epoch 2 has its own in `keys`. The
  // owner has no display name and is not among the members, so the owner's label must come from
  // the address.
  SpaceListing listing() {
    SpaceListing l;
    l.id = {kSpaceId};
    l.name = "Team";
    l.owner = {{kOwner}, "owner@example.org", std::nullopt};
    l.epoch = 3;
    l.wrapped = wrap_for(me, 3);
    l.keys = {SpaceKey{2, wrap_for(me, 2)}};
    l.members = {member(kAda, "ada@example.org", std::string("Ada"))};
    return l;
  }
  scope::Mounted mounted(const std::string& folder) {
    scope::Mounted m;
    m.entry.vault_id = kSpaceId;
    m.entry.prefix = folder;
    m.mount = scope::Mount{folder};
    return m;
  }
  std::unique_ptr<Engine<EpochKeys>> open_space(const SpaceListing& l, const std::string& folder = "team") {
    // Opened once and kept, so a second open_space in the same test works on the same vault and
    // the state already saved under it.
    if (!vault) vault = norv::Vault::open_with(dir.path);
    return open_space_engine(vault, test_config(), me, mounted(folder), l, [this](const SyncEvent& e) {
      events.push_back(e.message);
    });
  }
  // Holds message texts only and hides the `events` that RunLoop fills with whole SyncEvents. The
  // engine's callback points into this fixture, so the engine must not outlive it.
  std::vector<std::string> events;
};

TEST_F(OpenSpace, KeysSettingsStateAndLabelsComeFromTheListing) {
  auto e = open_space(listing());
  EXPECT_EQ(e->current_epoch(), 3u);
  EXPECT_EQ(e->config.vault_id, kSpaceId) << "the space's id, not the vault's";
  EXPECT_EQ(e->config.server, test_config().server);
  EXPECT_TRUE(e->is_space());
  // Each epoch's keys are the ones its wrapped master key holds.
  for (uint8_t epoch : {2, 3}) {
    // Sealing with the test keys and opening with the engine's shows that both hold the same key,
    // and would fail if epochs 2 and 3 were swapped.
    auto sealed = norv::crypto::seal_name(test_keys(epoch), "n.md");
    EXPECT_EQ(norv::crypto::open_name(e->keys_for_epoch(epoch), sealed), "n.md") << int(epoch);
  }
  // No test code saves the state; opening the space has itself written the mount to disk.
  EXPECT_EQ(state::State::load_space(dir.path, kSpaceId).mount, "team");
  std::map<norv::json::Uuid, std::string> labels{{kAda, "Ada"}, {kOwner, "owner@example.org"}};
  EXPECT_EQ(e->pull_side.labels, labels);
  ASSERT_TRUE(e->on_event);
  e->emit(EventLevel::Info, "hello");
  EXPECT_EQ(events, std::vector<std::string>{"hello"});
}

TEST_F(OpenSpace, FailuresAreCoreErrorsAndBuildNoEngine) {
  auto other = identity_of(9);
  struct Case {
    const char* what;
    std::function<void(SpaceListing&)> change;
    std::string folder;
    std::string message;
  };
  // The first case spoils only epoch 2, so one bad older key is enough to refuse the space. The
  // second leaves epoch 2 usable but removes the key for epoch 3.
  std::vector<Case> cases = {
      {"a key wrapped for another identity", [&](SpaceListing& l) { l.keys[0].wrapped = wrap_for(other, 2); }, "team",
       "invalid wrapped space key: it is not addressed to this identity, or was altered"},
      {"no key for the current epoch", [](SpaceListing& l) { l.wrapped.reset(); }, "team",
       "invalid sync: this device holds no key for epoch 3 of this shared space yet"},
      {"a mount that moved", [](SpaceListing&) {}, "elsewhere",
       "invalid sync: this shared space moved from `team` to `elsewhere` and its files have not followed yet"},
  };
  // The last case depends on this: without a recorded folder, "elsewhere" would have nothing to
  // differ from.
  open_space(listing());  // records the mount at "team"
  for (const auto& c : cases) {
    SpaceListing l = listing();
    c.change(l);
    try {
      open_space(l, c.folder);
      ADD_FAILURE() << c.what;
    } catch (const norv::Error& e) {
      // The whole message is compared, so a case that fails for some other reason does not pass.
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  // The refused move must leave the recorded folder as it was.
  EXPECT_EQ(state::State::load_space(dir.path, kSpaceId).mount, "team");
}

TEST(MemberLabels, LaterMembersWinAndTheOwnerIsAddedOnce) {
  struct Case {
    const char* what;
    std::vector<SpaceMember> members;
    std::optional<std::string> owner_name;
    std::map<norv::json::Uuid, std::string> labels;
  };
  // Member names are expected trimmed (" A. " gives "A."), while the owner's keeps its spaces; in
  // both, a name of nothing but whitespace gives way to the address.
  std::vector<Case> cases = {
      {"owner by display name", {}, std::string("  Olga "), {{kOwner, "  Olga "}}},
      {"owner with a blank name", {}, std::string(" \t"), {{kOwner, "owner@example.org"}}},
      {"the later member with an id wins",
       {member(kAda, "ada@example.org", std::string("Ada")), member(kAda, "ada@example.org", std::string(" A. "))},
       std::nullopt,
       {{kAda, "A."}, {kOwner, "owner@example.org"}}},
      {"a member with a blank name shows the address",
       {member(kAda, "ada@example.org", std::string("  "))},
       std::string("Olga"),
       {{kAda, "ada@example.org"}, {kOwner, "Olga"}}},
      {"an owner who is a member keeps the member label",
       {member(kOwner, "owner@example.org", std::string("Boss"))},
       std::string("Olga"),
       {{kOwner, "Boss"}}},
  };
  for (const auto& c : cases) {
    SpaceListing l;
    l.owner = {{kOwner}, "owner@example.org", c.owner_name};
    l.members = c.members;
    EXPECT_EQ(member_labels(l), c.labels) << c.what;
  }
}

TEST(ListingEpochs, KeysAndTheWrappedCurrentEpochSortedOnce) {
  SpaceListing l;
  l.epoch = 2;
  // Epoch 3 comes twice and out of order, so 3, 1, 3 must give 1, 3. The key texts are not real
  // wraps: only the epoch numbers count here.
  l.keys = {SpaceKey{3, "x"}, SpaceKey{1, "y"}, SpaceKey{3, "z"}};
  EXPECT_EQ(listing_epochs(l), (std::vector<uint32_t>{1, 3})) << "no wrapped key: the current epoch is not given";
  // Once a wrapped key is present, epoch 2 must land between 1 and 3 rather than at the end.
  l.wrapped = "w";
  EXPECT_EQ(listing_epochs(l), (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace enginetest
