// `sync start`: the foreground runner.
#include "cli/commands/sync.hpp"

namespace norv::cli::commands::sync {

void start(const app::Cli&, const app::sync::StartArgs&, const std::shared_ptr<Vault>&) {
  throw Error::other("", "sync start is not available yet");
}

}  // namespace norv::cli::commands::sync
