// The command line from argv to command values: every command, every kind of argument, the
// usage errors with their messages, and the help pages with their exact texts.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <variant>

#include "cli/app/cli.hpp"
#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"

namespace norv::cli::app {
namespace {

// Table-driven tests that feed whole argument vectors to parse and check the four parts of its
// outcome: the command value, the exit code, and the texts for standard output and standard error.
// An accepted line yields a command and no text, a help or version request yields text with status
// 0 and no command, and a usage error yields status 2 with text on standard error alone. Later
// tests build the full tree with define_cli and compare it with what parse prints, and the last
// one ties that tree to the command table and the Commands variant. argv_of supplies the program
// name that parse expects first.
std::vector<std::string> argv_of(std::initializer_list<std::string> words) {
  std::vector<std::string> v{"norv"};
  v.insert(v.end(), words.begin(), words.end());
  return v;
}

// Labels for failure traces, not a shell line: nothing is quoted, so the words "a b" and "c" read
// the same as three separate words.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (auto& w : v) s += (s.empty() ? "" : " ") + w;
  return s;
}

// One accepted command line and the value it must give. The argv includes the program name, and
// `want` converts from a plain record such as SearchArgs to the Commands variant, so a table row
// can name the record directly.
struct ValueCase {
  std::vector<std::string> argv;
  Commands want;
};

// Compares with the record's own equality; the service records are compared by their variant
// alone (their own tests compare the fields).
void expect_command(const Commands& got, const Commands& want) {
  // The alternatives must agree before the visit below, because std::get<T> throws when the
  // variant holds another type. ASSERT leaves this helper only, so the calling test goes on with
  // its next case.
  ASSERT_EQ(got.index(), want.index()) << "got " << command_name(got) << ", want " << command_name(want);
  // Visiting `want` gives the record's static type, which then picks the matching alternative out
  // of `got`.
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        // Decided at compile time for each record type. One without operator== compiles to no
        // check at all, so adding equality to a record makes its cases here stricter without a
        // change to the tables.
        if constexpr (requires { w == w; }) EXPECT_TRUE(std::get<T>(got) == w);
      },
      want);
}

