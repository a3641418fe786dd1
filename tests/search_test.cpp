// Whole-binary tests of `norv search`: the query language end to end, refused queries, the text
// report with snippets and terminal marks, JSON, paths only, paging and exit statuses.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/support.hpp"
#include "tests/paths.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::Run;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// A small vault, indexed once for the whole suite.
class SearchCommand : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Every test of the fixture then reads the same
  // index, so a test that needs other notes makes its own vault instead of writing here.
  static void SetUpTestSuite() {
    t = new TempDir();
    fs::create_directories(t->path / ".norv");
    // The wording of the three notes decides the expected results below. Tomatoes and basil share
    // a line here but not in the kitchen note, and only this note has a title in its front matter.
    put(*t, "notes/garden.md",
        "---\ntitle: Garden plan\ntags: [garden]\nstatus: active\n---\n# Beds\n\n"
        "Tomatoes grow beside basil in the south bed.\nThe raised bed needs compost.\n\n## Tasks\n\n"
        "- [ ] water the seedlings\n- [x] order compost\n\nCode foobar2024 logged.\n");
    put(*t, "notes/kitchen.md",
        "---\ntags: [cooking]\nstatus: done\n---\nBasil pesto recipe with garlic.\n"
        "Tomatoes sauce, and a \"lighthouse\" mug.\n");
    // No front matter and no heading, so this is the note used for hits without a title. "Rain" is
    // capitalised, which the match-case queries rely on.
    put(*t, "journal/2024-05-01.md", "Rain all day.\nTomato seedlings thriving indoors.\n");
    auto r = run_norv({"index"}, in_dir(t->str()));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete t;
    t = nullptr;
  }
  // Puts the subcommand in front of the given arguments. Tests that pass --json before the
  // subcommand call run_norv directly instead.
  static norv::e2e::Run search(std::vector<std::string> args) {
    args.insert(args.begin(), "search");
    return run_norv(args, in_dir(t->str()));
  }
  // A pointer, so that the folder is created in SetUpTestSuite and removed from use in
  // TearDownTestSuite rather than during static initialisation.
  static TempDir* t;
};
TempDir* SearchCommand::t = nullptr;

// The paths of a --paths-only text report, sorted.
std::string sorted_paths(const std::string& out) {
  std::istringstream in(out);
  std::vector<std::string> v;
  for (std::string line; std::getline(in, line);) {
    // Path lines end where the closing summary begins, in any of its three wordings; rfind at
    // position 0 is a prefix test. A report without hits therefore gives an empty string.
    if (line.find(" hit(s) in ") != std::string::npos || line.rfind("no hits for ", 0) == 0 ||
        line.rfind("more may exist", 0) == 0)
      break;
    v.push_back(line);
  }
  std::sort(v.begin(), v.end());
  std::string s;
  // Joins with single spaces and no leading one, so two paths compare as "a.md b.md". Sorting
  // keeps the query tests independent of ranking.
  for (const auto& p : v) s += (s.empty() ? "" : " ") + p;
  return s;
}

// Elapsed time varies between runs, so " in 12 ms" becomes " in N ms" before any exact comparison.
std::string without_ms(std::string s) { return std::regex_replace(s, std::regex(" in \\d+ ms"), " in N ms"); }

