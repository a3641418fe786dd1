// Whole-binary tests of the note command: read, write, patch, new, move, rm and batches, in text
// and JSON, with the expected-hash guard and the refusal of machine-local .norv/ paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/vault/tree.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support.hpp"

using Outcome = norv::e2e::Run;
using norv::e2e::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every test gets its own vault in the subfolder `v` of a temporary folder. Files the harness
// itself needs, such as the captured stdin, lie beside the vault and never inside it, so they
// cannot show up as notes.
struct NoteVault {
  TempDir t;
  // Built from `t.path`, so it has to stay declared after `t`: members are initialised in
  // declaration order.
  fs::path root = t.path / "v";
  NoteVault() { fs::create_directories(root / ".norv"); }

  // Writes straight to disk, without the program knowing: no hash check, no lock, no index update.
  // Binary mode keeps CRLF and invalid UTF-8 byte for byte, which the exact comparisons and hashes
  // below depend on.
  void put(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
  std::string get(const std::string& rel) const { return norv::e2e::slurp((root / rel).string()); }
  bool has(const std::string& rel) const { return fs::exists(root / rel); }

  // Runs the binary from the folder above the vault, so the vault is found through `--vault`
  // alone. `args` is a copy, so the inserted pair does not shift the indices of a caller's own
  // list. An empty `input` sets no stdin file at all; a test that needs blank input has to pass at
  // least a newline.
  Outcome norv(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"--vault", root.string()});
    norv::e2e::RunOptions o = norv::e2e::in_dir(t.str(), {{"NORV_TZ_OFFSET_MINUTES", "0"}});
    if (!input.empty()) {
      o.stdin_path = t.str("stdin");
      std::ofstream(o.stdin_path, std::ios::binary) << input;
    }
    // Found by argument-dependent lookup through the type of `o`, which is why no
    // using-declaration is needed. The method's own name does not get in the way of `norv::`
    // above, since a name before `::` is looked up among namespaces and types only.
    return run_norv(args, o);
  }
};

// Expected hashes come from the library's own function. The tests therefore pin down which bytes
// were hashed and where the hash is printed, not the hash algorithm itself.
std::string hash_of(const std::string& bytes) { return norv::write::hash_bytes(bytes); }

// The failure record that `--json` prints on stdout: one compact line, unlike the indented success
// output. The json type sorts its keys, so code 4 gives {"code":4,"error":"...","ok":false} and a
// newline, and the callers compare it as raw text.
std::string error_json(int code, const std::string& message) {
  return json{{"code", code}, {"error", message}, {"ok", false}}.dump() + "\n";
}

}  // namespace