// Fields a case leaves out of `want` keep the record's own defaults, so `links` against
// LinksArgs{} also proves that parsing sets nothing extra. The defaults worth noticing are spelled
// out, such as limit 20 for search, "today" for daily and AGENTS.md for map. The tests that follow
// cover refused lines.
TEST(Grammar, ArgvToCommandValues) {
  // Several rows fix what parsing lets through: `sheet insert` with row 0 or with neither row nor
  // column, `note write p.md` with no content source, and `shot --wait 10000` although its help
  // names a maximum of 5000. Other rows come in pairs: `--sources events,tasks` is split at the
  // comma, while `--harness claude,codex` stays one value. The spaces row names its alternative by
  // position, 21 counted from auth as 0, so a command inserted before it shifts that number.
  const ValueCase cases[] = {
      // search: required positional, defaults, whole numbers with "+", flag
      {argv_of({"search", "x"}), SearchArgs{.query = "x", .limit = 20, .offset = 0}},
      {argv_of({"search", "a b", "--limit", "+5", "--offset=10", "--paths-only"}),
       SearchArgs{.query = "a b", .limit = 5, .offset = 10, .paths_only = true}},
      {argv_of({"links"}), LinksArgs{}},
      {argv_of({"links", "--unresolved"}), LinksArgs{.unresolved = true}},
      {argv_of({"links", "a.md", "--backlinks", "--outgoing"}),
       LinksArgs{.path = "a.md", .backlinks = true, .outgoing = true}},
      {argv_of({"tags"}), TagsArgs{}},
      {argv_of({"tree"}), TreeArgs{}},
      {argv_of({"tree", "--depth", "0", "--path", "sub", "--kind", "md", "--dirs-only"}),
       TreeArgs{.path = "sub", .depth = 0, .kind = "md", .dirs_only = true}},
      {argv_of({"schema"}), SchemaArgs{}},
      {argv_of({"check", "a.md", "--fix", "--fix-links", "--yes"}),
       CheckArgs{.path = "a.md", .fix = true, .fix_links = true, .yes = true}},
      {argv_of({"index", "--rebuild", "--maintain", "--stats"}),
       IndexArgs{.rebuild = true, .maintain = true, .stats = true}},
      // query: required-unless, value list with its default, path value
      {argv_of({"query", "v.table"}), QueryArgs{.spec = "v.table", .format = TableFormat::table}},
      {argv_of({"query", "--import-base", "a.base"}), QueryArgs{.import_base = "a.base"}},
      {argv_of({"query", "--import-base", "a.base", "--force"}), QueryArgs{.import_base = "a.base", .force = true}},
      {argv_of({"query", "-", "--format=csv"}), QueryArgs{.spec = "-", .format = TableFormat::csv}},
      {argv_of({"base", "x.base"}), BaseArgs{.spec = "x.base"}},
      {argv_of({"base", "-", "--limit", "0", "--view", "V", "--format", "json", "--this", "n.md"}),
       BaseArgs{.spec = "-", .view = "V", .format = TableFormat::json, .limit = 0, .this_ = "n.md"}},
      // calendar: hyphen values, repeatable with delimiter, small whole number
      {argv_of({"calendar"}), CalendarArgs{}},
      {argv_of({"calendar", "--from", "-3", "--to", "2"}), CalendarArgs{.from = "-3", .to = "2"}},
      {argv_of({"calendar", "--sources", "events,tasks", "--sources", "daily", "--format", "json"}),
       CalendarArgs{.sources = std::vector{CalendarSource::events, CalendarSource::tasks, CalendarSource::daily},
                    .format = CalendarFormat::json}},
      {argv_of({"calendar", "--sources", "events,mentions", "--sources", "tasks", "--days", "3"}),
       CalendarArgs{.days = 3,
                    .sources = std::vector{CalendarSource::events, CalendarSource::mentions, CalendarSource::tasks}}},
      {argv_of({"calendar", "--date", "today"}), CalendarArgs{.date = "today"}},
      {argv_of({"daily"}), DailyArgs{.date = "today"}},
      {argv_of({"daily", "--date", "-1", "--create", "--open"}), DailyArgs{.date = "-1", .create = true, .open = true}},
      {argv_of({"render", "a.md"}), RenderArgs{.path = "a.md"}},
      {argv_of({"render", "a.md", "--document", "--no-style", "--out", "o.html"}),
       RenderArgs{.path = "a.md", .out = "o.html", .document = true, .no_style = true}},
      {argv_of({"map"}), MapArgs{.write = false, .file = "AGENTS.md"}},
      {argv_of({"map", "--write", "--file", "X.md", "--if-match", "h"}),
       MapArgs{.write = true, .file = "X.md", .if_match = "h"}},
      {argv_of({"migrate", "--dry-run"}), MigrateArgs{.dry_run = true}},
      {argv_of({"open"}), OpenArgs{}},
      {argv_of({"open", "a.md", "--focus"}), OpenArgs{.path = "a.md", .focus = true}},
      {argv_of({"shot", "page.html"}), ShotArgs{.path = "page.html"}},
      {argv_of({"shot", "page.html", "--width", "0", "--height", "10", "--scale", "1.5", "--network", "--wait",
                "10000", "--out", "x.png"}),
       ShotArgs{.path = "page.html", .out = "x.png", .width = 0, .height = 10, .scale = 1.5, .network = true,
                .wait = 10000}},
      // bootstrap: repeatable without delimiter
      {argv_of({"bootstrap"}), BootstrapArgs{}},
      {argv_of({"bootstrap", "--harness", "claude", "--harness", "codex", "--dry-run"}),
       BootstrapArgs{.harness = {"claude", "codex"}, .dry_run = true}},
      {argv_of({"bootstrap", "--harness", "claude,codex", "--vault-only"}),
       BootstrapArgs{.harness = {"claude,codex"}, .vault_only = true}},
      {argv_of({"mcp"}), McpArgs{}},

      // note
      {argv_of({"note", "read", "a.md", "--range", "3:"}), NoteCommand{note::ReadArgs{"a.md", "3:"}}},
      {argv_of({"note", "write", "--batch", "-"}), NoteCommand{note::WriteArgs{.batch = {U'-'}}}},
      {argv_of({"note", "write", "--batch", "-", "--stdin"}),
       NoteCommand{note::WriteArgs{.stdin_ = true, .batch = {U'-'}}}},
      {argv_of({"note", "write", "--batch", "\xC3\xA9"}), NoteCommand{note::WriteArgs{.batch = {U'\u00e9'}}}},
      {argv_of({"note", "write", "p.md", "--content", "c", "--if-match", "h"}),
       NoteCommand{note::WriteArgs{.path = "p.md", .content = "c", .if_match = "h"}}},
      {argv_of({"note", "write", "p.md"}), NoteCommand{note::WriteArgs{.path = "p.md"}}},
      {argv_of({"note", "patch", "p.md", "--find=-x", "--replace", "", "--all"}),
       NoteCommand{note::PatchArgs{.path = "p.md", .find = "-x", .replace = "", .all = true}}},
      {argv_of({"note", "patch", "p.md", "--find", "", "--replace", "y"}),
       NoteCommand{note::PatchArgs{.path = "p.md", .find = "", .replace = "y"}}},
      {argv_of({"note", "new", "a.md", "--prop", "a=1", "--prop", "b=2,3", "--type", "text", "--title", "T",
                "--template", "day"}),
       NoteCommand{note::NewArgs{.path = "a.md", .title = "T", .template_ = "day", .props = {"a=1", "b=2,3"},
                                 .prop_type = "text"}}},
      {argv_of({"note", "new", "a.md"}), NoteCommand{note::NewArgs{.path = "a.md"}}},
      {argv_of({"note", "move", "a.md", "b.md", "--if-match", "h"}), NoteCommand{note::MoveArgs{"a.md", "b.md", "h"}}},
      {argv_of({"note", "rm", "a.md"}), NoteCommand{note::RmArgs{"a.md", std::nullopt}}},
      {argv_of({"note", "read", "--", "-odd.md"}), NoteCommand{note::ReadArgs{"-odd.md", std::nullopt}}},

      // prop
      {argv_of({"prop", "get", "a.md"}), PropCommand{prop::GetArgs{"a.md", std::nullopt}}},
      {argv_of({"prop", "get", "a.md", "status"}), PropCommand{prop::GetArgs{"a.md", "status"}}},
      {argv_of({"prop", "set", "--type", "number", "a.md", "--if-match", "h", "a=b=c"}),
       PropCommand{prop::SetArgs{"a.md", "a=b=c", "number", "h"}}},
      {argv_of({"prop", "set", "a.md", "k=v"}), PropCommand{prop::SetArgs{"a.md", "k=v", std::nullopt, std::nullopt}}},
      {argv_of({"prop", "rm", "a.md", "k"}), PropCommand{prop::RmArgs{"a.md", "k", std::nullopt}}},
      {argv_of({"prop", "list", "a.md"}), PropCommand{prop::ListArgs{"a.md"}}},
      {argv_of({"prop", "values", "type"}), PropCommand{prop::ValuesArgs{"type"}}},
      {argv_of({"prop", "rename", "old", "new"}), PropCommand{prop::RenameArgs{"old", "new", false}}},
      {argv_of({"prop", "rename", "old", "new", "--dry-run"}), PropCommand{prop::RenameArgs{"old", "new", true}}},
      // words that name other commands are plain values here
      {argv_of({"prop", "rename", "search", "tags"}), PropCommand{prop::RenameArgs{"search", "tags", false}}},

      // design
      {argv_of({"design", "list"}), DesignCommand{design::List{}}},
      {argv_of({"design", "systems"}), DesignCommand{design::Systems{}}},
      {argv_of({"design", "render", "norv-callout"}), DesignCommand{design::Render{"norv-callout"}}},
      {argv_of({"design", "system"}), DesignCommand{design::System{}}},
      {argv_of({"design", "new", "n", "--from", "e"}), DesignCommand{design::New{"n", "e"}}},
      {argv_of({"design", "use", "clean"}), DesignCommand{design::Use{.name = "clean"}}},
      {argv_of({"design", "use", "--none", "--folder", "f"}), DesignCommand{design::Use{.none = true, .folder = "f"}}},

      // sheet
      {argv_of({"sheet", "show", "s.csv"}), SheetCommand{sheet::ShowArgs{.path = "s.csv"}}},
      {argv_of({"sheet", "show", "s.xlsx", "--tab", "T", "--range", "A1:D20", "--format", "csv"}),
       SheetCommand{sheet::ShowArgs{"s.xlsx", "T", "A1:D20", SheetShowFormat::csv}}},
      {argv_of({"sheet", "get", "s.csv", "B12", "--tab", "T"}), SheetCommand{sheet::GetArgs{"s.csv", "B12", "T"}}},
      {argv_of({"sheet", "set", "s.csv", "B1", "=SUM(A1:A3)", "--if-match", "h"}),
       SheetCommand{sheet::SetArgs{"s.csv", "B1", "=SUM(A1:A3)", std::nullopt, "h"}}},
      {argv_of({"sheet", "insert", "s.csv", "--row", "+3"}),
       SheetCommand{sheet::Insert{StructuralArgs{.path = "s.csv", .row = 3}}}},
      {argv_of({"sheet", "insert", "s.csv", "--row", "0"}),
       SheetCommand{sheet::Insert{StructuralArgs{.path = "s.csv", .row = 0}}}},
      {argv_of({"sheet", "insert", "s.csv"}), SheetCommand{sheet::Insert{StructuralArgs{.path = "s.csv"}}}},
      {argv_of({"sheet", "delete", "s.csv", "--col", "B", "--tab", "T", "--if-match", "h"}),
       SheetCommand{sheet::Delete{StructuralArgs{.path = "s.csv", .col = "B", .tab = "T", .if_match = "h"}}}},
      {argv_of({"sheet", "convert", "w.xlsx"}), SheetCommand{sheet::ConvertArgs{"w.xlsx", false}}},
      {argv_of({"sheet", "convert", "w.xlsx", "--force"}), SheetCommand{sheet::ConvertArgs{"w.xlsx", true}}},
      {argv_of({"sheet", "export", "s.csv", "--format", "xlsx"}),
       SheetCommand{sheet::ExportArgs{.path = "s.csv", .format = SheetExportFormat::xlsx}}},

      // canvas
      {argv_of({"canvas", "read", "b.canvas"}), CanvasCommand{canvas::ReadArgs{.path = "b.canvas"}}},
      {argv_of({"canvas", "read", "b.canvas", "--ids", "a,b", "--ids", "c", "--format", "json", "--region", "1,2,3",
                "--ink"}),
       CanvasCommand{canvas::ReadArgs{"b.canvas", CanvasReadFormat::json, std::vector<std::string>{"a", "b", "c"},
                                      "1,2,3", true}}},
      {argv_of({"canvas", "apply", "b.canvas"}), CanvasCommand{canvas::ApplyArgs{"b.canvas", std::nullopt, "-"}}},
      {argv_of({"canvas", "apply", "b.canvas", "--ops", "-", "--if-match", "h"}),
       CanvasCommand{canvas::ApplyArgs{"b.canvas", "h", "-"}}},
      {argv_of({"canvas", "layout", "b.canvas", "--algo", "layered"}),
       CanvasCommand{canvas::LayoutArgs{.path = "b.canvas", .algo = LayoutAlgo::layered}}},
      {argv_of({"canvas", "layout", "b.canvas", "--algo", "tree", "--root", "r", "--direction", "down", "--ids", "a",
                "--if-match", "h"}),
       CanvasCommand{canvas::LayoutArgs{"b.canvas", LayoutAlgo::tree, "r", LayoutDirection::down,
                                        std::vector<std::string>{"a"}, "h"}}},
      {argv_of({"canvas", "new", "b.canvas"}), CanvasCommand{canvas::NewArgs{.path = "b.canvas", .if_match = ""}}},
      {argv_of({"canvas", "new", "b.canvas", "--if-match", ""}),
       CanvasCommand{canvas::NewArgs{.path = "b.canvas", .if_match = ""}}},
      {argv_of({"canvas", "new", "b.canvas", "--from-note", "n.md", "--depth", "2"}),
       CanvasCommand{canvas::NewArgs{.path = "b.canvas", .from_note = "n.md", .depth = 2}}},
      {argv_of({"canvas", "new", "b.canvas", "--from-glob", "**/*.md"}),
       CanvasCommand{canvas::NewArgs{.path = "b.canvas", .from_glob = "**/*.md"}}},
      {argv_of({"canvas", "schema"}), CanvasCommand{canvas::Schema{}}},
      {argv_of({"canvas", "to-note", "b.canvas"}), CanvasCommand{canvas::ToNoteArgs{"b.canvas", std::nullopt}}},
      {argv_of({"canvas", "export", "b.canvas", "--out", "b.svg"}),
       CanvasCommand{canvas::ExportArgs{"b.canvas", "b.svg"}}},

      // service groups reach their own readers
      {argv_of({"spaces", "list"}), Commands(std::in_place_index<21>)},
  };
  // Each row is parsed from scratch, so no state passes between rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    // The value is dereferenced below, so a refused line has to stop here. This ASSERT ends the
    // whole test, leaving later rows unrun, and prints the usage error that explains the refusal.
    ASSERT_TRUE(o.cli.has_value()) << o.err;
    // Acceptance is silent: status 0 and nothing for either stream, since output belongs to the
    // command that runs afterwards.
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    expect_command(o.cli->command, c.want);
  }
}

