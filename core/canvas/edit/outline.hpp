// The text views of one board (outline, JSON, flowchart) with its content hash, the board-path
// check every board operation shares, and the region reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canvas/document/model.hpp"

namespace norv {
class Vault;
}

namespace norv::canvas {

enum class OutlineFormat { outline, json, mermaid };

struct OutlineOptions {
  OutlineFormat format = OutlineFormat::outline;
  bool ink = false;
  std::optional<std::vector<std::string>> ids;
  std::optional<Rect> region;
};

struct OutlineText {
  std::string path, hash, text;
};

OutlineText canvas_outline(const Vault& vault, std::string_view path, const OutlineOptions& opts);
// The board's vault path; Error::Invalid {path, "not a .canvas file"} for other endings.
std::string resolve_canvas_path(const Vault& vault, std::string_view path);
// "x,y,w,h"; Error::Invalid {"region", ...}.
Rect parse_region(std::string_view text);
// A node's one-line label, cut after `limit` characters with "…".
std::string node_label(const NodeView& node, size_t limit);
// The id of the smallest group around the node, or none.
std::optional<std::string> innermost_group(const std::vector<NodeView>& nodes, const NodeView& node);
// The same for every node at once, in time that follows the board's size: per node, the
// position in `nodes` of the smallest group around it (of equal areas the first), or none.
std::vector<std::optional<size_t>> innermost_groups(const std::vector<NodeView>& nodes);
// A text as a JSON string literal.
std::string json_literal(std::string_view s);

// The fixed guide text of `canvas schema`.
extern const std::string_view kCanvasGuide;

}  // namespace norv::canvas
