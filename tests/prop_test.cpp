// Whole-binary tests of `norv prop`: get, set, rm, list, values and rename, in text and JSON,
// with the expected-hash guard of the edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/write/hash.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::slurp;
using norv::e2e::TempDir;
using nlohmann::json;

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary vault. The constructor creates an empty `.norv` folder, and
// `run` starts the built program with the vault root as its working directory, so the relative
// paths in the arguments mean vault paths. Tests change files through `put` or the program and
// read them back with `get`.
struct Vault {
  TempDir dir;
  Vault() { fs::create_directories(dir.path / ".norv"); }
  // Creates the parent folders first, so a path like `five/0.md` needs no setup. Binary mode keeps
  // CRLF and byte-order-mark bytes exactly as given, which the hash and whole-file comparisons
  // depend on. The stream is a temporary, so the file is closed before the next program run reads
  // it.
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir.path / rel).parent_path());
    std::ofstream(dir.path / rel, std::ios::binary) << text;
  }
  std::string get(const std::string& rel) const { return slurp(dir.str(rel)); }
  norv::e2e::Run run(std::vector<std::string> args) const { return run_norv(args, in_dir(dir.str())); }
  // Puts `--json` ahead of the subcommand and expects success, so it suits only runs that should
  // exit 0. Output that is not JSON makes the parse throw, which fails the test. A refusal has to
  // go through `run` instead.
  json run_json(std::vector<std::string> args) const {
    args.insert(args.begin(), "--json");
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
};

// Uses the program's own hash function, so the tests check which bytes a reported hash covers, not
// the algorithm itself.
std::string hash_of(const std::string& text) { return norv::write::hash_bytes(text); }