// The same two options are tried before the command word, between a group and its subcommand, and
// after the positionals, and must give the same result in each place. A command word is still
// needed in every row, because options alone are a usage error.
TEST(Grammar, GlobalOptionsAtAnyDepth) {
  struct Case {
    std::vector<std::string> argv;
    // Unset stays nullopt, which differs from an empty path. The parser does not fill in a vault;
    // find_vault_root falls back to the environment and the parent folders when this is empty.
    std::optional<std::string> vault;
    bool json;
  };
  // The row with byte 0xFF is not valid UTF-8 and is still accepted for --vault. The same byte in
  // a note path is refused in UsageErrors, so the two kinds of argument must not share one text
  // check.
  const Case cases[] = {
      {argv_of({"search", "foo", "--json", "--vault", "/v"}), "/v", true},
      {argv_of({"--json", "--vault", "/v", "search", "foo"}), "/v", true},
      {argv_of({"note", "write", "p.md", "--vault=/v"}), "/v", false},
      {argv_of({"sheet", "--json", "show", "s.csv"}), std::nullopt, true},
      {argv_of({"canvas", "read", "--vault", "/w", "b.canvas", "--json"}), "/w", true},
      // a vault path is taken as given, bytes and all
      {argv_of({"--vault", "/v/\xFF", "tags"}), "/v/\xFF", false},
      {argv_of({"tags"}), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    // Guards the dereferences below, as a refused line carries no command value.
    ASSERT_TRUE(o.cli.has_value()) << o.err;
    EXPECT_EQ(o.cli->vault, c.vault);
    EXPECT_EQ(o.cli->json, c.json);
  }
}

// A "--" before the command word ends only the root's options: the command's own words, its
// help flag included, are read after it as they would be without it.
TEST(Grammar, SeparatorBeforeTheCommandWord) {
  // The three lines differ in what stands before the separator (an option with a value, nothing, a
  // flag) and in the help form. They can share one expected text because the summary of search
  // comes first under both -h and --help.
  for (const auto& argv : {argv_of({"--vault=v", "--", "search", "--help"}), argv_of({"--", "search", "--help"}),
                           argv_of({"--json", "--", "search", "-h"})}) {
    SCOPED_TRACE(joined(argv));
    ParseOutcome o = parse(argv);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // Position 0 is required, not just presence: the page must open with the summary of search.
    // The root's page would start with other text, so it cannot pass by happening to mention the
    // command.
    EXPECT_EQ(o.out.find("Full-text search, ranked by relevance\n\nUsage: norv search "), 0u) << o.out;
  }
  // The second row holds two separators. The first ends the root's options and the second ends
  // those of search, so "--help" becomes the query text instead of a help request. The bare
  // records list query, limit, offset and paths_only in that order, with 20 and 0 standing for the
  // defaults.
  const ValueCase values[] = {
      {argv_of({"--vault", "v", "--", "search", "q", "--limit", "3"}), SearchArgs{"q", 3, 0, false}},
      {argv_of({"--", "search", "--", "--help"}), SearchArgs{"--help", 20, 0, false}},
      {argv_of({"--", "note", "read", "a.md"}), NoteCommand{note::ReadArgs{"a.md", std::nullopt}}},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    ASSERT_TRUE(o.cli.has_value()) << o.err;
    expect_command(o.cli->command, c.want);
  }
  // An option given before the separator must survive it. The table above compares command values
  // alone, so the vault is checked separately here.
  ParseOutcome o = parse(argv_of({"--vault=v", "--", "search", "q"}));
  ASSERT_TRUE(o.cli.has_value()) << o.err;
  EXPECT_EQ(o.cli->vault, "v");
  // After the separator a word with a hyphen is taken as the command word. The message therefore
  // speaks of an unrecognized subcommand and not of an unexpected argument, which is what
  // `--bogus` gets without the separator.
  o = parse(argv_of({"--", "-x"}));
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.err.find("error: unrecognized subcommand '-x'"), std::string::npos) << o.err;
}

