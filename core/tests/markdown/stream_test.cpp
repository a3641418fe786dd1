// A large note's blocks go out as they close, its nodes with them, and its events through a sink
// when the caller asks: every way gives the events of the whole tree.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/markdown/internal.hpp"
#include "core/tests/markdown/dump.hpp"
#include "core/tests/markdown/spec_examples.hpp"

namespace {

using norv::markdown::Document;
using norv::markdown::Event;
using norv::markdown::EventKind;
using norv::markdown::Options;
using norv::markdown::Tag;
using norv::markdown::detail::parse_into;
using norv::markdown::testing::dump;

std::string whole(std::string_view md, const Options& opt) {
    Document d;
    parse_into(md, opt, d, nullptr, false);
    return dump(d, true);
}

std::string streamed(std::string_view md, const Options& opt) {
    Document d;
    parse_into(md, opt, d, nullptr, true);
    return dump(d, true);
}

// The sink's events, with each top-level list's start given what its end event says (the start
// goes out before the list's end is known).
std::string through_sink(std::string_view md, const Options& opt) {
    Document d;
    std::vector<Event> got;
    norv::markdown::EventSink sink = [&](std::span<const Event> batch) { got.insert(got.end(), batch.begin(), batch.end()); };
    parse_into(md, opt, d, &sink, true);
    EXPECT_TRUE(d.events.empty());
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].kind == EventKind::Start) open.push_back(i);
        if (got[i].kind != EventKind::End || open.empty()) continue;
        Event& start = got[open.back()];
        open.pop_back();
        if (start.tag != Tag::List) continue;
        EXPECT_EQ(start.start, got[i].start);
        start.end = got[i].end;
        start.tight = got[i].tight;
    }
    d.events = std::move(got);
    return dump(d, true);
}

std::vector<Options> option_sets() {
    Options gfm;
    gfm.tables = gfm.strikethrough = gfm.tasklists = gfm.footnotes = true;
    return {Options{}, gfm, norv::markdown::note_options(), norv::markdown::render_options()};
}

// Lines of every block kind in random order, so that lists, quotes, fences, tables and
// definitions open and close at every place: a list loosened by a blank line far from its start,
// items holding sublists and code, a setext underline after a list, definitions at the end.
std::string block_soup(std::mt19937& rng, int lines) {
    static const char* const kLines[] = {
        "- item %\n", "- item % with *emph* and [ref%]\n", "  continued in the item\n", "  - nested %\n",
        "    - deeper %\n", "1. first %\n", "2) other kind\n", "* star item\n", "+ plus item\n", "- [ ] task %\n",
        "- [x] done %\n", "\n", "\n", "\n", "plain paragraph % [ref%] and [^%]\n", "lazy continuation\n",
        "# heading %\n", "setext\n", "===\n", "---\n", "> quote %\n", "> [!NOTE] title %\n", "> - quoted item\n",
        "```\n", "code line %\n", "    indented code\n", "| a | b |\n", "|---|:-:|\n", "| % | x |\n", "<div>\n",
        "</div>\n", "[[wiki %]] ^block%\n", "^id%\n", "***\n", "[ref%]: /url%\n", "[^%]: footnote %\n",
        "  [ref%]: /in-item\n", "$$\n", "x^2 $y$\n", "-\n", "10. ten\n", "  \n", "\t- tabbed\n",
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kLines) - 1);
    std::uniform_int_distribution<int> num(0, 9), lead(0, 20);
    std::string out = lead(rng) == 0 ? "---\ntitle: x\n---\n" : "";
    for (int i = 0; i < lines; ++i) {
        std::string l = kLines[pick(rng)];
        for (char& c : l)
            if (c == '%') c = static_cast<char>('0' + num(rng));
        out += l;
    }
    return out;
}

// Many short items in one list, with a blank line between two of them somewhere (or nowhere), and
// paragraphs, quotes and lists around it: large enough that nodes are renumbered and events handed
// out several times over.
std::string long_list(std::mt19937& rng, int items) {
    std::uniform_int_distribution<int> at(0, items), shape(0, 5);
    int loose_at = shape(rng) == 0 ? -1 : at(rng);
    std::string out = "intro [ref1] and [^1]\n\n";
    for (int i = 0; i < items; ++i) {
        switch (shape(rng)) {
        case 0: out += "- item " + std::to_string(i) + "\n  - sub\n"; break;
        case 1: out += "- item with `code` " + std::to_string(i) + "\n"; break;
        default: out += "- word abc " + std::to_string(i) + "\n"; break;
        }
        if (i == loose_at) out += "\n";
    }
    out += "\nafter\n\n> - quoted\n> - list\n\n1. one\n2. two\n\n[ref1]: /one\n[^1]: note\n";
    return out;
}

TEST(MarkdownStream, EverySpecExampleGivesTheWholeTreesEvents) {
    auto examples = norv::markdown::testing::load_examples();
    ASSERT_FALSE(examples.empty()) << "spec.txt not found (run scripts/install-deps)";
    for (const Options& opt : option_sets()) {
        for (const auto& ex : examples) {
            std::string want = whole(ex.markdown, opt);
            ASSERT_EQ(streamed(ex.markdown, opt), want) << "example " << ex.number << "\n" << ex.markdown;
            ASSERT_EQ(through_sink(ex.markdown, opt), want) << "example " << ex.number << "\n" << ex.markdown;
        }
    }
}

TEST(MarkdownStream, RandomBlocksGiveTheWholeTreesEvents) {
    std::mt19937 rng(20261228);
    const auto opts = option_sets();
    for (int i = 0; i < 400; ++i) {
        // Mostly short soups; every twentieth is long enough to renumber nodes and hand out events.
        std::string md = block_soup(rng, i % 20 == 19 ? 40000 : 60);
        const Options& opt = opts[static_cast<std::size_t>(i) % opts.size()];
        std::string want = whole(md, opt);
        ASSERT_EQ(streamed(md, opt), want) << "soup " << i << "\n" << (md.size() < 4000 ? md : md.substr(0, 4000));
        ASSERT_EQ(through_sink(md, opt), want) << "soup " << i << "\n" << (md.size() < 4000 ? md : md.substr(0, 4000));
    }
}

TEST(MarkdownStream, LongListsGiveTheWholeTreesEvents) {
    std::mt19937 rng(44);
    for (int i = 0; i < 4; ++i) {
        std::string md = long_list(rng, 30000);
        for (const Options& opt : option_sets()) {
            std::string want = whole(md, opt);
            ASSERT_EQ(streamed(md, opt), want) << "list " << i;
            ASSERT_EQ(through_sink(md, opt), want) << "list " << i;
        }
    }
}

}  // namespace
