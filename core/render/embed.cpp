// Embeds: images whose destination is a vault file become the embedded note or section, a
// sheet as a table, an image, or a notice saying why nothing could be shown. Nested renders
// share one file cache, one embed stack and one budget with the render that started them.
#include <string>

#include "core/canvas/document/json.hpp"
#include "core/design/classes.hpp"
#include "core/error.hpp"
#include "core/parse/text.hpp"
#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/render/writer.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::render {

namespace cls = design::cls;
using markdown::Event;
using markdown::EventKind;
using markdown::Tag;

namespace {

struct Opened {
  bool block;
};

// A box of class norv-embed, and of `kind` too when there is one.
Opened open_embed(HtmlWriter& w, size_t start, size_t end, std::string_view kind, std::string_view target,
                  std::optional<std::string_view> path) {
  bool block = w.paras.empty() || w.alone_in_paragraph(start, end);
  if (!block) w.open_pending();
  w.out += block ? "<div class=\"" : "<span class=\"";
  w.out += cls::embed;
  if (!kind.empty()) {
    w.out += ' ';
    w.out += kind;
  }
  w.out += "\" data-target=\"";
  push_attr_escaped(w.out, target);
  if (path) {
    w.out += "\" data-path=\"";
    push_attr_escaped(w.out, *path);
  }
  w.out += "\">";
  return {block};
}

void close_embed(HtmlWriter& w, Opened o) { w.out += o.block ? "</div>" : "</span>"; }

void embed_notice(HtmlWriter& w, size_t start, size_t end, std::string_view kind, std::string_view target,
                  std::string_view message) {
  Opened o = open_embed(w, start, end, kind, target, std::nullopt);
  w.out += "<span class=\"";
  w.out += cls::embed_notice;
  w.out += "\">";
  push_text_escaped(w.out, message);
  w.out += ": ";
  push_text_escaped(w.out, target);
  w.out += "</span>";
  close_embed(w, o);
}

// The checks every note or board embed passes before its file is read; false when a notice
// was written instead.
bool may_embed(HtmlWriter& w, const std::string& path, std::string_view target, size_t start, size_t end,
               EmbedState& state) {
  for (const auto& p : state.stack)
    if (p == path) return embed_notice(w, start, end, cls::embed_cycle, target, "cyclic embed"), false;
  if (w.host.depth > 5)
    return embed_notice(w, start, end, cls::embed_too_deep, target, "embed nested too deeply"), false;
  if (state.rendered >= kEmbedBudget)
    return embed_notice(w, start, end, cls::embed_too_many, target, "too many embeds in one render"), false;
  return true;
}

void embed_note(HtmlWriter& w, const std::string& path, std::string_view target, const std::optional<std::string>& anchor,
                size_t start, size_t end, EmbedState& state) {
  if (!may_embed(w, path, target, start, end, state)) return;
  SharedText text = read_cached(w.host, path, state);
  if (!text) return embed_notice(w, start, end, cls::embed_missing, target, "embed source unavailable");
  auto section = embed_section(*text, anchor);
  if (!section) return embed_notice(w, start, end, cls::embed_missing, target, "embed anchor not found");
  ++state.rendered;
  RenderHost inner = w.host;
  ++inner.depth;
  std::string html = render_embedded_file(path, *section, inner, state);
  Opened o = open_embed(w, start, end, "", target, path);
  w.out += html;
  close_embed(w, o);
}

void embed_canvas(HtmlWriter& w, const std::string& path, std::string_view target, const std::optional<std::string>& anchor,
                  size_t start, size_t end, EmbedState& state) {
  if (!may_embed(w, path, target, start, end, state)) return;
  SharedText text = read_cached(w.host, path, state);
  if (!text) return embed_notice(w, start, end, cls::embed_missing, target, "embed source unavailable");
  canvas::CJson board;
  try {
    board = canvas::json::parse(*text);
  } catch (const Error&) {
    return embed_notice(w, start, end, cls::embed_missing, target, "canvas could not be read");
  }
  if (!w.host.draw_board) return embed_notice(w, start, end, cls::embed_missing, target, "canvas could not be read");
  ++state.rendered;
  RenderHost inner = w.host;
  ++inner.depth;
  std::string svg = w.host.draw_board(board, path, inner, anchor, state, false);
  Opened o = open_embed(w, start, end, cls::embed_canvas, target, path);
  w.out += svg;
  close_embed(w, o);
}

void embed_sheet(HtmlWriter& w, const std::string& path, std::string_view target, size_t start, size_t end,
                 EmbedState& state) {
  if (state.rendered >= kEmbedBudget)
    return embed_notice(w, start, end, cls::embed_too_many, target, "too many embeds in one render");
  SharedText text = read_cached(w.host, path, state);
  if (!text) return embed_notice(w, start, end, cls::embed_missing, target, "embed source unavailable");
  ++state.rendered;
  // The first tab, with its formulas computed as the sheet command shows them.
  sheet::Workbook book = sheet::read_text(path, *text);
  const size_t rows = book.tabs.empty() ? 0 : book.tabs[0].grid.rows;
  const size_t cols = book.tabs.empty() ? 0 : book.tabs[0].grid.cols;
  sheet::Computed computed = book.tabs.empty() ? sheet::Computed{} : book.computed(0);
  auto value = [&](size_t r, size_t c) { return book.display_value(0, computed, r, c); };
  auto numeric = [](const sheet::Value& v) { return v.is_number(); };
  bool header = rows >= 2;
  if (header) {
    bool any_text = false;
    for (size_t c = 0; c < cols; ++c) {
      sheet::Value v = value(0, c);
      if (numeric(v)) header = false;
      if (!v.display().empty()) any_text = true;
    }
    header = header && any_text;
  }
  Opened o = open_embed(w, start, end, "", target, path);
  std::string& out = w.out;
  out += "<table class=\"";
  out += cls::table;
  out += ' ';
  out += cls::sheet_static;
  out += "\">";
  if (header) {
    out += "<thead><tr>";
    for (size_t c = 0; c < cols; ++c) {
      out += "<th>";
      push_text_escaped(out, value(0, c).display());
      out += "</th>";
    }
    out += "</tr></thead>";
  }
  out += "<tbody>";
  for (size_t r = header ? 1 : 0; r < rows; ++r) {
    out += "<tr>";
    for (size_t c = 0; c < cols; ++c) {
      sheet::Value v = value(r, c);
      out += numeric(v) ? "<td data-norv-numeric>" : "<td>";
      push_text_escaped(out, v.display());
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table>";
  close_embed(w, o);
}

std::optional<uint32_t> parse_u32(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t n = uint64_t(v) * 10 + uint64_t(c - '0');
    if (n > 0xffffffffu) return std::nullopt;
    v = static_cast<uint32_t>(n);
  }
  return v;
}

void write_image(HtmlWriter& w, std::string_view url, const std::optional<std::string>& alt, std::string_view title,
                 const std::optional<std::string>& size) {
  w.open_pending();
  std::string& out = w.out;
  out += "<img class=\"";
  out += cls::asset;
  out += '"';
  // A script address never reaches a src; the image stays with its alt text.
  if (!is_unsafe_url(url, true)) {
    out += " src=\"";
    push_attr_escaped(out, url);
    out += '"';
  }
  out += " alt=\"";
  std::optional<uint32_t> width, height;
  if (size) {
    std::string_view s = text::trim_unicode_ws(*size);
    size_t x = s.find_first_of("xX");
    if (x != std::string_view::npos) {
      auto a = parse_u32(text::trim_unicode_ws(s.substr(0, x)));
      auto b = parse_u32(text::trim_unicode_ws(s.substr(x + 1)));
      if (a && b) width = a, height = b;
    } else {
      width = parse_u32(s);
    }
  }
  if (!width && alt) push_attr_escaped(out, *alt);
  out += '"';
  if (width) out += " width=\"" + std::to_string(*width) + "\"";
  if (height) out += " height=\"" + std::to_string(*height) + "\"";
  if (!title.empty()) {
    out += " title=\"";
    push_attr_escaped(out, title);
    out += '"';
  }
  out += " loading=\"lazy\" decoding=\"async\">";
}

}  // namespace

SharedText read_cached(const RenderHost& host, const std::string& path, EmbedState& state) {
  if (auto it = state.cache.find(path); it != state.cache.end()) return it->second;
  auto text = host.read(path);
  if (!text) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(*text));
  state.cache.emplace(path, shared);
  return shared;
}

