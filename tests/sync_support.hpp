// The sync whole-binary tests' common ground: one enrolled vault identity, the environment that
// reaches the stand-in sync server, and a bounded wait for an outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"

namespace norv::e2e::sync_support {

inline const char* kVaultId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
inline const char* kSalt = "00112233445566778899aabbccddeeff";
inline const char* kPassword = "correct horse battery staple";

// A vault enrolled against the stand-in; a blob wait other than the default when given.
inline void enrol(const TestVault& v, const std::string& server, const std::string& device, uint64_t blob_wait_ms = 0) {
  v.put(".norv/sync/config.json",
        std::string("{\n  \"server\": \"") + server + "\",\n  \"vault_id\": \"" + kVaultId + "\",\n  \"salt\": \"" + kSalt +
            "\",\n  \"device_name\": \"" + device + "\",\n  \"poll_ms\": 300" +
            (blob_wait_ms ? ",\n  \"blob_wait_ms\": " + std::to_string(blob_wait_ms) : std::string()) + "\n}\n");
}

inline std::map<std::string, std::string> sync_env(const norv::fakes::sync::FakeSyncProcess& fake,
                                                   const std::string& token = "good-token") {
  return {{"NORV_SYNC_TOKEN", token}, {"NORV_SYNC_PASSWORD", kPassword}, {"SSL_CERT_FILE", fake.ca()}};
}

inline Run run_in(const TestVault& v, const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  return run_norv(args, in_dir(v.dir.str(), std::move(env)));
}

// A test with a stand-in of its own, and one-cycle runs against it that must succeed.
class FakeSyncTest : public ::testing::Test {
 protected:
  TempDir tls;
  std::unique_ptr<norv::fakes::sync::FakeSyncProcess> fake;
  void SetUp() override {
    fake = std::make_unique<norv::fakes::sync::FakeSyncProcess>(
        std::vector<std::string>{"--tls-dir", tls.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(fake->started()) << fake->stderr_text();
  }
  norv::e2e::Run once(const TestVault& v) {
    auto r = run_in(v, {"sync", "start", "--once"}, sync_env(*fake));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }
};

// The vault's own files (not .norv/) with their contents.
inline std::map<std::string, std::string> tree(const TestVault& v) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(v.dir.path); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), v.dir.path).string();
    if (rel.rfind(".norv", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = v.get(rel);
  }
  return out;
}

inline std::string dump(const std::map<std::string, std::string>& t) {
  std::string s;
  for (const auto& [p, c] : t) s += p + " = " + c;
  return s;
}

// Waits until `done` holds or the limit passes; the caller checks the result.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace norv::e2e::sync_support
