// The calendar window and the items in it, shared by the calendar command and the MCP server's
// calendar tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/lists.hpp"
#include "core/index/calendar.hpp"
#include "core/json/write.hpp"
#include "core/time/civil.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::calendar {

// Both days included.
struct Window {
  time::Date first, last;
};

// Error::Invalid("calendar window", ...) for combinations that name no single window; day texts
// as time::resolve_day reads them. Without `to`, the window runs `days` (7) days past the first day.
Window calendar_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                      const std::optional<std::string>& date, std::optional<uint32_t> days,
                      const time::Date& today);

// The vault's items of the chosen kinds that overlap the window, in the index's order.
std::vector<index::calendar::CalendarItem> calendar_items_in_range(Vault& vault, const Window& w,
                                                                   const std::vector<app::CalendarSource>& sources);

// {count, from, items, sources, to}; absent optional members of an item are left out.
json::Value calendar_items_to_value(const Window& w, const std::vector<app::CalendarSource>& sources,
                                    const std::vector<index::calendar::CalendarItem>& items);

}  // namespace norv::cli::commands::calendar
