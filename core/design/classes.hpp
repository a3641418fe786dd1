// The norv- classes the program writes into rendered notes, boards, charts, diagrams and the
// pages of a published site, and those components.css offers pages and site templates: one
// table that says which built-in stylesheet styles each, and a named constant per class that the
// writers take their class names from. A constant's name must be a row of the table (the build
// stops otherwise), and a test holds the table and the sheets to each other, so a class
// renamed, added or left unstyled shows up here and nowhere else.
#pragma once

#include <string_view>

namespace norv::design {

struct RenderedClass {
  std::string_view name;
  // The built-in stylesheet (a design_file name) that holds its rules; "" for a class no built-in
  // stylesheet styles, written for scripts, tests and a design system's own stylesheet to find.
  std::string_view stylesheet;
};

inline constexpr std::string_view kComponents = "components.css";

inline constexpr RenderedClass kClasses[] = {
    // A rendered note (core/render).
    {"norv-note", kComponents},
    {"norv-link", kComponents},
    {"norv-external", kComponents},
    {"norv-unresolved", kComponents},
    {"norv-hr", kComponents},
    {"norv-table", kComponents},
    {"norv-quote", kComponents},
    {"norv-callout", kComponents},
    {"norv-callout-foldable", kComponents},
    {"norv-callout-title", kComponents},
    {"norv-code", kComponents},
    {"norv-code-inline", kComponents},
    {"norv-list", ""},
    {"norv-tasks", kComponents},
    {"norv-task", kComponents},
    {"norv-footnote", kComponents},
    {"norv-footnote-backref", kComponents},
    {"norv-footnote-ref", kComponents},
    {"norv-math", kComponents},
    {"norv-math-block", kComponents},
    {"norv-asset", kComponents},
    // Embeds: the box, its notice, and the class that says why a notice stands in for the content.
    {"norv-embed", kComponents},
    {"norv-embed-notice", kComponents},
    {"norv-embed-canvas", ""},
    {"norv-sheet-static", ""},
    {"norv-embed-missing", kComponents},
    {"norv-embed-unresolved", kComponents},
    {"norv-embed-unsupported", ""},
    {"norv-embed-cycle", ""},
    {"norv-embed-too-deep", ""},
    {"norv-embed-too-many", ""},
    // A board drawn as SVG (core/canvas/draw).
    {"norv-canvas-static", kComponents},
    {"norv-canvas-card", kComponents},
    {"norv-canvas-card-title", kComponents},
    {"norv-canvas-notice", kComponents},
    {"norv-canvas-image", kComponents},
    {"norv-canvas-file-chip", kComponents},
    {"norv-canvas-link", kComponents},
    {"norv-canvas-link-host", kComponents},
    {"norv-canvas-link-url", kComponents},
    {"norv-canvas-group", kComponents},
    {"norv-canvas-group-image", kComponents},
    {"norv-canvas-group-label", kComponents},
    {"norv-canvas-edge", kComponents},
    {"norv-canvas-edge-line", kComponents},
    {"norv-canvas-edge-arrow", kComponents},
    {"norv-canvas-label-slot", kComponents},
    {"norv-canvas-edge-label", kComponents},
    {"norv-canvas-stroke", kComponents},
    // A chart (core/chart).
    {"norv-chart", kComponents},
    {"norv-chart-failed", kComponents},
    {"norv-chart-title", kComponents},
    {"norv-chart-frame", kComponents},
    {"norv-chart-plot", kComponents},
    {"norv-chart-grid", kComponents},
    {"norv-chart-axis-x", kComponents},
    {"norv-chart-axis-y", kComponents},
    {"norv-chart-axis-title", kComponents},
    {"norv-chart-line", kComponents},
    {"norv-chart-area", kComponents},
    {"norv-chart-bar", kComponents},
    {"norv-chart-slice", kComponents},
    {"norv-chart-mark", kComponents},
    {"norv-chart-label", kComponents},
    {"norv-chart-legend", kComponents},
    {"norv-chart-swatch", kComponents},
    {"norv-chart-caption", kComponents},
    {"norv-chart-data", kComponents},
    {"norv-chart-note", kComponents},
    // A diagram (core/diagram).
    {"norv-diagram", kComponents},
    {"norv-diagram-view", kComponents},
    {"norv-diagram-light", kComponents},
    {"norv-diagram-dark", kComponents},
    {"norv-diagram-src", kComponents},
    // Offered to pages and site templates; no rendered note carries them.
    {"norv-stack", kComponents},
    {"norv-row", kComponents},
    {"norv-grid", kComponents},
    {"norv-card", kComponents},
    {"norv-badge", kComponents},
    {"norv-chip", kComponents},
    {"norv-chip-remove", kComponents},
    {"norv-label", kComponents},
    {"norv-label--caps", kComponents},
    {"norv-kbd", kComponents},
    {"norv-icon", kComponents},
    {"norv-sprite", kComponents},
    {"norv-figure", kComponents},
    {"norv-caption", kComponents},
    {"norv-lede", kComponents},
    {"norv-meta", kComponents},
    {"norv-toc", kComponents},
    {"norv-tnum", kComponents},
    {"norv-numeric", kComponents},
    // The regions of a published site's pages (pages/publish), which each template's own sheet styles.
    {"norv-nav", ""},
    {"norv-nav-section", ""},
    {"norv-toc-h2", ""},
    {"norv-toc-h3", ""},
    {"norv-posts", ""},
    {"norv-backlinks", ""},
    {"norv-projects", ""},
    {"norv-card-title", ""},
    {"norv-card-desc", ""},
    {"norv-tags", ""},
    {"norv-prev", ""},
    {"norv-next", ""},
};

// The name, when kClasses holds it; a name it does not hold stops the build.
consteval std::string_view listed(std::string_view name) {
  for (const RenderedClass& c : kClasses)
    if (c.name == name) return c.name;
  throw "a norv- class missing from kClasses";
}

namespace cls {

// A rendered note (core/render).
inline constexpr std::string_view note = listed("norv-note");
inline constexpr std::string_view link = listed("norv-link");
inline constexpr std::string_view external = listed("norv-external");
inline constexpr std::string_view unresolved = listed("norv-unresolved");
inline constexpr std::string_view hr = listed("norv-hr");
inline constexpr std::string_view table = listed("norv-table");
inline constexpr std::string_view quote = listed("norv-quote");
inline constexpr std::string_view callout = listed("norv-callout");
inline constexpr std::string_view callout_foldable = listed("norv-callout-foldable");
inline constexpr std::string_view callout_title = listed("norv-callout-title");
inline constexpr std::string_view code = listed("norv-code");
inline constexpr std::string_view code_inline = listed("norv-code-inline");
inline constexpr std::string_view list = listed("norv-list");
inline constexpr std::string_view tasks = listed("norv-tasks");
inline constexpr std::string_view task = listed("norv-task");
inline constexpr std::string_view footnote = listed("norv-footnote");
inline constexpr std::string_view footnote_backref = listed("norv-footnote-backref");
inline constexpr std::string_view footnote_ref = listed("norv-footnote-ref");
inline constexpr std::string_view math = listed("norv-math");
inline constexpr std::string_view math_block = listed("norv-math-block");
inline constexpr std::string_view asset = listed("norv-asset");

// Embeds: the box, its notice, and the class that says why a notice stands in for the content.
inline constexpr std::string_view embed = listed("norv-embed");
inline constexpr std::string_view embed_notice = listed("norv-embed-notice");
inline constexpr std::string_view embed_canvas = listed("norv-embed-canvas");
inline constexpr std::string_view sheet_static = listed("norv-sheet-static");
inline constexpr std::string_view embed_missing = listed("norv-embed-missing");
inline constexpr std::string_view embed_unresolved = listed("norv-embed-unresolved");
inline constexpr std::string_view embed_unsupported = listed("norv-embed-unsupported");
inline constexpr std::string_view embed_cycle = listed("norv-embed-cycle");
inline constexpr std::string_view embed_too_deep = listed("norv-embed-too-deep");
inline constexpr std::string_view embed_too_many = listed("norv-embed-too-many");

// A board drawn as SVG (core/canvas/draw).
inline constexpr std::string_view canvas_static = listed("norv-canvas-static");
inline constexpr std::string_view canvas_card = listed("norv-canvas-card");
inline constexpr std::string_view canvas_card_title = listed("norv-canvas-card-title");
inline constexpr std::string_view canvas_notice = listed("norv-canvas-notice");
inline constexpr std::string_view canvas_image = listed("norv-canvas-image");
inline constexpr std::string_view canvas_file_chip = listed("norv-canvas-file-chip");
inline constexpr std::string_view canvas_link = listed("norv-canvas-link");
inline constexpr std::string_view canvas_link_host = listed("norv-canvas-link-host");
inline constexpr std::string_view canvas_link_url = listed("norv-canvas-link-url");
inline constexpr std::string_view canvas_group = listed("norv-canvas-group");
inline constexpr std::string_view canvas_group_image = listed("norv-canvas-group-image");
inline constexpr std::string_view canvas_group_label = listed("norv-canvas-group-label");
inline constexpr std::string_view canvas_edge = listed("norv-canvas-edge");
inline constexpr std::string_view canvas_edge_line = listed("norv-canvas-edge-line");
inline constexpr std::string_view canvas_edge_arrow = listed("norv-canvas-edge-arrow");
inline constexpr std::string_view canvas_label_slot = listed("norv-canvas-label-slot");
inline constexpr std::string_view canvas_edge_label = listed("norv-canvas-edge-label");
inline constexpr std::string_view canvas_stroke = listed("norv-canvas-stroke");

// A chart (core/chart).
inline constexpr std::string_view chart = listed("norv-chart");
inline constexpr std::string_view chart_failed = listed("norv-chart-failed");
inline constexpr std::string_view chart_title = listed("norv-chart-title");
inline constexpr std::string_view chart_frame = listed("norv-chart-frame");
inline constexpr std::string_view chart_plot = listed("norv-chart-plot");
inline constexpr std::string_view chart_grid = listed("norv-chart-grid");
inline constexpr std::string_view chart_axis_x = listed("norv-chart-axis-x");
inline constexpr std::string_view chart_axis_y = listed("norv-chart-axis-y");
inline constexpr std::string_view chart_axis_title = listed("norv-chart-axis-title");
inline constexpr std::string_view chart_line = listed("norv-chart-line");
inline constexpr std::string_view chart_area = listed("norv-chart-area");
inline constexpr std::string_view chart_bar = listed("norv-chart-bar");
inline constexpr std::string_view chart_slice = listed("norv-chart-slice");
inline constexpr std::string_view chart_mark = listed("norv-chart-mark");
inline constexpr std::string_view chart_label = listed("norv-chart-label");
inline constexpr std::string_view chart_legend = listed("norv-chart-legend");
inline constexpr std::string_view chart_swatch = listed("norv-chart-swatch");
inline constexpr std::string_view chart_caption = listed("norv-chart-caption");
inline constexpr std::string_view chart_data = listed("norv-chart-data");
inline constexpr std::string_view chart_note = listed("norv-chart-note");

// A diagram (core/diagram).
inline constexpr std::string_view diagram = listed("norv-diagram");
inline constexpr std::string_view diagram_view = listed("norv-diagram-view");
inline constexpr std::string_view diagram_light = listed("norv-diagram-light");
inline constexpr std::string_view diagram_dark = listed("norv-diagram-dark");
inline constexpr std::string_view diagram_src = listed("norv-diagram-src");

// Offered to pages and site templates; no rendered note carries them.
inline constexpr std::string_view stack = listed("norv-stack");
inline constexpr std::string_view row = listed("norv-row");
inline constexpr std::string_view grid = listed("norv-grid");
inline constexpr std::string_view card = listed("norv-card");
inline constexpr std::string_view badge = listed("norv-badge");
inline constexpr std::string_view chip = listed("norv-chip");
inline constexpr std::string_view chip_remove = listed("norv-chip-remove");
inline constexpr std::string_view label = listed("norv-label");
inline constexpr std::string_view label_caps = listed("norv-label--caps");
inline constexpr std::string_view kbd = listed("norv-kbd");
inline constexpr std::string_view icon = listed("norv-icon");
inline constexpr std::string_view sprite = listed("norv-sprite");
inline constexpr std::string_view figure = listed("norv-figure");
inline constexpr std::string_view caption = listed("norv-caption");
inline constexpr std::string_view lede = listed("norv-lede");
inline constexpr std::string_view meta = listed("norv-meta");
inline constexpr std::string_view toc = listed("norv-toc");
inline constexpr std::string_view tnum = listed("norv-tnum");
inline constexpr std::string_view numeric = listed("norv-numeric");

// The regions of a published site's pages (pages/publish), which each template's own sheet styles.
inline constexpr std::string_view nav = listed("norv-nav");
inline constexpr std::string_view nav_section = listed("norv-nav-section");
inline constexpr std::string_view toc_h2 = listed("norv-toc-h2");
inline constexpr std::string_view toc_h3 = listed("norv-toc-h3");
inline constexpr std::string_view posts = listed("norv-posts");
inline constexpr std::string_view backlinks = listed("norv-backlinks");
inline constexpr std::string_view projects = listed("norv-projects");
inline constexpr std::string_view card_title = listed("norv-card-title");
inline constexpr std::string_view card_desc = listed("norv-card-desc");
inline constexpr std::string_view tags = listed("norv-tags");
inline constexpr std::string_view prev = listed("norv-prev");
inline constexpr std::string_view next = listed("norv-next");

}  // namespace cls

}  // namespace norv::design
