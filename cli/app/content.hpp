// Grammar and command values of the note, prop, sheet, canvas and design trees. Each add_*
// appends its subcommands to the group it is given; each read_* turns the parsed group into
// the command value its handler receives.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/app/lists.hpp"

namespace norv::cli::app {

namespace note {
// Plain records for what the user asked of the note, prop, design, sheet and canvas groups, with
// the functions that declare each group's grammar and read it back. An add_* function fills its
// group before parsing. Afterwards the matching read_* finds the chosen subcommand and returns a
// command whose variant `sub` holds that subcommand's arguments, so the type of the held
// alternative is itself the choice. An empty optional means the argument was not given, while a
// member with an initializer starts from that default.
struct ReadArgs {
  std::string path;
  std::optional<std::string> range;
};
struct BatchFlag {
  std::optional<char32_t> batch;
};
struct WriteArgs {
  // Optional because a batch run needs no single path. The grammar declares no rule tying it to
  // `batch`, so a record can arrive with both empty.
  std::optional<std::string> path;
  std::optional<std::string> content;
  // The underscore is needed because stdin is a macro in the C standard library; the grammar id
  // stays "stdin".
  bool stdin_ = false;  // id "stdin"
  std::optional<std::string> if_match;
  BatchFlag batch;
};
struct PatchArgs {
  std::string path;
  std::string find;
  std::string replace;
  bool all = false;
  std::optional<std::string> if_match;
};
struct NewArgs {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> template_;  // id "template"
  std::vector<std::string> props;
  std::optional<std::string> prop_type;
};
struct MoveArgs {
  std::string from;
  std::string to;
  std::optional<std::string> if_match;
};
struct RmArgs {
  std::string path;
  std::optional<std::string> if_match;
};
}  // namespace note

// The alternatives are in the same order as the subcommands in add_note_subcommands and the rows
// in read_note; keep the three lists in step.
struct NoteCommand {
  std::variant<note::ReadArgs, note::WriteArgs, note::PatchArgs, note::NewArgs, note::MoveArgs, note::RmArgs> sub;
};

namespace prop {
struct GetArgs {
  std::string path;
  std::optional<std::string> key;
};
struct SetArgs {
  std::string path;
  std::string assignment;
  std::optional<std::string> prop_type;
  std::optional<std::string> if_match;
};
struct RmArgs {
  std::string path;
  std::string key;
  std::optional<std::string> if_match;
};
struct ListArgs {
  std::string path;
};
struct ValuesArgs {
  std::string key;
};
struct RenameArgs {
  std::string old;
  std::string new_;  // id "new"
  bool dry_run = false;
};
}  // namespace prop

struct PropCommand {
  std::variant<prop::GetArgs, prop::SetArgs, prop::RmArgs, prop::ListArgs, prop::ValuesArgs, prop::RenameArgs> sub;
};

namespace design {
// Empty on purpose: `list` takes no arguments, and holding this type in the variant is all the
// information there is.
struct List {};
struct Render {
  std::string tag;
};
struct Systems {};
struct System {
  std::optional<std::string> path;
};
struct New {
  std::string name;
  std::optional<std::string> from;
};
// After a successful parse exactly one of `name` and `none` is given, by the pair of rules in
// add_design_subcommands.
struct Use {
  std::optional<std::string> name;
  bool none = false;
  std::optional<std::string> folder;
};
}  // namespace design

struct DesignCommand {
  std::variant<design::List, design::Render, design::Systems, design::System, design::New, design::Use> sub;
};

// The row or column to insert or delete in a sheet.
struct StructuralArgs {
  std::string path;
  // Row and col exclude each other in the grammar, but neither is required there, so both can be
  // empty.
  std::optional<uint64_t> row;
  std::optional<std::string> col;
  std::optional<std::string> tab;
  std::optional<std::string> if_match;
};

namespace sheet {
struct ShowArgs {
  std::string path;
  std::optional<std::string> tab;
  std::optional<std::string> range;
  SheetShowFormat format = SheetShowFormat::table;
};
struct GetArgs {
  std::string path;
  std::string cell;
  std::optional<std::string> tab;
};
struct SetArgs {
  std::string path;
  std::string cell;
  std::string value;
  std::optional<std::string> tab;
  std::optional<std::string> if_match;
};
// Insert and Delete wrap the same arguments in separate types, so the variant's alternative tells
// them apart; two bare StructuralArgs alternatives could not be told apart by type.
struct Insert {
  StructuralArgs args;
};
struct Delete {
  StructuralArgs args;
};
struct ConvertArgs {
  std::string path;
  bool force = false;
};
struct ExportArgs {
  std::string path;
  std::optional<std::string> tab;
  SheetExportFormat format = SheetExportFormat::csv;
  std::optional<std::string> out;
};
}  // namespace sheet

struct SheetCommand {
  std::variant<sheet::ShowArgs, sheet::GetArgs, sheet::SetArgs, sheet::Insert, sheet::Delete, sheet::ConvertArgs,
               sheet::ExportArgs>
      sub;
};

namespace canvas {
struct ReadArgs {
  std::string path;
  CanvasReadFormat format = CanvasReadFormat::outline;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> region;
  bool ink = false;
};
struct ApplyArgs {
  std::string path;
  std::optional<std::string> if_match;
  std::string ops = "-";
};
struct LayoutArgs {
  std::string path;
  // The grammar requires --algo, so a parsed command replaces this initializer; it matters only
  // for a record built by hand.
  LayoutAlgo algo = LayoutAlgo::tree;
  std::optional<std::string> root;
  std::optional<LayoutDirection> direction;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> if_match;
};
struct NewArgs {
  std::string path;
  std::optional<std::string> from_note;
  std::optional<uint8_t> depth;
  std::optional<std::string> from_glob;
  // Not optional, unlike the other if_match members: the grammar gives this flag a default, so
  // there is a value even when the user leaves it out.
  std::string if_match;
};
struct Schema {};
struct ToNoteArgs {
  std::string path;
  std::optional<std::string> out;
};
struct ExportArgs {
  std::string path;
  std::string out;
};
}  // namespace canvas

struct CanvasCommand {
  std::variant<canvas::ReadArgs, canvas::ApplyArgs, canvas::LayoutArgs, canvas::NewArgs, canvas::Schema,
               canvas::ToNoteArgs, canvas::ExportArgs>
      sub;
};

// Subcommand trees; each takes the group created by the top level and returns it.
CLI::App* add_note_subcommands(CLI::App& note);
CLI::App* add_prop_subcommands(CLI::App& prop);
CLI::App* add_sheet_subcommands(CLI::App& sheet);
CLI::App* add_canvas_subcommands(CLI::App& canvas);
CLI::App* add_design_subcommands(CLI::App& design);
// The arguments of sheet insert and delete.
CLI::App* add_structural_args(CLI::App& cmd);

// Readers of the parsed groups; they throw ReadError.
NoteCommand read_note(const CLI::App& note);
PropCommand read_prop(const CLI::App& prop);
SheetCommand read_sheet(const CLI::App& sheet);
CanvasCommand read_canvas(const CLI::App& canvas);
DesignCommand read_design(const CLI::App& design);
// Takes the insert or delete command itself, not the sheet group that read_sheet takes.
StructuralArgs read_structural(const CLI::App& cmd);

}  // namespace norv::cli::app