// Runs norv with standard output on a pseudo-terminal (raw, so line feeds stay as they are).
Run run_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env = {}) {
  int master = -1, slave = -1;
  struct termios raw;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  TempDir io;
  // Standard error goes to a file rather than the terminal, which keeps the two streams apart and
  // leaves the parent only one descriptor to drain. The folder must outlive the slurp at the end.
  const std::string err_file = io.str("err");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    // The child leaves through _exit, so the test process's exit handlers and buffered output are
    // not run a second time. Status 127 marks a failure before norv itself started.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(slave, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    // execve wants a null-terminated array of mutable pointers but does not write through them,
    // hence the casts. The strings belong to the caller and stay alive until the call.
    std::vector<char*> argv{const_cast<char*>(NORV_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string home = "HOME=" + cwd;
    // The environment is built from nothing, so NO_COLOR or TERM from the shell running the tests
    // cannot change the result. Only what a test passes in `env` is added.
    std::vector<char*> envp{const_cast<char*>("PATH=/usr/bin:/bin"), home.data()};
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(NORV_BIN, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  Run r;
  char buf[4096];
  // On Linux, reading the master fails once no slave descriptor is open, which ends the loop; that
  // is why the parent closes its own slave first. Draining before waitpid keeps the child from
  // blocking on a full terminal buffer.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A death by signal is mapped as shells do it: signal 11 gives 139.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // Read only after waitpid, when the child can no longer add to the file.
  r.err = norv::e2e::slurp(err_file);
  return r;
}

}  // namespace

TEST_F(SearchCommand, QueryLanguage) {
  struct Case {
    const char* query;
    const char* want;  // sorted paths
  };
  // Some rows differ only in scope. `line:(garlic sauce)` finds nothing because the words stand on
  // neighbouring lines of the kitchen note, while `section:(water compost)` matches two separate
  // task lines under one heading. `tomat -basil` starts from all three notes and loses the two
  // that mention basil. Quotes inside slashes are part of the pattern, so that row needs the
  // quoted word in the note.
  const Case cases[] = {
      {"basil", "notes/garden.md notes/kitchen.md"},
      {"BASIL", "notes/garden.md notes/kitchen.md"},
      {"tomat", "journal/2024-05-01.md notes/garden.md notes/kitchen.md"},
      {"basil garlic", "notes/kitchen.md"},
      {"\"raised bed\"", "notes/garden.md"},
      {"\"bed raised\"", ""},
      {"garlic OR rain", "journal/2024-05-01.md notes/kitchen.md"},
      {"tomat -basil", "journal/2024-05-01.md"},
      {"(garlic OR seedlings) -rain", "notes/garden.md notes/kitchen.md"},
      {"tag:garden", "notes/garden.md"},
      {"path:journal", "journal/2024-05-01.md"},
      {"file:kitchen", "notes/kitchen.md"},
      {"prop:status=done", "notes/kitchen.md"},
      {"kind:md tomat", "journal/2024-05-01.md notes/garden.md notes/kitchen.md"},
      {"task-todo:water", "notes/garden.md"},
      {"task-done:water", ""},
      {"line:(tomatoes basil)", "notes/garden.md"},
      {"line:(garlic sauce)", ""},
      {"section:(water compost)", "notes/garden.md"},
      {"match-case:Rain", "journal/2024-05-01.md"},
      {"match-case:rain", ""},
      {"/foobar\\d+/", "notes/garden.md"},
      {"/seedlings? thriv/", "journal/2024-05-01.md"},
      {"\"lighthouse\"", "notes/kitchen.md"},
      {"/\"lighthouse\"/", "notes/kitchen.md"},
      {"match-case:/BASIL/", ""},
      {"nothinglikethis", ""},
  };
  for (const auto& c : cases) {
    auto r = search({"--paths-only", c.query});
    // A query that matches nothing is still a success; the rows with an empty result expect status
    // 0 as well.
    EXPECT_EQ(r.status, 0) << "query: " << c.query << ": " << r.err;
    EXPECT_EQ(sorted_paths(r.out), c.want) << "query: " << c.query;
  }
}

TEST_F(SearchCommand, RefusedQueries) {
  struct Case {
    std::string query;
    std::string message;
  };
  std::string many;
  // Each term takes 6 bytes with its space, so the 257th, the first over the limit of 256, starts
  // at byte 256 * 6 = 1536. That is the position the message must name.
  for (int i = 0; i < 300; ++i) many += "basil ";
  // Positions are zero-based byte offsets. In `basil prop:count>3` the `>` sits at 6 + 5 + 5 = 16,
  // and `basil OR` is 8 bytes long, so the missing term is reported at its end. The last message
  // has no position, because it concerns the query as a whole.
  const Case cases[] = {
      {many, "query has too many terms; at most 256 are searched (at byte 1536 of the query)"},
      {std::string(5000, 'b'), "query is too long; at most 4096 bytes are searched (at byte 4096 of the query)"},
      {"basil OR", "expected a term after `OR` (at byte 8 of the query)"},
      {"basil)", "unexpected `)` with no matching `(` (at byte 5 of the query)"},
      {"kind:folder", "`kind:folder` is not a kind; expected md, html, table or asset (at byte 0 of the query)"},
      {"basil prop:count>3",
       "`prop:` compares for equality only; a range test like `count>3` belongs in a `.table` view (at byte 16 of the "
       "query)"},
      {"-line:(basil)", "this query has no positive constraint to search on; add a term or a filter such as `tag:`, `path:` or "
                 "`prop:`"},
  };
  for (const auto& c : cases) {
    // The `--` ends option parsing; without it `-line:(basil)` would be taken for a flag and never
    // reach the query parser.
    auto r = search({"--", c.query});
    EXPECT_EQ(r.status, 1) << "query: " << c.query;
    EXPECT_EQ(r.out, "") << "query: " << c.query;
    EXPECT_EQ(r.err, "norv: " + c.message + "\n") << "query: " << c.query;

    // The JSON form must carry the same message, without the "norv: " prefix and the line feed
    // that standard error adds.
    r = run_norv({"--json", "search", "--", c.query}, in_dir(t->str()));
    EXPECT_EQ(r.status, 1) << "json query: " << c.query;
    auto v = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_EQ(v.value("error", ""), c.message) << "json query: " << c.query << ": " << r.out;
  }
  // A bad regular expression names itself; the wording is the regex library's.
  auto r = search({"/(tomat/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, 6), "norv: ") << r.err;
}

TEST_F(SearchCommand, TextReport) {
  auto r = search({"compost"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^(-?\\d+\\.\\d\\d)  notes/garden\\.md\n"))) << r.out;
  // Title and snippets line up under the path, which follows the score and two spaces. A score of
  // "1.23" gives an indent of 6, "-1.23" one of 7.
  const std::string indent(m[1].length() + 2, ' ');
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The smallest report with a title has five lines: head, title, one snippet, a blank line and
  // the summary. The indexing below depends on it.
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[1], indent + "Garden plan");
  // Snippets are single lines at the indent, their line breaks squashed to single spaces.
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, indent.size()), indent) << lines[i];
    EXPECT_EQ(lines[i].find("  ", indent.size()), std::string::npos) << lines[i];
  }
  EXPECT_NE(r.out.find("compost"), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no marks unless on a terminal";
  EXPECT_EQ(without_ms(lines.back()), "1 hit(s) in N ms");
  EXPECT_EQ(lines[lines.size() - 2], "");

  // A hit without a title shows no title line: its first snippet follows the head line.
  r = search({"thriving"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The pattern runs from the head line to the summary, so an extra title line would break the
  // match. It also shows the note's two lines joined into one snippet.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\S+  journal/2024-05-01\\.md\n +Rain all day\\. Tomato seedlings "
                                                  "thriving indoors\\.\n\n1 hit\\(s\\) in \\d+ ms\n$")))
      << r.out;

  r = search({"nothinglikethis"});
  EXPECT_EQ(r.status, 0);
  // Without hits the report is this one line, naming the query, with no blank line before it.
  EXPECT_EQ(without_ms(r.out), "no hits for nothinglikethis in N ms\n");
}

// A terminal that asked for no colour, or cannot show it, gets the snippets without marks.
TEST_F(SearchCommand, NoMarksWithoutColour) {
  TempDir v;
  fs::create_directories(v.path / ".norv");
  put(v, "a.md", "Some wiped words.\n");
  ASSERT_EQ(run_norv({"index"}, in_dir(v.str())).status, 0);
  // The bare `NO_COLOR=` row pins that an empty value turns the marks off too.
  for (const std::vector<std::string>& env : {std::vector<std::string>{"NO_COLOR=1"}, {"NO_COLOR="}, {"TERM=dumb"},
                                               {"TERM=dumb", "NO_COLOR=yes"}}) {
    auto tty = run_on_terminal({"search", "wiped"}, v.str(), env);
    ASSERT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.out.find("Some wiped words."), std::string::npos) << env[0] << ": " << tty.out;
    EXPECT_EQ(tty.out.find('\x1b'), std::string::npos) << env[0] << ": " << tty.out;
  }
  // The counterpart to the loop: the same note and query do get marks under an ordinary terminal
  // type, so their absence above comes from the environment. Codes 7 and 27 switch reverse video
  // on and off.
  auto colour = run_on_terminal({"search", "wiped"}, v.str(), {"TERM=xterm"});
  EXPECT_NE(colour.out.find("\x1b[7mwiped\x1b[27m"), std::string::npos) << colour.out;
}

TEST_F(SearchCommand, TerminalMarksAndControlCharacters) {
  TempDir v;
  fs::create_directories(v.path / ".norv");
  // Besides ESC and BEL this holds U+009B, the single-character form of ESC [. In UTF-8 it is the
  // bytes C2 9B, so a search for the ESC byte alone would not notice it.
  put(v, "esc.md", "Plain words, then \x1b[2J wiped\x07 and \xc2\x9b csi ending here.\n");
  put(v, "crlf.md", "first line\r\nsecond wiped line\r\n");
  // The file name and the heading carry escapes as well, so the checks below are not limited to
  // snippet text.
  put(v, "name\x1b[31m.md", "# Title\x1b]0;x\x07 here\n\nwiped too\n");
  ASSERT_EQ(run_norv({"index"}, in_dir(v.str())).status, 0);

  auto tty = run_on_terminal({"search", "wiped"}, v.str());
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_NE(tty.out.find("\x1b[7mwiped\x1b[27m"), std::string::npos) << tty.out;
  // The only escape sequences are the marks: the note's own ones arrive defused.
  std::string rest = std::regex_replace(tty.out, std::regex("\x1b\\[(7|27)m"), "");
  // With the marks taken out, any ESC left over must have come from a note, its title or its path.
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << tty.out;
  EXPECT_EQ(rest.find('\x07'), std::string::npos) << tty.out;
  EXPECT_EQ(rest.find('\r'), std::string::npos) << tty.out;
  EXPECT_EQ(rest.find("\xc2\x9b"), std::string::npos) << tty.out;
  // The CRLF between the two lines counts as one line break and becomes one space.
  EXPECT_NE(rest.find("first line second wiped line"), std::string::npos) << tty.out;

  auto file = run_norv({"search", "wiped"}, in_dir(v.str()));
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out.find('\x1b'), std::string::npos) << file.out;
  // Control characters are replaced in redirected output too, not just on a terminal. ESC and BEL
  // each turn into U+FFFD (EF BF BD), while the printable rest, "[2J", stays in place.
  EXPECT_NE(file.out.find("\xEF\xBF\xBD[2J wiped\xEF\xBF\xBD"), std::string::npos) << file.out;

  // JSON carries the snippet verbatim: it is data, escaped by the JSON writer.
  auto json = run_norv({"--json", "search", "csi"}, in_dir(v.str()));
  ASSERT_EQ(json.status, 0) << json.err;
  auto hits = nlohmann::json::parse(json.out);
  ASSERT_EQ(hits.size(), 1u);
  // Parsing undoes the JSON escaping, so the original ESC byte has to reappear here.
  EXPECT_NE(hits[0]["snippets"][0]["text"].get<std::string>().find("\x1b[2J"), std::string::npos);
}

