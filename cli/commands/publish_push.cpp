// `norv publish push` (and `folder` without --dry-run): the manifest, its warnings on standard
// error, the uploads the service asks for with a line each, the commit, and what became live.
#include <fmt/format.h>

#include "cli/commands/publish.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/json/value.hpp"
#include "core/vault/vault.hpp"
#include "service/error.hpp"

namespace norv::cli::commands::publish {

namespace {

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Strips the trailing slashes of the server because site_prefix begins with one: "host//" and the
// workspace "team" give "host/team/".
std::string site_address(const cfg::Config& config) {
  // A view is enough for the trimming: it shrinks without changing the config, and the copy is
  // made only when the address is joined.
  std::string_view server = config.server;
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server) + site_prefix(config.workspace) + "/";
}

}  // namespace

std::string upload_line(const pages::push::PushProgress& p) {
  return fmt::format("  [{}/{}] {} ({} of {})\n", p.index, p.count, p.path, output::format_size(p.bytes_done),
                     output::format_size(p.bytes_total));
}

// Tells three outcomes apart: nothing changed, blobs were uploaded, or a commit went through
// although the server already had every blob. The last is not the same as unchanged, so it still
// gets the "live" line.
std::string push_text(const cfg::Config& config, const pages::push::PushReport& r) {
  const std::string at = site_address(config);
  const uint64_t pages = r.commit.page_count;
  std::string out;
  // Returns before the upload and acl_version lines; the version shown is the one the report's
  // commit carries.
  if (r.unchanged) {
    out += fmt::format("already up to date — version {} · {} page{} at {}\n", r.commit.version, pages, plural(pages), at);
    out += "Nothing was uploaded and no new version was created.\n";
    return out;
  }
  if (r.uploaded > 0) {
    // The total is what the push needed, sent or not: 3 uploaded and 7 reused print "uploaded 3 of
    // 10 blobs". The cast comes before the addition so that the sum is made in 64 bits.
    const uint64_t all = uint64_t(r.uploaded) + r.reused;
    out += fmt::format("uploaded {} of {} blob{} ({})\n", r.uploaded, all, plural(all),
                       output::format_size(r.uploaded_bytes));
  } else {
    out += "uploaded nothing — the server already had every byte\n";
  }
  out += fmt::format("live: version {} · {} page{} at {}\n", r.commit.version, pages, plural(pages), at);
  // Zero is left out of the text, while push_json writes the field whatever its value.
  if (r.commit.acl_version > 0) out += fmt::format("acl_version {}\n", r.commit.acl_version);
  return out;
}

// Combines two sources: warnings and links come from the local manifest, counts and version from
// the push report. The workspace is the one in the commit, whereas plan_json takes it from the
// config. "ok" can be a constant because push gets here only when the upload did not throw.
json::Value push_json(const mf::PublishScope& scope, const mf::Manifest& manifest, const WebLinks& links,
                      std::string_view prefix, const pages::push::PushReport& r) {
  json::Value v = json::Value::object();
  v["acl_version"] = r.commit.acl_version;
  v["assets"] = uint64_t(r.assets);
  v["disclosures"] = disclosures_json(manifest.disclosures, prefix);
  v["excluded"] = excluded_json(manifest.excluded);
  v["links"] = web_links_json(links, manifest.pages, prefix);
  v["ok"] = true;
  v["page_count"] = r.commit.page_count;
  v["scope"] = scope_to_value(scope);
  v["skipped"] = uint64_t(r.reused);
  v["unchanged"] = r.unchanged;
  v["uploaded"] = uint64_t(r.uploaded);
  v["uploaded_bytes"] = r.uploaded_bytes;
  v["version"] = r.commit.version;
  v["workspace"] = r.commit.workspace;
  return v;
}

// The warnings are written before the first upload, so they are seen even if the push then fails,
// but they do not stop it. The result is printed only after the push has returned.
void push(Vault& vault, const cfg::Config& config, const std::string& token, const mf::PublishScope& scope,
          const WebLinks& links, bool json) {
  mf::Manifest manifest = compute_manifest(vault, config, scope, links, json);
  const std::string prefix = site_prefix(config.workspace);
  service::Client client(config, cfg::Credentials{token});
  // The warnings go to standard error in both forms, so standard output holds only the result.
  if (std::string w = excluded_block(manifest.excluded) + disclosure_block(manifest.disclosures, prefix); !w.empty())
    output::write_stderr(w);
  // Remains empty under --json, so no progress lines are written in that mode.
  std::function<void(const pages::push::PushProgress&)> progress;
  if (!json) progress = [](const pages::push::PushProgress& p) { output::write_stderr(upload_line(p)); };
  // Declared outside the try because the printing below needs it; only errors from the push itself
  // are converted here.
  pages::push::PushReport report;
  try {
    report = pages::push::push(vault, client, manifest, progress);
  } catch (const service::error::Error& e) {
    throw e.into_core("publish");
  }
  if (json) return output::print_json(push_json(scope, manifest, links, prefix, report));
  output::write_stdout(push_text(config, report));
}

}  // namespace norv::cli::commands::publish
