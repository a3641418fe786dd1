// The parsed command line: the global options and one typed value per top-level command.
// Process entry parses the arguments with `parse` and hands the `Cli` record to dispatch;
// handlers read only these values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace norv::cli::app {

// Records of the 27 top-level commands, in the order of the grammar. (Provisional: the payloads
// other than open/shot/bootstrap are filled in with the full grammar.)
struct AuthCommand {};
struct NoteCommand {};
struct PropCommand {};
struct SearchArgs {};
struct LinksArgs {};
struct TagsArgs {};
struct TreeArgs {};
struct SchemaArgs {};
struct CheckArgs {};
struct IndexArgs {};
struct QueryArgs {};
struct BaseArgs {};
struct SheetCommand {};
struct CanvasCommand {};
struct CalendarArgs {};
struct DailyArgs {};
struct RenderArgs {};
struct MapArgs {};
struct MigrateArgs {};
struct DesignCommand {};
struct SyncCommand {};
struct SpacesCommand {};
struct PublishCommand {};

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
