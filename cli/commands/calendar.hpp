// The JSON form of a calendar window's items (core/calendar finds them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/lists.hpp"
#include "core/index/calendar.hpp"
#include "core/json/write.hpp"
#include "core/time/window.hpp"

namespace norv::cli::commands::calendar {

using time::Window;

// {count, from, items, sources, to}; absent optional members of an item are left out.
json::Value calendar_items_to_value(const Window& w, const std::vector<app::CalendarSource>& sources,
                                    const std::vector<index::calendar::CalendarItem>& items);

}  // namespace norv::cli::commands::calendar
