// The calendar tool: a window of days resolved as the calendar command resolves it, the items
// of the chosen sources, in the command's JSON record.
#include "cli/mcp/call.hpp"
#include "core/calendar/calendar.hpp"
#include "core/reindex/ready.hpp"
#include "core/time/day.hpp"
#include "core/time/window.hpp"

namespace norv::cli::mcp::call {

std::string calendar(Vault& vault, const json::Value& args) {
  const std::optional<uint64_t> days = arg_uint(args, "days");
  if (days && *days > UINT32_MAX) fail_rpc("\"days\" is too large");
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (auto v = arg_str(args, name)) return std::string(*v);
    return std::nullopt;
  };
  const auto from = text("from"), to = text("to"), date = text("date");
  const time::Window w = time::calendar_range(from, to, date, days ? std::optional<uint32_t>(uint32_t(*days)) : std::nullopt,
                                              time::today_local());
  const std::vector<norv::calendar::Source> sources = mcp::calendar::sources(args);
  reindex::open_index(vault, true);
  const auto items = norv::calendar::items_in_range(vault, w, sources);
  return render_result(norv::calendar::items_to_value(w, sources, items));
}

}  // namespace norv::cli::mcp::call
