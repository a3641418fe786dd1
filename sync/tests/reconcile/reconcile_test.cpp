// Reconciling notes, boards and settings files with the real frontmatter editor and board merge.
#include "sync/reconcile/reconcile.hpp"

#include <gtest/gtest.h>

#include "core/canvas/document/format.hpp"

using namespace norv::sync::reconcile;
namespace canvas = norv::canvas;

namespace {

std::string show(const Reconciled& r) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, KeepOurs>) return "KeepOurs";
        else if constexpr (std::is_same_v<T, TakeTheirs>) return "TakeTheirs:" + v.bytes;
        else if constexpr (std::is_same_v<T, Merged>) return "Merged:" + v.bytes;
        else return "Conflict:" + v.marked;
      },
      r);
}

Reconciled run(std::string_view path, std::string_view b, std::string_view o, std::string_view t, bool newer = true) {
  return reconcile(b, o, t, ReconcileCtx{std::string(path), "Ann", newer});
}

std::string board(std::string_view compact) { return canvas::format::format(canvas::json::parse(compact)); }

std::string nodes(std::string_view one, std::string_view two) {
  return std::string(R"({"nodes":[{"id":"n1","type":"text","text":")") + std::string(one) +
         R"(","x":0,"y":0,"width":10,"height":10},{"id":"n2","type":"text","text":")" + std::string(two) +
         R"(","x":50,"y":0,"width":10,"height":10}],"edges":[]})";
}

}  // namespace

