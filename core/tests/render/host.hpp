// A render host over an in-memory vault for the renderer's tests: files by vault path, links
// resolved by exact path or path plus ".md", hrefs and asset URLs made from the path.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/canvas/draw/svg.hpp"
#include "core/render/render.hpp"

namespace norv::render::testing {

struct FakeVault {
  std::map<std::string, std::string> files;
  std::vector<std::string> resolved, reads;  // what the renderer asked for, in order
  std::optional<CachedDiagram> drawing;

  std::function<std::optional<std::string>(std::string_view)> resolve_fn = [this](std::string_view t) -> std::optional<std::string> {
    resolved.emplace_back(t);
    std::string p(t);
    if (files.count(p)) return p;
    if (files.count(p + ".md")) return p + ".md";
    return std::nullopt;
  };
  std::function<std::string(std::string_view)> href_fn = [](std::string_view p) {
    std::string s(p);
    if (s.size() > 3 && s.substr(s.size() - 3) == ".md") s.resize(s.size() - 3);
    return s + ".html";
  };
  std::function<std::string(std::string_view)> asset_fn = [](std::string_view p) { return "a/" + std::string(p); };
  std::function<std::optional<std::string>(std::string_view)> read_fn = [this](std::string_view p) -> std::optional<std::string> {
    reads.emplace_back(p);
    auto it = files.find(std::string(p));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  std::function<std::optional<CachedDiagram>(std::string_view)> diagram_fn = [this](std::string_view) { return drawing; };

  RenderHost host(bool filter = false) {
    RenderHost h{resolve_fn, href_fn, asset_fn, read_fn, diagram_fn};
    h.filter_html = filter;
    h.draw_board = canvas::svg::draw;
    return h;
  }
  std::string html(std::string_view src, bool filter = false) { return to_html(src, host(filter)).html; }
};

}  // namespace norv::render::testing
