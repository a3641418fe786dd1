// Setting a vault up for sync against the stand-in service: create-vault (statement, the
// confirmation at a terminal, where the password comes from, the salt the service echoes),
// enrol with the salt given or looked up, and key-hash. No secret ever reaches an output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <vector>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support.hpp"
#include "tests/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using norv::e2e::TestVault;
using Result = norv::e2e::Run;

// Seeded as the account's token in the service and handed to norv in NORV_ACCOUNT_TOKEN. It and
// the two passwords below are distinct strings, so a search of the output tells which one leaked.
const std::string kToken = "acct-token-7f3e9b";
const std::string kPiped = "piped-vault-password-c41d";
// Given alongside the piped password, or alongside a password file, to show which source wins.
const std::string kEnvPassword = "env-vault-password-9a0b";

class SyncSetup : public ::testing::Test {
 protected:
  // Shared by the whole suite, so the certificate authority is made once. The optional lets
  // TearDownTestSuite remove the folder at a set moment instead of at program exit.
  static inline std::optional<norv::test_support::TempDir> tmp;
  static inline fs::path dir;
  static inline norv::fakes::sync::TestCa ca;
  static void SetUpTestSuite() {
    tmp.emplace(norv::test_support::TempDirOptions{.prefix = "norv-sync-setup", .pid_name = true});
    dir = tmp->path();
    ca = norv::fakes::sync::make_test_ca(dir / "ca");
  }
  static void TearDownTestSuite() { tmp.reset(); }

  void SetUp() override { start("echo"); }

  // Replaces the service with a fresh one, whose journal and account start anew. SetUp has already
  // started one in "echo" mode. A test that calls this again must read origin() afterwards, not
  // keep an earlier value.
  void start(const std::string& salt_mode) {
    // The old server goes first. Assigning over it would keep it alive until the new one had been
    // built.
    service.reset();
    norv::fakes::service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    service = std::make_unique<norv::fakes::service::Server>(o);
    // The token and the mode are spliced into the JSON unescaped, so neither may hold a quote or a
    // backslash.
    service->seed(R"({"accounts":[{"email":"a@example.com","password":"x","token":")" + kToken +
                  R"("}],"salt_mode":")" + salt_mode + R"("})");
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {{"SSL_CERT_FILE", ca.ca_pem}, {"NORV_ACCOUNT_TOKEN", kToken}};
    // Assignment, not insert, so that a test's value replaces the default: a row passing
    // NORV_ACCOUNT_TOKEN as "" runs without a usable token.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Runs norv in the vault's folder with the suite's certificate and token. A non-empty stdin_text
  // reaches it as a file, .stdin, written into that same folder; an empty one leaves the standard
  // input of in_dir as it is.
  Result run(const TestVault& v, const std::vector<std::string>& args, std::map<std::string, std::string> extra = {},
             const std::string& stdin_text = "") {
    auto o = norv::e2e::in_dir(v.dir.str(), env(std::move(extra)));
    if (!stdin_text.empty()) {
      o.stdin_path = v.dir.str(".stdin");
      norv::e2e::put(v.dir, ".stdin", stdin_text);
    }
    Result r = norv::e2e::run_norv(args, o);
    // gtest builds a new fixture for each test, so this gathers the output of one test's runs
    // only. A run that bypasses this method has to add its own output.
    seen += r.out + r.err;
    return r;
  }

  // Counts requests of any method whose target begins with /v1/vaults, since the service started
  // or its journal was last cleared. rfind with position 0 is a prefix test.
  size_t vault_requests() const {
    size_t n = 0;
    for (const auto& e : service->journal())
      if (e.target.rfind("/v1/vaults", 0) == 0) ++n;
    return n;
  }

  // Everything every run printed, for the test that no secret appears anywhere.
  std::string seen;
  std::unique_ptr<norv::fakes::service::Server> service;
};

// The rest of the line that starts with `label`, or "" when no line does. In "created
// Notes\nvault_id  abc\n" the label "vault_id  " is found with its newline at 13, so `at` moves to
// 14, then past the ten characters of the label to 24, and "abc" is returned. On a last line
// without a newline, substr stops at the end of the text.
std::string line_value(const std::string& out, const std::string& label) {
  auto at = out.find("\n" + label);
  // The first line has no newline before it, so the label is also tried at position 0. The else
  // below belongs to this if: it steps over the newline that the search matched.
  if (at == std::string::npos) at = out.rfind(label, 0) == 0 ? 0 : std::string::npos;
  else ++at;
  if (at == std::string::npos) return "";
  at += label.size();
  return out.substr(at, out.find('\n', at) - at);
}

