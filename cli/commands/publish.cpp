// `norv publish`: the dispatch of its subcommands, and the sites, enrolment, status, rollback
// and views subcommands. Everything a run records goes into .norv/publish/config.json.
#include "cli/commands/publish.hpp"
#include "cli/commands/publish_domain.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/json/value.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/error.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/write_lock.hpp"
#include "service/error.hpp"

namespace norv::cli::commands {

namespace publish {

namespace {

using service::error::Kind;
using ServiceError = service::error::Error;

// The configuration path relative to the vault, as the JSON reports show it. The text reports and
// check_recordable spell the same path out again, so a change here has to be made there too.
constexpr const char* kConfigShown = ".norv/publish/config.json";

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_ws(s)); }

// Strips every trailing slash, so that create_site_text joins a server `host/` or `host//` and the
// workspace `notes` into `host/notes/`. A text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Runs `f`, turning errors of the publishing library into the command's core errors.
template <class F>
auto converted(std::string_view kind, F&& f) {
  // The result type is deduced from `f` and returned by value, so a lambda may yield a config, a
  // reply or nothing at all. Only the service library's error is caught; other exceptions pass
  // through unchanged. `kind` is the label handed to into_core.
  try {
    return f();
  } catch (const ServiceError& e) {
    throw e.into_core(kind);
  }
}

cfg::Config load_config(const std::string& root) {
  return converted("publish", [&] { return cfg::Config::load(root); });
}

// Without a token file an empty optional goes to Credentials::resolve, which then chooses the
// source itself. This is the token for publishing requests; run_create_site resolves its token
// through service::accounts instead.
std::string publish_token(const std::optional<app::Path>& token_file) {
  std::optional<std::string> file;
  if (token_file) file = token_file->string();
  return converted("publish", [&] { return cfg::Credentials::resolve(file).token; });
}

service::Client client_for(const cfg::Config& config, const std::string& token) {
  return service::Client(config, cfg::Credentials{token});
}

// The closing advice shared by create_site_text and enrol_text, so that both ways of enrolling end
// with the same next steps.
std::string getting_started() {
  return "Mark notes with `publish: true` in their frontmatter, then:\n"
         "  norv publish plan\n"
         "  NORV_PUBLISH_TOKEN=<token> norv publish push\n";
}

// What recording a new site needs, checked before the service is asked: a claim that could not
// be recorded would leave the workspace taken and the vault knowing nothing of it. The vault
// opens, its write lock can be taken, and the configuration's folder is there (made as saving
// makes it), inside the vault, with nothing but a file where the configuration goes.
// A line break saved with an enrolment would forge a line wherever the value is echoed, and every
// later command refuses the address anyway: refused at once, as a token holding one is.
void refuse_control_characters(std::string_view option, std::string_view value) {
  // The bytes are read as unsigned: with a signed char, the UTF-8 bytes of a letter such as `é`
  // (0xC3 0xA9) would be negative, compare below 0x20 and be refused. A tab (0x09) is refused, a
  // space (0x20) passes.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f)
      throw runtime::invalid_error(option, "holds a control character (a line break or tab); nothing was saved");
}

void check_recordable(const std::string& root) {
  // Opened only for the error it may throw; the vault itself is dropped at once.
  open_vault(root);
  // Held until this function returns and no longer. write_enrolment takes its own lock once the
  // service has answered, so this one shows only that the lock can be had, and does not reserve
  // it.
  vault::WriteLock lock(root);
  const std::string dir = converted("publish", [&] { return cfg::ensure_publish_dir(root); });
  vault::check_inside(root, ".norv/publish/config.json");
  const std::string path = cfg::config_path(root);
  struct stat st;
  // A path that cannot be examined, as when no configuration exists yet, passes. Anything present
  // that is not a regular file is reported with EISDIR, whatever its real type.
  if (platform::fs::link_status(path, st) == 0 && !S_ISREG(st.st_mode)) throw Error::io_errno(path, EISDIR);
  if (platform::fs::can_access(dir, W_OK) != 0) throw Error::io_errno(dir, errno);
}

// The claim is the one step here that reaches beyond the vault, so the local checks come before it
// and the recording follows it directly. Keep any new check that can fail without the service
// above the request.
void run_create_site(const app::Cli& cli, const app::publish::CreateSiteArgs& a, const std::string& root) {
  std::string workspace = a.workspace ? trimmed(*a.workspace) : pages::links::link_workspace();
  std::optional<std::string> file;
  if (a.token_file) file = a.token_file->string();
  // An account token, not the publish token of the other subcommands, so failures to resolve it
  // are reported under `auth`.
  std::string token = converted("auth", [&] { return service::accounts::resolve_token(file); });
  // Refused before the service is asked, so that no site is claimed for a value never recorded.
  refuse_control_characters("--server", trimmed(a.server));
  refuse_control_characters("--workspace", workspace);
  // Runs after the cheap text checks because it may create the publish folder, which a refused
  // option should not leave behind.
  check_recordable(root);
  std::string server = trimmed(a.server);
  service::accounts::CreatedSite site;
  try {
    site = service::accounts::AccountClient::with_token(server, token).create_site(workspace);
  } catch (const ServiceError& e) {
    // The service's own words say why it will not hand out the slug.
    if (e.kind() == Kind::Refused && e.second() == "invalid") throw runtime::invalid_error("workspace", e.text());
    throw e.into_core("auth");
  }
  // Left empty without the links option, which tells write_enrolment to keep the recorded scope,
  // or to use the whole vault when there is none.
  std::optional<cfg::ConfigScope> scope;
  if (a.for_links) scope = cfg::ConfigScope::links();
  // Records the workspace and id the service answered with, not the workspace that was asked for.
  // Title and description come from the options, and the absent origin lets a recorded one stay.
  cfg::Config saved =
      write_enrolment(root, server, site.site_id, site.workspace, a.site_title, a.site_description, std::nullopt, scope);
  if (cli.json) {
    json::Value v = json::Value::object();
    v["config"] = kConfigShown;
    v["ok"] = true;
    v["scope"] = config_scope_to_value(saved.scope);
    v["site_id"] = site.site_id.to_text();
    v["url"] = json::json_opt_string(site.url);
    v["workspace"] = site.workspace;
    output::print_json(v);
    return;
  }
  output::write_stdout(create_site_text(saved.server, site));
}

// Needs no token and builds no client: the id and workspace are recorded as given, without asking
// the service about them. The empty scope keeps the one already recorded, so enrolling again does
// not turn a folder site into a vault site.
void run_enrol(const app::Cli& cli, const app::publish::EnrolArgs& a, const std::string& root) {
  cfg::Config saved = write_enrolment(root, a.server, a.site_id, a.workspace, a.site_title,
                                      a.site_description, a.site_origin, std::nullopt);
  if (cli.json) return output::print_json(enrol_json(saved));
  output::write_stdout(enrol_text(saved));
}

// The configuration is loaded before the token is resolved, so a vault that is not enrolled is
// reported as such even when the token is missing too. run_rollback and run_views keep the same
// order.
void run_status(const app::Cli& cli, const app::publish::StatusArgs& a, const std::string& root) {
  cfg::Config config = load_config(root);
  std::string token = publish_token(a.token_file);
  service::SiteStatus st = converted("publish", [&] { return client_for(config, token).status(); });
  if (cli.json) return output::print_json(status_json(config, st));
  output::write_stdout(status_text(config, st));
}

void run_rollback(const app::Cli& cli, const app::publish::RollbackArgs& a, const std::string& root) {
  cfg::Config config = load_config(root);
  std::string token = publish_token(a.token_file);
  // Site versions are signed 64-bit numbers; a larger one would wrap into a different request.
  if (a.version > uint64_t(std::numeric_limits<int64_t>::max()))
    throw runtime::invalid_error("publish", fmt::format("no site version is as large as {}", a.version));
  // The cast keeps the value, since the check above leaves at most 9223372036854775807.
  service::RolledBack r = converted("publish", [&] { return client_for(config, token).rollback(int64_t(a.version)); });
  if (cli.json) {
    json::Value v = json::Value::object();
    // A site may be left without a live version; the key is then present with null, so a reader of
    // the JSON need not test for it.
    v["live_version"] = r.live_version ? json::Value(*r.live_version) : json::Value(nullptr);
    v["ok"] = true;
    v["site_id"] = r.site_id.to_text();
    return output::print_json(v);
  }
  output::write_stdout(rollback_text(r));
}

void run_views(const app::Cli& cli, const app::publish::ViewsArgs& a, const std::string& root) {
  cfg::Config config = load_config(root);
  std::string token = publish_token(a.token_file);
  json::Value reply = converted("publish", [&] { return client_for(config, token).views(a.days); });
  // The service's reply is printed as it came; only the text form picks members out of it, through
  // views_text.
  if (cli.json) return output::print_json(reply);
  output::write_stdout(views_text(reply));
}

// Resolves no token, so a plan can be made before one is at hand. The user that resolve_links
// returns in `links.first` is dropped: unlike run_push, this step records nothing, even when a
// user was given.
void run_plan(const app::Cli& cli, const app::publish::PlanArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  cfg::Config config = load_config(root);
  mf::PublishScope scope = resolve_scope(*vault, config, a.folder);
  auto links = resolve_links(*vault, config, a.user);
  plan(*vault, config, scope, links.second, a.full, cli.json);
}

// Whether two optional account ids differ: one present and the other absent, or other texts.
bool differs(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a != b; }

// Re-reads the file under the write lock and changes only what `change` sets, so a concurrent
// edit of another field survives; a file that no longer reads is replaced by `loaded`.
template <class F>
void record(const std::string& root, const cfg::Config& loaded, F change) {
  // The lock must cover both the load and the save. Taken only around the save, it would let
  // another process write in between, and that edit would then be lost.
  vault::WriteLock lock(root);
  // Starts as the caller's copy and is replaced only if the load returns. An error of another type
  // than ServiceError leaves the function before anything is saved.
  cfg::Config c = loaded;
  try {
    c = cfg::Config::load(root);
  } catch (const ServiceError&) {
  }
  change(c);
  converted("publish", [&] { c.save(root); });
}

// The folder option holds for this run alone: only the links user is written back, and the
// recorded scope stays as it was. run_folder is the subcommand that records a scope.
void run_push(const app::Cli& cli, const app::publish::PushArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  cfg::Config config = load_config(root);
  std::string token = publish_token(a.token_file);
  mf::PublishScope scope = resolve_scope(*vault, config, a.folder);
  auto [user, links] = resolve_links(*vault, config, a.user);
  push(*vault, config, token, scope, links, cli.json);
  // Reached only when the push returned without throwing, so a failed push leaves the recorded
  // user alone. With an unchanged user the configuration is not rewritten at all.
  if (differs(user, config.links_user)) record(root, config, [&user = user](cfg::Config& c) { c.links_user = user; });
}

// The text run_folder shows when no configuration exists. Its last sentence holds because the site
// option replaces only the id in a loaded configuration, and the server address still has to come
// from that file.
std::string not_enrolled_message() {
  return "no site to publish into: this vault is not enrolled, so there is no server to publish to and no site id to "
         "publish as.\n"
         "  If you hold a site id, enrol the vault:\n"
         "    norv publish enrol --server <URL> --site-id <UUID> --workspace <SLUG>\n"
         "  If you do not, ask the operator who runs the server for a workspace — there is no self-signup endpoint.\n"
         "  `--site <UUID>` selects a different site on the server `enrol` recorded, so it cannot stand in for "
         "enrolling.";
}

void run_folder(const app::Cli& cli, const app::publish::FolderArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  cfg::Config config;
  // Loaded here rather than through load_config so that a vault without a configuration gets the
  // enrolment advice. Other service errors, such as those for a broken file, are converted as
  // usual.
  try {
    config = cfg::Config::load(root);
  } catch (const ServiceError& e) {
    if (e.kind() == Kind::NotConfigured) throw runtime::invalid_error("publish", not_enrolled_message());
    throw e.into_core("publish");
  }
  // Changes only the copy in memory. The run goes to the given site, while the file names the old
  // one until the recording below.
  if (a.site) config.site_id = *a.site;
  std::optional<std::string> template_name = config.template_name;
  if (a.template_) {
    const auto own = vault_templates(vault->root());
    if (!is_built_in(*a.template_) && std::find(own.begin(), own.end(), *a.template_) == own.end())
      throw runtime::invalid_error(
          "publish folder", fmt::format("unknown template `{}`; run `norv publish templates` for the list", *a.template_));
    template_name = *a.template_;
  }
  std::string rel = resolve_folder_arg(*vault, a.dir);
  mf::PublishScope scope = mf::PublishScope::folder(rel);
  auto [user, links] = resolve_links(*vault, config, a.user);
  // Returns before the token is resolved and before anything is recorded, so a dry run needs no
  // token and leaves the configuration as it is, even with another site given.
  if (a.dry_run) return plan(*vault, config, scope, links, a.full, cli.json);
  std::string token = publish_token(a.token_file);
  push(*vault, config, token, scope, links, cli.json);
  // Follows the push so that a run that throws leaves the earlier scope and site in force. The
  // changes go onto a freshly read configuration, which is why `site_id` is set again: the
  // override above exists only in this run's copy.
  record(root, config, [&, &user = user](cfg::Config& c) {
    c.scope = cfg::ConfigScope::folder(scope.root);
    c.template_name = template_name;
    c.links_user = user;
    c.site_id = config.site_id;
  });
  // With JSON asked for, push has been told to report that way, and the sentences below would
  // spoil the output for a parser.
  if (cli.json) return;
  std::string out;
  if (a.site)
    out += fmt::format("recorded: this vault now publishes into site {} — re-run `norv publish enrol` to point it elsewhere\n",
                       config.site_id.to_text());
  if (template_name)
    out += fmt::format("recorded: `norv publish push` now republishes this folder, template `{}`\n", *template_name);
  else
    out += "recorded: `norv publish push` now republishes this folder\n";
  output::write_stdout(out);
}

void run_templates(const app::Cli& cli, const std::string& root) {
  auto vault = open_vault(root);
  auto entries = template_entries(vault->root());
  if (cli.json) {
    std::vector<json::Value> items;
    for (const auto& e : entries) {
      json::Value o = json::Value::object();
      o["label"] = e.label;
      o["name"] = e.name;
      o["origin"] = e.origin;
      items.push_back(std::move(o));
    }
    json::Value v = json::Value::object();
    v["templates"] = json::value_array_from_values(items);
    return output::print_json(v);
  }
  output::write_stdout(templates_text(entries));
}

}  // namespace

