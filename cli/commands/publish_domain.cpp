// `norv publish domain …`: custom host names of the site; the account commands bring it.
#include "cli/commands/handlers.hpp"
#include "core/error.hpp"

namespace norv::cli::commands {

void run_publish_domain(const app::Cli&, const app::DomainCommand&, const std::string&) {
  throw Error::other("", "publish domain is not available yet");
}

}  // namespace norv::cli::commands
