#!/usr/bin/python3
# Writes entities.cpp beside this script: the HTML5 named character references (the names that
# end in ";", without it), sorted bytewise for the lookup's binary search, each text as escaped
# UTF-8 bytes. The table is Python's own copy of the HTML5 list (html.entities.html5), so no
# download is needed.
# usage: core/markdown/gen_entities.py
import html.entities
import os

HEADER = '''\
// Named character references of HTML5, sorted by name for binary search; written by
// gen_entities.py beside this file (edit that, not this).
#include "core/markdown/entities.hpp"

#include <algorithm>
#include <iterator>

namespace norv::markdown {
namespace {
// Texts held in place, not pointed to: a table of pointers would be relocated, page by page,
// when every process starts.
struct Entity {
  char name_[32];
  char text_[8];
  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view text() const { return text_; }
};

constexpr Entity kEntities[] = {
'''

FOOTER = '''\
};
}  // namespace

std::optional<std::string_view> lookup_entity(std::string_view name) {
    auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                               [](const Entity& e, std::string_view n) { return e.name() < n; });
    if (it != std::end(kEntities) && it->name() == name) return it->text();
    return std::nullopt;
}

}  // namespace norv::markdown
'''

# The sizes of Entity's arrays, each with room for the terminating zero.
NAME_MAX, TEXT_MAX = 31, 7


def main():
    # The legacy names without ";" ("amp", "lt", ...) are also in the table, each beside its
    # form with ";"; the parser asks only for names that had one.
    rows = []
    for key, text in html.entities.html5.items():
        if not key.endswith(';'):
            continue
        name, data = key[:-1].encode('ascii'), text.encode('utf-8')
        if len(name) > NAME_MAX or len(data) > TEXT_MAX:
            raise SystemExit(f'{key}: longer than Entity holds')
        rows.append((name, data))
    rows.sort()
    lines = [HEADER]
    for name, data in rows:
        # Every byte escaped: a hex escape runs on over following hex digits, so a mix of
        # escapes and plain characters could change a text.
        lines.append('    {"%s", "%s"},\n' % (name.decode('ascii'), ''.join('\\x%02x' % b for b in data)))
    lines.append(FOOTER)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'entities.cpp')
    with open(out, 'w', encoding='ascii', newline='\n') as f:
        f.write(''.join(lines))


main()
