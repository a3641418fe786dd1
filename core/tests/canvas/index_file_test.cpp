// What a board gives the index, and applying ops to / creating .canvas files in a vault.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/canvas/edit/file.hpp"
#include "core/parse/board.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

namespace {

namespace fs = std::filesystem;
using norv::Error;
using namespace norv::canvas;

TEST(CanvasIndex, LinksPointIntoTheFile) {
  std::string text = R"({"nodes":[{"id":"t","type":"text","text":"see [[Plan]]"},)"
                     R"({"id":"u","type":"text","text":"x\n\u00e9 [[Esc|al]]"},)"
                     R"({"id":"f","type":"file","file":" Notes/A.md ","subpath":"#Intro"},)"
                     R"({"id":"f2","type":"file","file":"B.md","subpath":"#"},{"id":"f3","type":"file","file":"  "},)"
                     R"({"id":"l","type":"link","url":" https://x "},)"
                     R"({"id":"g","type":"group","label":"Team","background":"img/bg.png"}],)"
                     R"("edges":[{"id":"e","fromNode":"t","toNode":"l","label":"rel"},{"id":"e2","fromNode":"t","toNode":"l","label":""}],)"
                     R"("metadata":{"frontmatter":{"tags":["a","b"],"due":"2024-05-01","n":3}}})";
  auto p = norv::parse::board::parse_canvas(text);
  ASSERT_EQ(p.links.size(), 5u);
  auto slice = [&](const norv::types::LinkRef& l) { return text.substr(l.b_start, l.b_end - l.b_start); };
  EXPECT_EQ(p.links[0].dst_path, "Plan");
  EXPECT_EQ(slice(p.links[0]), "[[Plan]]");
  EXPECT_EQ(p.links[1].dst_path, "Esc");
  EXPECT_EQ(slice(p.links[1]), "[[Esc|al]]");
  EXPECT_EQ(p.links[2].dst_path, "Notes/A.md");
  EXPECT_EQ(p.links[2].anchor, "Intro");
  EXPECT_EQ(p.links[2].kind, norv::types::LinkKind::Embed);
  EXPECT_EQ(slice(p.links[2]), " Notes/A.md ");
  EXPECT_EQ(p.links[3].dst_path, "B.md");
  EXPECT_FALSE(p.links[3].anchor);
  EXPECT_EQ(p.links[4].dst_path, "img/bg.png");
  EXPECT_EQ(p.body, "see [[Plan]]\n\nx\n\xC3\xA9 [[Esc|al]]\n\nhttps://x\n\nTeam\n\nrel");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p.fm.at("due").is_date());
  EXPECT_EQ(p.fm.at("n").num(), 3);
  EXPECT_TRUE(p.fm.at("tags").is_list());

  CJson board = json::parse(text);
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "Boards/Plan.Canvas", p.links[2].b_start), "File card on Plan");
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "Boards/Plan.Canvas", p.links[4].b_start),
            "Group background on Plan");
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "b.canvas", p.links[1].b_start), "\xC3\xA9 [[Esc|al]]");
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "b.canvas", 0), std::nullopt);

  for (const char* bad : {"not json", "{} x"}) {
    auto e = norv::parse::board::parse_canvas(bad);
    EXPECT_TRUE(e.body.empty() && e.links.empty() && e.tags.empty()) << bad;
  }
}

struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-canvas") {}
};

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(CanvasFile, ApplyGuardsAndWritesOnlyChanges) {
  TempVault t;
  const std::string canonical = "{\n\t\"nodes\":[\n\t\t{\"id\":\"a\",\"x\":0,\"y\":0,\"width\":10,\"height\":10}\n\t]\n}";
  t.put("b.canvas", canonical);
  std::string hash = norv::write::hash_bytes(canonical);
  auto noop = ops::parse_ops(R"({"op":"move","ids":["a"]})");

  auto r = file::apply(*t.v, "b.canvas", noop, hash, "cli", 5);
  EXPECT_EQ(r.hash, hash);
  EXPECT_TRUE(r.changed.empty());
  EXPECT_EQ(t.get("b.canvas"), canonical);

  EXPECT_EQ(message_of([&] { file::apply(*t.v, "b.canvas", noop, std::string("0"), "cli", 5); }),
            "b.canvas changed on disk (current hash " + hash + ")");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "b.canvas", noop, std::string(""), "cli", 5); }),
            "b.canvas changed on disk (current hash " + hash + ")");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "n.md", noop, std::nullopt, "cli", 5); }),
            "invalid n.md: not a .canvas file");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "gone.canvas", noop, std::nullopt, "cli", 5); }),
            "no such file in vault: gone.canvas");
  t.put("bad.canvas", "\xFF{}");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "bad.canvas", noop, std::nullopt, "cli", 5); }),
            "invalid bad.canvas: not UTF-8 text");

  // A valid board that is not canonical is rewritten canonically even when nothing changed.
  t.put("loose.CANVAS", R"({"nodes": [ {"id":"a","x":0,"y":0,"width":10,"height":10} ]})");
  auto rw = file::apply(*t.v, "loose.CANVAS", noop, std::nullopt, "cli", 5);
  EXPECT_EQ(t.get("loose.CANVAS"), canonical);
  EXPECT_EQ(rw.hash, hash);

  // A failing op leaves the file untouched.
  auto failing = ops::parse_ops("{\"op\":\"move\",\"ids\":[\"a\"],\"dx\":3}\n{\"op\":\"delete\",\"ids\":[\"zz\"]}");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "b.canvas", failing, hash, "cli", 5); }),
            "invalid canvas op 2 (delete): no node, edge or stroke has id zz");
  EXPECT_EQ(t.get("b.canvas"), canonical);
}

TEST(CanvasFile, CreateNeverReplacesSilently) {
  TempVault t;
  auto c = file::create(*t.v, "new.canvas", {}, std::string(""));
  EXPECT_TRUE(c.ids.empty());
  EXPECT_EQ(t.get("new.canvas"), "{\n\t\"nodes\":[],\n\t\"edges\":[]\n}");
  EXPECT_EQ(c.hash, norv::write::hash_bytes(t.get("new.canvas")));
  EXPECT_EQ(message_of([&] { file::create(*t.v, "new.canvas", {}, std::string("")); }),
            "new.canvas changed on disk (current hash " + c.hash + ")");
  EXPECT_EQ(message_of([&] { file::create(*t.v, "new.canvas", {}, c.hash); }), "");
  EXPECT_EQ(message_of([&] { file::create(*t.v, "new.md", {}, std::string("")); }), "invalid new.md: not a .canvas file");
}

}  // namespace
