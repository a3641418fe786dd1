// Vault discovery and dispatch.
#include "cli/runtime/dispatch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "cli/commands/handlers.hpp"
#include "cli/desktop/commands.hpp"
#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/error.hpp"
#include "core/index/notice.hpp"

namespace norv::cli::runtime {

namespace {

bool valid_utf8(std::string_view s) { return error::display_path(s) == s; }

std::string parent_of(const std::string& p) {
  auto at = p.find_last_of('/');
  if (at == std::string::npos) return p;
  if (at == 0) return "/";
  return p.substr(0, at);
}

bool has_norv_dir(const std::string& folder) {
  std::string p = folder == "/" ? "/.norv" : folder + "/.norv";
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


// One row per command, in the order of app::Commands. The handlers are weak: one whose command
// file is not built yet is nullptr.
const std::array<Row, 27>& table() {
  static const std::array<Row, 27> t = {{
      {Needs::None, &commands::run_auth},  // auth
      {Needs::Opened, &commands::run_note},  // note
      {Needs::Opened, &commands::run_prop},  // prop
      {Needs::Opened, &commands::run_search},  // search
      {Needs::Opened, &commands::run_links},  // links
      {Needs::Opened, &commands::run_tags},  // tags
      {Needs::Opened, &commands::run_tree},  // tree
      {Needs::Opened, &commands::run_schema},  // schema
      {Needs::Opened, &commands::run_check},  // check
      {Needs::Opened, &commands::run_index},  // index
      {Needs::Opened, &commands::run_query},  // query
      {Needs::Opened, &commands::run_base},  // base
      {Needs::Opened, &commands::run_sheet},  // sheet
      {Needs::Opened, &commands::run_canvas},  // canvas
      {Needs::Opened, &commands::run_calendar},  // calendar
      {Needs::Opened, &commands::run_daily},  // daily
      {Needs::Opened, &commands::run_render},  // render
      {Needs::Opened, &commands::run_map},  // map
      {Needs::Opened, &commands::run_migrate},  // migrate
      {Needs::Opened, &commands::run_design},  // design
      {Needs::Opened, &commands::run_sync},  // sync
      {Needs::Opened, &commands::run_spaces},  // spaces
      {Needs::Opened, &commands::run_publish},  // publish
      {Needs::None, nullptr},    // open: desktop app, in run_command
      {Needs::None, nullptr},    // shot: desktop app, in run_command
      {Needs::None, nullptr},    // bootstrap: desktop app, in run_command
      {Needs::Root, &commands::run_mcp},  // mcp
  }};
  return t;
}

}  // namespace

std::string find_vault_root(const std::optional<std::string>& vault) {
  if (vault) return *vault;
  if (const char* env = std::getenv("NORV_VAULT"); env && *env && valid_utf8(env)) return env;
  std::string cwd;
  {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) throw Error::io(".", os_error_text(errno));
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

static_assert(std::variant_size_v<app::Commands> == 27, "one dispatch row per top-level command");

const Row& dispatch_row(size_t command_index) { return table().at(command_index); }

void run_command(app::Cli cli, const std::vector<std::string>& raw_args) {
  size_t index = cli.command.index();
  const char* name = app::command_name(cli.command);
  // The desktop-app commands choose their output form from the raw arguments.
  bool raw_json = false;
  for (size_t i = 1; i < raw_args.size(); ++i)
    if (raw_args[i] == "--json") raw_json = true;
  if (auto* a = std::get_if<app::OpenArgs>(&cli.command)) return desktop::run_open(cli, *a, raw_json);
  if (auto* a = std::get_if<app::ShotArgs>(&cli.command)) return desktop::run_shot(cli, *a, raw_json);
  if (auto* a = std::get_if<app::BootstrapArgs>(&cli.command)) return desktop::run_bootstrap(cli, *a, raw_json);

  const Row& row = dispatch_row(index);
  std::string root;
  if (row.needs != Needs::None) root = find_vault_root(cli.vault);
  if (!row.handler) throw Error::other("", std::string(name) + " is not available yet");
  // The index's notices are for people: text output only, never the MCP server's stream.
  if (!cli.json && !std::holds_alternative<app::McpArgs>(cli.command))
    index::set_notice_sink([](std::string_view line) { output::write_stderr("norv: " + std::string(line) + "\n"); });
  row.handler(cli, root);
}

}  // namespace norv::cli::runtime
