// Tests of the live configuration: edits after open, the migration count and a missing file.
#include <gtest/gtest.h>

#include "core/tests/vaultops/fixture.hpp"
#include "core/vault/config.hpp"

using vaultops_test::TempVault;

// `live_config` reads the file at each call, while `config` keeps what was read at the open. Code
// that must notice a user's edit needs the first.
TEST(LiveConfig, SeesEditsMadeAfterOpen) {
  TempVault t;
  EXPECT_EQ(t.v->live_config().daily_folder, "journal");
  vaultops_test::spit(t.at(".norv/vault.yaml"),
                      std::string(norv::vault::config::kSeedText) + "daily_folder: days\n");
  EXPECT_EQ(t.v->live_config().daily_folder, "days");
  EXPECT_EQ(t.v->config().daily_folder, "journal");  // the snapshot of the open stays
}

TEST(LiveConfig, MigrationCountRoundTripsThroughTheFile) {
  TempVault t;
  EXPECT_EQ(t.v->migrations_applied(), 0u);
  t.v->set_migrations_applied(3);
  EXPECT_EQ(t.v->migrations_applied(), 3u);
  std::string want(norv::vault::config::kSeedText);
  // 13 is the length of `migrations: 0`. Comparing the whole file shows that setting the count
  // changes that value and keeps every other byte, comments included.
  want.replace(want.find("migrations: 0"), 13, "migrations: 3");
  EXPECT_EQ(t.read(".norv/vault.yaml"), want);
}

// A configuration file that vanishes after the open is an error, not a silent return to defaults.
// The migration count is read from the same file and fails too.
TEST(LiveConfig, MissingFileIsAnIoError) {
  TempVault t;
  std::filesystem::remove(t.at(".norv/vault.yaml"));
  try {
    t.v->live_config();
    FAIL() << "expected an error";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.kind(), norv::error::Kind::Io);
  }
  EXPECT_THROW(t.v->migrations_applied(), norv::Error);
}
