// A vault file parsed for the index: the dispatch by kind, the Markdown note parser and the parser
// of `.table` and `.base` files.
#include "core/parse/note.hpp"

#include <algorithm>
#include <span>

#include "core/parse/board.hpp"
#include "core/fm/edit.hpp"
#include "core/markdown/parser.hpp"
#include "core/parse/html.hpp"
#include "core/parse/html_note.hpp"
#include "core/parse/text.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/trim.hpp"
#include "core/yaml/reader.hpp"

namespace norv::parse {

using types::LinkKind;
using types::LinkRef;
using types::ParsedNote;

void trim_end(std::string& body) { body.resize(text::trim_end_unicode_ws(body).size()); }

void end_line(std::string& body) {
  trim_end(body);
  if (!body.empty()) body += '\n';
}

void push_plain(std::string& body, std::string_view t) {
  // Runs between the dropped characters go in whole.
  size_t from = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '#' && c != '*' && c != '[' && c != ']') continue;
    body.append(t.data() + from, i - from);
    from = i + 1;
  }
  body.append(t.data() + from, t.size() - from);
}

void push_body_text(std::string& body, std::string_view t) {
  if (t.find("[[") == std::string_view::npos) {
    push_plain(body, t);
    return;
  }
  // Replace each wiki link by its alias or its target's words.
  std::vector<LinkRef> found;
  std::string out;
  size_t cur = 0;
  size_t i = 0;
  while (true) {
    size_t lb = t.find("[[", i);
    if (lb == std::string_view::npos) break;
    size_t j = lb + 2;
    while (j < t.size() && t[j] != '[' && t[j] != ']' && t[j] != '\n') ++j;
    if (!(j + 1 < t.size() && t[j] == ']' && t[j + 1] == ']')) {
      i = lb + 1;
      continue;
    }
    size_t ms = (lb > cur && t[lb - 1] == '!') ? lb - 1 : lb;
    out.append(t.substr(cur, ms - cur));
    std::string_view inner = t.substr(lb + 2, j - lb - 2);
    std::string_view target = inner;
    bool used_alias = false;
    if (auto bar = inner.find('|'); bar != std::string_view::npos) {
      auto alias = text::trim_unicode_ws(inner.substr(bar + 1));
      if (!alias.empty()) {
        out.append(alias);
        used_alias = true;
      } else {
        target = inner.substr(0, bar);
        if (!target.empty() && target.back() == '\\') target.remove_suffix(1);
      }
    }
    if (!used_alias) {
      std::string words(target);
      for (auto& c : words)
        if (c == '#' || c == '/' || c == '^') c = ' ';
      out.append(text::trim_unicode_ws(words));
    }
    cur = i = j + 2;
  }
  out.append(t.substr(cur));
  push_plain(body, out);
}

void push_html_text(std::string& body, std::string_view h) {
  std::string local;
  std::string scratch;
  for (const auto& tok : html::tokenize(h)) {
    if (tok.kind == html::HtmlToken::Kind::Text) {
      local.append(html::decode_entities(tok.text, scratch));
    } else if (tok.kind == html::HtmlToken::Kind::Tag &&
               html::is_block_element(h.substr(tok.name.start, tok.name.end - tok.name.start))) {
      end_line(local);
    }
  }
  auto trimmed = text::trim_unicode_ws(local);
  if (!trimmed.empty()) push_plain(body, trimmed);
}

