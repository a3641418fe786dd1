// `norv publish domain`: the domain client from the publish configuration and token, the confirmation
// a removal asks for, and the text and JSON of each host name in every state.
#include "cli/commands/publish_domain.hpp"

#include <unistd.h>

#include <cerrno>
#include <variant>

#include "cli/output/print.hpp"
#include "cli/runtime/errors.hpp"
#include "core/text/terminal.hpp"
#include "core/text/trim.hpp"

namespace norv::cli::commands::publish {

namespace {

using service::config::Config;
using service::domains::Domain;
using service::domains::DomainClient;
using ServiceError = service::error::Error;

// The example the advice names: a name under a domain reserved for documentation.
constexpr const char* kExampleHost = "docs.example.com";

// The order of the members matters: the handlers unpack this as `[config, client]`, and
// domain_client fills it by position.
struct Connected {
  Config config;
  DomainClient client;
};

// Keeps an absent path absent instead of turning it into an empty string, which would name a file.
std::optional<std::string> path_text(const std::optional<app::Path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

// The configuration and the publish token, before any request.
Connected domain_client(const std::string& root, const std::optional<app::Path>& token_file) {
  // One block covers the load, the token and the client's construction, so a service error from
  // each of them is reported under `publish`. A refusal is not singled out here, as it is in
  // ask().
  try {
    Config config = Config::load(root);
    auto credentials = service::config::Credentials::resolve(path_text(token_file));
    return Connected{config, DomainClient(config, credentials)};
  } catch (const ServiceError& e) {
    throw e.into_core("publish");
  }
}

// A refusal keeps the service's code for the JSON error object; the rest reads as publishing.
template <class F>
auto ask(F f) {
  // Wraps the requests themselves. For a refusal, `second()` supplies the code and `text()` the
  // message; other service errors go through into_core, and exceptions of other types pass
  // untouched.
  try {
    return f();
  } catch (const ServiceError& e) {
    if (e.kind() == service::error::Kind::Refused) throw runtime::refusal_error(e.second(), e.text());
    throw e.into_core("publish");
  }
}

std::string site_root(const Config& c) { return c.site_meta().root; }

// Throws when the prompt cannot be written, so confirm_removal never waits for an answer to a
// question nobody saw. The text is made terminal-safe first, and lengths are counted on that
// result.
void write_stderr_checked(std::string_view text) {
  std::string safe = text::terminal_safe(text);
  size_t done = 0;
  while (done < safe.size()) {
    // A write may take only part of the text: if 10 of the prompt's 24 bytes go out, the next
    // round starts at offset 10 with 14 left. An interrupted call is repeated.
    ssize_t n = ::write(STDERR_FILENO, safe.data() + done, safe.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw runtime::io_error_at("<stderr>", errno);
    done += static_cast<size_t>(n);
  }
}

// One line from the terminal, without its line end; an end of input ends it too.
std::string read_line_stdin() {
  std::string line;
  char c;
  for (;;) {
    // One byte at a time, so nothing after the line break is taken from the input.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw runtime::io_error_at("<stdin>", errno);
    if (n == 0 || c == '\n') break;
    line += c;
  }
  return line;
}

// Returns only when the answer is exactly `yes` after trimming; otherwise it throws, and the
// removal request is never reached. `y`, `Yes` and an immediate end of input all count as a no.
void confirm_removal() {
  if (::isatty(STDIN_FILENO) != 1)
    throw runtime::invalid_error("confirmation",
                                 "stdin is not a terminal, so there is nobody here to ask. Re-run with --yes once whoever "
                                 "owns that hostname knows it will stop serving.");
  write_stderr_checked("Type `yes` to continue: ");
  std::string answer = read_line_stdin();
  if (text::trim_unicode_ws(answer) != "yes")
    throw runtime::invalid_error("confirmation", "not confirmed; the domain is untouched");
}

// The visitor for the domain subcommands: std::visit requires a call operator for each
// alternative, so a new one without a handler fails to compile. `root` is a reference, so a Run
// must not outlive the string it was made from.
struct Run {
  const std::string& root;
  bool json;

  void operator()(const app::publish::DomainListArgs& a) const {
    auto [config, client] = domain_client(root, a.token_file);
    std::vector<Domain> domains = ask([&client = client] { return client.list(); });
    if (json) {
      json::Value list = json::Value::array();
      for (const auto& d : domains) list.push_back(domain_to_value(d));
      json::Value v = json::Value::object();
      v["domains"] = list;
      v["site_id"] = config.site_id.to_text();
      return output::print_json(v);
    }
    // The empty list gets advice instead of a heading with a count; the JSON branch above prints
    // an empty array in the same case.
    if (domains.empty()) {
      return output::write_stdout(
          "no custom domains on this site\n\n"
          "To attach a hostname of your own:\n"
          "  norv publish domain add " + std::string(kExampleHost) + "\n\n"
          "The site is served at this address whether or not one is attached:\n"
          "  " + site_root(config) + "\n\n"
          "A wildcard is not supported, and each name is its own domain: `example.com`\n"
          "and `www.example.com` are two, and both have to be added if both are wanted.\n");
    }
    std::string out = std::to_string(domains.size()) + " custom domain" + (domains.size() == 1 ? "" : "s") + " on this site\n";
    for (const auto& d : domains) out += "\n" + domain_text(d, config);
    output::write_stdout(out);
  }

  // The report uses the name in the service's answer rather than the typed one, so the records and
  // the recheck command show the name as the service holds it.
  void operator()(const app::publish::DomainAddArgs& a) const {
    auto [config, client] = domain_client(root, a.token_file);
    Domain d = ask([&, &client = client] { return client.add(a.hostname); });
    if (json) {
      json::Value v = json::Value::object();
      v["domain"] = domain_to_value(d);
      return output::print_json(v);
    }
    output::write_stdout(d.hostname + " is attached to this site. It serves nothing yet.\n\n"
                         "Create these two records with whoever runs DNS for that domain:\n\n" +
                         dns_records_text(d) + "\nstatus  " + d.status +
                         "\n\n"
                         "Until the certificate provider reports the certificate active this hostname serves nothing at\n"
                         "all — not the site, not a placeholder, not an error page of ours. Nothing already\n"
                         "published changes in the meantime, and the site stays served at\n"
                         "  " + site_root(config) + "\n\n"
                         "Ask again once the records exist — it usually takes a couple of minutes:\n"
                         "  norv publish domain recheck " + d.hostname + "\n" +
                         canonical_advice_text(d, config, false));
  }

  void operator()(const app::publish::DomainRemoveArgs& a) const {
    auto [config, client] = domain_client(root, a.token_file);
    // Normalised once, so the warning, the request and the report all name the same host.
    std::string host = service::domains::normalise_hostname(a.hostname);
    // Goes to stderr, which leaves stdout to the JSON or the final report. It is printed with
    // --yes too: that option skips the question, not the warning.
    output::write_stderr("Removing " + host + " stops this site answering on that hostname.\n\n"
                         "The certificate provider withdraws the certificate, and every link anybody has published to\n"
                         "that address stops reaching a page. Nothing published is deleted: the site stays\n"
                         "served at\n"
                         "  " + site_root(config) + "\n"
                         "Adding the hostname back works, but its two DNS records are then validated again\n"
                         "from scratch.\n\n");
    if (!a.yes) confirm_removal();
    // Comes after the confirmation, which leaves by an exception when refused. The returned 0 is
    // discarded.
    ask([&, &client = client] { client.remove(host); return 0; });
    if (json) {
      json::Value v = json::Value::object();
      v["hostname"] = host;
      v["ok"] = true;
      return output::print_json(v);
    }
    output::write_stdout(host + " removed\n\n"
                         "Delete the CNAME for " + host + " and the one for _acme-challenge." + host + " at\n"
                         "your DNS provider: both now point at nothing.\n");
  }

  void operator()(const app::publish::DomainRecheckArgs& a) const {
    auto [config, client] = domain_client(root, a.token_file);
    Domain d = ask([&, &client = client] { return client.recheck(a.hostname); });
    if (json) {
      json::Value v = json::Value::object();
      v["domain"] = domain_to_value(d);
      return output::print_json(v);
    }
    output::write_stdout(domain_text(d, config));
  }
};

}  // namespace

// Shared by the add report and both pending states in domain_text. The second record may not exist
// yet; its place then says how to get it, so the numbering stays the same.
std::string dns_records_text(const Domain& d) {
  std::string out = "  1. the record that sends readers to this site\n"
                    "       name   " + d.hostname + "\n"
                    "       type   CNAME\n"
                    "       value  " + d.cname_target + "\n\n"
                    "  2. the record that lets the certificate renew itself, once and for all\n";
  if (d.dcv) {
    out += "       name   " + d.dcv->name + "\n       type   " + d.dcv->type + "\n       value  " + d.dcv->value + "\n";
  } else {
    out += "       The certificate provider has not issued this one yet. Run\n"
           "       `norv publish domain recheck " + d.hostname + "` and it appears here.\n";
  }
  return out;
}

// `live` picks both the wording and the indent: four spaces inside domain_text's report, two in
// the add report. The printed enrol command names only server, site, workspace and origin;
// write_enrolment keeps the recorded scope, template and titles, so following the advice changes
// little beyond the origin.
std::string canonical_advice_text(const Domain& d, const Config& config, bool live) {
  std::string out = "\n";
  std::string indent;
  if (live) {
    out += "  Its pages still carry the canonical link and absolute URLs of the origin\n"
           "  they were published under, because those are written into the HTML at\n"
           "  publish time. To make this hostname the canonical address, record it and\n"
           "  publish again:\n";
    indent = "    ";
  } else {
    out += "Once it is live, the site needs one more publish. The canonical link and the\n"
           "absolute URLs in each page are written into the HTML when it is rendered, so\n"
           "until then they still name the origin it was last published under. Record the\n"
           "hostname and publish again:\n";
    indent = "  ";
  }
  out += indent + "norv publish enrol --server " + config.server + " --site-id " + config.site_id.to_text() +
         " --workspace " + std::string(text::trim_unicode_ws(config.workspace)) + " \\\n";
  out += indent + "    --site-origin https://" + d.hostname + "/\n";
  out += indent + "norv publish push          # or: norv publish folder <dir>\n";
  return out;
}

// Turns the service's status word into advice. The order of the tests matters: `active` with
// `verified` must come before plain `active`, which covers a certificate that is ready while this
// server does not serve the name yet.
std::string domain_text(const Domain& d, const Config& config) {
  std::string out = d.hostname + " — " + d.status + "\n";
  const std::string recheck = "    norv publish domain recheck " + d.hostname + "\n";
  if (d.status == "pending") {
    out += "  Waiting on your DNS. The certificate provider has not seen the routing record yet, so\n"
           "  this hostname serves nothing at all. Create both of these:\n\n" +
           dns_records_text(d);
  } else if (d.status == "pending_validation") {
    out += "  Waiting on your DNS. The certificate provider has the hostname and is now waiting to\n"
           "  validate the certificate, which is the second record below. Until that\n"
           "  succeeds this hostname serves nothing at all:\n\n" +
           dns_records_text(d);
  } else if (d.status == "active" && d.verified) {
    out += "  Live: the certificate provider reports the certificate active and this hostname serves\n"
           "  the site.\n";
    // The advice to publish again appears only when the pages carry another address. Otherwise the
    // confirming line needs a recorded primary origin; without one, neither is printed.
    if (d.canonical_is_stale()) out += canonical_advice_text(d, config, true);
    else if (d.primary_origin) out += "  Its published pages name it as their canonical address.\n";
  } else if (d.status == "active") {
    out += "  The certificate provider reports the certificate active, but this server has not\n"
           "  recorded it, so the hostname still serves nothing. Ask again:\n" +
           recheck;
  } else if (d.status == "failed") {
    out += "  The certificate provider could not validate this hostname. In its own words:\n";
    out += d.detail ? "    " + *d.detail + "\n" : "    (no reason given, which is unusual — try a recheck)\n";
    out += "  Fix the record it names, then:\n" + recheck;
  } else {
    // A status word unknown here is quoted as it came, and `verified` alone decides what is said
    // about serving, so a new word from the service still gives a usable report.
    out += "  The certificate provider reports `" + d.status + "`, which this version of norv does not\n"
           "  recognise. It serves " + std::string(d.verified ? "the site" : "nothing") + " right now.\n";
    if (d.detail) out += "  " + *d.detail + "\n";
  }
  if (d.last_checked_at) out += "\n  last checked  " + *d.last_checked_at + "\n";
  return out;
}

// Absent values are written as null rather than left out, so each domain object has the same keys
// in every state. The list, add and recheck handlers all use this form.
json::Value domain_to_value(const Domain& d) {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v["hostname"] = d.hostname;
  v["status"] = d.status;
  v["verified"] = d.verified;
  v["cname_target"] = d.cname_target;
  if (d.dcv) v["dcv"] = json::Value{{"name", d.dcv->name}, {"value", d.dcv->value}, {"type", d.dcv->type}};
  else v["dcv"] = nullptr;
  v["last_checked_at"] = opt(d.last_checked_at);
  v["detail"] = opt(d.detail);
  v["primary_origin"] = opt(d.primary_origin);
  return v;
}

void run_domain(const std::string& root, const app::DomainCommand& cmd, bool json) {
  std::visit(Run{root, json}, static_cast<const app::DomainCommand::variant&>(cmd));
}

}  // namespace norv::cli::commands::publish
