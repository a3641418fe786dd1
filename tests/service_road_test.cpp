// The whole road a user takes through the hosted service, with norv_fake_service_server as the
// service: accounts signed up and in, a vault created and enrolled on a second device and
// synced both ways, a shared space of one account mounted on the other account's device and
// synced both ways, and a site published and read back. Every request goes to the one origin
// the stand-in prints; no secret a run was given shows in what it printed.
#include <sodium.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>

#include "core/identity/keys.hpp"
#include "core/text/base64.hpp"
#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"

namespace norv::e2e {
namespace {

using fakes::sync::FakeSyncProcess;
using Env = std::map<std::string, std::string>;

const char* kSpace = "0190a1b2-c3d4-7e5f-8a9b-00000000beef";
const char* kVaultPassword = "correct horse battery staple";

struct Person {
  std::string email, password;
  std::array<uint8_t, 64> identity{};
  std::string account_id, session, device_token;
  std::string identity_text() const { return text::base64_encode(identity); }
};

// The space's master key of epoch 1 sealed for a member's identity, as the owner's app does.
std::string wrap_for(const Person& p, const std::array<uint8_t, 32>& master) {
  auto id = identity::IdentityKeys::from_secret(std::span<const uint8_t, 64>(p.identity));
  std::vector<uint8_t> sealed(crypto_box_SEALBYTES + master.size());
  crypto_box_seal(sealed.data(), master.data(), master.size(), id.public_key().data());
  return text::base64_encode(sealed);
}

class ServiceRoad : public ::testing::Test {
 protected:
  TempDir tls;
  std::unique_ptr<FakeSyncProcess> service;
  std::string origin, ca;
  std::vector<std::string> secrets;
  std::vector<e2e::Run> runs;

  void SetUp() override {
    service = std::make_unique<FakeSyncProcess>(std::vector<std::string>{"--tls-dir", tls.str(), "--lifetime", "600"},
                                                fakes::sync::fake_service_bin());
    ASSERT_TRUE(service->started()) << service->stderr_text();
    origin = service->hello().value("origin", "");
    ca = service->ca();
  }

  e2e::Run norv(const TestVault& v, const std::vector<std::string>& args, Env env = {}, const std::string& stdin_text = "") {
    RunOptions o = in_dir(v.dir.str(), std::move(env));
    o.env["SSL_CERT_FILE"] = ca;
    if (!stdin_text.empty()) {
      v.put(".norv/stdin", stdin_text);
      o.stdin_path = v.dir.str(".norv/stdin");
    }
    e2e::Run r = run_norv(args, o);
    if (!stdin_text.empty()) std::filesystem::remove(v.dir.str(".norv/stdin"));
    runs.push_back(r);
    return r;
  }
  static nlohmann::json json_of(const e2e::Run& r) {
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded()) ADD_FAILURE() << "not JSON: " << r.out << r.err;
    return j;
  }

  // Signs up, signs in again and mints the device token sync and publishing use.
  void sign_up(const TestVault& v, Person& p) {
    e2e::Run up = norv(v, {"--json", "auth", "signup", "--server", origin, "--email", p.email}, {}, p.password);
    ASSERT_EQ(up.status, 0) << up.err;
    e2e::Run in = norv(v, {"--json", "auth", "login", "--server", origin, "--email", p.email}, {}, p.password);
    ASSERT_EQ(in.status, 0) << in.err;
    auto j = json_of(in);
    p.session = j["token"];
    p.account_id = j["account_id"];
    EXPECT_EQ(json_of(up)["account_id"], p.account_id);
    e2e::Run who = norv(v, {"--json", "auth", "whoami", "--server", origin}, {{"NORV_ACCOUNT_TOKEN", p.session}});
    ASSERT_EQ(who.status, 0) << who.err;
    EXPECT_EQ(json_of(who)["email"], p.email);
    e2e::Run dev = norv(v, {"--json", "auth", "device-token", "--server", origin, "--name", "desk"},
                   {{"NORV_ACCOUNT_TOKEN", p.session}});
    ASSERT_EQ(dev.status, 0) << dev.err;
    p.device_token = json_of(dev)["token"];
    for (const std::string* s : {&p.password, &p.session, &p.device_token}) secrets.push_back(*s);
  }

