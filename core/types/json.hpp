// Reading frontmatter values back from their tagged JSON form ({"t":...,"v":...} or
// [type, value]) on the strict JSON reader; the messages are the reader's frames. Also the
// pretty form of a diagnostic list, which the view and listing records share.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/fm_value.hpp"

namespace norv::types {

// The type of one of the eight names; else throws the unknown-variant error (no position).
FmValue::Type fm_type_from_name(std::string_view name);

// Reads one tagged value at the reader's cursor; leaves the cursor after it.
// Throws json::JsonReadError. FmValue::serialize writes a non-finite number as null; `null_number`
// reads such a number back (as NaN) where a reader must take whatever the index stored.
FmValue fm_value_from_json(json::Reader& r, bool null_number = false);
FmValue fm_payload_from_json(json::Reader& r, FmValue::Type type, bool null_number = false);
FmValue fm_value_from_content(const json::Content& c, bool null_number = false);
FmValue fm_payload_from_content(const json::Content& c, FmValue::Type type, bool null_number = false);

// A note's properties as the index stores them: one object of tagged values. A non-finite
// number, stored as null, reads back as NaN, so one such value leaves the others readable.
// Throws json::JsonReadError when the text is not such an object.
PropMap fm_map_from_json(std::string_view text);

// The member "diagnostics" of the open object: code, path, message, line, column, in that order.
void diagnostics_to_pretty(json::PrettyWriter& w, const std::vector<Diagnostic>& ds);

}  // namespace norv::types