TEST(Prop, ValuesOfEveryTypeRoundTrip) {
  struct Case {
    const char* name;
    std::vector<std::string> set_args;  // after PATH; the first is the assignment to key k
    std::string type;
    json value;
    std::string get_text;  // `prop get PATH KEY` in text
  };
  // Rows without `--type` pin how a type is inferred, and the near misses matter most:
  // `2024-13-99` has the shape of a date and stays one although there is no month 13, while
  // `2024-05-01T0930` lacks the colon and falls back to text. With a comma the value becomes a
  // list whose items are inferred one by one, unless `--type text` keeps it whole.
  const std::vector<Case> cases = {
      {"text", {"k=hello world"}, "text", "hello world", "hello world\n"},
      {"typed text keeps commas", {"k=Hello, world", "--type", "text"}, "text", "Hello, world", "Hello, world\n"},
      {"integer", {"k=42"}, "number", 42.0, "42\n"},
      {"negative", {"k=-5"}, "number", -5.0, "-5\n"},
      {"fraction", {"k=1.5"}, "number", 1.5, "1.5\n"},
      {"typed number", {"k=.5", "--type", "number"}, "number", 0.5, "0.5\n"},
      {"bool", {"k=true"}, "checkbox", true, "true\n"},
      {"checkbox by alias", {"k=YES", "--type", "bool"}, "checkbox", true, "true\n"},
      {"checkbox off", {"k=Off", "--type", "checkbox"}, "checkbox", false, "false\n"},
      {"date", {"k=2024-05-01"}, "date", "2024-05-01", "2024-05-01\n"},
      {"unchecked date", {"k=2024-13-99"}, "date", "2024-13-99", "2024-13-99\n"},
      {"datetime", {"k=2024-05-01T09:30"}, "datetime", "2024-05-01T09:30", "2024-05-01T09:30\n"},
      {"datetime with space", {"k=2024-05-01 09:30:15"}, "datetime", "2024-05-01 09:30:15", "2024-05-01 09:30:15\n"},
      {"not quite datetime", {"k=2024-05-01T0930"}, "text", "2024-05-01T0930", "2024-05-01T0930\n"},
      {"capital True is text", {"k=True"}, "text", "True", "True\n"},
      {"lone minus is text", {"k=-"}, "text", "-", "-\n"},
      {"failed number is text", {"k=1.2.3"}, "text", "1.2.3", "1.2.3\n"},
      {"inferred list", {"k=1, true, 2024-05-01, x"}, "list", json::array({1.0, true, "2024-05-01", "x"}),
       "1\ntrue\n2024-05-01\nx\n"},
      {"tags", {"k=#a, ##b, c", "--type", "tags"}, "list", json::array({"a", "b", "c"}), "a\nb\nc\n"},
      {"empty list", {"k=,,", "--type", "list"}, "list", json::array(), ""},
      {"value with equals", {"k=b=c"}, "text", "b=c", "b=c\n"},
      {"spaces around the sign", {" k = 5"}, "number", 5.0, "5\n"},
  };
  // One note holds every case under its own key, so the whole-note read checks them together.
  Vault v;
  // The key `other` is there before any edit, so the final whole-note read also shows that the
  // sets leave unrelated properties alone.
  v.put("n.md", "---\nother: 1\n---\n# Body\n");
  json want_props = {{"other", 1.0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string key = "k" + std::to_string(i);
    // The assignment's key `k` becomes this case's own key.
    std::string assignment = c.set_args[0];
    // Replaces only the first `k`, so the last row, ` k = 5` at index 21, becomes ` k21 = 5` with
    // its spaces kept. Every row must contain a `k`, and the key must come before any `k` in the
    // value; without one, `replace` would throw.
    assignment.replace(assignment.find('k'), 1, key);
    std::vector<std::string> args = {"prop", "set", "n.md", assignment};
    args.insert(args.end(), c.set_args.begin() + 1, c.set_args.end());
    json set = v.run_json(args);
    EXPECT_EQ(set["type"], c.type);
    EXPECT_EQ(set["value"], c.value);
    EXPECT_EQ(set["key"], key);
    // The file is read after the edit, so the reported hash must describe the new content. That is
    // the value a caller would pass to `--if-match` next.
    EXPECT_EQ(set["hash"], hash_of(v.get("n.md")));
    want_props[key] = c.value;

    json got = v.run_json({"prop", "get", "n.md", key});
    // Comparing the whole object also catches an extra or missing field. Numbers compare by value,
    // so 42.0 here matches either 42 or 42.0 in the output.
    EXPECT_EQ(got, json({{"key", key}, {"path", "n.md"}, {"type", c.type}, {"value", c.value}}));
    auto text = v.run({"prop", "get", "n.md", key});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, c.get_text);
  }
  // Reads the note after all the sets have piled up in it, so an edit that damaged an earlier key
  // shows here even if its own check passed.
  json all = v.run_json({"prop", "get", "n.md"});
  EXPECT_EQ(all["properties"], want_props);
  EXPECT_NE(v.get("n.md").find("---\n# Body\n"), std::string::npos);
}

