// Grammar and command values of the note, prop, sheet, canvas and design trees (see file_trees.hpp).
#include "cli/app/file_trees.hpp"

#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::app {

namespace {

// Declares the subcommands of five command groups and turns each parsed group into its typed
// command. The two halves meet only through strings: a subcommand name given to add_command must
// be the name of a row in the matching read_* function, and an argument's id must be the id its
// field() names. The compiler checks neither, so a rename has to be made on both sides. Rules
// between arguments, such as conflicts, requirements, ranges and defaults, are set in the add_*
// half, and the readers rely on them having been applied during parsing.
constexpr const char* kIfMatchWrite = "Expected current content hash; a mismatch exits 4 without writing";

// The grammar has already checked the value is one scalar of valid UTF-8.
char32_t first_scalar(const std::string& s) {
  // Only the scalar starting at byte 0 is taken, and the decoder's return value is ignored because
  // the input was checked earlier. For example, "-" gives U+002D, and the two bytes C3 A9 give
  // U+00E9.
  uint32_t cp = 0;
  norv::text::decode_utf8(s, 0, cp);
  return cp;
}

}  // namespace

// ---- note ----

CLI::App* add_note_subcommands(CLI::App& note) {
  CLI::App* read = add_command(note, "read", "Print a note's bytes, or a byte range of them");
  add_positional(*read, "path", "PATH", "Note path: absolute, vault-relative, or relative to the current directory", true);
  // No kind is attached, so the range travels as raw text and the record keeps it unsplit.
  add_value(*read, "range", "START:END", "Byte range `START:END`, end-exclusive; either side may be empty");

  CLI::App* write = add_command(note, "write", "Replace a note's whole contents");
  add_positional(*write, "path", "PATH", "Note path; omit only with `--batch -`", false);
  // The option pointers are kept because conflicts() below needs both of them.
  CLI::Option* content = add_value(*write, "content", "CONTENT", "New contents");
  CLI::Option* stdin_flag = add_flag(*write, "stdin", "Read the new contents from stdin");
  // The new contents may come from one source only. Giving neither still parses: content is then
  // empty and stdin_ false.
  conflicts(content, stdin_flag);
  add_value(*write, "if_match", "HASH", kIfMatchWrite);
  // kind_char is what lets first_scalar decode this value without checking it again; dropping it
  // would break that precondition.
  kind_char(add_value(*write, "batch", "-",
                      "Read NDJSON operations from stdin and apply them in order; the first failure stops the "
                      "batch, keeping the operations applied before it"));

  CLI::App* patch = add_command(note, "patch", "Replace a literal string inside a note");
  add_positional(*patch, "path", "PATH", "", true);
  // Required although it is a flag: naming both texts keeps find and replace from being swapped by
  // position.
  add_value(*patch, "find", "FIND", "Literal text to replace — not a regex")->required();
  add_value(*patch, "replace", "REPLACE", "Literal replacement text")->required();
  add_flag(*patch, "all", "Replace every occurrence instead of refusing an ambiguous match");
  add_value(*patch, "if_match", "HASH", kIfMatchWrite);

  CLI::App* nw = add_command(note, "new", "Create a note, refusing to overwrite one");
  add_positional(*nw, "path", "PATH", "", true);
  add_value(*nw, "title", "TITLE", "Inserted as the note's first body heading");
  add_value(*nw, "template", "TEMPLATE", "Template name, resolved inside the vault's templates folder");
  // The user types --prop, but the values are stored under the id "props", which is the id
  // read_note asks for.
  with_id(add_repeatable(*nw, "prop", "KEY=VALUE", "Frontmatter property as `key=value`; repeatable"), "props");
  // The flag is --type while the id is "prop_type", the same id that prop set uses for its own
  // --type.
  with_id(add_value(*nw, "type", "TYPE", "Force the type of the *next* `--prop`s; see `norv prop set --type`"),
          "prop_type");

  CLI::App* mv = add_command(note, "move", "Move or rename a note, keeping its identity");
  add_positional(*mv, "from", "FROM", "", true);
  add_positional(*mv, "to", "TO", "", true);
  add_value(*mv, "if_match", "HASH", "Expected current content hash of the source");

  CLI::App* rm = add_command(note, "rm", "Move a note to the vault's trash");
  add_positional(*rm, "path", "PATH", "", true);
  add_value(*rm, "if_match", "HASH", "Expected current content hash");
  return &note;
}

