// The canvas guide: how a board is built and how to change it through the program.
#include "core/canvas/edit/outline.hpp"

namespace norv::canvas {

// Holds the manual for agents and users as one Markdown text: workflow, document format, styling,
// ops, placement and an example. A raw string lets quotes and backticks stand unescaped; it ends
// at the first closing parenthesis followed by GUIDE and a quote, so the text must not contain
// that sequence. It starts right after the opening delimiter, so there is no blank first line, and
// it ends with a newline. Sizes, defaults and limits are repeated by hand, such as the 400×400
// file card and the depth of 1 or 2, so changing them in code means changing them here too.
const std::string_view kCanvasGuide = R"GUIDE(# norv canvas

A `.canvas` file is a JSON Canvas 1.0 board. Change one only through
`norv canvas` (or the `norv_canvas_*` MCP tools). These keep the board's exact
file layout, generate ids, place new cards where nothing overlaps and refuse
to overwrite a board that changed since it was read. Never write the JSON by
hand.

## Workflow

1. Read before you write. `norv canvas read <path>` prints an outline. Its
   first line is `hash: <hash>`, the file's hash; then one line per node,
   `[id] type "first line…" @x,y wxh`, followed by `color:<c>`,
   `in:<group id>` (the innermost group around it) and `by:<agent>` (who
   added or last changed it) when they apply; one line per ink stroke,
   `[id] stroke pen @x,y N points`; and one per edge,
   `id: from -> to "label"`. A big board is narrowed with `--ids a,b` (those
   nodes, the edges touching them, and any edge or stroke named) or
   `--region x,y,w,h`. `--format json` prints `{"path", "hash", "canvas"}`
   with the document itself (each stroke's points as a count unless
   `--ink`); `--format mermaid` prints a flowchart.
2. Change it. `norv canvas apply <path> --if-match <hash> --ops -` reads a
   JSON array (or NDJSON) of ops on standard input (or from a file named
   after `--ops`), applies them as one write and prints
   `{hash, created, changed, deleted}`. Always pass `--if-match`. A stale
   hash exits 4 and writes nothing: read again, then redo the change. The
   printed `hash` is the one to pass next time.
3. Tidy up. After adding several cards, run
   `norv canvas layout <path> --algo tree|layered|grid [--root id] [--direction right|down] [--ids a,b] --if-match <hash>`
   or end the batch with a `layout` or `tidy` op.

Also:

- `norv canvas new <path>` creates a board: empty,
  `--from-note <note> [--depth 1|2]` (the note plus what it links to and
  what links to it, as file cards in a tree) or `--from-glob '<glob>'`
  (matching files in a grid), and refuses to replace an existing file
  unless given `--if-match <hash>`.
- `norv canvas schema` prints this guide.
- `norv canvas to-note <path> [--out note.md]` writes the board as a note in
  reading order.
- `norv canvas export <path> --out board.svg|board.png` exports it; a PNG
  needs the desktop app running and exits 3 without it.

## The document

- `nodes` is an array in z-order: later entries draw on top. Every node has
  `id`, `type`, integer `x`, `y`, `width`, `height` and an optional `color`.
  A `text` node has `text`, Markdown, in which `[[wikilinks]]` link to
  notes; a `file` node has `file`, a vault path, and an optional `subpath`,
  `#Heading` or `#^block`; a `link` node has `url`, a web page; a `group`
  node has an optional `label`, `background` (an image path) and
  `backgroundStyle` (`cover`, `ratio` or `repeat`). A group contains the
  nodes that lie inside its rectangle; there is no membership list.
- `edges`: `id`, `fromNode`, `toNode`, optional `fromSide`/`toSide` (`top`,
  `right`, `bottom`, `left`), `fromEnd` (default `none`) and `toEnd`
  (default `arrow`), each `none` or `arrow`, and optional `color` and
  `label`.
- Colours are the presets "1" red, "2" orange, "3" yellow, "4" green,
  "5" cyan, "6" purple. Use a preset; a "#rrggbb" hex also works.
- There are exactly four node types: text, file, link and group. A node type
  is never invented.
- Ids are generated. `id` is left out of `add_node` and `connect`, and
  `apply` reports the new ids in `created`, in op order. The one exception:
  to connect a node added in the same batch, give it an `id` of 16
  lowercase hex characters that is not on the board yet, and use that id in
  the `connect`.

## Advanced Canvas styling

Optional fields of the Advanced Canvas plugin, which the program draws.

- `metadata`: `{"version": "1.0-1.0", "frontmatter": {…}, "startNode": id}`;
  `frontmatter` holds the board's properties and `startNode` is the first
  slide of a presentation.
- Node `styleAttributes`: `textAlign`: `center` or `right`, left when
  absent; `shape`, text nodes only: `pill`, `diamond`, `parallelogram`,
  `circle`, `predefined-process`, `document` or `database`, a rounded
  rectangle when absent; `border`: `dashed`, `dotted` or `invisible`, solid
  when absent.
- Edge `styleAttributes`: `path`: `dotted`, `short-dashed` or `long-dashed`,
  solid when absent; `arrow`: `triangle-outline`, `thin-triangle`,
  `halved-triangle`, `diamond`, `diamond-outline`, `circle`,
  `circle-outline` or `blunt`, a filled triangle when absent;
  `pathfindingMethod`: `direct`, `square` or `a-star`, a curve when absent.
- Other node fields: `zIndex` (a pinned layer), `ratio` (a locked aspect
  ratio), `dynamicHeight` (height follows the text), `collapsed` (groups)
  and `portal` (a file node showing another `.canvas` inline). Edges may
  set `fromFloating`/`toFloating` to let the side follow the geometry.

## Keys that belong to norv

Leave these alone; the ops maintain them. The top-level `norv.ink` holds
hand-drawn strokes, stored encoded; one is added with the `draw` op. `norv`
on a node or an edge, `{"by": …, "at": …}`, records who added or last
changed it; `apply` writes it from `$NORV_AGENT`.

## Ops

Every op is an object with an `op` field. Unknown fields are an error.

- `add_node`: `kind` (`text`, `file`, `link` or `group`) and its content
  (`text`; `file` and `subpath`; `url`; `label`); placement by `near`, an
  object with `id`, `dir` (`right`, `left`, `up` or `down`) and `gap` (80),
  or by `inside` (a group id), or by `x` and `y`; optional `width`,
  `height`, `color`, `style` (styleAttributes) and `id`. Default sizes:
  text 260×60, file 400×400, link 400×240, group 400×300.
- `update`: `id` (a node, an edge or a stroke), `set: {field: value}`,
  `unset: [field]`. `id`, `type` and `norv` cannot change; a `null` in
  `set` unsets that field; `styleAttributes` in `set` merges key by key,
  and a `null` there removes one key.
- `delete`: `ids`; edges touching a deleted node are deleted too.
- `move`: `ids`, `dx`, `dy`; nodes and strokes move, and a group moves what
  lies inside it.
- `move_to`: `id`, `x`, `y`; as `move`.
- `connect`: `from`, `to`, optional `from_side`, `to_side`, `label`,
  `color`, `from_end`, `to_end`, `style` and `id`.
- `disconnect`: `ids`.
- `group`: `ids`, optional `label`, `color` and `padding` (20); draws a
  group around them.
- `ungroup`: `id`; removes the group and keeps its members.
- `align`: `ids`, `to` (`left`, `center_x`, `right`, `top`, `center_y` or
  `bottom`).
- `distribute`: `ids`, `axis` (`x` or `y`), for equal gaps.
- `tidy`: optional `ids` and `gap` (40); a neat grid, in reading order.
- `layout`: `algo` (`tree`, `layered` or `grid`), optional `root`,
  `direction` (`right` or `down`) and `ids` (move only these). A tree
  follows edges from the root in either direction and keeps the root where
  it is.
- `draw`: `points: [[x, y, pressure?], …]`, optional `tool` (`pen` or
  `highlighter`), `color` and `size`.
- `from_mermaid`: `source`, a mermaid `flowchart`/`graph`, and an optional
  `near` (or `x`, `y` for the top-left). It becomes cards, edges and
  groups, laid out; statements it does not understand are left out and
  counted in the output's `skipped`.

## Placement

Prefer `near` and `inside` to coordinates: the program searches a 20px grid
for a spot that overlaps nothing; with neither, the node goes to the right
of everything on the board. Coordinates are integers; `y` grows downwards.
After adding several nodes, run `layout` or `tidy` over them.

## Answering on a board

When asked about selected cards, answer in new `text` nodes placed `near`
the asked node, each connected from it (`connect` with `from` = the asked
node). Keep each card short; add more cards rather than one long one. Do
not rewrite the asked card unless told to.

## Example

```json
[
  {"op": "add_node", "kind": "text", "id": "7c1e9a0b5d3f2e14",
   "text": "What is the launch date?", "near": {"id": "a1b2c3d4e5f60718", "dir": "right"}},
  {"op": "connect", "from": "a1b2c3d4e5f60718", "to": "7c1e9a0b5d3f2e14"},
  {"op": "update", "id": "a1b2c3d4e5f60718", "set": {"color": "4"}}
]
```
)GUIDE";

}  // namespace norv::canvas
