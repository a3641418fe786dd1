// Nothing the sync files write under the vault holds a secret: not the token, the password or
// the identity key, nor the keys derived from them, in raw, hex or base64 form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/crypto/keys.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"
#include "sync/config.hpp"
#include "sync/enrol.hpp"
#include "sync/keys.hpp"
#include "sync/lease.hpp"
#include "sync/state.hpp"
#include "sync/tests/support.hpp"

namespace fs = std::filesystem;
using namespace norv::sync;

namespace {

void add_forms(std::vector<std::string>& needles, std::span<const uint8_t> bytes) {
  needles.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  needles.push_back(norv::text::hex_lower(bytes));
  needles.push_back(norv::text::base64_encode(bytes));
}

// Every wipe while a test runs: the address, the length and whether the bytes read zero at
// the moment the owner let them go.
struct Wipe {
  const uint8_t* at;
  size_t len;
  bool zero;
};
std::mutex wipes_m;
std::vector<Wipe> wipes;

void record(const uint8_t* p, size_t len) {
  bool zero = true;
  for (size_t i = 0; i < len; ++i) zero = zero && p[i] == 0;
  std::lock_guard lock(wipes_m);
  wipes.push_back({p, len, zero});
}

struct WipeRecorder {
  WipeRecorder() {
    std::lock_guard lock(wipes_m);
    wipes.clear();
    norv::crypto::testing::set_wipe_hook(record);
  }
  ~WipeRecorder() { norv::crypto::testing::set_wipe_hook(nullptr); }
  // The wipes of the `len` bytes at `at`, whatever came between.
  static std::vector<Wipe> of(const uint8_t* at, size_t len) {
    std::lock_guard lock(wipes_m);
    std::vector<Wipe> out;
    for (const auto& w : wipes)
      if (w.at == at && w.len == len) out.push_back(w);
    return out;
  }
  static void clear() {
    std::lock_guard lock(wipes_m);
    wipes.clear();
  }
  static std::vector<Wipe> all() {
    std::lock_guard lock(wipes_m);
    return wipes;
  }
};

}  // namespace

TEST(Secrets, PasswordAndMasterKeyGoOnceTheKeysAreDerived) {
  const std::string password = "correct horse battery staple";
  ::setenv("NORV_SYNC_TOKEN", "tok-4f1e9c2a7b", 1);
  ::setenv("NORV_SYNC_PASSWORD", password.c_str(), 1);
  auto creds = config::Credentials::resolve(std::nullopt, std::nullopt);
  ::unsetenv("NORV_SYNC_TOKEN");
  ::unsetenv("NORV_SYNC_PASSWORD");
  ASSERT_EQ(creds.password.text(), password);
  auto salt = config::parse_salt("000102030405060708090a0b0c0d0e0f");
  const uint8_t* held = creds.password.data();
  const size_t held_len = creds.password.size();

  WipeRecorder rec;
  norv::crypto::VaultKeys keys = keys_from_password(std::move(creds.password), salt);
  // The caller's owner is empty, and the one buffer that held the password was zeroed.
  EXPECT_TRUE(creds.password.empty());
  auto pw = WipeRecorder::of(held, held_len);
  ASSERT_EQ(pw.size(), 1u);
  EXPECT_TRUE(pw[0].zero);
  // The master key (a 32-byte owner) was released before the keys came back: one 32-byte wipe
  // more than the sub-key derivation alone makes, and every wipe left zeros.
  auto count32 = [] {
    size_t n = 0;
    for (const auto& w : WipeRecorder::all()) {
      EXPECT_TRUE(w.zero);
      n += w.len == 32;
    }
    return n;
  };
  const size_t with_master = count32();
  std::array<uint8_t, 32> some{};
  WipeRecorder::clear();
  { norv::crypto::VaultKeys::from_master(some); }
  const size_t derivation_only = count32();
  EXPECT_EQ(with_master, derivation_only + 1);
  auto expected = norv::crypto::derive(password, salt);
  EXPECT_EQ(std::memcmp(keys.id().data(), expected.id().data(), 32), 0);

  // A copy of the keys for a second engine is an owner of its own, wiped when it goes.
  const uint8_t* copy_at = nullptr;
  {
    norv::crypto::VaultKeys second = keys.copy();
    copy_at = second.content().data();
    EXPECT_NE(copy_at, keys.content().data());
    EXPECT_EQ(std::memcmp(second.content().data(), keys.content().data(), 32), 0);
  }
  auto gone = WipeRecorder::of(copy_at, 128);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].zero);
}

TEST(Secrets, StringsAndSharedOwnersAreWiped) {
  WipeRecorder rec;
  // A string that held a secret is zeroed over its whole buffer, its capacity included.
  std::string s(100, 'k');
  s.resize(10);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(s.data());
  const size_t cap = s.capacity();
  norv::crypto::Secret taken = norv::crypto::Secret::taking(s);
  EXPECT_EQ(taken.text(), std::string(10, 'k'));
  EXPECT_TRUE(s.empty());
  auto w = WipeRecorder::of(at, cap);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].zero);

  // A token shared by the engines of one run lives until the last holder drops it.
  const uint8_t* tok = nullptr;
  {
    norv::crypto::SharedSecret first(std::move(taken));
    tok = reinterpret_cast<const uint8_t*>(first.text().data());
    {
      norv::crypto::SharedSecret second = first;
      EXPECT_EQ(second.text(), first.text());
    }
    EXPECT_TRUE(WipeRecorder::of(tok, 10).empty());
  }
  EXPECT_EQ(WipeRecorder::of(tok, 10).size(), 1u);
}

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
  auto material = enrol::new_vault_material(creds.password.text());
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
    auto salt = config::parse_salt(material.salt);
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