// Names the vault `Notes`, so it fits only runs that create a vault of that name.
const char* kStatementStart = "The vault password for `Notes` cannot be reset by anyone, including us.\n\n";

TEST_F(SyncSetup, CreateVaultUsesThePipedPasswordAndEnrolsASecondDevice) {
  TestVault first({});
  // Both password sources are set, and the key hash compared below shows that the pipe wins. The
  // name carries blanks to show that it is trimmed.
  Result r = run(first, {"sync", "create-vault", "--server", service->origin(), "--name", "  Notes ", "--yes",
                         "--device-name", "laptop"},
                 {{"NORV_SYNC_PASSWORD", kEnvPassword}}, kPiped + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind(kStatementStart, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Your account password is a different password and can be reset by mail.\n\n"),
            std::string::npos);
  const std::string id = line_value(r.out, "vault_id  ");
  const std::string salt = line_value(r.out, "salt      ");
  const std::string sync_url = "wss://127.0.0.1:" + std::to_string(service->port()) + "/v1/sync";
  // The length of a UUID written with hyphens. It stops the test here because an empty id would be
  // found in any text, and the searches below would then prove nothing.
  ASSERT_EQ(id.size(), 36u) << r.out;
  EXPECT_EQ(r.out, "created Notes on " + service->origin() + "\nvault_id  " + id + "\nsalt      " + salt +
                       "\nserver    " + sync_url +
                       "\nwrote .norv/sync/config.json\n\nThis device is enrolled. To sync:\n"
                       "  NORV_SYNC_TOKEN=<token> NORV_SYNC_PASSWORD=<vault password> norv sync start\n\n"
                       "For a second device, that salt is not optional and not secret — it is how a\n"
                       "second device derives the same keys from the same password:\n"
                       "  norv sync enrol --server " + service->origin() + " --vault-id " + id + "\n");
  std::string config = first.get(".norv/sync/config.json");
  EXPECT_NE(config.find(sync_url), std::string::npos) << config;
  EXPECT_NE(config.find(id), std::string::npos) << config;
  EXPECT_NE(config.find("laptop"), std::string::npos) << config;

  // The key hash the service got is the piped password's, not the environment's.
  std::string body;
  for (const auto& e : service->journal())
    if (e.method == "POST" && e.target == "/v1/vaults") body = e.body;
  // key-hash takes its password from the environment, so the piped one is put there. The same
  // password and salt must give the hash that was registered, which also shows that the newline
  // ending the piped text is not part of the password.
  Result piped = run(first, {"--json", "sync", "key-hash", "--salt", salt}, {{"NORV_SYNC_PASSWORD", kPiped}});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // 13 is the length of the searched text, from the quote before key_hash to the one that opens
  // the value; 64 is the length of the hash in hex.
  std::string hash = piped.out.substr(piped.out.find("\"key_hash\": \"") + 13, 64);
  EXPECT_NE(body.find(hash), std::string::npos) << body;
  EXPECT_NE(body.find("\"name\": \"Notes\""), std::string::npos) << "the name is sent trimmed: " << body;

  // A second device looks the salt up in the account's vault list.
  TestVault second({});
  // No --salt here, so the account token from env() is what lets the command find it.
  r = run(second, {"sync", "enrol", "--server", sync_url, "--vault-id", id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote .norv/sync/config.json\nserver    " + sync_url + "\nvault_id  " + id + "\nsalt      " + salt +
                       " (the account's vault list)\n\n"
                       "Use the same vault password the vault was created with — a different one\n"
                       "derives different keys and the server refuses the connection as a mismatch.\n"
                       "  NORV_SYNC_TOKEN=<token> NORV_SYNC_PASSWORD=<vault password> norv sync start\n");
  r = run(second, {"--json", "sync", "enrol", "--server", sync_url, "--vault-id", id, "--salt", salt});
  EXPECT_EQ(r.out, "{\n  \"config\": \".norv/sync/config.json\",\n  \"ok\": true,\n  \"salt\": \"" + salt +
                       "\",\n  \"server\": \"" + sync_url + "\",\n  \"vault_id\": \"" + id + "\"\n}\n")
      << "enrolling again into the same vault replaces the configuration";

  // Enrolling over another vault's configuration is refused and changes nothing.
  std::string before = second.get(".norv/sync/config.json");
  const std::string other = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // The salt is passed so that no lookup is needed: the refusal then comes from the existing
  // configuration and not from the account having no such vault.
  r = run(second, {"sync", "enrol", "--server", sync_url, "--vault-id", other, "--salt", salt});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norv: invalid sync: this vault is enrolled against remote vault " + id + " — enrolling it into " +
                       other +
                       " would run that vault's sync state against another one. Delete .norv/sync/config.json and "
                       ".norv/sync/state.json first if that is really what you want.\n");
  EXPECT_EQ(second.get(".norv/sync/config.json"), before);

  // The token is searched for as well as the passwords, in what all the runs above printed.
  for (const std::string& secret : {kToken, kPiped, kEnvPassword})
    EXPECT_EQ(seen.find(secret), std::string::npos) << "a secret reached an output: " << secret;
}

TEST_F(SyncSetup, CreateVaultRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> extra_args;
    std::map<std::string, std::string> env;
    std::string stdin_text;
    // A configuration is in the folder before the run.
    bool configured;
    // The statement about the password is printed before the error. The rows show the order of the
    // checks: name, existing enrolment and account token fail ahead of the statement, confirmation
    // and password after it.
    bool statement;
    std::string err;
  };
  const std::string empty_file = (dir / "empty").string();
  // Opening the stream is what creates the file; nothing is written to it.
  std::ofstream(empty_file).flush();
  // Each row breaks one thing and keeps the rest valid. The empty password file comes with a good
  // password in the environment, so the row also shows that a named file does not fall back to it.
  for (const auto& c : std::vector<Case>{
           {"blank name", {"--name", "   ", "--yes"}, {}, kPiped, false, false,
            "norv: invalid name: a vault needs a name: it is what the account's vault list shows and what a second "
            "device picks from\n"},
           {"already enrolled", {"--name", "Notes", "--yes"}, {}, kPiped, true, false,
            "norv: invalid sync: this vault is already enrolled against a remote vault — see `norv sync status`. "
            "Creating another would abandon that one. Delete .norv/sync/config.json first if that is really what "
            "you want.\n"},
           {"a pipe without --yes", {"--name", "Notes"}, {}, kPiped, false, true,
            "norv: invalid confirmation: stdin is not a terminal, so there is nobody here to ask. Re-run with --yes "
            "once the person setting this password has been told it cannot be reset.\n"},
           {"no password anywhere", {"--name", "Notes", "--yes"}, {}, "", false, true,
            "norv: invalid vault password: no vault password. Write it to stdin and close the pipe, pass "
            "--password-file, or set $NORV_SYNC_PASSWORD. It is never taken from argv, which `ps` can read.\n"},
           {"empty password file", {"--name", "Notes", "--yes", "--password-file", empty_file},
            {{"NORV_SYNC_PASSWORD", kEnvPassword}}, "", false, true,
            "norv: invalid vault password: " + empty_file + " is empty\n"},
           {"no account token", {"--name", "Notes", "--yes"}, {{"NORV_ACCOUNT_TOKEN", ""}}, kPiped, false, false,
            "norv: invalid auth: no account token: run `norv auth login` and set $NORV_ACCOUNT_TOKEN to the token it "
            "prints, or pass --token-file\n"},
       }) {
    TestVault v({});
    // An empty object is enough: the command refuses although the file names no vault.
    if (c.configured) v.put(".norv/sync/config.json", "{}");
    // The rows share one service, so each must start its count from zero.
    service->clear_journal();
    std::vector<std::string> args = {"sync", "create-vault", "--server", service->origin()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    Result r = run(v, args, c.env, c.stdin_text);
    EXPECT_EQ(r.status, 1) << c.name;
    std::string statement = c.statement ? std::string(kStatementStart) : "";
    EXPECT_EQ(r.err.rfind(statement, 0), 0u) << c.name << ": " << r.err;
    // The error must end the output. The sizes are compared first because the subtraction would
    // wrap around for a shorter output, and compare would throw on that position.
    EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << c.name << ": " << r.err;
    EXPECT_EQ(vault_requests(), 0u) << c.name << ": nothing is registered";
    // Checks both directions: a refused run neither writes a configuration nor removes the one
    // that was there.
    EXPECT_EQ(fs::exists(v.dir.path / ".norv/sync/config.json"), c.configured) << c.name;
  }
}

// Without --yes and with a pipe for standard input the command ends before it reads the
// password: what was piped is still there for the next reader.
TEST_F(SyncSetup, APipeWithoutYesIsLeftUnread) {
  TestVault v({});
  // norv and cat run one after the other in a subshell on the same pipe, so cat prints whatever
  // norv did not take. This needs a real pipe, which run() does not give, since it feeds input
  // from a file. Error output is dropped so that only the status and the remainder are compared.
  std::string out = norv::e2e::shell("cd '" + v.dir.str() + "' && printf 'left-in-the-pipe' | (env -i PATH=/usr/bin:/bin HOME='" +
                                     v.dir.str() + "' NORV_ACCOUNT_TOKEN='" + kToken + "' " + NORV_BIN +
                                     " sync create-vault --server " + service->origin() +
                                     " --name Notes 2>/dev/null; echo \"rc=$?\"; cat)");
  EXPECT_EQ(out, "rc=1\nleft-in-the-pipe");
  EXPECT_EQ(vault_requests(), 0u);
}

TEST_F(SyncSetup, SaltEcho) {
  struct Case {
    const char* mode;
    bool accepted;
  };
  // The mode decides which salt the service answers with. For "different" it is all zeros, which
  // must be refused: the key hash was derived under another salt, and a second device using the
  // registered one would derive other keys.
  for (const auto& c : {Case{"echo", true}, Case{"upper", true}, Case{"different", false}}) {
    start(c.mode);
    TestVault v({});
    Result r = run(v, {"sync", "create-vault", "--server", service->origin(), "--name", "Notes", "--yes"}, {}, kPiped);
    EXPECT_EQ(r.status, c.accepted ? 0 : 1) << c.mode << r.err;
    // After a mismatch the device must not be left enrolled, even though the service has
    // registered the vault by then.
    EXPECT_EQ(fs::exists(v.dir.path / ".norv/sync/config.json"), c.accepted) << c.mode;
    if (!c.accepted) {
      EXPECT_NE(r.err.find("norv: invalid sync: the server registered this vault under salt "
                           "00000000000000000000000000000000 but the key hash was derived under "),
                std::string::npos)
          << r.err;
    }
  }
}

TEST_F(SyncSetup, EnrolRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Empty for the row about the server address, which is checked by the start of its message
    // only.
    std::string err;
  };
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // The service is seeded with no vaults, so a well-formed id is unknown to the account. The short
  // salt comes without a token, which shows that its length is checked before the token is needed.
  for (const auto& c : std::vector<Case>{
           {"unknown vault", {"--vault-id", id}, {},
            "norv: invalid vault-id: this account has no vault " + id +
                ". `norv auth whoami` lists the ones it does have, with the id to pass here.\n"},
           {"short salt", {"--vault-id", id, "--salt", "abc"}, {{"NORV_ACCOUNT_TOKEN", ""}},
            "norv: invalid salt: a salt is 16 bytes, so 32 hex characters; got 3\n"},
           {"no scheme", {"--vault-id", id, "--salt", "00112233445566778899aabbccddeeff", "--server", "example.com"},
            {}, ""},
       }) {
    TestVault v({});
    std::vector<std::string> args = {"sync", "enrol"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A row that tests the address brings its own --server; the others get the running service.
    if (std::find(args.begin(), args.end(), "--server") == args.end()) {
      args.push_back("--server");
      args.push_back(service->origin());
    }
    Result r = run(v, args, c.env);
    EXPECT_EQ(r.status, 1) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    } else {
      EXPECT_NE(r.err.find("norv: invalid server: `example.com` is not a server address"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(v.dir.path / ".norv/sync/config.json")) << c.name;
  }
}

TEST_F(SyncSetup, KeyHash) {
  TestVault v({});
  auto hash_of = [&](const std::vector<std::string>& args, const std::map<std::string, std::string>& e,
                     const std::string& in = "") {
    std::vector<std::string> a = {"--json", "sync", "key-hash"};
    a.insert(a.end(), args.begin(), args.end());
    return run(v, a, e, in);
  };
  std::map<std::string, std::string> pw = {{"NORV_SYNC_PASSWORD", kEnvPassword}};
  // The two spellings stand for the same 16 bytes, so the whole output must match, salt included;
  // the check below shows that it is printed in lower case.
  Result upper = hash_of({"--salt", "00112233445566778899AABBCCDDEEFF"}, pw);
  Result lower = hash_of({"--salt", "00112233445566778899aabbccddeeff"}, pw);
  ASSERT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, lower.out);
  EXPECT_NE(upper.out.find("\"salt\": \"00112233445566778899aabbccddeeff\"\n}"), std::string::npos) << upper.out;
  Result fresh1 = hash_of({}, pw), fresh2 = hash_of({}, pw);
  EXPECT_NE(fresh1.out, fresh2.out) << "each run without --salt draws a new salt";
  // The only password is on standard input. Unlike create-vault, key-hash must refuse here instead
  // of reading it.
  Result piped = hash_of({}, {}, kPiped);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "norv: invalid sync: no sync credentials: set NORV_SYNC_TOKEN and NORV_SYNC_PASSWORD, or pass "
            "--token-file and --password-file\n")
      << "standard input is never read";
  EXPECT_EQ(seen.find(kEnvPassword), std::string::npos);
}

