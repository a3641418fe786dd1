// The text report of `norv check --fix-links`: each proposed link change at its line, and the
// tally.
#include <algorithm>

#include "cli/commands/check.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"

namespace norv::cli::commands::check {

// Prints only: run_check has already applied the fixes when yes is set, so the flag just picks the
// wording of the tally.
void print_link_fixes(const std::vector<LinkFix>& fixes, bool yes, uint64_t applied) {
  if (fixes.empty()) {
    output::print_line("no unresolved link has an unambiguous target");
    output::print_line("");
    return;
  }
  // Kept parallel to fixes, so labels[i] belongs to fixes[i] when the padded lines are printed.
  std::vector<std::string> labels;
  size_t width = 0;
  for (const auto& f : fixes) {
    labels.push_back(f.path + ":" + std::to_string(f.line));
    width = std::max(width, output::char_count(labels.back()));
  }
  for (size_t i = 0; i < fixes.size(); ++i)
    output::print_line(output::pad_to_width(labels[i], width) + "  " + fixes[i].from + "  ->  " + fixes[i].to);
  output::print_line("");
  // Both numbers are shown because applied is counted separately from the proposals, as in
  // "applied 2 of 3 link fixes".
  if (yes)
    output::print_line("applied " + std::to_string(applied) + " of " + std::to_string(fixes.size()) + " link fixes");
  else
    output::print_line(std::to_string(fixes.size()) + " link fix" + (fixes.size() == 1 ? "" : "es") +
                       " available; re-run with --fix-links --yes to apply");
  output::print_line("");
}

}  // namespace norv::cli::commands::check
