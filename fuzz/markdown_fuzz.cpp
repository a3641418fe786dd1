// libFuzzer target: any input parses, and the events keep their range invariants under each
// extension set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/markdown/parser.hpp"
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
    }
    return 0;
}