// The using-directive stays inside the function because the namespaces share names: prop and note
// both have RmArgs, and canvas and note both have ReadArgs and NewArgs. At file scope those names
// would be ambiguous.
NoteCommand read_note(const CLI::App& group) {
  using namespace note;
  // A custom step alongside the field() readers, since the text has to become a char32_t and land
  // one level down, in BatchFlag. It has the same shape as they do: the record to fill, then the
  // parsed subcommand.
  auto batch = [](WriteArgs& a, const CLI::App& m) {
    // Without --batch nothing is assigned and the member stays empty, so an ordinary write can be
    // told from a batch.
    if (auto b = read_opt_text(m, "batch")) a.batch.batch = first_scalar(*b);
  };
  // Each row pairs a subcommand name with the reader that builds its record; the row for the
  // chosen subcommand supplies the variant's value.
  return read_chosen<NoteCommand>(
      group,
      {{"read", fields<ReadArgs>(field("path", &ReadArgs::path), field("range", &ReadArgs::range))},
       {"write", fields<WriteArgs>(field("path", &WriteArgs::path), field("content", &WriteArgs::content),
                                   field("stdin", &WriteArgs::stdin_), field("if_match", &WriteArgs::if_match), batch)},
       {"patch", fields<PatchArgs>(field("path", &PatchArgs::path), field("find", &PatchArgs::find),
                                   field("replace", &PatchArgs::replace), field("all", &PatchArgs::all),
                                   field("if_match", &PatchArgs::if_match))},
       {"new", fields<NewArgs>(field("path", &NewArgs::path), field("title", &NewArgs::title),
                               field("template", &NewArgs::template_), field("props", &NewArgs::props),
                               field("prop_type", &NewArgs::prop_type))},
       {"move", fields<MoveArgs>(field("from", &MoveArgs::from), field("to", &MoveArgs::to),
                                 field("if_match", &MoveArgs::if_match))},
       {"rm", fields<RmArgs>(field("path", &RmArgs::path), field("if_match", &RmArgs::if_match))}});
}

// ---- prop ----

CLI::App* add_prop_subcommands(CLI::App& prop) {
  CLI::App* get = add_command(prop, "get", "Print one property, or every property when no key is given");
  add_positional(*get, "path", "PATH", "Note path: absolute, vault-relative, or relative to the current directory", true);
  // Not required, so GetArgs::key is empty when the user wants every property; it must follow
  // path, as positionals are filled in order.
  add_positional(*get, "key", "KEY", "Property key; omit to print every property", false);

  CLI::App* set = add_command(prop, "set", "Set a property from a `key=value` assignment");
  add_positional(*set, "path", "PATH", "", true);
  // The assignment is kept whole in the record, and nothing here splits it. Under the rule in the
  // help text, `expr=a=b` means key `expr` with value `a=b`.
  add_positional(*set, "assignment", "ASSIGNMENT", "`key=value`; the first `=` splits, so a value may contain more", true);
  with_id(add_value(*set, "type", "TYPE", "Force a property type instead of inferring one"), "prop_type");
  add_value(*set, "if_match", "HASH", kIfMatchWrite);

  CLI::App* rm = add_command(prop, "rm", "Remove a property");
  add_positional(*rm, "path", "PATH", "", true);
  add_positional(*rm, "key", "KEY", "", true);
  add_value(*rm, "if_match", "HASH", kIfMatchWrite);

  CLI::App* list = add_command(prop, "list", "Every property with its declared or inferred type");
  add_positional(*list, "path", "PATH", "", true);

  CLI::App* values = add_command(prop, "values", "What the vault already does with one key: values, counts, example notes");
  add_positional(*values, "key", "KEY", "Property key, e.g. `type`", true);

  CLI::App* rename = add_command(prop, "rename", "Rename a key across every note that carries it");
  add_positional(*rename, "old", "OLD", "The key as it is written today", true);
  // The id "new" is a C++ keyword, so it is read into the member new_.
  add_positional(*rename, "new", "NEW", "The key to move every value to", true);
  add_flag(*rename, "dry_run", "Name every note that would change, and write nothing");
  return &prop;
}

