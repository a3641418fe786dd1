// Boards built from a note's link neighbourhood and from a glob over the indexed files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "core/canvas/document/json.hpp"
#include "core/canvas/edit/build.hpp"
#include "core/error.hpp"
#include "core/reindex/ready.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_vault.hpp"

namespace {

namespace fs = std::filesystem;
using norv::Error;
using namespace norv::canvas;

// A vault holding `files`, with its index open.
struct TempVault : norv::test_support::TempVault {
  // The base class is built first and provides v, which open_index then works on.
  explicit TempVault(const norv::test_support::Files& files) : norv::test_support::TempVault("norv-build", files) {
    norv::reindex::open_index(*v, true);
  }
};

// An empty result means that nothing was thrown, so a case expecting a message fails on it.
// Exceptions of other types pass through to the test framework.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

struct Card {
  std::string file;
  double x, y;
};
// Besides collecting the cards, this checks the shape of every node. It uses EXPECT because the
// fatal ASSERT forms need a function returning void. x and y must be numbers, since their optional
// values are dereferenced unchecked.
std::vector<Card> cards(const CJson& b) {
  std::vector<Card> out;
  for (const CJson& n : b.get("nodes")->items) {
    EXPECT_EQ(n.members.size(), 7u);
    EXPECT_EQ(n.get("width")->text, "400");
    out.push_back({n.get("file")->text, *n.get("x")->as_f64(), *n.get("y")->as_f64()});
  }
  return out;
}
// Each edge as "from>to" (file names), with "<>" for an edge with arrows at both ends.
std::vector<std::string> edges(const CJson& b) {
  // Edges refer to nodes by id, so the ids are mapped to files first. An edge to an unknown id
  // would show an empty name and fail the comparison.
  std::map<std::string, std::string> file_of;
  for (const CJson& n : b.get("nodes")->items) file_of[n.get("id")->text] = n.get("file")->text;
  std::vector<std::string> out;
  for (const CJson& e : b.get("edges")->items) {
    // A missing fromEnd counts as no arrow at the start. toEnd is not looked at here.
    bool both = e.get("fromEnd") && e.get("fromEnd")->text == "arrow";
    out.push_back(file_of[e.get("fromNode")->text] + (both ? "<>" : ">") + file_of[e.get("toNode")->text]);
  }
  return out;
}

TEST(CanvasBuild, SourceChecks) {
  TempVault t(std::vector<std::pair<std::string, std::string>>{{"a.md", "x"}});
  using S = build::CanvasSource;
  struct Case {
    S src;
    std::string want;
  };
  // The fields are note, depth and glob, in that order. Depths 0 and 3 lie just outside the
  // accepted 1 and 2, and the first case sets both sources to show that this is refused.
  for (const Case& c : {
           Case{S{"a.md", 1, "*.md"}, "invalid canvas source: give from_note or from_glob, not both"},
           {S{"a.md", 0, std::nullopt}, "invalid canvas source: depth must be 1 or 2"},
           {S{"a.md", 3, std::nullopt}, "invalid canvas source: depth must be 1 or 2"},
           {S{std::nullopt, 1, "*.md"}, "invalid canvas source: depth applies to from_note only"},
           {S{std::nullopt, std::nullopt, "nothing/*.md"}, "invalid glob: no file in the vault matches nothing/*.md"},
           {S{"missing.md", std::nullopt, std::nullopt}, "no such file in vault: missing.md"},
       })
    EXPECT_EQ(message_of([&] { build::from_notes(*t.v, c.src); }), c.want) << c.want;
  // Only the first 17 characters are compared, up to the colon after the pattern, so the detail
  // that follows may vary.
  EXPECT_EQ(message_of([&] { build::from_notes(*t.v, S{std::nullopt, std::nullopt, "[a"}); }).substr(0, 17),
            "invalid glob: [a:");
  // A source with nothing set is not an error: it gives a board with just the two empty lists.
  CJson empty = build::from_notes(*t.v, {});
  EXPECT_EQ(empty.members.size(), 2u);
  EXPECT_TRUE(empty.get("nodes")->items.empty() && empty.get("edges")->items.empty());
}

TEST(CanvasBuild, NoteNeighbourhood) {
  // A links to B three times and to itself, D and E link to each other, and lone links only to
  // itself. Repeated links must merge into one edge and self links must give none.
  TempVault t({{"A.md", "[[B]] [[A]] [[B]] [[B]]"}, {"B.md", "[[C]]"}, {"C.md", "[[A]]"}, {"D.md", "[[E]]"},
               {"E.md", "[[D]]"}, {"lone.md", "[[lone]]"}});
  CJson b = build::from_notes(*t.v, {"A.md", std::nullopt, std::nullopt});
  auto c = cards(b);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].file, "A.md");
  EXPECT_EQ(c[1].file, "B.md");  // outgoing before backlinks
  EXPECT_EQ(c[2].file, "C.md");
  // The card is 400 wide, so x = -200 centres the starting note on 0 horizontally.
  EXPECT_EQ(c[0].x, -200);
  EXPECT_EQ(c[0].y, -200);
  EXPECT_GT(c[1].x, c[0].x);
  // B>C is expected although it does not touch the starting note: links between any two cards on
  // the board are drawn.
  EXPECT_EQ(edges(b), (std::vector<std::string>{"A.md>B.md", "B.md>C.md", "C.md>A.md"}));

  // Two opposite links become a single edge with arrows at both ends.
  auto mutual = build::from_notes(*t.v, {"D.md", 2, std::nullopt});
  EXPECT_EQ(edges(mutual), (std::vector<std::string>{"D.md<>E.md"}));
  auto lone = build::from_notes(*t.v, {"lone.md", std::nullopt, std::nullopt});
  ASSERT_EQ(cards(lone).size(), 1u);
  EXPECT_TRUE(edges(lone).empty());

  // A note written outside the program and not indexed yet is indexed on the spot.
  t.put("new.md", "[[A]]");
  auto fresh = build::from_notes(*t.v, {"new.md", std::nullopt, std::nullopt});
  // The two cards are new.md and A.md. B.md, one link further on, stays out because an unset depth
  // walks a single step.
  EXPECT_EQ(cards(fresh).size(), 2u);
}

