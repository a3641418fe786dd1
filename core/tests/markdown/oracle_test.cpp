// Tables, strikethrough, task lists and footnotes agree with the packaged GFM library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "core/tests/markdown/html_writer.hpp"
#include "core/tests/markdown/invariants.hpp"
#include "core/tests/markdown/oracle.hpp"

#ifdef NORV_HAVE_CMARK_GFM
namespace {

using norv::markdown::Options;

// Compares the HTML that this parser and its test writer give with that of the GFM library, byte
// for byte. The inputs are fixed cases, short random notes, notes with very long paragraphs and,
// on request, the files of a directory. These options turn on the same four extensions as
// oracle_parser; a difference between the two would show up as false mismatches. The fixed cases
// and the long notes are also parsed once more to check the event ranges, as the HTML says nothing
// about those.
Options gfm() {
    Options o;
    o.tables = o.strikethrough = o.tasklists = o.footnotes = true;
    return o;
}

// Footnotes have to go to a closing section here, since that is where the library puts them.
std::string ours(std::string_view md) {
    return norv::markdown::testing::to_html(md, gfm(), {.gfm_footnotes = true});
}

// Each entry is a whole document. A failure prints its index in this array, so a new entry in the
// middle renumbers those after it. Some entries have no final newline, so that the end of input
// has to close their last block.
const char* const kCases[] = {
    // tables
    "| a | b |\n|---|:-:|\n| 1 | 2 |\n",
    "a | b\n--|--\n1 | 2\n3\n",
    "| a |\n| --- |\n",
    "| a | b | c |\n|:--|--:|:-:|\n| x |\n| 1 | 2 | 3 | 4 |\n",
    "para line\n| a | b |\n| - | - |\n| c | d |\n",
    "| a | b |\n| - | - |\n| c | d |\n\nafter\n",
    "| a | b |\n| - | - |\n| c | d |\n> quote\n",
    "| a | b |\n| - | - |\n| c | d |\n- item\n",
    "| a | b |\n| - | - |\n| c | d |\n# head\n",
    "| a | b |\n| -- |\n",
    "| `a|b` | c \\| d |\n| - | - |\n| **x** | [l](u) |\n",
    "| code |\n| - |\n| `x \\| y` |\n",
    "> | a | b |\n> | - | - |\n> | c | d |\nlazy\n",
    "- | a | b |\n  | - | - |\n  | c | d |\n",
    "|a|\n|-|\n|b|\n\n|c|\n|-|\n",
    "| a |\n|:-:|\n|   |\n| b |\n",
    "a\n-:\n",
    "| a | b |\n|---|---|\n| <b>x</b> | y |\n",
    "| \\| | b |\n|---|---|\n| \\\\| c |\n",
    "|     a|\n|---|\n|    b|\n",
    // strikethrough
    "~~strike~~ and ~one~\n",
    "~~~three~~~ not\n",
    "~~a ~b~ c~~\n",
    "a~~b~~c and ~~ x ~~\n",
    "**~~both~~**\n",
    "~~open\n\nclose~~\n",
    "~a~~ b~~ ~\n",
    "*a ~~b* c~~\n",
    // task lists
    "- [ ] open\n- [x] done\n- [X] Done too\n",
    "- [ ]\n- [x]\n",
    "* [ ] \n",
    "- [ ] a\n  - [ ] b\n    more\n",
    "- [x]  a\n\n  b\n",
    "- [ ]  spaced\n- [x]\ttab\n",
    "1. [ ] numbered\n2. [x] two\n",
    "- [ ] a\n\n- [x] b\n",
    "- [y] no\n- [ ]no\n- [  ] no\n",
    "* [ ] a\n  * [x] nested\n",
    "- [ ] line one\n  line two\n",
    "[ ] not in a list\n",
    "- \n  [ ] later line\n",
    "| a |\n|---|\nno pipe here\n",
    "| a |\n|---|\n    indented\n",
    "| a |\n|---|\n```\ncode\n```\n",
    "| a |\n|---|\n<div>\n",
    "| a |\n|---|\n[^1]: x\n",
    "  | a |\n  |---|\n  | b |\n",
    "| a |\n|---|\n\\| b\n",
    "|a|b|\n|-|-|\n|c\n",
    "Setext\n===\n| a |\n|---|",
    "# H\n| a |\n|-|\n| b |",
    "| ~~s~~ | [^1] |\n|-|-|\n\n[^1]: n",
    "~~a~~b ~~ c~~ ~~d ~~",
    "foo~~bar~~baz",
    "~~a~",
    "~~http://a.b[([ ] ~[~~ ",
    ":-~~[x] ~------ ![~~_ (~~|",
    "x \t\ny\n",
    "para\n> - a\n>     code\n",
    // footnotes
    "[^1]\n\n[^1]:\n",
    "x[^1]\n\n[^1]: a\n\n    b\n  c\n",
    "x[^a b]\n\n[^a b]: no\n",
    "Text[^1].\n\n[^1]: The note.\n",
    "A[^a] B[^b] again[^a]\n\n[^b]: second\n[^a]: first\n",
    "Missing[^nope].\n",
    "Ref[^x]\n\n[^x]: para one\n\n    para two\n\n    > quote\n",
    "[^unused]: never referenced\n\ntext\n",
    "x[^1]\n\n[^1]: one\nlazy continuation\n",
    "x[^Big]\n\n[^big]: case\n",
    "x[^1] y[^2]\n\n[^1]: a[^2]\n[^2]: b\n",
    "[^1]: first\n\n[^1]: second\n\nref[^1]\n",
    "a [^1](url) b\n\n[^1]: def\n",
    "- item[^n]\n\n[^n]: in list\n",
    "| t[^f] |\n| - |\n\n[^f]: in table\n",
    // mixtures
    "# Title\n\nSome *emphasis* and **strong** text with `code`.\n\n> quote ~~old~~\n\n1. one\n2. two\n",
    "```\n| not | table |\n|---|---|\n```\n",
    "<div>\n| a |\n</div>\n\n| a |\n|---|\n",
};

TEST(MarkdownOracle, ExtensionCasesMatch) {
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        std::string md = kCases[i];
        std::string want = norv::markdown::testing::oracle_html(md);
        // EXPECT rather than ASSERT lets the remaining cases run, so one run shows every mismatch.
        EXPECT_EQ(ours(md), want) << "case " << i << ":\n" << md;
        // Parsed a second time because ours() returns only the HTML and drops its document.
        auto doc = norv::markdown::parse(md, gfm());
        EXPECT_EQ(norv::markdown::testing::check_ranges(doc, md), "") << "case " << i;
    }
}