std::string render_markdown_body(std::string_view text, const RenderHost& host, EmbedState& state) {
  HtmlWriter w(text, host);
  auto doc = parse_events(text);
  w.run(doc, state);
  return std::move(w.out);
}

std::string render_embedded_file(const std::string& path, std::string_view text, const RenderHost& host,
                                 EmbedState& state) {
  state.stack.push_back(path);
  std::string html;
  if (types::kind_from_path(path) == types::Kind::Html) {
    HtmlWriter w(text, host);
    sanitize::push_raw_html(w, text);
    sanitize::finish(w);
    html = std::move(w.out);
  } else {
    html = render_markdown_body(text, host, state);
  }
  state.stack.pop_back();
  return html;
}


std::optional<std::string_view> embed_section(std::string_view text, const std::optional<std::string>& anchor) {
  if (!anchor) return text;
  auto doc = parse_events(text);
  const auto& ev = doc.events;
  if (!anchor->empty() && (*anchor)[0] == '^') {
    std::string_view want = std::string_view(*anchor).substr(1);
    std::optional<std::string_view> best;
    for (const Event& e : ev) {
      if (e.kind != EventKind::Start) continue;
      if (e.tag != Tag::Paragraph && e.tag != Tag::Heading && e.tag != Tag::BlockQuote && e.tag != Tag::CodeBlock &&
          e.tag != Tag::Item && e.tag != Tag::Table)
        continue;
      std::string_view s = text.substr(e.start, e.end - e.start);
      auto b = block_id_at_end(s);
      if (!b || b->first != want) continue;
      if (!best || s.size() < best->size()) best = s;
    }
    return best;
  }
  std::string want = parse::slugify(*anchor);
  for (size_t i = 0; i < ev.size(); ++i) {
    const Event& e = ev[i];
    if (e.kind != EventKind::Start || e.tag != Tag::Heading) continue;
    size_t close = matching_end(ev, i);
    std::string t;
    for (size_t j = i + 1; j < close; ++j) {
      EventKind k = ev[j].kind;
      if (k == EventKind::Text || k == EventKind::Code || k == EventKind::InlineMath || k == EventKind::DisplayMath)
        t += ev[j].text;
      else if (k == EventKind::SoftBreak || k == EventKind::HardBreak)
        t += ' ';
    }
    if (parse::slugify(text::trim_unicode_ws(t)) != want) continue;
    size_t stop = text.size();
    for (size_t j = close + 1; j < ev.size(); ++j)
      if (ev[j].kind == EventKind::Start && ev[j].tag == Tag::Heading && ev[j].level <= e.level) {
        stop = ev[j].start;
        break;
      }
    return text.substr(e.start, stop - e.start);
  }
  return std::nullopt;
}

