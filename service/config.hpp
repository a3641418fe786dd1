// The per-vault publish configuration (.norv/publish/config.json): which service, which site
// and what a bare publish run covers; its folder with the .gitignore that keeps it local; the
// API URLs and site root derived from it; and the publish token, which is never stored in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/uuid/uuid.hpp"
#include "service/error.hpp"

namespace norv::service::config {

struct ConfigScope {
  enum class Kind { Vault, Folder, Links };
  Kind kind = Kind::Vault;
  std::string root;  // Folder only
  static ConfigScope vault() { return {}; }
  static ConfigScope folder(std::string root) { return {Kind::Folder, std::move(root)}; }
  static ConfigScope links() { return {Kind::Links, {}}; }
  bool operator==(const ConfigScope&) const = default;
};

struct SiteMeta {
  std::string title, description, root;
  bool operator==(const SiteMeta&) const = default;
};

struct Config {
  std::string server;
  uuid::Uuid site_id;
  std::string workspace;
  ConfigScope scope;
  std::optional<std::string> template_name;  // "template"
  std::optional<std::string> site_title;
  std::optional<std::string> site_description;
  std::optional<std::string> site_origin;
  std::optional<std::string> links_user;

  // Reads the vault's file: NotConfigured when it is absent, ConfigUnreadable when it does
  // not read or check, Core for any other failure of the file system.
  static Config load(const std::string& root);
  // Checks, creates the publish folder when needed, and replaces the file atomically.
  void save(const std::string& root) const;
  // The five rules, in order; ConfigUnreadable naming `shown_path`.
  void validate(const std::string& shown_path) const;
  // The server without its trailing "/", one "/", the path without its leading "/".
  std::string endpoint(std::string_view api_path) const;
  SiteMeta site_meta() const;

  bool operator==(const Config&) const = default;
};

// The file's text as save writes it: pretty, optional members left out, no final line feed.
std::string to_text(const Config& c);
// Reads a text as the file's record (without the checks); ConfigUnreadable naming `shown_path`.
Config from_text(std::string_view text, const std::string& shown_path);

std::string config_path(const std::string& root);
// Creates .norv/publish/ and, when absent, its .gitignore; gives the folder's path.
std::string ensure_publish_dir(const std::string& root);
extern const std::string_view kGitignore;

// Refuses a token that holds a control character (a line break would end the header it is sent
// in and start another): Invalid, naming where the token came from and never the token itself.
void check_token(std::string_view token, std::string_view source);

struct Credentials {
  std::string token;
  // The token file alone when one is named (a blank one is refused), else $NORV_PUBLISH_TOKEN.
  static Credentials resolve(const std::optional<std::string>& token_file);
};

}  // namespace norv::service::config
