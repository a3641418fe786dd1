// Property type names, in the enum's order, and the other names a schema may use.
#include "core/types/prop_type.hpp"

namespace norv::types {

namespace {
constexpr std::string_view kPropNames[] = {"text", "number", "checkbox", "date", "datetime", "list", "tags",
                                           "link", "links", "select", "multiselect", "object", "objects"};
}  // namespace

std::string_view prop_type_name(PropType t) { return kPropNames[static_cast<int>(t)]; }

std::optional<PropType> prop_type_parse_str(std::string_view s) {
  for (int i = 0; i < 13; ++i)
    if (kPropNames[i] == s) return static_cast<PropType>(i);
  if (s == "bool" || s == "boolean") return PropType::Checkbox;
  if (s == "multitext") return PropType::List;
  if (s == "list<object>") return PropType::Objects;
  return std::nullopt;
}

}  // namespace norv::types
