// Grammar and command values of the note, prop, sheet, canvas and design trees. Each add_*
// appends its subcommands to the group it is given; each read_* turns the parsed group into
// the command value its handler receives.
#pragma once


#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/app/lists.hpp"

// The grammar library is declared here only: its header defines objects every including source
// constructs on start-up, and most of the sources that read these values never touch it.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace norv::cli::app {

namespace note {
// An unset range means the option was not given, a state that an empty string would not show by
// itself.
struct ReadArgs {
  std::string path;
  std::optional<std::string> range;
  bool operator==(const ReadArgs&) const = default;
};
// Holds at most one Unicode code point; char32_t fits any code point whole, where a char would
// hold only one byte of its UTF-8 form.
struct BatchFlag {
  std::optional<char32_t> batch;
  bool operator==(const BatchFlag&) const = default;
};
// The type puts no limit on how path, content and stdin_ combine, so a rule between them has to be
// enforced before a handler receives the value.
struct WriteArgs {
  std::optional<std::string> path;
  std::optional<std::string> content;
  // The trailing underscore is needed because the C standard library defines stdin as a macro,
  // which could rewrite a member of that name.
  bool stdin_ = false;  // id "stdin"
  std::optional<std::string> if_match;
  BatchFlag batch;
  bool operator==(const WriteArgs&) const = default;
};
// The three texts are plain strings, so an argument that was left out looks the same as an empty
// one here; absence has to be caught earlier.
struct PatchArgs {
  std::string path;
  std::string find;
  std::string replace;
  bool all = false;
  std::optional<std::string> if_match;
  bool operator==(const PatchArgs&) const = default;
};
struct NewArgs {
  std::string path;
  std::optional<std::string> title;
  // template is a keyword, hence the underscore.
  std::optional<std::string> template_;  // id "template"
  // Needs no optional: without any props the vector is simply empty.
  std::vector<std::string> props;
  std::optional<std::string> prop_type;
  bool operator==(const NewArgs&) const = default;
};
struct MoveArgs {
  std::string from;
  std::string to;
  std::optional<std::string> if_match;
  bool operator==(const MoveArgs&) const = default;
};
struct RmArgs {
  std::string path;
  std::optional<std::string> if_match;
  bool operator==(const RmArgs&) const = default;
};
}  // namespace note

// Holds exactly one subcommand's arguments. A default-constructed value holds ReadArgs, the first
// alternative, so reordering the list changes the default. Two commands are equal only if they
// hold the same alternative with equal fields.
struct NoteCommand {
  std::variant<note::ReadArgs, note::WriteArgs, note::PatchArgs, note::NewArgs, note::MoveArgs, note::RmArgs> sub;
  bool operator==(const NoteCommand&) const = default;
};

namespace prop {
struct GetArgs {
  std::string path;
  std::optional<std::string> key;
  bool operator==(const GetArgs&) const = default;
};
struct SetArgs {
  std::string path;
  std::string assignment;
  std::optional<std::string> prop_type;
  std::optional<std::string> if_match;
  bool operator==(const SetArgs&) const = default;
};
// Distinct from note::RmArgs in spite of the shared name: this one also carries a key. Keep the
// namespace when naming either type.
struct RmArgs {
  std::string path;
  std::string key;
  std::optional<std::string> if_match;
  bool operator==(const RmArgs&) const = default;
};
struct ListArgs {
  std::string path;
  bool operator==(const ListArgs&) const = default;
};
struct ValuesArgs {
  std::string key;
  bool operator==(const ValuesArgs&) const = default;
};
struct RenameArgs {
  std::string old;
  // new is a keyword, hence the underscore.
  std::string new_;  // id "new"
  bool dry_run = false;
  bool operator==(const RenameArgs&) const = default;
};
}  // namespace prop

struct PropCommand {
  std::variant<prop::GetArgs, prop::SetArgs, prop::RmArgs, prop::ListArgs, prop::ValuesArgs, prop::RenameArgs> sub;
  bool operator==(const PropCommand&) const = default;
};

namespace design {
// Carries no data, but still needs its own type so that the variant can tell which subcommand was
// chosen. Two values of it always compare equal.
struct List {
  bool operator==(const List&) const = default;
};
struct Render {
  std::string tag;
  bool operator==(const Render&) const = default;
};
struct Systems {
  bool operator==(const Systems&) const = default;
};
struct System {
  std::optional<std::string> path;
  bool operator==(const System&) const = default;
};
struct New {
  std::string name;
  std::optional<std::string> from;
  bool operator==(const New&) const = default;
};
// Keeps an absent name apart from an explicit none: name unset with none false is a different
// value from name unset with none true.
struct Use {
  std::optional<std::string> name;
  bool none = false;
  std::optional<std::string> folder;
  bool operator==(const Use&) const = default;
};
}  // namespace design

struct DesignCommand {
  std::variant<design::List, design::Render, design::Systems, design::System, design::New, design::Use> sub;
  bool operator==(const DesignCommand&) const = default;
};

