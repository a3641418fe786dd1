// What `sync start --once` prints: one summary line per engine cycle, with the conflicts it
// left beside a note and a hint when local changes remain, or the same as one JSON object.
#pragma once

#include <string>
#include <vector>

#include "cli/commands/sync_shared.hpp"
#include "core/json/value.hpp"

namespace norv::cli::commands::sync {

void print_cycle_summary(const std::string& prefix, const CycleSummary& summary);
json::Value cycle_summary_json(const CycleSummary& summary);
void print_once_summary(const CycleSummary& summary, const std::vector<SpaceCycleResult>& spaces, bool json);

}  // namespace norv::cli::commands::sync
