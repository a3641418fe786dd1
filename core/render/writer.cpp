// The Markdown writer: one walk over the event list of a note, writing HTML into one buffer.
// Paragraph tags are written lazily so that a paragraph holding only a block-level embed or
// display math leaves no empty <p>.
#include "core/render/writer.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include "core/chart/chart.hpp"
#include "core/design/classes.hpp"
#include "core/diagram/diagram.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/extent.hpp"
#include "core/markdown/parser.hpp"
#include "core/parse/text.hpp"
#include "core/render/autolink.hpp"
#include "core/render/callout.hpp"
#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/text/trim.hpp"

namespace norv::render {

namespace cls = design::cls;
using markdown::Event;
using markdown::EventKind;
using markdown::Tag;

markdown::Document parse_events(std::string_view text) {
  return markdown::parse(text, fm::with_frontmatter(markdown::render_options(), text));
}

std::optional<std::pair<std::string_view, size_t>> block_id_at_end(std::string_view text) {
  std::string_view t = text::trim_end_unicode_ws(text);
  // The id is the run of id characters at the end, after a caret: looked for from the end, so an
  // item holding many nested ones is not searched whole for each of them.
  auto id_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  size_t run = t.size();
  while (run > 0 && id_char(t[run - 1])) --run;
  if (run == 0 || run == t.size() || t[run - 1] != '^') return std::nullopt;
  size_t caret = run - 1;
  if (caret == 0) return std::nullopt;
  char before = t[caret - 1];
  if (before != ' ' && before != '\t' && before != '\n' && before != '\r' && before != '\f' && before != '\v') {
    // Non-ASCII white space before the caret counts too.
    std::string_view head = text::trim_end_unicode_ws(t.substr(0, caret));
    if (head.size() == caret) return std::nullopt;
  }
  return std::make_pair(t.substr(caret + 1), caret);
}

size_t HtmlWriter::end_of(const std::vector<Event>& ev, size_t i) {
  if (ends_for != &ev) {
    ends_for = &ev;
    ends.assign(ev.size(), 0);
    std::vector<size_t> open;
    for (size_t j = 0; j < ev.size(); ++j) {
      if (ev[j].kind == EventKind::Start) {
        open.push_back(j);
      } else if (ev[j].kind == EventKind::End && !open.empty()) {
        ends[open.back()] = j;
        open.pop_back();
      }
    }
    for (size_t j : open) ends[j] = ev.empty() ? 0 : ev.size() - 1;
  }
  return ends[i];
}

size_t matching_end(const std::vector<Event>& ev, size_t i) {
  size_t depth = 0;
  for (size_t j = i; j < ev.size(); ++j) {
    if (ev[j].kind == EventKind::Start) ++depth;
    else if (ev[j].kind == EventKind::End && --depth == 0) return j;
  }
  return ev.empty() ? 0 : ev.size() - 1;
}

HtmlWriter::HtmlWriter(std::string_view source, const RenderHost& h) : src(source), host(h) {
  out.reserve(source.size() + source.size() / 2);
  filter = h.depth != 0 || h.filter_html;
}

void HtmlWriter::open_pending() {
  if (!inline_mode && !paras.empty() && !paras.back().opened && paras.back().custom_depth == 0) {
    out += "<p>";
    paras.back().opened = true;
  }
}

void HtmlWriter::record_link(std::string_view path, const std::optional<std::string>& anchor,
                             const std::optional<std::string>& alias, types::LinkKind kind, size_t start, size_t end) {
  types::LinkRef l;
  l.dst_path = std::string(path);
  l.anchor = anchor;
  l.alias = alias;
  l.kind = kind;
  l.b_start = start;
  l.b_end = end;
  links.push_back(std::move(l));
}

std::string HtmlWriter::unique_id(std::string base) {
  if (base.empty()) base = "section";
  if (used_ids.insert(base).second) return base;
  size_t& n = next_suffix.try_emplace(base, 1).first->second;
  for (;; ++n) {
    std::string c = base + "-" + std::to_string(n);
    if (used_ids.insert(c).second) return c;
  }
}

bool HtmlWriter::alone_in_paragraph(size_t start, size_t end) const {
  if (paras.empty()) return false;
  const ParaFrame& f = paras.back();
  if (f.opened || f.start > start || f.end < end) return false;
  return text::trim_unicode_ws(src.substr(f.start, start - f.start)).empty() &&
         text::trim_unicode_ws(src.substr(end, f.end - end)).empty();
}

int HtmlWriter::footnote_number(std::string_view label) {
  auto [it, fresh] = footnotes.try_emplace(std::string(label), static_cast<int>(footnotes.size()) + 1);
  return it->second;
}

std::string HtmlWriter::render_inline_range(size_t start, size_t end, EmbedState& state) {
  std::string_view slice = src.substr(start, end - start);
  HtmlWriter w(slice, host);
  w.inline_mode = true;
  w.title_depth = title_depth + 1;
  auto doc = parse_events(slice);
  w.run(doc, state);
  for (auto& l : w.links) {
    l.b_start += start;
    l.b_end += start;
    links.push_back(std::move(l));
  }
  return std::move(w.out);
}

namespace {

// 1 for the opening tag of a norv- custom element (not written self-closing), -1 for its closing
// tag, 0 for any other piece of inline HTML.
int custom_element_tag(std::string_view html) {
  const bool closing = html.size() > 1 && html[1] == '/';
  const size_t name = closing ? 2 : 1;
  if (html.size() < name + 6 || html[0] != '<') return 0;
  for (size_t k = 0; k < 5; ++k) {
    char c = html[name + k];
    if (k < 4) c = char(c | 0x20);  // tag names fold ASCII case
    if (c != "norv-"[k]) return 0;
  }
  if (closing) return -1;
  return html.size() >= 2 && html.substr(html.size() - 2) == "/>" ? 0 : 1;
}

void write_math(HtmlWriter& w, bool display, std::string_view kind, std::string_view tex) {
  if (!display) w.open_pending();
  w.out += display ? "<div class=\"" : "<span class=\"";
  w.out += kind;
  w.out += "\" data-tex=\"";
  push_attr_escaped(w.out, tex);
  w.out += "\">";
  push_text_escaped(w.out, tex);
  w.out += display ? "</div>" : "</span>";
}

bool is_ws_byte(char c) { return c == '=' || c == '\t' || c == '\n' || c == ' '; }

// Highlights ("==x==") are not parser syntax: they are found in the source, then kept only
// where they nest properly with the elements the parser found.
std::vector<std::pair<size_t, bool>> highlight_marks(std::string_view src, const std::vector<Event>& ev) {
  parse::RangeList prot, elems;
  for (const Event& e : ev) {
    bool p = false;
    switch (e.kind) {
      case EventKind::Code: case EventKind::InlineMath: case EventKind::DisplayMath: case EventKind::Html:
      case EventKind::InlineHtml: p = true; break;
      case EventKind::Start:
        elems.emplace_back(e.start, e.end);
        p = e.tag == Tag::CodeBlock || e.tag == Tag::HtmlBlock || e.tag == Tag::MetadataBlock ||
            ((e.tag == Tag::Link || e.tag == Tag::Image) && e.link_type == markdown::LinkType::WikiLink);
        break;
      default: break;
    }
    if (p) {
      prot.emplace_back(e.start, e.end);
      if (e.kind != EventKind::Start) elems.emplace_back(e.start, e.end);
    }
  }
  prot = parse::merge_ranges(std::move(prot));
  std::vector<std::pair<size_t, size_t>> found;
  size_t n = src.size(), from = 0;
  bool have = false;
  size_t scan_q = 0, scan_close = 0, scan_stop = 0;
  while (from < n) {
    size_t p = src.find("==", from);
    if (p == std::string_view::npos) break;
    size_t q = p + 2;
    if (q >= n || is_ws_byte(src[q]) || (p > 0 && src[p - 1] == '=')) {
      from = p + 1;
      continue;
    }
    auto it = std::lower_bound(prot.begin(), prot.end(), q, [](const parse::Range& r, size_t v) { return r.first < v; });
    if (it != prot.begin() && std::prev(it)->second > p) {
      from = p + 1;
      continue;
    }
    // The first closing marker after q depends only on q, and the answer found for an earlier q
    // holds until its position is passed, so a line of openers is scanned once, not once each.
    if (!(have && q >= scan_q && q < scan_stop)) {
      have = true;
      scan_q = q;
      scan_close = std::string_view::npos;
      scan_stop = n;
      for (size_t k = q; k + 1 < n; ++k) {
        if (src[k] == '\n') {
          scan_stop = k;
          break;
        }
        if (k > q && src[k] == '=' && src[k + 1] == '=' && src[k - 1] != ' ' && src[k - 1] != '\t') {
          scan_close = scan_stop = k;
          break;
        }
      }
    }
    size_t c = scan_close;
    if (c == std::string_view::npos) {
      from = p + 1;
      continue;
    }
    found.emplace_back(p, c + 2);
    from = c + 2;
  }
  // A highlight (a, b) crosses an element (s, e) when s < a < e < b or a < s < b < e. Both tests
  // are answered from the elements in start order, so many highlights among many elements stay
  // cheap.
  std::sort(elems.begin(), elems.end());
  std::multiset<size_t> open_ends;  // ends of the elements starting before the highlight
  size_t next_elem = 0;
  std::vector<std::pair<size_t, bool>> marks;
  for (auto [a, b] : found) {
    while (next_elem < elems.size() && elems[next_elem].first < a) open_ends.insert(elems[next_elem++].second);
    auto inside = open_ends.upper_bound(a);
    bool crosses = inside != open_ends.end() && *inside < b;
    // Highlights do not overlap, so the elements starting inside each are read once in all.
    auto lo = std::upper_bound(elems.begin(), elems.end(), parse::Range(a, UINT64_MAX));
    for (auto it = lo; !crosses && it != elems.end() && it->first < b; ++it) crosses = it->second > b;
    if (crosses) continue;
    marks.emplace_back(a, true);
    marks.emplace_back(b - 2, false);
  }
  return marks;
}

}  // namespace

void HtmlWriter::run(const markdown::Document& doc, EmbedState& state) {
  const std::vector<Event>& ev = doc.events;
  if (src.find("==") != std::string_view::npos) marks = highlight_marks(src, ev);
  size_t i = 0;
  while (i < ev.size()) {
    const Event& e = ev[i];
    size_t next = i + 1;
    if (!left_out(e)) {
      if (e.kind == EventKind::Start) next = open_tag(doc, i, state);
      else if (e.kind == EventKind::End) close_tag(e);
      else write_leaf(e);
    }
    i = next;
  }
  sanitize::finish(*this);
}

// Events inside the metadata block, and those a callout's first line took (its marker and
// title), write nothing.
bool HtmlWriter::left_out(const Event& e) {
  if (in_meta) {
    if (e.kind == EventKind::End && e.tag == Tag::MetadataBlock) in_meta = false;
    return true;
  }
  return e.end <= skip_until && !(e.kind == EventKind::End && e.tag == Tag::BlockQuote);
}

// Writes the opening of the element that ev[i] starts; returns the index of the next event to
// write, past the element when it is written whole here.
size_t HtmlWriter::open_tag(const markdown::Document& doc, size_t i, EmbedState& state) {
  const std::vector<Event>& ev = doc.events;
  const Event& e = ev[i];
  size_t next = i + 1;
  switch (e.tag) {
    case Tag::Paragraph: open_paragraph(e); break;
    case Tag::Heading:
      sanitize::open_scope(*this);
      heading = std::string();
      heading_start = out.size();
      heading_level = e.level;
      break;
    case Tag::BlockQuote: open_quote(e, state); break;
    case Tag::CodeBlock: open_code_block(e); break;
    case Tag::HtmlBlock: html_block = std::string(); break;
    case Tag::List: open_list(ev, i); break;
    case Tag::Item: open_item(ev, i); break;
    case Tag::FootnoteDefinition: {
      sanitize::open_scope(*this);
      ctx_tight.push_back(false);
      std::string n = std::to_string(footnote_number(e.text));
      out += "<div class=\"";
      out += cls::footnote;
      out += "\" id=\"fn-" + n + "\"><a class=\"";
      out += cls::footnote_backref;
      out += "\" href=\"#fnref-" + n + "\">" + n + "</a>";
      break;
    }
    case Tag::Table:
      aligns.assign(doc.alignments.begin() + e.align_first, doc.alignments.begin() + e.align_first + e.align_count);
      out += "<table class=\"";
      out += cls::table;
      out += "\">";
      break;
    case Tag::TableHead:
      in_head = true;
      column = 0;
      out += "<thead><tr>";
      break;
    case Tag::TableRow:
      column = 0;
      out += "<tr>";
      break;
    case Tag::TableCell: {
      sanitize::open_scope(*this);
      out += in_head ? "<th" : "<td";
      auto a = column < aligns.size() ? aligns[column] : markdown::Alignment::None;
      if (a == markdown::Alignment::Left) out += " style=\"text-align:left\"";
      else if (a == markdown::Alignment::Center) out += " style=\"text-align:center\"";
      else if (a == markdown::Alignment::Right) out += " style=\"text-align:right\"";
      out += '>';
      break;
    }
    case Tag::Emphasis: open_pending(), out += "<em>"; break;
    case Tag::Strong: open_pending(), out += "<strong>"; break;
    case Tag::Strikethrough: open_pending(), out += "<del>"; break;
    case Tag::Link:
      if (e.link_type == markdown::LinkType::WikiLink) {
        write_wikilink(*this, e.text, e.has_pipe, e.start, e.end);
        if (!e.has_pipe) next = matching_end(ev, i) + 1;
      } else if (e.link_type == markdown::LinkType::Email) {
        // "<me@example.com>" writes to the address.
        write_link_open(*this, "mailto:" + std::string(e.text), e.title, e.start, e.end);
      } else {
        write_link_open(*this, e.text, e.title, e.start, e.end);
      }
      break;
    case Tag::Image: {
      bool wiki = e.link_type == markdown::LinkType::WikiLink;
      std::string_view d = e.text;
      if (wiki && !d.empty() && d.back() == '\\') d.remove_suffix(1);
      auto [path, anchor] = wiki ? split_anchor(d) : split_md_anchor(d);
      std::optional<std::string> alt = wiki ? wikilink_alias(src.substr(e.start, e.end - e.start)) : plain_text_of(ev, i);
      record_link(path, anchor, alt, types::LinkKind::Embed, e.start, e.end);
      // A picture's words in a heading are its alternative text, as the index reads them; an
      // embed's are its target.
      if (heading) *heading += wiki ? std::string(d) : alt.value_or(std::string());
      embed_dispatch(*this, d, path, anchor, alt, wiki ? std::string_view() : e.title, e.start, e.end, state);
      next = matching_end(ev, i) + 1;
      break;
    }
    case Tag::MetadataBlock: in_meta = true; break;
  }
  return next;
}

void HtmlWriter::open_paragraph(const Event& e) {
  sanitize::open_scope(*this);
  if (!ctx_tight.empty() && ctx_tight.back()) {
    paras.push_back({e.start, e.end, block_marker, true, true});
    if (para_marker != kNoMarker) {
      block_marker = para_marker;
      para_marker = kNoMarker;
    }
    return;
  }
  auto ba = block_anchor(*this, e.start, e.end);
  if (!ba) {
    paras.push_back({e.start, e.end, block_marker, false, false});
    return;
  }
  size_t saved = block_marker;
  block_marker = ba->second;
  paras.push_back({e.start, e.end, saved, true, false});
  if (!inline_mode) {
    out += "<p id=\"";
    push_attr_escaped(out, ba->first);
    out += "\">";
  }
}

void HtmlWriter::open_quote(const Event& e, EmbedState& state) {
  sanitize::open_scope(*this);
  ctx_tight.push_back(false);
  auto m = callout::detect(src, e.start, e.end);
  if (!m) {
    out += "<blockquote class=\"";
    out += cls::quote;
    out += "\">";
    quotes.push_back({skip_until, false});
    return;
  }
  quotes.push_back({skip_until, true});
  skip_until = m->marker_end;
  out += "<aside class=\"";
  out += cls::callout;
  if (m->foldable) {
    out += ' ';
    out += cls::callout_foldable;
  }
  out += "\" data-kind=\"";
  push_attr_escaped(out, m->kind);
  out += "\" data-fold=\"";
  out += m->closed ? "closed" : "open";
  out += "\">";
  std::string title;
  // A title is rendered as a text of its own, where "> [!kind]" opens another callout: past a
  // few titles within titles the rest is text, so callouts nested on one line stay linear.
  if (m->custom_title && title_depth < kTitleDepth) title = render_inline_range(m->title_start, m->title_end, state);
  else if (m->custom_title) push_text_escaped(title, src.substr(m->title_start, m->title_end - m->title_start));
  else push_text_escaped(title, m->default_title);
  out += "<p class=\"";
  out += cls::callout_title;
  out += "\">";
  out += title;
  out += "</p>";
}

namespace {

void open_pre(std::string& out) {
  out += "<pre class=\"";
  out += cls::code;
  out += "\">";
}

}  // namespace

// Diagram and chart fences are collected whole and drawn at their end.
void HtmlWriter::open_code_block(const Event& e) {
  in_code = true;
  if (e.code_kind == markdown::CodeBlockKind::Indented) {
    open_pre(out);
    out += "<code>";
    return;
  }
  std::string_view info = e.text;
  std::string_view lang = info.substr(0, info.find_first_of("\t ,;"));
  if (lang == "mermaid" || lang == "chart") {
    fence = std::string();
    fence_kind = lang == "mermaid" ? FenceKind::Mermaid : FenceKind::Chart;
  } else if (lang.empty()) {
    open_pre(out);
    out += "<code>";
  } else {
    open_pre(out);
    out += "<code class=\"language-";
    push_attr_escaped(out, lang);
    out += "\">";
  }
}

void HtmlWriter::open_list(const std::vector<Event>& ev, size_t i) {
  const Event& e = ev[i];
  // A task list is one with a task marker in its items, not in lists nested deeper.
  bool task = false;
  size_t depth = 1;
  for (size_t j = i + 1; j < ev.size() && !task; ++j) {
    if (ev[j].kind == EventKind::Start) {
      // Nothing inside an element this deep counts: it is stepped over whole, so lists nested
      // deep are not each searched to their last event.
      if (depth + 1 >= 4) j = end_of(ev, j);
      else ++depth;
    } else if (ev[j].kind == EventKind::End && --depth == 0) {
      break;
    } else if (ev[j].kind == EventKind::TaskMarker && depth < 4) {
      task = true;
    }
  }
  lists_tight.push_back(e.tight);
  lists_ordered.push_back(e.ordered);
  out += e.ordered ? "<ol class=\"" : "<ul class=\"";
  out += cls::list;
  if (task) {
    out += ' ';
    out += cls::tasks;
  }
  out += '"';
  if (e.ordered && e.start_number != 1) out += " start=\"" + std::to_string(e.start_number) + "\"";
  out += '>';
}

void HtmlWriter::open_item(const std::vector<Event>& ev, size_t i) {
  const Event& e = ev[i];
  const size_t next = i + 1;
  ctx_tight.push_back(!lists_tight.empty() && lists_tight.back());
  // An id ending the item is the item's when it ends the item's first block; one ending a block
  // after that (a nested list's last item) is that block's, as the index reads it.
  const bool first_block = next < ev.size() && ev[next].kind == EventKind::Start;
  const size_t first_end = first_block ? ev[next].end : e.end;
  std::optional<std::pair<std::string, size_t>> ba;
  if (auto own = block_id_at_end(src.substr(e.start, e.end - e.start)); own && e.start + own->second < first_end)
    ba = std::make_pair(unique_id("block-" + std::string(own->first)), e.start + own->second);
  size_t saved = block_marker;
  if (ba) {
    block_marker = ba->second;
  } else if (ctx_tight.back() && first_block && ev[next].tag == Tag::Paragraph) {
    // An id ending the text of a tight item that holds more (a nested list) names the item's
    // text: the item takes the id, and the paragraph, which has no element, hides it.
    ba = block_anchor(*this, ev[next].start, ev[next].end);
    if (ba) para_marker = ba->second;
  }
  paras.push_back({e.start, e.end, saved, true, false});
  out += "<li";
  bool task = next < ev.size() && (ev[next].kind == EventKind::TaskMarker ||
                                   (ev[next].kind == EventKind::Start && ev[next].tag == Tag::Paragraph &&
                                    next + 1 < ev.size() && ev[next + 1].kind == EventKind::TaskMarker));
  if (task) {
    out += " class=\"";
    out += cls::task;
    out += '"';
  }
  if (ba) {
    out += " id=\"";
    push_attr_escaped(out, ba->first);
    out += '"';
  }
  out += '>';
}

void HtmlWriter::close_tag(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph: {
      if (paras.empty()) break;
      ParaFrame f = paras.back();
      paras.pop_back();
      block_marker = f.saved_marker;
      sanitize::close_scope(*this);
      if (f.opened && !f.silent && !inline_mode) out += "</p>";
      break;
    }
    case Tag::Heading:
      if (heading) sanitize::close_scope(*this);
      close_heading();
      break;
    case Tag::BlockQuote: {
      if (!ctx_tight.empty()) ctx_tight.pop_back();
      if (quotes.empty()) break;
      BqFrame f = quotes.back();
      quotes.pop_back();
      skip_until = f.saved_skip;
      sanitize::close_scope(*this);
      out += f.callout ? "</aside>" : "</blockquote>";
      break;
    }
    case Tag::CodeBlock: close_code_block(); break;
    case Tag::HtmlBlock:
      if (html_block) {
        std::string h = std::move(*html_block);
        html_block.reset();
        sanitize::push_raw_html(*this, h);
      }
      break;
    case Tag::List:
      out += !lists_ordered.empty() && lists_ordered.back() ? "</ol>" : "</ul>";
      if (!lists_tight.empty()) lists_tight.pop_back(), lists_ordered.pop_back();
      break;
    case Tag::Item:
      if (!ctx_tight.empty()) ctx_tight.pop_back();
      if (!paras.empty()) {
        block_marker = paras.back().saved_marker;
        paras.pop_back();
      }
      out += "</li>";
      break;
    case Tag::FootnoteDefinition:
      if (!ctx_tight.empty()) ctx_tight.pop_back();
      sanitize::close_scope(*this);
      out += "</div>";
      break;
    case Tag::Table: out += "</tbody></table>"; break;
    case Tag::TableHead:
      in_head = false;
      out += "</tr></thead><tbody>";
      break;
    case Tag::TableRow: out += "</tr>"; break;
    case Tag::TableCell:
      sanitize::close_scope(*this);
      out += in_head ? "</th>" : "</td>";
      ++column;
      break;
    case Tag::Emphasis: out += "</em>"; break;
    case Tag::Strong: out += "</strong>"; break;
    case Tag::Strikethrough: out += "</del>"; break;
    case Tag::Link:
      in_link = false;
      out += "</a>";
      break;
    case Tag::Image: break;
    case Tag::MetadataBlock: in_meta = false; break;
  }
}

