// Footnote definitions `[^label]:` open a container block whose continuation lines are
// indented; references resolve in the inline phase only when the label is defined.
#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

std::size_t footnote_def_start(std::string_view line, std::string_view& label) {
    if (line.size() < 5 || line[0] != '[' || line[1] != '^') return 0;
    std::size_t i = 2;
    while (i < line.size() && line[i] != ']' && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
           line[i] != '\n' && line[i] != '\0')
        ++i;
    if (i == 2 || i + 1 >= line.size() || line[i] != ']' || line[i + 1] != ':') return 0;
    label = line.substr(2, i - 2);
    i += 2;
    while (i < line.size() && is_space_or_tab(line[i])) ++i;
    return i;
}

}  // namespace norv::markdown::detail
