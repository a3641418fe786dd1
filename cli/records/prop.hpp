// The renderings of property values that every `prop` subcommand shares: plain text, the
// bracketed form of aligned rows, and the plain JSON form (not the tagged one).
#pragma once

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/types/fm_value.hpp"

namespace norv::cli::records {

// text, number, checkbox, date, datetime, list, object or null.
std::string_view prop_type_label(const FmValue& value);
std::string prop_plain_text(const FmValue& value);
std::string prop_display(const FmValue& value);
// NaN and the infinities have no JSON number and become null.
json::Value prop_to_json(const FmValue& value);
// The longest key in characters; 0 for none.
size_t widest_key(const types::PropMap& props);

}  // namespace norv::cli::records