// The messages are compared in full, so the wording, the quoting and the placeholder names are all
// fixed here. A conflict names the argument given first and then the one it clashes with, which is
// why several pairs appear in both orders, such as `--content` with `--stdin`.
TEST(Grammar, UsageErrors) {
  struct Case {
    std::vector<std::string> argv;
    // Written without the "error: " prefix, which the comparison adds. Line breaks inside a
    // message, such as those before a list of possible values, are part of it.
    std::string message;  // the complete "error: ..." paragraph
  };
  // Number rows sit at the edges. 18446744073709551616 is 2^64, one more than 64 bits hold, and
  // 4294967296 is 2^32, one more than 32 bits hold. `--limit -1` fails as a missing value because
  // the word starts with a hyphen, while `--limit=-1` reaches the number reader and fails on the
  // digit. A lone "+" is refused although "+3" is accepted above. The invalid byte in the note
  // path comes back as the replacement character U+FFFD, encoded as EF BF BD.
  const Case cases[] = {
      {argv_of({"--json"}), "a subcommand is required but one was not provided"},
      {argv_of({"help"}), "unrecognized subcommand 'help'"},
      {argv_of({"sheet", "help"}), "unrecognized subcommand 'help'"},
      {argv_of({"note", "--json"}), "a subcommand is required but one was not provided"},
      {argv_of({"search", "--version"}), "unexpected argument '--version' found"},
      {argv_of({"search", "x", "-V"}), "unexpected argument '-V' found"},
      {argv_of({"--vault"}), "a value is required for '--vault <VAULT>' but none was supplied"},
      {argv_of({"--vault", "a", "search", "x", "--vault", "b"}),
       "the argument '--vault <VAULT>' cannot be used multiple times"},
      {argv_of({"search"}), "the following required arguments were not provided:\n  <QUERY>"},
      {argv_of({"search", "a", "b"}), "unexpected argument 'b' found"},
      {argv_of({"search", "x", "--limit", "-1"}), "a value is required for '--limit <LIMIT>' but none was supplied"},
      {argv_of({"search", "x", "--limit=-1"}), "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {argv_of({"search", "x", "--limit", "1.5"}),
       "invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string"},
      {argv_of({"search", "x", "--offset", "18446744073709551616"}),
       "invalid value '18446744073709551616' for '--offset <OFFSET>': number too large to fit in target type"},
      {argv_of({"search", "x", "--limit", "1", "--limit", "2"}),
       "the argument '--limit <LIMIT>' cannot be used multiple times"},
      {argv_of({"tree", "--depth", "x"}), "invalid value 'x' for '--depth <N>': invalid digit found in string"},
      {argv_of({"tags", "extra"}), "unexpected argument 'extra' found"},
      {argv_of({"mcp", "--limit", "3"}), "unexpected argument '--limit' found"},
      {argv_of({"query"}), "the following required arguments were not provided:\n  <SPEC>"},
      {argv_of({"query", "a.table", "--import-base", "a.base"}),
       "the argument '<SPEC>' cannot be used with '--import-base <FILE>'"},
      {argv_of({"query", "--import-base", "a.base", "a.table"}),
       "the argument '--import-base <FILE>' cannot be used with '<SPEC>'"},
      {argv_of({"query", "a.table", "--force"}), "the following required arguments were not provided:\n  --import-base <FILE>"},
      {argv_of({"query", "v.table", "--format", "Json"}),
       "invalid value 'Json' for '--format <FORMAT>'\n  [possible values: table, json, csv]"},
      {argv_of({"base", "b.base", "--format", "jsonx"}),
       "invalid value 'jsonx' for '--format <FORMAT>'\n  [possible values: table, json, csv]"},
      {argv_of({"calendar", "--date", "today", "--days", "3"}),
       "the argument '--date <DATE>' cannot be used with '--days <N>'"},
      {argv_of({"calendar", "--to", "2", "--from", "1", "--date", "x"}),
       "the argument '--to <TO>' cannot be used with '--date <DATE>'"},
      {argv_of({"calendar", "--sources", "events,bogus"}),
       "invalid value 'bogus' for '--sources <SOURCE,...>'\n  [possible values: events, tasks, daily, notes, mentions]"},
      {argv_of({"calendar", "--days=-1"}), "invalid value '-1' for '--days <N>': invalid digit found in string"},
      {argv_of({"calendar", "--format", "TEXT"}),
       "invalid value 'TEXT' for '--format <FORMAT>'\n  [possible values: text, json]"},
      {argv_of({"render", "a.md", "--fragment", "--document"}),
       "the argument '--fragment' cannot be used with '--document'"},
      {argv_of({"shot"}), "the following required arguments were not provided:\n  <PATH>"},
      {argv_of({"shot", "p.html", "--width", "4294967296"}),
       "invalid value '4294967296' for '--width <N>': number too large to fit in target type"},
      {argv_of({"shot", "p.html", "--scale", "big"}), "invalid value 'big' for '--scale <N>': invalid float literal"},
      {argv_of({"shot", "p.html", "--scale", "0x10"}), "invalid value '0x10' for '--scale <N>': invalid float literal"},
      {argv_of({"bootstrap", "--global-only", "--vault-only"}),
       "the argument '--global-only' cannot be used with '--vault-only'"},
      {argv_of({"note", "write", "p", "--content", "c", "--stdin"}),
       "the argument '--content <CONTENT>' cannot be used with '--stdin'"},
      {argv_of({"note", "write", "p", "--stdin", "--content", "c"}),
       "the argument '--stdin' cannot be used with '--content <CONTENT>'"},
      {argv_of({"note", "write", "--batch", ""}),
       "invalid value '' for '--batch <->': cannot parse char from empty string"},
      {argv_of({"note", "write", "--batch", "ab"}), "invalid value 'ab' for '--batch <->': too many characters in string"},
      {argv_of({"note", "write", "p", "--stdin=x"}), "unexpected value 'x' for '--stdin' found; no more were expected"},
      {argv_of({"note", "patch", "p", "--find", "x"}),
       "the following required arguments were not provided:\n  --replace <REPLACE>"},
      {argv_of({"note", "patch", "p", "--find", "-x", "--replace", "y"}),
       "a value is required for '--find <FIND>' but none was supplied"},
      {argv_of({"note", "new", "p", "--type", "a", "--type", "b"}),
       "the argument '--type <TYPE>' cannot be used multiple times"},
      {argv_of({"note", "move", "a"}), "the following required arguments were not provided:\n  <TO>"},
      {argv_of({"note", "read", "p", "--if-match", "h"}), "unexpected argument '--if-match' found"},
      {argv_of({"note", "read", "\xFF.md"}), "invalid value '\xEF\xBF\xBD.md' for '<PATH>': invalid UTF-8"},
      {argv_of({"prop", "rm", "p"}), "the following required arguments were not provided:\n  <KEY>"},
      {argv_of({"prop", "set", "p", "-x"}), "unexpected argument '-x' found"},
      {argv_of({"prop", "rename", "a", "b", "--dry-run=yes"}),
       "unexpected value 'yes' for '--dry-run' found; no more were expected"},
      {argv_of({"design", "use"}), "the following required arguments were not provided:\n  <NAME>"},
      {argv_of({"design", "use", "n", "--none"}), "the argument '<NAME>' cannot be used with '--none'"},
      {argv_of({"design", "use", "--none", "n"}), "the argument '--none' cannot be used with '<NAME>'"},
      {argv_of({"design", "render", "--tag", "x"}), "unexpected argument '--tag' found"},
      {argv_of({"design", "list", "x"}), "unexpected argument 'x' found"},
      {argv_of({"sheet", "show", "s", "--format", "CSV"}),
       "invalid value 'CSV' for '--format <FORMAT>'\n  [possible values: table, csv, tsv, json, md]"},
      {argv_of({"sheet", "show", "s", "--format", "xlsx"}),
       "invalid value 'xlsx' for '--format <FORMAT>'\n  [possible values: table, csv, tsv, json, md]"},
      {argv_of({"sheet", "insert", "s", "--col", "B", "--row", "1"}),
       "the argument '--col <COL>' cannot be used with '--row <ROW>'"},
      {argv_of({"sheet", "insert", "s", "--row=-1"}), "invalid value '-1' for '--row <ROW>': invalid digit found in string"},
      {argv_of({"sheet", "insert", "s", "--row", "+"}), "invalid value '+' for '--row <ROW>': invalid digit found in string"},
      {argv_of({"sheet", "export", "s"}), "the following required arguments were not provided:\n  --format <FORMAT>"},
      {argv_of({"sheet", "set", "s", "A1", "-5"}), "unexpected argument '-5' found"},
      {argv_of({"sheet", "get", "s"}), "the following required arguments were not provided:\n  <CELL>"},
      {argv_of({"canvas", "layout", "b"}), "the following required arguments were not provided:\n  --algo <ALGO>"},
      {argv_of({"canvas", "layout", "b", "--algo", "tree", "--direction", "up"}),
       "invalid value 'up' for '--direction <DIRECTION>'\n  [possible values: right, down]"},
      {argv_of({"canvas", "new", "b", "--depth", "2"}),
       "the following required arguments were not provided:\n  --from-note <NOTE>"},
      {argv_of({"canvas", "new", "b", "--from-note", "n", "--depth", "3"}),
       "invalid value '3' for '--depth <DEPTH>': 3 is not in 1..=2"},
      {argv_of({"canvas", "new", "b", "--from-note", "n", "--depth", "0"}),
       "invalid value '0' for '--depth <DEPTH>': 0 is not in 1..=2"},
      {argv_of({"canvas", "new", "b", "--from-glob", "g", "--from-note", "n"}),
       "the argument '--from-glob <GLOB>' cannot be used with '--from-note <NOTE>'"},
      {argv_of({"canvas", "export", "b"}), "the following required arguments were not provided:\n  --out <FILE>"},
      {argv_of({"canvas", "schema", "x"}), "unexpected argument 'x' found"},
      {argv_of({"canvas", "read", "b", "--format", "JSON"}),
       "invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: outline, json, mermaid]"},
      {argv_of({"canvas", "read", "b", "--ink", "--ink"}), "the argument '--ink' cannot be used multiple times"},
  };
  // Every check in this loop is an EXPECT, so one wrong message does not hide the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    // A refused line must leave no command value behind, not even a partly filled one.
    EXPECT_FALSE(o.cli.has_value());
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    // Takes everything before the blank line and "Usage: ". If that marker is missing, find
    // returns npos and substr keeps the whole text, so the comparison still shows what was
    // printed. Being an equality, it also fails on extra text placed between the message and the
    // usage line.
    EXPECT_EQ(o.err.substr(0, o.err.find("\n\nUsage: ")), "error: " + c.message);
    EXPECT_NE(o.err.find("\n\nUsage: norv"), std::string::npos) << o.err;
  }
}

