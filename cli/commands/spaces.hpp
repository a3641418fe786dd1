// The `spaces` command: the shared spaces mounted in a vault, listed from the registries and
// brought to where the registry mounts them, from this device's files alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/app/cli.hpp"

namespace norv::cli::commands {

void run_spaces(const app::Cli& cli, const app::SpacesCommand& cmd, const std::string& root);

namespace spaces {

// $NORV_ACCOUNT_ID as hyphenated lower-case UUID text; none when unset or blank. Throws the
// invalid "NORV_ACCOUNT_ID" error for any other text.
std::optional<std::string> account_id_from_env();

// Test seam: run while `spaces relocate` holds the lease, before anything moves.
namespace testing {
extern std::function<void()> during_relocate;
}

}  // namespace spaces

}  // namespace norv::cli::commands
