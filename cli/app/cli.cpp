// The root of the command line: the global options, the 27 top-level commands in their fixed
// order, and turning a checked, parsed command line into the typed command value.
#include "cli/app/cli.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "core/search/grammar.hpp"

#ifndef NORV_VERSION
#define NORV_VERSION "1.6.0"
#endif

namespace norv::cli::app {

namespace {

// The name each command goes by, keyed by its type.
constexpr const char* name_of(const AuthCommand&) { return "auth"; }
constexpr const char* name_of(const NoteCommand&) { return "note"; }
constexpr const char* name_of(const PropCommand&) { return "prop"; }
constexpr const char* name_of(const SearchArgs&) { return "search"; }
constexpr const char* name_of(const LinksArgs&) { return "links"; }
constexpr const char* name_of(const TagsArgs&) { return "tags"; }
constexpr const char* name_of(const TreeArgs&) { return "tree"; }
constexpr const char* name_of(const SchemaArgs&) { return "schema"; }
constexpr const char* name_of(const CheckArgs&) { return "check"; }
constexpr const char* name_of(const IndexArgs&) { return "index"; }
constexpr const char* name_of(const QueryArgs&) { return "query"; }
constexpr const char* name_of(const BaseArgs&) { return "base"; }
constexpr const char* name_of(const SheetCommand&) { return "sheet"; }
constexpr const char* name_of(const CanvasCommand&) { return "canvas"; }
constexpr const char* name_of(const CalendarArgs&) { return "calendar"; }
constexpr const char* name_of(const DailyArgs&) { return "daily"; }
constexpr const char* name_of(const RenderArgs&) { return "render"; }
constexpr const char* name_of(const MapArgs&) { return "map"; }
constexpr const char* name_of(const MigrateArgs&) { return "migrate"; }
constexpr const char* name_of(const DesignCommand&) { return "design"; }
constexpr const char* name_of(const SyncCommand&) { return "sync"; }
constexpr const char* name_of(const SpacesCommand&) { return "spaces"; }
constexpr const char* name_of(const PublishCommand&) { return "publish"; }
constexpr const char* name_of(const OpenArgs&) { return "open"; }
constexpr const char* name_of(const ShotArgs&) { return "shot"; }
constexpr const char* name_of(const BootstrapArgs&) { return "bootstrap"; }
constexpr const char* name_of(const McpArgs&) { return "mcp"; }

void add_search(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "search", "Full-text search, ranked by relevance");
  if (!full) return;
  // The operators are listed from the query grammar's own table: the help names every one it parses.
  using norv::search::grammar::operator_forms;
  add_positional(*c, "query", "QUERY",
                 "Query. Supports \"phrases\", OR, -negation, ( ), " + operator_forms(false, "/") +
                     ", the proximity scopes " + operator_forms(true, " ") +
                     ", and /regex/. OR binds tighter than the implicit AND, so `a b OR c` means `a AND (b OR c)`. A "
                     "query with no positive term is refused rather than full-scanned",
                 true);
  default_text(kind_whole(add_value(*c, "limit", "LIMIT", "Maximum hits to return")), default_number<20>());
  default_text(kind_whole(add_value(*c, "offset", "OFFSET", "Hits to skip, for paging")), default_number<0>());
  add_flag(*c, "paths_only", "Print only the matching paths, one per line");
}

void add_links(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "links", "Links into and out of a note");
  if (!full) return;
  add_positional(*c, "path", "PATH", "Note path; omit only with `--unresolved`", false);
  add_flag(*c, "backlinks", "Only links pointing at this note");
  add_flag(*c, "outgoing", "Only links leaving this note");
  add_flag(*c, "unresolved", "Links whose target does not resolve; vault-wide when no path is given");
}

void add_tree(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "tree", "The vault's file tree");
  if (!full) return;
  add_value(*c, "path", "SUBDIR", "Show only this subtree");
  kind_whole(add_value(*c, "depth", "N", "Levels to show; unlimited by default"));
  add_value(*c, "kind", "KIND", "Only files of this kind: md, html, table or asset");
  add_flag(*c, "dirs_only", "Only directories");
}

void add_check(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "check", "Validate the vault; exits 1 when anything is wrong");
  if (!full) return;
  add_positional(*c, "path", "PATH", "Check only this note; omit to check the whole vault", false);
  add_flag(*c, "fix", "Re-quote the unquoted scalar behind each invalid-YAML frontmatter block");
  add_flag(*c, "fix_links", "Propose a target for every unresolved link");
  add_flag(*c, "yes", "Apply the proposed fixes instead of only printing them");
}

