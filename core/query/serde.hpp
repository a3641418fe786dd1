// The `.table` YAML form in both directions: a strict reader that names the offending key or
// value in its one message, and the canonical writer whose output reads back to the same spec.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.hpp"
#include "core/query/spec.hpp"
#include "core/yaml/reader.hpp"

namespace norv::query::serde {

// `where` trees nest at most this deep; deeper ones are refused before anything recurses on them.
constexpr size_t kMaxPredicateDepth = 64;

// Reads a validated spec; an empty document (or one that is only null) is the default spec.
TableSpec parse_spec(std::string_view text);

// The single document of the text, or a null node when there is none.
yaml::Node load_yaml(std::string_view text);
// One `where` entry; `depth` counts the entries it is nested in.
Predicate parse_predicate(const yaml::Node& node, size_t depth = 0);
std::vector<Predicate> collect_predicates(const std::vector<yaml::Node>& items, size_t depth = 0);
std::vector<std::string> string_list(const yaml::Node& node, std::string_view context);
json::Value predicate_value(const yaml::Node& node);
void check_predicate_keys(const std::vector<std::string>& keys, const std::vector<std::string_view>& allowed,
                          std::string_view predicate);
// The kind word a message uses for a YAML node ("a string", "a list", "nothing" ...).
std::string_view kind_word(const yaml::Node& node);

// A text as a YAML scalar: plain when that reads back as the same string, else double-quoted.
std::string yaml_scalar(std::string_view text);
// One predicate value as YAML text.
std::string value_text(const json::Value& v);
// Appends the predicate as one item of a sequence whose dashes stand at column 2*depth.
void where_to_yaml(std::string& out, const Predicate& p, size_t depth);
std::string spec_to_yaml(const TableSpec& spec);

}  // namespace norv::query::serde
