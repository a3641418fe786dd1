// The daily command: where a day's note is, creating it from the daily template when asked, and
// asking the desktop app to open it.
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/desktop/client.hpp"
#include "cli/desktop/commands.hpp"
#include "cli/output/print.hpp"
#include "core/error.hpp"
#include "core/time/day.hpp"
#include "core/vault/daily_note.hpp"

namespace norv::cli::commands {

void run_daily(const app::Cli& cli, const app::DailyArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  if (a.create) open_index(*vault, cli.json);
  time::Date day = time::resolve_day(a.date, time::today_local());
  vault::DailyNote note = vault->daily_note(day, a.create);
  if (a.open && !note.exists)
    throw Error::invalid("--open", note.path + " does not exist; pass --create to make it");

  // The same JSON with or without --json: scripts read the path from it either way.
  output::print_record([&](json::PrettyWriter& w) {
    w.begin_object();
    w.field_str("path", note.path);
    w.field_bool("exists", note.exists);
    w.field_bool("created", note.created);
    w.end_object();
  });
  if (!a.open) return;

  json::Value params = json::Value::object();
  params["cwd"] = desktop::cwd_text();
  params["vault"] = error::display_path(vault->root());
  params["path"] = note.path;
  params["focus"] = false;
  desktop::AppOutcome r = desktop::app_request("open", params);
  if (auto* e = std::get_if<desktop::AppError>(&r))
    throw desktop::app_refusal_to_error("open", "open a note in a window", *e, cli.json);
}

}  // namespace norv::cli::commands
