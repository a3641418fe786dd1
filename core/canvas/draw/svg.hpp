// A board drawn as one static SVG: group frames, edges with arrowheads and labels, cards as
// XHTML in foreignObjects, and freehand ink. The markup carries hooks only (classes, data
// attributes, two custom properties); every look comes from the built-in stylesheets. Drawing
// never fails: a problem with an embedded file becomes a notice inside its card.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/canvas/layout/geometry.hpp"
#include "core/render/host.hpp"

namespace norv::canvas::svg {

// The drawable geometry of every edge whose two ends are nodes (of a known kind), in edge order.
std::vector<std::pair<size_t, geometry::EdgeGeometry>> edge_paths(const CanvasView& view);

struct StrokePath {
  std::string id;
  bool highlighter = false;
  std::optional<Color> color;
  std::optional<double> opacity;
  double x = 0, y = 0;  // the stroke's offset
  std::string d;
  Rect bounds;          // on the board
};
// The outline of every ink stroke whose points decode, in stored order.
std::vector<StrokePath> stroke_path(const CanvasView& view);

// A coordinate rounded half up to two decimals, shortest text; "0" for zero and non-finite.
void push_num(std::string& out, double v);
// The last path segment without its extension ("notes/.canvas" keeps ".canvas").
std::string board_name(std::string_view path);

// The bare svg element. The embed stack is as it was on entry when this returns.
std::string draw(const CJson& board, const std::string& path, const norv::render::RenderHost& host,
                 const std::optional<std::string>& anchor, norv::render::EmbedState& state, bool xml);
// A standalone .svg file: XML declaration, the drawing with both stylesheets inlined.
std::string to_svg_document(const CJson& board, const std::string& path, const norv::render::RenderHost& host);
// The bare svg, or with `document` a whole HTML page around it.
std::string to_html(const CJson& board, const std::string& path, const norv::render::RenderHost& host,
                    const std::optional<std::string>& anchor, bool document);

// The two stylesheets standalone documents embed: the program's built-in ones unless set.
struct Stylesheets {
  std::string_view tokens, components;
};
// Replaces them (tests embed small sheets to read the output).
void set_stylesheets(Stylesheets s);
Stylesheets stylesheets();

}  // namespace norv::canvas::svg