TEST_F(SearchCommand, JsonForms) {
  auto r = run_norv({"--json", "search", "compost"}, in_dir(t->str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The summary goes to standard error in JSON mode, which leaves standard output as one parseable
  // document.
  EXPECT_EQ(without_ms(r.err), "norv: 1 hit(s) in N ms\n");
  auto hits = nlohmann::json::parse(r.out);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], "notes/garden.md");
  EXPECT_EQ(hits[0]["title"], "Garden plan");
  EXPECT_TRUE(hits[0]["score"].is_number());
  ASSERT_GE(hits[0]["snippets"].size(), 1u);
  // Members in declared order: path, title, score, snippets; b_start, b_end, text.
  const auto order = {"\"path\"", "\"title\"", "\"score\"", "\"snippets\"", "\"b_start\"", "\"b_end\"", "\"text\""};
  // Each search starts where the previous key was found, so a key printed too early is not found
  // again. This works on the raw text because the parsed object sorts its members.
  size_t at = 0;
  for (const char* k : order) {
    size_t p = r.out.find(k, at);
    EXPECT_NE(p, std::string::npos) << k;
    at = p;
  }
  // Each snippet is the note's bytes between its offsets.
  const std::string note = norv::e2e::slurp(t->str("notes/garden.md"));
  for (const auto& s : hits[0]["snippets"])
    EXPECT_EQ(note.substr(s["b_start"].get<size_t>(), s["b_end"].get<size_t>() - s["b_start"].get<size_t>()),
              s["text"].get<std::string>());

  r = run_norv({"--json", "search", "thriving"}, in_dir(t->str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // A missing title is given as null rather than left out or filled from the file name.
  EXPECT_TRUE(nlohmann::json::parse(r.out)[0]["title"].is_null()) << r.out;

  r = run_norv({"--json", "search", "--paths-only", "tomat"}, in_dir(t->str()));
  ASSERT_EQ(r.status, 0) << r.err;
  auto paths = nlohmann::json::parse(r.out);
  ASSERT_TRUE(paths.is_array());
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(without_ms(r.err), "norv: 3 hit(s) in N ms\n");

  r = run_norv({"--json", "search", "nothinglikethis"}, in_dir(t->str()));
  EXPECT_EQ(r.status, 0);
  // No hits still print an empty array, so a reader can parse the output without a special case.
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(without_ms(r.err), "norv: 0 hit(s) in N ms\n");
}

// Patterns are checked against a note's text as written, through both ways a note gets indexed.
TEST(SearchRegex, ChecksTheNoteTextAsWritten) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // This note enters through `norv index`, the next one through `note write`. No second index run
  // follows, so the write itself has to make plain.md searchable.
  put(t, "marked.md", "---\nticket: zorblax42\n---\nSome **bold**face text.\nfoo\nbar\n");
  ASSERT_EQ(run_norv({"index"}, in_dir(t.str())).status, 0);
  auto w = run_norv({"note", "write", "plain.md", "--content", "plain foo bar on one line\n"}, in_dir(t.str()));
  ASSERT_EQ(w.status, 0) << w.err;
  struct Case {
    const char* query;
    const char* want;
  };
  // `/boldface/` fails because the asterisks stand between the two words in the source text. `\\n`
  // reaches norv as a backslash and an n, and must match the line feed in marked.md but not the
  // space in plain.md. The zorblax row shows that front matter is covered too.
  const Case cases[] = {
      {"/\\*\\*bold\\*\\*face/", "marked.md"},
      {"/boldface/", ""},
      {"/foo\\nbar/", "marked.md"},
      {"/foo bar/", "plain.md"},
      {"/zorblax\\d+/", "marked.md"},
  };
  for (const auto& c : cases) {
    auto r = run_norv({"search", "--paths-only", c.query}, in_dir(t.str()));
    EXPECT_EQ(r.status, 0) << "query: " << c.query << ": " << r.err;
    EXPECT_EQ(sorted_paths(r.out), c.want) << "query: " << c.query;
  }
}

TEST(SearchPaging, LimitOffsetAndSummary) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // 25 equal notes lie above the default limit of 20 and below the 30 used in one case, so both a
  // full and a partly filled page occur.
  for (int i = 0; i < 25; ++i) put(t, "n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md", "paging word\n");
  ASSERT_EQ(run_norv({"index"}, in_dir(t.str())).status, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t paths;
    std::string summary;
  };
  // The hint appears when a page is filled to its limit, and names offset plus hits: 5 + 5 = 10. A
  // page reached by offset shows its one-based range, so offset 20 with 5 hits reads 21-25.
  const Case cases[] = {
      {"default limit", {}, 20, "20 hit(s) in N ms\nmore may exist; page with --offset 20\n"},
      {"second page", {"--offset", "20"}, 5, "5 hit(s) in N ms (hits 21-25)\n"},
      {"limit not reached", {"--limit", "30"}, 25, "25 hit(s) in N ms\n"},
      {"limit reached mid-way", {"--limit", "5", "--offset", "5"}, 5,
       "5 hit(s) in N ms (hits 6-10)\nmore may exist; page with --offset 10\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"search", "--paths-only", "paging"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_norv(args, in_dir(t.str()));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::string out = without_ms(r.out);
    size_t cut = out.find(" hit(s)");
    ASSERT_NE(cut, std::string::npos) << c.name << ": " << out;
    // Steps back from " hit(s)" to the start of that line. Everything before the cut is path
    // lines, one line feed each, so counting line feeds counts the paths; if the summary comes
    // first, the cut is 0.
    cut = out.rfind('\n', cut);
    cut = cut == std::string::npos ? 0 : cut + 1;
    EXPECT_EQ(size_t(std::count(out.begin(), out.begin() + long(cut), '\n')), c.paths) << c.name;
    EXPECT_EQ(out.substr(cut), c.summary) << c.name;
  }
}

TEST(SearchSample, ExampleVaultGivesRankedHits) {
  TempDir t;
  norv::e2e::copy_sample_vault(t.path / "vault");
  auto r = run_norv({"--vault", t.str("vault"), "search", "tomato"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<double> scores;
  // Picks out head lines by their score with two decimals and the two spaces after it. Leading
  // spaces are allowed for scores padded to a common width.
  static const std::regex head("^ *(-?\\d+\\.\\d\\d)  \\S.*$");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, head)) scores.push_back(std::stod(m[1]));
  }
  // With fewer than two scores the order check below would pass without testing anything.
  ASSERT_GE(scores.size(), 2u) << r.out;
  // Reading backwards must be ascending, so the printed scores fall or stay equal: 3.10, 2.00,
  // 2.00 passes.
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend())) << r.out;
  // The sample ships without a cache: the first search builds it once, the next one just reads.
  EXPECT_EQ(r.err, "norv: cache is empty, building it once\u2026\n");
  r = run_norv({"--vault", t.str("vault"), "search", "tomato"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With --json the build is silent; only the summary line goes to standard error.
  norv::e2e::copy_sample_vault(t.path / "quiet");
  r = run_norv({"--json", "--vault", t.str("quiet"), "search", "tomato"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 0);
  // Only the start is compared, since the summary line is still expected on standard error.
  EXPECT_EQ(r.err.rfind("norv: cache is empty", 0), std::string::npos) << r.err;
  EXPECT_FALSE(nlohmann::json::parse(r.out).empty()) << r.out;
}
