// Markdown notes to HTML with the program's own norv- classes: the entry points, the result
// of one render, the escaping every HTML and SVG writer of the program uses, and the wrapper.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/html/escape.hpp"
#include "core/markdown/event.hpp"
#include "core/render/host.hpp"
#include "core/style/page_look.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/note.hpp"

namespace norv::render {

struct Rendered {
  std::string html;
  std::vector<types::LinkRef> links;
  std::optional<std::string> title;
  types::PropMap frontmatter;
};

Rendered to_html(std::string_view source, const RenderHost& host);
// to_html, then wrapped in the note's article element.
std::string to_html_fragment(std::string_view source, const RenderHost& host, const std::optional<style::PageLook>& look);
std::string wrap_fragment(std::string_view html, const std::optional<style::PageLook>& look);

// Every extension the renderer parses with, for top-level and embedded notes alike.
markdown::Document parse_events(std::string_view text);

using html::push_attr_escaped;
using html::push_text_escaped;

// The block id ending a text (white space, "^", then letters, digits, - or _ to the end) and
// the offset of its "^".
std::optional<std::pair<std::string_view, size_t>> block_id_at_end(std::string_view text);
// The part of a note an embed anchor names: the whole text, a block, a heading's section, or
// none when the anchor names nothing.
std::optional<std::string_view> embed_section(std::string_view text, const std::optional<std::string>& anchor);

// The text of a vault file read at most once per render (a failed read is not kept).
SharedText read_cached(const RenderHost& host, const std::string& path, EmbedState& state);
// A note's Markdown as HTML; its embeds share the stack, cache and budget of `state`.
std::string render_markdown_body(std::string_view text, const RenderHost& host, EmbedState& state);
// An embedded file's HTML (sanitised HTML for an html file), with its path on the stack meanwhile.
std::string render_embedded_file(const std::string& path, std::string_view text, const RenderHost& host,
                                 EmbedState& state);

// A link destination with a scheme ("//..." or "letters:").
bool is_external(std::string_view dest);
// A destination that must never reach an href or src: javascript:, vbscript:, and data: unless
// it is an image's source (`image`) in a picture type that cannot carry script.
bool is_unsafe_url(std::string_view dest, bool image);

}  // namespace norv::render
