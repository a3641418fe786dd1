// libFuzzer target: any input parses, the events keep their range invariants under each
// extension set, and reading the input a block at a time gives the events of the whole tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/markdown/internal.hpp"
#include "core/markdown/parser.hpp"
#include "core/tests/markdown/dump.hpp"
#include "core/tests/markdown/invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view src(reinterpret_cast<const char*>(data), size);
    norv::markdown::Options all = norv::markdown::render_options();
    for (const norv::markdown::Options& opt : {norv::markdown::Options{}, norv::markdown::note_options(), all}) {
        norv::markdown::Document doc = norv::markdown::parse(src, opt);
        std::string err = norv::markdown::testing::check_ranges(doc, src);
        if (!err.empty()) {
            std::fprintf(stderr, "range invariant broken: %s\n", err.c_str());
            std::abort();
        }
        norv::markdown::Document whole, streamed;
        norv::markdown::detail::parse_into(src, opt, whole, nullptr, false);
        norv::markdown::detail::parse_into(src, opt, streamed, nullptr, true);
        if (norv::markdown::testing::dump(whole, true) != norv::markdown::testing::dump(streamed, true)) {
            std::fprintf(stderr, "streamed events differ from the whole tree's\n");
            std::abort();
        }
    }
    return 0;
}