TEST(Reconcile, DecidesByPathAndContent) {
  struct Row {
    const char* name;
    std::string path, base, ours, theirs;
    std::string want;
  };
  const std::string bb = board(nodes("a", "b"));
  const std::vector<Row> rows = {
      {"both sides equal", "n.md", "x\n", "y\n", "y\n", "KeepOurs"},
      {"only theirs changed from nothing", "n.md", "", "", "new\n", "TakeTheirs:new\n"},
      {"theirs unchanged", "n.md", "x\n", "y\n", "x\n", "KeepOurs"},
      {"settings keys from both sides", ".norv/explorer.json", R"({"a":1})", "{\"a\":1,\"b\":2}\n",
       R"({"a":1,"c":3})", "Merged:{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n"},
      {"settings without a final line feed", ".norv/explorer.json", R"({"a":1})", R"({"a":1,"b":2})",
       R"({"a":1,"c":3})", "Merged:{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}"},
      {"ours changed, theirs deleted", ".norv/s.json", R"({"k":1,"x":0})", R"({"k":2,"x":0,"z":1})", R"({"x":0,"y":1})",
       "Merged:{\n  \"x\": 0,\n  \"z\": 1,\n  \"y\": 1\n}"},
      {"ours deleted, theirs changed", ".norv/s.json", R"({"k":1,"x":0})", R"({"x":0,"y":1})", R"({"k":2,"x":0})",
       "Merged:{\n  \"x\": 0,\n  \"y\": 1,\n  \"k\": 2\n}"},
      {"members of one object", ".norv/s.json", R"({"o":{"p":1,"q":1,"r":1}})", R"({"o":{"p":2,"q":1,"r":5}})",
       R"({"o":{"p":1,"q":2,"r":6}})", "Merged:{\n  \"o\": {\n    \"p\": 2,\n    \"q\": 2,\n    \"r\": 6\n  }\n}"},
      {"a clash two levels down takes theirs' member", ".norv/s.json", R"({"o":{"n":{"x":1,"y":1},"m":1}})",
       R"({"o":{"n":{"x":2,"y":1},"m":2}})", R"({"o":{"n":{"x":1,"y":2},"m":1}})",
       "Merged:{\n  \"o\": {\n    \"n\": {\n      \"x\": 1,\n      \"y\": 2\n    },\n    \"m\": 2\n  }\n}"},
      {"settings array is text, never prose", ".norv/s.json", "[\n1\n]\n", "[\n1\n]\n- a\n", "[\n1\n]\n- b\n",
       "Conflict:[\n1\n]\n<<<<<<< ours\n- a\n||||||| base\n=======\n- b\n>>>>>>> theirs\n"},
      {"board in upper case goes to the board merge", "Boards/Plan.CANVAS", bb, board(nodes("A", "b")),
       board(nodes("a", "B")), "Merged:" + board(nodes("A", "B"))},
      {"a folder named like a board holds notes", "a.canvas/readme.md", "one\ntwo\n", "one\nTWO\n", "ONE\ntwo\n",
       "Merged:ONE\nTWO\n"},
      {"a board made on both sides is text", "b.canvas", "", "{\"x\":1}\n", "{\"y\":2}\n",
       "Conflict:<<<<<<< ours\n{\"x\":1}\n||||||| base\n=======\n{\"y\":2}\n>>>>>>> theirs\n"},
      {"prose insertions at one place", "log.md", "# Log\n\nend\n", "# Log\n\n- a\nend\n", "# Log\n\n- b\nend\n",
       "Merged:# Log\n\n- b\n- a\nend\n"},
      {"frontmatter from ours, body from theirs", "n.md", "---\ntitle: A\n---\nbody\n", "---\ntitle: B\n---\nbody\n",
       "---\ntitle: A\n---\nbody, longer\n", "Merged:---\ntitle: B\n---\nbody, longer\n"},
      {"frontmatter on one side only is one text", "n.md", "one\ntwo\n", "---\na: 1\n---\none\ntwo\n",
       "one\nTWO\n", "Merged:---\na: 1\n---\none\nTWO\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(show(run(r.path, r.base, r.ours, r.theirs)), r.want);
  }
}

TEST(Reconcile, FrontmatterMergesPropertyByProperty) {
  // A line merge would collide on the tags line; the property merge unites the lists, and the
  // bodies merge on their own.
  auto r = run("notes/n.md", "---\ntags: [a]\ntitle: T\n---\none\ntwo\n", "---\ntags: [a, b]\ntitle: T\n---\none\ntwo\n",
               "---\ntags: [a, c]\ntitle: T\n---\none\nTWO\n");
  EXPECT_EQ(show(r), "Merged:---\ntags:\n  - a\n  - b\n  - c\ntitle: T\n---\none\nTWO\n");

  // The same property changed on both sides: the newer side wins it, no conflict.
  auto n = run("n.md", "---\na: 1\nb: 1\n---\nline one\nline two\n", "---\na: 2\nb: 1\n---\nline one\nline two\nours\n",
               "---\na: 3\nb: 2\n---\nline one changed\nline two\n");
  EXPECT_EQ(show(n), "Merged:---\na: 3\nb: 2\n---\nline one changed\nline two\nours\n");
}

TEST(Reconcile, BrokenJsonFromACleanTextMergeIsAConflict) {
  // The base does not parse, so neither the board merge nor the settings merge takes the file.
  // Ours adds a comma, theirs drops the last member: each is an object, their merge is not.
  const std::string base = "{\n\"a\": 1\n\"b\": 2\n}\n", ours = "{\n\"a\": 1,\n\"b\": 2\n}\n",
                    theirs = "{\n\"a\": 1\n}\n";
  EXPECT_EQ(merge_lines(base, ours, theirs, false).text, "{\n\"a\": 1,\n}\n");
  for (const char* path : {"Boards/plan.canvas", ".norv/app.json"}) {
    SCOPED_TRACE(path);
    auto r = run(path, base, ours, theirs);
    EXPECT_EQ(r, Reconciled(Conflict{ours, theirs, "{\n\"a\": 1,\n}\n"}));
  }
  // Elsewhere the clean text stands.
  EXPECT_EQ(show(run("data/x.json", base, ours, theirs)), "Merged:{\n\"a\": 1,\n}\n");
}

TEST(Reconcile, TextsApartOnEveryLineKeepBothVersions) {
  std::string base, ours, theirs;
  for (size_t i = 0; i < 200000; ++i) {
    base += "base line " + std::to_string(i) + "\n";
    ours += "ours line " + std::to_string(i) + "\n";
    theirs += "theirs line " + std::to_string(i) + "\n";
  }
  auto r = run("notes/big.md", base, ours, theirs);
  auto* c = std::get_if<Conflict>(&r);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ours, ours);
  EXPECT_EQ(c->theirs, theirs);
  EXPECT_EQ(c->marked, "<<<<<<< ours\n" + ours + "||||||| base\n" + base + "=======\n" + theirs + ">>>>>>> theirs\n");
}

TEST(Reconcile, ProsePaths) {
  struct Row {
    const char* path;
    bool prose;
  };
  for (const auto& r : std::vector<Row>{{"data/config.YML", false}, {"views/all.base", false}, {"a.yaml", false},
                                        {"b.Json", false}, {"c.canvas", false}, {"notes/idea.md", true},
                                        {"README", true}, {"draft.", true}, {"v1.2/notes", true}}) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(is_prose_path(r.path), r.prose);
  }
}

