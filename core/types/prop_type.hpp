// Property types: the types a vault's schema gives a frontmatter property, by their names and
// the other names they are read under.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norv::types {

enum class PropType : uint8_t {
  Text, Number, Checkbox, Date, Datetime, List, Tags, Link, Links, Select, Multiselect, Object, Objects
};

std::string_view prop_type_name(PropType t);
std::optional<PropType> prop_type_parse_str(std::string_view s);

}  // namespace norv::types
