// `norv check`: optional frontmatter repair and link fixes, then the health check's findings as
// an aligned report or JSON; fails while any finding stands.
#include "cli/commands/check.hpp"

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/check/check.hpp"
#include "core/json/value.hpp"
#include "core/reindex/ready.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands {

namespace check {

namespace {

// Works in two passes: the first builds a location label for each finding and notes the widest,
// the second pads the labels to that width so the codes line up in a column.
void print_diagnostics(const std::vector<types::Diagnostic>& ds) {
  if (ds.empty()) {
    output::print_line("ok: no diagnostics");
    return;
  }
  std::vector<std::string> labels;
  size_t width = 0;
  for (const auto& d : ds) {
    std::string label = records::format_location(d.path, d.line, d.column);
    width = std::max(width, output::char_count(label));
    labels.push_back(std::move(label));
  }
  for (size_t i = 0; i < ds.size(); ++i)
    output::print_line(output::pad_to_width(labels[i], width) + "  " +
                       output::pad_to_width(types::diagnostic_code_name(ds[i].code), 18) + "  " + ds[i].message);
  // With two findings of code a and one of code b, the last line reads "3 diagnostics: 2 a, 1 b";
  // the separator goes in only once the tally holds something.
  std::string tally;
  for (const auto& [code, n] : records::check_counts(ds)) {
    if (!tally.empty()) tally += ", ";
    tally += std::to_string(n) + " " + code;
  }
  output::print_line("");
  output::print_line(std::to_string(ds.size()) + " diagnostic" + (ds.size() == 1 ? "" : "s") + ": " + tally);
}

}  // namespace
}  // namespace check

// The order matters: scope check, frontmatter repair, link fixes, then the collection of findings,
// so the report and the failure at the end reflect the files as the fixes left them. Without
// --yes, the link fixes are only proposed.
void run_check(const app::Cli& cli, const app::CheckArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  std::optional<std::string> scope;
  if (args.path) scope = vault::readable_path(*vault, *args.path);
  // Before the repairs too: they would report nothing to do for a file that is not there.
  if (scope)
    reindex::read_index(*vault, [&] {
      ::norv::check::require_in_vault(*vault, *scope);
      return true;
    });

  // Stays empty unless --fix was given, which lets the output tell "not asked for" from "nothing
  // to repair"; fixes below does the same for --fix-links.
  std::optional<check::RepairResult> repair;
  std::vector<std::string> temps_removed;
  if (args.fix && args.yes) temps_removed = ::norv::check::remove_stale_temp_files(*vault, scope);
  if (args.fix) repair = ::norv::check::repair_frontmatter(*vault, scope, args.yes);
  std::optional<std::vector<check::LinkFix>> fixes;
  uint64_t applied = 0;
  if (args.fix_links) {
    // Proposed after the repair step, so any frontmatter it rewrote is already in place; applied
    // stays 0 without --yes.
    fixes = ::norv::check::propose_link_fixes(*vault, scope);
    if (args.yes) applied = ::norv::check::apply_link_fixes(*vault, *fixes);
  }
  // Reading every note of a large vault takes a while: a terminal sees how far it has come.
  const reindex::Progress progress = cli.json ? reindex::Progress{} : reindex::terminal_progress(2, "checking");
  // Holds a reference, which is sound because progress is declared first and so destroyed last.
  // The test in the destructor covers the empty Progress used under --json.
  struct ClearLine {
    const reindex::Progress& p;
    ~ClearLine() {
      if (p) p(1, 1);  // an error leaves no half line above its message
    }
  } clear{progress};
  auto ds = reindex::read_index(*vault, [&] { return ::norv::check::collect(*vault, scope, progress); });

  if (cli.json) {
    json::Value o = records::check_json(scope, ds);
    // The fm_ keys appear only when --fix was given, and the fixes keys below only with
    // --fix-links.
    if (repair) {
      json::Value lines = json::Value::array();
      // Flattened to one entry per changed line, so a file with three changes gives three entries
      // with the same path.
      for (const auto& r : repair->repairs)
        for (const auto& c : r.changes) lines.push_back(output::check_fix_line_json(r.path, c.line, c.before, c.after));
      std::vector<std::pair<std::string, std::string>> skipped;
      for (const auto& s : repair->skipped) skipped.emplace_back(s.path, s.reason);
      o["fm_fixes"] = std::move(lines);
      o["fm_skipped"] = records::check_repair_json(skipped);
      o["fm_files_repaired"] = repair->repaired;
    }
    if (fixes) {
      std::vector<records::LinkFix> recs;
      for (const auto& f : *fixes) recs.push_back({f.path, f.b_start, f.b_end, f.from, f.to});
      o["fixes"] = records::link_fix_json(recs);
      o["fixes_applied"] = applied;
    }
    output::print_json(o);
  } else {
    for (const auto& p : temps_removed) output::print_line("removed " + p + "  (temporary file of an interrupted write)");
    if (repair) check::print_repairs(*repair, args.yes);
    if (fixes) check::print_link_fixes(*fixes, args.yes, applied);
    check::print_diagnostics(ds);
  }
  // Thrown only after the whole report is printed. An unscoped run with two findings fails with
  // "vault" and "2 diagnostic(s)"; proposed fixes alone do not cause a failure.
  if (!ds.empty()) throw runtime::invalid_error(scope ? *scope : "vault", std::to_string(ds.size()) + " diagnostic(s)");
}

}  // namespace norv::cli::commands
