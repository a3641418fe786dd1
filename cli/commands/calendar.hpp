// The items in a calendar window (see core/time/window) and their JSON form, shared by the
// calendar command and the MCP server's calendar tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/lists.hpp"
#include "core/index/calendar.hpp"
#include "core/json/write.hpp"
#include "core/time/window.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::calendar {

using time::Window;

// The vault's items of the chosen kinds that overlap the window, in the index's order.
std::vector<index::calendar::CalendarItem> calendar_items_in_range(Vault& vault, const Window& w,
                                                                   const std::vector<app::CalendarSource>& sources);

// {count, from, items, sources, to}; absent optional members of an item are left out.
json::Value calendar_items_to_value(const Window& w, const std::vector<app::CalendarSource>& sources,
                                    const std::vector<index::calendar::CalendarItem>& items);

}  // namespace norv::cli::commands::calendar
