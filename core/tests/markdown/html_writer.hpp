// Test-only HTML writer over the event list, in the reference output style, so that parses can
// be compared with the CommonMark examples and with the oracle library's HTML.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/markdown/parser.hpp"
#include "core/text/hex.hpp"

namespace norv::markdown::testing {

// Turns a parsed document's event list into HTML in one forward walk. Each handler gets an event
// index and the string to append to, and gives back the index of the last event it used, so that
// it can look ahead or swallow a whole range. Passing the string along lets a footnote body be
// rendered aside and written after the walk. The tightness stacks are pushed at start events and
// popped at end events, so the list must be balanced. to_html parses and runs a fresh writer for
// each text.
inline void esc(std::string& o, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
}

// Escapes for an href or src value in two layers: bytes outside the URL set become percent
// escapes, then & and ' become entities, since the value sits inside an attribute. '%' counts as
// allowed, so an escape already in the text, such as %20, is not escaped again.
inline void esc_href(std::string& o, std::string_view s) {
    static const char* safe = "-_.+!*'(),%#@?=;:/,&$~";
    // Works on unsigned bytes, so a multi-byte UTF-8 character gets one escape for each of its
    // bytes and values above 127 don't turn negative.
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c && std::string_view(safe).find(static_cast<char>(c)) != std::string_view::npos)) {
            if (c == '&') o += "&amp;";
            else if (c == '\'') o += "&#x27;";
            else o += static_cast<char>(c);
        } else {
            o += '%';
            norv::text::append_hex_upper(o, c);
        }
    }
}

// With gfm_footnotes off, a definition's content is written in place, where it stands in the text,
// and there is no closing section.
struct WriterOptions {
    bool gfm_footnotes = false;  // collect referenced definitions in a closing section
};

class HtmlWriter {
public:
    // Keeps a reference to the document, so the document must outlive the writer.
    explicit HtmlWriter(const Document& d, WriterOptions wo = {}) : doc_(d), wo_(wo) {}

    // Meant for one call per writer: out_, the footnote numbers and the reference counts are not
    // reset between calls.
    std::string run() {
        const auto& ev = doc_.events;
        // one() may use up several events; the loop's ++i then steps past the last of them.
        for (std::size_t i = 0; i < ev.size(); ++i) i = one(i, out_);
        // Must follow the walk, because a definition may come after its references and the back
        // links need the final reference counts.
        if (wo_.gfm_footnotes) footnote_section();
        return out_;
    }

private:
    const Document& doc_;
    WriterOptions wo_;
    std::string out_;
    // Holds the tightness of the open lists, innermost last; an item copies the last value when it
    // opens.
    std::vector<bool> tight_;      // per open list
    // Block quotes and footnote definitions push an entry too, set to false, so a paragraph in a
    // quote inside a tight item still gets its <p>.
    std::vector<bool> para_tight_; // per open item: paragraphs unwrapped
    std::vector<Alignment> aligns_;
    // Column of the current cell. It is set to 0 at the table head and at each row, and moved on
    // when a cell ends.
    std::size_t col_ = 0;
    bool in_head_ = false, body_open_ = false;
    // Number of images open at this point. Above 0, output is going into an alt attribute and tags
    // must not be written.
    int img_depth_ = 0;
    // Label to number, handed out from 1 in the order in which the walk first meets a reference to
    // it.
    std::map<std::string, int> fn_num_;
    // Labels in the order of their numbers, which a sorted map can't give; the closing list
    // follows it.
    std::vector<std::string> fn_order_;
    std::map<std::string, int> fn_refs_;
    std::map<std::string, std::string> fn_html_;

    // Starts a new line unless the output is empty or already at one. In a tight item, "<li>text"
    // followed by a nested list thus gets a newline before "<ul>", while a block after "</p>\n"
    // gets no blank line.
    static void cr(std::string& o) {
        if (!o.empty() && o.back() != '\n') o += '\n';
    }

    bool tight_para() const { return !para_tight_.empty() && para_tight_.back(); }

