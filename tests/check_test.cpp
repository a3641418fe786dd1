// Whole-binary tests of `norv check`: findings in text and JSON with their exit statuses,
// scopes, the frontmatter repair and the link fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::shell;
using norv::e2e::TempDir;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

using Vault = norv::e2e::TestVault;

// The report object: the first JSON document on standard output (a failing run adds the
// compact error object after it).
nlohmann::json report_of(const std::string& out) {
  size_t end = out.find("\n}\n");
  return nlohmann::json::parse(end == std::string::npos ? out : out.substr(0, end + 2));
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string kSchemaHead = "properties:\n";


}  // namespace

TEST(Check, CleanVault) {
  Vault v({{"a.md", "# A\n\nsee [[b]]\n"}, {"b.md", "---\ntitle: B\n---\nbody ^one\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok: no diagnostics\n");
  auto j = v.run({"--json", "check"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(nlohmann::json::parse(j.out),
            nlohmann::json::parse(R"({"counts":{},"diagnostics":[],"ok":true,"scope":null})"));
}

// A link to a heading or block of the same note has no target file to find; it is not an
// unresolved link, for `check` nor for `links --unresolved`.
TEST(Check, SameNoteAnchorsAreNotUnresolved) {
  Vault v(Files{{"a.md", "# A\n\n## Next\n\nsee [[#Next]] and ![[#^b1]] and [[gone]]\n\npara ^b1\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("``"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("`gone`"), std::string::npos) << r.out;
  auto l = v.run({"links", "--unresolved"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("gone"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("1 unresolved link"), std::string::npos) << l.out;
}

// Every code the health check produces, each from a vault built for it; status 1 and the
// summary error on standard error.
TEST(Check, EveryCode) {
  struct Case {
    const char* code;
    std::vector<std::pair<std::string, std::string>> files;
    const char* path;
    std::optional<uint32_t> line;
    const char* message;
  };
  std::vector<Case> cases = {
      {"invalid_yaml", {{"n.md", "---\ntitle: Meeting: agenda\n---\n"}}, "n.md", {}, "frontmatter is not valid YAML"},
      {"type_mismatch",
       {{".norv/properties.yaml", kSchemaHead + "  effort: { type: number }\n"}, {"n.md", "---\neffort: lots\n---\n"}},
       "n.md", {}, nullptr},
      {"unknown_option",
       {{".norv/properties.yaml", kSchemaHead + "  status: { type: select, options: [open, done] }\n"},
        {"n.md", "---\nstatus: maybe\n---\n"}},
       "n.md", {}, nullptr},
      {"path_collision", {{"Note.md", "x\n"}, {"note.md", "y\n"}}, "Note.md", {}, nullptr},
      {"unresolved_link", {{"n.md", "one\ntwo\n[[Missing]]\n"}}, "n.md", 3,
       "link target `Missing` does not resolve to a file"},
      {"duplicate_block_id", {{"a.md", "one ^x\n"}, {"b.md", "\n\ntwo ^x\n"}}, "a.md", 1, "^x is also declared in b.md:3"},
      {"schema_unknown_key",
       {{".norv/properties.yaml", kSchemaHead + "  effort: { type: number, colour: red }\n"}}, ".norv/properties.yaml",
       {}, nullptr},
      {"diagram_unrendered", {{"n.md", "---\nt: 1\n---\ntext\n\n```mermaid\nsequenceDiagram\n```\n"}}, "n.md", 6,
       "a sequenceDiagram diagram has no cached render; open the note in the app to draw it"},
      {"invalid_ignore", {{".norv/ignore", "# comment\n\n!{a,{b}}\n"}, {"n.md", "n\n"}}, ".norv/ignore", 3, nullptr},
  };
  for (const auto& c : cases) {
    Vault v(c.files);
    auto r = v.run({"--json", "check"});
    EXPECT_EQ(r.status, 1) << c.code << ": " << r.err;
    auto j = report_of(r.out);
    ASSERT_FALSE(j["diagnostics"].empty()) << c.code << ": " << r.out;
    const auto& d = j["diagnostics"][0];
    EXPECT_EQ(d["code"], c.code) << c.code << ": " << r.out;
    EXPECT_EQ(d["path"], c.path) << c.code;
    EXPECT_EQ(d["line"], c.line ? nlohmann::json(*c.line) : nlohmann::json(nullptr)) << c.code;
    if (c.message) EXPECT_EQ(d["message"], c.message) << c.code;
    EXPECT_EQ(j["ok"], false) << c.code;
    EXPECT_GE(j["counts"][c.code].get<int>(), 1) << c.code;
    size_t n = j["diagnostics"].size();
    EXPECT_EQ(r.err, "norv: invalid vault: " + std::to_string(n) + " diagnostic(s)\n") << c.code;
    auto t = v.run({"check"});
    EXPECT_EQ(t.status, 1) << c.code;
    EXPECT_NE(t.out.find(std::string("  ") + c.code), std::string::npos) << c.code << ": " << t.out;
  }
}

TEST(Check, TextReportLayout) {
  Vault v({{"a.md", "---\ntitle: Meeting: agenda\n---\n[[Gone]]\n"}, {"longer/name.md", "[[Elsewhere]]\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "a.md              invalid_yaml        frontmatter is not valid YAML\n"
            "a.md:4            unresolved_link     link target `Gone` does not resolve to a file\n"
            "longer/name.md:1  unresolved_link     link target `Elsewhere` does not resolve to a file\n"
            "\n"
            "3 diagnostics: 1 invalid_yaml, 2 unresolved_link\n");
  EXPECT_TRUE(ends_with(r.err, "\nnorv: invalid vault: 3 diagnostic(s)\n")) << r.err;

  Vault one(Files{{"a.md", "[[Gone]]\n"}});
  auto o = one.run({"check"});
  EXPECT_EQ(o.out,
            "a.md:1  unresolved_link     link target `Gone` does not resolve to a file\n\n"
            "1 diagnostic: 1 unresolved_link\n");
  EXPECT_TRUE(ends_with(o.err, "\nnorv: invalid vault: 1 diagnostic(s)\n")) << o.err;
}

// A date pattern that runs away on a value stops the check with the matcher's message instead
// of reporting the value as a type mismatch.
TEST(Check, CostlyDatePatternFailsWithMessage) {
  Vault v(Files{{".norv/properties.yaml", "inference:\n  date_pattern: '(a+)+$'\nproperties:\n  x: date\n"},
                {"n.md", "---\nx: " + std::string(40, 'a') + "b\n---\nbody\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ends_with(r.err, "norv: the regular expression /(a+)+$/ is too costly to match (match limit exceeded); "
                               "simplify it\n"))
      << r.err;
}

TEST(Check, Scope) {
  Vault v({{"A.md", "x\n"}, {"a.md", "one\n\n[[Gone]]\n"}, {"b.md", "b ^x\n"}, {"c.md", "c ^x\n"}});
  auto r = v.run({"--json", "check", v.dir.str("a.md")});  // absolute path inside the vault
  EXPECT_EQ(r.status, 1);
  auto j = report_of(r.out);
  EXPECT_EQ(j["scope"], "a.md");
  ASSERT_EQ(j["diagnostics"].size(), 2u) << r.out;
  EXPECT_EQ(j["diagnostics"][0]["code"], "path_collision");
  EXPECT_EQ(j["diagnostics"][1]["code"], "unresolved_link");
  EXPECT_EQ(r.err, "norv: invalid a.md: 2 diagnostic(s)\n");

  auto c = v.run({"check", "c.md"});
  EXPECT_EQ(c.out, "c.md:1  duplicate_block_id  ^x is also declared in b.md:1\n\n1 diagnostic: 1 duplicate_block_id\n");

  auto out = v.run({"check", "/elsewhere/x.md"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_NE(out.err.find("norv: "), std::string::npos);

  auto yes = v.run({"check", "--yes", "b.md"});  // --yes alone changes nothing
  EXPECT_EQ(yes.out, "b.md:1  duplicate_block_id  ^x is also declared in c.md:1\n\n1 diagnostic: 1 duplicate_block_id\n");
}

// A scope that names nothing in the vault is an error, never a clean report: before the
// repairs and with them, in text and JSON.
TEST(Check, MissingScopeIsNoSuchFile) {
  Vault v(Files{{"a.md", "# A\n"}, {"sub/b.md", "# B\n"}});
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  for (const auto& c : std::vector<Case>{
           {{"check", "no-such.md"}, "no-such.md"},
           {{"check", "sub/gone.md"}, "sub/gone.md"},
           {{"check", "a.md/x.md"}, "a.md/x.md"},
           {{"check", v.dir.str("gone.md")}, "gone.md"},
           {{"check", "--fix", "--fix-links", "--yes", "gone.md"}, "gone.md"},
           // A folder that is not there is as missing as a file.
           {{"check", "no-such-folder"}, "no-such-folder"},
           {{"check", "sub/gone/"}, "sub/gone"},
           {{"check", v.dir.str("gone-dir") + "/"}, "gone-dir"},
           {{"check", "--fix", "--yes", "gone-dir"}, "gone-dir"},
       }) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 1) << c.named;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_TRUE(ends_with(r.err, "norv: no such file in vault: " + c.named + "\n")) << r.err;
  }
  auto j = v.run({"--json", "check", "nope.md"});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json::parse(R"({"code":1,"error":"no such file in vault: nope.md","ok":false})"));
  auto ok = v.run({"check", "sub/b.md"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok: no diagnostics\n");
  ok = v.run({"check", "sub"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok: no diagnostics\n");
  // What the vault's rules leave out is no part of it to check.
  std::filesystem::create_directories(v.dir.path / ".git");
  auto git = v.run({"check", ".git"});
  EXPECT_EQ(git.status, 1);
  EXPECT_EQ(git.err, "norv: .git is not inside the vault\n");
  // Asked about a name below a folder linked out of the vault, it looks nowhere outside.
  TempDir outside;
  norv::e2e::put(outside, "x.md", "# X\n");
  std::filesystem::create_directory_symlink(outside.path, v.dir.path / "out");
  for (const char* p : {"out/x.md", "out/gone.md"}) {
    auto r = v.run({"check", p});
    EXPECT_EQ(r.status, 1) << p;
    EXPECT_EQ(r.out, "") << p;
    EXPECT_TRUE(ends_with(r.err, std::string("norv: ") + p + " is not inside the vault\n")) << r.err;
  }
}

// A fence whose picture the desktop app stored in the index's diagram cache is not reported; one
// path of another kind runs no diagram step.
TEST(Check, DiagramsWithACachedPictureAreNotReported) {
  Vault v({{"d.md", "```mermaid\ngraph TD\n  A-->B\n```\n\n```mermaid\n```\n"}, {"s.csv", "a,b\n"}});
  auto before = v.run({"check", "d.md"});
  EXPECT_EQ(before.out,
            "d.md:1  diagram_unrendered  a graph diagram has no cached render; open the note in the app to draw it\n"
            "d.md:6  diagram_unrendered  a diagram diagram has no cached render; open the note in the app to draw it\n"
            "\n2 diagnostics: 2 diagram_unrendered\n");
  EXPECT_EQ(v.run({"check", "s.csv"}).status, 0);

  std::string key = shell("printf 'mermaid@12\\000graph TD\\n  A-->B\\n' | b3sum --no-names").substr(0, 32);
  ASSERT_EQ(key.size(), 32u);
  shell("sqlite3 '" + v.dir.str(".norv/cache.sqlite3") + "' \"INSERT INTO diagrams VALUES ('" + key +
        "', 'mermaid', '<svg/>', '', 10, 10, 1)\"");
  auto after = v.run({"check"});
  EXPECT_EQ(after.out,
            "d.md:6  diagram_unrendered  a diagram diagram has no cached render; open the note in the app to draw it\n"
            "\n1 diagnostic: 1 diagram_unrendered\n");
}

TEST(Check, FixFrontmatter) {
  const std::string broken = "---\ntitle: Meeting: agenda\nrelated: [[Some Note]]\n# c: d: e\ntags: [a, b]\n---\nbody\n";
  const std::string hopeless = "---\ntitle: fine\n  bad: indent\n---\n";
  Vault v({{"a.md", broken}, {"b.md", hopeless}, {"ok.md", "---\ntitle: ok\n---\n"}});

  auto dry = v.run({"check", "--fix"});
  EXPECT_EQ(dry.status, 1);
  const std::string b_reason_tail =
      "; no top-level `key: value` line holds an unquoted scalar that explains it, and inventing a value is "
      "unrecoverable \u2014 edit the YAML by hand";
  EXPECT_EQ(dry.out.substr(0, dry.out.find("b.md  SKIPPED  ")),
            "a.md:2\n  - title: Meeting: agenda\n  + title: \"Meeting: agenda\"\n"
            "a.md:3\n  - related: [[Some Note]]\n  + related: \"[[Some Note]]\"\n")
      << dry.out;
  EXPECT_NE(dry.out.find(b_reason_tail + "\n\n1 file repairable, 1 skipped; re-run with --fix --yes to apply\n\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(v.get("a.md"), broken) << "a dry run writes nothing";

  auto yes = v.run({"--json", "check", "--fix", "--yes"});
  auto j = report_of(yes.out);
  EXPECT_EQ(j["fm_files_repaired"], 1);
  ASSERT_EQ(j["fm_fixes"].size(), 2u);
  EXPECT_EQ(j["fm_fixes"][0], nlohmann::json::parse(
                                  R"({"after":"title: \"Meeting: agenda\"","before":"title: Meeting: agenda","line":2,"path":"a.md"})"));
  ASSERT_EQ(j["fm_skipped"].size(), 1u);
  EXPECT_EQ(j["fm_skipped"][0]["path"], "b.md");
  // The valid list keeps its items.
  EXPECT_EQ(v.get("a.md"), "---\ntitle: \"Meeting: agenda\"\nrelated: \"[[Some Note]]\"\n# c: d: e\ntags: [a, b]\n---\nbody\n");
  EXPECT_NE(v.run({"--json", "search", "tag:a"}).out.find("\"a.md\""), std::string::npos);
  // The repaired note no longer counts; only b.md's block stays invalid.
  bool a_invalid = false;
  for (const auto& d : j["diagnostics"]) a_invalid |= d["path"] == "a.md" && d["code"] == "invalid_yaml";
  EXPECT_FALSE(a_invalid) << yes.out;

  auto scoped = v.run({"check", "--fix", "ok.md"});
  EXPECT_EQ(scoped.status, 0);
  EXPECT_EQ(scoped.out, "no invalid frontmatter to repair\n\nok: no diagnostics\n");
  // A missing note is not skipped into a clean report: the run fails on it.
  auto missing = v.run({"check", "--fix", "nope.md"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "norv: no such file in vault: nope.md\n");
}

TEST(Check, FixLinks) {
  Vault v({{"Work/Ärger Notes.md", "x\n"},
           {"a/Über.md", "x\n"},
           {"b/Über.md", "x\n"},
           {"Äxb.md", "x\n"},
           {"n.md", "first [[ärger notes#Kopf|shown]]\n[[über]] [[ä_b]]\nthen ![[ärger NOTES]]\n"}});
  const std::string dry_out =
      "n.md:1  [[ärger notes#Kopf|shown]]  ->  [[Ärger Notes#Kopf|shown]]\n"
      "n.md:3  ![[ärger NOTES]]  ->  ![[Ärger Notes]]\n"
      "\n2 link fixes available; re-run with --fix-links --yes to apply\n\n";
  auto dry = v.run({"check", "--fix-links"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out.substr(0, dry_out.size()), dry_out);

  auto yes = v.run({"--json", "check", "--fix-links", "--yes"});
  auto j = report_of(yes.out);
  EXPECT_EQ(j["fixes_applied"], 2);
  ASSERT_EQ(j["fixes"].size(), 2u);
  EXPECT_EQ(j["fixes"][0], nlohmann::json::parse(
                               R"({"b_end":33,"b_start":6,"from":"[[ärger notes#Kopf|shown]]","path":"n.md","to":"[[Ärger Notes#Kopf|shown]]"})"));
  EXPECT_EQ(v.get("n.md"), "first [[Ärger Notes#Kopf|shown]]\n[[über]] [[ä_b]]\nthen ![[Ärger Notes]]\n");
  // The ambiguous and the non-matching links stay unresolved.
  std::vector<std::string> left;
  for (const auto& d : j["diagnostics"]) left.push_back(d["message"]);
  EXPECT_EQ(left, (std::vector<std::string>{"link target `über` does not resolve to a file",
                                            "link target `ä_b` does not resolve to a file"}));

  Vault none(Files{{"n.md", "[[nothing]]\n"}});
  auto n = none.run({"check", "--fix-links", "--fix"});
  EXPECT_EQ(n.out,
            "no invalid frontmatter to repair\n\n"
            "no unresolved link has an unambiguous target\n\n"
            "n.md:1  unresolved_link     link target `nothing` does not resolve to a file\n\n"
            "1 diagnostic: 1 unresolved_link\n");
  auto nj = report_of(none.run({"--json", "check", "--fix-links", "--fix"}).out);
  std::vector<std::string> keys;
  for (auto it = nj.begin(); it != nj.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"counts", "diagnostics", "fixes", "fixes_applied", "fm_files_repaired",
                                            "fm_fixes", "fm_skipped", "ok", "scope"}));
}

// Temporary files of interrupted writes: listed while no live writer can own them (the process
// is gone, or the file is a day old), removed by --fix --yes; one a running process may still be
// writing is neither listed nor touched.
TEST(Check, StaleTemporaryFiles) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  Vault v({{"n.md", "# n\n"}, {"sub/m.md", "# m\n"}});
  const std::string dead = ".n.md.norv-tmp-" + std::to_string(gone) + "-9f3c";
  const std::string old = "sub/.m.md.norv-tmp-" + std::to_string(::getpid()) + "-ab";
  const std::string live = "sub/.m.md.norv-tmp-" + std::to_string(::getpid()) + "-cd";
  for (const auto& p : {dead, old, live}) v.put(p, "partial");
  const auto two_days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(v.dir.path / old, two_days_ago);

  auto r = v.run({"check"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string msg = "temporary file left by an interrupted write; `norv check --fix --yes` removes it\n";
  auto pad = [&](const std::string& p) { return p + std::string(std::max(dead.size(), old.size()) - p.size(), ' '); };
  EXPECT_EQ(r.out, pad(dead) + "  stale_temp_file     " + msg + pad(old) + "  stale_temp_file     " + msg +
                       "\n2 diagnostics: 2 stale_temp_file\n");
  // Scoped to one note: only that note's own temporary files.
  auto scoped = report_of(v.run({"--json", "check", "sub/m.md"}).out);
  ASSERT_EQ(scoped["diagnostics"].size(), 1u) << scoped.dump();
  EXPECT_EQ(scoped["diagnostics"][0]["path"], old);

  EXPECT_EQ(v.run({"check", "--fix"}).status, 1);  // a dry run removes nothing
  EXPECT_TRUE(std::filesystem::exists(v.dir.path / dead));
  auto fixed = v.run({"check", "--fix", "--yes"});
  EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
  EXPECT_EQ(fixed.out.substr(0, fixed.out.find("no invalid")),
            "removed " + dead + "  (temporary file of an interrupted write)\nremoved " + old +
                "  (temporary file of an interrupted write)\n");
  EXPECT_FALSE(std::filesystem::exists(v.dir.path / dead));
  EXPECT_FALSE(std::filesystem::exists(v.dir.path / old));
  EXPECT_TRUE(std::filesystem::exists(v.dir.path / live));
}

// A note whose frontmatter stands behind a byte-order mark has none; check says so.
TEST(Check, FrontmatterBehindAByteOrderMark) {
  Vault v({{"bom.md", "\xEF\xBB\xBF---\ntitle: t\n---\nbody\n"}, {"plain.md", "\xEF\xBB\xBFjust text\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "bom.md:1  bom_frontmatter     starts with a byte-order mark before its `---` line, so its frontmatter is "
            "not read; remove the mark\n\n1 diagnostic: 1 bom_frontmatter\n");
  auto one = report_of(v.run({"--json", "check", "bom.md"}).out);
  ASSERT_EQ(one["diagnostics"].size(), 1u);
  EXPECT_EQ(one["diagnostics"][0]["code"], "bom_frontmatter");
  EXPECT_EQ(v.run({"check", "plain.md"}).status, 0);
}

// One bad line of .norv/ignore (a file that syncs from every device) is told and left out: every
// command still runs, the other lines still apply, `check` reports it, and --json output stays
// free of the warning.
TEST(IgnoreFile, ABadLineIsToldOnceAndLeftOut) {
  Vault v(Files{{".norv/ignore", "*.log\n\n[oops\nbuild/**\n"},
                {"a.md", "# A\n"},
                {"x.log", "log\n"},
                {"build/b.md", "# B\n"}});
  const std::string warning = "norv: warning: .norv/ignore line 3 is left out: invalid ignore pattern: [oops: ";
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };

  ASSERT_EQ(v.run({"--json", "index"}).status, 0);  // so no first-build notice joins the warning
  auto tree = v.run({"tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_EQ(count(tree.err, warning), 1u) << tree.err;
  EXPECT_EQ(tree.err.rfind(warning, 0), 0u) << tree.err;
  EXPECT_EQ(std::count(tree.err.begin(), tree.err.end(), '\n'), 1) << "one line: " << tree.err;
  EXPECT_NE(tree.out.find("a.md"), std::string::npos) << tree.out;
  EXPECT_EQ(tree.out.find("x.log"), std::string::npos) << "the lines before still apply: " << tree.out;
  EXPECT_EQ(tree.out.find("b.md"), std::string::npos) << "the lines after still apply: " << tree.out;

  auto json = v.run({"--json", "tree"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");

  auto check = v.run({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out.rfind(".norv/ignore:3  invalid_ignore      invalid ignore pattern: [oops: ", 0), 0u) << check.out;
  EXPECT_TRUE(ends_with(check.out, "; the line is left out\n\n1 diagnostic: 1 invalid_ignore\n")) << check.out;
  EXPECT_EQ(count(check.err, warning), 1u) << check.err;

  auto scoped = v.run({"--json", "check", ".norv/ignore"});
  EXPECT_EQ(scoped.status, 1);
  EXPECT_EQ(report_of(scoped.out)["counts"], nlohmann::json::parse(R"({"invalid_ignore":1})")) << scoped.out;
  EXPECT_EQ(scoped.err, "norv: invalid .norv/ignore: 1 diagnostic(s)\n");
  auto other = v.run({"check", "a.md"});
  EXPECT_EQ(other.status, 0) << other.out;
}