// A range is half-open and counted in bytes. Either side may be left out, and a start equal to the
// size is still valid and reads nothing.
TEST(NoteRead, Ranges) {
  NoteVault v;
  v.put("ten.md", "0123456789");
  struct Case {
    const char* range;  // nullptr: no --range
    int status;
    std::string out, err;
  };
  // On the ten bytes 0 to 9, `+3:7` gives 3456, and `10:20` is cut to the end of the file and
  // gives nothing, while `11:` starts beyond it and is refused. The text is split at the first
  // colon, so `1:2:3` has the start 1 and the bad end `2:3`.
  for (const auto& c : std::vector<Case>{
           {nullptr, 0, "0123456789", ""},
           {":", 0, "0123456789", ""},
           {"5:", 0, "56789", ""},
           {"0:0", 0, "", ""},
           {"10:20", 0, "", ""},
           {"+3:7", 0, "3456", ""},
           {"11:", 1, "", "norv: invalid range: start 11 is past the end of a 10-byte file\n"},
           {"4:2", 1, "", "norv: invalid range: start 4 is after end 2\n"},
           {" 3:7", 1, "", "norv: invalid range: ` 3` is not a byte offset\n"},
           {"1:2:3", 1, "", "norv: invalid range: `2:3` is not a byte offset\n"},
           {"12", 1, "", "norv: invalid range: `12` is not START:END\n"},
           {"-1:", 1, "", "norv: invalid range: `-1` is not a byte offset\n"},
       }) {
    std::vector<std::string> args = {"note", "read", "ten.md"};
    // Joined with "=" so that a value such as `-1:` stays part of this option and cannot be taken
    // for an option of its own.
    if (c.range) args.push_back(std::string("--range=") + c.range);
    Outcome r = v.norv(args);
    const char* name = c.range ? c.range : "(none)";
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

// With a range, only `content` is the slice. `hash` and `size` still describe the full file, so
// the hash from a partial read can serve as the expected hash of a later write.
TEST(NoteRead, JsonDescribesTheWholeFile) {
  NoteVault v;
  // The literal is in two pieces because a hex escape takes every hex digit that follows: written
  // together, "\xfecd" would be a single escape.
  const std::string bytes = "ab\xff\xfe" "cd";
  v.put("bin.md", bytes);
  Outcome text = v.norv({"note", "read", "bin.md"});
  EXPECT_EQ(text.out, bytes);  // unchanged, not decoded
  Outcome r = v.norv({"--json", "note", "read", "./bin.md", "--range", "1:5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Bytes 1 to 4 are b, FF, FE and c. JSON text must be valid UTF-8, so each of the two invalid
  // bytes becomes one U+FFFD. The path comes back without the "./" it was given with.
  json want = {{"content", "b\xEF\xBF\xBD\xEF\xBF\xBD" "c"}, {"hash", hash_of(bytes)}, {"path", "bin.md"},
               {"range", {1, 5}}, {"size", 6}};
  EXPECT_EQ(json::parse(r.out), want);
  // Comparing parsed values ignores key order and spacing, so the raw text is checked as well: two
  // spaces of indent and `content` first.
  EXPECT_EQ(r.out.rfind("{\n  \"content\": ", 0), 0u) << r.out;
  Outcome missing = v.norv({"note", "read", "nope.md"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "norv: no such file in vault: nope.md\n");
}

TEST(NoteWrite, TextJsonAndIfMatch) {
  NoteVault v;
  Outcome w = v.norv({"note", "write", "a/b.md", "--content", "hello\n"});
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string h1 = hash_of("hello\n");
  EXPECT_EQ(w.out, "a/b.md  6 B  " + h1 + "\n");

  // `h1` is the hash of the content now on disk, so this write goes through. It also makes `h1`
  // stale, which the refusals below rely on.
  Outcome ok = v.norv({"--json", "note", "write", "a/b.md", "--content", "two\n", "--if-match", h1});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(json::parse(ok.out), (json{{"hash", hash_of("two\n")}, {"path", "a/b.md"}, {"size", 4}}));
  EXPECT_EQ(v.get("a/b.md"), "two\n");

  // A stale hash: exit 4, the file as it was.
  const std::string msg = "a/b.md changed on disk (current hash " + hash_of("two\n") + ")";
  Outcome stale = v.norv({"note", "write", "a/b.md", "--content", "three\n", "--if-match", h1});
  EXPECT_EQ(stale.status, 4);
  EXPECT_EQ(stale.err, "norv: " + msg + "\n");
  Outcome stale_json = v.norv({"--json", "note", "write", "a/b.md", "--content", "three\n", "--if-match", h1});
  EXPECT_EQ(stale_json.status, 4);
  EXPECT_EQ(stale_json.out, error_json(4, msg));
  EXPECT_EQ(v.get("a/b.md"), "two\n");

  // An empty `--content` counts as content given and creates a file of zero bytes. Leaving the
  // flag out is an error, which the Refusals test covers.
  Outcome empty = v.norv({"note", "write", "e.md", "--content", ""});
  EXPECT_EQ(empty.out, "e.md  0 B  " + hash_of("") + "\n");
  EXPECT_TRUE(v.has("e.md"));

  Outcome in = v.norv({"note", "write", "s.md", "--stdin"}, "from stdin");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(v.get("s.md"), "from stdin");
}

// Argument errors are found before anything is read or written. Each message has to match in full,
// so a case cannot pass by failing for another reason.
TEST(NoteWrite, Refusals) {
  NoteVault v;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"note", "write", "--content", "x"}, "invalid path: a note path is required unless you pass `--batch -`"},
           {{"note", "write", "a.md"}, "invalid content: pass --content TEXT, or --stdin to read the note from stdin"},
           {{"note", "write", "--batch", "x"},
            "invalid batch: only `--batch -` is supported; operations are read from stdin"},
           {{"note", "write", "a.md", "--batch", "-"},
            "invalid batch: `--batch -` carries every operation on stdin; drop the path and the other flags"},
           {{"note", "write", "../up.md", "--content", "x"}, "../up.md is not inside the vault"},
       }) {
    // Every case has a valid batch operation waiting on stdin that would create a.md. Its absence
    // afterwards shows that stdin was neither run as a batch nor taken as the note's text.
    Outcome r = v.norv(c.args, "{\"op\":\"write\",\"path\":\"a.md\",\"content\":\"x\"}\n");
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, "norv: " + c.err + "\n");
    EXPECT_FALSE(v.has("a.md")) << c.err;
  }
}