void add_index(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "index", "Build or rebuild the disposable index");
  if (!full) return;
  add_flag(*c, "rebuild", "Reparse every file instead of only those whose (mtime, size) changed");
  add_flag(*c, "maintain", "Merge FTS b-trees after scanning");
  add_flag(*c, "stats", "Also print note count, markdown bytes and cache bytes per note");
}

void add_query(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "query", "Run a .table view");
  if (!full) return;
  CLI::Option* spec =
      add_positional(*c, "spec", "SPEC", "A .table file in the vault, or - to read spec YAML from stdin", false);
  default_text(kind_one_of(add_value(*c, "format", "FORMAT",
                                     "Output shape. `table` and `csv` render exactly the spec's own `select` "
                                     "columns; `json` carries the full result, including each row's path"),
                           value_names<TableFormat>()),
               default_name<TableFormat::table>());
  CLI::Option* import =
      kind_path(add_value(*c, "import_base", "FILE", "Convert a .base file into a .table spec beside it"));
  required_unless(spec, import);
  conflicts(import, spec);
  requires_arg(add_flag(*c, "force", "With --import-base, replace a .table file already at the target"), import);
}

// `base` declares its own format list; it has the same members as the one of `query`.
void add_base(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "base", "Run a .base view");
  if (!full) return;
  add_positional(*c, "spec", "SPEC", "A .base file in the vault, or - to read one from stdin", true);
  add_value(*c, "view", "NAME",
            "Which view to render. Defaults to the first, which is also what a bare `![[File.base]]` embed shows");
  default_text(kind_one_of(add_value(*c, "format", "FORMAT",
                                     "Output shape. `table` and `csv` render one view; `json` carries the whole "
                                     "file \u2014 every view, its columns, its groups and its diagnostics"),
                           value_names<TableFormat>()),
               default_name<TableFormat::table>());
  kind_whole(add_value(*c, "limit", "N", "Override the view's own `limit`. `0` is unlimited"));
  add_value(*c, "this", "PATH",
            "Evaluate `this` as some other file, the way a sidebar or an embed does. Without it, `this` is the base "
            "file itself");
}

void add_calendar(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "calendar",
                            "What is on the calendar: events, daily notes, tasks and dated notes by day");
  if (!full) return;
  CLI::Option* from = hyphen_values(add_value(
      *c, "from", "FROM", "First day: YYYY-MM-DD, today, yesterday, tomorrow, or \u00b1N days from today"));
  CLI::Option* to =
      hyphen_values(add_value(*c, "to", "TO", "Last day, inclusive; defaults to --days after the first day"));
  CLI::Option* date = hyphen_values(add_value(*c, "date", "DATE", "One day only (same forms as --from)"));
  CLI::Option* days =
      kind_small_whole(add_value(*c, "days", "N", "Days after the first day the window runs [default: 7]"));
  kind_one_of(add_repeatable(*c, "sources", "SOURCE,...",
                             "Which kinds of item to list [default: events,tasks,daily,notes]", ','),
              value_names<CalendarSource>());
  default_text(kind_one_of(add_value(*c, "format", "FORMAT", "text: grouped by day; json: every item with all its fields"),
                           value_names<CalendarFormat>()),
               default_name<CalendarFormat::text>());
  conflicts(from, date);
  conflicts(to, date);
  conflicts(to, days);
  conflicts(days, date);
}

void add_daily(CLI::App& root, bool full) {
  CLI::App* c =
      add_command(root, "daily", "A day's daily note: its path, and creating it only when asked and absent");
  if (!full) return;
  default_text(hyphen_values(add_value(
                   *c, "date", "DATE", "The day: YYYY-MM-DD, today, yesterday, tomorrow, or \u00b1N days from today")),
               "today");
  add_flag(*c, "create", "Create the note from the vault's daily template when it is missing");
  add_flag(*c, "open", "Also open the note in the running app (exit 3 when it is not running)");
}

void add_render(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "render", "Render a note to HTML");
  if (!full) return;
  add_positional(*c, "path", "PATH", "Note to render", true);
  kind_path(add_value(*c, "out", "FILE", "Write the HTML here instead of to stdout"));
  CLI::Option* fragment = add_flag(*c, "fragment", "Just the `<article>` element (the default)");
  CLI::Option* document = add_flag(*c, "document", "A complete HTML document, ready to open over file://");
  conflicts(document, fragment);
  add_flag(*c, "no_style", "Render without the page's own style");
}

void add_map(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "map", "Regenerate the managed map block inside AGENTS.md");
  if (!full) return;
  add_flag(*c, "write", "Splice the digest into the file and write the full map to .norv/map.json");
  default_text(kind_path(add_value(*c, "file", "FILE", "File holding the managed digest block")), "AGENTS.md");
  add_value(*c, "if_match", "HASH", "Only write if the file's current hash matches (exit 4 on mismatch)");
}