// Reads the old configuration and saves the new one under a single lock. The new one starts from
// defaults, so a field added to cfg::Config is lost on the next enrolment unless it is carried
// over here. The saved value is returned so that reports show what was written.
cfg::Config write_enrolment(const std::string& root, std::string_view server, const proto::Uuid& site_id,
                            std::string_view workspace, const std::optional<std::string>& site_title,
                            const std::optional<std::string>& site_description,
                            const std::optional<std::string>& site_origin,
                            const std::optional<cfg::ConfigScope>& scope) {
  // Checked before the lock and the load, so a refusal leaves the file untouched; run_create_site
  // has already checked both before its claim. Trimming comes first: `notes` with a line break
  // after it is accepted and saved bare, while a break inside it is refused.
  refuse_control_characters("--server", trimmed(server));
  refuse_control_characters("--workspace", trimmed(workspace));
  if (site_origin) refuse_control_characters("--site-origin", trimmed(*site_origin));
  vault::WriteLock lock(root);
  std::optional<cfg::Config> old;
  try {
    old = cfg::Config::load(root);
  } catch (const ServiceError&) {
    // A broken file is replaced, like a missing one.
  }
  cfg::Config c;
  c.server = trimmed(server);
  c.workspace = trimmed(workspace);
  c.site_id = site_id;
  // A given scope wins, then the recorded one, then the whole vault. A vault recorded as a folder
  // site stays one through a plain enrol, and becomes a links site only when create-site passes
  // that scope.
  c.scope = scope ? *scope : old ? old->scope : cfg::ConfigScope::vault();
  if (old) {
    c.template_name = old->template_name;
    c.links_user = old->links_user;
  }
  // The member pointer lets one rule serve several fields: a given value wins, else the recorded
  // one, else none. A given empty string counts as given and replaces the recorded text; leaving
  // the option out does not clear it.
  auto keep = [&](const std::optional<std::string>& given, std::optional<std::string> cfg::Config::*field) {
    c.*field = given ? given : old ? (*old).*field : std::nullopt;
  };
  keep(site_title, &cfg::Config::site_title);
  keep(site_description, &cfg::Config::site_description);
  keep(site_origin, &cfg::Config::site_origin);
  converted("publish", [&] { c.save(root); });
  return c;
}

