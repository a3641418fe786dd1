// Property renderings, and the guard of the command line's single-property edit against an edit
// made on disk between the read and the write.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/prop_values.hpp"
#include "cli/records/prop.hpp"
#include "core/error.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

namespace {

namespace fs = std::filesystem;
using norv::Error;
using norv::FmValue;
using namespace norv::cli::commands::prop_values;
using norv::cli::records::prop_display;
using nlohmann::json;

FmValue num(double d) { return FmValue::number(d); }
FmValue txt(const char* s) { return FmValue::text(s); }

TEST(PropDisplay, QuotesItemsThatWouldBeAmbiguous) {
  struct Case {
    FmValue value;
    std::string want;
  };
  // An item is quoted when its text could be read as list syntax, such as a comma or brackets, and
  // characters are escaped inside quotes. So the tab in "[x]\t\n" becomes \t, while the one in
  // "tab\there" stays raw because that item needs no quotes. A combining accent or a zero width
  // space is written as its code point.
  const std::vector<Case> cases = {
      {FmValue::list({txt("a, b"), txt("c")}), "[\"a, b\", c]"},
      {FmValue::list({txt("say \"hi\"\\")}), "[\"say \\\"hi\\\"\\\\\"]"},
      {FmValue::list({txt("[x]\t\n"), txt("tab\there")}), "[\"[x]\\t\\n\", tab\there]"},
      {FmValue::list({txt("e\xcc\x81,\xe2\x80\x8b")}), "[\"e\\u{301},\\u{200b}\"]"},
      {FmValue::list({num(1.5), FmValue::boolean(true)}), "[1.5, true]"},
      {FmValue::list({}), "[]"},
      {FmValue::null(), "(null)"},
      {FmValue::object({{"a", num(1)}, {"b", txt("x")}}), "a: 1, b: x"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].want);
    EXPECT_EQ(prop_display(cases[i].value), cases[i].want);
  }
  // JSON has no infinity, so it is rendered as null.
  EXPECT_EQ(norv::cli::records::prop_to_json(num(std::numeric_limits<double>::infinity())), json(nullptr));
}

struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-prop") {}
  // The hook is global and captures the test's locals by reference, so it must be gone before they
  // are destroyed, also when a test ends early.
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
      {"set in note", [](norv::Vault& v) { return set_prop_in_note(v, "n.md", "a", json(2)); }},
  };
  // The property keeps its value and the body alone differs, so a guard that compared just the
  // edited property would miss the change.
  const std::string outside = "---\na: 1\n---\nwritten elsewhere\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("n.md", "---\na: 1\n---\nbody\n");
    // Runs after the edit has read the note and before it writes, so the bytes it read are already
    // out of date.
    norv::vault::testing::before_write = [&](std::string_view) { t.put("n.md", outside); };
    try {
      c.edit(*t.v);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::Changed);
      // The error carries the hash of what is on disk now, not of the bytes that were read.
      EXPECT_EQ(e.current_hash(), norv::write::hash_bytes(outside));
    }
    // Raising the error is not enough; the outside bytes must also be intact.
    EXPECT_EQ(t.get("n.md"), outside);
  }
}

}  // namespace