// Notes assembled from typical pieces in random order; a fixed seed keeps failures
// reproducible.
std::string generated_note(std::mt19937& rng) {
    // Every % becomes a random digit of its own. A footnote reference and a definition therefore
    // meet only when their digits agree, which gives notes with matched, missing and repeated
    // definitions.
    static const char* const kPieces[] = {
        "# Heading %\n", "## Sub heading\n", "Plain text line with *emphasis* and **strong**.\n",
        "A [link](http://example.com/%) and ![image](img/%.png \"t\").\n", "Inline `code %` here.\n",
        "- item one\n- item two\n  - nested %\n", "1. first\n2. second\n", "- [ ] task %\n- [x] done\n",
        "> quoted line\n> second ~~gone~~\n", "```js\nlet x = %;\n```\n", "    indented code\n",
        "| col a | col b |\n| :-- | --: |\n| % | v |\n| w | ~~x~~ |\n", "Footnote here[^%].\n",
        "[^%]: Footnote text.\n", "---\n", "<div>raw %</div>\n", "line with trailing spaces  \nnext\n",
        "Text with a tag #tag% and [[wiki %]] link.\n", "* * *\n", "***bold italic*** _under_ __score__\n",
        "Escapes \\* \\_ &amp; &copy; &#35;\n", "<span>inline</span> html\n", "[ref link][r%]\n\n[r%]: /ref\n\n",
    };
    std::string out;
    // Both bounds of the distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> count(3, 25), num(0, 9), blank(0, 2);
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        std::string piece = kPieces[pick(rng)];
        for (char& c : piece)
            if (c == '%') c = static_cast<char>('0' + num(rng));
        out += piece;
        // A blank line follows in two cases out of three. Otherwise the next piece touches this
        // one, which tests what may interrupt or continue a paragraph, item, quote or table.
        if (blank(rng) != 0) out += "\n";
    }
    return out;
}

TEST(MarkdownOracle, GeneratedNotesMatch) {
    // All notes draw from this one generator, so a change to the pieces or to the order of draws
    // changes the notes that follow. The standard leaves the distributions' algorithm open, so
    // another standard library may make other notes from the same seed.
    std::mt19937 rng(20261215);
    for (int i = 0; i < 400; ++i) {
        std::string md = generated_note(rng);
        std::string want = norv::markdown::testing::oracle_html(md);
        std::string got = ours(md);
        if (got != want) {
            ADD_FAILURE() << "generated note " << i << ":\n" << md << "--- expected\n" << want << "--- got\n" << got;
            // Stops at the first mismatch, as one difference in the parser is likely to break many
            // notes.
            break;
        }
    }
}