// The cases share one file and run in order, each starting from the `after` of the one before. A
// refused patch must leave the bytes as they were, so the first four all see a-a-a.
TEST(NotePatch, ReplacesLiteralText) {
  NoteVault v;
  v.put("p.md", "a-a-a\n");
  struct Case {
    std::vector<std::string> extra;
    int status;
    std::string out_or_err;
    std::string after;
  };
  const std::string seventy(70, 'z');
  // `bb-bb-` occurs only once in bb-bb-bb, at the start, so it needs no `--all`. Replacing it with
  // nothing leaves bb, which the JSON call after the loop starts from.
  for (const auto& c : std::vector<Case>{
           {{"--find", "a", "--replace", "b"}, 1,
            "norv: invalid p.md: --find text occurs 3 times; pass --all to replace every one, or extend --find until it "
            "is unique\n",
            "a-a-a\n"},
           {{"--find", "", "--replace", "b"}, 1, "norv: invalid find: empty --find matches everywhere\n", "a-a-a\n"},
           {{"--find", seventy + "\t\u0301", "--replace", "b"}, 1,
            "norv: invalid p.md: --find text not present: \"" + std::string(60, 'z') + "\u2026\"\n", "a-a-a\n"},
           {{"--find", "q\t\"\\\u0301", "--replace", "b"}, 1,
            "norv: invalid p.md: --find text not present: \"q\\t\\\"\\\\\\u{301}\"\n", "a-a-a\n"},
           {{"--find", "a", "--replace", "bb", "--all"}, 0, "p.md  3 replacements  " + hash_of("bb-bb-bb\n") + "\n",
            "bb-bb-bb\n"},
           {{"--find", "bb-bb-", "--replace", ""}, 0, "p.md  1 replacement  " + hash_of("bb\n") + "\n", "bb\n"},
       }) {
    std::vector<std::string> args = {"note", "patch", "p.md"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = v.norv(args);
    EXPECT_EQ(r.status, c.status) << c.out_or_err;
    // A success is reported on stdout and a refusal on stderr, so the status decides which stream
    // the expected text belongs to.
    EXPECT_EQ(c.status == 0 ? r.out : r.err, c.out_or_err);
    EXPECT_EQ(v.get("p.md"), c.after) << c.out_or_err;
  }
  Outcome j = v.norv({"--json", "note", "patch", "p.md", "--find", "bb", "--replace", "c", "--if-match", hash_of("bb\n")});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(json::parse(j.out), (json{{"hash", hash_of("c\n")}, {"path", "p.md"}, {"replacements", 1}, {"size", 2}}));
  // The file holds "c" by now, so the hash of "bb" is out of date. The search text does occur,
  // which leaves the hash check as the only reason to refuse.
  Outcome stale = v.norv({"note", "patch", "p.md", "--find", "c", "--replace", "d", "--if-match", hash_of("bb\n")});
  EXPECT_EQ(stale.status, 4);
  EXPECT_EQ(v.get("p.md"), "c\n");
}

// The body is the template, then the title as a level-one heading unless the template already has
// one, then the properties as frontmatter. The tests compare the resulting file byte for byte.
TEST(NoteNew, BodiesFromTemplatesTitlesAndProps) {
  NoteVault v;
  v.put("templates/fm.md", "---\nk: 1\n---\n\nbody\n");
  v.put("templates/daily", "# Own heading\n");
  v.put("templates/daily.md", "not this one\n");
  v.put("templates/sub.md", "## Section\n");
  v.put("templates/open.md", "---\nno close\n");
  v.put("templates/named.md", "{{title}}\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string body;
  };
  // A template name is tried as written before ".md" is added, so `daily` picks the file without
  // an extension. The title goes behind a closed frontmatter block and its blank line. A block
  // that is never closed is plain text, so the title goes above it. A repeated property keeps its
  // last value, and `x, z` becomes a list of two.
  for (const auto& c : std::vector<Case>{
           {"empty", {}, ""},
           {"title only", {"--title", "Hi"}, "# Hi\n\n"},
           {"after frontmatter and blank line", {"--template", "fm", "--title", "T"}, "---\nk: 1\n---\n\n# T\n\nbody\n"},
           {"own heading kept, bare name first", {"--template", "daily", "--title", "T"}, "# Own heading\n"},
           {"level two gets the title", {"--template", "sub.md", "--title", "T"}, "# T\n\n## Section\n"},
           {"unclosed block is no frontmatter", {"--template", "open", "--title", "T"}, "# T\n\n---\nno close\n"},
           {"template sees the note name", {"--template", "named"}, "n7\n"},
           {"last prop wins", {"--prop", "a=1", "--prop", "a=x, z"}, "---\na:\n  - x\n  - z\n---\n"},
           {"typed prop", {"--prop", "done=yes", "--type", "checkbox"}, "---\ndone: true\n---\n"},
       }) {
    // Each case creates a fresh note, since `note new` refuses a path that exists. The number is
    // part of one expectation: the case that prints the note's name is the seventh and expects n7,
    // so adding or moving a case before it changes that text.
    static int n = 0;
    const std::string path = "n" + std::to_string(++n) + ".md";
    std::vector<std::string> args = {"note", "new", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = v.norv(args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(v.get(path), c.body) << c.what;
    EXPECT_EQ(r.out, path + "  " + std::to_string(c.body.size()) + " B  " + hash_of(c.body) + "\n") << c.what;
  }
  // Compared as raw text to fix key order and indent. The size is 5 because the heading "# J" is
  // followed by two newlines.
  Outcome j = v.norv({"--json", "note", "new", "j.md", "--title", "J"});
  EXPECT_EQ(j.out, "{\n  \"hash\": \"" + hash_of("# J\n\n") + "\",\n  \"path\": \"j.md\",\n  \"size\": 5\n}\n");
}

// A folder in the way blocks a new note just as a file does. The other cases aim at t.md or t.csv,
// and neither exists afterwards: templates, types and properties are checked before the file is
// created.
TEST(NoteNew, Refusals) {
  NoteVault v;
  v.put("have.md", "x\n");
  fs::create_directories(v.root / "dir");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"have.md"}, "have.md already exists"},
           {{"dir"}, "dir already exists"},
           {{"t.md", "--template", "none"}, "no such file in vault: templates/none.md"},
           {{"t.md", "--type", "colour"}, "invalid type: unknown property type `colour`"},
           {{"t.md", "--prop", "novalue"}, "invalid prop: `novalue` is not key=value"},
           {{"t.md", "--prop", " =1"}, "invalid prop: empty property key"},
           {{"t.md", "--prop", "k=  "}, "invalid value: empty value; a null property is an omitted key — use `norv prop rm`"},
           {{"t.csv", "--prop", "k=1"},
            "cannot safely edit frontmatter of t.csv: sheet files have no frontmatter; properties are a markdown convention"},
       }) {
    std::vector<std::string> args = {"note", "new"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = v.norv(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, "norv: " + c.err + "\n");
  }
  EXPECT_FALSE(v.has("t.md"));
  EXPECT_FALSE(v.has("t.csv"));
  EXPECT_EQ(v.get("have.md"), "x\n");
}