  Env sync_env(const Person& p) const {
    return {{"NORV_ACCOUNT_TOKEN", p.session},
            {"NORV_SYNC_TOKEN", p.device_token},
            {"NORV_SYNC_PASSWORD", kVaultPassword},
            {"NORV_IDENTITY_KEY", p.identity_text()}};
  }
  // One cycle of the vault and its mounted spaces.
  nlohmann::json once(const TestVault& v, const Person& p) {
    e2e::Run r = norv(v, {"--json", "sync", "start", "--once"}, sync_env(p));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    // Standard output holds the summary object alone; the events went to standard error.
    return r.status == 0 ? json_of(r) : nlohmann::json();
  }

  void TearDown() override {
    for (const auto& r : runs)
      for (const auto& s : secrets) {
        EXPECT_EQ(r.err.find(s), std::string::npos) << "a secret on standard error: " << r.err;
        if (r.status != 0) {
          EXPECT_EQ(r.out.find(s), std::string::npos) << "a secret in an error: " << r.out;
        }
      }
    EXPECT_EQ(service->finish(), 0) << service->stderr_text();
  }
};

TEST_F(ServiceRoad, AccountsVaultsSpacesAndASite) {
  secrets.push_back(kVaultPassword);
  Person ada{"ada@example.org", "ada's long password", {}, {}, {}, {}};
  Person bob{"bob@example.org", "bob's long password", {}, {}, {}, {}};
  for (size_t i = 0; i < 64; ++i) {
    ada.identity[i] = uint8_t(0x11 + i);
    bob.identity[i] = uint8_t(0x99 ^ (i * 7));
  }
  using Files = std::vector<std::pair<std::string, std::string>>;
  TestVault desk(Files{{"road.md", "# Road\n"}}), laptop(Files{}), bobs(Files{});
  ASSERT_NO_FATAL_FAILURE(sign_up(desk, ada));
  ASSERT_NO_FATAL_FAILURE(sign_up(bobs, bob));
  ASSERT_NE(ada.account_id, bob.account_id);

  // The vault is made on the account; the second device finds its salt in the account's list.
  e2e::Run made = norv(desk, {"--json", "sync", "create-vault", "--server", origin, "--name", "Notes", "--yes"},
                  {{"NORV_ACCOUNT_TOKEN", ada.session}, {"NORV_SYNC_PASSWORD", kVaultPassword}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string vault_id = json_of(made)["vault_id"];
  EXPECT_EQ(json_of(made)["server"], "wss://" + origin.substr(8) + "/v1/sync");
  e2e::Run enrolled = norv(laptop, {"--json", "sync", "enrol", "--server", origin, "--vault-id", vault_id},
                      {{"NORV_ACCOUNT_TOKEN", ada.session}});
  ASSERT_EQ(enrolled.status, 0) << enrolled.err;
  EXPECT_EQ(json_of(enrolled)["salt"], json_of(made)["salt"]);

  // Both ways between Ada's two devices.
  EXPECT_EQ(once(desk, ada)["pushed"], 1);
  once(laptop, ada);
  EXPECT_EQ(laptop.get("road.md"), "# Road\n");
  laptop.put("from-laptop.md", "# Laptop\n");
  EXPECT_EQ(once(laptop, ada)["pushed"], 1);
  once(desk, ada);
  EXPECT_EQ(desk.get("from-laptop.md"), "# Laptop\n");

  // Another account's token is refused by the sync endpoint for Ada's vault.
  Env stranger = sync_env(bob);
  e2e::Run refused = norv(laptop, {"sync", "start", "--once"}, stranger);
  EXPECT_NE(refused.status, 0) << refused.out;

  // Ada shares a space with Bob; each mounts it where they like and it syncs both ways.
  std::array<uint8_t, 32> master;
  master.fill(0x5a);
  nlohmann::json space = {{"id", kSpace},
                          {"name", "Team"},
                          {"owner", ada.email},
                          {"members",
                           {{{"email", ada.email}, {"role", "owner"}, {"wrapped", wrap_for(ada, master)}},
                            {{"email", bob.email}, {"role", "editor"}, {"wrapped", wrap_for(bob, master)}}}}};
  ASSERT_EQ(service->command("seed " + nlohmann::json{{"shared_spaces", {space}}}.dump()).value("ok", false), true);
  auto registry = [](const std::string& prefix) {
    return std::string(R"({"version": 1, "spaces": [{"vault_id": ")") + kSpace + R"(", "prefix": ")" + prefix +
           R"(", "name": "Team"}]})";
  };
  desk.put(".norv/users/" + ada.account_id + "/spaces.json", registry("team"));
  bobs.put(".norv/users/" + bob.account_id + "/spaces.json", registry("shared"));
  e2e::Run bob_vault = norv(bobs, {"--json", "sync", "create-vault", "--server", origin, "--name", "Bob's", "--yes"},
                       {{"NORV_ACCOUNT_TOKEN", bob.session}, {"NORV_SYNC_PASSWORD", kVaultPassword}});
  ASSERT_EQ(bob_vault.status, 0) << bob_vault.err;

  desk.put("team/plan.md", "# Plan\n");
  auto d = once(desk, ada);
  ASSERT_EQ(d["spaces"].size(), 1u) << d;
  EXPECT_EQ(d["spaces"][0]["pushed"], 1) << d;
  auto b = once(bobs, bob);
  ASSERT_EQ(b["spaces"].size(), 1u) << b;
  EXPECT_FALSE(b["spaces"][0].contains("error")) << b;
  EXPECT_EQ(bobs.get("shared/plan.md"), "# Plan\n");
  bobs.put("shared/plan.md", "# Plan\n\nBob agrees.\n");
  EXPECT_EQ(once(bobs, bob)["spaces"][0]["pushed"], 1);
  once(desk, ada);
  EXPECT_EQ(desk.get("team/plan.md"), "# Plan\n\nBob agrees.\n");
  // Ada's registry travelled to her laptop with the vault, so the laptop mounts the space too
  // and gets the note from the space.
  once(laptop, ada);
  auto l = once(laptop, ada);
  EXPECT_EQ(l["spaces"].size(), 1u) << l;
  EXPECT_EQ(laptop.get("team/plan.md"), "# Plan\n\nBob agrees.\n");

  // A site on Ada's account, published with her device token and read back from the origin.
  e2e::Run site = norv(desk, {"--json", "publish", "create-site", "--server", origin, "--workspace", "road"},
                  {{"NORV_ACCOUNT_TOKEN", ada.session}});
  ASSERT_EQ(site.status, 0) << site.err;
  desk.put("site/hello.md", "# Welcome\n\nThe road goes on.\n");
  Env publish = {{"NORV_PUBLISH_TOKEN", ada.device_token}};
  e2e::Run pushed = norv(desk, {"--json", "publish", "folder", "site"}, publish);
  ASSERT_EQ(pushed.status, 0) << pushed.err;
  e2e::Run status = norv(desk, {"--json", "publish", "status"}, publish);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(json_of(status)["live_version"], 1) << status.out;
  std::string page = shell("curl -s --noproxy '*' --cacert " + ca + " " + origin + "/road/hello");
  EXPECT_NE(page.find("The road goes on."), std::string::npos) << page;
  e2e::Run views = norv(desk, {"--json", "publish", "views"}, publish);
  EXPECT_EQ(views.status, 0) << views.err;
  e2e::Run domain = norv(desk, {"--json", "publish", "domain", "add", "docs.example.com"}, publish);
  ASSERT_EQ(domain.status, 0) << domain.err;
  EXPECT_EQ(json_of(domain)["domain"]["hostname"], "docs.example.com");
  desk.put("site/hello.md", "# Welcome\n\nA second version.\n");
  ASSERT_EQ(norv(desk, {"publish", "push"}, publish).status, 0);
  e2e::Run back = norv(desk, {"--json", "publish", "rollback", "1"}, publish);
  ASSERT_EQ(back.status, 0) << back.err;
  page = shell("curl -s --noproxy '*' --cacert " + ca + " " + origin + "/road/hello");
  EXPECT_NE(page.find("The road goes on."), std::string::npos) << page;
  // Bob's token is no key to Ada's site.
  EXPECT_NE(norv(desk, {"publish", "status"}, {{"NORV_PUBLISH_TOKEN", bob.device_token}}).status, 0);
}

// The program ends by itself once whoever started it is gone, and refuses a start it cannot make.
TEST(ServiceProgram, EndsWithItsInputAndRefusesBadArguments) {
  TempDir tls;
  FakeSyncProcess running({"--tls-dir", tls.str()}, fakes::sync::fake_service_bin());
  ASSERT_TRUE(running.started()) << running.stderr_text();
  EXPECT_EQ(running.command("journal").value("ok", false), true);
  EXPECT_EQ(running.command("seed {not json").value("ok", true), false);
  EXPECT_EQ(running.command("nonsense").value("ok", true), false);
  EXPECT_EQ(running.finish(), 0);
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--tls-dir", tls.str(), "--lifetime", "0"},
                                                                {"--tls-dir", tls.str(), "--bogus"}}) {
    FakeSyncProcess refused(args, fakes::sync::fake_service_bin());
    EXPECT_FALSE(refused.started());
    EXPECT_EQ(refused.finish(), 2) << refused.stderr_text();
  }
}

}  // namespace
}  // namespace norv::e2e
