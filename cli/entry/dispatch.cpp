// Vault discovery and dispatch.
#include "cli/entry/dispatch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <variant>

#include "cli/commands/handlers.hpp"
#include "cli/commands/publish_domain.hpp"
#include "cli/desktop/commands.hpp"
#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/error.hpp"
#include "core/index/notice.hpp"
#include "core/index/readers.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::entry {

namespace {

std::string parent_of(const std::string& p) {
  auto at = p.find_last_of('/');
  if (at == std::string::npos) return p;
  if (at == 0) return "/";
  return p.substr(0, at);
}

bool has_norv_dir(const std::string& folder) {
  std::string p = folder == "/" ? "/.norv" : folder + "/.norv";
  struct stat st{};
  return platform::fs::status(p, st) == 0 && S_ISDIR(st.st_mode);
}

// The root as an absolute path, made once before any command runs: a command that joins paths
// to it (the publish configuration, the write lock) then names the folders the vault's handle
// does, whether the root was given relative or not. A root that cannot be resolved stays as
// given, so that the command's own failure names it as the user wrote it.
std::string absolute_root(std::string root) {
  if (root.find('\0') != std::string::npos) return root;
  if (auto real = platform::fs::real_path(root)) return *real;
  return root;
}

// One overload per command; what each needs before it runs is in its row of the command table.
struct Handlers {
  const app::Cli& cli;
  const std::string& root;
  bool raw_json;

  void operator()(const app::NoteCommand& a) const { commands::run_note(cli, a, root); }
  void operator()(const app::PropCommand& a) const { commands::run_prop(cli, a, root); }
  void operator()(const app::SearchArgs& a) const { commands::run_search(cli, a, root); }
  void operator()(const app::LinksArgs& a) const { commands::run_links(cli, a, root); }
  void operator()(const app::TagsArgs& a) const { commands::run_tags(cli, a, root); }
  void operator()(const app::TreeArgs& a) const { commands::run_tree(cli, a, root); }
  void operator()(const app::SchemaArgs& a) const { commands::run_schema(cli, a, root); }
  void operator()(const app::CheckArgs& a) const { commands::run_check(cli, a, root); }
  void operator()(const app::IndexArgs& a) const { commands::run_index(cli, a, root); }
  void operator()(const app::QueryArgs& a) const { commands::run_query(cli, a, root); }
  void operator()(const app::BaseArgs& a) const { commands::run_base(cli, a, root); }
  void operator()(const app::CalendarArgs& a) const { commands::run_calendar(cli, a, root); }
  void operator()(const app::DailyArgs& a) const { commands::run_daily(cli, a, root); }
  void operator()(const app::MigrateArgs& a) const { commands::run_migrate(cli, a, root); }
  void operator()(const app::RenderArgs& a) const { commands::run_render(cli, a, root); }
  void operator()(const app::MapArgs& a) const { commands::run_map(cli, a, root); }
  void operator()(const app::SheetCommand& a) const { commands::run_sheet(cli, a, root); }
  void operator()(const app::CanvasCommand& a) const { commands::run_canvas(cli, a, root); }
  void operator()(const app::DesignCommand& a) const { commands::run_design(cli, a, root); }
  void operator()(const app::McpArgs& a) const { commands::run_mcp(cli, a, root); }
  void operator()(const app::AuthCommand& a) const { commands::run_auth(cli, a, root); }
  void operator()(const app::SyncCommand& a) const { commands::run_sync(cli, a, root); }
  void operator()(const app::SpacesCommand& a) const { commands::run_spaces(cli, a, root); }
  void operator()(const app::PublishCommand& a) const { commands::run_publish(cli, a, root); }
  // The desktop-app commands choose their output form from the raw arguments.
  void operator()(const app::OpenArgs& a) const { desktop::run_open(cli, a, raw_json); }
  void operator()(const app::ShotArgs& a) const { desktop::run_shot(cli, a, raw_json); }
  void operator()(const app::BootstrapArgs& a) const { desktop::run_bootstrap(cli, a, raw_json); }
};

}  // namespace

std::string find_vault_root(const std::optional<std::string>& vault) {
  if (vault) return *vault;
  if (const char* env = std::getenv("NORV_VAULT"); env && *env && norv::text::valid_utf8(env)) return env;
  std::string cwd;
  {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) throw Error::io(".", runtime::os_error_text(errno));
      buf.resize(buf.size() * 2);
    }
    cwd = buf.c_str();
  }
  for (std::string folder = cwd;; folder = parent_of(folder)) {
    if (has_norv_dir(folder)) return folder;
    if (folder == "/" || folder.find('/') == std::string::npos) break;
  }
  throw Error::invalid("vault", "no .norv/ found in this directory or any parent; pass --vault or set NORV_VAULT");
}

Needs needs(const app::Commands& command) {
  return app::command_def(command).needs;
}

void run_command(app::Cli cli, const std::vector<std::string>& raw_args) {
  bool raw_json = false;
  for (size_t i = 1; i < raw_args.size(); ++i)
    if (raw_args[i] == "--json") raw_json = true;
  std::string root;
  if (needs(cli.command) != Needs::None) root = absolute_root(find_vault_root(cli.vault));
  // The index's notices are for people: text output only, never the MCP server's stream. A
  // change the index could not follow is told in every mode: standard error is for people.
  const bool notices = !cli.json && !std::holds_alternative<app::McpArgs>(cli.command);
  index::set_message_sink([notices](index::Message kind, std::string_view line) {
    if (kind == index::Message::Notice && !notices) return;
    output::write_stderr("norv: " + std::string(line) + "\n");
  });
  // A command reads the index once and exits; the MCP server answers query after query.
  if (!std::holds_alternative<app::McpArgs>(cli.command)) index::set_readers_read_once(true);
  std::visit(Handlers{cli, root, raw_json}, cli.command);
}

}  // namespace norv::cli::entry