// `root` appears for a folder scope only. An empty root is still written, so publishing the vault
// root as a folder reads differently from the vault scope.
json::Value config_scope_to_value(const cfg::ConfigScope& scope) {
  json::Value v = json::Value::object();
  switch (scope.kind) {
    case cfg::ConfigScope::Kind::Vault: v["kind"] = "vault"; break;
    case cfg::ConfigScope::Kind::Folder:
      v["kind"] = "folder";
      v["root"] = scope.root;
      break;
    case cfg::ConfigScope::Kind::Links: v["kind"] = "links"; break;
  }
  return v;
}

// Maps a run's scope onto the configuration's type, so both are written by config_scope_to_value
// and cannot drift apart in form.
json::Value scope_to_value(const mf::PublishScope& scope) {
  switch (scope.kind) {
    case mf::PublishScope::Kind::Folder: return config_scope_to_value(cfg::ConfigScope::folder(scope.root));
    case mf::PublishScope::Kind::Links: return config_scope_to_value(cfg::ConfigScope::links());
    case mf::PublishScope::Kind::Vault: break;
  }
  return config_scope_to_value(cfg::ConfigScope::vault());
}

std::string create_site_text(const std::string& server, const service::accounts::CreatedSite& site) {
  std::string out = fmt::format("claimed {} on {}\n", site.workspace, server);
  out += fmt::format("site_id    {}\n", site.site_id.to_text());
  out += fmt::format("workspace  {}\n", site.workspace);
  if (site.url)
    out += fmt::format("url        {}\n", *site.url);
  else
    out += fmt::format("url        served at {}/{}/\n", without_trailing_slashes(server), site.workspace);
  out += "wrote .norv/publish/config.json\n\n";
  out += getting_started();
  return out;
}