// The `type` flag of prop set is looked up as "prop_type", the id set by with_id, and not by the
// name the user types.
PropCommand read_prop(const CLI::App& group) {
  using namespace prop;
  return read_chosen<PropCommand>(
      group,
      {{"get", fields<GetArgs>(field("path", &GetArgs::path), field("key", &GetArgs::key))},
       {"set", fields<SetArgs>(field("path", &SetArgs::path), field("assignment", &SetArgs::assignment),
                               field("prop_type", &SetArgs::prop_type), field("if_match", &SetArgs::if_match))},
       {"rm", fields<RmArgs>(field("path", &RmArgs::path), field("key", &RmArgs::key),
                             field("if_match", &RmArgs::if_match))},
       {"list", fields<ListArgs>(field("path", &ListArgs::path))},
       {"values", fields<ValuesArgs>(field("key", &ValuesArgs::key))},
       {"rename", fields<RenameArgs>(field("old", &RenameArgs::old), field("new", &RenameArgs::new_),
                                     field("dry_run", &RenameArgs::dry_run))}});
}

// ---- design ----

CLI::App* add_design_subcommands(CLI::App& design) {
  add_command(design, "list", "Every component in design/components/, with the slots it accepts");
  CLI::App* render = add_command(design, "render", "Print one component's HTML");
  add_positional(*render, "tag", "TAG", "Custom element tag, e.g. norv-callout", true);
  add_command(design, "systems", "Every design system in the vault, and what each applies to");
  CLI::App* system = add_command(design, "system", "The design system that applies to a folder or a file");
  // Left optional with no default in the grammar, because the fallback depends on where the
  // command is run; System::path is then empty.
  add_positional(*system, "path", "PATH",
                 "Folder or file; a file resolves to its folder. Defaults to the current directory, or the vault "
                 "root from outside the vault",
                 false);
  CLI::App* nw =
      add_command(design, "new", "Scaffold design/systems/<name>/ with system.css, system.js and GUIDELINES.md");
  add_positional(*nw, "name", "NAME", "Folder name, which is also the display name", true);
  add_value(*nw, "from", "EXISTING", "Copy an existing system's three files instead of the templates");
  // The text before the blank line is the short summary and the rest is the long form, the layout
  // CommandDef::summary also describes. The long part states a rule to keep: this command assigns
  // folders and leaves the vault default alone.
  CLI::App* use = add_command(
      design, "use",
      "Assign a design system to a folder, in .norv/explorer.json\n\nThis never sets the vault default. "
      "`.norv/preferences.json` belongs to the app's main process, which holds a pending in-memory copy behind a "
      "flush timer, so a write from here during a live session is clobbered the next time the app flushes. The "
      "vault default is a Settings or onboarding choice.");
  CLI::Option* name = add_positional(*use, "name", "NAME", "System name, as listed by `norv design systems`", false);
  CLI::Option* none = add_flag(*use, "none", "Remove the folder's own assignment so it inherits again");
  // Together with the conflict below, this makes the choice exactly one of two. `use` alone fails
  // here, `use plain --none` fails on the conflict, while `use plain` and `use --none` both parse.
  required_unless(name, none);
  conflicts(none, name);
  add_value(*use, "folder", "PATH", "Folder to assign; defaults to the current directory");
  return &design;
}

// list and systems take no arguments, so their readers have no fields and yield an empty record
// that only marks the choice.
DesignCommand read_design(const CLI::App& group) {
  using namespace design;
  return read_chosen<DesignCommand>(
      group, {{"list", fields<List>()},
              {"render", fields<Render>(field("tag", &Render::tag))},
              {"systems", fields<Systems>()},
              {"system", fields<System>(field("path", &System::path))},
              {"new", fields<New>(field("name", &New::name), field("from", &New::from))},
              {"use", fields<Use>(field("name", &Use::name), field("none", &Use::none), field("folder", &Use::folder))}});
}

