// The handlers of the top-level commands, one per command file in cli/commands/. Each takes the
// parsed command line, its own command's values and the discovered vault root (empty for a
// command that needs no vault); dispatch calls them and answers for commands with none.
#pragma once

#include <string>

#include "cli/app/cli.hpp"

namespace norv::cli::commands {

void run_note(const app::Cli& cli, const app::NoteCommand& cmd, const std::string& root);
void run_prop(const app::Cli& cli, const app::PropCommand& cmd, const std::string& root);
void run_search(const app::Cli& cli, const app::SearchArgs& args, const std::string& root);
void run_links(const app::Cli& cli, const app::LinksArgs& args, const std::string& root);
void run_tags(const app::Cli& cli, const app::TagsArgs& args, const std::string& root);
void run_tree(const app::Cli& cli, const app::TreeArgs& args, const std::string& root);
void run_schema(const app::Cli& cli, const app::SchemaArgs& args, const std::string& root);
void run_check(const app::Cli& cli, const app::CheckArgs& args, const std::string& root);
void run_index(const app::Cli& cli, const app::IndexArgs& args, const std::string& root);
void run_query(const app::Cli& cli, const app::QueryArgs& args, const std::string& root);
void run_base(const app::Cli& cli, const app::BaseArgs& args, const std::string& root);
void run_calendar(const app::Cli& cli, const app::CalendarArgs& args, const std::string& root);
void run_daily(const app::Cli& cli, const app::DailyArgs& args, const std::string& root);
void run_migrate(const app::Cli& cli, const app::MigrateArgs& args, const std::string& root);
void run_map(const app::Cli& cli, const app::MapArgs& args, const std::string& root);
void run_render(const app::Cli& cli, const app::RenderArgs& args, const std::string& root);
void run_sheet(const app::Cli& cli, const app::SheetCommand& cmd, const std::string& root);
void run_canvas(const app::Cli& cli, const app::CanvasCommand& cmd, const std::string& root);
void run_design(const app::Cli& cli, const app::DesignCommand& cmd, const std::string& root);
void run_mcp(const app::Cli& cli, const app::McpArgs& args, const std::string& root);
void run_auth(const app::Cli& cli, const app::AuthCommand& cmd, const std::string& root);
void run_sync(const app::Cli& cli, const app::SyncCommand& cmd, const std::string& root);
void run_spaces(const app::Cli& cli, const app::SpacesCommand& cmd, const std::string& root);
void run_publish(const app::Cli& cli, const app::PublishCommand& cmd, const std::string& root);

}  // namespace norv::cli::commands