// The confirmation at a real terminal: `script` gives norv a pseudo-terminal as its standard
// input, fed from the answer piped into `script`.
TEST_F(SyncSetup, ConfirmationAtATerminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script";
  struct Case {
    const char* answer;
    bool with_password;
    std::string want;  // in the terminal's output
    int status;
  };
  const std::string pw_file = (dir / "pw").string();
  std::ofstream(pw_file) << kPiped << "\n";
  // Only the whole word in lower case confirms, with blanks around it ignored. The last row
  // confirms but gives no password, which shows that the question comes before the password is
  // looked for.
  for (const auto& c : {
           Case{"Yes", true, "not confirmed; nothing was created", 1},
           Case{"y", true, "not confirmed; nothing was created", 1},
           Case{"  yes  ", true, "created Notes on ", 0},
           Case{"yes", false, "no vault password. Write it to stdin", 1},
       }) {
    TestVault v({});
    service->clear_journal();
    // This goes between double quotes in the shell line below, so it must hold no double quotes of
    // its own.
    std::string cmd = std::string(NORV_BIN) + " sync create-vault --server " + service->origin() + " --name Notes" +
                      (c.with_password ? " --password-file " + pw_file : "");
    // script's -e passes on the exit status of norv, so rc is norv's own; -q drops script's
    // messages and /dev/null takes its recording. env -i clears the environment, so the
    // certificate and the token are set again by hand.
    std::string shell = "cd '" + v.dir.str() + "' && printf '%s\\n' '" + c.answer + "' | env -i PATH=/usr/bin:/bin HOME='" +
                        v.dir.str() + "' SSL_CERT_FILE='" + ca.ca_pem + "' NORV_ACCOUNT_TOKEN='" + kToken +
                        "' script -qec \"" + cmd + "\" /dev/null; echo \"rc=$?\"";
    std::string out = norv::e2e::shell(shell);
    // The shell does not go through run(), so its output is added here for the search for secrets
    // at the end.
    seen += out;
    EXPECT_NE(out.find("Type `yes` to continue: "), std::string::npos) << c.answer << ": " << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << c.answer << ": " << out;
    // The outer shell prints this line, not the terminal, so it ends in a plain newline.
    EXPECT_NE(out.find("rc=" + std::to_string(c.status) + "\n"), std::string::npos) << c.answer << ": " << out;
    // A confirmed creation makes exactly one request under /v1/vaults; a refused one makes none.
    EXPECT_EQ(vault_requests(), c.status == 0 ? 1u : 0u) << c.answer;
  }
  EXPECT_EQ(seen.find(kPiped), std::string::npos);
  EXPECT_EQ(seen.find(kToken), std::string::npos);
}

}  // namespace