    std::size_t one(std::size_t i, std::string& o) {
        const Event& e = doc_.events[i];
        // Inside an image only text, code, math and line breaks reach the output, without tags.
        // For ![a *b*](u) the alt text is "a b".
        if (img_depth_ > 0) {
            // A nested image only adds to the depth, so its end doesn't close the outer alt
            // attribute.
            if (e.kind == EventKind::Start && e.tag == Tag::Image) ++img_depth_;
            else if (e.kind == EventKind::End && e.tag == Tag::Image) {
                // Only the outermost image's end closes the alt attribute and writes the title,
                // which title_ has kept since the start event.
                if (--img_depth_ == 0) {
                    o += "\"";
                    if (!e.title.empty() || !title_.empty()) {
                        o += " title=\"";
                        esc(o, title_);
                        o += "\"";
                    }
                    o += " />";
                }
            } else if (e.kind == EventKind::Text || e.kind == EventKind::Code || e.kind == EventKind::InlineMath ||
                       e.kind == EventKind::DisplayMath) {
                esc(o, e.text);
            } else if (e.kind == EventKind::SoftBreak || e.kind == EventKind::HardBreak) {
                o += e.kind == EventKind::SoftBreak ? "\n" : "\n";
            }
            return i;
        }
        switch (e.kind) {
        case EventKind::Start: return start(i, o);
        case EventKind::End: end(e, o); return i;
        case EventKind::Text: esc(o, e.text); return i;
        case EventKind::Code: o += "<code>"; esc(o, e.text); o += "</code>"; return i;
        case EventKind::InlineMath: o += "<span class=\"math inline\">"; esc(o, e.text); o += "</span>"; return i;
        case EventKind::DisplayMath: o += "<span class=\"math display\">"; esc(o, e.text); o += "</span>"; return i;
        case EventKind::Html:
        case EventKind::InlineHtml: o += e.text; return i;
        case EventKind::FootnoteReference: footnote_ref(e, o); return i;
        case EventKind::SoftBreak: o += "\n"; return i;
        case EventKind::HardBreak: o += "<br />\n"; return i;
        case EventKind::Rule: cr(o); o += "<hr />\n"; return i;
        case EventKind::TaskMarker:
            o += e.checked ? "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> " : "<input type=\"checkbox\" disabled=\"\" /> ";
            return i;
        }
        return i;
    }

    // Title of the outermost open image. It is written after the alt text, so it has to be kept
    // from the start event until the end event.
    std::string title_;