TEST(CanvasBuild, NoteWalkStopsAtTheBoardLimit) {
  std::vector<std::pair<std::string, std::string>> files{{"hub.md", "hub"}};
  // Starting at 1000 keeps all names four digits long, so text order and number order agree.
  for (int i = 0; i < 400; ++i) files.push_back({"f/" + std::to_string(1000 + i) + ".md", "[[hub]]"});
  TempVault t(files);
  auto b = build::from_notes(*t.v, {"hub.md", std::nullopt, std::nullopt});
  auto c = cards(b);
  ASSERT_EQ(c.size(), build::kBoardLimit);
  EXPECT_EQ(c[1].file, "f/1000.md");
  // The hub takes one of the 300 places, leaving 299 for its backlinks: f/1000 to f/1298. Each of
  // them adds one edge, hence the limit minus one below.
  EXPECT_EQ(c.back().file, "f/1298.md");
  EXPECT_EQ(b.get("edges")->items.size(), build::kBoardLimit - 1);
}

TEST(CanvasBuild, GlobGridAndLimit) {
  std::vector<std::pair<std::string, std::string>> files{{"top.md", "[[n/a]]"}, {"x.txt", ""}};
  for (const char* n : {"a", "b", "c", "d", "e"}) files.push_back({std::string("n/") + n + ".md", "x"});
  // 301 files are one more than a board holds.
  for (int i = 0; i < 301; ++i) files.push_back({"many/" + std::to_string(1000 + i) + ".md", ""});
  TempVault t(files);
  auto five = cards(build::from_notes(*t.v, {std::nullopt, std::nullopt, "n/*.md"}));
  ASSERT_EQ(five.size(), 5u);
  std::vector<std::pair<double, double>> at;
  for (const auto& c : five) at.emplace_back(c.x, c.y);
  // The grid has three columns with a step of 440, which is the card width of 400 plus a gap of
  // 40. The fourth card starts the second row at x = 0.
  EXPECT_EQ(at, (std::vector<std::pair<double, double>>{{0, 0}, {440, 0}, {880, 0}, {0, 440}, {440, 440}}));
  EXPECT_EQ(five[0].file, "n/a.md");
  // A single star does not cross a slash, so only top.md matches and the notes in folders do not.
  EXPECT_EQ(cards(build::from_notes(*t.v, {std::nullopt, std::nullopt, "*.md"})).size(), 1u);
  auto all = build::from_notes(*t.v, {std::nullopt, std::nullopt, "{top,n/a}.md"});
  EXPECT_EQ(edges(all), (std::vector<std::string>{"top.md>n/a.md"}));
  // A glob that matches too much is refused outright, unlike the note walk above, which stops at
  // the limit and keeps what it has.
  EXPECT_EQ(message_of([&] { build::from_notes(*t.v, {std::nullopt, std::nullopt, "many/*.md"}); }),
            "invalid glob: many/*.md matches 301 files; a board holds at most 300, so narrow it");
  // The pattern takes 1000 to 1299 and leaves out 1300, which gives exactly the 300 allowed.
  EXPECT_EQ(cards(build::from_notes(*t.v, {std::nullopt, std::nullopt, "many/1[0-2]??.md"})).size(), 300u);
  // The double star also matches zero folders, so top.md at the root is found along with n/a.md.
  EXPECT_EQ(cards(build::from_notes(*t.v, {std::nullopt, std::nullopt, "**/[at]*.md"})).size(), 2u);
}

}  // namespace
