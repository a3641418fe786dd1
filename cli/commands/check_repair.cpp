// The text report of `norv check --fix`: each re-quoted line before and after, the files left
// alone with the reason, and the tally.
#include "cli/commands/check.hpp"
#include "cli/output/print.hpp"

namespace norv::cli::commands::check {

void print_repairs(const RepairResult& r, bool yes) {
  if (r.repairs.empty() && r.skipped.empty()) {
    output::print_line("no invalid frontmatter to repair");
    output::print_line("");
    return;
  }
  for (const auto& rep : r.repairs)
    for (const auto& c : rep.changes) {
      output::print_line(rep.path + ":" + std::to_string(c.line));
      output::print_line("  - " + c.before);
      output::print_line("  + " + c.after);
    }
  for (const auto& s : r.skipped) output::print_line(s.path + "  SKIPPED  " + s.reason);
  output::print_line("");
  size_t n = r.repairs.size();
  std::string files = std::string("file") + (n == 1 ? "" : "s");
  if (yes)
    output::print_line("repaired " + std::to_string(r.repaired) + " of " + std::to_string(n) + " " + files +
                       ", skipped " + std::to_string(r.skipped.size()));
  else
    output::print_line(std::to_string(n) + " " + files + " repairable, " + std::to_string(r.skipped.size()) +
                       " skipped; re-run with --fix --yes to apply");
  output::print_line("");
}

}  // namespace norv::cli::commands::check
