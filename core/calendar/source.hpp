// The sources a calendar draws its items from; the command line and the MCP tool name them
// "events", "tasks", "daily", "notes" and "mentions".
#pragma once

#include <vector>

namespace norv::calendar {

enum class Source { events, tasks, daily, notes, mentions };

// The sources shown when a caller names none.
extern const std::vector<Source> kDefaultSources;

}  // namespace norv::calendar
