// Vault discovery and dispatch.
#include "cli/runtime/dispatch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "cli/desktop/commands.hpp"
#include "cli/runtime/internal.hpp"
#include "core/error.hpp"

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


// One row per command, in the order of app::Commands. A command's handler goes into its row
// when the command is built; until then the row's handler is nullptr.
const std::array<Row, 27>& table() {
  static const std::array<Row, 27> t = {{
      {Needs::None, nullptr},    // auth
      {Needs::Opened, nullptr},  // note
      {Needs::Opened, nullptr},  // prop
      {Needs::Opened, nullptr},  // search
      {Needs::Opened, nullptr},  // links
      {Needs::Opened, nullptr},  // tags
      {Needs::Opened, nullptr},  // tree
      {Needs::Opened, nullptr},  // schema
      {Needs::Opened, nullptr},  // check
      {Needs::Opened, nullptr},  // index
      {Needs::Opened, nullptr},  // query
      {Needs::Opened, nullptr},  // base
      {Needs::Opened, nullptr},  // sheet
      {Needs::Opened, nullptr},  // canvas
      {Needs::Opened, nullptr},  // calendar
      {Needs::Opened, nullptr},  // daily
      {Needs::Opened, nullptr},  // render
      {Needs::Opened, nullptr},  // map
      {Needs::Opened, nullptr},  // migrate
      {Needs::Opened, nullptr},  // design
      {Needs::Opened, nullptr},  // sync
      {Needs::Opened, nullptr},  // spaces
      {Needs::Opened, nullptr},  // publish
      {Needs::None, nullptr},    // open: desktop app, in run_command
      {Needs::None, nullptr},    // shot: desktop app, in run_command
      {Needs::None, nullptr},    // bootstrap: desktop app, in run_command
      {Needs::Root, nullptr},    // mcp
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
  row.handler(cli, root);
}

}  // namespace norv::cli::runtime
