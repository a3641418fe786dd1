// The daily command: where a day's note is, creating it from the daily template when asked, and
// asking the desktop app to open it.
#include "cli/commands/daily.hpp"

#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/desktop/client.hpp"
#include "cli/desktop/commands.hpp"
#include "cli/output/print.hpp"
#include "core/bases/value.hpp"
#include "core/daily.hpp"
#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "core/vault/daily_note.hpp"

namespace norv::cli::commands {

namespace {

constexpr long long kMaxOffset = 36525;  // a hundred years either way

// An optional sign and ASCII digits only; nothing on overflow.
std::optional<long long> day_offset(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

datefmt::Date today_local() { return bases::value::now_local().date; }

datefmt::Date resolve_day(std::string_view text, const datefmt::Date& today) {
  std::string_view t = text::trim_unicode_ws(text);
  auto refused = [&] {
    return Error::invalid("date", std::string(t) + " is not YYYY-MM-DD, today, yesterday, tomorrow or \u00b1N days");
  };
  std::string lower(t);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<long long> offset;
  if (lower == "today") offset = 0;
  else if (lower == "tomorrow") offset = 1;
  else if (lower == "yesterday") offset = -1;
  else offset = day_offset(t);
  if (offset) {
    if (*offset > kMaxOffset || *offset < -kMaxOffset) throw refused();
    auto d = datefmt::add_days(today, *offset);
    if (!d) throw refused();
    return *d;
  }
  try {
    return daily::parse_iso(t, "date");
  } catch (const Error&) {
    throw refused();
  }
}

void run_daily(const app::Cli& cli, const app::DailyArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  if (a.create) open_index(*vault, cli.json);
  datefmt::Date day = resolve_day(a.date, today_local());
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