namespace {

// The reader counts columns in characters; messages give the byte offset into the file.
size_t byte_index(std::string_view t, uint32_t line, uint32_t column) {
  size_t i = 0;
  for (uint32_t l = 1; l < line && i < t.size(); ++l) {
    size_t nl = t.find('\n', i);
    if (nl == std::string_view::npos) return t.size();
    i = nl + 1;
  }
  for (uint32_t c = 0; c < column && i < t.size(); ++c) {
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

ParsedNote parse_table(std::string_view t) {
  ParsedNote n;
  n.body = std::string(text::trim_unicode_ws(t));
  auto r = yaml::load_all(t);
  if (!r.ok) {
    n.fm_ok = false;
    n.fm_error = r.error.message + " at byte " + std::to_string(byte_index(t, r.error.line, r.error.column)) + " line " +
                 std::to_string(r.error.line) + " column " + std::to_string(r.error.column + 1);
    return n;
  }
  if (!r.documents.empty() && r.documents[0].is_map()) {
    if (const auto* name = r.documents[0].get("name"); name && name->is_str()) {
      auto title = text::trim_unicode_ws(name->text);
      if (!title.empty()) n.title = std::string(title);
    }
  }
  return n;
}

namespace {

bool char_boundary(std::string_view t, size_t i) {
  return i == 0 || i == t.size() || (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80);
}

struct PendingLink {
  std::string dest;
  std::string text;
  uint64_t b_start, b_end;
  LinkKind kind;
};

// The frontmatter's properties, when its block is whole characters; returns the block, and sets
// where the body starts.
std::optional<std::pair<size_t, size_t>> read_frontmatter(std::string_view t, ParsedNote& n) {
  std::optional<std::pair<size_t, size_t>> fm_block = fm::FmEdit::block(t);
  size_t body_start = 0;
  if (fm_block && fm_block->first <= fm_block->second && fm_block->second <= t.size() &&
      char_boundary(t, fm_block->first) && char_boundary(t, fm_block->second)) {
    auto fe = fm::FmEdit::parse(t);
    n.fm = std::move(fe.props);
    n.fm_ok = fe.ok;
    n.fm_error = std::move(fe.error);
    body_start = fm::FmEdit::body_start(t);
    if (body_start > t.size() || !char_boundary(t, body_start)) body_start = 0;
  } else {
    fm_block.reset();
  }
  n.body_start = body_start;
  return fm_block;
}

// A heading's text as the renderer reads its words for the id: a wiki link with an alias gives
// the alias, an embed its target.
std::string heading_words(std::string_view t) {
  if (t.find("[[") == std::string_view::npos) return std::string(t);
  std::string out;
  size_t cur = 0;
  for (size_t lb = t.find("[["); lb != std::string_view::npos; lb = t.find("[[", lb + 1)) {
    if (lb < cur) continue;
    size_t j = lb + 2;
    while (j < t.size() && t[j] != '[' && t[j] != ']' && t[j] != '\n') ++j;
    if (!(j + 1 < t.size() && t[j] == ']' && t[j + 1] == ']')) continue;
    std::string_view inner = t.substr(lb + 2, j - lb - 2);
    size_t bar = inner.find('|');
    if (bar == std::string_view::npos) continue;
    const bool embed = lb > 0 && t[lb - 1] == '!';
    out.append(t.substr(cur, (embed ? lb - 1 : lb) - cur));
    out.append(embed ? inner.substr(0, bar) : inner.substr(bar + 1));
    cur = j + 2;
  }
  out.append(t.substr(cur));
  return out;
}

// One walk over the body's events: its plain text, its headings and Markdown links, the ranges
// of its code and math and of its blocks, and its tasks.
class BodyWalk {
 public:
  BodyWalk(std::string_view t, size_t body_start, ParsedNote& n) : t_(t), body_start_(body_start), n_(n) {}

  // Takes the events as the parser hands them out, so that a large note's events never all
  // exist at once.
  void take(std::span<const markdown::Event> events) {
    for (const auto& ev : events) {
      uint64_t s = body_start_ + ev.start, e = body_start_ + ev.end;
      switch (ev.kind) {
        case EventKind::Start: open(ev, s, e); break;
        case EventKind::End: close(ev, e); break;
        default: leaf(ev, s, e); break;
      }
    }
  }

  std::string body;
  RangeList code;
  RangeList html;  // raw HTML: the renderer passes it on as it is, so it holds no wiki links
  std::vector<Range> blocks;
  std::vector<LinkRef> md_links;

 private:
  using EventKind = markdown::EventKind;
  using Tag = markdown::Tag;

  void open(const markdown::Event& ev, uint64_t s, uint64_t e) {
    switch (ev.tag) {
      case Tag::List:
        // A list's start may go out before its end is known; its end event has it.
        lists_.push_back(blocks.size());
        blocks.emplace_back(s, e);
        break;
      case Tag::Paragraph:
      case Tag::BlockQuote:
      case Tag::Item:
      case Tag::FootnoteDefinition:
      case Tag::Table: blocks.emplace_back(s, e); break;
      case Tag::Heading:
        blocks.emplace_back(s, e);
        heading_buf_ = std::string();
        heading_start_ = s;
        heading_end_ = e;
        heading_level_ = ev.level;
        break;
      case Tag::CodeBlock:
        code.emplace_back(s, e);
        blocks.emplace_back(s, e);
        ++code_depth_;
        break;
      case Tag::HtmlBlock:
        push_html_text(body, t_.substr(s, e - s));
        blocks.emplace_back(s, e);
        html.emplace_back(s, e);
        ++html_depth_;
        break;
      case Tag::Link:
      case Tag::Image:
        // An e-mail autolink's destination is the address; the renderer writes it as "mailto:".
        pending_.push_back({(ev.link_type == markdown::LinkType::Email ? "mailto:" : "") + std::string(ev.text), {}, s, e,
                            ev.tag == Tag::Link ? LinkKind::Md : LinkKind::Embed});
        break;
      default: break;
    }
  }

  void close(const markdown::Event& ev, uint64_t e) {
    switch (ev.tag) {
      case Tag::List:
        if (!lists_.empty()) {
          blocks[lists_.back()].second = e;
          lists_.pop_back();
        }
        end_line(body);
        break;
      case Tag::Paragraph:
      case Tag::BlockQuote:
      case Tag::Item:
      case Tag::FootnoteDefinition:
      case Tag::Table:
      case Tag::TableHead:
      case Tag::TableRow:
      case Tag::TableCell: end_line(body); break;
      case Tag::Heading:
        close_heading();
        end_line(body);
        break;
      case Tag::CodeBlock:
        if (code_depth_) --code_depth_;
        end_line(body);
        break;
      case Tag::HtmlBlock:
        if (html_depth_) --html_depth_;
        end_line(body);
        break;
      case Tag::Link:
      case Tag::Image: close_link(); break;
      default: break;
    }
  }

  void leaf(const markdown::Event& ev, uint64_t s, uint64_t e) {
    switch (ev.kind) {
      case EventKind::Text:
        if (code_depth_ > 0) push_plain(body, ev.text);
        else push_body_text(body, ev.text);
        feed(ev.text);
        break;
      case EventKind::Code:
        code.emplace_back(s, e);
        push_plain(body, ev.text);
        feed(ev.text);
        break;
      case EventKind::InlineMath:
      case EventKind::DisplayMath:
        if (e < t_.size() && t_[e] >= '0' && t_[e] <= '9') {
          std::string_view raw = t_.substr(s, e - s);
          push_body_text(body, raw);
          feed(raw);
        } else {
          code.emplace_back(s, e);
          push_plain(body, ev.text);
          feed(ev.text);
        }
        break;
      case EventKind::Html:
        if (html_depth_ == 0) push_html_text(body, ev.text);
        break;
      case EventKind::InlineHtml: html.emplace_back(s, e); break;
      case EventKind::SoftBreak:
        if (!body.empty() && body.back() != '\n' && body.back() != ' ') body += ' ';
        feed(" ");
        break;
      case EventKind::HardBreak:
        end_line(body);
        feed(" ");
        break;
      case EventKind::Rule: end_line(body); break;
      case EventKind::TaskMarker:
        ++n_.tasks_total;
        if (ev.checked) ++n_.tasks_done;
        break;
      default: break;
    }
  }

  // Text goes to the open heading and to every open link, as its words.
  void feed(std::string_view s) {
    if (heading_buf_) heading_buf_->append(s);
    for (auto& p : pending_) p.text.append(s);
  }

  void close_heading() {
    if (!heading_buf_) return;
    uint64_t e = heading_end_;
    while (e > heading_start_ && (t_[e - 1] == '\r' || t_[e - 1] == '\n')) --e;
    types::Heading h;
    h.level = heading_level_;
    h.text = collapse_ws(*heading_buf_);
    h.slug = slugify(heading_words(h.text));
    h.b_start = heading_start_;
    h.b_end = e;
    n_.headings.push_back(std::move(h));
    heading_buf_.reset();
  }

  void close_link() {
    if (pending_.empty()) return;
    PendingLink p = std::move(pending_.back());
    pending_.pop_back();
    auto target = split_md_target(p.dest);
    if (target.path.empty() && !target.anchor) return;
    LinkRef l;
    l.dst_path = std::move(target.path);
    l.anchor = std::move(target.anchor);
    auto alias = collapse_ws(p.text);
    if (!alias.empty()) l.alias = std::move(alias);
    l.kind = p.kind;
    l.b_start = p.b_start;
    l.b_end = p.b_end;
    md_links.push_back(std::move(l));
  }

  std::string_view t_;
  size_t body_start_;
  ParsedNote& n_;
  std::optional<std::string> heading_buf_;
  uint64_t heading_start_ = 0, heading_end_ = 0;
  uint8_t heading_level_ = 1;
  std::vector<size_t> lists_;  // the open lists' entries in `blocks`
  std::vector<PendingLink> pending_;
  uint32_t code_depth_ = 0, html_depth_ = 0;
};

// The frontmatter's wiki links, the body's, and its Markdown links outside them, in text order.
std::vector<LinkRef> note_links(std::string_view t, const std::optional<std::pair<size_t, size_t>>& fm_block,
                                size_t body_start, const RangeList& skip, std::vector<LinkRef> md_links) {
  std::vector<LinkRef> links;
  if (fm_block) wikilinks_in_text(t, fm_block->first, fm_block->second, {}, true, links);
  std::vector<LinkRef> body_wiki;
  wikilinks_in_text(t, body_start, t.size(), skip, false, body_wiki);
  // The renderer reads wiki links first, so a Markdown link is one only where it reads one: not
  // inside a wiki link, not across one or from its start ("[[a]](b)" is a wiki link and text),
  // and not around a wiki link, since a link's text holds no link; an embed it holds is a
  // picture, which a link's text may hold, and a picture's text may hold either.
  // Wiki links are in text order and never overlap, so bisection finds the ones a range meets;
  // `links_before[k]` counts the non-embeds among the first k.
  std::vector<size_t> links_before(body_wiki.size() + 1, 0);
  for (size_t k = 0; k < body_wiki.size(); ++k)
    links_before[k + 1] = links_before[k] + (body_wiki[k].kind == LinkKind::Embed ? 0 : 1);
  std::vector<LinkRef> kept_md;
  for (auto& l : md_links) {
    // The wiki links that end after the link starts, up to those that start before it ends.
    auto first = std::upper_bound(body_wiki.begin(), body_wiki.end(), l.b_start,
                                  [](uint64_t v, const LinkRef& w) { return v < w.b_end; });
    auto last = std::lower_bound(first, body_wiki.end(), l.b_end,
                                 [](const LinkRef& w, uint64_t v) { return w.b_start < v; });
    bool read = first == last;
    if (!read) {
      // A wiki link where the link starts is read first: "![[a]](b)" is an embed and text.
      const bool across = first->b_start <= l.b_start || std::prev(last)->b_end > l.b_end;
      const size_t a = static_cast<size_t>(first - body_wiki.begin()), b = static_cast<size_t>(last - body_wiki.begin());
      read = !across && (l.kind == LinkKind::Embed || links_before[b] == links_before[a]);
    }
    if (read) kept_md.push_back(std::move(l));
  }
  for (auto& l : body_wiki) links.push_back(std::move(l));
  for (auto& l : kept_md) links.push_back(std::move(l));
  std::stable_sort(links.begin(), links.end(), [](const LinkRef& a, const LinkRef& b) {
    return a.b_start != b.b_start ? a.b_start < b.b_start : a.b_end < b.b_end;
  });
  return links;
}

// The frontmatter's title, else the first top-level heading's text.
std::optional<std::string> note_title(const ParsedNote& n) {
  std::optional<std::string> title = frontmatter_title(n.fm);
  if (!title)
    for (auto& h : n.headings)
      if (h.level == 1) {
        title = h.text;
        break;
      }
  return title;
}

ParsedNote parse_md_impl(std::string_view t) {
  ParsedNote n;
  const std::optional<std::pair<size_t, size_t>> fm_block = read_frontmatter(t, n);
  const size_t body_start = n.body_start;
  BodyWalk w(t, body_start, n);
  markdown::Document doc;
  markdown::parse(t.substr(body_start), markdown::note_options(), doc,
                  [&w](std::span<const markdown::Event> events) { w.take(events); });

  // Code and math hold no wiki links, tags, block ids or dates; raw HTML no wiki links; link
  // reference definitions no tags.
  RangeList link_skip = w.code;
  link_skip.insert(link_skip.end(), w.html.begin(), w.html.end());
  link_skip = merge_ranges(std::move(link_skip));
  // Nor raw HTML: it reaches the page as it is, so no tag is read where no link is.
  RangeList tag_skip = w.code;
  tag_skip.insert(tag_skip.end(), w.html.begin(), w.html.end());
  for (const auto& [s, e] : doc.definitions) tag_skip.emplace_back(body_start + s, body_start + e);
  tag_skip = merge_ranges(std::move(tag_skip));
  RangeList skip = merge_ranges(std::move(w.code));
  n.links = note_links(t, fm_block, body_start, link_skip, std::move(w.md_links));
  TagAcc acc;
  frontmatter_tags(n.fm, acc);
  tags_in_text(t, body_start, t.size(), tag_skip, acc);
  n.tags = std::move(acc.tags);
  dedupe_slugs(n.headings);
  n.title = note_title(n);
  block_ids_in_text(t, body_start, skip, w.blocks, n.blocks);
  dates_in_text(t, body_start, skip, n.dates);

  trim_end(w.body);
  n.body = std::move(w.body);
  return n;
}

}  // namespace

ParsedNote parse_md(std::string_view t) { return parse_md_impl(t); }

ParsedNote parse(types::Kind kind, std::string_view text) {
  switch (kind) {
    case types::Kind::Md: return parse_md(text);
    case types::Kind::Html: return html::parse_html(text);
    case types::Kind::Table:
    case types::Kind::Base: return parse_table(text);
    case types::Kind::Sheet: return sheet::parse_sheet(text);
    // A workbook's text arrives already extracted from its cells by the index's file read.
    case types::Kind::Workbook: {
      ParsedNote n;
      n.body = std::string(text);
      return n;
    }
    case types::Kind::Canvas: return parse::board::parse_canvas(text);
    case types::Kind::Asset:
    case types::Kind::Config: return ParsedNote{};
  }
  return ParsedNote{};
}

}  // namespace norv::parse
