// Pieces of raw HTML rendered through every output that filters raw HTML: the filter on its
// own, a note rendered as a document, a note embedded in another, an embedded .html file, a
// text card of an exported board and a published page. The golden test and the browser test
// both read their cases from text files under tests/data/ with this.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/canvas/document/json.hpp"
#include "core/canvas/draw/svg.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault_render/page.hpp"
#include "core/render/render.hpp"
#include "core/render/vault_host.hpp"
#include "core/text/hex.hpp"
#include "core/index/index.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/compute.hpp"
#include "pages/publish/tests/vault_fixture.hpp"
#include "tests/paths.hpp"

namespace norv::pages::testing {

// One case a line; blank lines and lines that begin with "#" are skipped. Escapes: \n \t \r \f
// \\ and \xHH, so that a case can hold line breaks and control characters.
inline std::vector<std::string> read_cases(const std::string& name) {
  std::ifstream in(std::string(NORV_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read tests/data/" + name);
  std::vector<std::string> out;
  std::string line;
  auto hex = norv::text::hex_digit;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string c;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        c += line[i];
        continue;
      }
      char e = line[++i];
      if (e == 'n') c += '\n';
      else if (e == 't') c += '\t';
      else if (e == 'r') c += '\r';
      else if (e == 'f') c += '\f';
      else if (e == 'x' && i + 2 < line.size()) c += char(hex(line[i + 1]) * 16 + hex(line[i + 2])), i += 2;
      else c += e;
    }
    out.push_back(std::move(c));
  }
  return out;
}

inline std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += char(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += char(c);
  }
  return out + "\"";
}

struct Outputs {
  std::string fragment;     // the filter's output alone
  std::string document;     // the note as a standalone document
  std::string note_embed;   // a note embedding the case's note, as a fragment
  std::string html_embed;   // a note embedding the case's .html file, as a fragment
  std::string board;        // the board drawing (bare SVG) with the case on a text card
  std::string board_file;   // the same as a standalone .svg file
  std::string published;    // the published page's body (templated when a template is given)
};

inline std::string case_name(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03zu", i);
  return buf;
}

// Writes the cases into the fixture's vault and renders each in every output.
inline std::vector<Outputs> render_cases(VaultFixture& f, const std::vector<std::string>& cases,
                                         const std::optional<theme::Theme>& theme = std::nullopt,
                                         const service::config::SiteMeta& site = {}) {
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string n = case_name(i);
    f.put("v/" + n + ".md", "---\npublish: true\n---\n" + cases[i] + "\n");
    f.put("v/" + n + ".html", cases[i]);
    f.put("host/" + n + ".md", "Before.\n\n![[v/" + n + "]]\n\nAfter.\n");
    f.put("host/" + n + "-html.md", "Before.\n\n![[v/" + n + ".html]]\n\nAfter.\n");
    f.put("b/" + n + ".canvas", "{\"nodes\":[{\"id\":\"c\",\"type\":\"text\",\"text\":" + json_string(cases[i]) +
                                    ",\"x\":0,\"y\":0,\"width\":400,\"height\":300}],\"edges\":[]}");
  }
  reindex::whole_vault(*f.v, true);
  Vault& vault = *f.v;
  auto resolve = [&](std::string_view t) -> std::optional<std::string> {
    try {
      return vault.index().resolve_target(t);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto url = [](std::string_view p) { return "/" + std::string(p); };
  render::VaultCallbacks vc(vault);
  render::RenderHost host{resolve, url, url, vc.read, vc.diagram};
  host.chart_data = &vc.chart_data;
  host.filter_html = true;
  host.draw_board = canvas::svg::draw;

  manifest::Manifest m = theme ? manifest::compute_with_links(vault, manifest::PublishScope::vault(), theme, site, {})
                               : manifest::compute_with_links(vault, manifest::PublishScope::vault(), {});
  std::vector<Outputs> out(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string n = case_name(i);
    Outputs& o = out[i];
    o.fragment = manifest::filtered_html(cases[i]);
    o.document = render::page::render_file(vault, "v/" + n + ".md", {true, false}).html;
    o.note_embed = render::page::render_file(vault, "host/" + n + ".md", {false, true}).html;
    o.html_embed = render::page::render_file(vault, "host/" + n + "-html.md", {false, true}).html;
    canvas::CJson board = canvas::json::parse(vault.read_to_string("b/" + n + ".canvas"));
    render::EmbedState state;
    o.board = canvas::svg::draw(board, "b/" + n + ".canvas", host, std::nullopt, state, true);
    o.board_file = canvas::svg::to_svg_document(board, "b/" + n + ".canvas", host);
    for (const auto& p : m.pages)
      if (p.meta.path == "v/" + n && p.body) o.published = *p.body;
  }
  return out;
}

}  // namespace norv::pages::testing
