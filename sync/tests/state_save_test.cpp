// Saving a state again after its path states changed writes exactly the text a fresh save of
// the same state writes: a state formatted once is not served stale after an edit, a removal
// or an addition, nor is a text longer or shorter than the last one cut or padded.
#include <gtest/gtest.h>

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
}

}  // namespace