void embed_dispatch(HtmlWriter& w, std::string_view dest, std::string_view path, const std::optional<std::string>& anchor,
                    const std::optional<std::string>& alt, std::string_view title, size_t start, size_t end,
                    EmbedState& state) {
  if (is_external(dest)) return write_image(w, dest, alt, title, std::nullopt);
  auto resolved = resolve_target(w.host, path, types::LinkKind::Embed);
  if (!resolved) return embed_notice(w, start, end, cls::embed_unresolved, dest, "unresolved embed");
  const std::string& p = *resolved;
  switch (types::kind_from_path(p)) {
    case types::Kind::Md:
    case types::Kind::Html: return embed_note(w, p, dest, anchor, start, end, state);
    case types::Kind::Table: return embed_notice(w, start, end, cls::embed_unsupported, dest, "table view embed");
    case types::Kind::Base: return embed_notice(w, start, end, cls::embed_unsupported, dest, "base view embed");
    case types::Kind::Workbook: return embed_notice(w, start, end, cls::embed_unsupported, dest, "workbook embed");
    case types::Kind::Sheet: return embed_sheet(w, p, dest, start, end, state);
    case types::Kind::Canvas: return embed_canvas(w, p, dest, anchor, start, end, state);
    default: return write_image(w, w.host.asset_url(p), alt, title, alt);
  }
}

}  // namespace norv::render