// Two devices merge the same two versions, each holding its own: the one whose version came
// first on the server holds it unchanged and puts its lines first, the other merges theirs
// first. Both write one order: where each put the other's lines first, a later merge of the two
// results against one of the versions wrote a line twice.
TEST(Reconcile, TwoDevicesMergingTheSameVersionsWriteOneOrder) {
  struct Row {
    const char* name;
    std::string base, earlier, later, want;
  };
  const std::string fm = "---\ntags: [a]\n---\n";
  for (const Row& r : {Row{"lines added at the end", "# n\n\nfirst\n", "# n\n\nfirst\nL desktop\n",
                           "# n\n\nfirst\nL laptop\n", "# n\n\nfirst\nL desktop\nL laptop\n"},
                       Row{"lines added between, with an edit elsewhere", "# n\n\none\n\ntwo\n",
                           "# n\n\none\nL desktop\n\ntwo\n", "# N\n\none\nL laptop\n\ntwo\n",
                           "# N\n\none\nL desktop\nL laptop\n\ntwo\n"},
                       Row{"a note with properties", fm + "# n\n\nfirst\n", fm + "# n\n\nfirst\nL desktop\n",
                           "---\ntags: [a, b]\n---\n# n\n\nfirst\nL laptop\n",
                           "---\ntags: [a, b]\n---\n# n\n\nfirst\nL desktop\nL laptop\n"}}) {
    SCOPED_TRACE(r.name);
    ReconcileCtx holding_earlier{"n.md", "Ann", true};
    holding_earlier.ours_first = true;
    const auto a = reconcile(r.base, r.earlier, r.later, holding_earlier);
    const auto b = reconcile(r.base, r.later, r.earlier, ReconcileCtx{"n.md", "Bob", false});
    ASSERT_TRUE(std::holds_alternative<Merged>(a)) << show(a);
    ASSERT_TRUE(std::holds_alternative<Merged>(b)) << show(b);
    EXPECT_EQ(std::get<Merged>(a).bytes, r.want);
    EXPECT_EQ(std::get<Merged>(b).bytes, r.want);
  }
}

// A line each side holds once and the base not at all is one edit: written once. A device holds
// it with a path state older than both (it was stopped after a merge but before it recorded it,
// or its own commit was taken but never answered), beside lines the other side rewrote; or the two
// sides ordered lines inserted at one place apart, and the line sits on either side of another.
TEST(Reconcile, ALineBothSidesAddedIsWrittenOnce) {
  struct Row {
    const char* name;
    std::string base, ours, theirs;
  };
  for (const Row& r : {Row{"the other side replaced the whole text", "# tok c25\nE c53\n\nL c67\n",
                           "# tok c25\nE c53\n\nL c67\nL a\nL c122\nL c129\n", "# plain 60\n\nL b171\nL a\nL a158\n"},
                       Row{"the other side replaced the line before", "# n\nE a714\n\nL a289\n",
                           "# n\nE a714\n\nL a289\nL a\n", "# n\nE a714\n\nL c748\nL a\n"},
                       Row{"the sides hold it on either side of another line", "# n\nE c243\nE b034\n\nL b020\n",
                           "# n\nE c243\nE a305\nE a\nE b034\n\nL b020\nL a252\n",
                           "# n\nE a\nE c243\nE b034\n\nL b020\nL a252\n"}}) {
    SCOPED_TRACE(r.name);
    const auto m = run("n.md", r.base, r.ours, r.theirs);
    ASSERT_TRUE(std::holds_alternative<Merged>(m)) << show(m);
    const std::string& out = std::get<Merged>(m).bytes;
    for (const std::string& side : {r.ours, r.theirs})
      for (size_t at = 0; at < side.size();) {
        const size_t end = side.find('\n', at) + 1;
        const std::string line = side.substr(at, end - at);
        at = end;
        if (line == "\n" || r.base.find(line) != std::string::npos) continue;
        size_t n = 0;
        for (size_t k = out.find(line); k != std::string::npos; k = out.find(line, k + 1))
          if (k == 0 || out[k - 1] == '\n') ++n;
        EXPECT_EQ(n, 1u) << line << out;
      }
  }
}

// Two blocks added apart, one on each side, each with its own rule and table rule: lines without a
// word are the blocks' own, so both blocks stay whole.
TEST(Reconcile, TwoBlocksAddedApartKeepTheirRules) {
  const std::string base = "# n\n\none\n\ntwo\n";
  const std::string ours = "# n\n\none\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n***\n\ntwo\n";
  const std::string theirs = "# n\n\none\n\ntwo\n\n| c | d |\n|---|---|\n| 3 | 4 |\n\n***\n";
  const auto r = run("n.md", base, ours, theirs);
  ASSERT_TRUE(std::holds_alternative<Merged>(r)) << show(r);
  EXPECT_EQ(std::get<Merged>(r).bytes,
            "# n\n\none\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n***\n\ntwo\n\n| c | d |\n|---|---|\n| 3 | 4 |\n\n***\n");
}
