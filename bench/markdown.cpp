// Parse throughput of the Markdown event parser against the packaged GFM library on the same
// corpus, one thread, parse only, the same extensions (tables, strikethrough, task lists,
// footnotes). Usage: bench_markdown [DIR]  (DIR: a vault whose .md files form the corpus;
// without it a corpus of typical notes is generated).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/markdown/parser.hpp"

#ifdef NORV_HAVE_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#endif

namespace {

// Walks the folder recursively and returns the raw text of each regular file whose extension is
// exactly ".md", one string per note. The order is whatever the directory iterator yields, which
// is unspecified. Totals over the corpus do not depend on it.
std::vector<std::string> load_dir(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().extension() != ".md") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

// Builds each note by drawing 5 to 60 pieces at random from the table and joining them. The fixed
// seed makes repeated runs of one build parse identical text, so their figures can be compared.
std::vector<std::string> generate(std::size_t notes) {
    static const char* const kPieces[] = {
        "# Heading %\n\n", "## Sub heading %\n\n",
        "Plain text line with *emphasis* and **strong** words, a longer sentence that goes on for a while.\n",
        "Another line of prose with a [link](http://example.com/%) and ![image](img/%.png \"t\").\n",
        "Inline `code %` here and a footnote[^%] and more text after it.\n\n",
        "- item one with text\n- item two\n  - nested item %\n\n", "1. first step\n2. second step\n\n",
        "- [ ] task % to do\n- [x] done task\n\n", "> quoted line of text\n> second line ~~gone~~\n\n",
        "```js\nlet x = %;\nconsole.log(x);\n```\n\n", "    indented code\n\n",
        "| col a | col b |\n| :-- | --: |\n| % | v |\n| w | ~~x~~ |\n\n", "[^%]: Footnote text.\n\n", "---\n\n",
        "<div>raw %</div>\n\n", "line with trailing spaces  \nnext line\n\n",
        "Text with a tag #tag% and [[wiki %]] link and a date 2024-01-0%.\n\n",
        "***bold italic*** _under_ __score__ and some escapes \\* &amp; &copy;\n\n",
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> count(5, 60), num(0, 9);
    std::vector<std::string> out;
    for (std::size_t n = 0; n < notes; ++n) {
        std::string s;
        int k = count(rng);
        for (int i = 0; i < k; ++i) {
            // A copy, because the digits are written into it and the table has to keep its
            // placeholders.
            std::string p = kPieces[pick(rng)];
            // Each placeholder draws its own digit, so "[[wiki %]]" may become "[[wiki 4]]". A
            // footnote reference and a definition therefore share a label only by chance.
            for (char& c : p)
                if (c == '%') c = static_cast<char>('0' + num(rng));
            s += p;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Times whole passes over the corpus and returns millions of bytes per second. `bytes` must be the
// corpus's total size, since the rate is computed from it and not from what `parse_one` reads.
template <class F>
double mb_per_s(const std::vector<std::string>& corpus, std::size_t bytes, F&& parse_one) {
    using clock = std::chrono::steady_clock;
    for (const auto& s : corpus) parse_one(s);  // warm-up
    std::size_t rounds = 0;
    auto t0 = clock::now();
    double secs = 0;
    // The clock is read only after a full pass, so at least one pass runs and the last may
    // overshoot two seconds. The rate divides by the time really elapsed: 3 MB parsed 40 times in
    // 2.4 s gives 50 MB/s.
    do {
        for (const auto& s : corpus) parse_one(s);
        ++rounds;
        secs = std::chrono::duration<double>(clock::now() - t0).count();
    } while (secs < 2.0);
    return static_cast<double>(bytes) * static_cast<double>(rounds) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> corpus = argc > 1 ? load_dir(argv[1]) : generate(3000);
    std::size_t bytes = 0;
    for (const auto& s : corpus) bytes += s.size();
    std::printf("corpus: %zu notes, %.1f MB\n", corpus.size(), static_cast<double>(bytes) / 1e6);

    norv::markdown::Options gfm;
    gfm.tables = gfm.strikethrough = gfm.tasklists = gfm.footnotes = true;
    // Adds up something from each parse, so the results are used and the work cannot be discarded
    // as dead. It also decides the exit status: a total of zero, as with an empty corpus, returns
    // 1.
    std::size_t sink = 0;
    double ours = mb_per_s(corpus, bytes, [&](const std::string& s) { sink += norv::markdown::parse(s, gfm).events.size(); });
    std::printf("norv::markdown (gfm set):  %8.1f MB/s\n", ours);
    // Measured with the note options for information only; the ratio at the end uses the GFM
    // figure.
    double notes = mb_per_s(corpus, bytes, [&](const std::string& s) {
        sink += norv::markdown::parse(s, norv::markdown::note_options()).events.size();
    });
    std::printf("norv::markdown (note set): %8.1f MB/s\n", notes);
#ifdef NORV_HAVE_CMARK_GFM
    // Must come before the lookups by name below, which find only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    double theirs = mb_per_s(corpus, bytes, [&](const std::string& s) {
        // Footnotes are a parser option in this library, while the other three features are
        // extensions that have to be attached before any text is fed.
        cmark_parser* p = cmark_parser_new(CMARK_OPT_FOOTNOTES);
        for (const char* name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(name));
        cmark_parser_feed(p, s.data(), s.size());
        cmark_node* doc = cmark_parser_finish(p);
        sink += doc != nullptr;
        // The finished tree belongs to the caller and is freed apart from the parser. Both frees
        // fall inside the timed work, as does destroying the other parser's result.
        cmark_node_free(doc);
        cmark_parser_free(p);
    });
    std::printf("cmark-gfm library:         %8.1f MB/s\n", theirs);
    std::printf("ratio (ours / theirs):     %8.2f\n", ours / theirs);
#else
    std::printf("cmark-gfm library not found: no comparison\n");
#endif
    return sink == 0 ? 1 : 0;
}
