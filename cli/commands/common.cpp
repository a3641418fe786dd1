// Opening the vault at its root and, for the commands that read it, the index: where most handlers start.
#include "cli/commands/common.hpp"

#include <mutex>

#include "cli/output/print.hpp"
#include "core/reindex/ready.hpp"
#include "core/vault/warning.hpp"

namespace norv::cli::commands {

namespace {

std::mutex kept_mu;
std::vector<std::pair<std::string, std::string>> kept;

}  // namespace

std::vector<std::pair<std::string, std::string>> kept_versions() {
  std::lock_guard l(kept_mu);
  return kept;
}

void add_kept_versions(json::Value& result) {
  json::Value list = json::Value::array();
  for (const auto& [path, copy] : kept_versions()) {
    json::Value e = json::Value::object();
    e["copy"] = copy;
    e["path"] = path;
    list.push_back(std::move(e));
  }
  if (!list.empty()) result["kept_versions"] = std::move(list);
}

std::shared_ptr<Vault> open_vault(const std::string& root) {
  // A version another program wrote while a command replaced its file is kept under
  // .norv/conflicts/; the person is told where, or the command would read as a clean success.
  vault::set_warning_sink([](const vault::WarningEvent& ev) {
    std::string path, copy;
    for (const auto& [k, v] : ev.fields) {
      if (k == "path") path = v;
      if (k == "kept") copy = v;
    }
    if (copy.empty()) return;
    {
      std::lock_guard l(kept_mu);
      kept.emplace_back(path, copy);
    }
    output::write_stderr("norv: warning: " + path +
                         " was changed by another program while norv wrote it; the version it displaced is kept at " +
                         copy + "\n");
  });
  return Vault::open_with(root);
}

void open_index(Vault& vault, bool quiet) { reindex::open_index(vault, quiet); }

}  // namespace norv::cli::commands
