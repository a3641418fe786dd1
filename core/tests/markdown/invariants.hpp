// Range invariants of an event list: inside the source, start/end pairs balanced, children
// inside their parent and siblings in order without overlap. Shared by tests and the fuzzer.
#pragma once
#include <string>
#include <vector>

#include "core/markdown/parser.hpp"

namespace norv::markdown::testing {

// Empty when the invariants hold, else a description of the first violation.
inline std::string check_ranges(const Document& d, std::string_view src) {
    struct Open {
        std::size_t index;
        std::uint32_t last_end;
    };
    std::vector<Open> stack;
    std::uint32_t top_last_end = 0;
    for (std::size_t i = 0; i < d.events.size(); ++i) {
        const Event& e = d.events[i];
        std::string at = "event " + std::to_string(i) + " [" + std::to_string(e.start) + "," + std::to_string(e.end) + ")";
        if (e.start > e.end || e.end > src.size()) return at + " lies outside the source";
        if (e.kind == EventKind::End) {
            if (stack.empty()) return at + " ends nothing";
            const Event& s = d.events[stack.back().index];
            if (s.tag != e.tag || s.start != e.start || s.end != e.end) return at + " does not match its start";
            stack.pop_back();
            std::uint32_t& le = stack.empty() ? top_last_end : stack.back().last_end;
            le = e.end;
            continue;
        }
        std::uint32_t& le = stack.empty() ? top_last_end : stack.back().last_end;
        if (e.start < le) return at + " overlaps its previous sibling ending at " + std::to_string(le);
        if (!stack.empty()) {
            const Event& p = d.events[stack.back().index];
            if (e.start < p.start || e.end > p.end) return at + " lies outside its parent [" + std::to_string(p.start) + "," + std::to_string(p.end) + ")";
        }
        if (e.kind == EventKind::Start) {
            stack.push_back({i, e.start});
        } else {
            le = e.end;
        }
    }
    if (!stack.empty()) return "unclosed element at event " + std::to_string(stack.back().index);
    return {};
}

}  // namespace norv::markdown::testing