// A page printed because the command word is missing is an error and not an answer: it goes to
// standard error with status 2. The same page asked for with --help goes to standard output with
// status 0.
TEST(Grammar, BareCommandsPrintTheirHelpAsUsageError) {
  // The vector holds the program name alone, which is how a call without arguments arrives.
  ParseOutcome root = parse({"norv"});
  EXPECT_EQ(root.exit_code, 2);
  EXPECT_EQ(root.out, "");
  EXPECT_FALSE(root.cli);
  // every top-level command, in the order of the grammar
  size_t at = 0;
  for (const char* name : {"auth", "note", "prop", "search", "links", "tags", "tree", "schema", "check", "index",
                           "query", "base", "sheet", "canvas", "calendar", "daily", "render", "map", "migrate",
                           "design", "sync", "spaces", "publish", "open", "shot", "bootstrap", "mcp"}) {
    // The search starts behind the previous hit, so a name that is present but out of order counts
    // as missing. The line break and two spaces tie the match to the start of a listing row, and
    // the trailing space stops a name from matching a longer one that begins with it.
    auto p = root.err.find("\n  " + std::string(name) + " ", at);
    // Has to stop the test: without a hit p is npos, and the position derived from it would send
    // the next search back to the start of the page.
    ASSERT_NE(p, std::string::npos) << name << " missing or out of order in:\n" << root.err;
    at = p + 1;
  }
  // only a bare `norv` gets the whole page
  EXPECT_EQ(parse({"norv", "--json"}).err.find("Commands:"), std::string::npos);

  // The commands that have subcommands of their own. Without one they print their own page, whose
  // usage line carries the group's name. A new group has to be added to this list by hand, whereas
  // the tests that walk the tree pick it up by themselves.
  for (const char* group : {"note", "prop", "sheet", "canvas", "design", "spaces", "sync", "auth", "publish"}) {
    SCOPED_TRACE(group);
    ParseOutcome o = parse({"norv", group});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Usage: norv " + std::string(group) + " [OPTIONS] <COMMAND>"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Commands:"), std::string::npos);
  }
}

// Both spellings print one line and nothing else. Below the root they are ordinary unknown
// arguments, as the two rows for `search` in UsageErrors show.
TEST(Grammar, VersionOnlyOnTheRoot) {
  for (const char* flag : {"--version", "-V"}) {
    ParseOutcome o = parse({"norv", flag});
    EXPECT_EQ(o.exit_code, 0);
    // The number is written out here and again in the next test, so both places have to change
    // together with the program's version.
    EXPECT_EQ(o.out, "norv 1.6.0\n");
    EXPECT_EQ(o.err, "");
  }
}

// Lines without a command word: the version wins over what follows it, not over a fault or a
// help flag before it, and the help page and errors there still list every command.
TEST(Grammar, VersionBesideRootOptions) {
  // The expected texts are fragments to look for, and an empty one turns the check round: that
  // stream must then stay empty.
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out_has;  // empty: no standard output
    std::string err_has;  // empty: no standard error
  };
  // Order decides each result. `--version --vault` succeeds because the version is answered before
  // the missing value matters, while `--vault --version` fails because the flag is not taken as
  // the vault's value. In the same way `--version --help` prints the version and `--help
  // --version` prints the page. The fragment "\n  search " stands for the list of commands, as it
  // matches a row of that list.
  const Case cases[] = {
      {argv_of({"--json", "--version"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"--vault", "v", "-V"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"--vault=v", "--json", "-V"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"--version", "--bogus"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"--version", "--help"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"--version", "--vault"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"-V", "--"}), 0, "norv 1.6.0\n", ""},
      {argv_of({"--help", "--version"}), 0, "\n  search ", ""},
      {argv_of({"--bogus", "--version"}), 2, "", "error: unexpected argument '--bogus' found"},
      {argv_of({"--vault", "--version"}), 2, "",
       "error: a value is required for '--vault <VAULT>' but none was supplied"},
      {argv_of({"--json"}), 2, "", "Usage: norv [OPTIONS] <COMMAND>"},
      {argv_of({}), 2, "", "\n  search "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    // Holds for the rows with status 0 as well: version and help end the run without a command, so
    // a zero status alone does not mean there is one to execute.
    EXPECT_FALSE(o.cli.has_value());
    EXPECT_EQ(o.exit_code, c.exit_code);
    // An empty fragment would be found in any text, so it needs a branch of its own to mean "no
    // output".
    if (c.out_has.empty()) EXPECT_EQ(o.out, "");
    else EXPECT_NE(o.out.find(c.out_has), std::string::npos) << o.out;
    // Tightens the fragment check for version rows: the line must be the entire output, with no
    // help page after it.
    if (c.out_has == "norv 1.6.0\n") EXPECT_EQ(o.out, c.out_has);
    if (c.err_has.empty()) EXPECT_EQ(o.err, "");
    else EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
  }
}

