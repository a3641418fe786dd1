// The JSON forms of a design system record: pretty (members in declared order) for commands
// and the vault map, a value tree for the MCP tool.
#pragma once

#include <vector>

#include "core/design/use.hpp"
#include "core/json/write.hpp"

namespace norv::design {

void design_system_to_pretty(json::PrettyWriter& w, const DesignSystemInfo& s);
void design_systems_to_pretty(json::PrettyWriter& w, const std::vector<DesignSystemInfo>& list);
// Without "vault_default".
json::Value design_system_to_value(const DesignSystemInfo& s);

}  // namespace norv::design
