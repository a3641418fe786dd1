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

#include "cli/app/cli.hpp"
#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/note_common.hpp"
#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "core/write/atomic.hpp"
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

namespace {

std::string racing_file;
// A person's save landing while the command replaces the file: after the hash was compared,
// before the new bytes take the name.
int save_during_rename(norv::write::testing::Step s) {
  if (s != norv::write::testing::Step::Rename || racing_file.empty()) return 0;
  std::ofstream(racing_file, std::ios::binary | std::ios::trunc) << "the person's save\n";
  racing_file.clear();
  return 0;
}

}  // namespace

// The version such a save displaced is kept, and the command names the copy: as a JSON member
// of its result and in a line on standard error.
TEST(NoteRaces, KeptVersionIsNamed) {
  Fixture f;
  f.put("n.md", "one\n");
  auto parsed = norv::cli::app::parse({"norv", "--json", "note", "patch", "n.md", "--find", "one", "--replace", "two"});
  ASSERT_TRUE(parsed.cli);
  racing_file = f.abs("n.md");
  norv::write::testing::set_fail_hook(save_during_rename);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  norv::cli::commands::run_note(*parsed.cli, std::get<norv::cli::app::NoteCommand>(parsed.cli->command), f.dir.string());
  const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
  norv::write::testing::set_fail_hook(nullptr);
  const auto kept = norv::cli::commands::kept_versions();
  ASSERT_EQ(kept.size(), 1u) << out << err;
  EXPECT_EQ(kept[0].first, "n.md");
  EXPECT_EQ(slurp(f.dir / kept[0].second), "the person's save\n");
  const norv::json::Value result = norv::json::parse(out);
  EXPECT_EQ(norv::json::compact(result["kept_versions"]), "[{\"copy\":\"" + kept[0].second + "\",\"path\":\"n.md\"}]")
      << out;
  EXPECT_EQ(err, "norv: warning: n.md was changed by another program while norv wrote it; the version it displaced is "
                 "kept at " + kept[0].second + "\n");
}
