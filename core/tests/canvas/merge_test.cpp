// The board merge over fixture triples: each folder holds base, ours and theirs, and "expect":
// the outcome on its first line, then the text the outcome carries (Merged, TakeTheirs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/canvas/edit/merge.hpp"
#include "tests/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace norv::types;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string describe(const std::optional<Reconciled>& r, const std::string& ours, const std::string& theirs) {
  if (!r) return "decline\n";
  if (std::holds_alternative<KeepOurs>(*r)) return "keep-ours\n";
  if (auto* t = std::get_if<TakeTheirs>(&*r)) return "take-theirs\n" + t->bytes;
  if (auto* m = std::get_if<Merged>(&*r)) return "merged\n" + m->bytes;
  const auto& c = std::get<Conflict>(*r);
  // A conflict keeps ours in place and carries copies of both inputs.
  EXPECT_EQ(c.ours, ours);
  EXPECT_EQ(c.theirs, theirs);
  EXPECT_EQ(c.marked, ours);
  return "conflict\n";
}

TEST(CanvasMerge, FixtureTriples) {
  fs::path root = fs::path(NORV_SOURCE_DIR) / "core/tests/canvas/fixtures/merge";
  size_t seen = 0;
  for (const auto& dir : fs::directory_iterator(root)) {
    ++seen;
    std::string base = slurp(dir.path() / "base.canvas"), ours = slurp(dir.path() / "ours.canvas"),
                theirs = slurp(dir.path() / "theirs.canvas");
    bool prefer = fs::exists(dir.path() / "prefer-theirs");
    auto r = norv::canvas::merge::merge(base, ours, theirs, prefer);
    EXPECT_EQ(describe(r, ours, theirs), slurp(dir.path() / "expect")) << dir.path().filename();
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace

namespace {

// 100,000 nodes the other side added around the nodes both sides hold: each lands right after
// its predecessor on that side, those before the first shared node at the end, and ours' edit
// survives.
TEST(CanvasMerge, ManyNodesAddedByTheOtherSide) {
  auto node = [](const std::string& id, const std::string& text) {
    return R"({"id":")" + id + R"(","type":"text","text":")" + text + R"("})";
  };
  std::string base = "{\"nodes\":[" + node("a", "A") + "," + node("b", "B") + "]}";
  std::string ours = "{\"nodes\":[" + node("a", "A2") + "," + node("b", "B") + "]}";
  std::string theirs = "{\"nodes\":[";
  for (int i = 0; i < 100000; ++i) {
    std::string id = i == 30000 ? "a" : i == 70000 ? "b" : "t" + std::to_string(i);
    theirs += (i ? "," : "") + node(id, id == "a" ? "A" : id == "b" ? "B" : "x");
  }
  theirs += "]}";
  std::vector<std::string> want_ids{"a"};
  for (int i = 30001; i < 70000; ++i) want_ids.push_back("t" + std::to_string(i));
  want_ids.push_back("b");
  for (int i = 70001; i < 100000; ++i) want_ids.push_back("t" + std::to_string(i));
  for (int i = 0; i < 30000; ++i) want_ids.push_back("t" + std::to_string(i));
  auto r = norv::canvas::merge::merge(base, ours, theirs, false);
  ASSERT_TRUE(r && std::holds_alternative<Merged>(*r));
  const std::string& merged = std::get<Merged>(*r).bytes;
  size_t at = 0, out_of_order = 0;
  for (const auto& id : want_ids) {
    size_t found = merged.find("\"id\":\"" + id + "\",", at);
    if (found == std::string::npos) ++out_of_order;
    else at = found;
  }
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_NE(merged.find("\"text\":\"A2\""), std::string::npos);
}

}  // namespace