// The row or column to insert or delete in a sheet.
struct StructuralArgs {
  std::string path;
  // Both row and col are optional, so the type can also hold neither or both; nothing in it
  // enforces a choice of one.
  std::optional<uint64_t> row;
  std::optional<std::string> col;
  std::optional<std::string> tab;
  std::optional<std::string> if_match;
  bool operator==(const StructuralArgs&) const = default;
};

namespace sheet {
struct ShowArgs {
  std::string path;
  std::optional<std::string> tab;
  std::optional<std::string> range;
  // Starts at table, so a reader of this struct finds a format without testing for absence.
  SheetShowFormat format = SheetShowFormat::table;
  bool operator==(const ShowArgs&) const = default;
};
struct GetArgs {
  std::string path;
  std::string cell;
  std::optional<std::string> tab;
  bool operator==(const GetArgs&) const = default;
};
struct SetArgs {
  std::string path;
  std::string cell;
  std::string value;
  std::optional<std::string> tab;
  std::optional<std::string> if_match;
  bool text = false;
  bool operator==(const SetArgs&) const = default;
};
// Wraps the shared arguments in a type of its own. If SheetCommand listed StructuralArgs twice,
// insert and delete could be told apart only by index, and std::get by type would not compile.
struct Insert {
  StructuralArgs args;
  bool operator==(const Insert&) const = default;
};
struct Delete {
  StructuralArgs args;
  bool operator==(const Delete&) const = default;
};
struct ConvertArgs {
  std::string path;
  bool force = false;
  bool operator==(const ConvertArgs&) const = default;
};
struct ExportArgs {
  std::string path;
  std::optional<std::string> tab;
  SheetExportFormat format = SheetExportFormat::csv;
  std::optional<std::string> out;
  bool operator==(const ExportArgs&) const = default;
};
}  // namespace sheet

struct SheetCommand {
  std::variant<sheet::ShowArgs, sheet::GetArgs, sheet::SetArgs, sheet::Insert, sheet::Delete, sheet::ConvertArgs,
               sheet::ExportArgs>
      sub;
  bool operator==(const SheetCommand&) const = default;
};

namespace canvas {
struct ReadArgs {
  std::string path;
  CanvasReadFormat format = CanvasReadFormat::outline;
  // The optional keeps "not given" apart from "given but empty", which a bare vector could not do.
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> region;
  bool ink = false;
  bool operator==(const ReadArgs&) const = default;
};
struct ApplyArgs {
  std::string path;
  std::optional<std::string> if_match;
  // The command-line checker takes a lone "-" as an ordinary value, not as an option, so this
  // default can also be typed out.
  std::string ops = "-";
  bool operator==(const ApplyArgs&) const = default;
};
struct LayoutArgs {
  std::string path;
  LayoutAlgo algo = LayoutAlgo::tree;
  std::optional<std::string> root;
  // Unlike algo, direction has no default here; a handler sees whether the user chose one.
  std::optional<LayoutDirection> direction;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> if_match;
  bool operator==(const LayoutArgs&) const = default;
};
struct NewArgs {
  std::string path;
  std::optional<std::string> from_note;
  // Holds 0 to 255 only. A larger number must be refused before it is stored, since converting 256
  // to this type would give 0.
  std::optional<uint8_t> depth;
  std::optional<std::string> from_glob;
  // A plain string, whereas the other if_match fields are optional: this one has no separate state
  // for "not given".
  std::string if_match;
  bool operator==(const NewArgs&) const = default;
};
struct Schema {
  bool operator==(const Schema&) const = default;
};
struct ToNoteArgs {
  std::string path;
  std::optional<std::string> out;
  bool operator==(const ToNoteArgs&) const = default;
};
struct ExportArgs {
  std::string path;
  // Always present as a string, unlike the optional out of ToNoteArgs, so a missing output has to
  // be refused before this is filled.
  std::string out;
  bool operator==(const ExportArgs&) const = default;
};
}  // namespace canvas

struct CanvasCommand {
  std::variant<canvas::ReadArgs, canvas::ApplyArgs, canvas::LayoutArgs, canvas::NewArgs, canvas::Schema,
               canvas::ToNoteArgs, canvas::ExportArgs>
      sub;
  bool operator==(const CanvasCommand&) const = default;
};

// Subcommand trees; each takes the group created by the top level and returns it.
CLI::App* add_note_subcommands(CLI::App& note);
CLI::App* add_prop_subcommands(CLI::App& prop);
CLI::App* add_sheet_subcommands(CLI::App& sheet);
CLI::App* add_canvas_subcommands(CLI::App& canvas);
CLI::App* add_design_subcommands(CLI::App& design);
// The arguments of sheet insert and delete.
CLI::App* add_structural_args(CLI::App& cmd);

// Readers of the parsed groups; they throw ArgsReadError.
NoteCommand read_note(const CLI::App& note);
PropCommand read_prop(const CLI::App& prop);
SheetCommand read_sheet(const CLI::App& sheet);
CanvasCommand read_canvas(const CLI::App& canvas);
DesignCommand read_design(const CLI::App& design);
// Serves insert and delete alike and returns the bare arguments; the caller must wrap them in
// sheet::Insert or sheet::Delete to keep the two apart.
StructuralArgs read_structural(const CLI::App& cmd);

}  // namespace norv::cli::app
