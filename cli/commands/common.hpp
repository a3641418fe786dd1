// What most command handlers do first: open the vault at the discovered root and, for the
// commands that read the index, make sure the index holds the vault.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/write.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands {

// Also has the person told, on standard error, of every version another program wrote while
// the command replaced its file, which the vault keeps under .norv/conflicts/.
std::shared_ptr<Vault> open_vault(const std::string& root);

// Those kept versions of this run, (path, copy) in the order kept.
std::vector<std::pair<std::string, std::string>> kept_versions();
// Adds "kept_versions" ([{copy, path}]) to a command's JSON result when the run kept any.
void add_kept_versions(json::Value& result);

// Opens the index and, when it holds no file but configuration, scans the whole vault once.
// `quiet` (the --json flag) suppresses the notice on standard error.
void open_index(Vault& vault, bool quiet);

// (row, column) of a cell argument such as "B12", for the sheet command and the note batch;
// names past the largest sheet are refused too.
std::pair<size_t, size_t> parse_cell_ref(std::string_view text);

}  // namespace norv::cli::commands
