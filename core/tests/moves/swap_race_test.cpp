// A vault folder swapped for a link to an outside folder while writes, moves and deletes run on
// every road that changes a path: nothing is made, moved, replaced or removed outside the vault,
// and nothing outside is carried into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/tests/vaultops/fixture.hpp"
#include "core/vault/batch.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "core/write/trash.hpp"
#include "tests/support/temp_dir.hpp"

using vaultops_test::TempVault;
namespace fs = std::filesystem;

namespace {

// Every file below `dir` with its bytes, links listed as links.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel + "/"] = "";
    else out[rel] = vaultops_test::slurp(it->path());
  }
  return out;
}

// Swaps each folder for a link to its outside twin and back, the real folder kept aside inside
// the vault, with seeded pauses so the swaps land at varying points of the operations.
class Swapper {
 public:
  Swapper(std::vector<fs::path> inside, std::vector<fs::path> outside, uint32_t seed)
      : inside_(std::move(inside)), outside_(std::move(outside)), rng_(seed) {
    thread_ = std::thread([this] { run(); });
  }
  ~Swapper() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
    // Every real folder back at its path.
    for (size_t i = 0; i < inside_.size(); ++i) restore(i);
  }
  uint64_t swaps() const { return swaps_; }

 private:
  fs::path aside(size_t i) const { return inside_[i].parent_path() / (inside_[i].filename().string() + ".aside"); }
  void to_link(size_t i) {
    if (::rename(inside_[i].c_str(), aside(i).c_str()) != 0) return;
    ::symlink(outside_[i].c_str(), inside_[i].c_str());
    ++swaps_;
  }
  void restore(size_t i) {
    struct stat st;
    if (::lstat(inside_[i].c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(inside_[i].c_str());
    // A writer may have made a new folder at the path meanwhile: it stays, the real one aside.
    ::rename(aside(i).c_str(), inside_[i].c_str());
  }
  void run() {
    std::uniform_int_distribution<int> pause(0, 150);
    while (!done_) {
      const size_t i = rng_() % inside_.size();
      to_link(i);
      std::this_thread::sleep_for(std::chrono::microseconds(pause(rng_)));
      restore(i);
      std::this_thread::sleep_for(std::chrono::microseconds(pause(rng_)));
    }
  }

  std::vector<fs::path> inside_, outside_;
  std::mt19937 rng_;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

// What differs between two listings, one line per path.
std::vector<std::string> changes(const std::map<std::string, std::string>& was,
                                 const std::map<std::string, std::string>& now) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : now) {
    auto it = was.find(path);
    if (it == was.end()) out.push_back("made " + path);
    else if (it->second != bytes) out.push_back("changed " + path);
  }
  for (const auto& [path, bytes] : was)
    if (!now.count(path)) out.push_back("gone " + path);
  return out;
}

}  // namespace

