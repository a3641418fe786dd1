// The base command: runs every view of a `.base` file (or of base YAML on standard input) over
// the index as it stands and prints the whole run as JSON, or one view as a text table or CSV.
#include <string>

#include <fmt/format.h>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/query_print.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/bases/view.hpp"
#include "core/error.hpp"
#include "core/query/cell.hpp"
#include "core/reindex/ready.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands {

namespace {

using bases::view::BaseView;

// A plugin view shows its own id, since the kind alone would not say which plugin: a view named
// "Books" with the id "map" becomes "Books  [map]".
std::string view_title(const BaseView& v) {
  std::string type = v.kind.type == bases::view::ViewKind::Type::Plugin ? v.kind.id : std::string(bases::view::kind_name(v.kind.type));
  return fmt::format("{}  [{}]", v.name, type);
}

// Lines are collected first so that the separating blank line appears only when at least one
// column has a summary.
void print_summaries(const BaseView& v) {
  std::string out;
  for (const auto& c : v.columns)
    if (c.summary) out += fmt::format("{} = {}\n", c.display_name, norv::query::display_cell(*c.summary));
  if (!out.empty()) output::write_stdout("\n" + out);
}

}  // namespace

// The whole file is run even when one view is wanted. Diagnostics go out first, then the JSON
// branch returns with the complete run, so `--view` and `--limit` affect only the table and CSV
// forms.
void run_base(const app::Cli& cli, const app::BaseArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  // A never-built index would answer "no matching notes"; build it once, as the table query does.
  open_index(*vault, cli.json);
  bases::view::ThisPath this_path;
  if (args.this_) this_path = bases::view::ThisPath::given(vault::vault_relative_path(vault->root(), *args.this_));
  bases::view::BaseRun run;
  // Standard input is read in full before read_index is entered, so waiting for a slow pipe does
  // not happen inside the index read. "(stdin)" takes the place of the file path.
  if (args.spec == "-") {
    std::string text = output::read_stdin();
    run = reindex::read_index(*vault, [&] { return bases::view::run_source(*vault, "(stdin)", text, this_path); });
  } else {
    std::string path = vault::readable_path(*vault, args.spec);
    run = reindex::read_index(*vault, [&] { return bases::view::run(*vault, path, this_path); });
  }
  std::string diags;
  for (const auto& d : run.diagnostics) diags += fmt::format("norv: {}: {}\n", d.path, d.message);
  for (const auto& v : run.views)
    for (const auto& d : v.diagnostics) diags += fmt::format("norv: {}: {}\n", d.path, d.message);
  // Sent to standard error to keep JSON and CSV output parseable, and written before the checks
  // below can throw, because one of their messages refers to the diagnostics above.
  if (!diags.empty()) output::write_stderr(diags);

  if (cli.json || args.format == app::TableFormat::json) {
    try {
      json::PrettyWriter w;
      bases::view::base_run_to_pretty(w, run);
      output::write_stdout(w.take() + "\n");
    } catch (const std::exception& e) {
      output::write_stderr(fmt::format("norv: cannot serialize output: {}\n", e.what()));
    }
    // Reached after the JSON has been written, so a caller gets both the document and a failing
    // command when no view could run.
    if (run.views.empty()) throw Error::other("", fmt::format("{}: no runnable view; see the diagnostics above", run.path));
    return;
  }
  const BaseView* view = nullptr;
  // An empty name counts as no name and selects the first view. If several views share a name, the
  // first one wins. The pointer refers into run.views, which must not be changed while it is in
  // use.
  if (args.view && !args.view->empty()) {
    for (const auto& v : run.views)
      if (v.name == *args.view) {
        view = &v;
        break;
      }
    if (!view) {
      std::string names;
      for (const auto& v : run.views) names += (names.empty() ? "\"" : ", \"") + v.name + "\"";
      throw Error::invalid(fmt::format("view \"{}\"", *args.view), fmt::format("not in {}; it has {}", run.path, names));
    }
  } else {
    if (run.views.empty()) throw Error::other("", fmt::format("{}: no runnable view", run.path));
    view = &run.views[0];
  }
  norv::query::QueryResult result;
  for (const auto& c : view->columns) result.columns.push_back(c.display_name);
  result.rows = view->rows;
  result.groups = view->groups;
  // Stays at the view's full count even when the limit below shortens the rows.
  result.total = static_cast<int64_t>(view->total);
  uint64_t n = args.limit.value_or(0);
  if (n > 0 && result.rows.size() > n) {
    result.rows.resize(n);
    std::vector<norv::query::QueryGroup> kept;
    // Group indices are positions in result.rows, so those at or beyond the limit would point past
    // the end after the resize. With a limit of 3, a group holding rows 1 and 4 keeps row 1 and a
    // count of 1, and a group holding only row 5 is dropped.
    for (auto& g : result.groups) {
      std::vector<uint64_t> idx;
      for (uint64_t i : g.row_indices)
        if (i < n) idx.push_back(i);
      if (idx.empty()) continue;
      g.row_indices = std::move(idx);
      g.count = g.row_indices.size();
      kept.push_back(std::move(g));
    }
    result.groups = std::move(kept);
  }
  // CSV leaves before the title and summaries are printed, so the output holds nothing but the
  // result itself.
  if (args.format == app::TableFormat::csv) {
    query::print_csv(result);
    return;
  }
  query::print_table(view_title(*view), std::nullopt, n > 0 ? n : result.rows.size(), result);
  print_summaries(*view);
}

}  // namespace norv::cli::commands
