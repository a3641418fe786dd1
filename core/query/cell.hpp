// The one text form of a table-query cell: what the query and base commands print, charts
// label with, the `.table` writer writes for numbers and text comparisons coerce values to.
#pragma once

#include <string>

#include "core/json/write.hpp"

namespace norv::query {

std::string display_cell(const json::Value& v);

}  // namespace norv::query