// ---- sheet ----

CLI::App* add_structural_args(CLI::App& cmd) {
  add_positional(cmd, "path", "PATH", "", true);
  // kind_whole hands back the option it is given, so the same pointer can be used in the conflict
  // below. The value is read into a uint64_t, and the 1-based number is stored as typed, without
  // shifting to zero.
  CLI::Option* row = kind_whole(add_value(cmd, "row", "ROW", "1-based row number"));
  CLI::Option* col = add_value(cmd, "col", "COL", "Column letter, `B`");
  // One call changes either a row or a column. The rule does not demand one of them, so a command
  // with neither also parses.
  conflicts(row, col);
  add_value(cmd, "tab", "TAB", "");
  add_value(cmd, "if_match", "HASH", "");
  return &cmd;
}

// fields() builds a reader, which the other functions hand to read_chosen; here it is called at
// once on the parsed command, because the result goes inside Insert or Delete. The ids must match
// those in add_structural_args.
StructuralArgs read_structural(const CLI::App& m) {
  using A = StructuralArgs;
  return fields<A>(field("path", &A::path), field("row", &A::row), field("col", &A::col), field("tab", &A::tab),
                   field("if_match", &A::if_match))(m);
}

CLI::App* add_sheet_subcommands(CLI::App& sheet) {
  CLI::App* show = add_command(sheet, "show", "Print a sheet, or a range of it");
  add_positional(*show, "path", "PATH", "Sheet path: absolute, vault-relative, or relative to the current directory", true);
  add_value(*show, "tab", "TAB", "Worksheet name; defaults to the first");
  add_value(*show, "range", "RANGE", "`A1:D20`, or `A1` for one cell. Defaults to the whole used range");
  // The accepted words come from the enum's own name list, so a new SheetShowFormat value needs no
  // change here. The default is stated twice, here and in ShowArgs::format; change both together.
  default_text(kind_one_of(add_value(*show, "format", "FORMAT", ""), value_names<SheetShowFormat>()),
               default_name<SheetShowFormat::table>());

  CLI::App* get = add_command(sheet, "get", "Print one cell's raw text and computed value");
  add_positional(*get, "path", "PATH", "", true);
  add_positional(*get, "cell", "CELL", "Cell reference, `B12`", true);
  add_value(*get, "tab", "TAB", "");

  CLI::App* set = add_command(sheet, "set", "Write one cell");
  add_positional(*set, "path", "PATH", "", true);
  add_positional(*set, "cell", "CELL", "Cell reference, `B12`", true);
  add_positional(*set, "value", "VALUE",
                 "The new text. A leading `=` makes it a formula; in a workbook a leading `'` keeps the rest text "
                 "(`'0597` stays the text 0597, as `sheet get` shows it)",
                 true);
  add_value(*set, "tab", "TAB", "");
  add_value(*set, "if_match", "HASH", kIfMatchWrite);
  add_flag(*set, "text", "Store VALUE as text, as it is, even when it looks like a number or a formula");

  // Both commands get their arguments from one function, so insert and delete cannot drift apart
  // in what they accept.
  add_structural_args(*add_command(sheet, "insert", "Insert a row or a column"));
  add_structural_args(*add_command(sheet, "delete", "Delete a row or a column"));

  CLI::App* convert = add_command(sheet, "convert", "Split a workbook into one .csv per worksheet");
  add_positional(*convert, "path", "PATH", "", true);
  add_flag(*convert, "force", "Overwrite sheets already at the target paths");

  CLI::App* exp = add_command(sheet, "export", "Write a sheet out in another format");
  add_positional(*exp, "path", "PATH", "", true);
  add_value(*exp, "tab", "TAB", "");
  // Required and without a default, unlike the format of `show`; the csv initializer in ExportArgs
  // does not make the flag optional.
  kind_one_of(add_value(*exp, "format", "FORMAT", ""), value_names<SheetExportFormat>())->required();
  // The need for --out with `xlsx` is only stated in the help; the grammar accepts its absence
  // with every format, and ExportArgs::out is then empty.
  add_value(*exp, "out", "OUT", "Write here instead of to stdout. Required for `xlsx`");
  return &sheet;
}

