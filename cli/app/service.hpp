// Grammar and typed values of the service commands: auth, sync, spaces and publish.
// Each add_* builds one top-level subcommand tree on the root; each read_* turns the parsed
// subcommand into its command value. No option carries a secret: only the paths of files that hold one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/uuid/uuid.hpp"

// The grammar library is declared here only: its header defines objects every including source
// constructs on start-up, and most of the sources that read these values never touch it.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace norv::cli::app {

using Uuid = norv::uuid::Uuid;
using Path = std::filesystem::path;

// ---- auth ----------------------------------------------------------------------------------

// The account origin every auth subcommand names with --server.
struct ServerArgs {
  std::string url;
  bool operator==(const ServerArgs&) const = default;
};

struct CredentialArgs {
  std::string url;
  std::string email;
  std::optional<Path> password_file;
  bool operator==(const CredentialArgs&) const = default;
};

struct SessionArgs {
  std::string url;
  std::optional<Path> token_file;
  bool operator==(const SessionArgs&) const = default;
};

struct ForgotArgs {
  std::string url;
  std::string email;
  bool operator==(const ForgotArgs&) const = default;
};

struct CheckSlugArgs {
  std::string url;
  std::string slug;
  std::optional<Path> token_file;
  bool operator==(const CheckSlugArgs&) const = default;
};

struct DeviceTokenArgs {
  std::string url;
  std::string name;
  std::optional<Path> token_file;
  bool operator==(const DeviceTokenArgs&) const = default;
};

struct CheckoutArgs {
  std::string url;
  std::optional<std::string> plan;
  std::optional<std::string> interval;
  std::optional<Path> token_file;
  bool operator==(const CheckoutArgs&) const = default;
};

namespace auth {
// Two subcommands share each of the first two records; the variants keep them apart.
struct Signup : CredentialArgs {};
struct Login : CredentialArgs {};
struct Whoami : SessionArgs {};
struct Logout : SessionArgs {};
}  // namespace auth

struct AuthCommand : std::variant<auth::Signup, auth::Login, auth::Whoami, auth::Logout, ForgotArgs, CheckSlugArgs,
                                  DeviceTokenArgs, CheckoutArgs> {
  using variant::variant;
};

// ---- sync ----------------------------------------------------------------------------------

