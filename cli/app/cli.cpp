// The root of the command line: the global options, the table of the 27 top-level commands in
// their fixed order (name, summary, what each needs, its grammar and its reader), and turning a
// checked, parsed command line into the typed command value.
#include "cli/app/cli.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "core/search/grammar.hpp"

#ifndef NORV_VERSION
#define NORV_VERSION "1.6.0"
#endif

namespace norv::cli::app {

namespace {

// ---- the arguments of the commands without subcommands (the trees are in file_trees.cpp and
// the service_*.cpp files) ------------------------------------------------------------------

void declare_search(CLI::App& c) {
  // The operators are listed from the query grammar's own table: the help names every one it parses.
  using norv::search::grammar::operator_forms;
  add_positional(c, "query", "QUERY",
                 "Query. Supports \"phrases\", OR, -negation, ( ), " + operator_forms(false, "/") +
                     ", the proximity scopes " + operator_forms(true, " ") +
                     ", and /regex/. OR binds tighter than the implicit AND, so `a b OR c` means `a AND (b OR c)`. A "
                     "query with no positive term is refused rather than full-scanned",
                 true);
  default_text(kind_whole(add_value(c, "limit", "LIMIT", "Maximum hits to return")), default_number<20>());
  default_text(kind_whole(add_value(c, "offset", "OFFSET", "Hits to skip, for paging")), default_number<0>());
  add_flag(c, "paths_only", "Print only the matching paths, one per line");
}

void declare_links(CLI::App& c) {
  add_positional(c, "path", "PATH", "Note path; omit only with `--unresolved`", false);
  add_flag(c, "backlinks", "Only links pointing at this note");
  add_flag(c, "outgoing", "Only links leaving this note");
  add_flag(c, "unresolved", "Links whose target does not resolve; vault-wide when no path is given");
}

void declare_tree(CLI::App& c) {
  add_value(c, "path", "SUBDIR", "Show only this subtree");
  kind_whole(add_value(c, "depth", "N", "Levels to show; unlimited by default"));
  add_value(c, "kind", "KIND", "Only files of this kind: md, html, table or asset");
  add_flag(c, "dirs_only", "Only directories");
}

void declare_check(CLI::App& c) {
  add_positional(c, "path", "PATH", "Check only this note; omit to check the whole vault", false);
  add_flag(c, "fix", "Re-quote the unquoted scalar behind each invalid-YAML frontmatter block");
  add_flag(c, "fix_links", "Propose a target for every unresolved link");
  add_flag(c, "yes", "Apply the proposed fixes instead of only printing them");
}

void declare_index(CLI::App& c) {
  add_flag(c, "rebuild", "Reparse every file instead of only those whose (mtime, size) changed");
  add_flag(c, "maintain", "Merge FTS b-trees after scanning");
  add_flag(c, "stats", "Also print note count, markdown bytes and cache bytes per note");
}

void declare_query(CLI::App& c) {
  CLI::Option* spec =
      add_positional(c, "spec", "SPEC", "A .table file in the vault, or - to read spec YAML from stdin", false);
  default_text(kind_one_of(add_value(c, "format", "FORMAT",
                                     "Output shape. `table` and `csv` render exactly the spec's own `select` "
                                     "columns; `json` carries the full result, including each row's path"),
                           value_names<TableFormat>()),
               default_name<TableFormat::table>());
  CLI::Option* import =
      kind_path(add_value(c, "import_base", "FILE", "Convert a .base file into a .table spec beside it"));
  required_unless(spec, import);
  conflicts(import, spec);
  requires_arg(add_flag(c, "force", "With --import-base, replace a .table file already at the target"), import);
}

// `base` declares its own format list; it has the same members as the one of `query`.
void declare_base(CLI::App& c) {
  add_positional(c, "spec", "SPEC", "A .base file in the vault, or - to read one from stdin", true);
  add_value(c, "view", "NAME",
            "Which view to render. Defaults to the first, which is also what a bare `![[File.base]]` embed shows");
  default_text(kind_one_of(add_value(c, "format", "FORMAT",
                                     "Output shape. `table` and `csv` render one view; `json` carries the whole "
                                     "file \u2014 every view, its columns, its groups and its diagnostics"),
                           value_names<TableFormat>()),
               default_name<TableFormat::table>());
  kind_whole(add_value(c, "limit", "N", "Override the view's own `limit`. `0` is unlimited"));
  add_value(c, "this", "PATH",
            "Evaluate `this` as some other file, the way a sidebar or an embed does. Without it, `this` is the base "
            "file itself");
}

void declare_calendar(CLI::App& c) {
  CLI::Option* from = hyphen_values(add_value(
      c, "from", "FROM", "First day: YYYY-MM-DD, today, yesterday, tomorrow, or \u00b1N days from today"));
  CLI::Option* to =
      hyphen_values(add_value(c, "to", "TO", "Last day, inclusive; defaults to --days after the first day"));
  CLI::Option* date = hyphen_values(add_value(c, "date", "DATE", "One day only (same forms as --from)"));
  CLI::Option* days =
      kind_small_whole(add_value(c, "days", "N", "Days after the first day the window runs [default: 7]"));
  kind_one_of(add_repeatable(c, "sources", "SOURCE,...",
                             "Which kinds of item to list [default: events,tasks,daily,notes]", ','),
              value_names<CalendarSource>());
  default_text(kind_one_of(add_value(c, "format", "FORMAT", "text: grouped by day; json: every item with all its fields"),
                           value_names<CalendarFormat>()),
               default_name<CalendarFormat::text>());
  conflicts(from, date);
  conflicts(to, date);
  conflicts(to, days);
  conflicts(days, date);
}

void declare_daily(CLI::App& c) {
  default_text(hyphen_values(add_value(
                   c, "date", "DATE", "The day: YYYY-MM-DD, today, yesterday, tomorrow, or \u00b1N days from today")),
               "today");
  add_flag(c, "create", "Create the note from the vault's daily template when it is missing");
  add_flag(c, "open", "Also open the note in the running app (exit 3 when it is not running)");
}

void declare_render(CLI::App& c) {
  add_positional(c, "path", "PATH", "Note to render", true);
  kind_path(add_value(c, "out", "FILE", "Write the HTML here instead of to stdout"));
  CLI::Option* fragment = add_flag(c, "fragment", "Just the `<article>` element (the default)");
  CLI::Option* document = add_flag(c, "document", "A complete HTML document, ready to open over file://");
  conflicts(document, fragment);
  add_flag(c, "no_style", "Render without the page's own style");
}

void declare_map(CLI::App& c) {
  add_flag(c, "write", "Splice the digest into the file and write the full map to .norv/map.json");
  default_text(kind_path(add_value(c, "file", "FILE", "File holding the managed digest block")), "AGENTS.md");
  add_value(c, "if_match", "HASH", "Only write if the file's current hash matches (exit 4 on mismatch)");
}

void declare_migrate(CLI::App& c) {
  add_flag(c, "dry_run", "Report what each pending migration would do, and write nothing");
}

void declare_open(CLI::App& c) {
  add_positional(c, "path", "PATH", "Note to reveal; omit to open the vault's window", false);
  add_flag(c, "focus",
           "Also raise and focus the window\n\nOff by default on purpose: a scripted `norv open` should not take "
           "the desktop away from whatever the user is doing.");
}

void declare_shot(CLI::App& c) {
  add_positional(c, "path", "PATH", "Page to rasterise: an `.html` file in the vault", true);
  add_value(c, "out", "FILE", "Where to write the PNG; defaults to the page's own name with `.png`");
  kind_small_whole(add_value(c, "width", "N", "Page width in CSS pixels (default 1200)"));
  kind_small_whole(add_value(c, "height", "N", "Page height in CSS pixels; omit for the document's full height"));
  kind_decimal(add_value(c, "scale", "N", "Device scale factor: 2 writes a 2x PNG (default 2)"));
  add_flag(c, "network",
           "Let the page load remote resources\n\nOff by default, so a capture is subject to the same offline "
           "policy as the preview and cannot quietly fetch a tracker.");
  kind_whole(add_value(c, "wait", "MS", "Extra settle time after load, in milliseconds (default 150, max 5000)"));
}

void declare_bootstrap(CLI::App& c) {
  add_repeatable(c, "harness", "ID",
                 "Harness to set up; repeat for several. Default: every one detected\n\nValues are the launcher's "
                 "own ids: `omp`, `claude`, `codex`, `opencode`, `gemini`. An id this build does not know is dropped "
                 "by the app rather than widening the run to everything.");
  CLI::Option* global_only =
      add_flag(c, "global_only", "Only the machine-wide half: the skills and the MCP registration");
  CLI::Option* vault_only = add_flag(c, "vault_only", "Only this vault's instruction files");
  conflicts(global_only, vault_only);
  add_flag(c, "dry_run", "Print every action and write nothing");
}


// Readers of the commands declared above; the nested trees have theirs beside their grammar.
SearchArgs read_search(const CLI::App& c) {
  return {read_text(c, "query"), read_u64(c, "limit"), read_u64(c, "offset"), read_flag(c, "paths_only")};
}

LinksArgs read_links(const CLI::App& c) {
  return {read_opt_text(c, "path"), read_flag(c, "backlinks"), read_flag(c, "outgoing"), read_flag(c, "unresolved")};
}

TreeArgs read_tree(const CLI::App& c) {
  return {read_opt_text(c, "path"), read_opt_u64(c, "depth"), read_opt_text(c, "kind"), read_flag(c, "dirs_only")};
}

CheckArgs read_check(const CLI::App& c) {
  return {read_opt_text(c, "path"), read_flag(c, "fix"), read_flag(c, "fix_links"), read_flag(c, "yes")};
}

IndexArgs read_index(const CLI::App& c) {
  return {read_flag(c, "rebuild"), read_flag(c, "maintain"), read_flag(c, "stats")};
}

QueryArgs read_query(const CLI::App& c) {
  QueryArgs a;
  a.spec = read_opt_text(c, "spec");
  a.format = read_enum<TableFormat>(c, "format");
  a.import_base = read_opt_text(c, "import_base");
  a.force = read_flag(c, "force");
  return a;
}

BaseArgs read_base(const CLI::App& c) {
  BaseArgs a;
  a.spec = read_text(c, "spec");
  a.view = read_opt_text(c, "view");
  a.format = read_enum<TableFormat>(c, "format");
  a.limit = read_opt_u64(c, "limit");
  a.this_ = read_opt_text(c, "this");
  return a;
}

CalendarArgs read_calendar(const CLI::App& c) {
  CalendarArgs a;
  a.from = read_opt_text(c, "from");
  a.to = read_opt_text(c, "to");
  a.date = read_opt_text(c, "date");
  a.days = read_opt_u32(c, "days");
  a.sources = read_opt_enum_list<CalendarSource>(c, "sources");
  a.format = read_enum<CalendarFormat>(c, "format");
  return a;
}

DailyArgs read_daily(const CLI::App& c) {
  return {read_text(c, "date"), read_flag(c, "create"), read_flag(c, "open")};
}

RenderArgs read_render(const CLI::App& c) {
  return {read_text(c, "path"), read_opt_text(c, "out"), read_flag(c, "fragment"), read_flag(c, "document"),
          read_flag(c, "no_style")};
}

MapArgs read_map(const CLI::App& c) { return {read_flag(c, "write"), read_text(c, "file"), read_opt_text(c, "if_match")}; }

MigrateArgs read_migrate(const CLI::App& c) { return {read_flag(c, "dry_run")}; }

OpenArgs read_open(const CLI::App& c) { return {read_opt_text(c, "path"), read_flag(c, "focus")}; }

ShotArgs read_shot(const CLI::App& c) {
  ShotArgs a;
  a.path = read_text(c, "path");
  a.out = read_opt_text(c, "out");
  a.width = read_opt_u32(c, "width");
  a.height = read_opt_u32(c, "height");
  a.scale = read_opt_f64(c, "scale");
  a.network = read_flag(c, "network");
  a.wait = read_opt_u64(c, "wait");
  return a;
}

BootstrapArgs read_bootstrap(const CLI::App& c) {
  return {read_list(c, "harness"), read_flag(c, "global_only"), read_flag(c, "vault_only"), read_flag(c, "dry_run")};
}

// A command without arguments.
template <class Args>
Args read_none(const CLI::App&) {
  return {};
}

// ---- the table ---------------------------------------------------------------------------

template <class T, class... Ts>
constexpr size_t alternative_of(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (size_t i = 0; i < sizeof...(Ts); ++i)
    if (same[i]) return i;
  return sizeof...(Ts);
}

template <auto Read>
Commands read_into(const CLI::App& c) {
  return Read(c);
}

// The row `d` with its reader, and the place in Commands of the record that reader gives.
template <auto Read>
constexpr CommandDef row(CommandDef d) {
  using Args = decltype(Read(std::declval<const CLI::App&>()));
  d.read = &read_into<Read>;
  d.alternative = alternative_of<Args>(static_cast<const Commands*>(nullptr));
  return d;
}

// A group's tree builder as a declare member.
template <CLI::App* (*Add)(CLI::App&)>
void subcommands(CLI::App& group) {
  Add(group);
}

constexpr CommandDef kCommands[] = {
    row<read_auth>({.name = "auth",
                    .summary = "Accounts: sign up, sign in, and what this account owns\n\n"
                               "Needs no vault: an account exists before any vault does, which is the whole point "
                               "of it being self-service.",
                    .group = true,
                    .needs = Needs::None,
                    .declare = subcommands<add_auth_subcommands>}),
    row<read_note>({.name = "note",
                    .summary = "Read, write and move notes",
                    .group = true,
                    .declare = subcommands<add_note_subcommands>}),
    row<read_prop>({.name = "prop",
                    .summary = "Read and write frontmatter properties",
                    .group = true,
                    .declare = subcommands<add_prop_subcommands>}),
    row<read_search>(
        {.name = "search", .summary = "Full-text search, ranked by relevance", .declare = declare_search}),
    row<read_links>({.name = "links", .summary = "Links into and out of a note", .declare = declare_links}),
    row<read_none<TagsArgs>>({.name = "tags", .summary = "Every tag in the vault with its use count"}),
    row<read_tree>({.name = "tree", .summary = "The vault's file tree", .declare = declare_tree}),
    row<read_none<SchemaArgs>>({.name = "schema", .summary = "The property schema an agent must write against"}),
    row<read_check>(
        {.name = "check", .summary = "Validate the vault; exits 1 when anything is wrong", .declare = declare_check}),
    row<read_index>({.name = "index", .summary = "Build or rebuild the disposable index", .declare = declare_index}),
    row<read_query>({.name = "query", .summary = "Run a .table view", .declare = declare_query}),
    row<read_base>({.name = "base", .summary = "Run a .base view", .declare = declare_base}),
    row<read_sheet>({.name = "sheet",
                     .summary = "Read and write spreadsheet cells",
                     .group = true,
                     .declare = subcommands<add_sheet_subcommands>}),
    row<read_canvas>({.name = "canvas",
                      .summary = "Read and change .canvas boards through ops, never raw JSON",
                      .group = true,
                      .declare = subcommands<add_canvas_subcommands>}),
    row<read_calendar>({.name = "calendar",
                        .summary = "What is on the calendar: events, daily notes, tasks and dated notes by day",
                        .declare = declare_calendar}),
    row<read_daily>({.name = "daily",
                     .summary = "A day's daily note: its path, and creating it only when asked and absent",
                     .declare = declare_daily}),
    row<read_render>({.name = "render", .summary = "Render a note to HTML", .declare = declare_render}),
    row<read_map>(
        {.name = "map", .summary = "Regenerate the managed map block inside AGENTS.md", .declare = declare_map}),
    row<read_migrate>({.name = "migrate",
                       .summary = "Run the vault-file migrations this build knows about",
                       .declare = declare_migrate}),
    row<read_design>({.name = "design",
                      .summary = "Design systems and components: what a page here should look like",
                      .group = true,
                      .declare = subcommands<add_design_subcommands>}),
    row<read_sync>({.name = "sync",
                    .summary = "End-to-end-encrypted sync: status, start, stop",
                    .group = true,
                    .declare = subcommands<add_sync_subcommands>}),
    row<read_spaces>({.name = "spaces",
                      .summary = "Shared spaces mounted in this vault (`spaces list`)",
                      .group = true,
                      .declare = subcommands<add_spaces_subcommands>}),
    row<read_publish>({.name = "publish",
                       .summary = "Publish notes marked `publish: true`, or a whole folder, as hosted pages",
                       .group = true,
                       .declare = subcommands<add_publish_subcommands>}),
    row<read_open>({.name = "open",
                    .summary = "Open a vault or note in the running app",
                    .needs = Needs::None,
                    .declare = declare_open}),
    row<read_shot>({.name = "shot",
                    .summary = "Rasterise a page in the vault to a PNG",
                    .needs = Needs::None,
                    .declare = declare_shot}),
    row<read_bootstrap>({.name = "bootstrap",
                         .summary = "Teach your agent harnesses about norv: skills, MCP and vault files",
                         .needs = Needs::None,
                         .declare = declare_bootstrap}),
    row<read_none<McpArgs>>(
        {.name = "mcp", .summary = "Serve this vault to an agent over MCP on stdio", .needs = Needs::Root}),
};

// Row i reads the record Commands holds at i, so a command's name, needs and handler are found
// by its record's place; and no two rows share a name.
constexpr bool rows_agree() {
  if (std::size(kCommands) != std::variant_size_v<Commands>) return false;
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    if (kCommands[i].alternative != i) return false;
    for (size_t j = 0; j < i; ++j)
      if (kCommands[j].name == kCommands[i].name) return false;
  }
  return true;
}
static_assert(rows_agree(), "the command table has one row per Commands alternative, in its order");

// The grammar with the arguments and subcommands declared only of `only` (of all of them
// without it), and the other top-level commands named and described when `names` is set.
// Declaring the whole tree costs more than most commands' own work; the root's help and an
// unknown command word need no more of the other commands than their names and descriptions,
// and a command line that reaches its command needs not even those.
std::unique_ptr<CLI::App> define_grammar(std::optional<std::string_view> only, bool names) {
  auto full = [only](std::string_view name) { return !only || *only == name; };
  auto named = [&](std::string_view name) { return names || full(name); };
  auto root = std::make_unique<CLI::App>("Work with a norv vault from the shell or from an agent", "norv");
  root->set_help_flag();  // help and version are answered by the checker, with our own pages
  kind_path(add_value(*root, "vault", "VAULT",
                      "Vault root. Defaults to $NORV_VAULT, else the nearest ancestor with .norv/"));
  add_flag(*root, "json", "Machine-readable output on stdout");

  for (const CommandDef& d : kCommands) {
    if (!named(d.name)) continue;
    const std::string name(d.name), summary(d.summary);
    CLI::App* c = d.group ? add_group(*root, name, summary) : add_command(*root, name, summary);
    if (full(d.name) && d.declare) d.declare(*c);
  }
  root->require_subcommand(1);
  return root;
}

// The word the checker takes as the top-level command: the first one that is neither an option
// nor the value of --vault. Empty when there is none.
std::string_view command_word(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view();
    if (a == "--vault") {
      // A following word that looks like an option is no value: the checker refuses the line.
      if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') continue;
    return a;
  }
  return {};
}

// A "--" before the command word ends only the root's own options (the checker reads it so);
// CLI11 would take every word after it for a positional of the root, so it goes before CLI11
// parses.
void drop_root_separator(std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      args.erase(args.begin() + std::ptrdiff_t(i));
      return;
    }
    if (a == "--vault") {
      if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') continue;
    return;
  }
}

}  // namespace

