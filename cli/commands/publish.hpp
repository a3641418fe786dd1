// `norv publish`: the handler's steps and the reports they print, exposed so that tests can
// check each report without a service. Text reports come back as strings ending in "\n"; the
// handler writes them through the terminal-safe output, so no service text can steer a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/app/cli.hpp"
#include "core/json/write.hpp"
#include "pages/publish/links.hpp"
#include "pages/publish/model.hpp"
#include "pages/publish/push.hpp"
#include "service/accounts.hpp"
#include "service/client.hpp"
#include "service/config.hpp"

namespace norv {
class Vault;
}

namespace norv::cli::commands::publish {

namespace cfg = norv::service::config;
namespace mf = norv::pages::manifest;
using WebLinks = std::vector<norv::pages::links::WebLink>;

// ---- sites, enrolment, status, rollback, views -----------------------------------------------

// The configuration writer of create-site and enrol: the given server, id and workspace; the
// recorded scope, template and links user kept; titles and origin replaced only when given. A
// missing or broken file counts as none. Runs under the vault's write lock.
cfg::Config write_enrolment(const std::string& root, std::string_view server, const proto::Uuid& site_id,
                            std::string_view workspace, const std::optional<std::string>& site_title,
                            const std::optional<std::string>& site_description,
                            const std::optional<std::string>& site_origin,
                            const std::optional<cfg::ConfigScope>& scope);

json::Value config_scope_to_value(const cfg::ConfigScope& scope);
json::Value scope_to_value(const mf::PublishScope& scope);

std::string create_site_text(const std::string& server, const service::accounts::CreatedSite& site);
std::string enrol_text(const cfg::Config& saved);
json::Value enrol_json(const cfg::Config& saved);

// Exact comparison after trimming the recorded workspace.
bool workspace_drifted(std::string_view recorded, std::string_view served);
std::string status_text(const cfg::Config& config, const service::SiteStatus& status);
json::Value status_json(const cfg::Config& config, const service::SiteStatus& status);
std::string rollback_text(const service::RolledBack& r);
std::string views_text(const json::Value& reply);

// ---- report lists and disclosure warnings -----------------------------------------------------

// "/" and the trimmed workspace.
std::string site_prefix(std::string_view workspace);
// The prefix, "/" and the path.
std::string site_url(std::string_view prefix, std::string_view path);
size_t url_width(std::string_view prefix, std::string_view path);

std::string excluded_block(const std::vector<mf::Excluded>& excluded);
std::string disclosure_block(const std::vector<mf::Disclosure>& disclosures, std::string_view prefix);
json::Value excluded_json(const std::vector<mf::Excluded>& excluded);
json::Value disclosures_json(const std::vector<mf::Disclosure>& disclosures, std::string_view prefix);
json::Value web_links_json(const WebLinks& links, const std::vector<mf::Page>& pages, std::string_view prefix);

// ---- plan -------------------------------------------------------------------------------------

std::string folder_label(std::string_view root);
std::string plan_text(const cfg::Config& config, const mf::PublishScope& scope, const mf::Manifest& manifest,
                      bool full);
json::Value plan_json(const cfg::Config& config, const mf::PublishScope& scope, const mf::Manifest& manifest,
                      const WebLinks& links);
// The manifest of a run: the recorded template (when there is one), the site meta, the scope
// and the web links; a transient line at a terminal while the index catches up.
mf::Manifest compute_manifest(Vault& vault, const cfg::Config& config, const mf::PublishScope& scope,
                              const WebLinks& links, bool json);
void plan(Vault& vault, const cfg::Config& config, const mf::PublishScope& scope, const WebLinks& links, bool full,
          bool json);

// ---- push -------------------------------------------------------------------------------------

std::string upload_line(const pages::push::PushProgress& p);
std::string push_text(const cfg::Config& config, const pages::push::PushReport& r);
json::Value push_json(const mf::PublishScope& scope, const mf::Manifest& manifest, const WebLinks& links,
                      std::string_view prefix, const pages::push::PushReport& r);
void push(Vault& vault, const cfg::Config& config, const std::string& token, const mf::PublishScope& scope,
          const WebLinks& links, bool json);

// ---- scope, folder, templates -----------------------------------------------------------------

// The vault-relative folder a `folder` argument or --folder names ("" for the vault root).
std::string resolve_folder_arg(const Vault& vault, std::string_view arg);
mf::PublishScope resolve_scope(const Vault& vault, const cfg::Config& config, const std::optional<std::string>& folder);
std::pair<std::optional<std::string>, WebLinks> resolve_links(const Vault& vault, const cfg::Config& config,
                                                               const std::optional<std::string>& user);

struct TemplateEntry {
  std::string name, label, origin;
  bool operator==(const TemplateEntry&) const = default;
};
bool is_built_in(std::string_view name);
std::vector<std::string> vault_templates(const std::string& root);
std::vector<TemplateEntry> template_entries(const std::string& root);
std::string templates_text(const std::vector<TemplateEntry>& entries);

}  // namespace norv::cli::commands::publish
