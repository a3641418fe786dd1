// Reading frontmatter values back from their tagged JSON form ({"t":...,"v":...} or
// [type, value]) on the strict JSON reader; the messages are the reader's frames.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/read.hpp"
#include "core/types.hpp"

namespace norv::types {

// The type of one of the eight names; else throws the unknown-variant error (no position).
FmValue::Type fm_type_from_name(std::string_view name);

// Reads one tagged value at the reader's cursor; leaves the cursor after it.
// Throws json::ReadError.
FmValue fm_value_from_json(json::Reader& r);
FmValue fm_payload_from_json(json::Reader& r, FmValue::Type type);
FmValue fm_value_from_content(const json::Content& c);
FmValue fm_payload_from_content(const json::Content& c, FmValue::Type type);

}  // namespace norv::types
