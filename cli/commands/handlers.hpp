// The handlers of the top-level commands, one per command file in cli/commands/. They are
// declared weak: a command whose file is not built yet has no handler, and dispatch answers
// "<command> is not available yet" for it.
#pragma once

#include <string>

#include "cli/app/cli.hpp"

namespace norv::cli::commands {

// `root` is the discovered vault root; empty for commands that need no vault.
#define NORV_COMMAND_HANDLER(name) \
  __attribute__((weak)) void name(const app::Cli& cli, const std::string& root)

NORV_COMMAND_HANDLER(run_auth);
NORV_COMMAND_HANDLER(run_note);
NORV_COMMAND_HANDLER(run_prop);
NORV_COMMAND_HANDLER(run_search);
NORV_COMMAND_HANDLER(run_links);
NORV_COMMAND_HANDLER(run_tags);
NORV_COMMAND_HANDLER(run_tree);
NORV_COMMAND_HANDLER(run_schema);
NORV_COMMAND_HANDLER(run_check);
NORV_COMMAND_HANDLER(run_index);
NORV_COMMAND_HANDLER(run_query);
NORV_COMMAND_HANDLER(run_base);
NORV_COMMAND_HANDLER(run_sheet);
NORV_COMMAND_HANDLER(run_canvas);
NORV_COMMAND_HANDLER(run_calendar);
NORV_COMMAND_HANDLER(run_daily);
NORV_COMMAND_HANDLER(run_render);
NORV_COMMAND_HANDLER(run_map);
NORV_COMMAND_HANDLER(run_migrate);
NORV_COMMAND_HANDLER(run_design);
NORV_COMMAND_HANDLER(run_sync);
NORV_COMMAND_HANDLER(run_spaces);
NORV_COMMAND_HANDLER(run_publish);
NORV_COMMAND_HANDLER(run_mcp);

#undef NORV_COMMAND_HANDLER

}  // namespace norv::cli::commands
