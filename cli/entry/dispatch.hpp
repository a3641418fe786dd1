// Vault discovery and the one dispatcher between the parsed command line and the handlers.
// Every command that needs a vault finds its root first; every command has a handler, or the
// dispatcher does not build.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app/cli.hpp"

namespace norv::cli::entry {

// The vault root: --vault as given, else NORV_VAULT (set, UTF-8, not empty), else the nearest
// folder from the working directory up holding a `.norv` directory. Throws norv::Error.
std::string find_vault_root(const std::optional<std::string>& vault);

// What a command needs before its handler runs: its row's in the command table.
using app::Needs;

Needs needs(const app::Commands& command);

// Runs the command. `raw_args` are the process arguments (the desktop-app commands choose
// JSON output from them). Throws norv::Error; the desktop-app commands may end the process (3).
void run_command(app::Cli cli, const std::vector<std::string>& raw_args);

}  // namespace norv::cli::entry
