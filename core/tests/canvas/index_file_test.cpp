// What a board gives the index, and applying ops to / creating .canvas files in a vault.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/canvas/edit/file.hpp"
#include "core/parse/board.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

namespace {

namespace fs = std::filesystem;
using norv::Error;
using namespace norv::canvas;

TEST(CanvasIndex, LinksPointIntoTheFile) {
  // Node f3 has only blanks as its file and yields no link, so five remain: two from text nodes,
  // two from file nodes and one from the group background. The edge e2 with an empty label adds
  // nothing to the body.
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
  // A subpath of # alone names no heading, so no anchor is set.
  EXPECT_FALSE(p.links[3].anchor);
  EXPECT_EQ(p.links[4].dst_path, "img/bg.png");
  // Pieces are trimmed and joined by a blank line, nodes first and then edge labels. File cards
  // and group backgrounds give links but no body text.
  EXPECT_EQ(p.body, "see [[Plan]]\n\nx\n\xC3\xA9 [[Esc|al]]\n\nhttps://x\n\nTeam\n\nrel");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p.fm.at("due").is_date());
  EXPECT_EQ(p.fm.at("n").num(), 3);
  EXPECT_TRUE(p.fm.at("tags").is_list());

  CJson board = json::parse(text);
  // The offset selects the link, and the path supplies the board name without folder or extension,
  // whatever the extension's case. For a link in a text node the result is the line that holds it,
  // so the x on the line before is left out.
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "Boards/Plan.Canvas", p.links[2].b_start), "File card on Plan");
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "Boards/Plan.Canvas", p.links[4].b_start),
            "Group background on Plan");
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "b.canvas", p.links[1].b_start), "\xC3\xA9 [[Esc|al]]");
  EXPECT_EQ(norv::parse::board::backlink_context(board, text, "b.canvas", 0), std::nullopt);

  for (const char* bad : {"not json", "{} x"}) {
    // Unreadable input gives an empty result and no exception; a throw here would end the test.
    auto e = norv::parse::board::parse_canvas(bad);
    EXPECT_TRUE(e.body.empty() && e.links.empty() && e.tags.empty()) << bad;
  }
}

// The index reads a board one node at a time; what it finds must be what the whole tree gives:
// repeated keys (first place, last value), lists in any order, items that are not nodes.
TEST(CanvasIndex, ReadsNodesOneAtATimeAsTheWholeTreeWould) {
  // The body lists node text before edge labels even if edges come first in the board. A fault
  // after complete lists must also discard what was already collected, so a reader that goes node
  // by node has to reach the end of the document before its result counts.
  struct Case {
    const char* name;
    const char* board;
    const char* body;
    size_t links;
  } cases[] = {
      {"edges before nodes", R"({"edges":[{"id":"e","fromNode":"a","toNode":"b","label":"E"}],"nodes":[{"id":"a","type":"text","text":"A [[X]]"}]})",
       "A [[X]]\n\nE", 1},
      {"the last nodes list wins", R"({"nodes":[{"id":"a","type":"text","text":"old [[X]]"}],"nodes":[{"id":"b","type":"text","text":"new"}]})",
       "new", 0},
      {"a later nodes that is no list drops the list", R"({"nodes":[{"id":"a","type":"text","text":"A [[X]]"}],"nodes":7})", "", 0},
      {"the last member of a node wins", R"({"nodes":[{"id":"a","type":"text","text":"one","text":"two"}]})", "two", 0},
      {"items that are no nodes", R"({"nodes":[1,"x",[],{"type":"text","text":"no id"},{"id":"a","type":"link","url":" u "}]})", "u", 0},
      {"nodes deeper down are not the board's", R"({"metadata":{"nodes":[{"id":"a","type":"text","text":"A"}]},"x":{"nodes":[]}})", "", 0},
      {"a fault after the lists gives nothing", R"({"nodes":[{"id":"a","type":"text","text":"A [[X]]"}],"edges":[],"bad":tru})", "", 0},
      {"a fault deep in a member that is not kept", R"({"nodes":[{"id":"a","type":"text","text":"A","x":{"y":[1,2,"\q"]}}]})", "", 0},
  };
  for (const auto& c : cases) {
    auto p = norv::parse::board::parse_canvas(c.board);
    EXPECT_EQ(p.body, c.body) << c.name;
    EXPECT_EQ(p.links.size(), c.links) << c.name;
  }

  // Random boards against the whole tree read through the view.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::initializer_list<const char*> l) { return std::string(l.begin()[rng() % l.size()]); };
    auto node = [&] {
      // The doubled a makes repeated ids likely. The object below takes 1 to 12 draws with
      // replacement from these nine members, so keys repeat and id or type can be missing.
      std::string m[] = {R"("id":")" + pick({"a", "b", "a"}) + "\"", R"("type":")" + pick({"text", "file", "link", "group", "x"}) + "\"",
                         R"("text":")" + pick({"T [[N]]", " ", "x\\n[[M|m]]", "\\u00e9 [[E]]"}) + "\"",
                         R"("file":")" + pick({"f.md", " ", "g.md"}) + "\"", R"("subpath":")" + pick({"#h", "#", ""}) + "\"",
                         R"("url":")" + pick({"https://u", ""}) + "\"", R"("label":")" + pick({"L", " "}) + "\"",
                         R"("background":")" + pick({"bg.png", ""}) + "\"", R"("x":)" + pick({"1", "[1,{}]", "{\"a\":null}"})};
      std::string o = "{";
      for (size_t k = 0, n = 1 + rng() % 12; k < n; ++k) o += (k ? "," : "") + m[rng() % std::size(m)];
      return o + "}";
    };
    auto list = [&](auto item) {
      std::string l = "[";
      for (size_t k = 0, n = rng() % 6; k < n; ++k) l += (k ? "," : "") + item();
      return l + "]";
    };
    auto edge = [&] { return R"({"id":"e","fromNode":"a","toNode":")" + pick({"b", "c"}) + R"(","label":")" + pick({"E", "", " F "}) + "\"}"; };
    std::string t = "{";
    for (size_t k = 0, n = 1 + rng() % 4; k < n; ++k) {
      std::string key = pick({"nodes", "edges", "metadata", "other"});
      // The key other holds a list of nodes that must not count, and one board can carry nodes or
      // edges more than once.
      std::string v = key == "nodes" ? list(node) : key == "edges" ? list(edge) : key == "metadata" ? R"({"frontmatter":{"tags":["t"]}})" : list(node);
      t += (k ? "," : "") + ("\"" + key + "\":") + v;
    }
    t += "}";
    auto got = norv::parse::board::parse_canvas(t);
    CJson whole = json::parse(t);
    CanvasView view(whole);
    std::vector<std::string> texts;
    size_t links = 0;
    // Gives null for a missing member and for one that is not a string, so callers test it before
    // reading text.
    auto str = [](const NodeView& n, const char* k) -> const CJson* {
      const CJson* v = n.obj->get(k);
      return v && v->is_string() ? v : nullptr;
    };
    auto blank = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
    for (const auto& n : view.nodes) {
      if (n.kind == NodeKind::Text && str(n, "text")) {
        texts.push_back(str(n, "text")->text);
        // Each step moves one past the last match, so find cannot return the same [[ again. The
        // sample texts hold at most one link each, so counting [[ is enough.
        for (size_t at = 0; (at = str(n, "text")->text.find("[[", at)) != std::string::npos; ++at) ++links;
      }
      if (n.kind == NodeKind::File && str(n, "file") && !blank(str(n, "file")->text)) ++links;
      if (n.kind == NodeKind::Link && str(n, "url")) texts.push_back(str(n, "url")->text);
      if (n.kind == NodeKind::Group && str(n, "background") && !blank(str(n, "background")->text)) ++links;
      if (n.kind == NodeKind::Group && str(n, "label")) texts.push_back(str(n, "label")->text);
    }
    for (const auto& e : view.edges)
      if (const CJson* l = e.obj->get("label"); l && l->is_string()) texts.push_back(l->text);
    std::string body;
    for (const auto& x : texts) {
      size_t b = x.find_first_not_of(' '), e = x.find_last_not_of(' ');
      if (b == std::string::npos) continue;
      body += (body.empty() ? "" : "\n\n") + x.substr(b, e - b + 1);
    }
    EXPECT_EQ(got.body, body) << "seed " << seed << ": " << t;
    EXPECT_EQ(got.links.size(), links) << "seed " << seed << ": " << t;
    // Generated metadata always holds the one tag t, so its presence alone decides the count, even
    // when the key is repeated.
    EXPECT_EQ(got.tags.size(), whole.get("metadata") ? 1u : 0u) << "seed " << seed;
  }
}

struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-canvas") {}
};

// Returns an empty string when nothing was thrown. Exceptions other than Error pass through and
// fail the calling test.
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
  // A move without dx or dy shifts nothing, so the op is valid but changes no node.
  auto noop = ops::parse_ops(R"({"op":"move","ids":["a"]})");

  auto r = file::apply(*t.v, "b.canvas", noop, hash, "cli", 5);
  EXPECT_EQ(r.hash, hash);
  EXPECT_TRUE(r.changed.empty());
  EXPECT_EQ(t.get("b.canvas"), canonical);

  // An expected hash that does not match the file is refused, and the message gives the current
  // one. Passing nullopt, as further down, skips this check.
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "b.canvas", noop, std::string("0"), "cli", 5); }),
            "b.canvas changed on disk (current hash " + hash + ")");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "b.canvas", noop, std::string(""), "cli", 5); }),
            "b.canvas changed on disk (current hash " + hash + ")");
  // n.md was never put in the vault, yet the message is about the extension: that check comes
  // before the one for existence.
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "n.md", noop, std::nullopt, "cli", 5); }),
            "invalid n.md: not a .canvas file");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "gone.canvas", noop, std::nullopt, "cli", 5); }),
            "no such file in vault: gone.canvas");
  t.put("bad.canvas", "\xFF{}");
  EXPECT_EQ(message_of([&] { file::apply(*t.v, "bad.canvas", noop, std::nullopt, "cli", 5); }),
            "invalid bad.canvas: not UTF-8 text");

  // A valid board that is not canonical is rewritten canonically even when nothing changed.
  t.put("loose.CANVAS", R"({"nodes": [ {"id":"a","x":0,"y":0,"width":10,"height":10} ]})");
  // The upper-case extension is accepted. The result has the bytes of canonical, so the hash must
  // match as well.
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
  // The file now exists and its hash differs from the expected one, so the same call is refused.
  // Giving the current hash, as in the next check, allows the replacement.
  EXPECT_EQ(message_of([&] { file::create(*t.v, "new.canvas", {}, std::string("")); }),
            "new.canvas changed on disk (current hash " + c.hash + ")");
  EXPECT_EQ(message_of([&] { file::create(*t.v, "new.canvas", {}, c.hash); }), "");
  EXPECT_EQ(message_of([&] { file::create(*t.v, "new.md", {}, std::string("")); }), "invalid new.md: not a .canvas file");
}

}  // namespace
