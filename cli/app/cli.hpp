// The parsed command line: the global options and one typed value per top-level command.
// Process entry parses the arguments with `parse` and hands the `Cli` record to dispatch;
// handlers read only these values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/app/content.hpp"
#include "cli/app/lists.hpp"
#include "cli/app/service.hpp"

namespace norv::cli::app {

// Records of the top-level commands that take arguments; the nested trees' values are in
// content.hpp (note, prop, sheet, canvas, design) and service.hpp (auth, sync, spaces, publish).
struct SearchArgs {
  std::string query;
  uint64_t limit = 20;
  uint64_t offset = 0;
  bool paths_only = false;
};

struct LinksArgs {
  std::optional<std::string> path;
  bool backlinks = false;
  bool outgoing = false;
  bool unresolved = false;
};

struct TagsArgs {};

struct TreeArgs {
  std::optional<std::string> path;
  std::optional<uint64_t> depth;  // none: every level
  std::optional<std::string> kind;
  bool dirs_only = false;
};

struct SchemaArgs {};

struct CheckArgs {
  std::optional<std::string> path;
  bool fix = false;
  bool fix_links = false;
  bool yes = false;
};

struct IndexArgs {
  bool rebuild = false;
  bool maintain = false;
  bool stats = false;
};

struct QueryArgs {
  std::optional<std::string> spec;  // present unless import_base is
  TableFormat format = TableFormat::table;
  std::optional<std::string> import_base;
};

struct BaseArgs {
  std::string spec;
  std::optional<std::string> view;
  TableFormat format = TableFormat::table;
  std::optional<uint64_t> limit;  // none: the view's own limit
  std::optional<std::string> this_;  // id "this"
};

struct CalendarArgs {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> date;
  std::optional<uint32_t> days;  // none: the calendar's own default
  std::optional<std::vector<CalendarSource>> sources;
  CalendarFormat format = CalendarFormat::text;
};

struct DailyArgs {
  std::string date = "today";
  bool create = false;
  bool open = false;
};

struct RenderArgs {
  std::string path;
  std::optional<std::string> out;
  bool fragment = false;
  bool document = false;
  bool no_style = false;
};

struct MapArgs {
  bool write = false;
  std::string file = "AGENTS.md";
  std::optional<std::string> if_match;
};

struct MigrateArgs {
  bool dry_run = false;
};

struct OpenArgs {
  std::optional<std::string> path;
  bool focus = false;
};

struct ShotArgs {
  std::string path;
  std::optional<std::string> out;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<double> scale;
  bool network = false;
  std::optional<uint64_t> wait;
};

struct BootstrapArgs {
  std::vector<std::string> harness;
  bool global_only = false;
  bool vault_only = false;
  bool dry_run = false;
};

struct McpArgs {};

using Commands = std::variant<AuthCommand, NoteCommand, PropCommand, SearchArgs, LinksArgs, TagsArgs, TreeArgs,
                              SchemaArgs, CheckArgs, IndexArgs, QueryArgs, BaseArgs, SheetCommand, CanvasCommand,
                              CalendarArgs, DailyArgs, RenderArgs, MapArgs, MigrateArgs, DesignCommand, SyncCommand,
                              SpacesCommand, PublishCommand, OpenArgs, ShotArgs, BootstrapArgs, McpArgs>;

// The top-level command's name ("auth", "note", ..., "mcp"), by the variant's index.
const char* command_name(const Commands& c);

struct Cli {
  std::optional<std::string> vault;  // --vault exactly as given
  Commands command;
  bool json = false;
};

// What parsing the process arguments gave: either a command to run, or a text to print and an
// exit status (help and version: stdout, 0; usage errors and bare `norv`: stderr, 2).
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_code = 0;
  std::string out;  // for stdout
  std::string err;  // for stderr, complete with its final line break
};

// args[0] is the program name.
ParseOutcome parse(const std::vector<std::string>& args);

}  // namespace norv::cli::app