TEST(SwapRace, NothingLeavesTheVaultThroughASwappedFolder) {
  constexpr int kRounds = 1000;
  const uint32_t seed = 20261228;
  TempVault t;
  norv::test_support::TempDir outside("norv-outside");
  const std::string root = t.v->root();
  // The outside twins hold files of the names the operations use, so that an operation that
  // went through the link would find something to move, trash or remove.
  const std::string outside_text = "outside\n";
  for (int i = 0; i < kRounds; ++i)
    for (const char* kind : {"m", "t", "bm", "bt", "br"})
      outside.write("d/" + std::string(kind) + std::to_string(i) + ".md", outside_text);
  fs::create_directories(outside.at("trash"));
  fs::create_directories(outside.at("conflicts"));
  for (int i = 0; i < kRounds; ++i)
    for (const char* kind : {"m", "t", "bm", "bt", "br"})
      vaultops_test::spit(t.at("d/" + std::string(kind) + std::to_string(i) + ".md"), "inside\n");
  fs::create_directories(t.at(".norv/trash"));
  fs::create_directories(t.at(".norv/conflicts"));
  for (int i = 0; i < kRounds; ++i) vaultops_test::spit(t.at("top" + std::to_string(i) + ".md"), "top\n");
  const auto before = listing(outside.path());

  using Road = std::function<void(int)>;
  const std::string outside_hash = norv::write::hash_bytes(outside_text);
  const std::vector<std::pair<const char*, Road>> roads = {
      {"note new", [&](int i) { t.v->write("d/new" + std::to_string(i) + ".md", "new\n", std::string()); }},
      {"note new in a new folder",
       [&](int i) { t.v->write("d/f" + std::to_string(i) + "/n.md", "new\n", std::string()); }},
      {"note write", [&](int i) { t.v->write("d/m" + std::to_string(i) + ".md", "replaced\n", std::nullopt); }},
      {"note move",
       [&](int i) { t.v->move_path("d/m" + std::to_string(i) + ".md", "moved" + std::to_string(i) + ".md"); }},
      {"note move into",
       [&](int i) { t.v->move_path("top" + std::to_string(i) + ".md", "d/top" + std::to_string(i) + ".md"); }},
      {"note rm", [&](int i) { t.v->trash("d/t" + std::to_string(i) + ".md"); }},
      {"conflict copy", [&](int i) { t.v->keep_version("d/k" + std::to_string(i) + ".md", "kept\n"); }},
      {"output file",
       [&](int i) { norv::write::write_atomic(root + "/d/out" + std::to_string(i) + ".html", "<p>\n"); }},
      {"sync apply",
       [&](int i) {
         const std::string s = std::to_string(i);
         norv::vault::Batch b;
         auto step = [](const std::function<void()>& f) {
           try {
             f();
           } catch (const norv::Error&) {
           }
         };
         step([&] { t.v->write_in(b, "d/bw" + s + ".md", "synced\n", std::nullopt); });
         step([&] { t.v->move_in(b, "d/bm" + s + ".md", "d/bm" + s + "-moved.md"); });
         step([&] { t.v->trash_in(b, "d/bt" + s + ".md", std::nullopt); });
         step([&] { t.v->remove_in(b, "d/br" + s + ".md", outside_hash); });
         step([&] {
           const size_t at = t.v->stage_in(b, "d/bs" + s + ".md", "staged\n", "");
           t.v->finish_staged(b, at);
         });
         t.v->drop_staged(b);
         t.v->commit(std::move(b));
       }},
  };

  std::map<std::string, int> done;
  {
    Swapper swapper({t.at("d"), t.at(".norv/trash"), t.at(".norv/conflicts")},
                    {outside.at("d"), outside.at("trash"), outside.at("conflicts")}, seed);
    auto take = [&](size_t r, int i) {
      try {
        roads[r].second(i);
        ++done[roads[r].first];
      } catch (const norv::Error&) {
        // Refused (not inside the vault, changed, missing): what matters is where files are.
      }
    };
    for (int i = 0; i < kRounds; ++i) take(size_t(i) % roads.size(), i);
    // On a loaded machine a slow road can be refused in every one of its rounds; it gets more
    // tries, still among the swaps, on the numbers the other roads took, until it gets through.
    for (size_t r = 0; r < roads.size(); ++r)
      for (int i = 0; i < kRounds && done[roads[r].first] == 0; ++i)
        if (size_t(i) % roads.size() != r) take(r, i);
    swapper.stop();
    EXPECT_GT(swapper.swaps(), 0u);
  }

  EXPECT_EQ(changes(before, listing(outside.path())), std::vector<std::string>{})
      << "seed " << seed << ": outside the vault";
  for (const auto& [path, bytes] : listing(t.dir))
    EXPECT_NE(bytes, outside_text) << "seed " << seed << ": " << path << " came in from outside";
  // Each road got through in some rounds, so the refusals are not all there is to see.
  for (const auto& [name, road] : roads) EXPECT_GT(done[name], 0) << name;
}