void add_migrate(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "migrate", "Run the vault-file migrations this build knows about");
  if (!full) return;
  add_flag(*c, "dry_run", "Report what each pending migration would do, and write nothing");
}

void add_open(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "open", "Open a vault or note in the running app");
  if (!full) return;
  add_positional(*c, "path", "PATH", "Note to reveal; omit to open the vault's window", false);
  add_flag(*c, "focus",
           "Also raise and focus the window\n\nOff by default on purpose: a scripted `norv open` should not take "
           "the desktop away from whatever the user is doing.");
}

void add_shot(CLI::App& root, bool full) {
  CLI::App* c = add_command(root, "shot", "Rasterise a page in the vault to a PNG");
  if (!full) return;
  add_positional(*c, "path", "PATH", "Page to rasterise: an `.html` file in the vault", true);
  add_value(*c, "out", "FILE", "Where to write the PNG; defaults to the page's own name with `.png`");
  kind_small_whole(add_value(*c, "width", "N", "Page width in CSS pixels (default 1200)"));
  kind_small_whole(add_value(*c, "height", "N", "Page height in CSS pixels; omit for the document's full height"));
  kind_decimal(add_value(*c, "scale", "N", "Device scale factor: 2 writes a 2x PNG (default 2)"));
  add_flag(*c, "network",
           "Let the page load remote resources\n\nOff by default, so a capture is subject to the same offline "
           "policy as the preview and cannot quietly fetch a tracker.");
  kind_whole(add_value(*c, "wait", "MS", "Extra settle time after load, in milliseconds (default 150, max 5000)"));
}

void add_bootstrap(CLI::App& root, bool full) {
  CLI::App* c =
      add_command(root, "bootstrap", "Teach your agent harnesses about norv: skills, MCP and vault files");
  if (!full) return;
  add_repeatable(*c, "harness", "ID",
                 "Harness to set up; repeat for several. Default: every one detected\n\nValues are the launcher's "
                 "own ids: `omp`, `claude`, `codex`, `opencode`, `gemini`. An id this build does not know is dropped "
                 "by the app rather than widening the run to everything.");
  CLI::Option* global_only =
      add_flag(*c, "global_only", "Only the machine-wide half: the skills and the MCP registration");
  CLI::Option* vault_only = add_flag(*c, "vault_only", "Only this vault's instruction files");
  conflicts(global_only, vault_only);
  add_flag(*c, "dry_run", "Print every action and write nothing");
}

}  // namespace

