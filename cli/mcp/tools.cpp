// The table of the MCP server's tools with their input schemas, built once and looked up by exact name.
#include "cli/mcp/tools.hpp"

#include <mutex>
#include <string>

#include "cli/mcp/call.hpp"
#include "core/search/grammar.hpp"

namespace norv::cli::mcp {

// Builds the input schema that a tool row stores and the listing sends. It takes the finished
// property object by value, so a temporary from props() can be moved in without a copy, while the
// required names are only read. The two arguments are not checked against each other, so each
// required name has to be spelled exactly as a key of properties. A name that is required but not
// declared would make the tool uncallable under its own schema, because the same object also
// forbids undeclared arguments.
json::Value object_schema(json::Value properties, const std::vector<std::string_view>& required) {
  json::Value s = json::Value::object();
  // With this set to false, a validating client rejects an argument that properties does not list,
  // such as a misspelled "offest". The cost is that an argument newly read by a handler also has
  // to be added to its row's props() list, or such a client will refuse to send it.
  s["additionalProperties"] = false;
  s["properties"] = std::move(properties);
  // The array is written even when nothing is required, so every schema has the same four keys.
  // norv_tree passes {} and gets an empty list, which means path and depth may both be left out.
  json::Value req = json::Value::array();
  // The views are turned into owned strings here, so the schema does not depend on the caller's
  // vector, which is usually a temporary that dies at the end of the call. The order of the names
  // is kept.
  for (auto r : required) req.push_back(std::string(r));
  s["required"] = std::move(req);
  s["type"] = "object";
  return s;
}

namespace {

// One property schema, built member by member.
struct P {
  // Starts as an empty object rather than a null value, so a P that sets nothing still yields {},
  // a valid JSON Schema that accepts any value. Each method below adds a keyword to this same
  // object, and props() reads the result out of it.
  json::Value v = json::Value::object();
  // Either part can be left out. P("string") gives only a type, and P(nullptr, "String, number,
  // boolean or array"), used for the value argument of norv_prop_set, gives only a description.
  // The constructor is explicit, so a bare string in a property list does not compile as a schema
  // by accident.
  explicit P(const char* type = nullptr, const char* description = nullptr) {
    // A null type leaves the key out altogether. That is what lets one argument take several JSON
    // types: without a type keyword the schema places no limit on the kind of value, and the
    // description has to tell the caller what is accepted.
    if (type) v["type"] = type;
    if (description) v["description"] = description;
  }
  // The bound is inclusive, so min(1) accepts 1 and refuses 0, which suits the 1-based line and
  // row numbers, while the search offset uses min(0) because it counts from zero. Returning *this
  // lets calls be chained on a temporary. The reference is good only until the end of the full
  // expression, which is long enough for the property list to copy the object, so it must not be
  // kept in a reference variable.
  P& min(int64_t n) { v["minimum"] = n; return *this; }
  // Also inclusive: P("integer").min(16).max(4096) becomes {"type": "integer", "minimum": 16,
  // "maximum": 4096} and accepts both 16 and 4096. The two bounds are not compared with each
  // other, and they are only stated in the schema; no argument is tested here.
  P& max(int64_t n) { v["maximum"] = n; return *this; }
  // Limits the value itself to a fixed set. For the direction argument of norv_links,
  // P("string").one_of({"backlinks", "outgoing", "unresolved"}) gives a string type with those
  // three names as its enum. The names must match what the handler compares against, since the
  // schema is the caller's only list of the choices. The type is not set here, so it comes from
  // the constructor.
  P& one_of(std::initializer_list<const char*> names) {
    json::Value e = json::Value::array();
    for (auto n : names) e.push_back(n);
    // Assigning replaces an earlier enum instead of adding to it, so the whole set has to be given
    // in one call.
    v["enum"] = std::move(e);
    return *this;
  }
  // Describes the elements of an array by type alone. The property must itself be made with
  // P("array"), because the items keyword has no effect on a value that is not an array.
  // P("array").items("string") gives {"type": "array", "items": {"type": "string"}}, the shape
  // used for canvas node ids.
  P& items(const char* type) {
    json::Value i = json::Value::object();
    i["type"] = type;
    v["items"] = std::move(i);
    return *this;
  }
  // The array counterpart of one_of: the enum goes inside items, so it limits each element and not
  // the array as a whole. The sources argument of norv_calendar uses it, so ["events", "tasks"]
  // fits and ["events", "other"] does not. An empty array and a repeated name both still fit the
  // schema, so the handler is the one to decide what they mean.
  P& items_of(std::initializer_list<const char*> names) {
    json::Value i = json::Value::object();
    // Elements are fixed to strings here because the accepted names are strings, so the caller
    // gives no element type.
    i["type"] = "string";
    json::Value e = json::Value::array();
    for (auto n : names) e.push_back(n);
    i["enum"] = std::move(e);
    // This writes the same key as items(), so a property uses one of the two methods; if both were
    // chained, the later call would replace the earlier one.
    v["items"] = std::move(i);
    return *this;
  }
};

// Collects named property schemas into the object that object_schema() stores under properties.
// For norv_tree the list holds path and depth, and the result has "depth" mapped to {"description"
// left out, "type": "integer", "minimum": 1}. A name is a key here, so each one should appear once
// in a list. Whether an argument is required is not recorded here; that is the second argument of
// object_schema().
json::Value props(std::initializer_list<std::pair<const char*, P>> list) {
  json::Value o = json::Value::object();
  // Only the inner JSON value is kept and the P around it is dropped. The elements of an
  // initializer_list are const, so the value is copied and could not be moved out.
  for (const auto& [name, p] : list) o[name] = p.v;
  return o;
}

// For a tool whose capped result is continued or narrowed by passing one named argument again with
// another value: offset for norv_search, range for norv_sheet_read, depth for norv_tree. The name
// must be a property in the same row's input schema, otherwise the caller would be pointed at an
// argument the schema forbids. Pass a string literal, so the name stays valid for as long as the
// table does.
constexpr Paging arg(std::string_view a) { return Paging{Paging::Kind::Argument, a}; }
// The separate kind for a result that is paged by line number, used by norv_note_read, whose
// offset is a 1-based line. norv_search also has an argument called offset, but it starts at 0 and
// uses arg(), so the kind and not the name tells the two apart.
constexpr Paging lines(std::string_view a) { return Paging{Paging::Kind::Lines, a}; }

// The rows in listing order. A new tool is one row here and its handler, declared in call.hpp.
std::vector<ToolDef> build() {
  // The schema for tools that take no arguments at all, such as norv_tags and norv_map. It differs
  // from a row that passes props(...) with an empty required list: there the arguments are
  // optional, while here properties is empty too, so any argument is refused by a validating
  // client. It is const and each row that uses it gets its own copy.
  const json::Value none = object_schema(json::Value::object(), {});
  // The operators are listed from the query grammar's own table: the tool names every one it parses.
  using norv::search::grammar::operator_forms;
  // This string has to be static. ToolDef holds its description as a string_view, and the other
  // rows point at literals, which live for the whole program; a plain local string would be
  // destroyed when build() returns and leave the norv_search row with a dangling view. Any other
  // description that is assembled at run time needs the same treatment.
  static const std::string search_description =
      "Full-text search ranked by relevance (BM25) with byte-offset snippets. Supports quoted phrases, OR, -negation, "
      "( ) grouping, the " +
      operator_forms(false, " ") + " filters, the proximity scopes " + operator_forms(true, " ") + ", and /regex/.";
  // Designated initialisers must follow the declaration order in ToolDef, so a new row keeps the
  // sequence name, title, hints, paging, reads_index, run, description, input_schema. A row must
  // set run, because its default is a null pointer. Rows here are either read_only or destructive,
  // never both. Three of the writers leave idempotent out, norv_note_patch, norv_sheet_edit and
  // norv_canvas_apply, since repeating a call can change more: insert-row at 3 sent twice adds two
  // rows.
  return std::vector<ToolDef>{
      {.name = "norv_note_read",
       .title = "Read a note",
       .read_only = true,
       .idempotent = true,
       .paging = lines("offset"),
       .run = call::note_read,
       .description =
           "Read a note's raw source, frontmatter included. Use offset and limit (1-based lines) to page a large note.",
       .input_schema = object_schema(props({{"path", P("string", "Note path")},
                                            {"offset", P("integer", "First line, 1-based").min(1)},
                                            {"limit", P("integer", "Line count").min(1)}}),
                                     {"path"})},
      {.name = "norv_note_write",
       .title = "Write a note",
       .destructive = true,
       .idempotent = true,
       .run = call::note_write,
       .description =
           "Replace a note's whole content, creating it if absent. Atomic, and there is no backup: this discards "
           "whatever was there. Pass if_match to make the write conditional on the current hash.",
       .input_schema = object_schema(
           props({{"path", P("string")}, {"content", P("string")}, {"if_match", P("string", "Expected current hash")}}),
           {"path", "content"})},
      {.name = "norv_note_patch",
       .title = "Patch a note",
       .destructive = true,
       .run = call::note_patch,
       .description = "Replace literal text inside a note. `find` is not a regex, and must occur exactly once unless "
                      "all=true, so an ambiguous patch fails instead of editing the wrong place.",
       .input_schema = object_schema(props({{"path", P("string")},
                                            {"find", P("string", "Literal text to replace")},
                                            {"replace", P("string")},
                                            {"all", P("boolean", "Replace every occurrence")},
                                            {"if_match", P("string")}}),
                                     {"path", "find", "replace"})},
      {.name = "norv_note_move",
       .title = "Move or rename a note",
       .destructive = true,
       .idempotent = true,
       .run = call::note_move,
       .description =
           "Move a note, keeping its identity so version history and sync see a move rather than a delete plus "
           "a create. Refuses to overwrite an existing destination.",
       .input_schema = object_schema(props({{"from", P("string")}, {"to", P("string")}}), {"from", "to"})},
      {.name = "norv_note_delete",
       .title = "Delete a note",
       .destructive = true,
       .idempotent = true,
       .run = call::note_delete,
       .description = "Move a note to the vault trash. Recoverable, but it removes the note from every view and breaks "
                      "links into it.",
       .input_schema = object_schema(props({{"path", P("string")}}), {"path"})},
      {.name = "norv_prop_get",
       .title = "Read frontmatter",
       .read_only = true,
       .idempotent = true,
       .paging = arg("key"),
       .reads_index = true,
       .run = call::prop_get,
       .description =
           "Read a note's frontmatter as plain JSON, with the effective type of each key. Pass key to read one "
           "property.",
       .input_schema = object_schema(props({{"path", P("string")}, {"key", P("string")}}), {"path"})},
      {.name = "norv_prop_set",
       .title = "Set a frontmatter property",
       .destructive = true,
       .idempotent = true,
       .run = call::prop_set,
       .description =
           "Set one frontmatter key by line splice: every other byte of the file stays identical. A list value "
           "is written as a block sequence, never inline, so a comma inside a value cannot corrupt it. "
           "Markdown notes only \u2014 every other kind is refused, because an `.html` page or a `.base` view "
           "has no frontmatter to splice into.",
       .input_schema = object_schema(props({{"path", P("string")},
                                            {"key", P("string")},
                                            {"value", P(nullptr, "String, number, boolean or array")},
                                            {"if_match", P("string")}}),
                                     {"path", "key", "value"})},
      {.name = "norv_prop_remove",
       .title = "Remove a frontmatter property",
       .destructive = true,
       .idempotent = true,
       .run = call::prop_remove,
       .description =
           "Delete one frontmatter key. A null property is an omitted key here, so this is how a property is "
           "cleared. Markdown notes only, like norv_prop_set.",
       .input_schema = object_schema(props({{"path", P("string")}, {"key", P("string")}, {"if_match", P("string")}}),
                                     {"path", "key"})},
      {.name = "norv_search",
       .title = "Search the vault",
       .read_only = true,
       .idempotent = true,
       .paging = arg("offset"),
       .reads_index = true,
       .run = call::search,
       .description = search_description,
       .input_schema = object_schema(
           props({{"query", P("string")}, {"limit", P("integer").min(1)}, {"offset", P("integer").min(0)}}),
           {"query"})},
      {.name = "norv_links",
       .title = "Links into and out of a note",
       .read_only = true,
       .idempotent = true,
       .paging = arg("path"),
       .reads_index = true,
       .run = call::links,
       .description = "direction=backlinks (default) lists notes linking to path; outgoing lists path's own links; "
                      "unresolved lists every link in the vault with no target, optionally filtered to path.",
       .input_schema = object_schema(
           props({{"path", P("string")}, {"direction", P("string").one_of({"backlinks", "outgoing", "unresolved"})}}),
           {})},
      {.name = "norv_tags",
       .title = "Every tag with its use count",
       .read_only = true,
       .idempotent = true,
       .reads_index = true,
       .run = call::tags,
       .description = "All tags in the vault, most used first.",
       .input_schema = none},
      {.name = "norv_tree",
       .title = "The vault file tree",
       .read_only = true,
       .idempotent = true,
       .paging = arg("depth"),
       .reads_index = true,
       .run = call::tree,
       .description =
           "Directories first, each level sorted by name. Use depth to keep the result small and path to start "
           "below the vault root.",
       .input_schema =
           object_schema(props({{"path", P("string", "Subtree root")}, {"depth", P("integer").min(1)}}), {})},
      {.name = "norv_schema",
       .title = "The property schema",
       .read_only = true,
       .idempotent = true,
       .run = call::schema,
       .description =
           "Declared property types, options and defaults from .norv/properties.yaml. Write frontmatter against "
           "this. An undeclared key is still valid; its type is inferred and it is never rewritten.",
       .input_schema = none},
      {.name = "norv_map",
       .title = "The vault map",
       .read_only = true,
       .idempotent = true,
       .reads_index = true,
       .run = call::map,
       .description =
           "The vault's shape in one call: note and byte counts, top-level folders, the declared property "
           "schema, the most-used properties, the tag vocabulary, the .base views available, and the "
           "diagnostic counts. Read this first. Bounded by construction, so it stays one call on a vault of any "
           "size.",
       .input_schema = none},
      {.name = "norv_check",
       .title = "Validate the vault",
       .read_only = true,
       .idempotent = true,
       .paging = arg("path"),
       .reads_index = true,
       .run = call::check,
       .description = "Diagnostics: invalid YAML, type mismatches, unknown select options, path collisions, unresolved "
                      "links, duplicate block ids. Pass path to check one note.",
       .input_schema = object_schema(props({{"path", P("string")}}), {})},
      {.name = "norv_query",
       .title = "Run a table view",
       .read_only = true,
       .idempotent = true,
       .paging = arg("spec_yaml"),
       .reads_index = true,
       .run = call::query,
       .description = "Run a .table view over the vault. Give exactly one of spec_path (a .table file in the vault) or "
                      "spec_yaml (an inline spec).",
       .input_schema = object_schema(props({{"spec_path", P("string", "Vault path to a .table file")},
                                            {"spec_yaml", P("string", "Inline table spec YAML")}}),
                                     {})},
      {.name = "norv_base",
       .title = "Run a base view",
       .read_only = true,
       .idempotent = true,
       .paging = arg("spec_yaml"),
       .reads_index = true,
       .run = call::base,
       .description =
           "Run a .base view over the vault and return every view in the file, each with its columns, rows, "
           "groups and diagnostics. Give exactly one of spec_path (a .base file in the vault) or spec_yaml (an "
           "inline spec). An unfiltered .base matches every *file*, not every note, so it lists images and the "
           "base file itself; add `file.ext == \"md\"` to the filters to narrow it.",
       .input_schema = object_schema(
           props({{"spec_path", P("string", "Vault path to a .base file")},
                  {"spec_yaml", P("string", "Inline base spec YAML")},
                  {"this_path", P("string",
                                  "Evaluate `this` as this file, the way an embed or a sidebar does. Omit for the base "
                                  "file itself; pass \"\" for a sidebar with nothing open, where `this` resolves to "
                                  "nothing and matches no rows.")}}),
           {})},
      {.name = "norv_sheet_read",
       .title = "Read a spreadsheet",
       .read_only = true,
       .idempotent = true,
       .paging = arg("range"),
       .run = call::sheet_read,
       .description =
           "Read a .csv/.tsv sheet or an .xlsx/.xls/.ods workbook. Every cell reports both its raw text and its "
           "computed value, so a formula is visible as `=SUM(B2:B11)` and as its total. Use range (`A1:D20`) to "
           "page a large sheet, and tab to pick a worksheet.",
       .input_schema = object_schema(props({{"path", P("string", "Sheet or workbook path")},
                                            {"tab", P("string", "Worksheet name; defaults to the first")},
                                            {"range", P("string", "A1 range, e.g. A1:D20")}}),
                                     {"path"})},
      {.name = "norv_sheet_set",
       .title = "Write a spreadsheet cell",
       .destructive = true,
       .idempotent = true,
       .run = call::sheet_set,
       .description =
           "Write one cell, addressed like `B12`. Text beginning with `=` is stored as a formula and computed on "
           "read; the file never holds a computed value. A .csv/.tsv edit rewrites exactly one record. An .xlsx "
           "edit is refused when it could not preserve everything the workbook carries, and .xls/.xlsb/.ods "
           "cannot be written at all \u2014 use norv_sheet_convert for those.",
       .input_schema = object_schema(props({{"path", P("string")},
                                            {"cell", P("string", "A1 reference, e.g. B12")},
                                            {"text", P("string", "New cell text; a leading = is a formula; in a workbook a leading ' keeps the rest text (`'0597`)")},
                                            {"as_text", P("boolean", "Store the text as it is, as text, even when it looks like a number or a formula")},
                                            {"tab", P("string")},
                                            {"if_match", P("string", "Expected current hash")}}),
                                     {"path", "cell", "text"})},
      {.name = "norv_sheet_edit",
       .title = "Insert or delete a row or column",
       .destructive = true,
       .run = call::sheet_edit,
       .description =
           "Insert or delete a whole row or column. `edit` is insert-row, remove-row, insert-col or remove-col; "
           "`at` is 1-based, so at=3 with insert-row puts a new row where row 3 is now.",
       .input_schema =
           object_schema(props({{"path", P("string")},
                                {"edit", P("string").one_of({"insert-row", "remove-row", "insert-col", "remove-col"})},
                                {"at", P("integer", "1-based row or column index").min(1)},
                                {"tab", P("string")},
                                {"if_match", P("string")}}),
                         {"path", "edit", "at"})},
      {.name = "norv_sheet_convert",
       .title = "Convert a workbook to sheets",
       .destructive = true,
       .idempotent = true,
       .run = call::sheet_convert,
       .description =
           "Split a workbook into one .csv per worksheet under <stem>/. This is the way to make a workbook "
           "editable: the result is text, so a cell edit rewrites one record and two devices editing different "
           "rows merge without a conflict. Refuses if a sheet is already there, because the next step after "
           "converting is editing the result.",
       .input_schema = object_schema(props({{"path", P("string", "Workbook path")},
                                            {"overwrite", P("boolean", "Replace sheets already at the target paths")}}),
                                     {"path"})},
      {.name = "norv_design_system",
       .title = "Which design system applies",
       .read_only = true,
       .idempotent = true,
       .run = call::design_system,
       .description =
           "The design system that applies to a folder \u2014 its stylesheet, its script and its written "
           "guidelines \u2014 plus every system this vault has. Call it before writing any HTML or CSS and read "
           "the GUIDELINES.md it names: link system.css rather than restating its values, and put brand images "
           "in the system's assets/. path may be a folder or a file (a file resolves to its folder); omit it for "
           "the vault root. An unassigned folder returns system: null, which is not an error.",
       .input_schema = object_schema(
           props({{"path", P("string", "Folder or file to ask about; defaults to the vault root")}}), {})},
      {.name = "norv_shot",
       .title = "Rasterise a page to a PNG",
       .destructive = true,
       .idempotent = true,
       .run = call::shot,
       .description =
           "Screenshot an .html file in the vault and keep the PNG as an asset. This is how you produce a "
           "visual deliverable: write the page under the folder you were asked about, link the design system "
           "norv_design_system names, then call this. The page renders offline \u2014 a CDN font or script is "
           "blocked unless network is true, so vendor what you need or stay local, and check the result rather "
           "than assuming a remote stylesheet arrived. out defaults to the page's own name with a .png "
           "extension and must be a .png inside the vault. height is the document's full height unless you set "
           "it. Needs the desktop app running: it is the only process with a browser engine, and this tool says "
           "so rather than failing obscurely.",
       .input_schema = object_schema(
           props({{"path", P("string", ".html file to rasterise")},
                  {"out", P("string", "Where to write the PNG; defaults to the page's name with .png")},
                  {"width", P("integer", "Page width in CSS pixels (default 1200)").min(16).max(4096)},
                  {"height",
                   P("integer", "Page height in CSS pixels; omit for the document's full height").min(16).max(8192)},
                  {"scale", P("integer", "Device scale factor: 2 writes a 2x PNG (default 2)").min(1).max(4)},
                  {"network", P("boolean", "Let the page load remote resources (default false)")},
                  {"wait_ms", P("integer",
                                "Extra settle time after load, for a page that draws itself in "
                                "script")
                                  .min(0)
                                  .max(5000)}}),
           {"path"})},
      {.name = "norv_canvas_read",
       .title = "Read a canvas board",
       .read_only = true,
       .idempotent = true,
       .run = call::canvas_read,
       .description =
           "A .canvas board as an outline: the file's hash on the first line, then one line per node ([id] type "
           "\"first line\" @x,y wxh, with color:, in:<group> and by:<agent> when they apply), per ink stroke and "
           "per edge (id: from -> to \"label\"). format json returns {path, hash, canvas} with the document "
           "itself; mermaid a flowchart. Narrow a large board with ids (nodes, with the edges touching them) or "
           "region \"x,y,w,h\". Pass the hash to norv_canvas_apply as if_match. Read norv_canvas_schema first if "
           "the format is new to you.",
       .input_schema = object_schema(
           props({{"path", P("string", "Board path (.canvas)")},
                  {"format", P("string").one_of({"outline", "json", "mermaid"})},
                  {"ids", P("array", "Only these nodes (with their edges), edges and strokes").items("string")},
                  {"region", P("string", "Only what meets x,y,w,h")},
                  {"ink", P("boolean", "format json: keep ink point streams instead of point counts")}}),
           {"path"})},
      {.name = "norv_canvas_schema",
       .title = "The canvas format guide",
       .read_only = true,
       .idempotent = true,
       .run = call::canvas_schema,
       .description =
           "How a .canvas board is built and changed: the four node types (never invent another), edges, "
           "colours, Advanced Canvas styling, the keys norv owns, and every op norv_canvas_apply takes, with "
           "placement rules and an example. Read it once before editing a board.",
       .input_schema = none},
      {.name = "norv_canvas_apply",
       .title = "Change a canvas board",
       .destructive = true,
       .run = call::canvas_apply,
       .description =
           "Apply ops to a .canvas board as one write \u2014 add_node, update, delete, move, move_to, connect, "
           "disconnect, group, ungroup, align, distribute, tidy, layout, draw, from_mermaid (norv_canvas_schema "
           "documents each). Ids are generated for you and returned in created, in op order. Prefer near/inside "
           "to coordinates. Pass if_match with the hash from norv_canvas_read: a stale one returns "
           "precondition_failed and writes nothing. Returns the new hash and the ids created, changed and "
           "deleted. Your changes are credited to you and shown to the person for review.",
       .input_schema =
           object_schema(props({{"path", P("string", "Board path (.canvas)")},
                                {"ops", P("array", "Op objects, each with an \"op\" field").items("object")},
                                {"if_match", P("string")}}),
                         {"path", "ops"})},
      {.name = "norv_canvas_layout",
       .title = "Arrange a canvas board",
       .destructive = true,
       .idempotent = true,
       .run = call::canvas_layout,
       .description =
           "Lay out a .canvas board, or only the ids given: tree (from root, following edges; the root stays "
           "put), layered (a flow graph) or grid. direction is right or down. Use it after adding several cards. "
           "Pass if_match with the hash you last saw.",
       .input_schema = object_schema(props({{"path", P("string", "Board path (.canvas)")},
                                            {"algo", P("string").one_of({"tree", "layered", "grid"})},
                                            {"root", P("string", "Tree root node id")},
                                            {"direction", P("string").one_of({"right", "down"})},
                                            {"ids", P("array", "Move only these nodes").items("string")},
                                            {"if_match", P("string")}}),
                                     {"path", "algo"})},
      {.name = "norv_canvas_create",
       .title = "Create a canvas board",
       .destructive = true,
       .idempotent = true,
       .run = call::canvas_create,
       .description =
           "Create a .canvas board: empty, or from_note (that note plus the files it links to and that link to "
           "it, depth 1 or 2 hops, as file cards laid out as a tree), or from_glob (every matching file as a "
           "card in a grid), with an edge wherever one card's file links another's. if_match defaults to \"\", "
           "which refuses to replace an existing file; pass the file's hash to replace it on purpose. Returns "
           "the hash and every id on the new board.",
       .input_schema =
           object_schema(props({{"path", P("string", "New board path (.canvas)")},
                                {"from_note", P("string", "Map this note's links")},
                                {"depth", P("integer").min(1).max(2)},
                                {"from_glob", P("string", "Cards for every matching file")},
                                {"if_match", P("string", "Defaults to \"\": the file must not exist yet")}}),
                         {"path"})},
      {.name = "norv_calendar",
       .title = "Read the calendar",
       .read_only = true,
       .idempotent = true,
       .run = call::calendar,
       .description =
           "What is on the vault's calendar, by day: event notes (one span each, with calendar and location), "
           "daily notes, task due/scheduled dates, other date properties and, when asked, dates written in "
           "prose. The window is date (one day), or from..to, or from plus days (default: today and the 7 days "
           "after). Days are YYYY-MM-DD, today, yesterday, tomorrow or a signed count like -3. sources picks "
           "from events, tasks, daily, notes, mentions (default all but mentions). Returns {from, to, sources, "
           "count, items}; each item has path, title, kind, startDay, startAt, endDay, endAt and allDay. Use it "
           "before answering any schedule question.",
       .input_schema =
           object_schema(props({{"date", P("string", "One day")},
                                {"from", P("string", "First day (default today)")},
                                {"to", P("string", "Last day, inclusive")},
                                {"days", P("integer", "Days after from; not with to (default 7)").min(0)},
                                {"sources", P("array").items_of({"events", "tasks", "daily", "notes", "mentions"})}}),
                         {})},
      {.name = "norv_daily",
       .title = "Get a daily note",
       .destructive = true,
       .idempotent = true,
       .run = call::daily,
       .description =
           "A day's daily note: {path, exists, created}. The folder and file name are the vault's own format, "
           "so never guess the path. create: true makes the note from the vault's daily template when it is "
           "missing and never replaces one that exists (another writer may have made it already); without "
           "create it only looks. date is YYYY-MM-DD, today (default), yesterday, tomorrow or a signed count "
           "like -1. Write to the returned path with norv_note_patch or norv_note_write and if_match.",
       .input_schema = object_schema(props({{"date", P("string", "The day (default today)")},
                                            {"create", P("boolean",
                                                         "Create it from the template when missing (default "
                                                         "false)")}}),
                                     {})},
  };
}

}  // namespace

// The single way to reach the rows, for both lookup and listing. The vector is const and is never
// resized after it is built, so references and pointers to its rows stay valid until the program's
// statics are destroyed. Callers can therefore hold a ToolDef pointer without copying the row.
const std::vector<ToolDef>& tool_table() {
  // A thread that arrives while another is still building waits for it to finish. If build()
  // throws, the variable counts as not initialised and the next call tries again, so a half-filled
  // table is never seen.
  static const std::vector<ToolDef> table = build();  // magic statics: built exactly once
  return table;
}

// Compares the whole name, case included, so "norv_tags" is found while "tags" and "Norv_tags" are
// not. The result is a pointer into the shared table, which the caller must not delete, or null
// when no row matches, so it has to be checked before run is used. The scan goes row by row and
// stops at the first match, which means a second row with the same name could be listed but never
// reached.
const ToolDef* find_tool(std::string_view name) {
  // The loop variable has to be a reference, because its address is returned. With a plain auto, t
  // would be a copy local to the loop and the returned pointer would dangle.
  for (const auto& t : tool_table())
    if (t.name == name) return &t;
  return nullptr;
}

// Turns a row into the JSON a client sees. The handler, the paging rule and reads_index are left
// out, since they only steer how the server runs the call. Each call builds a new object from
// copies, so the caller may change or move the result without touching the table.
json::Value listed(const ToolDef& t) {
  json::Value ann = json::Value::object();
  // The hints are written out even when they are false. An MCP client that finds destructiveHint
  // missing assumes true, so leaving it off a read-only tool would say the opposite of what the
  // row says.
  ann["destructiveHint"] = t.destructive;
  ann["idempotentHint"] = t.idempotent;
  // A constant for all tools, as ToolDef has no field for it. It is stated because a client takes
  // a missing openWorldHint as true.
  ann["openWorldHint"] = false;
  ann["readOnlyHint"] = t.read_only;
  // The title goes out twice, here among the annotations and again at the top level, because
  // clients may read it from either place. Both come from the same field, so they cannot differ.
  ann["title"] = std::string(t.title);
  json::Value o = json::Value::object();
  o["annotations"] = std::move(ann);
  o["description"] = std::string(t.description);
  // The row is const, so the schema is copied in whole, and the table keeps its own for the next
  // listing.
  o["inputSchema"] = t.input_schema;
  // This is the same string that find_tool() compares, so a name taken from the listing is found
  // when it is sent back unchanged.
  o["name"] = std::string(t.name);
  o["title"] = std::string(t.title);
  return o;
}

}  // namespace norv::cli::mcp