std::string enrol_text(const cfg::Config& saved) {
  std::string out = "wrote .norv/publish/config.json\n";
  out += fmt::format("server     {}\n", saved.server);
  out += fmt::format("site_id    {}\n", saved.site_id.to_text());
  out += fmt::format("workspace  {}\n\n", saved.workspace);
  out += getting_started();
  out += "\nOr publish a whole subtree, where no note needs frontmatter at all:\n"
         "  NORV_PUBLISH_TOKEN=<token> norv publish folder <dir>\n";
  return out;
}

json::Value enrol_json(const cfg::Config& saved) {
  json::Value v = json::Value::object();
  v["config"] = kConfigShown;
  v["ok"] = true;
  v["scope"] = config_scope_to_value(saved.scope);
  v["server"] = saved.server;
  v["site_id"] = saved.site_id.to_text();
  v["template"] = json::json_opt_string(saved.template_name);
  v["workspace"] = saved.workspace;
  return v;
}

// Only the recorded side is trimmed. Recorded ` notes ` matches a served `notes`, whereas `Notes`
// does not, since letter case counts.
bool workspace_drifted(std::string_view recorded, std::string_view served) {
  return text::trim_unicode_ws(recorded) != served;
}

std::string status_text(const cfg::Config& config, const service::SiteStatus& st) {
  std::string out = fmt::format("server       {}\n", config.server);
  out += fmt::format("site_id      {}\n", st.site_id.to_text());
  out += fmt::format("workspace    {}\n", st.workspace);
  if (st.live_version)
    out += fmt::format("live         version {}\n", *st.live_version);
  else
    out += "live         nothing yet — run `norv publish push`\n";
  out += fmt::format("acl_version  {}\n", st.acl_version);
  out += fmt::format("pages        {} ({} public, {} gated)\n", st.page_count, st.public_count, st.gated_count);
  if (workspace_drifted(config.workspace, st.workspace)) {
    out += fmt::format("\nwarning: this vault is configured for workspace `{}` but the site serves `{}`.\n",
                       trimmed(config.workspace), st.workspace);
    out += "Only the URLs `norv publish plan` prints are affected — every href in a\n"
           "published page is relative, so nothing served is wrong. Fix with:\n";
    // Built from the id and workspace the service reported, so running the printed command records
    // what is really served and ends the warning.
    out += fmt::format("  norv publish enrol --server {} --site-id {} --workspace {}\n", config.server,
                       st.site_id.to_text(), st.workspace);
  }
  return out;
}