SheetCommand read_sheet(const CLI::App& group) {
  using namespace sheet;
  // Generic so that one lambda serves both Insert and Delete, which each have an `args` member of
  // the same type.
  auto structural = [](auto& a, const CLI::App& m) { a.args = read_structural(m); };
  return read_chosen<SheetCommand>(
      group,
      {{"show", fields<ShowArgs>(field("path", &ShowArgs::path), field("tab", &ShowArgs::tab),
                                 field("range", &ShowArgs::range), field("format", &ShowArgs::format))},
       {"get", fields<GetArgs>(field("path", &GetArgs::path), field("cell", &GetArgs::cell), field("tab", &GetArgs::tab))},
       {"set", fields<SetArgs>(field("path", &SetArgs::path), field("cell", &SetArgs::cell),
                               field("value", &SetArgs::value), field("tab", &SetArgs::tab),
                               field("if_match", &SetArgs::if_match), field("text", &SetArgs::text))},
       {"insert", fields<Insert>(structural)},
       {"delete", fields<Delete>(structural)},
       {"convert", fields<ConvertArgs>(field("path", &ConvertArgs::path), field("force", &ConvertArgs::force))},
       {"export", fields<ExportArgs>(field("path", &ExportArgs::path), field("tab", &ExportArgs::tab),
                                     field("format", &ExportArgs::format), field("out", &ExportArgs::out))}});
}

// ---- canvas ----

CLI::App* add_canvas_subcommands(CLI::App& canvas) {
  CLI::App* read =
      add_command(canvas, "read", "Print a board as an outline, its JSON or a mermaid flowchart, with its hash");
  add_positional(*read, "path", "PATH", "Board path, vault-relative or absolute", true);
  default_text(kind_one_of(add_value(*read, "format", "FORMAT", ""), value_names<CanvasReadFormat>()),
               default_name<CanvasReadFormat::outline>());
  // The comma is the separator within one value, so `--ids a,b` gives the two ids a and b. When
  // the flag is absent the optional stays empty, which is different from a list with no ids.
  add_repeatable(*read, "ids", "ID,...", "Only these nodes (with the edges touching them), edges and strokes", ',');
  // Stored as text: no kind checks here that there are four numbers.
  add_value(*read, "region", "X,Y,W,H", "Only what meets this rectangle, in board coordinates");
  add_flag(*read, "ink", "Keep ink point streams in `--format json`; by default each is a point count");

  CLI::App* apply = add_command(canvas, "apply", "Apply ops (a JSON array, or one op per line) to a board as one write");
  add_positional(*apply, "path", "PATH", "", true);
  add_value(*apply, "if_match", "HASH", "The hash you read; a mismatch exits 4 and writes nothing");
  // The same "-" is the initializer of ApplyArgs::ops, so a record built without the parser also
  // means stdin.
  default_text(add_value(*apply, "ops", "FILE|-", "A file holding the ops, or - for stdin"), "-");

  CLI::App* layout = add_command(canvas, "layout", "Arrange a board, or some of it, as a tree, a layered graph or a grid");
  add_positional(*layout, "path", "PATH", "", true);
  kind_one_of(add_value(*layout, "algo", "ALGO", ""), value_names<LayoutAlgo>())->required();
  add_value(*layout, "root", "ID", "The tree's root; defaults to a selected node nothing points at");
  // Neither required nor given a default, so LayoutArgs::direction can be empty and the handler
  // can tell that the user made no choice.
  kind_one_of(add_value(*layout, "direction", "DIRECTION", ""), value_names<LayoutDirection>());
  add_repeatable(*layout, "ids", "ID,...", "Move only these nodes", ',');
  add_value(*layout, "if_match", "HASH", "");

  CLI::App* nw = add_command(canvas, "new", "Create a board: empty, a note's link neighbourhood, or a glob's files");
  add_positional(*nw, "path", "PATH", "", true);
  CLI::Option* from_note =
      add_value(*nw, "from_note", "NOTE", "Map this note's links and backlinks as file cards, laid out as a tree");
  // The range 1 to 2 also protects the narrowing in read_canvas, where the value is cast to
  // uint8_t. If the upper limit is ever raised, it must stay at or below 255.
  CLI::Option* depth = kind_range(add_value(*nw, "depth", "DEPTH", "Hops out from --from-note: 1 or 2"), 1, 2);
  CLI::Option* from_glob = add_value(*nw, "from_glob", "GLOB",
                                     "Every matching file as a card in a grid (`*` stays in a folder, `**` crosses)");
  // A board is filled from one source at most; giving neither is allowed and is the empty-board
  // case.
  conflicts(from_note, from_glob);
  // Depth counts hops from a note, so it needs --from-note. With the conflict above, this also
  // rules out --depth together with --from-glob.
  requires_arg(depth, from_note);
  default_text(
      add_value(*nw, "if_match", "HASH", "Expected current hash; the default \"\" creates only where nothing exists"),
      "");

  add_command(canvas, "schema", "Print the format guide: node types, styling and every op");

  CLI::App* to_note = add_command(canvas, "to-note", "Write a board out as a note, in reading order");
  add_positional(*to_note, "path", "PATH", "", true);
  add_value(*to_note, "out", "FILE", "Write the note here (it must not exist yet) instead of to stdout");

  CLI::App* exp = add_command(canvas, "export", "Export a board as an SVG, or as a PNG through the running app");
  add_positional(*exp, "path", "PATH", "", true);
  // Required, unlike --out of to-note, so ExportArgs::out is a plain string. No kind is attached,
  // so the extension is not checked by the grammar.
  add_value(*exp, "out", "FILE", "`.svg` (written here) or `.png` (drawn by the running app, inside the vault)")
      ->required();
  return &canvas;
}