// The heading's inner HTML is written first; its id comes from its text, known only at its end.
void HtmlWriter::close_heading() {
  if (!heading) return;
  std::string inner = out.substr(heading_start);
  out.resize(heading_start);
  std::string t(text::trim_unicode_ws(*heading));
  std::string id = unique_id(parse::slugify(t));
  std::string n = std::to_string(heading_level);
  out += "<h" + n + " id=\"";
  push_attr_escaped(out, id);
  out += "\">" + inner + "</h" + n + ">";
  if (heading_level == 1 && !t.empty() && !first_heading) first_heading = t;
  heading.reset();
}

void HtmlWriter::close_code_block() {
  in_code = false;
  if (!fence) {
    out += "</code></pre>";
  } else if (fence_kind == FenceKind::Mermaid) {
    auto drawing = host.diagram(*fence);
    // A drawing comes from another program's cache: wherever raw HTML is filtered, so is it.
    if (drawing && filter) {
      drawing->svg_light = sanitize::filter_drawing(drawing->svg_light);
      drawing->svg_dark = sanitize::filter_drawing(drawing->svg_dark);
    }
    out += diagram::emit(*fence, drawing);
  } else {
    out += chart::render_fence(*fence, host.chart_data ? *host.chart_data : chart::DataFn{}, src);
  }
  fence.reset();
}

