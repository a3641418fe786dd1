// The guard of the single-property edits against an edit made on disk between the read and the
// write, and the paths a write may name.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/error.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

namespace {

namespace fs = std::filesystem;
using norv::Error;
using norv::FmValue;
using namespace norv::vault;

FmValue num(double d) { return FmValue::number(d); }

struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-prop") {}
  ~TempVault() { norv::vault::testing::before_write = nullptr; }
};

// Without an expected hash from the caller, an edit made between the read and the write must
// still not be overwritten.
TEST(PropEdits, EditRacingTheWriteIsKept) {
  struct Case {
    const char* name;
    std::function<std::string(norv::Vault&)> edit;
  };
  const std::vector<Case> cases = {
      {"set", [](norv::Vault& v) { return set_prop_at(v, "n.md", "a", num(2), std::nullopt); }},
      {"remove", [](norv::Vault& v) { return remove_prop_at(v, "n.md", "a", std::nullopt); }},
  };
  const std::string outside = "---\na: 1\n---\nwritten elsewhere\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("n.md", "---\na: 1\n---\nbody\n");
    norv::vault::testing::before_write = [&](std::string_view) { t.put("n.md", outside); };
    try {
      c.edit(*t.v);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::Changed);
      EXPECT_EQ(e.current_hash(), norv::write::hash_bytes(outside));
    }
    EXPECT_EQ(t.get("n.md"), outside);
  }
}

// What a user or agent may name for a write: only files of the vault. .norv itself, its
// machine-local parts, the files that decide what the vault is and whatever else the ignore
// rules leave out are refused with the path as resolved; the vault's other settings under .norv
// stay writable.
TEST(WritablePath, RefusesWhatIsNoFileOfTheVault) {
  struct Case {
    const char* in;
    const char* want;  // the vault path, or the error's message
  };
  TempVault t;
  for (const Case& c : {Case{"notes//./a.md", "notes/a.md"}, Case{".norv/properties.yaml", ".norv/properties.yaml"},
                        Case{".norvish/a.md", ".norvish/a.md is not inside the vault"},
                        Case{".git/config", ".git/config is not inside the vault"},
                        Case{"notes/.hidden/a.md", "notes/.hidden/a.md is not inside the vault"},
                        Case{"node_modules/x.md", "node_modules/x.md is not inside the vault"},
                        Case{".norv/vault.yaml", ".norv/vault.yaml is not inside the vault"},
                        Case{".norv/ignore", ".norv/ignore is not inside the vault"},
                        Case{".norv/users/u1/notes.json", ".norv/users/u1/notes.json"},
                        Case{".norv", ".norv is not inside the vault"},
                        Case{"./.norv/", ".norv is not inside the vault"},
                        Case{".norv/cache.sqlite3", ".norv/cache.sqlite3 is not inside the vault"},
                        Case{".norv//trash/x.md", ".norv/trash/x.md is not inside the vault"},
                        Case{"../x.md", "../x.md is not inside the vault"},
                        Case{"a/..", "invalid path: empty vault path"}}) {
    std::string got;
    try {
      got = writable_path(*t.v, c.in);
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.want) << c.in;
  }
}

}  // namespace