CanvasCommand read_canvas(const CLI::App& group) {
  using namespace canvas;
  // Reads the number as 64 bits and narrows it to the record's uint8_t. `--depth 2` is stored as
  // 2; without the range set in the grammar, 257 would wrap to 1.
  auto depth = [](NewArgs& a, const CLI::App& m) {
    if (auto d = read_opt_u64(m, "depth")) a.depth = static_cast<uint8_t>(*d);
  };
  // Rows use the subcommand's name exactly as declared, hyphen included ("to-note"), while
  // argument ids use underscores ("from_note", "if_match"). The depth step can stand anywhere
  // among the fields of "new", since each one writes a different member.
  return read_chosen<CanvasCommand>(
      group,
      {{"read", fields<ReadArgs>(field("path", &ReadArgs::path), field("format", &ReadArgs::format),
                                 field("ids", &ReadArgs::ids), field("region", &ReadArgs::region),
                                 field("ink", &ReadArgs::ink))},
       {"apply", fields<ApplyArgs>(field("path", &ApplyArgs::path), field("if_match", &ApplyArgs::if_match),
                                   field("ops", &ApplyArgs::ops))},
       {"layout", fields<LayoutArgs>(field("path", &LayoutArgs::path), field("algo", &LayoutArgs::algo),
                                     field("root", &LayoutArgs::root), field("direction", &LayoutArgs::direction),
                                     field("ids", &LayoutArgs::ids), field("if_match", &LayoutArgs::if_match))},
       {"new", fields<NewArgs>(field("path", &NewArgs::path), field("from_note", &NewArgs::from_note), depth,
                               field("from_glob", &NewArgs::from_glob), field("if_match", &NewArgs::if_match))},
       {"schema", fields<Schema>()},
       {"to-note", fields<ToNoteArgs>(field("path", &ToNoteArgs::path), field("out", &ToNoteArgs::out))},
       {"export", fields<ExportArgs>(field("path", &ExportArgs::path), field("out", &ExportArgs::out))}});
}

}  // namespace norv::cli::app
