// Read-modify-write edits of the note command against an edit made between their read and
// their write: the write expects the bytes it read, so the outside edit survives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "cli/commands/note_common.hpp"
#include "core/error.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_vault.hpp"

namespace fs = std::filesystem;
namespace note = norv::cli::commands::note;
namespace prop_edit = norv::vault;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Fixture : norv::test_support::TempVault {
  Fixture() : TempVault(norv::test_support::TempDirOptions{.prefix = "norv-note-races"}) {}
  ~Fixture() { norv::vault::testing::before_write = nullptr; }
  // The next vault write finds the file changed by someone else.
  void edit_before_write(const std::string& rel, const std::string& bytes) {
    auto fired = std::make_shared<bool>(false);
    norv::vault::testing::before_write = [this, rel, bytes, fired](std::string_view) {
      if (*fired) return;
      *fired = true;
      put(rel, bytes);
    };
  }
};

// Standard input from a file for the duration of a call.
void with_stdin(const fs::path& file, const std::function<void()>& f) {
  int saved = ::dup(0);
  int fd = ::open(file.c_str(), O_RDONLY);
  ::dup2(fd, 0);
  ::close(fd);
  try {
    f();
  } catch (...) {
    ::dup2(saved, 0);
    ::close(saved);
    throw;
  }
  ::dup2(saved, 0);
  ::close(saved);
}

}  // namespace

TEST(NoteRaces, OutsideEditBetweenReadAndWriteSurvives) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> edit;
    const char* want_in_message;
  };
  const std::vector<Case> cases = {
      {"prop set", [](Fixture& f) { prop_edit::set_prop_at(*f.v, "n.md", "k", norv::types::FmValue::text("v"), std::nullopt); },
       "n.md changed on disk"},
      {"prop remove", [](Fixture& f) { prop_edit::remove_prop_at(*f.v, "n.md", "title", std::nullopt); }, "n.md changed on disk"},
      {"batch append",
       [](Fixture& f) {
         f.put("batch.ndjson", "{\"op\":\"append\",\"path\":\"n.md\",\"content\":\"more\\n\"}\n");
         with_stdin(f.dir / "batch.ndjson", [&] { note::run_batch(*f.v, true); });
       },
       "invalid batch line 1: n.md changed on disk"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.put("n.md", "---\ntitle: t\n---\nbody\n");
    f.edit_before_write("n.md", "outside edit\n");
    try {
      c.edit(f);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const norv::Error& e) {
      EXPECT_NE(std::string(e.message()).find(c.want_in_message), std::string::npos) << c.what << ": " << e.message();
    }
    EXPECT_EQ(slurp(f.dir / "n.md"), "outside edit\n") << c.what;
  }
}
