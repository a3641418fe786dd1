// The sync error's messages and its conversions to and from the core error.
#include "sync/error.hpp"

#include <gtest/gtest.h>

using norv::proto::cas::Cid;
using norv::sync::error::Error;
using norv::sync::error::Kind;
namespace core = norv::error;

// The link error's kind selects the sync kind and the message prefix, and its text is carried over
// unchanged.
TEST(SyncError, FromLink) {
  using norv::proto::LinkError;
  Error t = Error::from_link(LinkError::transport("connection reset"));
  EXPECT_EQ(t.kind(), Kind::Transport);
  EXPECT_STREQ(t.what(), "sync transport: connection reset");
  Error p = Error::from_link(LinkError::protocol("a signed blob URL must be https"));
  EXPECT_EQ(p.kind(), Kind::Protocol);
  EXPECT_STREQ(p.what(), "sync protocol: a signed blob URL must be https");
}

// Each row checks one factory three ways: its kind, its exact text through message() and what(),
// and its conversion to a core error. The lease rows take the pid to the top of uint32_t and the
// age down to INT64_MIN, so a narrowed pid or a clamped or negated age would change the text.
// Epoch 0 is a real epoch and must be named; only nullopt selects the wording without a number.
TEST(SyncError, DisplayStrings) {
  Cid cid;
  // The message shows the first four bytes, 0a1b2c3d. The fifth is set to 4e so that a longer
  // short form would be noticed.
  cid.bytes[0] = 0x0a, cid.bytes[1] = 0x1b, cid.bytes[2] = 0x2c, cid.bytes[3] = 0x3d, cid.bytes[4] = 0x4e;
  struct Case {
    Error e;
    Kind kind;
    std::string message;
  } cases[] = {
      {Error(core::Error::no_such_file("a.md")), Kind::Core, "no such file in vault: a.md"},
      {Error::transport("connection reset"), Kind::Transport, "sync transport: connection reset"},
      {Error::protocol("unexpected frame"), Kind::Protocol, "sync protocol: unexpected frame"},
      {Error::blob_mismatch(cid), Kind::BlobMismatch, "blob cid:0a1b2c3d does not match the content id that named it"},
      {Error::server("c1", "broken"), Kind::Server, "server error c1: broken"},
      {Error::not_configured(".norv/sync/config.json"), Kind::NotConfigured,
       "sync is not configured for this vault: .norv/sync/config.json is missing"},
      {Error::no_credentials(), Kind::NoCredentials,
       "no sync credentials: set NORV_SYNC_TOKEN and NORV_SYNC_PASSWORD, or pass --token-file and --password-file"},
      {Error::lease_held(17, 0), Kind::LeaseHeld, "another sync runner holds this vault (pid 17, heartbeat 0 ms ago)"},
      {Error::lease_held(4242, -250), Kind::LeaseHeld,
       "another sync runner holds this vault (pid 4242, heartbeat -250 ms ago)"},
      {Error::lease_held(4294967295u, INT64_MIN), Kind::LeaseHeld,
       "another sync runner holds this vault (pid 4294967295, heartbeat -9223372036854775808 ms ago)"},
      {Error::state_unreadable(".norv/sync/state.json", "expected value at line 1 column 1"), Kind::StateUnreadable,
       "sync state .norv/sync/state.json is unreadable: expected value at line 1 column 1"},
      {Error::key_mismatch(), Kind::KeyMismatch, "the vault key does not match the key this vault was registered with"},
      {Error::missing_epoch(3), Kind::MissingEpoch, "this device holds no key for epoch 3 of this shared space yet"},
      {Error::missing_epoch(0), Kind::MissingEpoch, "this device holds no key for epoch 0 of this shared space yet"},
      {Error::missing_epoch(std::nullopt), Kind::MissingEpoch,
       "a blob of this shared space is sealed under a key epoch this device does not hold yet"},
      {Error::key_rotated(), Kind::KeyRotated, "this shared space's key has rotated; the engine needs the new key"},
      {Error::space_moved("Shared/Team", "Work/Team"), Kind::SpaceMoved,
       "this shared space moved from `Shared/Team` to `Work/Team` and its files have not followed yet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.kind(), c.kind) << c.message;
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_STREQ(c.e.what(), c.message.c_str());
    core::Error converted = c.e.to_core();
    // A wrapped core error comes back equal to the one put in, without a prefix.
    if (c.kind == Kind::Core) {
      EXPECT_EQ(converted, *c.e.core());
      EXPECT_EQ(converted.message(), c.message);
    } else {
      // Every other kind collapses into Invalid with the subject "sync", so the kind survives only
      // in the text: "sync transport: connection reset" becomes "invalid sync: sync transport:
      // connection reset".
      EXPECT_EQ(converted.kind(), core::Kind::Invalid);
      EXPECT_EQ(converted.subject(), "sync");
      EXPECT_EQ(converted.message(), "invalid sync: " + c.message);
    }
  }
}

TEST(SyncError, CoreKeepsItsVariant) {
  core::Error io = core::Error::io_errno("/v/.norv/sync/state.json", EACCES);
  // Copy initialisation compiles only while the conversion from a core error stays implicit.
  Error e = io;
  EXPECT_EQ(e.kind(), Kind::Core);
  EXPECT_EQ(e.to_core().kind(), core::Kind::Io);
  // Equality with the original goes further than the kind check above: a conversion that rebuilt
  // an Io error with other contents would pass there and fail here.
  EXPECT_EQ(e.to_core(), io);
}
