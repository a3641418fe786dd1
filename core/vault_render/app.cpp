// A board's HTML for the desktop app, with links relative to the cache folder or as norv:// URLs.
#include "core/vault_render/app.hpp"

#include "core/canvas/document/json.hpp"
#include "core/canvas/draw/svg.hpp"
#include "core/render/host.hpp"
#include "core/render/vault_host.hpp"
#include "core/text/hex.hpp"
#include "core/text/path_parts.hpp"
#include "core/vault/vault.hpp"

namespace norv::render {

std::string relative_href(std::string_view from, std::string_view to) {
  std::vector<std::string_view> f = from.empty() ? std::vector<std::string_view>{} : text::segments(from);
  std::vector<std::string_view> t = text::segments(to);
  size_t c = 0;
  while (c < f.size() && c + 1 < t.size() && f[c] == t[c]) ++c;
  std::string out;
  for (size_t i = c; i < f.size(); ++i) out += "../";
  for (size_t i = c; i < t.size(); ++i) {
    if (i > c) out += '/';
    out += text::percent_encode(t[i]);
  }
  return out;
}

namespace app {

std::string canvas_fragment(Vault& vault, std::string_view text, const std::string& path,
                            const std::optional<std::string>& anchor, bool document) {
  canvas::CJson board = canvas::json::parse(text);
  // The index's answer, read from the board's folder as the index reads the board's links.
  std::function<std::optional<std::string>(std::string_view, types::LinkKind)> resolve_link =
      [&](std::string_view t, types::LinkKind kind) { return index_answer(vault, path, kind, t); };
  auto resolve = [&](std::string_view t) { return resolve_link(t, types::LinkKind::Wiki); };
  auto link_href = [&](std::string_view p) {
    return document ? relative_href(".norv/cache", p) : "norv://note/" + std::string(p);
  };
  auto asset_url = [&](std::string_view p) {
    return document ? relative_href(".norv/cache", p) : "norv://asset/" + std::string(p);
  };
  VaultCallbacks vc(vault);
  RenderHost host{resolve, link_href, asset_url, vc.read, vc.diagram};
  host.chart_data = &vc.chart_data;
  host.draw_board = canvas::svg::draw;
  host.resolve_link = &resolve_link;
  // A page opened in a browser runs what it holds: raw HTML on cards is filtered.
  host.filter_html = document;
  return canvas::svg::to_html(board, path, host, anchor, document);
}

}  // namespace app
}  // namespace norv::render
