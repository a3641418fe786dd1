#include "cli/commands/common.hpp"

#include "cli/output/print.hpp"
#include "core/index/db.hpp"
#include "core/scan/reindex.hpp"

namespace norv::cli::commands {

std::shared_ptr<Vault> open_vault(const std::string& root) { return Vault::open_with(root); }

void open_index(Vault& vault, bool quiet) {
  auto& index = vault.index();
  index.writer();
  // Only "none or some" matters: stop at the first row instead of counting them all.
  int64_t count = index.with_reader([](index::Connection& db) {
    auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM files WHERE kind != 'config')");
    return st.step() ? st.col_int(0) : int64_t{0};
  });
  if (count > 0) return;
  if (!quiet) output::write_stderr("norv: cache is empty, building it once\u2026\n");
  scan::reindex(vault, true, quiet ? scan::Progress{} : scan::terminal_progress());
}

}  // namespace norv::cli::commands
