// Every example of the CommonMark 0.31.2 test suite, through the test HTML writer.
#include <gtest/gtest.h>

#include <sstream>

#include "core/tests/markdown/html_writer.hpp"
#include "core/tests/markdown/invariants.hpp"
#include "core/tests/markdown/spec_examples.hpp"

namespace {

using norv::markdown::testing::load_examples;

// Runs the specification's examples through the parser twice over, for two different promises. The
// first test renders with default options and compares the HTML exactly, going on after a mismatch
// and ending with a list of the failed numbers. The second ignores the HTML and checks only the
// source ranges of the events. Both stop at once if no examples were loaded, since an empty loop
// would otherwise pass.
TEST(MarkdownSpec, AllExamplesMatch) {
    auto examples = load_examples();
    ASSERT_FALSE(examples.empty()) << "spec.txt not found (run scripts/install-deps)";
    norv::markdown::Options plain;
    std::vector<int> failed;
    for (const auto& ex : examples) {
        std::string got = norv::markdown::testing::to_html(ex.markdown, plain);
        if (got != ex.html) {
            failed.push_back(ex.number);
            ADD_FAILURE() << "example " << ex.number << " (" << ex.section << ")\n--- markdown\n"
                          << ex.markdown << "--- expected\n" << ex.html << "--- got\n" << got;
        }
    }
    if (!failed.empty()) {
        std::ostringstream s;
        for (int n : failed) s << n << ' ';
        ADD_FAILURE() << failed.size() << " examples fail: " << s.str();
    }
}

}  // namespace

namespace {
TEST(MarkdownSpec, RangesNestOnEveryExample) {
    auto examples = load_examples();
    ASSERT_FALSE(examples.empty());
    // The extensions may change the events of an example, so the expected HTML doesn't apply under
    // render_options, but the ranges must hold with either set.
    for (const norv::markdown::Options& opt : {norv::markdown::Options{}, norv::markdown::render_options()}) {
        for (const auto& ex : examples) {
            auto doc = norv::markdown::parse(ex.markdown, opt);
            std::string err = norv::markdown::testing::check_ranges(doc, ex.markdown);
            EXPECT_EQ(err, "") << "example " << ex.number << "\n" << ex.markdown;
        }
    }
}
}  // namespace
