// Canvas edit operations: the fifteen ops in their JSON form, their readers (op-list text, and
// JSON values already read), and the all-or-nothing application of a list to a board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/canvas/layout/algo.hpp"
#include "core/json/read.hpp"

namespace norv::canvas::ops {

enum class EdgeEnd { None, Arrow };
enum class AlignTo { Left, CenterX, Right, Top, CenterY, Bottom };
enum class Axis { X, Y };
enum class InkTool { Pen, Highlighter };
enum class NearDir { Right, Left, Up, Down };

struct Near {
  std::string id;
  std::optional<NearDir> dir;
  std::optional<double> gap;
};

struct AddNode {
  std::optional<std::string> id;
  NodeKind kind = NodeKind::Text;
  std::optional<std::string> text, file, subpath, url, label;
  std::optional<double> x, y, width, height;
  std::optional<Near> near;
  std::optional<std::string> inside, color;
  std::optional<CJson> style;
};
struct Update {
  std::string id;
  std::optional<CJson> set;
  std::vector<std::string> unset;
};
struct Delete {
  std::vector<std::string> ids;
};
struct Move {
  std::vector<std::string> ids;
  double dx = 0, dy = 0;
};
struct MoveTo {
  std::string id;
  double x = 0, y = 0;
};
struct Connect {
  std::optional<std::string> id;
  std::string from, to;
  std::optional<Side> from_side, to_side;
  std::optional<std::string> label, color;
  std::optional<EdgeEnd> from_end, to_end;
  std::optional<CJson> style;
};
struct Disconnect {
  std::vector<std::string> ids;
};
struct Group {
  std::vector<std::string> ids;
  std::optional<std::string> label, color;
  std::optional<double> padding;
};
struct Ungroup {
  std::string id;
};
struct Align {
  std::vector<std::string> ids;
  AlignTo to = AlignTo::Left;
};
struct Distribute {
  std::vector<std::string> ids;
  Axis axis = Axis::X;
};
struct Tidy {
  std::optional<std::vector<std::string>> ids;
  std::optional<double> gap;
};
struct Layout {
  LayoutAlgo algo = LayoutAlgo::Tree;
  std::optional<std::string> root;
  std::optional<LayoutDirection> direction;
  std::optional<std::vector<std::string>> ids;
};
struct Draw {
  std::vector<std::vector<double>> points;
  std::optional<InkTool> tool;
  std::optional<std::string> color;
  std::optional<double> size;
};
struct FromMermaid {
  std::string source;
  std::optional<Near> near;
  std::optional<double> x, y;
};

// In tag order.
using Op = std::variant<AddNode, Update, Delete, Move, MoveTo, Connect, Disconnect, Group, Ungroup, Align,
                        Distribute, Tidy, Layout, Draw, FromMermaid>;

std::string_view tag_of(const Op& op);

// An op-list text: one JSON array of ops, or one op per line. Error::Invalid {"canvas ops", ...}.
std::vector<Op> parse_ops(std::string_view text);

// One op from a buffered JSON value; json::JsonReadError without position. `index_tags` lets an
// unsigned number stand for the tag (note batch lines).
Op op_from_content(const norv::json::Content& c, bool index_tags);
// A list of ops from a buffered JSON value (a note batch line's `ops`).
std::vector<Op> ops_from_content(const norv::json::Content& c);
// A list of ops from a JSON value (the MCP tool's `ops` array).
std::vector<Op> ops_from_value(const norv::json::Value& v);

struct ApplyReport {
  std::vector<std::string> created, changed, deleted;
  uint64_t skipped = 0;
};

// Runs the list on a copy of `board`; on success the copy replaces it. The first failing op is
// Error::Invalid {"canvas op N (tag)", reason} and `board` is left as it was.
ApplyReport apply(CJson& board, const std::vector<Op>& ops, const std::optional<std::string>& agent, int64_t now_ms);

}  // namespace norv::canvas::ops