std::unique_ptr<CLI::App> define_cli() { return define_grammar(std::nullopt, true); }

namespace {

Commands read_commands(const CLI::App& root) {
  const CLI::App& c = chosen_subcommand(root);
  for (const CommandDef& d : kCommands)
    if (d.name == c.get_name()) return d.read(c);
  throw unrecognized_subcommand(c.get_name());
}

}  // namespace

std::span<const CommandDef> command_table() { return kCommands; }

const CommandDef& command_def(const Commands& c) { return kCommands[c.index()]; }

// The names are literals, so each view ends where its text does.
const char* command_name(const Commands& c) { return command_def(c).name.data(); }

ParseOutcome parse(const std::vector<std::string>& args) {
  ParseOutcome o;
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  // Without a command word only the root's help, its version or a usage error can follow, and
  // none of them needs a command's arguments.
  const std::string_view word = command_word(rest);
  // With a word that names no command, the root's message lists the others.
  bool names = false;
  auto root = define_grammar(word, false);
  if (!word.empty() && root->get_subcommands([](const CLI::App*) { return true; }).empty()) {
    root = define_grammar(word, true);
    names = true;
  }

  CheckResult chk = check_command_line(*root, rest);
  // Without a command word the checker reads the root's own options only, so the bare root
  // answers the version as the whole one would; its help pages and usage errors list every
  // command.
  const bool root_page = chk.command == root.get() &&
                         (chk.kind == CheckResult::Kind::Help || chk.kind == CheckResult::Kind::GroupHelp);
  if (!names && (root_page || (word.empty() && chk.kind != CheckResult::Kind::Version))) {
    root = define_grammar(word, true);
    chk = check_command_line(*root, rest);
  }
  switch (chk.kind) {
    case CheckResult::Kind::Help:
      o.out = render_help(*chk.command, chk.long_help);
      return o;
    case CheckResult::Kind::Version:
      o.out = std::string("norv ") + NORV_VERSION + "\n";
      return o;
    case CheckResult::Kind::GroupHelp:
      o.exit_code = 2;
      o.err = render_help(*chk.command, false);
      return o;
    case CheckResult::Kind::Error:
      o.exit_code = 2;
      o.err = usage_error(*chk.command, chk.message);
      return o;
    case CheckResult::Kind::Ok:
      break;
  }

  drop_root_separator(rest);
  try {
    root->parse(std::vector<std::string>(rest.rbegin(), rest.rend()));
  } catch (const CLI::ParseError& e) {
    // The checker refuses what the grammar refuses; this only catches a rule CLI11 knows and it
    // does not (a validator of a builder's own).
    o.exit_code = 2;
    o.err = usage_error(*root, e.what());
    return o;
  }

  try {
    Cli cli;
    cli.vault = read_opt_text(*root, "vault");
    cli.json = read_flag(*root, "json");
    cli.command = read_commands(*root);
    o.cli = std::move(cli);
  } catch (const ArgsReadError& e) {
    o.exit_code = 2;
    o.err = usage_error(*root, e.what());
  }
  return o;
}

}  // namespace norv::cli::app
