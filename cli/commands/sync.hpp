// The `sync` command: run_sync hands each subcommand to its branch. Every failure of the sync
// library leaves a branch as the core error (kind "sync"), of the account service as kind "auth".
#pragma once

#include <string>
#include <string_view>

#include <memory>
#include <optional>

#include "cli/app/cli.hpp"
#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "sync/engine/status.hpp"

namespace norv::cli::commands {

void run_sync(const app::Cli& cli, const app::SyncCommand& cmd, const std::string& root);

namespace sync {

// The branches, given the vault run_sync opened (a root is its real path). `json` is the
// global --json flag.
void status(const std::string& root, bool quiet, bool json);
void stop(const std::string& root, bool json);
void start(const app::Cli& cli, const app::sync::StartArgs& args, const std::shared_ptr<Vault>& vault);
void create_vault(const app::sync::CreateVaultArgs& args, const std::string& root, bool json);
void key_hash(const app::sync::KeyHashArgs& args, bool json);
void enrol(const app::sync::EnrolArgs& args, const std::string& root, bool json);
void resolved(const std::string& root, bool json);
void restore(const app::sync::RestoreArgs& args, Vault& vault, bool json);

// The text report of `sync status`, every line ending in "\n".
std::string status_report_text(const ::norv::sync::engine::status::Status& s);
// What needs the user's attention (open conflicts, a quota block, refused files), joined by
// "; "; none when nothing does.
std::optional<std::string> status_outstanding(const ::norv::sync::engine::status::Status& s);


}  // namespace sync

}  // namespace norv::cli::commands
