// The parsed command line: the global options and one typed value per top-level command.
// Process entry parses the arguments with `parse` and hands the `Cli` record to dispatch;
// handlers read only these values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/app/file_trees.hpp"
#include "cli/app/lists.hpp"
#include "cli/app/service.hpp"

namespace norv::cli::app {

// Records of the top-level commands that take arguments; the nested trees' values are in
// file_trees.hpp (note, prop, sheet, canvas, design) and service.hpp (auth, sync, spaces, publish).
struct SearchArgs {
  std::string query;
  uint64_t limit = 20;
  uint64_t offset = 0;
  bool paths_only = false;
  bool operator==(const SearchArgs&) const = default;
};

struct LinksArgs {
  std::optional<std::string> path;
  bool backlinks = false;
  bool outgoing = false;
  bool unresolved = false;
  bool operator==(const LinksArgs&) const = default;
};

struct TagsArgs {
  bool operator==(const TagsArgs&) const = default;
};

struct TreeArgs {
  std::optional<std::string> path;
  std::optional<uint64_t> depth;  // none: every level
  std::optional<std::string> kind;
  bool dirs_only = false;
  bool operator==(const TreeArgs&) const = default;
};

struct SchemaArgs {
  bool operator==(const SchemaArgs&) const = default;
};

struct CheckArgs {
  std::optional<std::string> path;
  bool fix = false;
  bool fix_links = false;
  bool yes = false;
  bool operator==(const CheckArgs&) const = default;
};

struct IndexArgs {
  bool rebuild = false;
  bool maintain = false;
  bool stats = false;
  bool operator==(const IndexArgs&) const = default;
};

struct QueryArgs {
  std::optional<std::string> spec;  // present unless import_base is
  TableFormat format = TableFormat::table;
  std::optional<std::string> import_base;
  bool force = false;  // with import_base: replace a .table file already at the target
  bool operator==(const QueryArgs&) const = default;
};

struct BaseArgs {
  std::string spec;
  std::optional<std::string> view;
  TableFormat format = TableFormat::table;
  std::optional<uint64_t> limit;  // none: the view's own limit
  std::optional<std::string> this_;  // id "this"
  bool operator==(const BaseArgs&) const = default;
};

struct CalendarArgs {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> date;
  std::optional<uint32_t> days;  // none: the calendar's own default
  std::optional<std::vector<CalendarSource>> sources;
  CalendarFormat format = CalendarFormat::text;
  bool operator==(const CalendarArgs&) const = default;
};

struct DailyArgs {
  std::string date = "today";
  bool create = false;
  bool open = false;
  bool operator==(const DailyArgs&) const = default;
};

struct RenderArgs {
  std::string path;
  std::optional<std::string> out;
  bool fragment = false;
  bool document = false;
  bool no_style = false;
  bool operator==(const RenderArgs&) const = default;
};

struct MapArgs {
  bool write = false;
  std::string file = "AGENTS.md";
  std::optional<std::string> if_match;
  bool operator==(const MapArgs&) const = default;
};

struct MigrateArgs {
  bool dry_run = false;
  bool operator==(const MigrateArgs&) const = default;
};

struct OpenArgs {
  std::optional<std::string> path;
  bool focus = false;
  bool operator==(const OpenArgs&) const = default;
};

struct ShotArgs {
  std::string path;
  std::optional<std::string> out;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<double> scale;
  bool network = false;
  std::optional<uint64_t> wait;
  bool operator==(const ShotArgs&) const = default;
};

struct BootstrapArgs {
  std::vector<std::string> harness;
  bool global_only = false;
  bool vault_only = false;
  bool dry_run = false;
  bool operator==(const BootstrapArgs&) const = default;
};

struct McpArgs {
  bool operator==(const McpArgs&) const = default;
};

using Commands = std::variant<AuthCommand, NoteCommand, PropCommand, SearchArgs, LinksArgs, TagsArgs, TreeArgs,
                              SchemaArgs, CheckArgs, IndexArgs, QueryArgs, BaseArgs, SheetCommand, CanvasCommand,
                              CalendarArgs, DailyArgs, RenderArgs, MapArgs, MigrateArgs, DesignCommand, SyncCommand,
                              SpacesCommand, PublishCommand, OpenArgs, ShotArgs, BootstrapArgs, McpArgs>;

// What a command needs before its handler runs: nothing, the vault root found, or the vault
// opened (the handler opens it from the root).
enum class Needs { None, Root, Opened };

// One row of the command table, which the root's help, the parser and dispatch all read: a
// command is added by adding its record to Commands, its row, and its handler (cli/entry).
// A row names its members (`.group = true`); a member it leaves out is false, null or Opened.
struct CommandDef {
  std::string_view name;
  std::string_view summary;  // the root's help line; a long form may follow a blank line
  bool group = false;        // holds only subcommands, one of which must be chosen
  Needs needs = Needs::Opened;
  void (*declare)(CLI::App& command) = nullptr;  // its arguments or subcommands; null: none
  Commands (*read)(const CLI::App& command) = nullptr;
  size_t alternative = 0;  // its record's place in Commands, which is its row's place
};

// Every top-level command, in the fixed order help lists them and Commands holds their records.
std::span<const CommandDef> command_table();
const CommandDef& command_def(const Commands& c);

// The top-level command's name ("auth", "note", ..., "mcp").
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

// The whole grammar, built anew on each call (tests walk it; parse declares only the arguments
// of the command it is given).
std::unique_ptr<CLI::App> define_cli();

// args[0] is the program name.
ParseOutcome parse(const std::vector<std::string>& args);

}  // namespace norv::cli::app