// `configured_workspace` is the recorded text untrimmed, so it can differ from `workspace` by
// outer spaces while `workspace_drifted` is false.
json::Value status_json(const cfg::Config& config, const service::SiteStatus& st) {
  json::Value v = json::Value::object();
  v["acl_version"] = st.acl_version;
  v["configured_workspace"] = config.workspace;
  v["gated_count"] = st.gated_count;
  v["live_version"] = st.live_version ? json::Value(*st.live_version) : json::Value(nullptr);
  v["page_count"] = st.page_count;
  v["public_count"] = st.public_count;
  v["server"] = config.server;
  v["site_id"] = st.site_id.to_text();
  v["workspace"] = st.workspace;
  v["workspace_drifted"] = workspace_drifted(config.workspace, st.workspace);
  return v;
}

std::string rollback_text(const service::RolledBack& r) {
  std::string out = r.live_version ? fmt::format("version {} is live again\n", *r.live_version)
                                   : std::string("the site has no live version\n");
  out += fmt::format("site_id  {}\n\n", r.site_id.to_text());
  out += "Nothing was uploaded: the pages of that version were never deleted, so this\n"
         "moved a pointer and took effect immediately.\n";
  return out;
}

namespace {

// A signed 64-bit integer member, 0 when it is missing, not an integer or too large.
int64_t count_of(const json::Value& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  if (it == v.end()) return 0;
  // Unsigned values are kept out of this branch so that they reach the range check below:
  // 9223372036854775808 gives 0 there instead of wrapping to a negative count. A fractional number
  // falls through to the final 0.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? 0 : int64_t(u);
  }
  return 0;
}

}  // namespace