    // Writes the opening markup and returns the index of the last event used: i itself, or a later
    // one when the following events were handled here.
    std::size_t start(std::size_t i, std::string& o) {
        const Event& e = doc_.events[i];
        switch (e.tag) {
        case Tag::Paragraph:
            if (!tight_para()) {
                // A loose task item has its box before the paragraph.
                if (i + 1 < doc_.events.size() && doc_.events[i + 1].kind == EventKind::TaskMarker) {
                    one(i + 1, o);
                    o += "\n<p>";
                    // Reports the marker as used, or the main walk would write a second checkbox
                    // inside the paragraph.
                    return i + 1;
                }
                cr(o);
                o += "<p>";
            }
            break;
        case Tag::Heading: cr(o); o += "<h" + std::to_string(e.level) + ">"; break;
        case Tag::BlockQuote: cr(o); o += "<blockquote>\n"; para_tight_.push_back(false); break;
        case Tag::CodeBlock: {
            cr(o);
            o += "<pre><code";
            std::string_view info = e.text;
            std::size_t sp = info.find_first_of(" \t\n");
            // Only the first word of the info string names the language: "js numbers" gives class
            // "language-js". An empty info string gives no class.
            if (sp != std::string_view::npos) info = info.substr(0, sp);
            if (!info.empty()) { o += " class=\"language-"; esc(o, info); o += "\""; }
            o += ">";
            break;
        }
        case Tag::HtmlBlock: cr(o); break;
        case Tag::List:
            cr(o);
            if (e.ordered) {
                o += "<ol";
                // The start number is left out when it is 1, the HTML default; a list starting at
                // 0 gets start="0".
                if (e.start_number != 1) o += " start=\"" + std::to_string(e.start_number) + "\"";
                o += ">\n";
            } else {
                o += "<ul>\n";
            }
            tight_.push_back(e.tight);
            break;
        case Tag::Item: cr(o); o += "<li>"; para_tight_.push_back(tight_.empty() ? false : tight_.back()); break;
        case Tag::FootnoteDefinition: {
            if (!wo_.gfm_footnotes) break;
            // Written later in the closing section.
            // Nested definitions are consumed by the recursive call, so the first definition
            // end met here is this one's.
            std::size_t j = i + 1;
            std::string body;
            // The body counts as loose even when the definition stands inside a tight item, so its
            // paragraphs keep the <p> that the back links are later put into.
            para_tight_.push_back(false);
            for (; j < doc_.events.size(); ++j) {
                const Event& f = doc_.events[j];
                if (f.kind == EventKind::End && f.tag == Tag::FootnoteDefinition) break;
                j = one(j, body);
            }
            para_tight_.pop_back();
            std::string label(e.text);
            // The first definition of a label wins. A repeated one is still walked, so that its
            // events are used up, but its body is dropped.
            if (!fn_html_.count(label)) fn_html_[label] = body;
            // This is the index of the definition's end event, so the caller goes on after it.
            return j;
        }
        // The document keeps the alignments of its tables in one array; align_first and
        // align_count pick out this table's slice.
        case Tag::Table: cr(o); o += "<table>\n"; aligns_.assign(doc_.alignments.begin() + e.align_first, doc_.alignments.begin() + e.align_first + e.align_count); body_open_ = false; break;
        case Tag::TableHead: o += "<thead>\n<tr>\n"; in_head_ = true; col_ = 0; break;
        case Tag::TableRow:
            // The body opens at the first row after the head, so a table with only a header gets
            // no <tbody>; the table's end checks the same flag.
            if (!body_open_) { o += "<tbody>\n"; body_open_ = true; }
            o += "<tr>\n";
            col_ = 0;
            break;
        case Tag::TableCell: {
            o += in_head_ ? "<th" : "<td";
            // A cell beyond the known columns gets no align attribute instead of reading past the
            // slice.
            Alignment a = col_ < aligns_.size() ? aligns_[col_] : Alignment::None;
            if (a == Alignment::Left) o += " align=\"left\"";
            else if (a == Alignment::Center) o += " align=\"center\"";
            else if (a == Alignment::Right) o += " align=\"right\"";
            o += ">";
            break;
        }
        case Tag::Emphasis: o += "<em>"; break;
        case Tag::Strong: o += "<strong>"; break;
        case Tag::Strikethrough: o += "<del>"; break;
        case Tag::Link:
            o += "<a href=\"";
            if (e.link_type == LinkType::Email) o += "mailto:";
            esc_href(o, e.text);
            o += "\"";
            if (!e.title.empty()) { o += " title=\""; esc(o, e.title); o += "\""; }
            o += ">";
            break;
        case Tag::Image:
            o += "<img src=\"";
            esc_href(o, e.text);
            o += "\" alt=\"";
            title_ = std::string(e.title);
            // From here until the matching end event, one() takes its alt text branch.
            img_depth_ = 1;
            break;
        case Tag::MetadataBlock: {
            // Front matter gives no output: everything up to its end event is skipped.
            std::size_t j = i + 1;
            while (j < doc_.events.size() && !(doc_.events[j].kind == EventKind::End && doc_.events[j].tag == Tag::MetadataBlock)) ++j;
            return j;
        }
        }
        return i;
    }