namespace sync {
struct StatusArgs {
  bool quiet = false;
  bool operator==(const StatusArgs&) const = default;
};
struct StartArgs {
  bool once = false;
  std::optional<Path> token_file;
  std::optional<Path> password_file;
  bool json_events = false;
  bool operator==(const StartArgs&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct CreateVaultArgs {
  std::string server;
  std::string name;
  std::optional<Path> token_file;
  std::optional<Path> password_file;
  std::optional<std::string> device_name;
  bool yes = false;
  bool operator==(const CreateVaultArgs&) const = default;
};
struct KeyHashArgs {
  std::optional<std::string> salt;
  std::optional<Path> password_file;
  bool operator==(const KeyHashArgs&) const = default;
};
struct EnrolArgs {
  std::string server;
  Uuid vault_id{};
  std::optional<std::string> salt;
  std::optional<Path> token_file;
  std::optional<std::string> device_name;
  bool operator==(const EnrolArgs&) const = default;
};
struct Resolved {
  bool operator==(const Resolved&) const = default;
};
struct RestoreArgs {
  std::string saved;
  bool operator==(const RestoreArgs&) const = default;
};
}  // namespace sync

struct SyncCommand : std::variant<sync::StatusArgs, sync::StartArgs, sync::Stop, sync::CreateVaultArgs,
                                  sync::KeyHashArgs, sync::EnrolArgs, sync::Resolved, sync::RestoreArgs> {
  using variant::variant;
};

// ---- spaces --------------------------------------------------------------------------------

namespace spaces {
// Whose shared-space registry to read; none leaves the choice to the handler.
struct ListArgs {
  std::optional<std::string> user;
  bool operator==(const ListArgs&) const = default;
};
struct List : ListArgs {};
struct Relocate : ListArgs {};
}  // namespace spaces

struct SpacesCommand : std::variant<spaces::List, spaces::Relocate> {
  using variant::variant;
};

// ---- publish -------------------------------------------------------------------------------

namespace publish {
struct CreateSiteArgs {
  std::string server;
  std::optional<std::string> workspace;  // the grammar requires it unless for_links
  bool for_links = false;
  std::optional<Path> token_file;
  std::optional<std::string> site_title;
  std::optional<std::string> site_description;
  bool operator==(const CreateSiteArgs&) const = default;
};
struct EnrolArgs {
  std::string server;
  Uuid site_id{};
  std::string workspace;
  std::optional<std::string> site_title;
  std::optional<std::string> site_description;
  std::optional<std::string> site_origin;
  bool operator==(const EnrolArgs&) const = default;
};
struct PlanArgs {
  bool full = false;
  std::optional<std::string> folder;
  std::optional<std::string> user;
  bool operator==(const PlanArgs&) const = default;
};
struct PushArgs {
  std::optional<Path> token_file;
  std::optional<std::string> folder;
  std::optional<std::string> user;
  bool operator==(const PushArgs&) const = default;
};
struct StatusArgs {
  std::optional<Path> token_file;
  bool operator==(const StatusArgs&) const = default;
};
struct FolderArgs {
  std::string dir;
  std::optional<std::string> template_;  // argument id "template"
  std::optional<Uuid> site;
  bool dry_run = false;
  bool full = false;
  std::optional<Path> token_file;
  std::optional<std::string> user;
  bool operator==(const FolderArgs&) const = default;
};
struct Templates {
  bool operator==(const Templates&) const = default;
};
struct RollbackArgs {
  uint64_t version = 0;
  std::optional<Path> token_file;
  bool operator==(const RollbackArgs&) const = default;
};
struct ViewsArgs {
  uint32_t days = 30;
  std::optional<Path> token_file;
  bool operator==(const ViewsArgs&) const = default;
};

struct DomainListArgs {
  std::optional<Path> token_file;
  bool operator==(const DomainListArgs&) const = default;
};
struct DomainAddArgs {
  std::string hostname;
  std::optional<Path> token_file;
  bool operator==(const DomainAddArgs&) const = default;
};
struct DomainRemoveArgs {
  std::string hostname;
  bool yes = false;
  std::optional<Path> token_file;
  bool operator==(const DomainRemoveArgs&) const = default;
};
struct DomainRecheckArgs {
  std::string hostname;
  std::optional<Path> token_file;
  bool operator==(const DomainRecheckArgs&) const = default;
};
}  // namespace publish

struct DomainCommand : std::variant<publish::DomainListArgs, publish::DomainAddArgs, publish::DomainRemoveArgs,
                                    publish::DomainRecheckArgs> {
  using variant::variant;
};

struct PublishCommand : std::variant<publish::CreateSiteArgs, publish::EnrolArgs, publish::PlanArgs, publish::PushArgs,
                                     publish::StatusArgs, publish::FolderArgs, publish::Templates,
                                     publish::RollbackArgs, publish::ViewsArgs, DomainCommand> {
  using variant::variant;
};

// ---- grammar and readers -------------------------------------------------------------------

// Subcommand trees; each takes the group the command table created and returns it.
CLI::App* add_auth_subcommands(CLI::App& auth);
CLI::App* add_sync_subcommands(CLI::App& sync);
CLI::App* add_spaces_subcommands(CLI::App& spaces);
CLI::App* add_publish_subcommands(CLI::App& publish);

// Each throws ArgsReadError (cli/app/read.hpp) when the parse result lacks what it reads.
AuthCommand read_auth(const CLI::App& auth);
SyncCommand read_sync(const CLI::App& sync);
SpacesCommand read_spaces(const CLI::App& spaces);
PublishCommand read_publish(const CLI::App& publish);
DomainCommand read_domain(const CLI::App& domain);

// ---- shared by the four trees (service_args.cpp) ----------------------------------

namespace svc {

// The account origin the --server help texts name as their example.
inline constexpr const char* kAccountOrigin = "https://api.norv.app";

// A help text from its paragraphs: the first is what -h shows, the whole what --help shows.
std::string text(std::initializer_list<std::string_view> paragraphs);

// An option holding a file-system path, taken as given (not necessarily UTF-8).
CLI::Option* add_path(CLI::App& cmd, const std::string& id, const std::string& value_name, const std::string& help);

// The required --server option of every auth subcommand; its argument id is `url`.
CLI::Option* add_server_args(CLI::App& cmd);

std::optional<Path> read_opt_path(const CLI::App& cmd, std::string_view id);
Uuid read_uuid(const CLI::App& cmd, std::string_view id);
std::optional<Uuid> read_opt_uuid(const CLI::App& cmd, std::string_view id);

}  // namespace svc

}  // namespace norv::cli::app
