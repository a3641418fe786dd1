// The Markdown event stream: start and end of every element and the leaf events between them,
// each with its byte range [start, end) in the parsed source.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::markdown {

enum class Tag : std::uint8_t {
    Paragraph, Heading, BlockQuote, CodeBlock, HtmlBlock, List, Item, FootnoteDefinition,
    Table, TableHead, TableRow, TableCell, Emphasis, Strong, Strikethrough, Link, Image,
    MetadataBlock,
};

enum class EventKind : std::uint8_t {
    Start, End, Text, Code, InlineMath, DisplayMath, Html, InlineHtml, FootnoteReference,
    SoftBreak, HardBreak, Rule, TaskMarker,
};

enum class Alignment : std::uint8_t { None, Left, Center, Right };
enum class CodeBlockKind : std::uint8_t { Indented, Fenced };
enum class LinkType : std::uint8_t { Inline, Reference, Collapsed, Shortcut, Autolink, Email, WikiLink };
enum class AlertKind : std::uint8_t { None, Note, Tip, Important, Warning, Caution };

// Small, as a note of many short lines gives two events a line: the fields that only one kind
// of start event carries share their room, so each is read only on that kind.
struct Event {
    EventKind kind = EventKind::Text;
    Tag tag = Tag::Paragraph;  // for Start and End
    std::uint8_t level = 0;    // Heading
    bool ordered : 1 = false;  // List
    bool tight : 1 = false;    // List
    bool checked : 1 = false;  // TaskMarker
    bool has_pipe : 1 = false; // Link, Image of LinkType::WikiLink
    CodeBlockKind code_kind = CodeBlockKind::Indented;
    LinkType link_type = LinkType::Inline;
    AlertKind alert = AlertKind::None;  // BlockQuote
    std::uint32_t start = 0, end = 0;
    // Text, Code, math content, Html, InlineHtml: the (decoded) text. CodeBlock: the fence info.
    // Link, Image: the destination. FootnoteDefinition, FootnoteReference: the label.
    std::string_view text;
    union {
        std::string_view title{};     // Link, Image
        std::uint64_t start_number;   // List
        struct {
            std::uint32_t align_first;  // Table: index into Document::alignments
            std::uint32_t align_count;
        };
    };
};

static_assert(sizeof(Event) <= 48, "two events a line of a note must stay small");

// The events of one parse. Texts point into the source or into `strings`, so the source must
// outlive the document.
struct Document {
    Document() = default;
    // Copies would leave texts pointing into the original's strings.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

    std::vector<Event> events;
    std::vector<Alignment> alignments;
    std::deque<std::string> strings;
    // Source ranges of the link reference definitions, which give no events: their labels and
    // destinations are no text of the note.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> definitions;
};

}  // namespace norv::markdown