// Tolerates a reply of any shape: bad counts read as 0, and a `paths` that is missing, empty or
// not an array gives the advice instead of a table.
std::string views_text(const json::Value& reply) {
  std::string out = fmt::format("{} page load(s) over {} day(s)\n", count_of(reply, "total"), count_of(reply, "days"));
  const json::Value* paths = nullptr;
  if (reply.is_object())
    if (auto it = reply.find("paths"); it != reply.end() && it->is_array() && !it->empty()) paths = &*it;
  if (!paths) {
    out += "\nNo views recorded. The beacon is an `<img>` emitted only when a site sets\n"
           "`analytics: true` in its options, so a site with it off records nothing.\n";
    return out;
  }
  // Rows are collected first because the column width is known only after the last label. Paths
  // `a` and `notes/x` become `/a` and `/notes/x`, so the width is 8 and the first label is padded
  // by 6. An entry without a text path is shown as `/`.
  std::vector<std::pair<std::string, int64_t>> rows;
  size_t width = 0;
  for (const auto& e : *paths) {
    std::string label = "/";
    if (e.is_object())
      if (auto p = e.find("path"); p != e.end() && p->is_string()) label += p->get<std::string>();
    width = std::max(width, output::char_count(label));
    rows.emplace_back(std::move(label), count_of(e, "views"));
  }
  out += "\n";
  for (const auto& [label, n] : rows) out += fmt::format("  {}  {}\n", output::pad_to_width(label, width), n);
  return out;
}

}  // namespace publish

void run_publish(const app::Cli& cli, const app::PublishCommand& cmd, const std::string& root) {
  // The cast names the std::variant that the command type derives from. The final branch takes
  // whatever the tests above did not match and passes it to run_domain, so a new subcommand needs
  // its own test before that branch.
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, app::publish::CreateSiteArgs>) publish::run_create_site(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::EnrolArgs>) publish::run_enrol(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::PlanArgs>) publish::run_plan(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::PushArgs>) publish::run_push(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::StatusArgs>) publish::run_status(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::FolderArgs>) publish::run_folder(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::Templates>) publish::run_templates(cli, root);
        else if constexpr (std::is_same_v<T, app::publish::RollbackArgs>) publish::run_rollback(cli, a, root);
        else if constexpr (std::is_same_v<T, app::publish::ViewsArgs>) publish::run_views(cli, a, root);
        else publish::run_domain(root, a, cli.json);
      },
      static_cast<const app::PublishCommand::variant&>(cmd));
}

}  // namespace norv::cli::commands