// Paragraphs, items and cells of thousands of lines, where an emphasis, a bracket or a code
// span opened on one line may close hundreds of lines later: what the parser gives out of a long
// leaf before its end must be what it would give at the end.
std::string long_leaf_note(std::mt19937& rng) {
    static const char* const kPlain[] = {
        "word abc 1234\n", "some *emph* and __strong__ here\n", "a [link](http://x.y/%) b\n", "`c` d ~~s~~\n",
        "&amp; &copy; \\* x\n", "hard  \n", "back\\\n", "<span>x</span>\n", "[ref%] and [^%]\n", "trailing \t\n",
        "a_b_c 2 * 3\n",
    };
    // Openers and their closers, set hundreds of lines apart; a few are never closed.
    static const char* const kPairs[][2] = {
        {"open *emphasis\n", "close it* here\n"}, {"__strong\n", "strong__ end\n"}, {"a [bracket\n", "closed](http://x.y/%) link\n"},
        {"a [bracket\n", "] stray\n"}, {"`code\n", "span` done\n"}, {"~~strike\n", "gone~~\n"}, {"**a *b\n", "c** d*\n"},
        {"[ref%\n", "]\n"}, {"*lone\n", "still plain\n"}, {"x\n", "closer* only\n"},
    };
    // What a block begins with. "- " and "1. " go on the first line only, so the later lines
    // continue the item lazily; "> " goes on every line; "| " selects a table.
    static const char* const kStarts[] = {"", "- ", "> ", "1. ", "| "};
    std::uniform_int_distribution<std::size_t> plain(0, std::size(kPlain) - 1), pair(0, std::size(kPairs) - 1),
        start(0, std::size(kStarts) - 1);
    // num stops at 4 to match the five numbers written at the end of the note. roll gives one of
    // 61 values, so about one line in 61 becomes an opener.
    std::uniform_int_distribution<int> lines(500, 4000), gap(0, 900), num(0, 4), roll(0, 60);
    auto digits = [&](std::string l) {
        for (char& c : l)
            if (c == '%') c = static_cast<char>('0' + num(rng));
        return l;
    };
    std::string out;
    for (int block = 0; block < 3; ++block) {
        std::string lead = kStarts[start(rng)];
        bool table = lead == "| ";
        if (table) out += "| a | b |\n|---|---|\n";
        int n = lines(rng);
        // Closers waiting for their line. They belong to one block: those still waiting when it
        // ends are dropped, which leaves their openers unclosed.
        std::vector<std::pair<int, std::string>> closers;  // line, text
        for (int i = 0; i < n; ++i) {
            std::string l = digits(kPlain[plain(rng)]);
            int r = roll(rng);
            if (!table && r == 0) {
                auto& pr = kPairs[pair(rng)];
                l = digits(pr[0]);
                closers.emplace_back(i + 1 + gap(rng), digits(pr[1]));
            }
            for (auto it = closers.begin(); it != closers.end();)
                if (it->first == i) {
                    // A due closer replaces the whole line. If several are due, the last one
                    // stays; if the line had just become an opener, that opener is lost and its
                    // own closer later stands alone.
                    l = it->second;
                    it = closers.erase(it);
                } else {
                    ++it;
                }
            if (table) l = "| " + l.substr(0, l.size() - 1) + " | " + std::to_string(i) + " |\n";
            else if (i == 0 || lead == "> ") l = lead + l;
            out += l;
            // Now and then, about once in 1200 lines, a blank line cuts the long paragraph in two.
            if (!table && r == 1 && roll(rng) < 3) out += "\n";
        }
        out += "\n";
    }
    // These lines come last, so what they define is not known while the long paragraphs before
    // them are being read.
    for (int i = 0; i < 5; ++i) out += "[ref" + std::to_string(i) + "]: /r" + std::to_string(i) + "\n[^" + std::to_string(i) + "]: note\n";
    return out;
}

TEST(MarkdownOracle, LongLeavesMatch) {
    std::mt19937 rng(20261228);
    for (int i = 0; i < 12; ++i) {
        std::string md = long_leaf_note(rng);
        std::string want = norv::markdown::testing::oracle_html(md);
        std::string got = ours(md);
        if (got != want) {
            // The form of mismatch with both end iterators copes with outputs of different length:
            // if one is a prefix of the other, it stops at the end of the shorter.
            std::size_t at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
            // Shows 400 bytes around the difference, as whole notes would be too long: a
            // difference at byte 1000 prints bytes 800 to 1199. from never exceeds the length of
            // either string, so substr can't throw.
            std::size_t from = at < 200 ? 0 : at - 200;
            ADD_FAILURE() << "long note " << i << " differs at byte " << at << "\n--- expected\n" << want.substr(from, 400)
                          << "\n--- got\n" << got.substr(from, 400);
            break;
        }
        auto doc = norv::markdown::parse(md, gfm());
        ASSERT_EQ(norv::markdown::testing::check_ranges(doc, md), "") << "long note " << i;
    }
}

// The notes of a generated vault (bench/genvault N DIR), when NORV_MD_ORACLE_DIR names one.
TEST(MarkdownOracle, VaultNotesMatch) {
    const char* dir = std::getenv("NORV_MD_ORACLE_DIR");
    // An empty value counts as not set. The test is then reported as skipped, not as passed.
    if (dir == nullptr || *dir == 0) GTEST_SKIP() << "NORV_MD_ORACLE_DIR not set";
    int failures = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().extension() != ".md") continue;
        // Binary mode hands both parsers the file's bytes unchanged, line endings included.
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string md = ss.str();
        std::string want = norv::markdown::testing::oracle_html(md);
        std::string got = ours(md);
        if (got != want) {
            ADD_FAILURE() << e.path() << "\n--- expected\n" << want << "--- got\n" << got;
            // Three differing notes are enough; a large vault could otherwise flood the log.
            if (++failures == 3) break;
        }
    }
}

}  // namespace
#endif
