// The mcp command: serves the vault at the discovered root to an agent until the client goes.
#include "cli/commands/handlers.hpp"
#include "cli/mcp/server.hpp"

namespace norv::cli::commands {

void run_mcp(const app::Cli&, const app::McpArgs&, const std::string& root) { mcp::serve_mcp(root); }

}  // namespace norv::cli::commands
