// `norv publish plan` (and `folder --dry-run`): the manifest a push would send, with its site
// URLs, sizes, gated pages, the files left out and the public pages that disclose gated ones.
// The lists and warning blocks are shared with the push.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/commands/publish.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/json/value.hpp"
#include "core/reindex/reindex.hpp"
#include "core/text/trim.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/compute.hpp"
#include "pages/publish/theme.hpp"
#include "service/error.hpp"

namespace norv::cli::commands::publish {

namespace {

// Cap on the padded first column of the lists, in characters. Each list takes its longest entry
// and then applies the cap, so entries of 20 and 90 characters give a width of 56, and one very
// long path does not push the second column of the other rows far to the right.
constexpr size_t kColumnCap = 56;

// Only 1 is singular: 0 gives "0 files" and 2 gives "2 files".
const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Joins the groups with commas and brings its own two leading spaces, so callers append it
// straight after a title or URL: groups a and b give "  [a, b]". An empty list would still print a
// pair of brackets, which is why disclosure_block tests for that before calling.
std::string group_note(const std::vector<std::string>& groups) {
  std::string joined;
  for (const auto& g : groups) joined += (joined.empty() ? "" : ", ") + g;
  return "  [" + joined + "]";
}

}  // namespace

// The result starts with a slash and gets none at the end, because site_url and site_address each
// add their own separator. A workspace of " team " gives "/team".
std::string site_prefix(std::string_view workspace) { return "/" + std::string(text::trim_unicode_ws(workspace)); }

// Puts exactly one slash between the two parts without looking at either, so the prefix must come
// without a trailing slash and the path without a leading one: "/team" and "a/b" give "/team/a/b".
std::string site_url(std::string_view prefix, std::string_view path) {
  return std::string(prefix) + "/" + std::string(path);
}

// Measures the joined URL, since that is the text plan_text pads. It counts with char_count rather
// than size(), which would count the bytes of a UTF-8 path and make non-ASCII rows look too wide.
size_t url_width(std::string_view prefix, std::string_view path) { return output::char_count(site_url(prefix, path)); }

// Returns an empty string when nothing was left out, so callers can append the result without a
// test, and push can tell from the joined text whether there is anything to warn about. The
// leading newline sets the block off from whatever was printed before it.
std::string excluded_block(const std::vector<mf::Excluded>& excluded) {
  if (excluded.empty()) return "";
  size_t w = 0;
  for (const auto& e : excluded) w = std::max(w, output::char_count(e.path));
  w = std::min(w, kColumnCap);
  std::string out = fmt::format("\nnot published — {} file{}:\n", excluded.size(), plural(excluded.size()));
  for (const auto& e : excluded) out += fmt::format("  {}  {}\n", output::pad_to_width(e.path, w), e.reason);
  return out;
}

// The heading counts pages while the body lists references. One public page that links to two
// gated pages gives the heading "1 public page discloses a gated page" followed by two entries.
// Like excluded_block, it returns an empty string when there is nothing to report.
std::string disclosure_block(const std::vector<mf::Disclosure>& disclosures, std::string_view prefix) {
  if (disclosures.empty()) return "";
  std::set<std::string> from;
  bool any_link = false, any_embed = false;
  for (const auto& d : disclosures) {
    // The set drops repeated sources, which makes its size the page count of the heading. The
    // flags beside it remember which kinds occurred, so that only the matching explanations are
    // printed at the end.
    from.insert(d.source);
    (d.embed ? any_embed : any_link) = true;
  }
  const size_t n = from.size();
  // Noun and verb take the "s" in opposite cases: "1 public page discloses", "2 public pages
  // disclose".
  std::string out = fmt::format("\nwarning: {} public page{} disclose{} a gated page\n\n", n, plural(n), n == 1 ? "s" : "");
  for (const auto& d : disclosures) {
    std::string note = d.groups.empty() ? "" : group_note(d.groups);
    // The two kinds report different URLs. An embed shows the route of the source, because that is
    // where the gated content appears; a link shows the route of the target, because that path is
    // what becomes known.
    if (d.embed) {
      out += fmt::format("  embed  {} → {}\n", d.source, d.target);
      out += fmt::format("         inlines the gated page's content into {}{}\n", site_url(prefix, d.source_route), note);
    } else {
      out += fmt::format("  link   {} → {}\n", d.source, d.target);
      out += fmt::format("         publishes the path {}{}\n", site_url(prefix, d.target_route), note);
    }
  }
  out += "\n";
  if (any_link)
    out += "A link discloses the path, not the content: the gated page still returns 404\n"
           "to a reader without the gate cookie, byte-identical to a page that does not\n"
           "exist.\n";
  if (any_embed)
    out += "An embed is different — it copies the gated page's rendered content into a\n"
           "world-readable page, so the gate no longer protects that content at all.\n";
  out += "\nNothing is blocked. Remove the reference if the path is meant to stay unknown.\n";
  return out;
}

// Has no early return for an empty list, unlike excluded_block, so the key is set in the JSON in
// either case. The path of the struct is published under the key "source".
json::Value excluded_json(const std::vector<mf::Excluded>& excluded) {
  std::vector<json::Value> items;
  for (const auto& e : excluded) {
    json::Value o = json::Value::object();
    o["reason"] = e.reason;
    o["source"] = e.path;
    items.push_back(std::move(o));
  }
  return json::value_array_from_values(items);
}

// Carries the same entries as disclosure_block, but gives both URLs for either kind and leaves it
// to the reader of the JSON to pick the one that matters.
json::Value disclosures_json(const std::vector<mf::Disclosure>& disclosures, std::string_view prefix) {
  std::vector<json::Value> items;
  for (const auto& d : disclosures) {
    json::Value o = json::Value::object();
    o["from"] = d.source;
    o["from_url"] = site_url(prefix, d.source_route);
    o["groups"] = json::value_array_from_strs(d.groups);
    o["kind"] = d.embed ? "embed" : "link";
    o["to"] = d.target;
    o["to_url"] = site_url(prefix, d.target_route);
    items.push_back(std::move(o));
  }
  return json::value_array_from_values(items);
}

// Pages are matched to a link by their site path alone, so the pages passed in must come from the
// manifest computed with these same links. A link without any matching page is still listed, with
// a count of 0.
json::Value web_links_json(const WebLinks& links, const std::vector<mf::Page>& pages, std::string_view prefix) {
  std::vector<json::Value> items;
  for (const auto& l : links) {
    const std::string sp = "_s/" + l.id;
    uint64_t count = 0;
    for (const auto& p : pages) {
      const std::string& path = p.meta.path;
      // The slash test keeps one id from claiming the pages of a longer one. For the id "ab", both
      // "_s/ab" and "_s/ab/x" count, but "_s/abc" does not. The size comparison comes first so
      // that a character after the prefix is known to exist.
      if (path == sp || (path.size() > sp.size() && path.compare(0, sp.size(), sp) == 0 && path[sp.size()] == '/'))
        ++count;
    }
    json::Value o = json::Value::object();
    // A public link has no gate group, and null says so explicitly; any other link gets the group
    // name built from its id.
    o["group"] = l.is_public ? json::Value(nullptr) : json::Value("link-" + l.id);
    o["id"] = l.id;
    o["pages"] = count;
    o["path"] = l.path;
    o["site_path"] = sp;
    o["url"] = site_url(prefix, sp);
    items.push_back(std::move(o));
  }
  return json::value_array_from_values(items);
}

// An empty root stands for the vault root throughout these commands, so it needs words of its own
// in a sentence.
std::string folder_label(std::string_view root) { return root.empty() ? "the vault root" : std::string(root); }

namespace {

uint64_t gated_count(const mf::Manifest& m) {
  return uint64_t(std::count_if(m.pages.begin(), m.pages.end(),
                                [](const mf::Page& p) { return p.meta.visibility == service::Visibility::Group; }));
}

// Sums the whole manifest, including blobs the server may already hold. A push can therefore
// upload less than this; push_text reports the reused part separately.
uint64_t total_bytes(const mf::Manifest& m) {
  uint64_t t = 0;
  for (const auto& p : m.pages) t += p.meta.size;
  for (const auto& a : m.assets) t += a.meta.size;
  return t;
}

}  // namespace

// Only formats: the manifest is already computed, and nothing here reads the vault. The order is a
// summary line, pages, assets, files left out, disclosures and a closing hint. An empty manifest
// leaves early with an explanation instead of the lists.
std::string plan_text(const cfg::Config& config, const mf::PublishScope& scope, const mf::Manifest& m, bool full) {
  using K = mf::PublishScope::Kind;
  const std::string prefix = site_prefix(config.workspace);
  const uint64_t pages = m.pages.size(), assets = m.assets.size(), excluded = m.excluded.size();
  std::string note;
  // A folder plan states the number even when it is 0; the other scopes mention it only when
  // something was left out.
  if (scope.kind == K::Folder || excluded > 0) note = fmt::format(" · {} excluded", excluded);
  std::string out = fmt::format("{} · {} page{} ({} gated) · {} asset{} · {}{}\n", config.server, pages, plural(pages),
                                gated_count(m), assets, plural(assets), output::format_size(total_bytes(m)), note);
  // Says why nothing publishes, which depends on the scope. The excluded files still follow, since
  // their reasons may explain the empty result.
  if (pages == 0 && assets == 0) {
    out += "\n";
    switch (scope.kind) {
      case K::Links: out += "This site carries only web links, and none publishes anything.\n"; break;
      case K::Vault:
        out += "No note in this vault has `publish: true` in its frontmatter.\n"
               "  norv prop set <note.md> publish=true\n"
               "Or publish a folder, where no note needs frontmatter at all:\n"
               "  norv publish folder <dir>\n";
        break;
      case K::Folder: out += fmt::format("Nothing under {} publishes.\n", folder_label(scope.root)); break;
    }
    return out + excluded_block(m.excluded);
  }
  // Pages and assets share one width, so the second column lines up across both lists.
  size_t w = 0;
  for (const auto& p : m.pages) w = std::max(w, url_width(prefix, p.meta.path));
  for (const auto& a : m.assets) w = std::max(w, url_width(prefix, a.meta.path));
  w = std::min(w, kColumnCap);
  out += "\n";
  for (const auto& p : m.pages) {
    const auto& meta = p.meta;
    // This note shadows the one in the summary line above and holds only the groups of the current
    // page.
    std::string note = meta.visibility == service::Visibility::Group ? group_note(meta.groups) : "";
    out += fmt::format("  {}  {}{}\n", output::pad_to_width(site_url(prefix, meta.path), w),
                       meta.title.empty() ? p.source : meta.title, note);
    // The w spaces stand in for the URL column, so the source path starts under the title.
    if (full)
      out += fmt::format("  {}  {} · {} · {}\n", std::string(w, ' '), p.source, output::format_size(meta.size),
                         meta.updated_at.value_or("no date"));
  }
  if (assets > 0) {
    out += "\n";
    for (const auto& a : m.assets)
      out += fmt::format("  {}  {}\n", output::pad_to_width(site_url(prefix, a.meta.path), w),
                         output::format_size(a.meta.size));
  }
  out += excluded_block(m.excluded);
  out += disclosure_block(m.disclosures, prefix);
  out += "\n";
  // The hint is a command to copy, so an empty root is written as "." here and not as the words
  // folder_label would give.
  if (scope.kind == K::Folder)
    out += fmt::format("Nothing was uploaded. To publish: norv publish folder {}\n", scope.root.empty() ? "." : scope.root);
  else
    out += "Nothing was uploaded. To publish: norv publish push\n";
  return out;
}

// Reports the same manifest as plan_text, without its special case for an empty plan and without a
// `full` switch: source, size, hash and date are set for each page. The totals come from the same
// helpers, so both forms agree.
json::Value plan_json(const cfg::Config& config, const mf::PublishScope& scope, const mf::Manifest& m,
                      const WebLinks& links) {
  const std::string prefix = site_prefix(config.workspace);
  std::vector<json::Value> pages, assets;
  for (const auto& p : m.pages) {
    json::Value o = json::Value::object();
    o["description"] = p.meta.description;
    o["groups"] = json::value_array_from_strs(p.meta.groups);
    o["hash"] = p.meta.hash.to_hex();
    o["path"] = p.meta.path;
    o["size"] = p.meta.size;
    o["source"] = p.source;
    o["title"] = p.meta.title;
    o["updated_at"] = json::json_opt_string(p.meta.updated_at);
    o["url"] = site_url(prefix, p.meta.path);
    o["visibility"] = p.meta.visibility == service::Visibility::Group ? "group" : "public";
    pages.push_back(std::move(o));
  }
  for (const auto& a : m.assets) {
    json::Value o = json::Value::object();
    o["hash"] = a.meta.hash.to_hex();
    o["path"] = a.meta.path;
    o["size"] = a.meta.size;
    o["source"] = a.source;
    o["url"] = site_url(prefix, a.meta.path);
    assets.push_back(std::move(o));
  }
  json::Value v = json::Value::object();
  v["asset_count"] = uint64_t(m.assets.size());
  v["assets"] = json::value_array_from_values(assets);
  v["disclosures"] = disclosures_json(m.disclosures, prefix);
  v["excluded"] = excluded_json(m.excluded);
  v["gated_count"] = gated_count(m);
  v["links"] = web_links_json(links, m.pages, prefix);
  v["page_count"] = uint64_t(m.pages.size());
  v["pages"] = json::value_array_from_values(pages);
  v["scope"] = scope_to_value(scope);
  v["server"] = config.server;
  v["site_id"] = config.site_id.to_text();
  v["total_bytes"] = total_bytes(m);
  v["workspace"] = config.workspace;
  return v;
}

// Used by plan and push alike, so a plan shows what a push with the same arguments would start
// from. The catch-up with progress runs only without --json and when standard error, descriptor 2,
// is a terminal.
mf::Manifest compute_manifest(Vault& vault, const cfg::Config& config, const mf::PublishScope& scope,
                              const WebLinks& links, bool json) {
  try {
    // Stays empty when the config names no template. Loading sits inside the try so that a service
    // error from the template is converted in the same way as one from the manifest.
    std::optional<pages::theme::Theme> theme;
    if (config.template_name) theme = pages::theme::Theme::load(vault.root(), *config.template_name);
    // At a terminal the index catches up first with its progress line; the manifest's own
    // catch-up then finds nothing to do.
    if (!json && ::isatty(2)) reindex::whole_vault(vault, false, reindex::terminal_progress());
    return mf::compute_with_links(vault, scope, theme, config.site_meta(), links);
  } catch (const service::error::Error& e) {
    throw e.into_core("publish");
  }
}

// Stops after printing and never creates a service client. The `full` flag affects the text form
// only.
void plan(Vault& vault, const cfg::Config& config, const mf::PublishScope& scope, const WebLinks& links, bool full,
          bool json) {
  mf::Manifest m = compute_manifest(vault, config, scope, links, json);
  if (json) return output::print_json(plan_json(config, scope, m, links));
  output::write_stdout(plan_text(config, scope, m, full));
}

}  // namespace norv::cli::commands::publish
