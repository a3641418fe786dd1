// Property schema loading, validation and declaration.
#include "core/fm/schema.hpp"

namespace norv::fm::schema {

const std::string_view kDefaultText =
    "# norv property schema. Committed on purpose: this is your intent, not cache.\n"
    "#\n"
    "# Declaring a property gives it a typed editor, sortable table columns and\n"
    "# validation. Nothing here ever rewrites a note: a value that does not match its\n"
    "# declared type is reported by `norv check`, never coerced.\n"
    "#\n"
    "# Types: text - number - checkbox - date - datetime - list - tags - link - links\n"
    "#        - select - multiselect\n"
    "\n"
    "properties:\n"
    "  # status: { type: select, options: [active, draft, archived], default: draft }\n"
    "  # due:    { type: date }\n"
    "  # effort: { type: number, min: 0 }\n"
    "  # owner:  { type: link }\n"
    "  # tags:   { type: tags }\n"
    "\n"
    "# How an undeclared property's type is guessed. The first entry that fits wins.\n"
    "inference:\n"
    "  order: [checkbox, number, date, datetime, list, text]\n"
    "  date_pattern: '^\\d{4}-\\d{2}-\\d{2}$'\n"
    "  datetime_pattern: '^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}'\n";

}  // namespace norv::fm::schema
