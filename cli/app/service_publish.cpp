// The `publish` tree with its `domain` group. Tokens come from files named here or from the
// environment, read by the handlers; the parser touches no configuration file.
#include "cli/app/grammar.hpp"
#include "cli/app/lists.hpp"
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

namespace norv::cli::app {

namespace {

// For the commands that work on an existing site: `push`, `status`, `folder`, `rollback`, `views`
// and the `domain` group. `create-site` spells out its own text because it needs the account
// token, a different credential.
const char* kPublishToken = "Read the publish token from this file instead of $NORV_PUBLISH_TOKEN";
// Built at start-up, unlike the literals around it, because it joins in the origin constant. That
// constant is constexpr, so it already has its value when this initialiser runs.
const std::string kServerHelp = std::string("`") + svc::kAccountOrigin + "`, or another origin this account lives on";
// This text and the next are shared by `create-site` and `enrol`, the two commands that record a
// site. Both read them into optional strings, so a title that was not given stays distinct from an
// empty one.
const char* kSiteTitle = "The site's name, shown by a template as the site title";
const char* kSiteDescription = "One sentence about the site, for a template's lede and its OG tags";

// Keeps the pointers to `workspace` and `for_links` because the rule that links them can be
// declared only once both options exist.
void add_create_site(CLI::App& publish) {
  auto* c = add_command(
      publish, "create-site",
      svc::text({"Claim a workspace for this account and record the site it creates",
                 "Needs an account token (`$NORV_ACCOUNT_TOKEN`). This is the self-service path: the workspace is "
                 "claimed, the server answers with the site id, and `.norv/publish/config.json` is written in one "
                 "step."}));
  add_value(*c, "server", "SERVER", kServerHelp)->required();
  // Not marked required on its own, since `--for-links` can stand in for it; the condition is set
  // at the end of the function.
  auto* workspace = add_value(
      *c, "workspace", "WORKSPACE",
      svc::text({"The first path segment to claim, e.g. `demo`",
                 "One path segment, lowercase. The server decides: it refuses a slug it reserves or one another "
                 "account already holds, with a sentence saying which. `norv auth check-slug` asks the same question "
                 "without claiming anything.",
                 "Optional with `--for-links`, which generates `s-<10 random letters>`."}));
  auto* for_links = add_flag(
      *c, "for_links",
      svc::text({"A site that carries only this vault's web links",
                 "Records the `links` scope, so no `publish: true` note in the vault is published beside the one "
                 "thing the user shared, and generates the workspace when `--workspace` is not given."}));
  // The account token rather than kPublishToken: the claim is made on behalf of the account.
  svc::add_path(*c, "token_file", "PATH", "Read the account token from this file instead of $NORV_ACCOUNT_TOKEN");
  add_value(*c, "site_title", "SITE_TITLE", kSiteTitle);
  add_value(*c, "site_description", "SITE_DESCRIPTION", kSiteDescription);
  // `--workspace demo` passes, `--for-links` alone passes and leaves workspace as nullopt, and
  // giving neither is refused by the grammar. Code that receives CreateSiteArgs may therefore meet
  // an empty workspace only together with for_links.
  required_unless(workspace, for_links);
}

// Offers no token file, and publish::EnrolArgs has no member for one, in line with a command that
// only records settings.
void add_enrol(CLI::App& publish) {
  auto* c = add_command(
      publish, "enrol",
      svc::text({"Write .norv/publish/config.json for a site that already exists",
                 "Needs no token and no network. For a site somebody else created, or one created on another "
                 "machine; `create-site` does the claim and this recording together."}));
  add_value(*c, "server", "SERVER", kServerHelp)->required();
  // The UUID check belongs to the grammar and has to stay: svc::read_uuid parses the same text
  // later and reports a malformed id as a logic_error, not as a user's mistake. Being required
  // matters as well, because that reader throws when the id is absent.
  kind_uuid(add_value(*c, "site_id", "SITE_ID", "The id the server assigned when the site was created"))->required();
  // Required without exception here, unlike in `create-site`: nothing generates a name for a site
  // that already exists, and the field is a plain string.
  add_value(*c, "workspace", "WORKSPACE",
            svc::text({"The first path segment this site is served under, for display only",
                       "Every href in a published page is document-relative, so the same bytes serve correctly "
                       "under `/<workspace>/` and at the root of a custom domain — nothing this command uploads "
                       "depends on this value. `norv publish plan` uses it to print the absolute URL of each page, "
                       "and `norv publish status` reports it if the server disagrees."}))
      ->required();
  add_value(*c, "site_title", "SITE_TITLE", kSiteTitle);
  add_value(*c, "site_description", "SITE_DESCRIPTION", kSiteDescription);
  // No default is declared, so the field stays empty when the option is left out and the fallback
  // can be worked out later from the server and workspace.
  add_value(*c, "site_origin", "SITE_ORIGIN",
            svc::text({"The absolute site root, e.g. `https://demo.norv.app/`",
                       "Only a templated publish uses it, and only for `<link rel=canonical>` and the OG tags. It "
                       "cannot be derived: a canonical URL has to be absolute, and whether this site's canonical "
                       "home is a subdomain or a path under the apex depends on the server's own configuration, "
                       "which this command cannot see. Left unset, a template names `<server>/<workspace>/`, which "
                       "is always reachable — the apex either serves the site there or redirects from there."}));
}

void add_plan(CLI::App& publish) {
  auto* c = add_command(publish, "plan", "Compute the manifest and print it. Uploads nothing, needs no token");
  // Stands alone here because `plan` never uploads. The flag of the same name on `folder` is tied
  // to `--dry-run`.
  add_flag(*c, "full", "List every page and asset, not just the summary");
  add_value(*c, "folder", "DIR",
            svc::text({"Plan this folder and everything under it, instead of the recorded scope",
                       "A one-off: it overrides `.norv/publish/config.json` for this run and writes nothing back, so "
                       "planning a subtree costs no configuration."}));
  // Left as plain text on purpose of its two forms: a UUID check would turn away the word `local`.
  // The `user` options of `push` and `folder` follow the same rule.
  add_value(*c, "user", "ID",
            svc::text({"Whose web links to include: an account UUID, or `local`",
                       "Reads `.norv/users/<ID>/links.json`. Defaults to the last `--user` a push recorded in "
                       "`.norv/publish/config.json`."}));
}

// Shares the ids `folder` and `user` with `plan`, but they fill PushArgs, which also carries a
// token file because this command talks to the server.
void add_push(CLI::App& publish) {
  auto* c = add_command(publish, "push", "Plan, upload what the server lacks, and commit");
  svc::add_path(*c, "token_file", "PATH", kPublishToken);
  add_value(*c, "folder", "DIR", "Publish this folder and everything under it, instead of the recorded scope");
  // An absent `--user` arrives as nullopt rather than as some default name, so the handler can
  // tell a bare push from one that makes a new choice.
  add_value(*c, "user", "ID",
            svc::text({"Whose web links to publish in the same commit: an account UUID, or `local`",
                       "Reads `.norv/users/<ID>/links.json` and records the choice, so a later bare `push` keeps "
                       "the links published rather than removing them."}));
}

// Combines options seen on `plan` and `push`, with the folder as a positional argument instead of
// an option. FolderArgs::dir is a plain string and has no state for "not given".
void add_folder(CLI::App& publish) {
  auto* c = add_command(publish, "folder", "Publish a folder and everything under it, frontmatter or not");
  add_positional(*c, "dir", "DIR", "The folder to publish: vault-relative, or a path inside the vault", true);
  // The id is `template`, but that word is a C++ keyword, so read_publish stores the value in the
  // member `template_`.
  add_value(*c, "template", "NAME",
            svc::text({"The template to record for this folder",
                       "Recorded in `.norv/publish/config.json` and not applied yet; see `norv publish templates`."}));
  // Checked for UUID shape but not required, so it is read with svc::read_opt_uuid: leaving it out
  // gives nullopt, meaning the enrolled site. Compare `enrol`, where the id must be present.
  kind_uuid(add_value(
      *c, "site", "UUID",
      svc::text({"Publish into this site instead of the enrolled one",
                 "A site on the server `enrol` recorded: it narrows the choice rather than replacing the config, "
                 "because nothing else knows the origin."})));
  // The pointer is kept only for the requirement declared below.
  auto* dry_run = add_flag(*c, "dry_run", "Compute and print the plan; upload nothing");
  auto* full = add_flag(*c, "full",
                        svc::text({"List every page and asset rather than the summary; needs --dry-run",
                                   "Declared as a requirement rather than ignored when it cannot apply: a flag that "
                                   "silently does nothing is worse than one that says why."}));
  // The order of the arguments matters: the first needs the second. `--full --dry-run` and
  // `--dry-run` alone are accepted, while `--full` alone is refused. Swapped, every dry run would
  // have to ask for the full list.
  requires_arg(full, dry_run);
  svc::add_path(*c, "token_file", "PATH", kPublishToken);
  add_value(*c, "user", "ID", "Whose web links to publish in the same commit; see `push --user`");
}

void add_rollback(CLI::App& publish) {
  auto* c = add_command(publish, "rollback", "Make an earlier committed version live again. Uploads nothing");
  // Declared as a whole number to suit RollbackArgs::version, a uint64_t. The member's initial 0
  // is only a starting value, not a default offered to the user.
  kind_whole(add_positional(
      *c, "version", "VERSION",
      svc::text({"The site version to make live again",
                 "An explicit number, not \"the one before\": a device that has been away does not know what is live, "
                 "and `norv publish status` lists what can be served. The server refuses a version it has no commit "
                 "for."}),
      true));
  svc::add_path(*c, "token_file", "PATH", kPublishToken);
}

void add_views(CLI::App& publish) {
  auto* c = add_command(publish, "views", "Traffic for this site, as the beacon counted it");
  // The 30 also appears as the initial value of ViewsArgs::days, and the two should be changed
  // together. This one belongs to the grammar; the other applies to a ViewsArgs built in code
  // without parsing. The member is a uint32_t, narrower than the rollback version, hence the
  // small-number kind.
  default_text(kind_small_whole(add_value(*c, "days", "DAYS", "How many days of traffic to read")),
               default_number<30>());
  svc::add_path(*c, "token_file", "PATH", kPublishToken);
}

// A group rather than a command because it has subcommands of its own. They are read by
// read_domain, so their names and ids must match the rows there, not those in read_publish.
void add_domain(CLI::App& publish) {
  auto* d = add_group(publish, "domain", "A hostname of your own, served by this site");

  svc::add_path(*add_command(*d, "list", "Every hostname on this site, and whose turn it is"), "token_file", "PATH",
                kPublishToken);

  auto* add = add_command(*d, "add", "Attach a hostname and print the DNS records it needs");
  // `add`, `remove` and `recheck` each declare their own positional under the same id, `hostname`,
  // because each fills a separate record.
  add_positional(*add, "hostname", "HOSTNAME",
                 svc::text({"The hostname to serve this site on, e.g. `docs.example.com`",
                            "One label, not a wildcard: `*.example.com` is not supported and every name bills "
                            "separately, so `example.com` and `www.example.com` are two domains and both have to be "
                            "added if both are wanted."}),
                 true);
  svc::add_path(*add, "token_file", "PATH", kPublishToken);

  auto* remove = add_command(*d, "remove", "Stop serving this site on a hostname");
  add_positional(*remove, "hostname", "HOSTNAME", "The hostname to stop serving this site on", true);
  // Only `remove` has this flag. It sets DomainRemoveArgs::yes, which is false otherwise; the
  // question itself is not asked during parsing.
  add_flag(*remove, "yes",
           svc::text({"Skip the confirmation",
                      "For a caller that has already asked in its own words — the desktop app shows it in a dialog — "
                      "and for a script. A question asked into a pipe nobody is reading would simply hang."}));
  svc::add_path(*remove, "token_file", "PATH", kPublishToken);

  auto* recheck = add_command(*d, "recheck", "Ask again about a hostname, now that its DNS exists");
  add_positional(*recheck, "hostname", "HOSTNAME", "The hostname to ask the certificate provider about again", true);
  svc::add_path(*recheck, "token_file", "PATH", kPublishToken);
}

}  // namespace

// Builds the whole tree on the caller's group and returns the same pointer. `status` and
// `templates` are declared in place since they have one option and none; the rest have a helper
// each. The helpers share nothing but the group, so none depends on another having run.
CLI::App* add_publish_subcommands(CLI::App& group) {
  CLI::App* publish = &group;
  add_create_site(*publish);
  add_enrol(*publish);
  add_plan(*publish);
  add_push(*publish);
  svc::add_path(*add_command(*publish, "status", "What the server currently serves for this site"), "token_file",
                "PATH", kPublishToken);
  add_folder(*publish);
  add_command(*publish, "templates", "The templates a folder publish can name");
  add_rollback(*publish);
  add_views(*publish);
  add_domain(*publish);
  return publish;
}

// Reads the nested group into a DomainCommand. It is declared in the header, so it can be called
// alone, and it also serves as the `domain` row of read_publish.
DomainCommand read_domain(const CLI::App& group) {
  using namespace publish;
  // A short name for the reader that the optional path fields need; the text and flag fields pass
  // none.
  constexpr auto path = svc::read_opt_path;
  // For `domain remove docs.example.com --yes`, the `remove` row gives hostname
  // "docs.example.com", yes true and token_file nullopt. The row names must stay equal to those in
  // add_domain.
  return read_chosen<DomainCommand>(
      group,
      {{"list", fields<DomainListArgs>(field("token_file", &DomainListArgs::token_file, path))},
       {"add", fields<DomainAddArgs>(field("hostname", &DomainAddArgs::hostname),
                                     field("token_file", &DomainAddArgs::token_file, path))},
       {"remove", fields<DomainRemoveArgs>(field("hostname", &DomainRemoveArgs::hostname),
                                           field("yes", &DomainRemoveArgs::yes),
                                           field("token_file", &DomainRemoveArgs::token_file, path))},
       {"recheck", fields<DomainRecheckArgs>(field("hostname", &DomainRecheckArgs::hostname),
                                             field("token_file", &DomainRecheckArgs::token_file, path))}});
}

// Counterpart of add_publish_subcommands: a new subcommand needs a declaration there, an
// alternative in PublishCommand and a row here. The using-directive stays inside the function
// because `sync` has records with some of the same names, such as EnrolArgs and StatusArgs.
PublishCommand read_publish(const CLI::App& group) {
  using namespace publish;
  constexpr auto path = svc::read_opt_path;
  // The two UUID fields use different readers: `enrol` takes svc::read_uuid, which throws when the
  // id is missing, and `folder` takes svc::read_opt_uuid, which returns nullopt. `templates` lists
  // no fields and yields an empty record that only marks the choice. The `domain` row returns a
  // DomainCommand, itself a variant, so whoever handles the result has to look inside a second
  // time to find the hostname command.
  return read_chosen<PublishCommand>(
      group,
      {{"create-site",
        fields<CreateSiteArgs>(field("server", &CreateSiteArgs::server), field("workspace", &CreateSiteArgs::workspace),
                               field("for_links", &CreateSiteArgs::for_links),
                               field("token_file", &CreateSiteArgs::token_file, path),
                               field("site_title", &CreateSiteArgs::site_title),
                               field("site_description", &CreateSiteArgs::site_description))},
       {"enrol", fields<EnrolArgs>(field("server", &EnrolArgs::server),
                                   field("site_id", &EnrolArgs::site_id, svc::read_uuid),
                                   field("workspace", &EnrolArgs::workspace), field("site_title", &EnrolArgs::site_title),
                                   field("site_description", &EnrolArgs::site_description),
                                   field("site_origin", &EnrolArgs::site_origin))},
       {"plan", fields<PlanArgs>(field("full", &PlanArgs::full), field("folder", &PlanArgs::folder),
                                 field("user", &PlanArgs::user))},
       {"push", fields<PushArgs>(field("token_file", &PushArgs::token_file, path), field("folder", &PushArgs::folder),
                                 field("user", &PushArgs::user))},
       {"status", fields<StatusArgs>(field("token_file", &StatusArgs::token_file, path))},
       {"folder", fields<FolderArgs>(field("dir", &FolderArgs::dir), field("template", &FolderArgs::template_),
                                     field("site", &FolderArgs::site, svc::read_opt_uuid),
                                     field("dry_run", &FolderArgs::dry_run), field("full", &FolderArgs::full),
                                     field("token_file", &FolderArgs::token_file, path),
                                     field("user", &FolderArgs::user))},
       {"templates", fields<Templates>()},
       {"rollback", fields<RollbackArgs>(field("version", &RollbackArgs::version),
                                         field("token_file", &RollbackArgs::token_file, path))},
       {"views", fields<ViewsArgs>(field("days", &ViewsArgs::days), field("token_file", &ViewsArgs::token_file, path))},
       {"domain", read_domain}});
}

}  // namespace norv::cli::app
