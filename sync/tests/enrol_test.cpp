// Reading a salt; endpoints, the salt echo, new vault material and the configuration enrolment writes.
#include "sync/enrol.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/vault/write_lock.hpp"
#include "sync/config.hpp"
#include "sync/state_records.hpp"
#include "sync/tests/support.hpp"

using norv::sync::config::parse_salt;

// The rows pin the order of the checks: white space around the text is trimmed, then the length is
// checked, then the digits. Every row that expects the hex error is therefore built to be 32 bytes
// long, such as "0x" plus 30 digits. The two-byte letter plus 30 digits is 32 bytes but only 31
// characters, so its hex error shows that the length counts bytes.
TEST(ParseSalt, Cases) {
  std::string hex32 = "00112233445566778899AABBCCDDEEFF";
  norv::crypto::Salt want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  std::string len = "invalid salt: a salt is 16 bytes, so 32 hex characters; got ";
  // An empty error marks a row that must parse to the bytes in want.
  struct Case {
    std::string text, error;
  } cases[] = {
      {hex32, ""},
      {"  " + hex32 + "\n", ""},
      {"\xe2\x80\x83" + hex32 + "\t", ""},  // Unicode white space is trimmed too
      {"00112233445566778899aabbccddeeff", ""},
      {hex32.substr(0, 31), len + "31"},
      {hex32 + "0", len + "33"},
      {"", len + "0"},
      {"  \n", len + "0"},
      {"0011223344556677 8899AABBCCDDEEF", "invalid salt: a salt is hex"},
      {hex32.substr(0, 31) + "g", "invalid salt: a salt is hex"},
      {"+" + hex32.substr(0, 31), "invalid salt: a salt is hex"},
      {"0x" + hex32.substr(0, 30), "invalid salt: a salt is hex"},
      {"\xc3\xa9" + hex32.substr(0, 30), "invalid salt: a salt is hex"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(parse_salt(c.text), want) << c.text;
      continue;
    }
    try {
      parse_salt(c.text);
      // ADD_FAILURE records the row and does not throw, so the rows after it still run.
      ADD_FAILURE() << "parsed " << c.text;
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.text;
    }
  }
}

using norv::sync::enrol::Endpoints;

TEST(Endpoints, EveryFormTurnsIntoBoth) {
  struct Case {
    std::string in;
    Endpoints want;
  } cases[] = {
      {"https://host", {"https://host", "wss://host/v1/sync"}},
      {"https://host/", {"https://host", "wss://host/v1/sync"}},
      {" http://host:8080\n", {"http://host:8080", "ws://host:8080/v1/sync"}},
      {"wss://host/v1/sync", {"https://host", "wss://host/v1/sync"}},
      {"wss://host/v1/sync/", {"https://host", "wss://host/v1/sync"}},
      {"ws://host:8080/v1/sync", {"http://host:8080", "ws://host:8080/v1/sync"}},
      {"wss://host", {"https://host", "wss://host"}},
      {"wss://host/v1/sync/v1/sync", {"https://host", "wss://host/v1/sync/v1/sync"}},
      {"HTTPS://host", {"HTTPS://host", "wss://host/v1/sync"}},
      {"https://host/base", {"https://host/base", "wss://host/base/v1/sync"}},
  };
  for (const auto& c : cases) EXPECT_EQ(norv::sync::enrol::endpoints(c.in), c.want) << c.in;
  // The input is quoted after trimming, so three spaces show up as an empty name between the
  // backquotes.
  std::string scheme = "` is not a server address; it needs a scheme, e.g. https://api.norv.app";
  struct Bad {
    std::string in, error;
  } bad[] = {
      {"host.example", "invalid server: `host.example" + scheme},
      {"   ", "invalid server: `" + scheme},
      {"ftp://host", "invalid server: `ftp://` is not a scheme this understands: pass an https:// account origin or a wss:// sync endpoint"},
      {"://host", "invalid server: `://` is not a scheme this understands: pass an https:// account origin or a wss:// sync endpoint"},
  };
  for (const auto& b : bad) {
    try {
      norv::sync::enrol::endpoints(b.in);
      ADD_FAILURE() << b.in;
    } catch (const norv::error::Error& e) {
      EXPECT_EQ(std::string(e.what()), b.error);
    }
  }
}

