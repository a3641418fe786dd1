// What a calendar shows: the vault's events, tasks, daily notes, dated notes and mentions that
// overlap a window of days, in the index's order. Callers (the calendar command, the MCP
// calendar tool) choose the window and the sources and render the items themselves.
#pragma once

#include <string_view>
#include <vector>

#include "core/calendar/source.hpp"
#include "core/index/calendar.hpp"
#include "core/json/write.hpp"
#include "core/time/window.hpp"

namespace norv {
class Vault;
}

namespace norv::calendar {

// The vault's items of the chosen sources that overlap the window (both days included), in the
// index's order; the daily notes as the vault's configuration names them now.
std::vector<index::calendar::CalendarItem> items_in_range(Vault& vault, const time::Window& w,
                                                          const std::vector<Source>& sources);

// "events", "tasks", "daily", "notes", "mentions".
std::string_view source_name(Source s);

// {count, from, items, sources, to}: the window's items as the calendar command prints them
// with --json and the calendar tool answers; absent optional members of an item are left out.
json::Value items_to_value(const time::Window& w, const std::vector<Source>& sources,
                           const std::vector<index::calendar::CalendarItem>& items);

}  // namespace norv::calendar