// The events that open and close nothing.
void HtmlWriter::write_leaf(const Event& e) {
  switch (e.kind) {
    case EventKind::Start:
    case EventKind::End: break;  // see open_tag and close_tag
    case EventKind::Text: write_text(e); break;
    case EventKind::Code:
      if (heading) *heading += e.text;
      open_pending();
      out += "<code class=\"";
      out += cls::code_inline;
      out += "\">";
      push_text_escaped(out, e.text);
      out += "</code>";
      break;
    case EventKind::InlineMath:
    case EventKind::DisplayMath: {
      bool display = e.kind == EventKind::DisplayMath;
      if (e.end < src.size() && src[e.end] >= '0' && src[e.end] <= '9') {
        std::string_view raw = src.substr(e.start, e.end - e.start);
        if (heading) *heading += raw;
        open_pending();
        push_text_escaped(out, raw);
        break;
      }
      if (heading) *heading += e.text;
      if (display) write_math(*this, alone_in_paragraph(e.start, e.end), cls::math_block, e.text);
      else write_math(*this, false, cls::math, e.text);
      break;
    }
    case EventKind::Html:
      if (html_block) *html_block += e.text;
      else sanitize::push_raw_html(*this, e.text);
      break;
    case EventKind::InlineHtml: write_inline_html(e); break;
    case EventKind::FootnoteReference: {
      std::string n = std::to_string(footnote_number(e.text));
      open_pending();
      out += "<sup class=\"";
      out += cls::footnote_ref;
      out += "\" id=\"fnref-" + n + "\"><a href=\"#fn-" + n + "\">" + n + "</a></sup>";
      break;
    }
    case EventKind::SoftBreak:
      if (heading) *heading += ' ';
      open_pending();
      out += '\n';
      break;
    case EventKind::HardBreak:
      if (heading) *heading += ' ';
      open_pending();
      out += "<br>";
      break;
    case EventKind::Rule:
      out += "<hr class=\"";
      out += cls::hr;
      out += "\">";
      break;
    case EventKind::TaskMarker:
      open_pending();
      out += e.checked ? "<input type=\"checkbox\" disabled checked> " : "<input type=\"checkbox\" disabled> ";
      break;
  }
}