// The second echo differs from the first salt only in its last digit, f against 0, which is enough
// to be refused.
TEST(SaltEcho, CaseAndSpaceDoNotCount) {
  std::string s = "00112233445566778899aabbccddeeff";
  EXPECT_NO_THROW(norv::sync::enrol::check_salt_echo(s, "00112233445566778899AABBCCDDEEFF\n"));
  try {
    norv::sync::enrol::check_salt_echo(s, "00112233445566778899aabbccddeef0");
    FAIL();
  } catch (const norv::error::Error& e) {
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text; the wording after "Nothing" is left open. The server's salt has to come
    // first and the local one second.
    EXPECT_EQ(std::string(e.what()).rfind("invalid sync: the server registered this vault under salt "
                                          "00112233445566778899aabbccddeef0 but the key hash was derived under " + s + ". Nothing",
                                          0),
              0u);
  }
}

TEST(VaultMaterial, SaltAndKeyHashAgree) {
  auto a = norv::sync::enrol::new_vault_material("pw");
  auto b = norv::sync::enrol::new_vault_material("pw");
  EXPECT_EQ(a.salt.size(), 32u);
  // The alphabet has no capitals, so an upper-case salt fails here too.
  EXPECT_EQ(a.salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.key_hash.size(), 64u);
  // Both calls use the same password, so the key hashes can differ only because each call makes
  // its own salt.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.key_hash, b.key_hash);
  // Deriving again from the password and the returned salt text must reproduce the hash, with
  // white space around the salt ignored.
  EXPECT_EQ(norv::sync::enrol::key_hash_hex("pw", " " + a.salt + "\n"), a.key_hash);
}

TEST(WriteConfig, ReplacesWithoutMerging) {
  synctest::TempDir t;
  namespace cfg = norv::sync::config;
  auto id = *norv::sync::state::parse_uuid("0190A0B0-C0D0-7E0F-8A1B-2C3D4E5F6A7B");
  // The old file sets a poll interval and a device name, neither of which is passed to
  // write_config, so a merge would let them show through below.
  cfg::Config old;
  old.server = "x";
  old.salt = "00112233445566778899aabbccddeeff";
  old.poll_ms = 1000;
  old.device_name = "Desk";
  old.save(t.path);
  norv::sync::enrol::write_config(t.path, "wss://host/v1/sync", id, " 00112233445566778899AABBCCDDEEFF\n", std::nullopt);
  cfg::Config c = cfg::Config::load(t.path);
  EXPECT_EQ(c.server, "wss://host/v1/sync");
  // The salt is stored trimmed but keeps the case it was given in, unlike the id below, which is
  // parsed from capitals and written in lower case.
  EXPECT_EQ(c.salt, "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(c.poll_ms, 5000u);
  EXPECT_FALSE(c.device_name);
  EXPECT_NE(synctest::read_file(cfg::config_path(t.path)).find("\"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b\""), std::string::npos);
}

// The caller's check runs while the vault's write lock is held, and a refusal there leaves the
// earlier file as it was.
TEST(WriteConfig, CheckRunsUnderTheLockAndCanRefuse) {
  synctest::TempDir t;
  namespace cfg = norv::sync::config;
  auto id = *norv::sync::state::parse_uuid("0190A0B0-C0D0-7E0F-8A1B-2C3D4E5F6A7B");
  cfg::Config old;
  old.server = "x";
  old.salt = "00112233445566778899aabbccddeeff";
  old.save(t.path);
  const std::string before = synctest::read_file(cfg::config_path(t.path));
  bool held = false;
  // Taking the lock a second time serves as the probe: it throws if write_config already holds it.
  // That error is swallowed so that the refusal thrown at the end is what leaves the callback.
  auto refuse = [&] {
    try {
      norv::vault::WriteLock again(t.path);
    } catch (const norv::Error&) {
      held = true;  // this thread holds it already
    }
    throw norv::Error::invalid("sync", "enrolled meanwhile");
  };
  EXPECT_THROW(norv::sync::enrol::write_config(t.path, "wss://host/v1/sync", id, old.salt, std::nullopt, refuse),
               norv::Error);
  // EXPECT_THROW accepts any norv::Error, so this flag is also what proves that the callback ran.
  EXPECT_TRUE(held);
  EXPECT_EQ(synctest::read_file(cfg::config_path(t.path)), before);
}
