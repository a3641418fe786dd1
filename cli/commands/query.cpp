// The query command: reads a `.table` spec from a vault file or standard input, runs it on the
// index as it stands, and prints the result as a text table, CSV or JSON. With --import-base it
// converts a `.base` file into a `.table` spec written beside it instead.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/query_print.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/error.hpp"
#include "core/query/import_base.hpp"
#include "core/query/records.hpp"
#include "core/query/run.hpp"
#include "core/query/serde.hpp"
#include "core/reindex/ready.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands {

namespace {

// The `.table` beside a source: its last extension replaced, or ".table" appended when the
// name has none (a leading dot starts a name, not an extension).
std::string table_target(std::string_view source) {
  size_t dot = source.rfind('.');
  bool ext = dot != std::string_view::npos && dot != 0 && source.find('/', dot) == std::string_view::npos &&
             source[dot - 1] != '/';
  return std::string(ext ? source.substr(0, dot) : source) + ".table";
}

void import_base(const app::Cli& cli, const app::QueryArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  const std::string source = vault::vault_relative_path(vault->root(), *args.import_base);
  auto imported = norv::query::import_base::import_base(vault->read_to_string(source));
  const std::string yaml = imported.spec.to_yaml();
  const std::string target = table_target(source);
  std::string hash;
  if (args.force) {
    hash = vault->write(target, yaml, std::nullopt);
  } else {
    // The empty expected hash creates only, so a hand-edited .table is never replaced unasked.
    try {
      hash = vault->write(target, yaml, std::string());
    } catch (const Error& e) {
      if (e.kind() != error::Kind::Changed) throw;
      throw Error::other("", fmt::format("{} already exists; pass --force to replace it", target));
    }
  }
  for (const auto& w : imported.warnings) output::write_stderr(fmt::format("norv: {}: {}\n", source, w));
  if (cli.json || args.format == app::TableFormat::json) {
    output::print_record([&](json::PrettyWriter& w) {
      w.begin_object();
      w.field_str("source", source);
      w.field_str("written", target);
      w.field_str("hash", hash);
      w.field("spec");
      norv::query::spec_to_pretty(w, imported.spec);
      w.field_str_list("warnings", imported.warnings);
      w.end_object();
    });
    return;
  }
  std::string report = yaml + "\n";
  report += "wrote " + target + "\n";
  report += "hash " + hash + "\n";
  size_t n = imported.warnings.size();
  report += n ? fmt::format("{} thing(s) could not be converted; see the warnings above\n", n) : "converted with no loss\n";
  output::write_stdout(report);
}

}  // namespace

void run_query(const app::Cli& cli, const app::QueryArgs& args, const std::string& root) {
  if (args.import_base) {
    import_base(cli, args, root);
    return;
  }
  auto vault = open_vault(root);
  const std::string& spec_arg = args.spec.value_or("");
  norv::query::TableSpec spec;
  if (spec_arg == "-") {
    spec = norv::query::serde::parse_spec(output::read_stdin());
  } else {
    spec = norv::query::load_table(*vault, vault::readable_path(*vault, spec_arg));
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
