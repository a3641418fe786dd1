// Grammar and typed values of the service commands: auth, sync, spaces and publish.
// Each add_* builds one top-level subcommand tree on the root; each read_* turns the parsed
// subcommand into its command value.
#pragma once

#include <CLI/CLI.hpp>

namespace norv::cli::app {

struct AuthCommand {};
struct SyncCommand {};
struct SpacesCommand {};
struct PublishCommand {};

CLI::App* add_auth(CLI::App& root);
CLI::App* add_sync(CLI::App& root);
CLI::App* add_spaces(CLI::App& root);
CLI::App* add_publish(CLI::App& root);

AuthCommand read_auth(const CLI::App& auth);
SyncCommand read_sync(const CLI::App& sync);
SpacesCommand read_spaces(const CLI::App& spaces);
PublishCommand read_publish(const CLI::App& publish);

}  // namespace norv::cli::app
