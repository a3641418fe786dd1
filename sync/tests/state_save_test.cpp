// Saving a state again after its path states changed writes exactly the text a fresh save of
// the same state writes: a state formatted once is not served stale after an edit, a removal
// or an addition, nor is a text longer or shorter than the last one cut or padded. A save
// replaces whatever stands at the file's place, a large earlier file included, without
// reading it and without following a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sync/state.hpp"
#include "sync/tests/support.hpp"

namespace {

using namespace norv::sync::state;
namespace fs = std::filesystem;

PathState tracked(const std::string& path, int n) {
  PathState p;
  p.path_id = new_uuid_v7();
  p.path = path;
  Cid c{};
  c.bytes[0] = uint8_t(n);
  p.cid = c;
  p.hash = c.to_hex();
  p.size = uint64_t(100 + n);
  p.seq = n;
  return p;
}

TEST(StateSave, ChangedPathStatesAreWrittenAnew) {
  synctest::TempDir dir;
  const std::string root = fs::canonical(dir.path).string();
  State s = State::fresh(root);
  for (int i = 0; i < 5; ++i) s.upsert(tracked("n/" + std::to_string(i) + ".md", i));
  s.save(root);

  struct Step {
    const char* name;
    void (*change)(State&);
  };
  const Step steps[] = {
      {"nothing changed", [](State&) {}},
      {"one state edited", [](State& st) { st.paths.at("n/2.md").hash = "edited"; }},
      {"nothing changed after an edit", [](State&) {}},
      {"a name that needs escaping", [](State& st) { st.upsert(tracked("n/\"q\"\t.md", 12)); }},
      {"lineage grown", [](State& st) { st.paths.at("n/3.md").lineage.push_back(Cid{}); }},
      {"first and last removed",
       [](State& st) {
         st.forget_id(st.paths.at("n/0.md").path_id);
         st.forget_id(st.paths.at("n/4.md").path_id);
       }},
      {"added before, between and after",
       [](State& st) {
         st.upsert(tracked("a.md", 7));
         st.upsert(tracked("n/25.md", 8));
         st.upsert(tracked("z/z.md", 9));
       }},
      {"replaced under the same path", [](State& st) { st.upsert(tracked("n/1.md", 10)); }},
      {"all removed", [](State& st) { st.paths.clear(); st.reindex_ids(); }},
      {"one back", [](State& st) { st.upsert(tracked("n/2.md", 11)); }},
      {"a longer head and tail around the same paths",
       [](State& st) {
         st.last_seq = 1234567890123;
         st.last_sync_at = "2026-12-14T03:42:30.5Z";
         st.last_error = "link lost";
       }},
      {"a shorter head and tail around the same paths",
       [](State& st) {
         st.last_seq = 3;
         st.last_error.reset();
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(s);
    s.save(root);
    EXPECT_EQ(synctest::read_file(state_path(root)), to_json(s));
    State loaded = State::load_space(root, std::nullopt);
    EXPECT_EQ(loaded.paths, s.paths);
  }

  // A save that fails part way through the paths (a name that is not UTF-8) leaves the next
  // save whole.
  s.upsert(tracked("a/first.md", 13));
  s.upsert(tracked("n/\xff.md", 14));
  s.upsert(tracked("z/last.md", 15));
  EXPECT_ANY_THROW(s.save(root));
  s.forget_id(s.paths.at("n/\xff.md").path_id);
  s.save(root);
  EXPECT_EQ(synctest::read_file(state_path(root)), to_json(s));
}

// What stands at the state file's place before a save: each is replaced by the state's text,
// nothing it pointed to changes, and no temporary file is left.
TEST(StateSave, ReplacesWhateverIsAtTheFile) {
  struct Case {
    const char* name;
    void (*place)(const fs::path& file, const fs::path& other);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a small file", [](const fs::path& f, const fs::path&) { synctest::write_file(f, "{}"); }},
      // Large enough that the save lets the old file go on a thread of its own.
      {"a file of some megabytes",
       [](const fs::path& f, const fs::path&) { synctest::write_file(f, std::string(3 << 20, 'x')); }},
      {"a named pipe", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a link to a large file elsewhere",
       [](const fs::path& f, const fs::path& other) {
         synctest::write_file(other, std::string(3 << 20, 'y'));
         fs::create_symlink(other, f);
       }},
      {"a folder's link", [](const fs::path& f, const fs::path& other) { fs::create_directory_symlink(other.parent_path(), f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    synctest::TempDir dir;
    const std::string root = fs::canonical(dir.path).string();
    const fs::path elsewhere = fs::path(dir.path) / "elsewhere" / "kept.json";
    fs::create_directories(elsewhere.parent_path());
    State s = State::fresh(root);
    for (int i = 0; i < 20; ++i) s.upsert(tracked("n/" + std::to_string(i) + ".md", i));
    const fs::path file = state_path(root);
    fs::create_directories(file.parent_path());
    c.place(file, elsewhere);
    const std::string before = fs::exists(elsewhere) ? synctest::read_file(elsewhere) : "";
    for (int round = 0; round < 2; ++round) {
      s.last_seq = round;
      s.save(root);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(synctest::read_file(file), to_json(s));
    }
    EXPECT_EQ(fs::exists(elsewhere) ? synctest::read_file(elsewhere) : "", before);
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".norv-tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