TEST(NoteMove, KeepsLinksResolvingAndHonoursIfMatch) {
  NoteVault v;
  v.put("a.md", "# A\n");
  v.put("b.md", "see [[c]] and [[a]]\n");
  // Index the vault through the program's own writes.
  ASSERT_EQ(v.norv({"note", "write", "b.md", "--content", "see [[c]]\n"}).status, 0);
  ASSERT_EQ(v.norv({"note", "write", "a.md", "--content", "# A\n"}).status, 0);

  // The expected hash is compared with the source file. A mismatch moves nothing, so a.md is still
  // there and c.md is not.
  Outcome stale = v.norv({"note", "move", "a.md", "c.md", "--if-match", hash_of("other")});
  EXPECT_EQ(stale.status, 4);
  EXPECT_EQ(stale.err, "norv: a.md changed on disk (current hash " + hash_of("# A\n") + ")\n");
  EXPECT_TRUE(v.has("a.md"));
  EXPECT_FALSE(v.has("c.md"));

  Outcome r = v.norv({"note", "move", "./a.md", "c.md", "--if-match", hash_of("# A\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.md -> c.md\n");
  EXPECT_EQ(v.get("c.md"), "# A\n");
  {
    // Reads the backlinks through the library instead of the command's output. The block ends the
    // handle's scope before the next command runs on the same vault.
    auto vault = norv::Vault::open_with(v.root.string());
    auto back = vault->backlinks("c.md");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].from, "b.md");
  }

  Outcome j = v.norv({"--json", "note", "move", "c.md", "archive/c.md"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(json::parse(j.out), (json{{"from", "c.md"}, {"to", "archive/c.md"}}));
  {
    auto vault = norv::Vault::open_with(v.root.string());
    EXPECT_EQ(vault->backlinks("archive/c.md").size(), 1u);  // [[c]] still finds it by name
  }

  // A move never replaces an existing file. The source has to survive the refusal, or its text
  // would be lost.
  v.put("x.md", "x\n");
  Outcome exists = v.norv({"note", "move", "x.md", "archive/c.md"});
  EXPECT_EQ(exists.status, 1);
  EXPECT_EQ(exists.err, "norv: archive/c.md already exists\n");
  EXPECT_EQ(v.get("x.md"), "x\n");
}

TEST(NoteRm, TrashesAndHonoursIfMatch) {
  NoteVault v;
  v.put("r.md", "bye\n");
  // An empty expected hash means that no file should exist. r.md does exist, so this counts as a
  // stale hash and exits with 4 instead of deleting it.
  Outcome stale = v.norv({"note", "rm", "r.md", "--if-match", ""});
  EXPECT_EQ(stale.status, 4);
  EXPECT_TRUE(v.has("r.md"));

  Outcome r = v.norv({"note", "rm", "r.md", "--if-match", hash_of("bye\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind("r.md -> .norv/trash/", 0), 0u) << r.out;
  // Cuts the trash path out of "r.md -> PATH" and the newline: the prefix is 8 characters, and
  // with the newline 9 are dropped from the length. The path is relative to the vault, so `get`
  // can read it directly.
  std::string trashed = r.out.substr(8, r.out.size() - 9);
  EXPECT_EQ(v.get(trashed), "bye\n");
  EXPECT_FALSE(v.has("r.md"));

  // A folder goes to the trash as a whole, under one entry. The result has exactly two keys and no
  // hash.
  v.put("d/k.md", "k\n");
  Outcome j = v.norv({"--json", "note", "rm", "d"});
  ASSERT_EQ(j.status, 0) << j.err;
  json o = json::parse(j.out);
  EXPECT_EQ(o["path"], "d");
  EXPECT_EQ(o["trashed_to"].get<std::string>().rfind(".norv/trash/", 0), 0u);
  EXPECT_EQ(o.size(), 2u);

  // An empty expected hash passes for a missing path; the trash then reports it missing.
  Outcome gone = v.norv({"note", "rm", "gone.md", "--if-match", ""});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "norv: no such file in vault: gone.md\n");
}

// The refusal depends on the path, not on the operation: write, rm, patch and the destination of a
// move are all covered. Shared files below .norv, such as properties.yaml and a named user's
// folder, stay writable, while users/local does not.
TEST(NoteCommand, MachineLocalNorvPathsAreRefused) {
  NoteVault v;
  v.put("a.md", "a\n");
  v.put(".norv/sync/state.json", "{}");
  struct Case {
    std::vector<std::string> args;
    const char* refused;  // nullptr: allowed
  };
  for (const auto& c : std::vector<Case>{
           {{"note", "write", ".norv/cache.sqlite3", "--content", "x"}, ".norv/cache.sqlite3"},
           {{"note", "write", ".norv/trash/x.md", "--content", "x"}, ".norv/trash/x.md"},
           {{"note", "write", ".norv/users/local/x.json", "--content", "x"}, ".norv/users/local/x.json"},
           {{"note", "rm", ".norv/sync/state.json"}, ".norv/sync/state.json"},
           {{"note", "rm", ".norv"}, ".norv"},
           {{"note", "move", "a.md", ".norv/conflicts/a.md"}, ".norv/conflicts/a.md"},
           {{"note", "patch", ".norv/sync/state.json", "--find", "{", "--replace", "["}, ".norv/sync/state.json"},
           {{"note", "write", ".norv/properties.yaml", "--content", "properties: {}\n"}, nullptr},
           {{"note", "write", ".norv/users/u1/notes.json", "--content", "{}"}, nullptr},
       }) {
    Outcome r = v.norv(c.args);
    // Used only to label failures. For the move it is the source a.md, whereas the path refused is
    // the destination, so the expected message is built from `c.refused`.
    const std::string& target = c.args[2];
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << target;
      EXPECT_EQ(r.err, std::string("norv: ") + c.refused + " is not inside the vault\n") << target;
    } else {
      EXPECT_EQ(r.status, 0) << target << ": " << r.err;
    }
  }
  EXPECT_EQ(v.get(".norv/sync/state.json"), "{}");
  EXPECT_EQ(v.get("a.md"), "a\n");
  EXPECT_FALSE(v.has(".norv/trash/x.md"));
}

// The input mixes what a batch accepts: CRLF, a blank line, spaces around an operation, an
// operation as an array, and a last line without a newline. Operations run in order, and each sees
// the results of those before it.
TEST(NoteBatch, RunsEveryOperationAndReports) {
  NoteVault v;
  v.put("tail.md", "a");
  v.put("fm.md", "---\ntitle: x\n---\nbody\n");
  const std::string input =
      "{\"op\":\"write\",\"path\":\"./w.md\",\"content\":\"w\\n\"}\r\n"
      "\r\n"
      "  {\"op\":\"append\",\"path\":\"tail.md\",\"content\":\"b\"}  \n"
      "[\"append\",\"new.md\",\"fresh\"]\n"
      "{\"op\":\"move\",\"from\":\"w.md\",\"to\":\"moved/w.md\"}\n"
      "{\"op\":\"prop_set\",\"path\":\"fm.md\",\"key\":\"tags\",\"value\":[\"a\",2,true]}\n"
      "{\"op\":\"prop_remove\",\"path\":\"fm.md\",\"key\":\"title\"}\n"
      "{\"op\":\"delete\",\"path\":\"moved/w.md\"}";
  Outcome r = v.norv({"note", "write", "--batch", "-", "--stdin"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fm = "---\ntags:\n  - a\n  - 2\n  - true\n---\nbody\n";
  // Append adds a newline first when the file does not end in one, so "a" and "b" become two
  // lines. The new file gets its text with nothing in front.
  EXPECT_EQ(v.get("tail.md"), "a\nb");
  EXPECT_EQ(v.get("new.md"), "fresh");
  EXPECT_EQ(v.get("fm.md"), fm);
  EXPECT_FALSE(v.has("moved/w.md"));
  const std::string fm_mid = "---\ntitle: x\ntags:\n  - a\n  - 2\n  - true\n---\nbody\n";
  // The blank second line gets no result but still counts, so the numbers go from 1 to 3. Paths
  // are printed as the operation gave them, "./" included. A move reports its source, and like a
  // delete it has no hash and shows "-".
  EXPECT_EQ(r.out, "1  ok  ./w.md  " + hash_of("w\n") + "\n" +
                       "3  ok  tail.md  " + hash_of("a\nb") + "\n" +
                       "4  ok  new.md  " + hash_of("fresh") + "\n" +
                       "5  ok  w.md  -\n" +
                       "6  ok  fm.md  " + hash_of(fm_mid) + "\n" +
                       "7  ok  fm.md  " + hash_of(fm) + "\n" +
                       "8  ok  moved/w.md  -\n"
                       "7 applied, 0 failed\n");

  // Appending nothing to a missing path still creates the file, so the result carries the hash of
  // empty text. In JSON a delete leaves the `hash` key out, where the text form prints "-". The
  // raw comparison also fixes the key order.
  Outcome j = v.norv({"--json", "note", "write", "--batch", "-"},
                 "{\"op\":\"append\",\"path\":\"e.md\",\"content\":\"\"}\n{\"op\":\"delete\",\"path\":\"e.md\"}\n");
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"applied\": 2,\n  \"failed\": 0,\n  \"results\": [\n    {\n      \"line\": 1,\n"
                   "      \"ok\": true,\n      \"path\": \"e.md\",\n      \"hash\": \"" + hash_of("") + "\"\n    },\n"
                   "    {\n      \"line\": 2,\n      \"ok\": true,\n      \"path\": \"e.md\"\n    }\n  ]\n}\n");

  Outcome blank = v.norv({"--json", "note", "write", "--batch", "-"}, "\n  \n");
  EXPECT_EQ(blank.out, "{\n  \"applied\": 0,\n  \"failed\": 0,\n  \"results\": []\n}\n");
  Outcome none = v.norv({"note", "write", "--batch", "-"});
  EXPECT_EQ(none.out, "0 applied, 0 failed\n");
}

// The whole input is parsed before the first operation runs. One malformed line therefore stops
// the batch with nothing written, not even by the valid lines before it.
TEST(NoteBatch, BadLineInTheMiddleRunsNothing) {
  NoteVault v;
  struct Case {
    std::string bad;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"{\"path\":\"a.md\"}", "missing field `op` at line 1 column 14"},
           {"{\"op\":\"remove\",\"path\":\"a.md\"}",
            "unknown variant `remove`, expected one of `write`, `append`, `delete`, `move`, `prop_set`, "
            "`prop_remove`, `sheet_set`, `sheet_structural`, `canvas_apply` at line 1 column 14"},
           {"{\"op\":\"delete\",\"path\":\"a.md\",\"force\":true}", "unknown field `force`, expected `path`"},
           {"{\"op\":\"delete\",\"x\":1,\"path\":5}", "unknown field `x`, expected `path`"},
           {"{\"op\":\"write\",\"path\":\"a.md\"}", "missing field `content`"},
           {"{\"op\":\"delete\",\"path\":null}", "invalid type: null, expected a string"},
           {"{\"op\":\"delete\",\"path\":\"a.md\",\"path\":\"b.md\"}", "duplicate field `path`"},
           {"[\"write\",\"a.md\",\"x\"]", "invalid length 2, expected struct variant BatchOp::Write with 3 elements"},
           {"[\"delete\",\"a.md\",\"b.md\"]", "invalid length 2, expected 1 element in sequence"},
           {"{\"op\":\"delete\",\"path\":\"a.md\"} x", "trailing characters at line 1 column 31"},
           {"{\"op\":5}", "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
           {"42", "invalid type: integer `42`, expected internally tagged enum BatchOp at line 1 column 2"},
           {"{\"op\":\"sheet_structural\",\"path\":\"s.csv\",\"edit\":\"insert-row\",\"at\":-1}",
            "invalid value: integer `-1`, expected usize"},
       }) {
    const std::string input = "{\"op\":\"write\",\"path\":\"first.md\",\"content\":\"1\"}\n\n" + c.bad +
                              "\n{\"op\":\"write\",\"path\":\"last.md\",\"content\":\"2\"}\n";
    Outcome r = v.norv({"note", "write", "--batch", "-"}, input);
    EXPECT_EQ(r.status, 1) << c.bad;
    EXPECT_EQ(r.err, "norv: invalid batch line 3: " + c.message + "\n") << c.bad;
    EXPECT_EQ(r.out, "") << c.bad;
    EXPECT_FALSE(v.has("first.md")) << c.bad;
    EXPECT_FALSE(v.has("last.md")) << c.bad;
  }
  Outcome bom = v.norv({"note", "write", "--batch", "-"}, "\xEF\xBB\xBF{\"op\":\"delete\",\"path\":\"a.md\"}\n");
  EXPECT_EQ(bom.status, 1);
  EXPECT_EQ(bom.err.rfind("norv: invalid batch line 1: ", 0), 0u) << bom.err;
}

// These third lines are well-formed, so they pass parsing and fail only when run. By then the
// first two operations are on disk and stay there, and the two after the failure never run. A null
// property value belongs here too: it parses and is refused by the operation itself.
TEST(NoteBatch, FailingOperationKeepsEarlierOnes) {
  NoteVault v;
  v.put("k.md", "keep\n");
  struct Case {
    std::string third;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"{\"op\":\"write\",\"path\":\"k.md\",\"content\":\"x\",\"if_match\":\"" + hash_of("other") + "\"}",
            "k.md changed on disk (current hash " + hash_of("keep\n") + ")"},
           {"{\"op\":\"delete\",\"path\":\"nope.md\"}", "no such file in vault: nope.md"},
           {"{\"op\":\"move\",\"from\":\"one.md\",\"to\":\"k.md\"}", "k.md already exists"},
           {"{\"op\":\"prop_set\",\"path\":\"k.md\",\"key\":\"a\",\"value\":null}",
            "invalid property a: null is not a value; a null property is an omitted key — use op `prop_remove`"},
           {"{\"op\":\"write\",\"path\":\".norv/cache.sqlite3\",\"content\":\"x\"}",
            ".norv/cache.sqlite3 is not inside the vault"},
       }) {
    // The previous case left these two files behind. Removing them makes the later checks prove
    // that this batch wrote them; on the first pass there is nothing to remove, which is not an
    // error.
    fs::remove(v.root / "one.md");
    fs::remove(v.root / "two.md");
    const std::string input = "{\"op\":\"write\",\"path\":\"one.md\",\"content\":\"1\"}\n"
                              "{\"op\":\"write\",\"path\":\"two.md\",\"content\":\"2\"}\n" +
                              c.third + "\n{\"op\":\"write\",\"path\":\"four.md\",\"content\":\"4\"}\n"
                              "{\"op\":\"write\",\"path\":\"five.md\",\"content\":\"5\"}\n";
    Outcome r = v.norv({"--json", "note", "write", "--batch", "-"}, input);
    const std::string msg = "invalid batch line 3: " + c.error + "; 2 applied before this point";
    EXPECT_EQ(r.status, 1) << c.third;  // 1 even for the expected-hash refusal
    EXPECT_EQ(r.err, "norv: " + msg + "\n");
    EXPECT_EQ(r.out, error_json(1, msg)) << c.third;
    EXPECT_EQ(v.get("one.md"), "1") << c.third;
    EXPECT_EQ(v.get("two.md"), "2") << c.third;
    EXPECT_FALSE(v.has("four.md")) << c.third;
    EXPECT_FALSE(v.has("five.md")) << c.third;
    EXPECT_EQ(v.get("k.md"), "keep\n") << c.third;
  }
}

// Sheet lines edit a csv in order (the structural position is zero-based, as the batch gives it),
// and a bad cell or edit name stops the batch after what was applied.
TEST(NoteBatch, SheetOperations) {
  NoteVault v;
  v.put("s.csv", "a,b\nc,d\n");
  // Setting B2 turns the rows into "a,b" and "c,x y". The inserted row 0 is empty, and removing
  // column 0 then leaves an empty line, "b" and "x y". Removing the column first would make B2
  // name a different cell.
  Outcome r = v.norv({"note", "write", "--batch", "-"},
                     "{\"op\":\"sheet_set\",\"path\":\"s.csv\",\"cell\":\"B2\",\"text\":\"x y\"}\n"
                     "{\"op\":\"sheet_structural\",\"path\":\"s.csv\",\"edit\":\"insert-row\",\"at\":0}\n"
                     "{\"op\":\"sheet_structural\",\"path\":\"s.csv\",\"edit\":\"remove-col\",\"at\":0}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = v.get("s.csv");
  EXPECT_EQ(after, "\nb\nx y\n");
  EXPECT_NE(r.out.find("3  ok  s.csv  " + hash_of(after) + "\n3 applied, 0 failed\n"), std::string::npos) << r.out;

  struct Case {
    std::string line, error;
  };
  for (const auto& c : std::vector<Case>{
           {"{\"op\":\"sheet_set\",\"path\":\"s.csv\",\"cell\":\"B\",\"text\":\"z\"}",
            "invalid cell: `B` is not a cell reference; write it like `B12`"},
           {"{\"op\":\"sheet_structural\",\"path\":\"s.csv\",\"edit\":\"Insert-Row\",\"at\":1}",
            "invalid op: unknown op `Insert-Row`; expected insert-row, remove-row, insert-col or remove-col"},
       }) {
    // Both lines are valid JSON with known fields, so the write before them has already been
    // applied when they fail. It needs no clean-up between cases, as a write replaces the file.
    // `B` lacks a row number, and edit names are matched in exact letter case.
    Outcome f = v.norv({"note", "write", "--batch", "-"},
                       "{\"op\":\"write\",\"path\":\"one.md\",\"content\":\"1\"}\n" + c.line + "\n");
    EXPECT_EQ(f.status, 1) << c.line;
    EXPECT_EQ(f.err, "norv: invalid batch line 2: " + c.error + "; 1 applied before this point\n") << c.line;
    EXPECT_EQ(v.get("s.csv"), after) << c.line;
  }
}

// File names close to the 255-byte limit can be written, patched and created: the temporary
// file beside them gets a shortened name.
TEST(NoteWrite, LongFileNames) {
  NoteVault v;
  std::string accents;
  // The letter takes two bytes, so 124 of them with ".md" make 251 bytes but only 127 characters.
  // The limit counts bytes, and shortening such a name by bytes could cut a letter in half. The
  // plain name beside it is 254 bytes long.
  for (int i = 0; i < 124; ++i) accents += "\xC3\xA9";
  for (const std::string& name : {std::string(251, 'n') + ".md", accents + ".md"}) {
    SCOPED_TRACE(name.size());
    Outcome w = v.norv({"note", "write", name, "--content=one two\n"});
    EXPECT_EQ(w.status, 0) << w.err;
    Outcome p = v.norv({"note", "patch", name, "--find=two", "--replace=three"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(v.get(name), "one three\n");
    v.norv({"note", "rm", name});
  }
  // Exactly 255 bytes, so any suffix added to the full name would exceed the limit.
  Outcome n = v.norv({"note", "new", std::string(252, 'x') + ".md"});
  EXPECT_EQ(n.status, 0) << n.err;
  // Looks at the vault's top level, where all of these notes were written. No temporary file may
  // remain there once the writes have finished.
  for (const auto& e : fs::directory_iterator(v.root))
    EXPECT_EQ(e.path().filename().string().find(".norv-tmp-"), std::string::npos) << e.path();
}

// Configuration files the vault could not read back are refused whole, by a write and by a
// batch line alike, and every command still works afterwards.
TEST(NoteWrite, RefusesConfigurationTheVaultCannotRead) {
  NoteVault v;
  ASSERT_EQ(v.norv({"note", "write", "a.md", "--content=a\n"}).status, 0);
  // Taken after the first command has run, so whatever the program does to its own files at that
  // point is already included. A later difference can only come from the writes that should be
  // refused.
  const std::string yaml_before = v.get(".norv/vault.yaml");
  const std::string schema_before = v.get(".norv/properties.yaml");
  struct Case {
    std::string path, content, err_has;
  };
  const std::vector<Case> cases = {
      {".norv/properties.yaml", "properties: [[[", "properties.yaml"},
      // The vault's format file is not one a given path may write at all.
      {".norv/vault.yaml", "version: 2\n", ".norv/vault.yaml is not inside the vault"},
      {".norv/vault.yaml", "version: 1\n\xFF\n", ".norv/vault.yaml is not inside the vault"},
      {".norv/explorer.json", "{\"folderDesign\": ", "invalid .norv/explorer.json: "},
      {".norv/preferences.json", "nope", "invalid .norv/preferences.json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.content);
    // Passed through stdin so that the case with the FF byte reaches the command unchanged.
    Outcome w = v.norv({"note", "write", c.path, "--stdin"}, c.content);
    EXPECT_EQ(w.status, 1);
    EXPECT_NE(w.err.find(c.err_has), std::string::npos) << w.err;
    if (c.content.find('\xFF') != std::string::npos) continue;  // a batch line is JSON: UTF-8 only
    // `dump()` throws on a string that is not valid UTF-8, so the FF case has to be skipped before
    // this point. The library does the quoting, which the quotes and braces in the contents need.
    json line = {{"op", "write"}, {"path", c.path}, {"content", c.content}};
    Outcome b = v.norv({"note", "write", "--batch", "-"}, line.dump() + "\n");
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find(c.err_has), std::string::npos) << b.err;
  }
  EXPECT_EQ(v.get(".norv/vault.yaml"), yaml_before);
  EXPECT_EQ(v.get(".norv/properties.yaml"), schema_before);
  // This file did not exist before, so a refused write must not leave even a partial one behind.
  EXPECT_FALSE(v.has(".norv/explorer.json"));
  Outcome read = v.norv({"note", "read", "a.md"});
  EXPECT_EQ(read.status, 0) << read.err;
  // Text the vault reads is written as usual.
  EXPECT_EQ(v.norv({"note", "write", ".norv/explorer.json", "--content={\"folderDesign\": {}}"}).status, 0);
}

// Without a usable lock file writes fail with a message naming it; reading needs no lock.
TEST(NoteWrite, WriteLockThatCannotBeMadeIsNamed) {
  NoteVault v;
  v.put("a.md", "a\n");
  // With a plain file where the folder should be, no file can be opened below it, whichever user
  // runs the test. Removed permissions would not give the same result, since root ignores them.
  v.put(".norv/locks", "a file where the lock folder belongs");
  Outcome w = v.norv({"note", "write", "a.md", "--content=b\n"});
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.err.find("write.lock: cannot take the vault's write lock"), std::string::npos) << w.err;
  EXPECT_EQ(v.get("a.md"), "a\n");
  Outcome r = v.norv({"note", "read", "a.md"});
  EXPECT_EQ(r.status, 0) << r.err;
}
