// An HTML note parsed into the same record as a Markdown note: frontmatter from a leading comment,
// then one walk over the HTML tokens.
#include "core/parse/html_note.hpp"

#include <algorithm>

#include "core/fm/edit.hpp"
#include "core/parse/html.hpp"
#include "core/parse/note.hpp"
#include "core/parse/text.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::parse::html {

using types::LinkKind;
using types::LinkRef;

namespace {

bool iequals(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

int heading_level(std::string_view name) {
  // 0 means no heading, so "hr" and "h7" fail the caller's test.
  if (name.size() == 2 && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
  return 0;
}

}  // namespace

types::ParsedNote parse_html(std::string_view t) {
  types::ParsedNote n;
  std::vector<LinkRef> links;
  // The comment must open the file at its first byte; after anything else it is an ordinary
  // comment.
  if (t.substr(0, 4) == "<!--") {
    size_t close = t.find("-->", 4);
    if (close != std::string_view::npos) {
      std::string_view content = t.substr(4, close - 4);
      std::string_view lead = text::trim_start_unicode_ws(content);
      if (lead.substr(0, 3) == "---") {
        // `lead` is a view into `content`, so the pointer difference is the white space skipped.
        // For "<!--\n---" that is 1, and `off` is 5.
        size_t off = 4 + static_cast<size_t>(lead.data() - content.data());
        size_t after = close + 3;
        // One line break after the comment belongs to it and not to the body.
        if (t.substr(after, 2) == "\r\n") after += 2;
        else if (t.substr(after, 1) == "\n") after += 1;
        std::string_view rest = t.substr(off);
        if (auto block = fm::FmEdit::block(rest)) {
          auto fe = fm::FmEdit::parse(rest);
          n.fm = std::move(fe.props);
          n.fm_ok = fe.ok;
          n.fm_error = std::move(fe.error);
          n.body_start = after;
          // The block's range counts from `off`; adding it makes the links' ranges offsets into
          // the file.
          wikilinks_in_text(t, off + block->first, off + block->second, {}, true, links);
        }
      }
    }
  }
  TagAcc acc;
  frontmatter_tags(n.fm, acc);

  std::string body, title_buf, scratch;
  bool in_title = false;
  std::optional<std::string> title;
  struct Open { int level; size_t start; std::string text; };
  std::optional<Open> heading;
  // Closes the open heading at `end`. Callers must check that one is open, as it is read without a
  // test.
  auto record = [&](size_t end) {
    types::Heading h;
    h.level = static_cast<uint8_t>(heading->level);
    h.text = collapse_ws(heading->text);
    h.slug = slugify(h.text);
    h.b_start = heading->start;
    h.b_end = end;
    n.headings.push_back(std::move(h));
    heading.reset();
  };

  for (const auto& tok : tokenize(t)) {
    if (tok.kind == HtmlToken::Kind::Text) {
      // The view may lie in `scratch`, which the next text run overwrites, so it is appended at
      // once.
      std::string_view dec = decode_entities(tok.text, scratch);
      if (in_title) title_buf.append(dec);
      if (heading) heading->text.append(dec);
      body.append(dec);
      // Tags are read from the source range, not the decoded text, so a "#" within a reference is
      // seen as written.
      tags_in_text(t, tok.start, tok.end, {}, acc);
      continue;
    }
    if (tok.kind != HtmlToken::Kind::Tag) continue;
    std::string_view name = t.substr(tok.name.start, tok.name.end - tok.name.start);
    if (int level = heading_level(name)) {
      // A closing tag of any level ends the open heading, which keeps the level of its opening
      // tag.
      if (!tok.closing) heading = Open{level, tok.start, {}};
      else if (heading) record(tok.end);
    }
    if (iequals(name, "title")) {
      if (!tok.closing) {
        title_buf.clear();
        in_title = true;
      } else {
        // The first title with words in it wins; a blank one leaves room for a later one.
        if (!title) {
          auto c = collapse_ws(title_buf);
          if (!c.empty()) title = std::move(c);
        }
        in_title = false;
      }
    }
    // Opening and closing tags both end the line. end_line() trims first and adds nothing to an
    // empty body, so nested blocks do not pile up blank lines.
    if (is_block_element(name)) end_line(body);
    if (!tok.closing) {
      for (const auto& [an, av] : tok.attrs) {
        std::string_view aname = t.substr(an.start, an.end - an.start);
        bool href = iequals(aname, "href");
        if (!href && !iequals(aname, "src")) continue;
        std::string_view value = text::trim_unicode_ws(t.substr(av.start, av.end - av.start));
        // A "data:" value carries its content in itself and names no file to link to.
        if (value.empty() || value.substr(0, 5) == "data:") continue;
        auto target = split_target(value);
        if (target.path.empty() && !target.anchor) continue;
        LinkRef l;
        l.dst_path = std::move(target.path);
        l.anchor = std::move(target.anchor);
        // The attribute decides the kind, not the element: any href is a link and any src an
        // embed.
        l.kind = href ? LinkKind::Md : LinkKind::Embed;
        l.b_start = av.start;
        l.b_end = av.end;
        links.push_back(std::move(l));
      }
    }
  }
  // A heading left open runs to the end of the file.
  if (heading) record(t.size());
  dedupe_slugs(n.headings);
  // Ordered by place in the file, and by end where starts are equal, as for Markdown notes.
  std::stable_sort(links.begin(), links.end(), [](const LinkRef& a, const LinkRef& b) {
    return a.b_start != b.b_start ? a.b_start < b.b_start : a.b_end < b.b_end;
  });
  n.links = std::move(links);
  // The frontmatter's title goes before the title element; headings are not used as a fallback
  // here.
  n.title = frontmatter_title(n.fm);
  if (!n.title) n.title = std::move(title);
  n.tags = std::move(acc.tags);
  trim_end(body);
  n.body = std::move(body);
  return n;
}

}  // namespace norv::parse::html
