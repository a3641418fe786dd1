// The state of one render and the pieces of the Markdown writer that the link, embed,
// autolink, callout and sanitiser code write through. Internal to core/render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/markdown/event.hpp"
#include "core/render/host.hpp"
#include "core/render/sanitize.hpp"
#include "core/types/note.hpp"

namespace norv::render {

inline constexpr size_t kNoMarker = static_cast<size_t>(-1);

struct ParaFrame {
  size_t start = 0, end = 0;
  size_t saved_marker = kNoMarker;
  bool opened = false;
  bool silent = false;  // a paragraph of a tight list item: no element of its own
  // Open norv- custom elements written inline. They stand outside any <p>: a browser would end
  // the paragraph at their first block child and leave them empty.
  uint32_t custom_depth = 0;
};

struct BqFrame {
  size_t saved_skip = 0;
  bool callout = false;
};

enum class FenceKind { Mermaid, Chart };

struct HtmlWriter {
  HtmlWriter(std::string_view source, const RenderHost& host);

  std::string out;
  std::vector<types::LinkRef> links;
  std::vector<std::pair<size_t, bool>> marks;  // highlight markers: position, opening
  size_t next_mark = 0;
  std::vector<BqFrame> quotes;
  std::vector<ParaFrame> paras;
  // Per open list, whether it is tight and whether ordered; per open item, quote and footnote,
  // whether its paragraphs go unwrapped (a tight list's item).
  std::vector<bool> lists_tight, lists_ordered;
  std::vector<bool> ctx_tight;
  std::vector<markdown::Alignment> aligns;
  size_t column = 0;
  bool in_head = false;
  std::optional<std::string> first_heading;
  std::optional<std::string> fence;
  FenceKind fence_kind = FenceKind::Mermaid;
  std::optional<std::string> html_block;
  std::optional<std::string> heading;
  size_t heading_start = 0;
  int heading_level = 0;
  std::string_view src;
  const RenderHost& host;
  std::unordered_set<std::string> used_ids;
  // Per base id, the number its next candidate starts from: a candidate once taken stays taken,
  // so resuming there gives what counting from 1 would, and many equal headings stay linear.
  std::unordered_map<std::string, size_t> next_suffix;
  std::unordered_map<std::string, int> footnotes;
  size_t skip_until = 0;
  size_t block_marker = kNoMarker;
  bool filter = false;  // raw HTML goes through the sanitiser
  sanitize::State san;
  bool in_link = false;
  bool in_code = false, in_meta = false, inline_mode = false;
  // How many callout titles this writer's text lies within.
  unsigned title_depth = 0;
  static constexpr unsigned kTitleDepth = 8;
  // Where the id of the tight item just opened begins in its first paragraph, for that paragraph.
  size_t para_marker = kNoMarker;
  // The matching end of each start event of `ends_for`, made on first need.
  const std::vector<markdown::Event>* ends_for = nullptr;
  std::vector<size_t> ends;
  size_t end_of(const std::vector<markdown::Event>& ev, size_t i);

  void run(const markdown::Document& doc, EmbedState& state);

  void open_pending();
  void push_inline(std::string_view html) {
    open_pending();
    out += html;
  }
  void record_link(std::string_view path, const std::optional<std::string>& anchor,
                   const std::optional<std::string>& alias, types::LinkKind kind, size_t start, size_t end);
  std::string unique_id(std::string base);
  bool alone_in_paragraph(size_t start, size_t end) const;
  int footnote_number(std::string_view label);
  std::string render_inline_range(size_t start, size_t end, EmbedState& state);

 private:
  // The steps of run, one per kind of event; inline, so that each folds into its caller (hot:
  // every event of every note).
  inline bool left_out(const markdown::Event& e);
  inline size_t open_tag(const markdown::Document& doc, size_t i, EmbedState& state);
  inline void open_paragraph(const markdown::Event& e);
  inline void open_quote(const markdown::Event& e, EmbedState& state);
  inline void open_code_block(const markdown::Event& e);
  inline void open_list(const std::vector<markdown::Event>& ev, size_t i);
  inline void open_item(const std::vector<markdown::Event>& ev, size_t i);
  inline void close_tag(const markdown::Event& e);
  inline void close_heading();
  inline void close_code_block();
  inline void write_leaf(const markdown::Event& e);
  inline void write_text(const markdown::Event& e);
  inline void write_inline_html(const markdown::Event& e);
};

size_t matching_end(const std::vector<markdown::Event>& ev, size_t i);

// links
std::pair<std::string, std::optional<std::string>> split_anchor(std::string_view text);
// split_anchor of a Markdown destination, each part with its percent escapes decoded, as the
// index reads it; an external destination is only split.
std::pair<std::string, std::optional<std::string>> split_md_anchor(std::string_view text);
std::string anchor_fragment(std::string_view anchor);
std::optional<std::string> wikilink_alias(std::string_view text);
std::optional<std::string> plain_text_of(const std::vector<markdown::Event>& ev, size_t i);
std::optional<std::pair<std::string, size_t>> block_anchor(HtmlWriter& w, size_t start, size_t end);
// `<a class="norv-link"`, with `kind` (external, unresolved) added when given; the caller
// writes the rest of the tag.
void open_link_tag(std::string& out, std::string_view kind = {});
void write_link_open(HtmlWriter& w, std::string_view dest, std::string_view title, size_t start, size_t end);
void write_wikilink(HtmlWriter& w, std::string_view dest, bool has_pipe, size_t start, size_t end);

// embeds
void embed_dispatch(HtmlWriter& w, std::string_view dest, std::string_view path, const std::optional<std::string>& anchor,
                    const std::optional<std::string>& alt, std::string_view title, size_t start, size_t end,
                    EmbedState& state);


}  // namespace norv::render
