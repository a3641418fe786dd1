// The one canonical board writer: tabs, plain-valued objects and arrays on one line, keys in the
// order ECMAScript enumerates them. The same value always gives the same bytes, so an edit that
// changes nothing writes nothing. Also the two-space layout sync uses for other JSON files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/canvas/document/json.hpp"

namespace norv::canvas::format {

std::string format(const CJson& value);
void write_value(const CJson& value, size_t depth, std::string& out);
void write_inline(const CJson& value, std::string& out);
void write_value_pretty(const CJson& value, size_t depth, std::string& out);

// The members in output order: array-index keys first by value, then the rest as stored. Points
// at the stored list when no key is an index key, else at `scratch`.
const std::vector<CJson::Member>& js_order(const std::vector<CJson::Member>& members,
                                           std::vector<CJson::Member>& scratch);
bool is_index_key(std::string_view key);

}  // namespace norv::canvas::format
