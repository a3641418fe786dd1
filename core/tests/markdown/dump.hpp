// Compact text form of an event list for table-driven tests, e.g.
// "<Paragraph> 'a' <Emphasis> 'b' </Emphasis> </Paragraph>", ranges as "@start-end".
#pragma once
#include <string>

#include "core/markdown/parser.hpp"

namespace norv::markdown::testing {

// Turns a parsed Document into one line of text that tests can compare with a literal. dump walks
// the events in order; a start event prints its tag name and the details from attrs, an end event
// only the name, and other events a short word, their quoted text, or both. Text is copied without
// escaping, so line feeds and quotes appear as they are. A tag value outside the enum prints "?".
inline const char* tag_name(Tag t) {
    switch (t) {
    case Tag::Paragraph: return "Paragraph";
    case Tag::Heading: return "Heading";
    case Tag::BlockQuote: return "BlockQuote";
    case Tag::CodeBlock: return "CodeBlock";
    case Tag::HtmlBlock: return "HtmlBlock";
    case Tag::List: return "List";
    case Tag::Item: return "Item";
    case Tag::FootnoteDefinition: return "FootnoteDefinition";
    case Tag::Table: return "Table";
    case Tag::TableHead: return "TableHead";
    case Tag::TableRow: return "TableRow";
    case Tag::TableCell: return "TableCell";
    case Tag::Emphasis: return "Emphasis";
    case Tag::Strong: return "Strong";
    case Tag::Strikethrough: return "Strikethrough";
    case Tag::Link: return "Link";
    case Tag::Image: return "Image";
    case Tag::MetadataBlock: return "MetadataBlock";
    }
    return "?";
}

inline std::string attrs(const Document& d, const Event& e) {
    std::string a;
    switch (e.tag) {
    case Tag::Heading: a = " " + std::to_string(e.level); break;
    case Tag::BlockQuote: {
        // The enum value is the index, so the words must stay in the enum's order, with the empty
        // one for a plain quote. An added kind needs an entry here, or the read runs past the
        // array.
        static const char* k[] = {"", " note", " tip", " important", " warning", " caution"};
        a = k[static_cast<int>(e.alert)];
        break;
    }
    case Tag::CodeBlock:
        a = e.code_kind == CodeBlockKind::Fenced ? " fenced '" + std::string(e.text) + "'" : " indented";
        break;
    case Tag::List:
        a = e.ordered ? " ordered " + std::to_string(e.start_number) : " bullet";
        a += e.tight ? " tight" : " loose";
        break;
    case Tag::FootnoteDefinition: a = " '" + std::string(e.text) + "'"; break;
    case Tag::Table:
        // Column alignments lie in one array on the document, and a table event holds its start
        // and count. With align_first 4 and align_count 2, entries 4 and 5 are read.
        for (std::uint32_t i = 0; i < e.align_count; ++i) {
            static const char* k[] = {" none", " left", " center", " right"};
            a += k[static_cast<int>(d.alignments[e.align_first + i])];
        }
        break;
    case Tag::Link:
    case Tag::Image: {
        // These words are also picked by enum value and must follow the order of the link types.
        static const char* k[] = {"inline", "reference", "collapsed", "shortcut", "autolink", "email", "wiki"};
        a = std::string(" ") + k[static_cast<int>(e.link_type)] + " '" + std::string(e.text) + "'";
        // An empty title prints nothing, so the dump does not tell [a](b "") from [a](b).
        if (!e.title.empty()) a += " title='" + std::string(e.title) + "'";
        // The mark separates [[Note|text]] from [[Note]], whose target alone would look the same.
        if (e.has_pipe) a += " pipe";
        break;
    }
    default: break;
    }
    return a;
}

inline std::string dump(const Document& d, bool ranges = false) {
    std::string out;
    for (const Event& e : d.events) {
        // Each kind of event appends something, so out is empty only before the first one and no
        // stray space appears.
        if (!out.empty()) out += ' ';
        switch (e.kind) {
        case EventKind::Start: out += std::string("<") + tag_name(e.tag) + attrs(d, e) + ">"; break;
        case EventKind::End: out += std::string("</") + tag_name(e.tag) + ">"; break;
        case EventKind::Text: out += "'" + std::string(e.text) + "'"; break;
        case EventKind::Code: out += "code'" + std::string(e.text) + "'"; break;
        case EventKind::InlineMath: out += "math'" + std::string(e.text) + "'"; break;
        case EventKind::DisplayMath: out += "dmath'" + std::string(e.text) + "'"; break;
        case EventKind::Html: out += "html'" + std::string(e.text) + "'"; break;
        case EventKind::InlineHtml: out += "ihtml'" + std::string(e.text) + "'"; break;
        case EventKind::FootnoteReference: out += "fn'" + std::string(e.text) + "'"; break;
        case EventKind::SoftBreak: out += "soft"; break;
        case EventKind::HardBreak: out += "hard"; break;
        case EventKind::Rule: out += "rule"; break;
        case EventKind::TaskMarker: out += e.checked ? "task(x)" : "task( )"; break;
        }
        // The end offset is exclusive: "$x$" at the start of a text gives @0-3.
        if (ranges) out += "@" + std::to_string(e.start) + "-" + std::to_string(e.end);
    }
    return out;
}

}  // namespace norv::markdown::testing
