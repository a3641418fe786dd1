// A read-only view of a board: its nodes, edges and ink strokes with the few members every
// reader needs, borrowed from the board value. Nothing here fails: what cannot be read is left
// out or read as its default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canvas/document/json.hpp"

namespace norv::canvas {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

enum class NodeKind { Text, File, Link, Group, Other };
enum class Side { Top, Right, Bottom, Left };

struct Color {
  std::variant<int, std::string> v;  // preset 1..6, or the stored "#..." text
  bool is_preset() const { return std::holds_alternative<int>(v); }
  bool operator==(const Color&) const = default;
};

struct EditStamp {
  std::string by;
  std::optional<double> at;
};

struct NodeView {
  NodeKind kind = NodeKind::Other;
  std::string_view type_text;
  const CJson* obj = nullptr;
  std::string_view id;
  size_t index = 0;
  Rect rect;

  std::optional<const CJson*> field(std::string_view key) const;
  std::optional<Color> color() const;
  std::string_view background_style() const;
};

struct EdgeView {
  const CJson* obj = nullptr;
  std::string_view id, from, to;
  size_t index = 0;

  std::optional<Color> color() const;
  std::optional<Side> from_side() const;
  std::optional<Side> to_side() const;
};

struct StrokeView {
  const CJson* obj = nullptr;
  std::string_view id;
  size_t index = 0;
  std::optional<Color> color;
  std::optional<double> opacity;
  std::string_view points;
  double size = 4, x = 0, y = 0;
  bool highlighter = false, pen = false;
};

struct CanvasView {
  std::vector<NodeView> nodes;
  std::vector<EdgeView> edges;
  std::vector<StrokeView> strokes;
  const CJson* doc = nullptr;
  const CJson* metadata = nullptr;

  explicit CanvasView(const CJson& board);
  std::optional<std::string_view> start_node() const;
};

namespace model {

std::optional<std::string_view> legacy_name(std::string_view key);
std::optional<std::string> style_attr(const CJson& element, std::string_view name);
std::optional<EditStamp> edit_stamp(const CJson& element);
std::optional<Color> color_of(const CJson& element);
// A number member as a float; none when absent, not a number or unreadable.
std::optional<double> number_member(const CJson& element, std::string_view key);

std::optional<NodeView> node_view(const CJson& element, size_t index);
std::optional<EdgeView> edge_view(const CJson& element, size_t index);
std::optional<StrokeView> stroke_view(const CJson& element, size_t index);

}  // namespace model
}  // namespace norv::canvas
