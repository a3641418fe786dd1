// The sync configuration file, the device name and the secrets a runner reads.
#include "sync/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sync/error.hpp"
#include "sync/tests/support.hpp"

using namespace norv::sync::config;
using norv::sync::error::Kind;
using synctest::read_file;
using synctest::TempDir;
using synctest::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kSalt = "00112233445566778899aabbccddeeff";
const std::string kVault = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";

// The text of extra goes in raw right after the salt's closing quote, so it must begin with its
// own comma; the salt is not escaped either.
std::string minimal(const std::string& extra = "", const std::string& salt = kSalt) {
  return R"({"server":"https://example.invalid","vault_id":")" + kVault + R"(","salt":")" + salt + "\"" + extra + "}";
}

// Sets or clears an environment variable for one scope.
struct Env {
  std::string name;
  // Empty when the variable was not set before, so that the destructor unsets it again instead of
  // leaving it set to an empty text.
  std::optional<std::string> old;
  Env(std::string n, std::optional<std::string> v) : name(std::move(n)) {
    // Copied before setenv runs, since the pointer getenv returns may not outlive a change to the
    // environment.
    if (const char* o = std::getenv(name.c_str())) old = o;
    if (v) ::setenv(name.c_str(), v->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~Env() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(ConfigFile, DefaultsAndExactBytes) {
  TempDir t;
  // A null device name and an unknown field must both load, and neither may show up in the bytes
  // saved below.
  write_file(config_path(t.path), minimal(R"(,"device_name":null,"colour":[1])"));
  Config c = Config::load(t.path);
  // The vault id is taken from the loaded config itself, so this checks the other members against
  // their defaults; the saved text below is what checks the id.
  EXPECT_EQ(c, (Config{"https://example.invalid", c.vault_id, kSalt}));
  c.save(t.path);
  EXPECT_EQ(read_file(config_path(t.path)),
            "{\n  \"server\": \"https://example.invalid\",\n  \"vault_id\": \"" + kVault + "\",\n  \"salt\": \"" + kSalt +
                "\",\n  \"poll_ms\": 5000,\n  \"max_ops_per_commit\": 512,\n  \"max_commit_bytes\": 33554432,\n"
                "  \"blob_wait_ms\": 30000,\n  \"commit_wait_ms\": 60000,\n  \"wave_ops\": 512,\n"
                "  \"wave_bytes\": 67108864,\n  \"fetch_parallel\": 4\n}");
  EXPECT_EQ(read_file(fs::path(t.path) / ".norv" / "sync" / ".gitignore"), kGitignore);
  // Values other than the defaults show that a save followed by a load keeps them, which the first
  // save could not.
  c.device_name = "Desk";
  c.poll_ms = 7;
  c.save(t.path);
  EXPECT_EQ(Config::load(t.path), c);
}

TEST(ConfigFile, Refusals) {
  struct Case {
    std::string text;
    Kind kind;
    std::string message_start;
  } cases[] = {
      {R"({"server":"s","salt":")" + kSalt + "\"\n}", Kind::StateUnreadable, "missing field `vault_id` at line 2 column 1"},
      {minimal().replace(minimal().find(kVault), kVault.size(), "nope"), Kind::StateUnreadable, "invalid value"},
      {minimal(R"(,"poll_ms":-1)"), Kind::StateUnreadable, "invalid value: integer `-1`"},
      {minimal(R"(,"poll_ms":1.5)"), Kind::StateUnreadable, "invalid type: floating point"},
      {minimal(R"(,"server":"x")"), Kind::StateUnreadable, "duplicate field `server`"},
      {minimal() + "x", Kind::StateUnreadable, ""},
      {minimal("", kSalt.substr(0, 30)), Kind::Core, "invalid salt: a salt is 16 bytes, so 32 hex characters; got 30"},
      {minimal("", kSalt.substr(0, 31) + "g"), Kind::Core, "invalid salt: a salt is hex"},
      {"{\"server\":\"\xff\"}", Kind::Core, "io error at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir t;
    write_file(config_path(t.path), c.text);
    try {
      Config::load(t.path);
      // Does not end the test, unlike FAIL, so the remaining rows still run.
      ADD_FAILURE() << "loaded";
    } catch (const norv::sync::error::Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // For an unreadable state the reason is the error's second part and the first part is the
      // file's path; a core error has only its whole message compared.
      std::string reason = c.kind == Kind::StateUnreadable ? e.second() : e.message();
      // With a start position of 0, rfind can match only at the front. The empty start of the
      // trailing "x" row matches any reason, so that row checks just the kind and the path.
      EXPECT_EQ(reason.rfind(c.message_start, 0), 0u) << reason;
      if (c.kind == Kind::StateUnreadable) EXPECT_EQ(e.first(), config_path(t.path));
    }
  }
  TempDir t;
  // The added space makes 33 characters, yet the salt loads and keeps the space.
  write_file(config_path(t.path), minimal("", kSalt + " "));
  EXPECT_EQ(Config::load(t.path).salt, kSalt + " ");
  TempDir none;
  EXPECT_FALSE(Config::exists(none.path));
  try {
    Config::load(none.path);
    FAIL();
  } catch (const norv::sync::error::Error& e) {
    EXPECT_EQ(e.message(), "sync is not configured for this vault: " + config_path(none.path) + " is missing");
  }
}

TEST(ConfigDeviceName, FirstNonEmptySource) {
  TempDir t;
  std::string host = (fs::path(t.path) / "hostname").string();
  set_hostname_file(host);
  struct Case {
    // An absent value means the variable is unset or the file missing, which the rows tell apart
    // from one that is there but blank.
    std::optional<std::string> configured, norv_name, hostname_var, hostname_file;
    std::string want;
  } cases[] = {
      {"  Desk  ", "N", {}, {}, "Desk"},
      {"   ", "N", {}, {}, "N"},
      {{}, " ", " H ", {}, "H"},
      {{}, {}, {}, "box\n", "box"},
      {{}, {}, {}, "  \n", "unnamed device"},
      {{}, {}, {}, {}, "unnamed device"},
  };
  for (const auto& c : cases) {
    // HOST and COMPUTERNAME are cleared as well, so that the machine running the test cannot
    // supply a name.
    Env a("NORV_DEVICE_NAME", c.norv_name), b("HOSTNAME", c.hostname_var), d("HOST", std::nullopt),
        e("COMPUTERNAME", std::nullopt);
    // Without this the "box" file of the fourth row would still be there for the last row, which
    // expects no file.
    fs::remove(host);
    if (c.hostname_file) write_file(host, *c.hostname_file);
    Config cfg;
    cfg.device_name = c.configured;
    EXPECT_EQ(cfg.resolved_device_name(), c.want);
  }
  // The path set above outlasts the test, so it is pointed back at the system's file for whatever
  // runs next in this process.
  set_hostname_file("/etc/hostname");
}

TEST(ConfigSecrets, FilesAndEnvironment) {
  TempDir t;
  std::string tok = (fs::path(t.path) / "tok").string(), blank = (fs::path(t.path) / "blank").string();
  write_file(tok, "t0ken\n");
  write_file(blank, " \n\t");
  Env pw("NORV_SYNC_PASSWORD", "pw ");
  {
    // The trailing space must survive: a value from the environment is taken as it is, while the
    // token file below loses its final newline.
    Env e("NORV_SYNC_TOKEN", "env-token ");
    auto c = Credentials::resolve(std::nullopt, std::nullopt);
    EXPECT_EQ(c.token.text(), "env-token ");
    EXPECT_EQ(c.password.text(), "pw ");
    // The variable is still set here, so this also shows that a named file wins over it.
    EXPECT_EQ(Credentials::resolve(tok, std::nullopt).token.text(), "t0ken");
    try {
      // A blank file is an error of its own, with no falling back to the token in the environment.
      Credentials::resolve(blank, std::nullopt);
      FAIL();
    } catch (const norv::sync::error::Error& err) {
      EXPECT_EQ(err.kind(), Kind::NoCredentials);
    }
    try {
      Credentials::resolve(tok + ".missing", std::nullopt);
      FAIL();
    } catch (const norv::sync::error::Error& err) {
      EXPECT_EQ(err.kind(), Kind::Core);
      EXPECT_NE(err.message().find(tok + ".missing"), std::string::npos);
    }
  }
  // The password is still set, so the throw comes from the empty token, which counts as none.
  Env e("NORV_SYNC_TOKEN", "");
  EXPECT_THROW(Credentials::resolve(std::nullopt, std::nullopt), norv::sync::error::Error);
  Env id("NORV_IDENTITY_KEY", std::nullopt);
  EXPECT_FALSE(Credentials::identity(std::nullopt));
}
