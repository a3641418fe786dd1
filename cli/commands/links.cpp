// The links command: which notes link to a note, where its own links point, and which links in
// the vault (or in one note) point nowhere.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/listing.hpp"
#include "core/error.hpp"
#include "core/vault/path.hpp"
#include "core/vault/tree.hpp"

namespace norv::cli::commands {

namespace links {

using Resolved = std::pair<types::LinkRef, std::optional<std::string>>;

namespace {

// Opens the index, then either lists the vault's unresolved links or collects one note's backlinks
// and outgoing links. Both modes gather their data in full before output, because column widths
// depend on the longest first cell. Data for a section that was not asked for is never fetched.
// JSON and text are built from the same collected vectors, so they report the same links.
constexpr size_t kKindWidth = 5;

std::string kind_label(types::LinkKind k) { return output::pad_to_width(types::link_kind_name(k), kKindWidth); }

// If there is no widest entry the width is 0 and padding adds nothing.
size_t widest(const std::vector<std::string>& first_column) {
  return records::max_chars_width(first_column).value_or(0);
}

// The index yields pairs of source note and link target for the whole vault; a path narrows them
// by source only. The total is taken after that filter, so it counts what is listed.
void print_unresolved(Vault& vault, const app::LinksArgs& a, bool json) {
  auto pairs = vault.index().unresolved();
  if (a.path) {
    std::string path = vault::vault_relative_path(vault.root(), *a.path);
    std::vector<std::pair<std::string, std::string>> kept;
    // The source is compared before the pair is moved out, and pairs is replaced straight after
    // the loop, so its emptied entries are not read again.
    for (auto& p : pairs)
      if (p.first == path) kept.push_back(std::move(p));
    pairs = std::move(kept);
  }
  if (json) {
    json::Value o = json::Value::object();
    o["total"] = pairs.size();
    o["unresolved"] = records::link_pairs_json(pairs, std::nullopt);
    return output::print_json(o);
  }
  if (pairs.empty()) return output::print_line("no unresolved links");
  std::vector<std::string> sources;
  for (const auto& p : pairs) sources.push_back(p.first);
  size_t w = widest(sources);
  std::string text;
  for (const auto& [from, target] : pairs) text += output::pad_to_width(from, w) + "  -> " + target + "\n";
  text += "\n" + std::to_string(pairs.size()) + " unresolved link" + (pairs.size() == 1 ? "" : "s") + "\n";
  output::write_stdout(text);
}

std::string backlinks_text(const std::vector<records::Backlink>& bl) {
  std::string text = "backlinks (" + std::to_string(bl.size()) + ")\n";
  if (bl.empty()) return text + "  none\n";
  std::vector<std::string> froms;
  for (const auto& b : bl) froms.push_back(b.from);
  size_t w = widest(froms);
  for (const auto& b : bl) text += "  " + output::pad_to_width(b.from, w) + "  " + kind_label(b.kind) + "  " + b.context + "\n";
  return text;
}

std::string outgoing_text(const std::vector<Resolved>& out) {
  std::string text = "outgoing (" + std::to_string(out.size()) + ")\n";
  if (out.empty()) return text + "  none\n";
  std::vector<std::string> targets;
  for (const auto& [l, r] : out) targets.push_back(l.dst_path);
  size_t w = widest(targets);
  for (const auto& [l, resolved] : out) {
    std::string status;
    // A resolved link shows its real destination with the anchor added, such as "->
    // notes/plan.md#Goals". Without a destination, a link to the outside is told apart from one
    // that points nowhere in the vault.
    if (resolved) {
      status = "-> " + *resolved;
      if (l.anchor) status += "#" + *l.anchor;
    } else {
      status = records::is_external(l) ? "external" : "unresolved";
    }
    text += "  " + output::pad_to_width(l.dst_path, w) + "  " + kind_label(l.kind) + "  " + status + "\n";
  }
  return text;
}

}  // namespace
}  // namespace links

void run_links(const app::Cli& cli, const app::LinksArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  // Handled before the path check because this is the one mode in which the path may be left out.
  if (a.unresolved) return links::print_unresolved(*vault, a, cli.json);
  if (!a.path) throw Error::invalid("path", "a note path is required, or pass --unresolved to list the whole vault");
  std::string path = vault::vault_relative_path(vault->root(), *a.path);
  // Each section is shown if asked for or if the other was not. No flags, or both, give both
  // sections; --backlinks alone gives true here and false for outgoing.
  const bool show_back = a.backlinks || !a.outgoing;
  const bool show_out = a.outgoing || !a.backlinks;

  std::vector<records::Backlink> back;
  if (show_back)
    for (auto& b : vault->backlinks(path)) back.push_back(std::move(b));
  std::vector<links::Resolved> out;
  if (show_out)
    for (auto& l : vault::note_meta(*vault, path).links) {
      // Must come before the next line, which moves l away together with the kind and dst_path
      // used here. The note's own path is passed too, as the place the link starts from.
      auto resolved = vault->index().resolve_link(path, l.kind, l.dst_path);
      out.emplace_back(std::move(l), std::move(resolved));
    }

  if (cli.json) {
    json::Value o = json::Value::object();
    if (show_back) o["backlinks"] = records::backlinks_json(back);
    if (show_out) o["outgoing"] = records::link_json(out);
    o["path"] = path;
    return output::print_json(o);
  }
  std::string text;
  if (show_back) text += links::backlinks_text(back);
  if (show_back && show_out) text += "\n";
  if (show_out) text += links::outgoing_text(out);
  output::write_stdout(text);
}

}  // namespace norv::cli::commands