// Exact texts the help pages must carry; -h shows first paragraphs only, --help the whole.
TEST(Grammar, HelpPagesCarryTheirTexts) {
  // `has` and `lacks` are looked up in the same page. `lacks` is what proves that -h leaves text
  // out, since finding the first paragraph alone would pass for the long page too.
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // The texts repeat the wording given in the grammar, including the bracketed notes on defaults
  // and possible values, so a change of wording there needs the same change here. Second
  // paragraphs of an option are expected with an indent of ten spaces. `auth`, `open`, `bootstrap`
  // and `design use` appear with both help forms to show the cut after the first paragraph. The
  // row with `--limit x extra --bogus` holds three faults after --help and must still print the
  // page.
  const Case cases[] = {
      {argv_of({"-h"}),
       {"Work with a norv vault from the shell or from an agent",
        "--vault <VAULT>  Vault root. Defaults to $NORV_VAULT, else the nearest ancestor with .norv/",
        "Machine-readable output on stdout", "-V, --version"},
       {}},
      {argv_of({"auth", "--help"}),
       {"Accounts: sign up, sign in, and what this account owns\n\nNeeds no vault: an account exists before any vault "
        "does, which is the whole point of it being self-service."},
       {}},
      {argv_of({"auth", "-h"}), {"Accounts: sign up, sign in, and what this account owns"}, {"Needs no vault"}},
      {argv_of({"search", "--help"}),
       {"Full-text search, ranked by relevance",
        "Query. Supports \"phrases\", OR, -negation, ( ), file:/path:/content:/tag:/prop:key=value/kind:/type:/"
        "match-case:/ignore-case:/task:/task-todo:/task-done:, the proximity scopes line:(\u2026) block:(\u2026) "
        "section:(\u2026), and /regex/. OR binds tighter than the implicit AND, so `a b OR c` means `a AND (b OR c)`. "
        "A query with no positive term is refused rather than full-scanned",
        "--limit <LIMIT>", "Maximum hits to return [default: 20]", "Hits to skip, for paging [default: 0]",
        "--paths-only", "Print only the matching paths, one per line"},
       {"-V, --version"}},
      {argv_of({"links", "-h"}),
       {"Note path; omit only with `--unresolved`", "Only links pointing at this note", "Only links leaving this note",
        "Links whose target does not resolve; vault-wide when no path is given"},
       {}},
      {argv_of({"tree", "--help"}),
       {"--path <SUBDIR>", "Show only this subtree", "--depth <N>", "Levels to show; unlimited by default",
        "Only files of this kind: md, html, table or asset", "Only directories"},
       {}},
      {argv_of({"check", "--help"}),
       {"Validate the vault; exits 1 when anything is wrong", "Check only this note; omit to check the whole vault",
        "Re-quote the unquoted scalar behind each invalid-YAML frontmatter block",
        "Propose a target for every unresolved link", "Apply the proposed fixes instead of only printing them"},
       {}},
      {argv_of({"index", "--help"}),
       {"Reparse every file instead of only those whose (mtime, size) changed", "Merge FTS b-trees after scanning",
        "Also print note count, markdown bytes and cache bytes per note"},
       {}},
      {argv_of({"query", "--help"}),
       {"Usage: norv query [OPTIONS] <SPEC>", "A .table file in the vault, or - to read spec YAML from stdin",
        "Output shape. `table` and `csv` render exactly the spec's own `select` columns; `json` carries the full "
        "result, including each row's path [default: table] [possible values: table, json, csv]",
        "--import-base <FILE>", "Convert a .base file into a .table spec beside it"},
       {}},
      {argv_of({"base", "--help"}),
       {"A .base file in the vault, or - to read one from stdin",
        "Which view to render. Defaults to the first, which is also what a bare `![[File.base]]` embed shows",
        "Output shape. `table` and `csv` render one view; `json` carries the whole file \u2014 every view, its "
        "columns, its groups and its diagnostics",
        "Override the view's own `limit`. `0` is unlimited",
        "Evaluate `this` as some other file, the way a sidebar or an embed does. Without it, `this` is the base file "
        "itself"},
       {}},
      {argv_of({"calendar", "--help"}),
       {"First day: YYYY-MM-DD, today, yesterday, tomorrow, or \u00b1N days from today",
        "Last day, inclusive; defaults to --days after the first day", "One day only (same forms as --from)",
        "Days after the first day the window runs [default: 7]", "--sources <SOURCE,...>",
        "Which kinds of item to list [default: events,tasks,daily,notes] [possible values: events, tasks, daily, "
        "notes, mentions]",
        "text: grouped by day; json: every item with all its fields [default: text]"},
       {}},
      {argv_of({"daily", "--help"}),
       {"The day: YYYY-MM-DD, today, yesterday, tomorrow, or \u00b1N days from today [default: today]",
        "Create the note from the vault's daily template when it is missing",
        "Also open the note in the running app (exit 3 when it is not running)"},
       {}},
      {argv_of({"render", "--help"}),
       {"Note to render", "Write the HTML here instead of to stdout", "Just the `<article>` element (the default)",
        "A complete HTML document, ready to open over file://", "Render without the page's own style"},
       {}},
      {argv_of({"map", "--help"}),
       {"Splice the digest into the file and write the full map to .norv/map.json",
        "File holding the managed digest block [default: AGENTS.md]",
        "Only write if the file's current hash matches (exit 4 on mismatch)"},
       {}},
      {argv_of({"migrate", "--help"}), {"Report what each pending migration would do, and write nothing"}, {}},
      {argv_of({"open", "--help"}),
       {"Note to reveal; omit to open the vault's window",
        "Also raise and focus the window\n\n          Off by default on purpose: a scripted `norv open` should not take "
        "the desktop away from whatever the user is doing."},
       {}},
      {argv_of({"open", "-h"}), {"Also raise and focus the window"}, {"Off by default on purpose"}},
      {argv_of({"shot", "--help"}),
       {"Page to rasterise: an `.html` file in the vault",
        "Where to write the PNG; defaults to the page's own name with `.png`", "Page width in CSS pixels (default 1200)",
        "Page height in CSS pixels; omit for the document's full height",
        "Device scale factor: 2 writes a 2x PNG (default 2)",
        "Let the page load remote resources\n\n          Off by default, so a capture is subject to the same offline "
        "policy as the preview and cannot quietly fetch a tracker.",
        "Extra settle time after load, in milliseconds (default 150, max 5000)"},
       {}},
      {argv_of({"bootstrap", "--help"}),
       {"Harness to set up; repeat for several. Default: every one detected\n\n          Values are the launcher's own "
        "ids: `omp`, `claude`, `codex`, `opencode`, `gemini`. An id this build does not know is dropped by the app "
        "rather than widening the run to everything.",
        "Only the machine-wide half: the skills and the MCP registration", "Only this vault's instruction files",
        "Print every action and write nothing"},
       {}},
      {argv_of({"bootstrap", "-h"}), {"Harness to set up; repeat for several. Default: every one detected"},
       {"launcher's own ids"}},
      {argv_of({"mcp", "--help"}), {"Serve this vault to an agent over MCP on stdio"}, {}},
      // help wins over errors after it and over missing arguments
      {argv_of({"search", "--help", "--limit", "x", "extra", "--bogus"}), {"Maximum hits to return"}, {}},
      {argv_of({"canvas", "export", "-h"}), {"Usage: norv canvas export [OPTIONS] --out <FILE> <PATH>"}, {}},
      {argv_of({"note", "write", "--help"}),
       {"Note path; omit only with `--batch -`",
        "--content <CONTENT>", "--stdin", "--if-match <HASH>", "--batch <->",
        "Read NDJSON operations from stdin and apply them in order; the first failure stops the batch, keeping the "
        "operations applied before it"},
       {}},
      {argv_of({"note", "rm", "-h"}), {"  <PATH>\n", "Expected current content hash\n"}, {}},
      {argv_of({"note", "new", "-h"}),
       {"--prop <KEY=VALUE>", "Frontmatter property as `key=value`; repeatable", "--type <TYPE>",
        "Force the type of the *next* `--prop`s; see `norv prop set --type`"},
       {}},
      {argv_of({"prop", "set", "-h"}),
       {"  <PATH>\n", "`key=value`; the first `=` splits, so a value may contain more", "--type <TYPE>",
        "Force a property type instead of inferring one", "--if-match <HASH>"},
       {}},
      {argv_of({"design", "use", "--help"}),
       {"Assign a design system to a folder, in .norv/explorer.json\n\nThis never sets the vault default. "
        "`.norv/preferences.json` belongs to the app's main process, which holds a pending in-memory copy behind a "
        "flush timer, so a write from here during a live session is clobbered the next time the app flushes. The "
        "vault default is a Settings or onboarding choice.",
        "System name, as listed by `norv design systems`"},
       {}},
      {argv_of({"design", "use", "-h"}), {"Assign a design system to a folder, in .norv/explorer.json"},
       {"This never sets"}},
      {argv_of({"sheet", "show", "-h"}),
       {"Sheet path: absolute, vault-relative, or relative to the current directory", "--tab <TAB>",
        "--range <RANGE>", "--format <FORMAT>  [default: table] [possible values: table, csv, tsv, json, md]"},
       {}},
      {argv_of({"sheet", "insert", "-h"}), {"1-based row number", "Column letter, `B`", "  --if-match <HASH>\n"}, {}},
      {argv_of({"canvas", "layout", "-h"}),
       {"Usage: norv canvas layout [OPTIONS] --algo <ALGO> <PATH>", "--algo <ALGO>", "--root <ID>",
        "--direction <DIRECTION>", "--ids <ID,...>", "--if-match <HASH>"},
       {}},
      {argv_of({"canvas", "new", "--help"}),
       {"Expected current hash; the default \"\" creates only where nothing exists [default: ]",
        "Hops out from --from-note: 1 or 2"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    // Help that was asked for is a success, so the page belongs on standard output and standard
    // error stays empty.
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, "");
    // Each text may stand anywhere in the page; order is not tested here but in the walk over the
    // tree below. The page is printed on a miss, because a changed line break is hard to spot from
    // the fragment alone.
    for (const auto& h : c.has) EXPECT_NE(o.out.find(h), std::string::npos) << "missing: " << h << "\nin:\n" << o.out;
    for (const auto& h : c.lacks) EXPECT_EQ(o.out.find(h), std::string::npos) << "unexpected: " << h;
  }
}

// Every command of the tree answers -h and --help, lists each of its arguments, and shows the
// long texts only under --help.
TEST(Grammar, EveryCommandHasBothHelps) {
  // This tree is the reference for what should be shown. The pages themselves come from parse, so
  // the test compares the declarations with the output a user gets.
  auto root = define_cli();
  // A std::function and not `auto`, because the lambda calls itself through the captured
  // reference. `path` holds the command words without the program name and is taken by value, so
  // each level has its own copy.
  std::function<void(CLI::App&, std::vector<std::string>)> walk = [&](CLI::App& cmd, std::vector<std::string> path) {
    SCOPED_TRACE(joined(path));
    for (bool long_help : {false, true}) {
      auto argv = path;
      argv.insert(argv.begin(), "norv");
      argv.push_back(long_help ? "--help" : "-h");
      ParseOutcome o = parse(argv);
      EXPECT_EQ(o.exit_code, 0);
      const std::string desc = cmd.get_description();
      // The part a page has to show: the whole description under --help, otherwise the text before
      // the first blank line. A description of one paragraph has no blank line, find returns npos,
      // and substr keeps all of it, so both forms expect the same text.
      const std::string shown = long_help ? desc : desc.substr(0, desc.find("\n\n"));
      EXPECT_NE(o.out.find(shown), std::string::npos);
      // arguments are listed once each, positionals first, in the order they were declared
      size_t at = o.out.find("\n\n", o.out.find("Usage: "));
      // Built in two passes over the same options, first those without a long name, which are the
      // positionals, and then the rest. Each pass keeps the order of declaration, so `ordered` is
      // the sequence in which the page must list them.
      std::vector<CLI::Option*> ordered;
      for (CLI::Option* opt : cmd.get_options())
        if (opt->get_lnames().empty()) ordered.push_back(opt);
      for (CLI::Option* opt : cmd.get_options())
        if (!opt->get_lnames().empty()) ordered.push_back(opt);
      for (CLI::Option* opt : ordered) {
        // Starts from the last hit, so finding every argument also proves their order. The line
        // break and two spaces match the start of a listing row and not a mention inside some
        // description.
        size_t p = o.out.find("\n  " + arg_display(*opt), at);
        EXPECT_NE(p, std::string::npos) << arg_display(*opt) << " missing or out of order";
        // Moves on after a hit only. A missing argument is reported once, and the ones after it
        // are still searched for from the last good position.
        if (p != std::string::npos) at = p + 1;
      }
      // A separate pass, since this check is about the amount of text and not its order. An option
      // whose description has a single paragraph has nothing to hide and is skipped.
      for (CLI::Option* opt : cmd.get_options()) {
        const std::string& text = opt->get_description();
        auto para = text.find("\n\n");
        if (para == std::string::npos) continue;
        // Cuts out the second paragraph alone: "A\n\nB\n\nC" first becomes "B\n\nC" and then "B".
        // Going paragraph by paragraph keeps the blank lines, which the page may lay out
        // differently, out of the comparison.
        std::string second = text.substr(para + 2);
        second = second.substr(0, second.find("\n\n"));
        // An equality of two truths, so it fails both ways: when the long page lacks the paragraph
        // and when the short one shows it.
        EXPECT_EQ(o.out.find(second) != std::string::npos, long_help) << arg_display(*opt);
      }
    }
    // The word "help" must not be accepted as a subcommand of the root or of any group. For a
    // command without subcommands the second half of the condition is false, so the check holds
    // whatever parse does there; `search help`, for one, is a valid line whose query is "help".
    EXPECT_EQ(parse([&] {
                auto argv = path;
                argv.insert(argv.begin(), "norv");
                argv.push_back("help");
                return argv;
              }()).cli.has_value() && cmd.get_subcommands([](CLI::App*) { return true; }).size() > 0,
              false);
    // With a filter, CLI11 goes through the declared subcommands; without an argument it would
    // return the ones parsed from a command line, and here there are none. The filter accepts
    // everything, so hidden gaps in the walk cannot arise from it.
    for (CLI::App* sub : cmd.get_subcommands([](CLI::App*) { return true; })) {
      // A fresh copy for each child, so the words of one branch do not leak into its siblings.
      auto next = path;
      next.push_back(sub->get_name());
      walk(*sub, next);
    }
  };
  // The empty path is the root itself, which puts `norv -h` and `norv --help` under the same
  // checks as every command below it.
  walk(*root, {});
}

// parse declares the arguments of the command being run only; every page and usage error it
// prints must still be the one the whole tree gives, wherever the global options stand.
TEST(Grammar, PartialTreeAnswersAsTheWholeOne) {
  // Has to live to the end of the test: the tables below hold plain pointers to its nodes and use
  // them after they are filled.
  auto whole = define_cli();
  struct Case {
    std::vector<std::string> argv;
    // The node of the whole tree whose page is expected. It is rendered at comparison time, so no
    // page text is repeated in the table.
    const CLI::App* page;
    bool long_help;
  };
  // Rows for the root. Help that stands before a command word asks for the root's page, so neither
  // `--help search` nor `-h note get a.md` may print the page of the command named after it.
  std::vector<Case> cases{{{"norv", "--help"}, whole.get(), true},
                          {{"norv", "--vault", "v", "-h"}, whole.get(), false},
                          {{"norv", "--json", "--help", "search"}, whole.get(), true},
                          {{"norv", "-h", "note", "get", "a.md"}, whole.get(), false}};
  struct Error {
    std::vector<std::string> argv;
    // The node whose usage the error must show, which is the level where parsing stopped and not
    // necessarily the last command word typed.
    const CLI::App* at;
    std::string message;
  };
  // In all three rows the fault is at the root, although a command word may follow. `--vault
  // --json` fails since the next option is not taken as the vault's value, and `--bogus` before
  // `search` is charged to the root and not to search.
  std::vector<Error> errors{{{"norv", "--vault", "--json", "search", "x"},
                             whole.get(),
                             "a value is required for '--vault <VAULT>' but none was supplied"},
                            {{"norv", "--json", "serch", "x"}, whole.get(), "unrecognized subcommand 'serch'"},
                            {{"norv", "--bogus", "search", "x"}, whole.get(), "unexpected argument '--bogus' found"}};
  // Adds rows for every top-level command, so a new one is covered without touching this test.
  // Each gets a long page, a short page behind both global options, and an error for an unknown
  // argument.
  for (CLI::App* c : whole->get_subcommands([](CLI::App*) { return true; })) {
    const std::string& name = c->get_name();
    cases.push_back({{"norv", name, "--help"}, c, true});
    cases.push_back({{"norv", "--vault", "v", "--json", name, "-h"}, c, false});
    auto subs = c->get_subcommands([](CLI::App*) { return true; });
    // One subcommand stands for its group here, the last declared, with a global option in front.
    // `subs` has to be checked first, because back() on an empty vector is undefined.
    if (!subs.empty()) cases.push_back({{"norv", "--json", name, subs.back()->get_name(), "--help"}, subs.back(), true});
    errors.push_back({{"norv", "--vault", "v", name, "--no-such"}, c, "unexpected argument '--no-such' found"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParseOutcome o = parse(c.argv);
    EXPECT_EQ(o.exit_code, 0);
    // The full text is compared, so an argument or a row of the command list that the partial tree
    // fails to declare shows up as a difference.
    EXPECT_EQ(o.out, render_help(*c.page, c.long_help));
  }
  for (const auto& e : errors) {
    SCOPED_TRACE(joined(e.argv));
    ParseOutcome o = parse(e.argv);
    EXPECT_EQ(o.exit_code, 2);
    // Both the message and the usage part come from the whole tree's node, so an error reported at
    // the wrong level fails even when its message is right.
    EXPECT_EQ(o.err, usage_error(*e.at, e.message));
  }
}

// Calls the reading functions directly, without parse in between. The small tree is built by hand
// and no command line is ever parsed into it, so every read finds nothing given.
TEST(Grammar, ReadingErrorsNameWhatIsMissing) {
  CLI::App group("g", "g");
  CLI::App* sub = add_command(group, "sub", "s");
  add_positional(*sub, "path", "PATH", "", false);
  struct Case {
    // Wrapped in a function so the error arises inside the try block below and not while the table
    // is built.
    std::function<void()> read;
    std::string message;
  };
  // The second and third rows differ in cause but not in wording: "path" is declared and was not
  // given, while "paths_only" was never declared on this command. The last row throws by hand,
  // because unrecognized_subcommand returns the error for its caller to throw. The lambdas hold
  // references to `group` and `sub`, which outlive the table.
  const Case cases[] = {
      {[&] { chosen_subcommand(group); }, "a subcommand is required but one was not provided"},
      {[&] { read_text(*sub, "path"); }, "the following required argument was not provided: path"},
      {[&] { read_flag(*sub, "paths_only"); }, "the following required argument was not provided: paths_only"},
      {[&] { throw unrecognized_subcommand("nope"); }, "the subcommand 'nope' wasn't recognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.read();
      // Reached when the read returned normally; without it a missing error would pass unnoticed.
      // An exception of another type is not caught here, and GoogleTest reports it as a failure of
      // the test.
      ADD_FAILURE() << "no error";
    } catch (const ArgsReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The root's commands are the table's rows in order, each with its summary, the groups being
// the rows marked so; and every record in Commands is named by the row at its place.
TEST(CommandTable, AgreesWithTheTreeAndTheRecords) {
  // Three descriptions of the same commands are held together here: the tree, the table and the
  // variant. dispatch_row picks a handler by the variant's index, so a shift between them could
  // run or name the wrong command.
  auto root = define_cli();
  auto all = [](CLI::App*) { return true; };
  auto subs = root->get_subcommands(all);
  auto table = command_table();
  // An ASSERT, because the loop indexes both lists with one counter and must not run past the
  // shorter one.
  ASSERT_EQ(subs.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(table[i].name));
    EXPECT_EQ(subs[i]->get_name(), table[i].name);
    EXPECT_EQ(subs[i]->get_description(), table[i].summary);
    // The group mark has to follow from the tree: it is set exactly when the command has
    // subcommands, so giving a plain command its first subcommand also means changing its row.
    EXPECT_EQ(!subs[i]->get_subcommands(all).empty(), table[i].group);
  }
  // Takes the index as a plain number as well, so a mismatch prints the position at which the
  // order went wrong.
  auto named = [&](size_t i, const Commands& c) { EXPECT_EQ(command_name(c), table[i].name) << i; };
  // A variant's alternatives can be selected by a compile-time index only, hence the index pack in
  // place of a loop. Each alternative is value-initialized in turn, which requires that every
  // record can be built without arguments. For I = 3 the name must be that of the fourth row,
  // `search`.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (named(I, Commands(std::in_place_index<I>)), ...);
  }(std::make_index_sequence<std::variant_size_v<Commands>>());
}

}  // namespace
}  // namespace norv::cli::app
