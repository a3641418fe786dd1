// Pathological inputs: each must parse to well-nested ranges. The sizes are chosen so that a
// quadratic step would stall the suite, without timing anything.
#include <gtest/gtest.h>

#include "core/tests/markdown/invariants.hpp"

namespace {

// Builds large inputs by repeating short pieces, parses each and checks the ranges of the
// resulting events. There is no expected HTML: a case passes when the parser returns and its
// events are nested and in order. Each input goes through both the default options and the render
// options, since extensions add delimiters and block types with paths of their own.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    // Printed on failure in place of the text, which can run to megabytes.
    const char* name;
    // A std::string carries its length, so a case may contain NUL bytes.
    std::string text;
};

TEST(MarkdownRobustness, PathologicalInputsParse) {
    const std::vector<Case> cases = {
        {"nested quotes", repeat(">", 10000) + " a\n" + repeat("> b\n", 5000)},
        {"nested quotes on many lines", repeat(repeat(">", 200) + " x\n", 500)},
        {"nested brackets", repeat("[", 50000) + "a" + repeat("]", 50000)},
        {"open brackets", repeat("[a", 50000)},
        {"image openers", repeat("![", 50000)},
        {"stars", repeat("*", 100000)},
        {"star words", repeat("*a ", 50000)},
        {"alternating delimiters", repeat("*_", 50000)},
        {"nested emphasis", repeat("*", 30000) + "a" + repeat("*", 30000)},
        {"underscores", repeat("_a", 50000)},
        {"tildes", repeat("~~a ", 30000)},
        {"backticks", repeat("`a``", 30000)},
        {"growing backtick runs", [] {
             std::string s;
             // No two runs have the same length, and a code span closes only at a run as long as
             // its opener, so every run is an opener whose search fails. The text is about 80 KB.
             for (int i = 1; i < 400; ++i) s += std::string(static_cast<std::size_t>(i), '`') + "x";
             return s;
         }()},
        {"growing backtick runs past the short ones", [] {
             std::string s;
             // The same pattern with runs of up to 1999 backticks, about 2 MB in all. Searching
             // the rest of the text again for each run would be far too slow.
             for (int i = 1; i < 2000; ++i) s += std::string(static_cast<std::size_t>(i), '`') + "e";
             return s;
         }()},
        {"backticks after aliases", repeat("[[a|b]] `x ", 30000)},
        {"dollars", repeat("$a$$", 30000)},
        {"dollars around code spans", repeat("$a `b` ", 30000)},
        {"dollars before unmatched backticks", repeat("$a ` ", 30000)},
        {"unclosed fence", "```\n" + repeat("code line\n", 50000)},
        {"unclosed fences nested", repeat("> ```\n", 20000)},
        {"unclosed html comment", "<!--\n" + repeat("x\n", 50000)},
        {"link reference chain", [] {
             std::string s;
             // Every definition has its own label, and the next loop uses each label once. Looking
             // labels up one after another would take about 200 million comparisons for the 20000
             // references.
             for (int i = 0; i < 20000; ++i) s += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
             for (int i = 0; i < 20000; ++i) s += "[x][r" + std::to_string(i) + "] ";
             return s;
         }()},
        {"unclosed link destinations", repeat("[a](<b", 30000)},
        {"unclosed titles", repeat("[a](b \"c", 30000)},
        {"deep lists", [] {
             std::string s;
             // Each line is indented two spaces more than the one before, just the width of "- ",
             // so each item nests inside the previous one, 2000 levels deep. The indentation alone
             // comes to about 4 MB.
             for (int i = 0; i < 2000; ++i) s += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- x\n";
             return s;
         }()},
        {"list markers on one line", repeat("- ", 20000) + "x\n"},
        {"html tags", repeat("<a ", 50000)},
        {"entities", repeat("&am", 50000)},
        {"table with many rows", "| a | b |\n|---|---|\n" + repeat("| c | d |\n", 30000)},
        {"table with many columns", repeat("|a", 5000) + "|\n" + repeat("|-", 5000) + "|\n" + repeat("|x", 5000) + "|\n"},
        {"wiki openers", repeat("[[a", 50000)},
        {"footnote definitions", repeat("[^a]: x\n", 20000) + repeat("[^a]", 20000)},
        {"nul and control bytes", std::string("a\0b\x01*c*\r\r\n\t>\0", 12) + repeat(std::string("\0", 1), 1000)},
        {"invalid utf-8", repeat("\xff\xfe*\xc3", 20000)},
        {"carriage returns only", repeat("a\r", 50000)},
        // found by fuzzing
        {"list closed by another list while its item continues lazily", "1. ff$\\\n. bar\n3) baz\n"},
        {"blank last line without line ending", "<ta -  b  one\n\n    le two\n>\n  <tr>\n  "},
    };
    for (const Case& c : cases) {
        for (const auto& opt : {norv::markdown::Options{}, norv::markdown::render_options()}) {
            auto doc = norv::markdown::parse(c.text, opt);
            // An empty string means that the ranges hold; otherwise the message describes the
            // first violation. EXPECT lets the other cases run on.
            EXPECT_EQ(norv::markdown::testing::check_ranges(doc, c.text), "") << "case: " << c.name;
        }
    }
}

}  // namespace
