// Every example of the CommonMark 0.31.2 test suite, through the test HTML writer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/tests/markdown/html_writer.hpp"
#include "core/tests/markdown/invariants.hpp"
#include "tests/paths.hpp"

namespace {

struct Example {
    int number;
    std::string section, markdown, html;
};

std::vector<Example> load_examples() {
    std::ifstream in(std::string(NORV_SOURCE_DIR) + "/third_party/commonmark-spec/spec.txt");
    std::vector<Example> out;
    std::string line, section;
    const std::string fence(32, '`');
    int state = 0, number = 0;
    Example cur;
    while (std::getline(in, line)) {
        if (state == 0) {
            if (line.rfind(fence + " example", 0) == 0) {
                state = 1;
                cur = Example{++number, section, "", ""};
            } else if (line.rfind("#", 0) == 0) {
                std::size_t sp = line.find(' ');
                if (sp != std::string::npos) section = line.substr(sp + 1);
            }
        } else if (state == 1) {
            if (line == ".") state = 2;
            else cur.markdown += line + "\n";
        } else {
            if (line == fence) {
                state = 0;
                for (std::string* s : {&cur.markdown, &cur.html}) {
                    std::string r;
                    for (std::size_t i = 0; i < s->size(); ++i) {
                        if (s->compare(i, 3, "\xe2\x86\x92") == 0) {
                            r += '\t';
                            i += 2;
                        } else {
                            r += (*s)[i];
                        }
                    }
                    *s = r;
                }
                out.push_back(cur);
            } else {
                cur.html += line + "\n";
            }
        }
    }
    return out;
}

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
    for (const norv::markdown::Options& opt : {norv::markdown::Options{}, norv::markdown::render_options()}) {
        for (const auto& ex : examples) {
            auto doc = norv::markdown::parse(ex.markdown, opt);
            std::string err = norv::markdown::testing::check_ranges(doc, ex.markdown);
            EXPECT_EQ(err, "") << "example " << ex.number << "\n" << ex.markdown;
        }
    }
}
}  // namespace
