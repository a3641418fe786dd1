// Turning a `.base` file into a `.table` spec. A `.table` holds one view and a smaller condition
// language, so the conversion keeps only what has an exact equivalent and names everything it
// drops in a warning. Filter expressions are translated by their text, never evaluated.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.hpp"
#include "core/query/spec.hpp"
#include "core/yaml/reader.hpp"

namespace norv::query::import_base {

// Filter blocks, and expressions inside one filter text, nest at most this deep; deeper ones
// fail the import instead of recursing on hostile input.
constexpr size_t kMaxNesting = 64;

struct Imported {
  TableSpec spec;
  std::vector<std::string> warnings;  // in the order the conversion met them
};

using Warnings = std::vector<std::string>;
enum class ListMode { AllOf, AnyOf };

// The whole conversion; throws the message-only error for YAML errors, an empty file, a top
// level that is not a mapping, nesting past kMaxNesting and a spec that fails validation.
Imported import_base(std::string_view text);

std::optional<Predicate> translate_filter(const yaml::Node& node, Warnings& warnings, size_t depth = 0);
std::optional<std::vector<Predicate>> translate_filter_list(const yaml::Node& node, Warnings& warnings, ListMode mode,
                                                            size_t depth = 0);
std::optional<Predicate> translate_expression(std::string_view text, Warnings& warnings, size_t depth = 0);
// One term without a top-level `||` or `&&`; emits no warnings.
std::optional<Predicate> translate_term(std::string_view text, size_t depth = 0);
std::optional<json::Value> translate_value(std::string_view text, size_t depth = 0);
// "3 weeks" gives "3w"; units d, w, m, y and their long names.
std::optional<std::string> duration_suffix(std::string_view text);
// The `.table` property a property expression reads (format, date, number, string and list
// wrappers removed), or none.
std::optional<std::string> property_ref(std::string_view text);
// The `.table` property of a `.base` column id, or none.
std::optional<std::string> column_name(std::string_view id);
// Why column_name refused the id.
std::string drop_reason(std::string_view id);
// True when the name is a property a filter expression can read by that bare name.
bool is_property_path(std::string_view name);

// The pieces between top-level occurrences of `sep`, untrimmed; brackets and quoted strings
// (single or double, backslash escapes) hide separators inside them.
std::vector<std::string_view> split_top_level(std::string_view text, std::string_view sep);
// Trimmed, with one pair of enclosing parentheses removed when they enclose the whole text.
std::string_view strip_parens(std::string_view text);
// The content of a single- or double-quoted string, or none when the text is not one.
std::optional<std::string> unquote(std::string_view text);
std::optional<std::string> unquote_owned(std::string text);

}  // namespace norv::query::import_base