// Text from the source is autolinked and takes the highlight marks inside it; text the parser
// decoded (entities, escapes) is only escaped.
void HtmlWriter::write_text(const Event& e) {
  if (fence) {
    *fence += e.text;
    return;
  }
  if (in_code) {
    push_text_escaped(out, e.text);
    return;
  }
  if (e.start >= block_marker) return;
  std::string_view t = e.text;
  bool verbatim = (t.data() == src.data() + e.start && t.size() == e.end - e.start) ||
                  src.substr(e.start, e.end - e.start) == t;
  if (verbatim && block_marker != kNoMarker && block_marker < e.end)
    t = text::trim_end_unicode_ws(t.substr(0, block_marker - e.start));
  if (t.empty()) return;
  if (heading) *heading += t;
  if (!verbatim) {
    open_pending();
    push_text_escaped(out, t);
    return;
  }
  size_t pos = e.start, stop = e.start + t.size();
  while (next_mark < marks.size() && marks[next_mark].first < e.start) ++next_mark;
  while (next_mark < marks.size() && marks[next_mark].first < stop) {
    auto [at, opening] = marks[next_mark++];
    autolink::push_autolinked(*this, src.substr(pos, at - pos));
    open_pending();
    out += opening ? "<mark>" : "</mark>";
    pos = std::min(at + 2, stop);
  }
  autolink::push_autolinked(*this, src.substr(pos, stop - pos));
}

