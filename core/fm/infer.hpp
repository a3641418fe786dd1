// Property values from command-line text or JSON. A schema type steers how text is read; without
// one the type is inferred (bool, number, date, datetime, comma list, else text). Nothing here
// touches a note: the values feed the frontmatter edits.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/write.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/prop_type.hpp"

namespace norv::fm {

// A value typed on the command line; `type` steers parsing, else the type is inferred.
// Errors: Invalid ("value", ...).
FmValue parse_prop_value(std::string_view text, std::optional<types::PropType> type);
// Bool, number, date, datetime or text of an already trimmed scalar; never fails.
FmValue infer_scalar(std::string_view text);
// YYYY-MM-DD then T or a space and HH:MM, anything after.
bool is_datetime_text(std::string_view text);
// A batch line's or tool call's value; `key` only names the property in errors
// (Invalid ("property {key}", ...)).
FmValue prop_from_json(std::string_view key, const json::Value& value);

}  // namespace norv::fm