TEST(Prop, SetAndRmText) {
  Vault v;
  v.put("n.md", "---\nb: 1\n---\nbody\n");
  // The path is given as `./n.md`, but the output names `n.md`: the program reports the normalised
  // vault path.
  auto r = v.run({"prop", "set", "./n.md", "tags=a, b", "--type", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "n.md  tags = [a, b]  (" + hash_of(v.get("n.md")) + ")\n");

  r = v.run({"prop", "rm", "n.md", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = v.get("n.md");
  EXPECT_EQ(after.find("b: 1"), std::string::npos);
  EXPECT_EQ(r.out, "n.md  removed b  (" + hash_of(after) + ")\n");

  // Removing an absent key and setting the value already there write nothing.
  json rm = v.run_json({"prop", "rm", "n.md", "missing"});
  // `removed` is true even though the key was never there, so it does not tell a caller whether
  // anything changed. The unchanged hash does.
  EXPECT_EQ(rm, json({{"hash", hash_of(after)}, {"key", "missing"}, {"path", "n.md"}, {"removed", true}}));
  json same = v.run_json({"prop", "set", "n.md", "tags=a, b", "--type", "list"});
  EXPECT_EQ(same["hash"], hash_of(after));
  EXPECT_EQ(v.get("n.md"), after);
}

TEST(Prop, GetWholeNote) {
  Vault v;
  // The accented key takes six bytes but three columns, so the aligned output below shows that
  // padding counts characters, not bytes. The item `a, b` contains the list separator and is
  // therefore printed in quotes, while `c` is not.
  v.put("n.md", "---\nabc: 1\nééé: [\"a, b\", c]\nz: null\n---\nbody\n");
  v.put("plain.md", "no frontmatter\n");
  v.put("bad.md", "---\na: [unclosed\n---\n");

  auto r = v.run({"prop", "get", "n.md"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Keys in byte order: the accented key sorts after z.
  EXPECT_EQ(r.out, "abc  1\nz    (null)\nééé  [\"a, b\", c]\n");
  // Asked for alone, a null property prints as an empty line; the `(null)` marker appears only in
  // the whole-note table.
  r = v.run({"prop", "get", "n.md", "z"});
  EXPECT_EQ(r.out, "\n");
  json all = v.run_json({"prop", "get", "n.md"});
  EXPECT_EQ(all, json({{"fm_error", nullptr},
                       {"fm_ok", true},
                       {"path", "n.md"},
                       {"properties", {{"abc", 1.0}, {"ééé", {"a, b", "c"}}, {"z", nullptr}}}}));

  r = v.run({"prop", "get", "plain.md"});
  EXPECT_EQ(r.out, "no properties\n");
  EXPECT_EQ(r.err, "");
  // A note without frontmatter counts as readable: `fm_ok` stays true and the properties are an
  // empty object, unlike the broken block below.
  EXPECT_EQ(v.run_json({"prop", "get", "plain.md"}),
            json({{"fm_error", nullptr}, {"fm_ok", true}, {"path", "plain.md"}, {"properties", json::object()}}));

  // A block that does not parse is no failure for a read: the exit status stays 0 and the problem
  // goes to stderr. Only the start of that message is compared, which leaves the parser's own
  // wording free to change.
  r = v.run({"prop", "get", "bad.md"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no properties\n");
  EXPECT_EQ(r.err.rfind("norv: bad.md: frontmatter does not parse: ", 0), 0u) << r.err;
  // In JSON mode the parse error moves into `fm_error` and stderr stays empty, so a caller has to
  // look at `fm_ok`, not at stderr or the exit status.
  r = v.run({"--json", "prop", "get", "bad.md"});
  EXPECT_EQ(r.err, "");
  json bad = json::parse(r.out);
  EXPECT_EQ(bad["fm_ok"], false);
  EXPECT_TRUE(bad["fm_error"].is_string());
}

// Each refusal must exit with 1, print nothing to stdout and give the exact message. The rows
// share one vault, so a row that wrongly wrote to a note would be caught by the comparisons at the
// end.
TEST(Prop, Refusals) {
  Vault v;
  const std::string note = "---\na: 1\n---\n";
  v.put("n.md", note);
  v.put("bad.md", "---\na: [unclosed\n---\n");
  v.put(".norv/trash/old.md", note);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Some rows depend on which check comes first. `b.canvas` is never created, yet the refusal is
  // about its kind and not about a missing file. Getting `A` from a note that holds `a` shows that
  // keys are case-sensitive, and `bad.md` yields no property because its block does not parse.
  const std::vector<Case> cases = {
      {{"prop", "set", "n.md", "status"}, "norv: invalid assignment: `status` is not key=value\n"},
      {{"prop", "set", "n.md", "=5"}, "norv: invalid assignment: empty property key\n"},
      {{"prop", "set", "n.md", "k=  "},
       "norv: invalid value: empty value; a null property is an omitted key — use `norv prop rm`\n"},
      {{"prop", "set", "n.md", "k=1", "--type", "widget"},
       "norv: invalid type: unknown property type `widget`; expected one of text, number, checkbox, date, "
       "datetime, list, tags, link, links, select, multiselect\n"},
      {{"prop", "set", "n.md", "k=x", "--type", "object"},
       "norv: invalid value: an object property cannot be set from the command line; edit the YAML block "
       "directly\n"},
      {{"prop", "set", "n.md", "k=five", "--type", "number"}, "norv: invalid value: `five` is not a number\n"},
      {{"prop", "set", "n.md", "k=Maybe", "--type", "checkbox"},
       "norv: invalid value: `Maybe` is not a checkbox value; expected true or false\n"},
      {{"prop", "set", "n.md", "k=May 1", "--type", "date"},
       "norv: invalid value: `May 1` is not a date; expected YYYY-MM-DD\n"},
      {{"prop", "set", "n.md", "k=2024-05-01", "--type", "datetime"},
       "norv: invalid value: `2024-05-01` is not a datetime; expected YYYY-MM-DDTHH:MM\n"},
      {{"prop", "get", "n.md", "A"}, "norv: invalid n.md: no property `A`\n"},
      {{"prop", "get", "bad.md", "a"}, "norv: invalid bad.md: no property `a`\n"},
      {{"prop", "get", "gone.md"}, "norv: no such file in vault: gone.md\n"},
      {{"prop", "rm", "gone.md", "a"}, "norv: no such file in vault: gone.md\n"},
      {{"prop", "set", "gone.md", "a=1"}, "norv: no such file in vault: gone.md\n"},
      {{"prop", "set", "b.canvas", "a=1"},
       "norv: cannot safely edit frontmatter of b.canvas: canvas files have no frontmatter; properties are a "
       "markdown convention\n"},
      {{"prop", "set", "../n.md", "a=2"}, "norv: ../n.md is not inside the vault\n"},
      // The machine-local parts of .norv/ are not vault content and are never edited.
      {{"prop", "set", ".norv/trash/old.md", "a=2"}, "norv: .norv/trash/old.md is not inside the vault\n"},
      {{"prop", "rm", ".norv/trash/old.md", "a"}, "norv: .norv/trash/old.md is not inside the vault\n"},
  };
  for (const Case& c : cases) {
    // Reads `args[1]` and `args[2]`, so each row needs at least three arguments.
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args.back());
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(v.get("n.md"), note);
  EXPECT_EQ(v.get(".norv/trash/old.md"), note);
}

TEST(Prop, IfMatchGuardsEdits) {
  Vault v;
  const std::string note = "---\na: 1\nb: 2\n---\nbody\n";
  v.put("n.md", note);
  // A well-formed hash of different text, so the refusals below come from the mismatch and not
  // from a malformed argument.
  const std::string stale = hash_of("an older version\n");
  const std::string current = hash_of(note);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The last row sets `a` to the value it already has. It must still be refused, so the hash check
  // has to come before the shortcut that skips an unchanged write.
  const std::vector<Case> stale_cases = {
      {"set text", {"prop", "set", "n.md", "a=9", "--if-match", stale}},
      {"set json", {"--json", "prop", "set", "n.md", "a=9", "--if-match", stale}},
      {"rm text", {"prop", "rm", "n.md", "a", "--if-match", stale}},
      {"rm json", {"--json", "prop", "rm", "n.md", "a", "--if-match", stale}},
      {"unchanged value still checked", {"prop", "set", "n.md", "a=1", "--if-match", stale}},
  };
  for (const Case& c : stale_cases) {
    SCOPED_TRACE(c.name);
    auto r = v.run(c.args);
    // A stale hash exits with 4, where the other refusals in these tests exit with 1, so a script
    // can tell a changed note from a bad request. Stdout must carry no `hash` field that could
    // pass for a successful edit, and the message names the current hash.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out.find("\"hash\""), std::string::npos);
    EXPECT_NE(r.err.find("n.md changed on disk (current hash " + current + ")"), std::string::npos) << r.err;
    EXPECT_EQ(v.get("n.md"), note);
  }

  json set = v.run_json({"prop", "set", "n.md", "a=9", "--if-match", current});
  const std::string after_set = v.get("n.md");
  EXPECT_EQ(set["hash"], hash_of(after_set));
  EXPECT_NE(after_set.find("a: 9"), std::string::npos);
  // The set changed the file, so `current` is now out of date. Chained edits must pass the hash of
  // the latest content each time.
  auto rm = v.run({"prop", "rm", "n.md", "b", "--if-match", hash_of(after_set)});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(v.get("n.md"), "---\na: 9\n---\nbody\n");
}

TEST(Prop, ListMarksInferredTypes) {
  Vault v;
  // Only `status` is declared, so in `n.md` the other two keys get their types from their values
  // and carry the `~`. Rows come out sorted by key, not in the order of the note.
  v.put(".norv/properties.yaml", "properties:\n  status: { type: select, options: [draft, done] }\n");
  v.put("n.md", "---\nstatus: draft\nn: 3\ne: [x, y]\n---\n");
  v.put("declared.md", "---\nstatus: done\n---\n");
  auto r = v.run({"prop", "list", "n.md"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "KEY     TYPE      VALUE\n"
            "e       list~     [x, y]\n"
            "n       number~   3\n"
            "status  select    draft\n"
            "\n"
            "~ = inferred from the value; the rest are declared in .norv/properties.yaml\n");
  // With every key declared no row has a `~`, but the legend is still printed.
  r = v.run({"prop", "list", "declared.md"});
  EXPECT_EQ(r.out,
            "KEY     TYPE    VALUE\n"
            "status  select  done\n"
            "\n"
            "~ = inferred from the value; the rest are declared in .norv/properties.yaml\n");
  json j = v.run_json({"prop", "list", "n.md"});
  // JSON keeps the plain type name and puts the mark in a separate `inferred` field.
  EXPECT_EQ(j, json({{"fm_error", nullptr},
                     {"fm_ok", true},
                     {"path", "n.md"},
                     {"properties",
                      {{{"inferred", true}, {"key", "e"}, {"type", "list"}, {"value", {"x", "y"}}},
                       {{"inferred", true}, {"key", "n"}, {"type", "number"}, {"value", 3.0}},
                       {{"inferred", false}, {"key", "status"}, {"type", "select"}, {"value", "draft"}}}}}));
}

TEST(Prop, ValuesSurveysTheVault) {
  Vault v;
  v.put(".norv/properties.yaml", "properties:\n  status: { type: select, options: [a, b] }\n");
  // Five notes share one value, so the examples must be cut to three while the count stays at 5.
  for (int i = 0; i < 5; ++i) v.put("five/" + std::to_string(i) + ".md", "---\nstatus: b\n---\n");
  v.put("x1.md", "---\nstatus: a\nsolo: yes\n---\n");
  v.put("x2.md", "---\nstatus: a\n---\n");
  v.put("y1.md", "---\nstatus: c\n---\n");
  v.put("y2.md", "---\nstatus: c\n---\n");
  auto r = v.run({"prop", "values", "status"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Values are ordered by count, then by value: `b` leads with 5, and `a` precedes `c` because
  // both have 2. The value `c` is outside the declared options and is counted all the same, giving
  // 5 + 2 + 2 = 9.
  EXPECT_EQ(r.out,
            "VALUE  NOTES  EXAMPLES\n"
            "b      5      five/0.md, five/1.md, five/2.md\n"
            "a      2      x1.md, x2.md\n"
            "c      2      y1.md, y2.md\n"
            "\n"
            "9 notes carry status, declared in .norv/properties.yaml. `norv search 'prop:status=VALUE'` lists "
            "them all.\n");
  r = v.run({"prop", "values", "solo"});
  // Cuts the output after its last blank line, so only the summary sentence is compared and not
  // the table.
  EXPECT_EQ(r.out.substr(r.out.rfind("\n\n") + 2),
            "1 note carry solo, undeclared. `norv search 'prop:solo=VALUE'` lists them all.\n");
  r = v.run({"prop", "values", "nobody"});
  EXPECT_EQ(r.out, "no note carries nobody\n");

  json j = v.run_json({"prop", "values", "status"});
  EXPECT_EQ(j["declared"], true);
  EXPECT_EQ(j["total"], 9);
  EXPECT_EQ(j["values"][0], json({{"count", 5}, {"samples", {"five/0.md", "five/1.md", "five/2.md"}}, {"value", "b"}}));
  EXPECT_EQ(v.run_json({"prop", "values", "nobody"}),
            json({{"declared", false}, {"key", "nobody"}, {"total", 0}, {"values", json::array()}}));
}

TEST(Prop, RenameAcrossNotes) {
  Vault v;
  v.put("a.md", "---\nstate: open\n---\nA\n");
  // This note holds both the old and the new key, so a rename would have to drop one of the two
  // values.
  v.put("b.md", "---\nstate: done\nstatus: x\n---\nB\n");
  v.put("c.md", "---\nstate: open\n---\nC\n");
  const std::string b_before = v.get("b.md");

  auto dry = v.run({"prop", "rename", "state", "status", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "would rename 2 notes: state -> status\n"
            "  a.md\n"
            "  c.md\n"
            "\n"
            "skipped 1:\n"
            "  b.md: invalid b.md: already has a `status`; merging two values is the caller's decision\n"
            "\n"
            "dry run: nothing was written.\n");
  EXPECT_EQ(v.get("a.md"), "---\nstate: open\n---\nA\n");

  // Goes through `run_json`, so a rename that skips a note must still exit with 0; a caller learns
  // of the skip from `skipped`. The lists match those of the dry run, which shows that the preview
  // predicts the real result.
  json real = v.run_json({"prop", "rename", "state", "status"});
  EXPECT_EQ(real, json({{"changed", {"a.md", "c.md"}},
                        {"dry_run", false},
                        {"new", "status"},
                        {"old", "state"},
                        {"skipped",
                         {{{"path", "b.md"},
                           {"reason", "invalid b.md: already has a `status`; merging two values is the caller's "
                                      "decision"}}}}}));
  EXPECT_EQ(v.get("a.md"), "---\nstatus: open\n---\nA\n");
  EXPECT_EQ(v.get("b.md"), b_before);

  // A key that no note carries is not an error: the rename reports 0 notes and succeeds.
  auto none = v.run({"prop", "rename", "nothing", "else"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "renamed 0 notes: nothing -> else\n");
}

}  // namespace

// A block behind a byte-order mark is not frontmatter; editing would add a second block and turn
// the old properties into body text, so every frontmatter edit refuses the note as it is.
TEST(Prop, EditsRefuseFrontmatterBehindAByteOrderMark) {
  Vault v;
  const std::string note = "\xEF\xBB\xBF---\ntitle: t\n---\nbody\n";
  v.put("n.md", note);
  // The same block with CRLF line ends, to show that the mark is also recognised before a `---`
  // line that ends in a carriage return.
  v.put("crlf.md", "\xEF\xBB\xBF---\r\ntitle: t\r\n---\r\n");
  const std::string why =
      ": the note starts with a byte-order mark before its `---` line, so that block is not read as frontmatter; "
      "remove the mark (the bytes EF BB BF) and edit again\n";
  // Covers adding a key, removing one and changing one that is visible in the block, since each
  // kind of edit must give the same refusal.
  for (const auto& args : std::vector<std::vector<std::string>>{{"prop", "set", "n.md", "k=v"},
                                                               {"prop", "rm", "n.md", "title"},
                                                               {"prop", "set", "crlf.md", "title=u"}}) {
    auto r = v.run(args);
    EXPECT_EQ(r.status, 1) << args[1] << " " << args[2];
    EXPECT_EQ(r.err, "norv: cannot safely edit frontmatter of " + args[2] + why);
  }
  EXPECT_EQ(v.get("n.md"), note);
  // A mark in front of text that has no block is left alone: a new block goes before it.
  v.put("plain.md", "\xEF\xBB\xBFtext\n");
  EXPECT_EQ(v.run({"prop", "set", "plain.md", "k=v"}).status, 0);
}
