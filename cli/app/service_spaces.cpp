// The `spaces` tree: the shared spaces a vault mounts, read from the account's registry. Whose
// registry is the handler's choice when --user is absent, so the parser binds no environment.
#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

namespace norv::cli::app {

namespace {

void add_list_args(CLI::App& cmd) {
  add_value(cmd, "user", "USER", "The account whose registry to read: its id, or `local`");
}

}  // namespace

CLI::App* add_spaces_subcommands(CLI::App& group) {
  CLI::App* spaces = &group;
  add_list_args(*add_command(
      *spaces, "list",
      svc::text({"The shared spaces mounted in this vault, from `.norv/users/<me>/spaces.json`",
                 "Reads the registry only: no network. `<me>` is `--user`, else `$NORV_ACCOUNT_ID`; with neither, "
                 "every registry in the vault is listed."})));
  add_list_args(*add_command(
      *spaces, "relocate",
      svc::text({"Bring each shared space's files and sync state to where the registry mounts it now",
                 "After a mount moved in `spaces.json` — here, or on another of your devices — its files and this "
                 "device's sync state follow it, so the move reaches no remote. `norv sync start` does this itself; "
                 "this is for a vault whose runner is stopped. Refuses while a runner holds the vault. `<me>` is "
                 "`--user`, else `$NORV_ACCOUNT_ID`."})));
  return spaces;
}

SpacesCommand read_spaces(const CLI::App& group) {
  const CLI::App& c = chosen_subcommand(group);
  const std::string& name = c.get_name();
  if (name == "list") return spaces::List{{read_opt_text(c, "user")}};
  if (name == "relocate") return spaces::Relocate{{read_opt_text(c, "user")}};
  throw unrecognized_subcommand(name);
}

}  // namespace norv::cli::app
