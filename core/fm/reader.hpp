// Frontmatter values from YAML: how a YAML node becomes an FmValue, how a string becomes a
// date, date-time or text, and the one-line flow text of a node used for non-string keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types/fm_value.hpp"
#include "core/yaml/reader.hpp"

namespace norv::fm {

types::FmValue yaml_to_value(const yaml::Node& node);
// Date for DDDD-DD-DD, Datetime for DDDD-DD-DD[T ]DD:DD..., else Text.
types::FmValue from_scalar(std::string_view s);
std::string yaml_flow_text(const yaml::Node& node);
std::string yaml_flow_entry(const yaml::Node& key, const yaml::Node& value);
// A key node as property-name text: strings and floats as written, integers in decimal,
// booleans as true/false; nullopt for any other kind.
std::optional<std::string> scalar_key_text(const yaml::Node& key);

}  // namespace norv::fm
