// The query command: reads a `.table` spec from a vault file or standard input, runs it on the
// index as it stands, and prints the result as a text table, CSV or JSON.
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/query_print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/query/run.hpp"
#include "core/query/serde.hpp"
#include "core/reindex/ready.hpp"

namespace norv::cli::commands {

void run_query(const app::Cli& cli, const app::QueryArgs& args, const std::string& root) {
  if (args.import_base) throw Error::other("", "query --import-base is not available yet");
  auto vault = open_vault(root);
  const std::string& spec_arg = args.spec.value_or("");
  norv::query::TableSpec spec;
  if (spec_arg == "-") {
    spec = norv::query::serde::parse_spec(output::read_stdin());
  } else {
    spec = norv::query::load_table(*vault, runtime::vault_relative_path(vault->root(), spec_arg));
  }
  // A never-built index would answer "no matching notes"; build it once, after the spec parsed.
  // Beyond that the index is read in its current state: outside edits reach it through `norv index`.
  open_index(*vault, cli.json);
  auto result = reindex::read_index(*vault, [&] { return norv::query::run(*vault, spec, &vault->inferred_types()); });
  if (cli.json || args.format == app::TableFormat::json) {
    query::print_view_result(spec, result);
  } else if (args.format == app::TableFormat::csv) {
    query::print_csv(result);
  } else {
    query::print_spec_table(spec, result);
  }
}

}  // namespace norv::cli::commands
