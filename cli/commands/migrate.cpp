// `norv migrate`: runs the pending vault migrations (or works out what they would do) and
// reports, per migration, what changed and what was skipped.
#include <fmt/format.h>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "core/migrate/migrate.hpp"

namespace norv::cli::commands {

namespace {

// Notes which migrations are pending, runs them or only works out their effect in a dry run, and
// then prints one entry per report. The reports carry no summary text, so it is looked up by id in
// the list taken beforehand.
std::string describe_watermark(uint32_t n) { return n == 0 ? "no migrations" : fmt::format("{:04}", n); }

}  // namespace

void run_migrate(const app::Cli& cli, const app::MigrateArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  // Has to precede run: the summaries come from this list, and a migration applied by run may no
  // longer be pending afterwards.
  auto pending = migrate::pending(*vault);
  auto reports = migrate::run(*vault, args.dry_run);
  auto summary_of = [&](uint32_t id) -> std::string {
    for (const auto& m : pending)
      if (m.id == id) return m.summary;
    return "";
  };

  if (cli.json) {
    // Read after run, so the number includes whatever this call applied.
    uint32_t watermark = vault->migrations_applied();
    json::Value list = json::Value::array();
    for (const auto& r : reports) {
      json::Value skipped = json::Value::array();
      for (const auto& [file, reason] : r.skipped) skipped.push_back({{"file", file}, {"reason", reason}});
      // "applied" needs both a real run and a complete report, so a dry run gives false even where
      // the report is complete.
      list.push_back({{"applied", !args.dry_run && r.complete},
                      {"changed", r.changed},
                      {"id", r.id},
                      {"name", r.name},
                      {"pending_after", !r.complete},
                      {"skipped", std::move(skipped)},
                      {"summary", summary_of(r.id)}});
    }
    output::print_json({{"applied_watermark", watermark}, {"dry_run", args.dry_run}, {"migrations", std::move(list)}});
    return;
  }

  if (reports.empty()) {
    output::print_line("nothing to migrate (applied through " + describe_watermark(vault->migrations_applied()) + ")");
    return;
  }
  for (const auto& r : reports) {
    output::print_line(fmt::format("{:04}  {}  {}", r.id, r.name, summary_of(r.id)));
    for (const auto& p : r.changed) output::print_line("      changed  " + p);
    // The same list has two meanings: in a complete migration these files needed nothing, in an
    // incomplete one they were passed over and the reason tells why.
    for (const auto& [file, reason] : r.skipped)
      output::print_line(std::string("      ") + (r.complete ? "nothing  " : "skipped  ") + file + ": " + reason);
    if (r.changed.empty() && r.skipped.empty()) output::print_line("      nothing to do");
  }
  if (args.dry_run) {
    output::print_line("");
    output::print_line("dry run: nothing was written. Re-run without --dry-run to apply.");
  }
}

}  // namespace norv::cli::commands