    void end(const Event& e, std::string& o) {
        switch (e.tag) {
        case Tag::Paragraph:
            // Gives the same answer as at the paragraph's start, because whatever was pushed in
            // between has been popped again.
            if (!tight_para()) o += "</p>\n";
            break;
        case Tag::Heading: o += "</h" + std::to_string(e.level) + ">\n"; break;
        case Tag::BlockQuote: cr(o); o += "</blockquote>\n"; para_tight_.pop_back(); break;
        case Tag::CodeBlock: o += "</code></pre>\n"; break;
        case Tag::HtmlBlock: cr(o); break;
        case Tag::List: cr(o); o += e.ordered ? "</ol>\n" : "</ul>\n"; tight_.pop_back(); break;
        case Tag::Item: o += "</li>\n"; para_tight_.pop_back(); break;
        case Tag::FootnoteDefinition: break;
        case Tag::Table:
            if (body_open_) o += "</tbody>\n";
            o += "</table>\n";
            break;
        case Tag::TableHead: o += "</tr>\n</thead>\n"; in_head_ = false; break;
        case Tag::TableRow: o += "</tr>\n"; break;
        // Header cells still see in_head_ set, as it is cleared only when the head itself ends.
        case Tag::TableCell: o += in_head_ ? "</th>\n" : "</td>\n"; ++col_; break;
        case Tag::Emphasis: o += "</em>"; break;
        case Tag::Strong: o += "</strong>"; break;
        case Tag::Strikethrough: o += "</del>"; break;
        case Tag::Link: o += "</a>"; break;
        case Tag::Image: break;
        case Tag::MetadataBlock: break;
        }
    }

    // Numbers a footnote at its first reference and gives every reference its own id. For "A[^a]
    // B[^b] again[^a]" the numbers are 1, 2, 1 and the ids fnref-a, fnref-b, fnref-a-2.
    void footnote_ref(const Event& e, std::string& o) {
        std::string label(e.text);
        auto it = fn_num_.find(label);
        int n;
        if (it == fn_num_.end()) {
            n = static_cast<int>(fn_num_.size()) + 1;
            fn_num_[label] = n;
            fn_order_.push_back(label);
        } else {
            n = it->second;
        }
        int r = ++fn_refs_[label];
        std::string id = label;
        std::string ref = r == 1 ? id : id + "-" + std::to_string(r);
        o += "<sup class=\"footnote-ref\"><a href=\"#fn-" + id + "\" id=\"fnref-" + ref + "\" data-footnote-ref>" + std::to_string(n) + "</a></sup>";
    }

    // Writes the referenced footnotes in number order, so the <ol> counts them as the references
    // do. A definition that nothing refers to never entered fn_order_ and is left out.
    void footnote_section() {
        if (fn_order_.empty()) return;
        cr(out_);
        out_ += "<section class=\"footnotes\" data-footnotes>\n<ol>\n";
        for (const std::string& label : fn_order_) {
            std::string id = label;
            out_ += "<li id=\"fn-" + id + "\">\n";
            std::string body = fn_html_[label];
            std::string back;
            int refs = fn_refs_[label];
            // One back link for each reference, with the same ids as footnote_ref gave out; from
            // the second on, the link shows its number.
            for (int r = 1; r <= refs; ++r) {
                std::string ref = r == 1 ? id : id + "-" + std::to_string(r);
                back += " <a href=\"#fnref-" + ref + "\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩" + (r == 1 ? "" : "<sup class=\"footnote-ref\">" + std::to_string(r) + "</sup>") + "</a>";
            }
            // The back links go inside the last paragraph, before its 5-byte "</p>\n". A body that
            // is empty or ends in another block, such as a quote, gets them on a line of their
            // own.
            if (body.size() >= 5 && body.compare(body.size() - 5, 5, "</p>\n") == 0) {
                body.insert(body.size() - 5, back);
            } else {
                cr(body);
                // Drops the leading space of the first link. back can't be empty here, since a
                // label in fn_order_ has at least one reference.
                body += back.substr(1) + "\n";
            }
            out_ += body;
            out_ += "</li>\n";
        }
        out_ += "</ol>\n</section>\n";
    }
};

inline std::string to_html(std::string_view md, const Options& opt, WriterOptions wo = {}) {
    // The document needs a name here: the writer only refers to it, and it has to live until run()
    // returns.
    Document d = parse(md, opt);
    return HtmlWriter(d, wo).run();
}

}  // namespace norv::markdown::testing
