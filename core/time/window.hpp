// The window of days a calendar shows, from the from/to/date/days words a caller gives: one
// window or a refusal naming why the combination names none. Shared by the calendar command and
// the MCP server's calendar tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/time/civil.hpp"

namespace norv::time {

// Both days included.
struct Window {
  Date first, last;
};

// Error::Invalid("calendar window", ...) for combinations that name no single window; day texts
// as resolve_day reads them. Without `to`, the window runs `days` (7) days past the first day.
Window calendar_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                      const std::optional<std::string>& date, std::optional<uint32_t> days, const Date& today);

}  // namespace norv::time
