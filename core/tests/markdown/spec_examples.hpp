// The examples of the CommonMark 0.31.2 test suite, read from its spec.txt.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "tests/paths.hpp"

namespace norv::markdown::testing {

// Reads the CommonMark spec text line by line and turns each fenced example into a numbered record
// for tests to replay. A three-state loop goes from prose to Markdown to expected HTML and back,
// and the latest heading met in the prose labels the examples after it. A file that cannot be
// opened gives an empty vector, so callers must check for that.
struct Example {
    int number;
    std::string section, markdown, html;
};

inline std::vector<Example> load_examples() {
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
                        // The spec text shows a tab as U+2192, three bytes in UTF-8. The loop
                        // itself steps by one, so adding two here skips the whole arrow.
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

}  // namespace norv::markdown::testing
