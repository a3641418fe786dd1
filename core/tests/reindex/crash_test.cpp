// A test that a writer killed mid-write leaves one complete version and a consistent index.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "core/reindex/reindex.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/write/hash.hpp"

using norv::reindex_testing::TempVault;
namespace fs = std::filesystem;

namespace {

constexpr int kWrites = 200;

// Every version has its own size, so a version written in the same millisecond as the one
// before still differs in its stamps.
std::string version(int i) {
  std::string s = "---\nv: " + std::to_string(i) + "\n---\n# Version " + std::to_string(i) + "\n\n";
  for (int k = 0; k < 200; ++k) s += "line " + std::to_string(k) + " of version " + std::to_string(i) + " [[other]]\n";
  // The added dots make the size grow with each version, on top of the longer numbers. From
  // version 9 to 10 the text gains one dot and one digit in each of 202 places, 203 bytes in all.
  s.append(size_t(i), '.');
  s += "\nend\n";
  return s;
}

[[noreturn]] void writer_child(const std::string& root) {
  try {
    // The child opens the vault itself instead of using the handle it inherited through the fork.
    auto v = norv::Vault::open_with(root);
    for (int i = 0; i < kWrites; ++i) v->write("notes/n.md", version(i), std::nullopt);
  } catch (...) {
    // Leaves without running the destructors and exit handlers inherited from the parent. The code
    // 3 fails the parent's status check, so a write error is not mistaken for a kill.
    _exit(3);
  }
  _exit(0);
}

}  // namespace

TEST(CrashSafety, KilledWriterLeavesOneCompleteVersionAndAConsistentIndex) {
  TempVault t;
  t.put("other.md", "# Other\n");
  std::vector<std::string> versions;
  for (int i = 0; i < kWrites; ++i) versions.push_back(version(i));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Waits up to 60 ms, so that the kill lands at varying points, from opening the vault to late
  // writes.
  std::uniform_int_distribution<int> pause_us(0, 60000);

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer_child(t.root());
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that finished all its writes before the signal is accepted too.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;

    // A kill before the first write leaves no note at all. In later rounds the note may still be
    // one from an earlier round.
    if (fs::exists(t.abs("notes/n.md"))) {
      std::string now = t.get("notes/n.md");
      EXPECT_NE(std::find(versions.begin(), versions.end(), now), versions.end())
          << "torn note of " << now.size() << " bytes";
    }
    auto v = norv::Vault::open_with(t.root());
    norv::reindex::whole_vault(*v, false);
    std::vector<std::string> disk;
    for (const auto& e : fs::recursive_directory_iterator(t.root())) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), t.root()).string();
      // Temporary files may be left behind by the kill and do not belong in the index.
      if (rel.find(".norv-tmp-") != std::string::npos) continue;
      // Below .norv/ only these two files are expected in the index; everything outside it is.
      if (rel == ".norv/vault.yaml" || rel == ".norv/properties.yaml" || rel.rfind(".norv/", 0) != 0) disk.push_back(rel);
    }
    std::sort(disk.begin(), disk.end());
    EXPECT_EQ(t.files(), disk);
    for (const auto& rel : disk)
      EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", rel), norv::write::hash_file(t.abs(rel))) << rel;
  }
}
