// CommonMark parser with optional extensions; produces the event list of a Markdown text.
// It knows nothing about vaults: callers choose the extension set through Options.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/markdown/event.hpp"

namespace norv::markdown {

// A metadata block at the very start as the caller found it: its content is the byte range
// [content_start, content_end), and the body begins at body_start.
struct MetadataExtent {
    std::uint32_t content_start = 0, content_end = 0, body_start = 0;
};

struct Options {
    bool tables = false;
    bool footnotes = false;
    bool strikethrough = false;
    bool tasklists = false;
    bool math = false;            // $inline$ and $$display$$
    bool metadata_block = false;  // YAML block at the very start
    // With metadata_block and caller_metadata on, the block is the one the caller's own
    // frontmatter reader found (`metadata`; none when its body_start is 0), so that every reader
    // of a note agrees on where its body begins. Otherwise the parser finds it by its own rule.
    bool caller_metadata = false;
    MetadataExtent metadata;
    bool alerts = false;          // > [!NOTE] blockquotes
    bool wikilinks = false;       // [[target]], [[target|text]], ![[embed]]
    // A line of only a block id (^id) after a table names the table: it ends the table rather
    // than becoming its last row.
    bool block_id_lines = false;
};

// Extension set of note parsing for the index.
Options note_options();
// Extension set of the renderer: note parsing plus the metadata block, alerts and wiki links.
Options render_options();
// Extension set the vault check reads diagram fences with: the renderer's set without block-id
// lines.
Options diagram_options();

Document parse(std::string_view source, const Options& options);

// Receives the events in order, a batch at a time, as soon as each is final. A top-level list's
// start event goes out before its end is known: its range and tightness are final in its end
// event.
using EventSink = std::function<void(std::span<const Event>)>;

// Parses without keeping the events, so that memory follows the largest block rather than the
// note. `doc` receives everything else (the strings texts point into, alignments, definitions)
// and must outlive the use of the events' texts; its event list stays empty.
void parse(std::string_view source, const Options& options, Document& doc, const EventSink& sink);

}  // namespace norv::markdown