void HtmlWriter::write_inline_html(const Event& e) {
  ParaFrame* para = !inline_mode && !paras.empty() && !paras.back().silent ? &paras.back() : nullptr;
  const int custom = para ? custom_element_tag(e.text) : 0;
  if (custom > 0) {
    // The paragraph so far ends before the element; text after it opens a new one.
    if (para->custom_depth == 0 && para->opened) {
      out += "</p>";
      para->opened = false;
    }
    ++para->custom_depth;
  }
  sanitize::push_raw_html(*this, e.text);
  if (custom < 0 && para->custom_depth > 0) --para->custom_depth;
}

Rendered to_html(std::string_view source, const RenderHost& host) {
  Rendered r;
  r.frontmatter = FmEdit::parse(source).props;
  EmbedState state;
  HtmlWriter w(source, host);
  auto doc = parse_events(source);
  w.run(doc, state);
  if (auto it = r.frontmatter.find("title"); it != r.frontmatter.end()) {
    std::string t = it->second.to_search_text();
    if (!text::trim_unicode_ws(t).empty()) r.title = std::move(t);
  }
  if (!r.title) r.title = w.first_heading;
  r.html = std::move(w.out);
  r.links = std::move(w.links);
  return r;
}

std::string wrap_fragment(std::string_view html, const std::optional<style::PageLook>& look) {
  std::string out;
  out.reserve(html.size() + 40);
  out += "<article class=\"";
  out += cls::note;
  out += '"';
  if (look)
    for (const auto& [name, value] : look->attrs()) {
      out += ' ';
      out += name;
      out += "=\"";
      push_attr_escaped(out, value);
      out += '"';
    }
  out += '>';
  out += html;
  out += "</article>";
  return out;
}

std::string to_html_fragment(std::string_view source, const RenderHost& host, const std::optional<style::PageLook>& look) {
  return wrap_fragment(to_html(source, host).html, look);
}

}  // namespace norv::render
