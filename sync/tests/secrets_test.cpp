// Nothing the sync files write under the vault holds a secret: not the token, the password or
// the identity key, nor the keys derived from them, in raw, hex or base64 form.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/crypto/keys.hpp"
#include "core/text/base64.hpp"
#include "proto/hex.hpp"
#include "sync/config.hpp"
#include "sync/enrol.hpp"
#include "sync/lease.hpp"
#include "sync/state.hpp"
#include "sync/tests/support.hpp"

namespace fs = std::filesystem;
using namespace norv::sync;

namespace {

void add_forms(std::vector<std::string>& needles, std::span<const uint8_t> bytes) {
  needles.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  needles.push_back(norv::proto::hex(bytes));
  needles.push_back(norv::text::base64_encode(bytes));
}

}  // namespace

TEST(Secrets, NothingWrittenUnderTheVaultHoldsThem) {
  synctest::TempDir t;
  const std::string token = "tok-4f1e9c2a7b", password = "correct horse battery staple";
  std::array<uint8_t, 64> id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(0xa5 ^ (i * 37));
  const std::string identity = norv::text::base64_encode(id);
  ::setenv("NORV_SYNC_TOKEN", token.c_str(), 1);
  ::setenv("NORV_SYNC_PASSWORD", password.c_str(), 1);
  ::setenv("NORV_IDENTITY_KEY", identity.c_str(), 1);

  auto creds = config::Credentials::resolve(std::nullopt, std::nullopt);
  ASSERT_TRUE(config::Credentials::identity(std::nullopt));
  auto material = enrol::new_vault_material(creds.password);
  enrol::write_config(t.path, "wss://host/v1/sync", state::new_uuid_v7(), material.salt, "Desk");
  state::State s = state::State::load_space(t.path, std::nullopt);
  s.save(t.path);
  state::record_error_in(t.path, std::nullopt, "commit refused (x): y");
  {
    auto keeper = state::LeaseKeeper::acquire(t.path, s.device_id);
    keeper->link().set_connected(true);
    state::request_stop(t.path);
    std::vector<std::string> needles = {token, password, identity};
    add_forms(needles, id);
    add_forms(needles, std::span<const uint8_t>(id.data(), 32));
    auto salt = enrol::parse_salt(material.salt);
    auto master = norv::crypto::master_key(password, salt);
    add_forms(needles, master.view<32>(0));
    auto keys = norv::crypto::derive(password, salt);
    for (auto k : {keys.content(), keys.path(), keys.name(), keys.id()}) add_forms(needles, k);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(t.path)) {
      if (!e.is_regular_file()) continue;
      ++files;
      std::string bytes = synctest::read_file(e.path());
      for (const auto& n : needles) EXPECT_EQ(bytes.find(n), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 5u);  // config, .gitignore, state, runner, stop
  }
  ::unsetenv("NORV_SYNC_TOKEN");
  ::unsetenv("NORV_SYNC_PASSWORD");
  ::unsetenv("NORV_IDENTITY_KEY");
}