namespace {

// The grammar with the arguments and subcommands declared only of `only` (of all of them
// without it), and the other top-level commands named and described when `names` is set.
// Declaring the whole tree costs more than most commands' own work; the root's help and an
// unknown command word need no more of the other commands than their names and descriptions,
// and a command line that reaches its command needs not even those.
std::unique_ptr<CLI::App> define_grammar(std::optional<std::string_view> only, bool names) {
  auto full = [only](std::string_view name) { return !only || *only == name; };
  auto named = [&](std::string_view name) { return names || full(name); };
  auto group = [&](CLI::App& root, const char* name, const char* description, CLI::App* (*add)(CLI::App&)) {
    if (!named(name)) return;
    CLI::App* g = add_group(root, name, description);
    if (full(name)) add(*g);
  };
  auto root = std::make_unique<CLI::App>("Work with a norv vault from the shell or from an agent", "norv");
  root->set_help_flag();  // help and version are answered by the checker, with our own pages
  kind_path(add_value(*root, "vault", "VAULT",
                      "Vault root. Defaults to $NORV_VAULT, else the nearest ancestor with .norv/"));
  add_flag(*root, "json", "Machine-readable output on stdout");

  if (named("auth")) add_auth(*root, full("auth"));
  group(*root, "note", "Read, write and move notes", add_note_subcommands);
  group(*root, "prop", "Read and write frontmatter properties", add_prop_subcommands);
  if (named("search")) add_search(*root, full("search"));
  if (named("links")) add_links(*root, full("links"));
  if (named("tags")) add_command(*root, "tags", "Every tag in the vault with its use count");
  if (named("tree")) add_tree(*root, full("tree"));
  if (named("schema")) add_command(*root, "schema", "The property schema an agent must write against");
  if (named("check")) add_check(*root, full("check"));
  if (named("index")) add_index(*root, full("index"));
  if (named("query")) add_query(*root, full("query"));
  if (named("base")) add_base(*root, full("base"));
  group(*root, "sheet", "Read and write spreadsheet cells", add_sheet_subcommands);
  group(*root, "canvas", "Read and change .canvas boards through ops, never raw JSON", add_canvas_subcommands);
  if (named("calendar")) add_calendar(*root, full("calendar"));
  if (named("daily")) add_daily(*root, full("daily"));
  if (named("render")) add_render(*root, full("render"));
  if (named("map")) add_map(*root, full("map"));
  if (named("migrate")) add_migrate(*root, full("migrate"));
  group(*root, "design", "Design systems and components: what a page here should look like",
        add_design_subcommands);
  if (named("sync")) add_sync(*root, full("sync"));
  if (named("spaces")) add_spaces(*root, full("spaces"));
  if (named("publish")) add_publish(*root, full("publish"));
  if (named("open")) add_open(*root, full("open"));
  if (named("shot")) add_shot(*root, full("shot"));
  if (named("bootstrap")) add_bootstrap(*root, full("bootstrap"));
  if (named("mcp")) add_command(*root, "mcp", "Serve this vault to an agent over MCP on stdio");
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
  const std::string& name = c.get_name();
  if (name == "auth") return read_auth(c);
  if (name == "note") return read_note(c);
  if (name == "prop") return read_prop(c);
  if (name == "search") return SearchArgs{read_text(c, "query"), read_u64(c, "limit"), read_u64(c, "offset"),
                                          read_flag(c, "paths_only")};
  if (name == "links") return LinksArgs{read_opt_text(c, "path"), read_flag(c, "backlinks"), read_flag(c, "outgoing"),
                                        read_flag(c, "unresolved")};
  if (name == "tags") return TagsArgs{};
  if (name == "tree") return TreeArgs{read_opt_text(c, "path"), read_opt_u64(c, "depth"), read_opt_text(c, "kind"),
                                      read_flag(c, "dirs_only")};
  if (name == "schema") return SchemaArgs{};
  if (name == "check") return CheckArgs{read_opt_text(c, "path"), read_flag(c, "fix"), read_flag(c, "fix_links"),
                                        read_flag(c, "yes")};
  if (name == "index") return IndexArgs{read_flag(c, "rebuild"), read_flag(c, "maintain"), read_flag(c, "stats")};
  if (name == "query") {
    QueryArgs a;
    a.spec = read_opt_text(c, "spec");
    a.format = read_enum<TableFormat>(c, "format");
    a.import_base = read_opt_text(c, "import_base");
    a.force = read_flag(c, "force");
    return a;
  }
  if (name == "base") {
    BaseArgs a;
    a.spec = read_text(c, "spec");
    a.view = read_opt_text(c, "view");
    a.format = read_enum<TableFormat>(c, "format");
    a.limit = read_opt_u64(c, "limit");
    a.this_ = read_opt_text(c, "this");
    return a;
  }
  if (name == "sheet") return read_sheet(c);
  if (name == "canvas") return read_canvas(c);
  if (name == "calendar") {
    CalendarArgs a;
    a.from = read_opt_text(c, "from");
    a.to = read_opt_text(c, "to");
    a.date = read_opt_text(c, "date");
    a.days = read_opt_u32(c, "days");
    a.sources = read_opt_enum_list<CalendarSource>(c, "sources");
    a.format = read_enum<CalendarFormat>(c, "format");
    return a;
  }
  if (name == "daily") return DailyArgs{read_text(c, "date"), read_flag(c, "create"), read_flag(c, "open")};
  if (name == "render") return RenderArgs{read_text(c, "path"), read_opt_text(c, "out"), read_flag(c, "fragment"),
                                          read_flag(c, "document"), read_flag(c, "no_style")};
  if (name == "map") return MapArgs{read_flag(c, "write"), read_text(c, "file"), read_opt_text(c, "if_match")};
  if (name == "migrate") return MigrateArgs{read_flag(c, "dry_run")};
  if (name == "design") return read_design(c);
  if (name == "sync") return read_sync(c);
  if (name == "spaces") return read_spaces(c);
  if (name == "publish") return read_publish(c);
  if (name == "open") return OpenArgs{read_opt_text(c, "path"), read_flag(c, "focus")};
  if (name == "shot") {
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
  if (name == "bootstrap")
    return BootstrapArgs{read_list(c, "harness"), read_flag(c, "global_only"), read_flag(c, "vault_only"),
                         read_flag(c, "dry_run")};
  if (name == "mcp") return McpArgs{};
  throw unrecognized_subcommand(name);
}

}  // namespace

const char* command_name(const Commands& c) {
  return std::visit([](const auto& a) { return name_of(a); }, c);
}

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
