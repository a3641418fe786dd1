// Whole-binary tests of the canvas command: guarded apply, canonical writes only on change,
// unknown members kept through an edit, and creating boards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/fakes/fake_app.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::shell;
using norv::e2e::slurp;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// One text card at the origin and no edges, laid out byte for byte as the program itself writes a
// board, with tabs and no newline at the end. Tests compare the file with this string whole, so
// changing the layout here changes what they prove.
const char* kBoard =
    "{\n\t\"nodes\":[\n\t\t{\"id\":\"a\",\"type\":\"text\",\"text\":\"A\",\"x\":0,\"y\":0,\"width\":100,\"height\":50}\n"
    "\t],\n\t\"edges\":[]\n}";

// Each test gets a fresh temporary folder. The constructor makes only the .norv folder inside it;
// a test that needs another subfolder creates it before calling put, because put opens the file
// without making its parents.
struct Vault {
  TempDir t;
  Vault() { fs::create_directories(t.path / ".norv"); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, and the
  // bytes are on disk before a command starts. Binary mode and an overwriting open keep the
  // content exactly as given.
  void put(const std::string& rel, const std::string& s) { std::ofstream(t.path / rel, std::ios::binary) << s; }
  std::string get(const std::string& rel) { return slurp(t.str(rel)); }
  // Used to tell a file left alone from one replaced by a new file with the same bytes, which a
  // comparison of contents cannot show. The zeroed struct makes a failed stat give 0.
  ino_t inode(const std::string& rel) {
    struct stat st {};
    ::stat(t.str(rel).c_str(), &st);
    return st.st_ino;
  }
  // Runs canvas apply with the given ops text. The ops go through ops.txt in the vault,
  // overwritten on each call, and extra options follow the fixed arguments. The agent name set
  // here is the one that later appears as "by":"tester" in the stamp on an edited node.
  norv::e2e::Run apply(const std::string& board, const std::string& ops, std::vector<std::string> extra = {}) {
    put("ops.txt", ops);
    std::vector<std::string> args = {"canvas", "apply", board, "--ops", "ops.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_norv(args, in_dir(t.str(), {{"NORV_AGENT", "tester"}}));
  }
};

// Cuts the hash out of the command's JSON output: the text searched for is 9 characters long and
// the hash is the 64 that follow. Output without a hash gives an empty string, so a test that
// relies on it fails at its own comparison.
std::string hash_of(const std::string& out) {
  auto at = out.find("\"hash\": \"");
  return at == std::string::npos ? "" : out.substr(at + 9, 64);
}

}  // namespace

// The guard is compared with the hash of the file as it is now. "0000" cannot equal a 64-character
// hash, so the move is refused with status 4, the message goes to stderr, stdout stays empty and
// the board keeps its bytes.
TEST(CanvasCommand, StaleHashExitsFourAndLeavesTheFile) {
  Vault v;
  v.put("b.canvas", kBoard);
  auto r = v.apply("b.canvas", R"({"op":"move","ids":["a"],"dx":10})", {"--if-match", "0000"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("b.canvas changed on disk (current hash "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(v.get("b.canvas"), kBoard);
}

TEST(CanvasCommand, NoOpListRewritesNothing) {
  Vault v;
  v.put("b.canvas", kBoard);
  ino_t before = v.inode("b.canvas");
  // Both ops are valid but move nothing: a move with neither dx nor dy, and an alignment of a
  // single card to its own left edge. The list form is used here, while other tests pass one bare
  // object, and apply takes both.
  auto r = v.apply("b.canvas", R"([{"op":"move","ids":["a"]},{"op":"align","ids":["a"],"to":"left"}])");
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing from "created" to the end leaves out the hash printed before it and shows that
  // nothing follows the three empty lists.
  EXPECT_EQ(r.out.substr(r.out.find("\"created\"")), "\"created\": [],\n  \"changed\": [],\n  \"deleted\": []\n}\n");
  // The same inode and the same bytes together show that no write took place: equal bytes alone
  // would also fit a file rewritten with identical content.
  EXPECT_EQ(v.inode("b.canvas"), before);
  EXPECT_EQ(v.get("b.canvas"), kBoard);

  // With the hash it printed, the next edit goes through and stamps the node.
  auto moved = v.apply("b.canvas", R"({"op":"move","ids":["a"],"dx":10})", {"--if-match", hash_of(r.out)});
  ASSERT_EQ(moved.status, 0) << moved.err;
  // The card started at x 0 and dx is 10, so x must be 10. That this edit is accepted also shows
  // that the hash printed by the run that changed nothing is the one the guard compares with.
  EXPECT_NE(v.get("b.canvas").find("\"x\":10,"), std::string::npos);
  EXPECT_NE(v.get("b.canvas").find("\"norv\":{\"by\":\"tester\",\"at\":"), std::string::npos);
}

TEST(CanvasCommand, UnknownMembersSurviveAnEdit) {
  Vault v;
  // A board as the desktop app writes it, with members this program has no use for.
  v.put("app.canvas",
        R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0,"width":100,"height":50,"zIndex":3,)"
        R"("appPinned":{"by":"app","layer":[1,2]}}],"edges":[],"appView":{"zoom":1.25,"x":-40.50},"version":"1.0"})");
  // The board above is written on one line, so this edit also brings it into the canonical layout.
  // Only the text changes in value, and the node gains its stamp.
  auto r = v.apply("app.canvas", R"({"op":"update","id":"a","set":{"text":"B"}})");
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole file is compared, so a lost, moved or reformatted member shows. Objects that hold
  // other objects or lists are spread over lines, while flat ones such as appView stay on one. The
  // number -40.50 must keep its last zero, so it cannot pass through a floating-point value. The
  // time stamp is copied from the output itself, which still fixes its length, since a closing
  // brace must follow exactly 13 characters.
  EXPECT_EQ(v.get("app.canvas"),
            "{\n\t\"nodes\":[\n\t\t{\n\t\t\t\"id\":\"a\",\n\t\t\t\"type\":\"text\",\n\t\t\t\"text\":\"B\",\n"
            "\t\t\t\"x\":0,\n\t\t\t\"y\":0,\n\t\t\t\"width\":100,\n\t\t\t\"height\":50,\n\t\t\t\"zIndex\":3,\n"
            "\t\t\t\"appPinned\":{\n\t\t\t\t\"by\":\"app\",\n\t\t\t\t\"layer\":[1,2]\n\t\t\t},\n"
            "\t\t\t\"norv\":{\"by\":\"tester\",\"at\":" +
                v.get("app.canvas").substr(v.get("app.canvas").find("\"at\":") + 5, 13) +
                "}\n\t\t}\n\t],\n\t\"edges\":[],\n\t\"appView\":{\"zoom\":1.25,\"x\":-40.50},\n\t\"version\":\"1.0\"\n}");
}

TEST(CanvasCommand, RefusalsAndCreation) {
  Vault v;
  v.put("b.canvas", kBoard);
  v.put("n.md", "# n\n");
  // One refused command line with its exit status. The err text is only the beginning of the
  // expected message, because some messages go on with a hash or with the system's own error text.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The rows also fix the order of the checks. With n.md and a readable ops file the complaint is
  // about n.md, but with n.md and a missing ops file it is about the ops file, so the ops are read
  // first. A bare op object counts as op 1 in messages, and a guard conflict on an existing board
  // gives status 4 where bad input gives 1.
  for (const auto& c : std::vector<Case>{
           {{"canvas", "apply", "b.canvas", "--ops", "empty.txt"}, 1, "norv: invalid canvas ops: no ops given\n"},
           {{"canvas", "apply", "n.md", "--ops", "one.txt"}, 1, "norv: invalid n.md: not a .canvas file\n"},
           {{"canvas", "apply", "n.md", "--ops", "missing.txt"}, 1, "norv: io error at missing.txt: "},
           {{"canvas", "apply", "b.canvas", "--ops", "ops.bin"}, 1,
            "norv: io error at ops.bin: stream did not contain valid UTF-8\n"},
           {{"canvas", "apply", "b.canvas", "--ops", "opsdir"}, 1, "norv: io error at opsdir: "},
           {{"canvas", "apply", "b.canvas", "--ops", "bad.txt"}, 1,
            "norv: invalid canvas op 1 (connect): an edge cannot connect a node to itself\n"},
           {{"canvas", "new", "b.canvas"}, 4, "norv: b.canvas changed on disk (current hash "},
           {{"canvas", "read", "n.md"}, 1, "norv: invalid n.md: not a .canvas file\n"},
           {{"canvas", "read", "b.canvas", "--region", "1,2,x,4"}, 1, "norv: invalid region: `1,2,x,4` is not x,y,w,h\n"},
           {{"canvas", "read", "b.canvas", "--region", "1,2,-3,4"}, 1,
            "norv: invalid region: `1,2,-3,4` is not x,y,w,h with w, h ≥ 0\n"},
           {{"canvas", "layout", "b.canvas", "--algo", "tree", "--ids", "zz"}, 1,
            "norv: invalid canvas op 1 (layout): no node has id zz\n"},
       }) {
    v.put("empty.txt", "[]");
    v.put("one.txt", R"({"op":"move","ids":["a"]})");
    v.put("bad.txt", R"({"op":"connect","from":"a","to":"a"})");
    // The byte 0xFF cannot occur in UTF-8, so this file must be refused while it is read as text,
    // before its JSON matters.
    v.put("ops.bin", "[{\"op\":\"move\",\"ids\":[\"\xff\"]}]");
    fs::create_directories(v.t.path / "opsdir");
    auto r = run_norv(c.args, in_dir(v.t.str()));
    EXPECT_EQ(r.status, c.status) << c.args[2] << r.err;
    // The label in a failure is the ops file or option value where there is one, else the board.
    // The rows have three arguments or at least five, so index 4 exists whenever it is chosen; a
    // row with exactly four would read past the end.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args[3 < c.args.size() ? 4 : 2];
  }
  // The board was written once before the loop and not restored between rows, so this single check
  // covers all the refusals above.
  EXPECT_EQ(v.get("b.canvas"), kBoard);

  // Creation makes the missing Boards folder and accepts the extension in capitals, keeping the
  // name as it was typed.
  auto r = run_norv({"canvas", "new", "Boards/new.CANVAS"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(v.get("Boards/new.CANVAS"), "{\n\t\"nodes\":[],\n\t\"edges\":[]\n}");
  // The hash is taken from the output and put back into the expected text. That still checks its
  // shape: a missing hash, or one that is not 64 characters long, breaks the comparison.
  EXPECT_EQ(r.out, "{\n  \"created\": [],\n  \"hash\": \"" + hash_of(r.out) + "\",\n  \"path\": \"Boards/new.CANVAS\"\n}\n");
}

// The same canvas ops can be sent as a line of a note batch. The two bad lines must leave the
// board alone, and the last one must change it.
TEST(CanvasCommand, NoteBatchAppliesCanvasOps) {
  Vault v;
  v.put("b.canvas", kBoard);
  struct Case {
    const char* line;
    int status;
    const char* err;
  };
  // The first line fails while it is being decoded, for want of ids; the second decodes and is
  // then refused for its empty list, so its message also tells how much was applied. In the last
  // one a number stands in place of the op's name, and 3 acts as a move.
  for (auto c : {Case{R"({"op":"canvas_apply","path":"b.canvas","ops":[{"op":"move"}]})", 1,
                      "norv: invalid batch line 1: missing field `ids`\n"},
                 Case{R"({"op":"canvas_apply","path":"b.canvas","ops":[]})", 1,
                      "norv: invalid batch line 1: invalid canvas ops: no ops given; 0 applied before this point\n"},
                 Case{R"({"op":"canvas_apply","path":"b.canvas","ops":[{"op":3,"ids":["a"],"dx":7}]})", 0, ""}}) {
    v.put("in.ndjson", std::string(c.line) + "\n");
    auto o = in_dir(v.t.str());
    // The "-" argument makes the command read the batch from standard input, which the helper
    // takes from this file.
    o.stdin_path = v.t.str("in.ndjson");
    auto r = run_norv({"note", "write", "--batch", "-"}, o);
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
  }
  // The rows share one board, and x was 0 before the loop. A value of 7 therefore comes from the
  // last row alone, with neither refused line adding to it.
  EXPECT_NE(v.get("b.canvas").find("\"x\":7,"), std::string::npos) << v.get("b.canvas");
}

TEST(CanvasCommand, BoardsAreIndexedWithTheirCards) {
  Vault v;
  v.put("Plan.md", "# Plan\n");
  v.put("Board.canvas",
        R"({"nodes":[{"id":"f","type":"file","file":"Plan.md"},{"id":"t","type":"text","text":"one\nsee [[Plan]] here\nthree"},)"
        R"({"id":"g","type":"group","label":"G","background":"Plan.md"}]})");
  // A link from a board counts as a backlink whether it sits in a file card, in a card's text or
  // in a group's background. The rows follow the order of the nodes, and for the text card only
  // the line holding the link is shown, not the lines around it. The cards have no position or
  // size and the board has no edges member, which must not keep it out of the index.
  auto r = run_norv({"links", "Plan.md"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "backlinks (3)\n"
            "  Board.canvas  embed  File card on Board\n"
            "  Board.canvas  wiki   see [[Plan]] here\n"
            "  Board.canvas  embed  Group background on Board\n\n"
            "outgoing (0)\n  none\n");
}

TEST(CanvasCommand, ReadOutlineJsonAndSchema) {
  Vault v;
  // The board gathers the odd cases of the outline: quotes in a label, text that starts with a
  // blank line, half coordinates, a node with neither type nor size, and a pen stroke whose points
  // cannot be decoded.
  v.put("b.canvas",
        R"({"nodes":[{"id":"g","type":"group","label":"G \"q\"","x":0,"y":0,"width":500,"height":300},)"
        R"({"id":"a","type":"text","text":"\n  first line  \nmore","x":10.5,"y":-10.5,"width":100,"height":50,)"
        R"("color":"4","norv":{"by":"bot","at":1}},)"
        R"({"id":"b","type":"text","text":"B","x":900,"y":0,"width":100,"height":50},{"id":"c","x":0,"y":0}],)"
        R"("edges":[{"id":"e","fromNode":"a","toNode":"b","label":"go"}],)"
        R"("norv":{"version":1,"ink":[{"id":"s","x":5,"y":5,"points":"bad!","color":"2"}]}})");
  auto r = run_norv({"canvas", "read", "b.canvas"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The output starts with "hash: ", 6 characters, then the 64 of the hash. It is kept because the
  // later reads of the unchanged file must print the same one.
  std::string hash = r.out.substr(6, 64);
  // Halves round away from zero, so 10.5 shows as 11 and -10.5 as -11. A card's text is its first
  // line that is not blank, trimmed, with an ellipsis when more follows. Node c has no type, hence
  // the two spaces, and lies in g although it sits right on the corner. Node a starts above the
  // top edge of g, so it gets no group. The unreadable stroke is listed with 0 points and does not
  // stop the read.
  EXPECT_EQ(r.out, "hash: " + hash +
                       "\n"
                       "[g] group \"G \\\"q\\\"\" @0,0 500x300\n"
                       "[a] text \"first line…\" @11,-11 100x50 color:4 by:bot\n"
                       "[b] text \"B\" @900,0 100x50\n"
                       "[c]  \"\" @0,0 0x0 in:g\n"
                       "[s] stroke pen @5,5 0 points color:2\n"
                       "e: a -> b \"go\"\n");

  // The region covers x 850 to 950, and b starts at 900, so overlapping is enough to be shown. The
  // edge comes along because one of its ends is shown, though a is not. The total of 4 counts
  // nodes and leaves out the pen stroke.
  r = run_norv({"canvas", "read", "b.canvas", "--region", "850,0,100,10"}, in_dir(v.t.str()));
  EXPECT_EQ(r.out, "hash: " + hash + "\nshowing 1 of 4 nodes\n[b] text \"B\" @900,0 100x50\ne: a -> b \"go\"\n");
  // An edge can be picked by its own id. Its two ends are not pulled in with it, so the node count
  // stays 0.
  r = run_norv({"canvas", "read", "b.canvas", "--ids", "e"}, in_dir(v.t.str()));
  EXPECT_EQ(r.out, "hash: " + hash + "\nshowing 0 of 4 nodes\ne: a -> b \"go\"\n");

  r = run_norv({"--json", "canvas", "read", "b.canvas", "--format", "json", "--ids", "s"}, in_dir(v.t.str()));
  // The JSON form is filtered in the same way and keeps the board's structure, with empty lists
  // where nothing matched. The stroke's points are replaced by their count, here 0.
  EXPECT_EQ(r.out, "{\n\t\"path\":\"b.canvas\",\n\t\"hash\":\"" + hash +
                       "\",\n\t\"canvas\":{\n\t\t\"nodes\":[],\n\t\t\"edges\":[],\n\t\t\"norv\":{\n\t\t\t\"version\":1,"
                       "\n\t\t\t\"ink\":[\n\t\t\t\t{\"id\":\"s\",\"x\":5,\"y\":5,\"points\":0,\"color\":\"2\"}\n\t\t\t]\n\t\t}\n\t}\n}\n");
  r = run_norv({"--json", "canvas", "read", "b.canvas", "--ids", ""}, in_dir(v.t.str()));
  // A filter that picks nothing must give 0 of 4 nodes and not the whole board. With --json and no
  // format, the outline arrives as one string in "text", its line breaks escaped.
  EXPECT_NE(r.out.find("\"text\": \"hash: " + hash + "\\nshowing 0 of 4 nodes\\n\""), std::string::npos) << r.out;

  r = run_norv({"canvas", "schema"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 14), "# norv canvas\n");
  // The guide must end with a closed code block whose last line is the end of a JSON list, so a
  // cut-off text would fail here.
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "\n]\n```\n");
  r = run_norv({"--json", "canvas", "schema"}, in_dir(v.t.str()));
  EXPECT_EQ(r.out.substr(0, 27), "{\n  \"guide\": \"# norv canvas");
}

TEST(CanvasCommand, LayoutWritesUnderTheHash) {
  Vault v;
  v.put("b.canvas",
        R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":100,"height":50},)"
        R"({"id":"b","type":"text","x":900,"y":900,"width":100,"height":50}],)"
        R"("edges":[{"id":"e","fromNode":"a","toNode":"b"}]})");
  // The refused layout comes first, so the run after it still starts from the original positions
  // and proves the guard did not let a change through.
  auto r = run_norv({"canvas", "layout", "b.canvas", "--algo", "layered", "--if-match", "0000"}, in_dir(v.t.str()));
  EXPECT_EQ(r.status, 4);
  r = run_norv({"canvas", "layout", "b.canvas", "--algo", "layered"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // Node a already stands where the layout puts it, so b is the one id reported as changed.
  EXPECT_NE(r.out.find("\"changed\": [\n    \"b\"\n  ]"), std::string::npos) << r.out;
  // The edge runs from a to b, so b goes into the next column: the 100 of a's width plus a gap of
  // 80 gives x 180, level with a at y 0.
  EXPECT_NE(v.get("b.canvas").find("\t\t\t\"x\":180,\n\t\t\t\"y\":0,\n"),
            std::string::npos)
      << v.get("b.canvas");
}

TEST(CanvasCommand, ToNotePrintsOrWritesOnce) {
  Vault v;
  // The two spaces after Hello must go and one newline must be added, which gives the 6 bytes
  // reported below.
  v.put("b.canvas", R"({"nodes":[{"id":"a","type":"text","text":"Hello  "}]})");
  v.put("taken.md", "# mine\n");
  TempDir outside;
  std::string away = outside.str("away.md");
  std::ofstream(outside.str("exists.md")) << "x";
  // The out text is compared whole and err only as a beginning. For the rows that succeed err is
  // empty, so what they print to stderr is not checked.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"canvas", "to-note", "b.canvas"}, 0, "Hello\n", ""},
      {{"--json", "canvas", "to-note", "b.canvas"}, 0, "Hello\n", ""},
      {{"canvas", "to-note", "b.canvas", "--out", "n.md"}, 0, "wrote n.md (6 B)\n", ""},
      {{"--json", "canvas", "to-note", "b.canvas", "--out", "m.md"}, 0,
       "{\n  \"bytes\": 6,\n  \"ok\": true,\n  \"out\": \"m.md\",\n  \"path\": \"b.canvas\"\n}\n", ""},
      {{"canvas", "to-note", "b.canvas", "--out", "taken.md"}, 4, "", "norv: taken.md changed on disk"},
      {{"canvas", "to-note", "b.canvas", "--out", away}, 0, "wrote " + away + " (6 B)\n", ""},
      {{"canvas", "to-note", "b.canvas", "--out", outside.str("exists.md")}, 1, "",
       "norv: " + outside.str("exists.md") + " already exists\n"},
  };
  // The rows run in order in one vault. Without --out the note itself is printed, even under
  // --json. An existing target is refused both inside and outside the vault, but with status 4 and
  // the "changed on disk" message inside, and status 1 outside.
  for (const auto& c : cases) {
    auto r = run_norv(c.args, in_dir(v.t.str()));
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args.back();
  }
  EXPECT_EQ(v.get("n.md"), "Hello\n");
  // The refusal must come before any write, so the earlier text is still there.
  EXPECT_EQ(v.get("taken.md"), "# mine\n");
  EXPECT_EQ(slurp(away), "Hello\n");
}

TEST(CanvasCommand, MermaidReadAndImportRoundTrip) {
  Vault v;
  // Each member here reaches one rule of the flowchart: an id with a hyphen, an id that is a
  // reserved word in Mermaid, quotes and a second line in the text, a diamond shape, an edge with
  // arrows at both ends, a dotted edge, and an edge to a node that does not exist.
  v.put("b.canvas",
        R"({"nodes":[{"id":"g-1","type":"group","label":"Team","x":0,"y":0,"width":400,"height":200},)"
        R"({"id":"a","type":"text","text":"Say \"hi\"\n  and more","x":20,"y":20,"width":100,"height":50,)"
        R"("styleAttributes":{"shape":"diamond"}},)"
        R"({"id":"END","type":"text","text":"Done","x":600,"y":0,"width":100,"height":50}],)"
        R"("edges":[{"id":"e1","fromNode":"a","toNode":"END","label":"  go  on ","fromEnd":"arrow"},)"
        R"({"id":"e2","fromNode":"END","toNode":"a","styleAttributes":{"path":"dotted"}},)"
        R"({"id":"e3","fromNode":"a","toNode":"zz"}]})");
  auto r = run_norv({"canvas", "read", "b.canvas", "--format", "mermaid"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The first line is a Mermaid comment with the path and the hash; it is dropped here so that the
  // rest can be compared exactly.
  std::string body = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(r.out.substr(0, 18), "%% b.canvas hash: ");
  // The hyphen becomes an underscore, and END gets a prefix because "end" closes a subgraph in
  // Mermaid. Quotes turn into #quot; so that they do not end the label, and runs of spaces in the
  // edge label shrink to one. The edge to zz is left out, since it has no node to point at.
  EXPECT_EQ(body,
            "flowchart LR\n"
            "  subgraph g_1[\"Team\"]\n"
            "    a{\"Say #quot;hi#quot;…\"}\n"
            "  end\n"
            "  n_END[\"Done\"]\n"
            "  a <-->|\"go on\"| n_END\n"
            "  n_END -.-> a\n");

  // The flowchart read back into a new board gives the same cards, group and links.
  v.put("new.canvas", R"({"nodes":[],"edges":[]})");
  // Escapes the flowchart by hand for use inside a JSON string. Newline, quote and backslash are
  // enough for this text, and the bytes of the ellipsis pass through unchanged. The whole output
  // is used, so the import must also accept the leading comment line.
  std::string escaped;
  for (char c : r.out) {
    if (c == '\n') escaped += "\\n";
    else if (c == '"' || c == '\\') escaped += std::string("\\") + c;
    else escaped += c;
  }
  auto a = v.apply("new.canvas", R"({"op":"from_mermaid","source":")" + escaped + R"(","x":0,"y":0})");
  ASSERT_EQ(a.status, 0) << a.err;
  // The imported card now holds the ellipsis as part of its own single line of text, so reading it
  // again must not add a second one.
  r = run_norv({"canvas", "read", "new.canvas", "--format", "mermaid"}, in_dir(v.t.str()));
  std::string again = r.out.substr(r.out.find('\n') + 1);
  // Ids are new; the structure and texts are the same.
  for (const char* part : {"subgraph ", "[\"Team\"]", "{\"Say #quot;hi#quot;…\"}", "[\"Done\"]", " <-->|\"go on\"| ", " -.-> "})
    EXPECT_NE(again.find(part), std::string::npos) << part << "\n" << again;
}

TEST(CanvasCommand, ExportWritesAnInertStandaloneSvg) {
  Vault v;
  fs::create_directories(v.t.path / "notes");
  v.put("notes/a.md", "# A\n\nhello\n");
  v.put("notes/My note.md", "x\n");
  // A hostile card: raw script, an event handler, a script link and a script URL card.
  v.put("b.canvas",
        R"({"nodes":[{"id":"t","type":"text","text":"a<br>b\n\n<p>one<p>two\n\n<script>alert(1)</script>\n\n)"
        R"(<img src=x onerror=alert(1)>\n\n<svg><a xlink:href=\"javascript:x\"><text>t</text></a></svg>\n\n)"
        R"([x](javascript:alert%281%29) end","x":0,"y":0,"width":300,"height":200},)"
        R"({"id":"j","type":"link","url":"javascript:void 0","x":400,"y":0,"width":100,"height":100},)"
        R"({"id":"f","type":"file","file":"notes/a.md","x":0,"y":300,"width":100,"height":100},)"
        R"({"id":"g","type":"file","file":"notes/My note.md","x":200,"y":300,"width":100,"height":100}]})");
  v.put("empty.canvas", R"({"nodes":[]})");
  fs::create_directories(v.t.path / "exports");
  // The target lies in a subfolder, which the links below depend on, and its extension is in
  // capitals, which must still be taken as SVG.
  auto r = run_norv({"canvas", "export", "b.canvas", "--out", "exports/board.SVG"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 25), "wrote exports/board.SVG (");
  std::string svg = v.get("exports/board.SVG");
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg class=\"norv-canvas-static\" xmlns=";
  EXPECT_EQ(svg.substr(0, head.size()), head);
  // xmllint must be installed for this to pass. It returns 0 only when the file parses as XML, and
  // the single quotes keep the path one shell word.
  EXPECT_EQ(std::system(("xmllint --noout '" + v.t.str("exports/board.SVG") + "'").c_str()), 0);
  // The last entry belongs to card j: its address is a script, so the card must not be drawn as a
  // link at all.
  for (const char* bad : {"<script", "onerror", "href=\"javascript", "javascript:x", "<a class=\"norv-canvas-link\""})
    EXPECT_EQ(svg.find(bad), std::string::npos) << bad;
  // Links are relative to the folder of the SVG, not to the vault: from exports/ the note is
  // reached through "..". In the second link the space must be percent-encoded.
  EXPECT_NE(svg.find("href=\"../notes/a.md\""), std::string::npos);
  EXPECT_NE(svg.find("href=\"../notes/My%20note.md\""), std::string::npos);

  // At the vault root the links need no prefix; outside the vault they are file URLs. An
  // existing file is replaced.
  r = run_norv({"canvas", "export", "b.canvas", "--out", "b.svg"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(v.get("b.svg").find("href=\"notes/a.md\""), std::string::npos);
  TempDir outside;
  std::ofstream(outside.str("o.svg")) << "old";
  r = run_norv({"--json", "canvas", "export", "b.canvas", "--out", outside.str("o.svg")}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos);
  // Finding the link also shows that the earlier content "old" was replaced, which differs from
  // to-note, where an existing file is refused.
  EXPECT_NE(slurp(outside.str("o.svg")).find("href=\"file://"), std::string::npos);
  r = run_norv({"canvas", "export", "empty.canvas", "--out", "e.svg"}, in_dir(v.t.str()));
  // With nothing to enclose, the bounds are a point at the origin. A margin of 40 on each side
  // gives a corner at -40, -40 and a size of 80 by 80.
  EXPECT_NE(v.get("e.svg").find("viewBox=\"-40 -40 80 80\""), std::string::npos);

  // These are a name with no extension, an extension with no name before it, a format not
  // supported, and a path that ends in a folder. All get the same message.
  for (const char* out : {"noext", ".svg", "b.pdf", "dir/.."}) {
    r = run_norv({"canvas", "export", "b.canvas", "--out", out}, in_dir(v.t.str()));
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "norv: invalid out: name a .svg or a .png file\n") << out;
  }
}

// Cards draw chart fences from the vault's data and mermaid fences from the diagram cache.
TEST(CanvasCommand, ExportDrawsChartsAndCachedDiagramsOnCards) {
  Vault v;
  v.put("s.csv", "Year,Sales\n2023,4\n2024,6\n");
  v.put("b.canvas",
        R"({"nodes":[{"id":"t","type":"text","text":"```chart\ntype: bar\nsource: {sheet: s.csv}\nx: Year\ny: Sales\n```\n\n)"
        R"(```mermaid\ngraph TD\n  A-->B\n```\n","x":0,"y":0,"width":400,"height":400}]})");
  // The first export shows the mermaid block as unrendered, since nothing is cached yet. It also
  // has to run before the insert below, which adds a row to the diagrams table and does not create
  // it.
  auto before = run_norv({"canvas", "export", "b.canvas", "--out", "b.svg"}, in_dir(v.t.str()));
  ASSERT_EQ(before.status, 0) << before.err;
  std::string svg = v.get("b.svg");
  // The csv has two data rows and one y column, hence 2 points in 1 series.
  EXPECT_NE(svg.find("data-kind=\"bar\" data-points=\"2\" data-series=\"1\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("data-kind=\"graph\" data-state=\"unrendered\""), std::string::npos) << svg;

  // Rebuilds the cache key as the program must compute it: a hash over the text "mermaid@12", a
  // zero byte and the body of the fence with its final newline, cut to the first 32 hex digits.
  // The source here must match the card's fence byte for byte, or the second export finds nothing.
  std::string key = shell("printf 'mermaid@12\\000graph TD\\n  A-->B\\n' | b3sum --no-names").substr(0, 32);
  // Stops the test when b3sum gave no usable output, before a row with a broken key is stored.
  ASSERT_EQ(key.size(), 32u);
  shell("sqlite3 '" + v.t.str(".norv/cache.sqlite3") + "' \"INSERT INTO diagrams VALUES ('" + key +
        "', 'mermaid', '<svg id=\\\"drawn\\\"/>', '', 10, 10, 1)\"");
  auto after = run_norv({"canvas", "export", "b.canvas", "--out", "b.svg"}, in_dir(v.t.str()));
  ASSERT_EQ(after.status, 0) << after.err;
  svg = v.get("b.svg");
  EXPECT_NE(svg.find("data-kind=\"graph\" data-state=\"ready\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("drawn"), std::string::npos) << svg;
}

TEST(CanvasCommand, ExportPngAsksTheAppAndCleansUp) {
  Vault v;
  // The size is chosen to reach the scaling limit. With the margin of 40 on each side the picture
  // is 8000 by 2000; brought down to a width of 4096 at the same ratio it is 1024 high, the
  // numbers expected in the request below.
  v.put("b.canvas", R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0,"width":7920,"height":1920}]})");
  const std::string none = v.t.str("no.sock");
  // Nothing listens on this socket, so the export ends with status 3. The last extension decides
  // the format, so b.svg.png is a PNG.
  auto r = run_norv({"canvas", "export", "b.canvas", "--out", "b.svg.png"}, in_dir(v.t.str(), {{"NORV_CLI_SOCKET", none}}));
  EXPECT_EQ(r.status, 3) << r.err;
  // The page prepared for the app must be gone after a failure too. The folder may be missing
  // altogether, and is_empty would throw on that, so existence is tested first.
  EXPECT_TRUE(!fs::exists(v.t.path / ".norv/cache") || fs::is_empty(v.t.path / ".norv/cache"));
  TempDir outside;
  // The same dead socket is used, yet the answer is status 1 and a message about the path, so the
  // target is checked before the app matters.
  r = run_norv({"canvas", "export", "b.canvas", "--out", outside.str("b.png")}, in_dir(v.t.str(), {{"NORV_CLI_SOCKET", none}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not inside the vault"), std::string::npos) << r.err;

  const std::string sock = v.t.str("app.sock");
  norv::fakes::FakeApp app(sock, norv::fakes::reply(R"({"ok":true,"out":"pics/b.png"})"));
  r = run_norv({"canvas", "export", "b.canvas", "--out", "pics/b.png"}, in_dir(v.t.str(), {{"NORV_CLI_SOCKET", sock}}));
  std::string req = app.request();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote pics/b.png (0 B)\n");
  // The request names the target relative to the vault, asks for a picture without network access,
  // and points the app to a temporary page in .norv/cache.
  for (const char* part : {"\"cmd\":\"shot\"", "\"width\":4096", "\"height\":1024", "\"network\":false",
                           "\"out\":\"pics/b.png\"", "\"path\":\".norv/cache/canvas-shot-"})
    EXPECT_NE(req.find(part), std::string::npos) << part << "\n" << req;
  // The temporary page must be removed once the app has answered.
  EXPECT_TRUE(fs::is_empty(v.t.path / ".norv/cache"));
}

TEST(CanvasCommand, NewFromGlobAndNote) {
  Vault v;
  fs::create_directories(v.t.path / "n");
  for (const char* n : {"a", "b", "c", "d", "e"}) v.put(std::string("n/") + n + ".md", std::string("[[n/a]] ") + n + "\n");
  auto r = run_norv({"canvas", "new", "g.canvas", "--from-glob", "n/*.md"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string board = v.get("g.canvas");
  // The five cards are placed row by row in 3 columns, 440 apart, which is the card size of 400
  // plus a gap of 40. The fifth card, n/e.md, is therefore second in the second row, at 440, 440.
  for (const char* part : {"\"file\":\"n/a.md\",\"x\":0,\"y\":0,\"width\":400,\"height\":400",
                           "\"file\":\"n/e.md\",\"x\":440,\"y\":440"})
    EXPECT_NE(board.find(part), std::string::npos) << part << board;
  r = run_norv({"canvas", "to-note", "g.canvas"}, in_dir(v.t.str()));
  // File cards become embeds without the .md ending, with a blank line between them, in the order
  // of the grid.
  EXPECT_EQ(r.out.substr(0, 12), "![[n/a]]\n\n![");
  EXPECT_EQ(r.out.substr(r.out.size() - 10), "\n![[n/e]]\n");
  r = run_norv({"canvas", "new", "h.canvas", "--from-glob", "nothing/*.md"}, in_dir(v.t.str()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norv: invalid glob: no file in the vault matches nothing/*.md\n");
  r = run_norv({"canvas", "new", "h.canvas", "--from-note", "n/b.md", "--depth", "2"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The starting note is centred on the origin: a card 400 wide and high has its corner at -200,
  // -200.
  EXPECT_NE(v.get("h.canvas").find("\"file\":\"n/b.md\",\"x\":-200,\"y\":-200"), std::string::npos);
}

TEST(CanvasCommand, ReadKeepsControlCharactersOffTheTerminal) {
  Vault v;
  // Ids, a type, a colour, edge ends and labels holding escape sequences.
  const std::string board =
      R"({"nodes":[{"id":"a\u001b]0;pwn\u0007","type":"text","text":"A\u001b[2J","x":0,"y":0,"width":100,"height":50,)"
      R"("color":"\u001b[31m"},{"id":"b","type":"x\u009bq","x":200,"y":0,"width":100,"height":50},)"
      R"({"id":"g","type":"group","label":"G\u001b[H","x":-10,"y":-10,"width":400,"height":100}],)"
      R"("edges":[{"id":"e\u001b[1m","fromNode":"a\u001b]0;pwn\u0007","toNode":"z\u001b[K","label":"l\u001b[5m"}]})";
  v.put("b.canvas", board);
  // These are the two formats printed as plain text, so both must be free of raw control
  // characters.
  for (const char* format : {"outline", "mermaid"}) {
    auto r = run_norv({"canvas", "read", "b.canvas", "--format", format}, in_dir(v.t.str()));
    ASSERT_EQ(r.status, 0) << r.err;
    // Escape and bell are single bytes. The third is U+009B, a control character outside ASCII
    // that takes two bytes in UTF-8, so a filter that looks only at bytes below 0x20 would let it
    // through.
    for (const char* control : {"\x1b", "\x07", "\xC2\x9B"})
      EXPECT_EQ(r.out.find(control), std::string::npos) << format << "\n" << r.out;
    // The replacement character shows that the controls were replaced and not just dropped, so a
    // reader can see that something stood there.
    EXPECT_NE(r.out.find("\xEF\xBF\xBD"), std::string::npos) << format << "\n" << r.out;
  }
  auto outline = run_norv({"canvas", "read", "b.canvas"}, in_dir(v.t.str()));
  // Quoted labels were escaped already; the rest now is too.
  for (const char* part : {"[a\xEF\xBF\xBD]0;pwn\xEF\xBF\xBD] text \"A\\u001b[2J\"", "color:\xEF\xBF\xBD[31m in:g",
                           "e\xEF\xBF\xBD[1m: a\xEF\xBF\xBD]0;pwn\xEF\xBF\xBD -> z\xEF\xBF\xBD[K \"l\\u001b[5m\"",
                           "[b] x\xEF\xBF\xBDq "})
    EXPECT_NE(outline.out.find(part), std::string::npos) << part << "\n" << outline.out;

  // JSON keeps every character exactly.
  struct Exact {
    std::vector<std::string> args;
    // The member tells where to look in the parsed output: "canvas" means the id of the first
    // node, and otherwise the "text" string is searched.
    std::string member, part;
  };
  for (const auto& c : std::vector<Exact>{
           {{"canvas", "read", "b.canvas", "--format", "json"}, "canvas", "a\x1b]0;pwn\x07"},
           {{"--json", "canvas", "read", "b.canvas"}, "text", "[a\x1b]0;pwn\x07]"},
           {{"--json", "canvas", "read", "b.canvas", "--format", "mermaid"}, "text", "[\"A\x1b[2J\"]"},
       }) {
    auto r = run_norv(c.args, in_dir(v.t.str()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\xEF\xBF\xBD"), std::string::npos) << r.out;
    // Control characters are escaped inside JSON strings, so the output is parsed first and the
    // comparison is made on the decoded text.
    auto doc = nlohmann::json::parse(r.out);
    std::string text = c.member == "canvas" ? doc["canvas"]["nodes"][0]["id"].get<std::string>()
                                            : doc["text"].get<std::string>();
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
  }
}

TEST(CanvasCommand, ExportIsWellFormedXmlWhateverTheCardHolds) {
  struct Case {
    std::string text;
    // Strings that must and must not appear in the exported card, whether or not the cleaning
    // changes what is around them.
    std::vector<std::string> kept, dropped;
  };
  // The rows turn on what XML allows in a name. A prefix must be declared and a name may hold one
  // colon at most, so xlink attributes stay inside svg, where the namespace is declared, and go
  // elsewhere. The xml prefix needs no declaration, so xml:lang stays. Characters XML forbids in
  // text are removed while the text around them is kept.
  for (const auto& c : std::vector<Case>{
           {"<span xlink:href=\"x\">a</span>", {"<span>a</span>"}, {"xlink:href"}},
           {"<math><mi xlink:href=\"y\" xlink:type=\"simple\">x</mi></math>", {">x</mi>"}, {"xlink:"}},
           {"<svg><a xlink:href=\"#k\" xlink:bogus=\"z\" xlink:a:b=\"1\"><text>t</text></a><foo:bar>f</foo:bar></svg>",
            {"xmlns:xlink=", "xlink:href=\"#k\"", "xlink:bogus=\"z\""}, {"xlink:a:b", "foo:bar"}},
           {"<p xml:lang=\"en\" xml:a:b=\"1\" xml:=\"2\" xmlns:q=\"3\" q:r=\"4\" x\"y=\"5\" a'b=\"6\">p</p>",
            {"<p xml:lang=\"en\">p</p>"}, {"xml:a", "q:r", "xmlns:q"}},
           // Letters and digits XML does not take in a name: U+00AA, U+00B2, U+00B5, U+00BA.
           {"<\xC2\xAA>a</\xC2\xAA><b\xC2\xB2 c\xC2\xB5=\"1\" \xC2\xBA=\"2\" d\xC3\xA9=\"3\">b</b\xC2\xB2><i>c</i>",
            {"<i>c</i>", " d\xC3\xA9=\"3\""}, {"\xC2\xAA>", "\xC2\xB2>", "\xC2\xB5=", "\xC2\xBA="}},
           {"control \x01\x02 and \xEF\xBF\xBE in text", {"control  and  in text"}, {}},
       }) {
    // A new vault for each row, so no row finds an index left by the one before.
    Vault v;
    // In a <div> line the card's HTML reaches the cleaning as written.
    nlohmann::json node = {{"id", "t\x01"}, {"type", "text"}, {"text", "<div>" + c.text + "</div>"}, {"x", 0}, {"y", 0},
                           {"width", 300},  {"height", 200}, {"color", "#fff\x02"}};
    nlohmann::json group = {{"id", "g"}, {"type", "group"}, {"label", "G\x03"}, {"x", -20}, {"y", -20},
                            {"width", 400}, {"height", 300}};
    // The edge names its start with the same control character as the node's id, so the two still
    // match when the board is read. The other end is the group.
    nlohmann::json edge = {{"id", "e\x04"}, {"fromNode", "t\x01"}, {"toNode", "g"}, {"label", "l\x05"}};
    // The braces around node and group make a JSON array, since these elements are not pairs that
    // start with a string. dump escapes the control characters and throws on text that is not
    // valid UTF-8, so a new row must be valid UTF-8 even when it holds characters XML refuses.
    v.put("b.canvas", nlohmann::json{{"nodes", {node, group}}, {"edges", {edge}}}.dump());
    // No index yet: the export builds it without a word.
    auto r = run_norv({"canvas", "export", "b.canvas", "--out", "b.svg"}, in_dir(v.t.str()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.text;
    // The messages of xmllint are merged into the output, so a mere warning fails the comparison
    // as well as a bad status.
    EXPECT_EQ(shell("xmllint --noout '" + v.t.str("b.svg") + "' 2>&1; echo status $?"), "status 0\n") << c.text;
    std::string svg = v.get("b.svg");
    // The search starts at the card's own HTML, so names in the SVG before it cannot satisfy or
    // spoil a check.
    std::string card = svg.substr(svg.find("<div class=\"norv-note\">"));
    for (const auto& k : c.kept) EXPECT_NE(card.find(k), std::string::npos) << k << "\n" << card;
    for (const auto& d : c.dropped) EXPECT_EQ(card.find(d), std::string::npos) << d << "\n" << card;
  }
}

namespace {

// Groups nested `depth` deep, each inside the one before, a card in the innermost and an edge
// from the outermost to the card.
std::string deep_board(size_t depth) {
  std::string t = R"({"nodes":[)";
  for (size_t i = 0; i < depth; ++i) {
    // Each group starts 2 further in and is 4 smaller than the one around it, which leaves a
    // border of 2 on all sides. With depth 3 the groups start at 0, 2 and 4 with sizes 112, 108
    // and 104, and so end at 112, 110 and 108.
    size_t w = 4 * (depth - i) + 100;
    t += R"({"id":"g)" + std::to_string(i) + R"(","type":"group","label":"L)" + std::to_string(i) + R"(","x":)" +
         std::to_string(2 * i) + R"(,"y":)" + std::to_string(2 * i) + R"(,"width":)" + std::to_string(w) +
         R"(,"height":)" + std::to_string(w) + "},";
  }
  // The innermost group starts at 2 * depth - 2 and is 104 wide, so a card of 50 placed at 2 *
  // depth + 10 lies well inside it.
  std::string at = std::to_string(2 * depth + 10);
  t += R"({"id":"c","type":"text","text":"inner","x":)" + at + R"(,"y":)" + at +
       R"(,"width":50,"height":50}],"edges":[{"id":"e","fromNode":"g0","toNode":"c"}]})";
  return t;
}

// Counts matches that do not overlap. The part must not be empty, since the position would then
// stop advancing and the loop would not end.
size_t count_of(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

}  // namespace

// Groups nested 100,000 deep are read, drawn and exported like any board: the nesting is walked
// without one stack frame per level, and the flowchart's indent stops growing at 32 levels.
TEST(CanvasCommand, HundredThousandNestedGroups) {
  Vault v;
  v.put("b.canvas", deep_board(100000));
  auto r = run_norv({"canvas", "read", "b.canvas", "--format", "mermaid"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  std::string body = r.out.substr(r.out.find('\n') + 1);
  EXPECT_TRUE(body.starts_with("flowchart LR\n  subgraph g0[\"L0\"]\n    subgraph g1[\"L1\"]\n")) << body.substr(0, 200);
  EXPECT_EQ(count_of(body, "subgraph "), 100000u);
  EXPECT_EQ(count_of(body, "end\n"), 100000u);
  // 32 levels of two spaces each, the widest indent the flowchart uses.
  std::string deep(64, ' ');
  // At this depth the group, the card in it and the closing line share the same indent, because
  // the limit was reached long before.
  EXPECT_NE(body.find("\n" + deep + "subgraph g99999[\"L99999\"]\n" + deep + "c[\"inner\"]\n" + deep + "end\n"),
            std::string::npos);
  // On the way out the indent shrinks again to match the opening lines, and the edges come after
  // all the groups.
  EXPECT_TRUE(body.ends_with("\n    end\n  end\n  g0 --> c\n")) << body.substr(body.size() - 200);

  r = run_norv({"canvas", "read", "b.canvas"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  // For g1 the size is 4 * 99999 + 100 = 400096. The group named is the nearest one, g0 here and
  // g99999 for the card, though the card lies inside all of them.
  EXPECT_NE(r.out.find("\n[g1] group \"L1\" @2,2 400096x400096 in:g0\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n[c] text \"inner\" @200010,200010 50x50 in:g99999\n"), std::string::npos);

  r = run_norv({"canvas", "to-note", "b.canvas"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  // Headings do not go deeper with the nesting: the second group gets the same level as the first.
  EXPECT_TRUE(r.out.starts_with("## L0\n\n## L1\n\n")) << r.out.substr(0, 200);

  TempDir out;
  r = run_norv({"canvas", "export", "b.canvas", "--out", out.str("b.svg")}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  std::string svg = slurp(out.str("b.svg"));
  EXPECT_EQ(count_of(svg, "class=\"norv-canvas-group\""), 100000u);
  EXPECT_EQ(count_of(svg, "class=\"norv-canvas-edge\""), 1u);
}

// With repeated ids a group may seem to hold the group that holds it; the flowchart writes each
// node once, where the walk first reaches it, and ends.
TEST(CanvasCommand, MermaidWritesEachNodeOnceWhenIdsRepeat) {
  Vault v;
  v.put("b.canvas",
        R"({"nodes":[{"id":"a","type":"group","label":"X","x":0,"y":0,"width":1000,"height":1000},)"
        R"({"id":"b","type":"group","label":"Y","x":10,"y":10,"width":800,"height":800},)"
        R"({"id":"a","type":"group","label":"Z","x":20,"y":20,"width":600,"height":600},)"
        R"({"id":"w","type":"text","text":"w","x":30,"y":30,"width":10,"height":10}]})");
  auto r = run_norv({"canvas", "read", "b.canvas", "--format", "mermaid"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // Once means once per node, not per id: X and Z are both written, each under the name a. The
  // card w goes into the smallest group around it.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "flowchart LR\n"
            "  subgraph a[\"X\"]\n"
            "    subgraph b[\"Y\"]\n"
            "      subgraph a[\"Z\"]\n"
            "        w[\"w\"]\n"
            "      end\n"
            "    end\n"
            "  end\n");
}

// A board of 30,000 cards in blocks of 100 (a group around each block, a row group around ten
// blocks) and an edge between each two cards: the outline names every card's group and the
// export draws every edge.
TEST(CanvasCommand, LargeBoardOutlineAndExport) {
  const size_t cards = 30000;
  std::string nodes, edges;
  // The blocks stand ten to a row, 3200 apart across and 1600 down, each group starting 20 before
  // its first card. The cast to long is needed because b is unsigned: for b 0 the subtraction must
  // give -20 and not wrap around.
  for (size_t b = 0; b < cards / 100; ++b)
    nodes += R"({"id":"g)" + std::to_string(b) + R"(","type":"group","x":)" + std::to_string(long(b % 10) * 3200 - 20) +
             R"(,"y":)" + std::to_string(long(b / 10) * 1600 - 20) + R"(,"width":3100,"height":1500},)";
  // A row group starts another 20 further out and is 1540 high, so it ends at 1500 while the next
  // one starts at 1560. Rows do not overlap, and each block has one row group around it.
  for (size_t h = 0; h < cards / 1000; ++h)
    nodes += R"({"id":"h)" + std::to_string(h) + R"(","type":"group","x":-40,"y":)" + std::to_string(long(h) * 1600 - 40) +
             R"(,"width":32100,"height":1540},)";
  for (size_t i = 0; i < cards; ++i) {
    // The block and the place within it, ten cards to a line. Card 1234 is in block 12 at place
    // 34, so x is 2 * 3200 + 4 * 300 = 7600 and y is 1600 + 3 * 140 = 2020.
    size_t b = i / 100, k = i % 100;
    // The group entries above all end with a comma, so the first card adds none and the later ones
    // put theirs in front.
    nodes += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","type":"text","text":"Card","x":)" +
             std::to_string((b % 10) * 3200 + (k % 10) * 300) + R"(,"y":)" +
             std::to_string((b / 10) * 1600 + (k / 10) * 140) + R"(,"width":260,"height":100})";
    // Card 0 has no card before it, so the edges start at 1 and there is one fewer than there are
    // cards.
    if (i)
      edges += std::string(i > 1 ? "," : "") + R"({"id":"e)" + std::to_string(i) + R"(","fromNode":"c)" +
               std::to_string(i - 1) + R"(","toNode":"c)" + std::to_string(i) + "\"}";
  }
  Vault v;
  v.put("b.canvas", "{\"nodes\":[" + nodes + "],\"edges\":[" + edges + "]}");
  auto r = run_norv({"canvas", "read", "b.canvas"}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  // Mistakes are counted and checked once, so a general fault does not print thousands of
  // failures.
  size_t wrong = 0;
  // Node lines begin with a bracket, which skips the hash line and the edges. The search stops on
  // the newline before the bracket, and the step of one moves past it.
  for (size_t at = 0; (at = r.out.find("\n[", at)) != std::string::npos; ++at) {
    size_t end = r.out.find('\n', at + 1);
    std::string line = r.out.substr(at + 1, end - at - 1);
    std::string id = line.substr(1, line.find(']') - 1);
    size_t n = std::stoul(id.substr(1));
    // The expected group follows from the number alone: card 1234 belongs to g12, g12 to h1, and a
    // row group has none.
    std::string want = id[0] == 'c' ? " in:g" + std::to_string(n / 100) : id[0] == 'g' ? " in:h" + std::to_string(n / 10) : "";
    // The end of the line is compared, not just its content, because " in:g1" is also found inside
    // " in:g12".
    if (want.empty() ? line.find(" in:") != std::string::npos : !line.ends_with(want)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  // Guards the loop above, which would report no mistakes if it found no lines at all.
  EXPECT_EQ(count_of(r.out, " in:g"), cards);

  TempDir out;
  r = run_norv({"canvas", "export", "b.canvas", "--out", out.str("b.svg")}, in_dir(v.t.str()));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(count_of(slurp(out.str("b.svg")), "class=\"norv-canvas-edge\""), cards - 1);
}
