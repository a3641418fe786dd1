// One vault file rendered for the render command, optionally as a whole linked document.
#include "core/vault_render/page.hpp"

#include <functional>
#include <optional>

#include "core/canvas/draw/svg.hpp"
#include "core/design/design.hpp"
#include "core/error.hpp"
#include "core/html/escape.hpp"
#include "core/index/read.hpp"
#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/render/vault_host.hpp"
#include "core/render/writer.hpp"
#include "core/style/page_look.hpp"
#include "core/text/path_parts.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"

namespace norv::render::page {

namespace {

// An HTML file that is already a whole page: a doctype or <html> after white space and comments.
bool whole_document(std::string_view t) {
  t = text::trim_start_unicode_ws(t);
  while (t.substr(0, 4) == "<!--") {
    // The search starts after the four characters of the opening mark. A comment that is never
    // closed hides the rest of the text, so the file does not count as a whole page.
    size_t e = t.find("-->", 4);
    if (e == std::string_view::npos) return false;
    t = text::trim_start_unicode_ws(t.substr(e + 3));
  }
  // Nine characters are the length of "<!doctype". The character after "<html" is compared too, so
  // a longer tag name that merely begins that way does not match.
  std::string head = text::ascii_lower(t.substr(0, 9));
  return head == "<!doctype" || head.substr(0, 6) == "<html>" || head.substr(0, 6) == "<html ";
}

}  // namespace

// Climbs out of the folder's unshared segments, then descends to the target. From "notes/sub" to
// "notes/img/a.png" one segment is shared, which gives "../img/a.png"; from the vault root, an
// empty folder, the target's own path comes out.
std::string relative_href(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> f = folder.empty() ? std::vector<std::string_view>{} : text::segments(folder);
  std::vector<std::string_view> t = text::segments(target);
  // The count stops before the target's last segment, so the file name is always written: folder
  // "a" and target "a" give "../a", not an empty link.
  size_t common = 0;
  while (common < f.size() && common + 1 < t.size() && f[common] == t[common]) ++common;
  std::string out;
  for (size_t i = common; i < f.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < t.size(); ++i) {
    if (!out.empty()) out += '/';
    out += t[i];
  }
  return out;
}

// At most one ending is removed, and the match is case-sensitive: "notes/a.md" becomes "/notes/a",
// while "b.canvas" keeps its ending as "/b.canvas".
std::string note_href(std::string_view p) {
  if (p.ends_with(".md")) p.remove_suffix(3);
  else if (p.ends_with(".markdown")) p.remove_suffix(9);
  return "/" + std::string(p);
}

// Title and sheet addresses are escaped here, but the body goes in as it is, so the caller must
// pass finished HTML. The sheets are linked in the order given, which decides the cascade between
// rules of equal weight.
std::string wrap_document(std::string_view body, std::string_view title, const std::vector<std::string>& hrefs) {
  std::string out = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                    html::attr_escaped(title) + "</title>\n";
  for (const auto& h : hrefs) out += "<link rel=\"stylesheet\" href=\"" + html::attr_escaped(h) + "\">\n";
  out += "</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>\n";
  return out;
}

// HTML files keep their own markup and every other file goes through the Markdown renderer,
// whatever its extension. The title, sheet links and render host are prepared first because both
// branches use them.
Output render_file(Vault& vault, const std::string& path, const Options& opt) {
  std::string text = vault.read_to_string(path);
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  Output o;
  o.path = path;
  // The title comes from the index when it has one for this path; otherwise the file name without
  // its Markdown ending stands in.
  auto meta = vault.index().note_meta(path);
  if (meta && meta->title) {
    o.title = *meta->title;
  } else {
    std::string_view n = name;
    if (n.ends_with(".md")) n.remove_suffix(3);
    else if (n.ends_with(".markdown")) n.remove_suffix(9);
    o.title = std::string(n);
  }
  std::string design = vault.config().design;
  while (!design.empty() && design.back() == '/') design.pop_back();
  // The design folder's sheets are linked only where the folder and the sheet stay inside the
  // vault, as everything else of the design folder is: a folder or sheet linked out of it would
  // have the page load whatever lies there.
  std::vector<std::string> hrefs;
  std::optional<std::string> contained;
  // A failure to settle the design folder leaves `contained` empty: the page is still rendered,
  // only without sheet links.
  try {
    contained = design::design_folder(vault);
  } catch (const Error&) {
  }
  // tokens.css comes first, so components.css can override it. An empty `contained` adds no
  // leading slash to the path that is checked.
  for (std::string_view stylesheet : {"tokens.css", "components.css"})
    if (contained && design::resolves_inside(vault, contained->empty() ? std::string(stylesheet) : *contained + "/" + std::string(stylesheet)))
      hrefs.push_back(relative_href(folder, design + "/" + std::string(stylesheet)));

  auto resolve = [&](std::string_view t) { return index_answer(vault, path, types::LinkKind::Wiki, t); };
  std::function<std::optional<std::string>(std::string_view, types::LinkKind)> resolve_link =
      [&](std::string_view t, types::LinkKind kind) { return index_answer(vault, path, kind, t); };
  auto link_href = [](std::string_view p) { return note_href(p); };
  auto asset_url = [&](std::string_view p) { return relative_href(folder, p); };
  // The host keeps pointers to vc.chart_data and to resolve_link above, so both must stay alive
  // until the last rendering call below.
  VaultCallbacks vc(vault);
  RenderHost host{resolve, link_href, asset_url, vc.read, vc.diagram};
  host.chart_data = &vc.chart_data;
  host.draw_board = canvas::svg::draw;
  host.resolve_link = &resolve_link;
  // A document reaches a browser on its own, so the note's own raw HTML is filtered too.
  host.filter_html = opt.document;

  // Only the last dot counts and case is ignored, so "a.b.HTML" is treated as html; a name without
  // a dot has no extension.
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : text::ascii_lower(name.substr(dot + 1));
  if (ext == "htm" || ext == "html") {
    std::string body = text;
    if (opt.document) {
      HtmlWriter w("", host);
      sanitize::push_raw_html(w, text);
      sanitize::finish(w);
      body = std::move(w.out);
    }
    // The source text is tested rather than the filtered body, so filtering cannot change the
    // shape. A whole page is never wrapped a second time and gets no design sheets; with
    // opt.document its "verbatim" output is still the filtered body.
    if (whole_document(text)) {
      o.shape = "verbatim";
      o.html = std::move(body);
    } else if (opt.document) {
      o.shape = "document";
      o.html = wrap_document(body, o.title, hrefs);
    } else {
      o.shape = "fragment";
      o.html = std::move(body);
    }
    return o;
  }
  // Stays empty under no_style, and the renderer then gets no page look. HTML files have returned
  // by now, so a look applies only to rendered text.
  std::optional<style::PageLook> look;
  if (!opt.no_style) look = style::page_look(vault, path);
  std::string fragment = to_html_fragment(text, host, look);
  if (opt.document) {
    o.shape = "document";
    o.html = wrap_document(fragment, o.title, hrefs);
  } else {
    o.shape = "fragment";
    o.html = std::move(fragment);
  }
  return o;
}

}  // namespace norv::render::page
