// The tree command: the vault's folders and files as an indented tree with file counts and
// sizes, or as nested JSON; from a subfolder, of one kind, folders only, or down to a depth.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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

namespace tree {

using Nodes = std::vector<vault::TreeNode>;
using Totals = vault::tree::Totals;
using FolderTotals = std::unordered_map<std::string, Totals>;

// Long folders are cut here so a huge attachment folder cannot flood the terminal.
constexpr size_t kPerLevel = 200;

namespace {
std::string files_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }
}  // namespace

void render(const Nodes& nodes, size_t level, const FolderTotals& folders, std::string& out) {
  const std::string indent(2 * level, ' ');
  size_t shown = 0;
  for (const auto& n : nodes) {
    if (shown == kPerLevel) {
      out += indent + "\u2026 " + std::to_string(nodes.size() - shown) + " more\n";
      return;
    }
    ++shown;
    if (n.is_dir) {
      auto it = folders.find(n.path);
      Totals t = it == folders.end() ? Totals{} : it->second;
      out += indent + n.name + "/  " + files_text(t.files) + ", " + output::format_size(t.bytes) + "\n";
      render(n.children, level + 1, folders, out);
    } else {
      out += indent + n.name + "  " + output::format_size(static_cast<uint64_t>(std::max<int64_t>(n.size, 0))) + "\n";
    }
  }
}

}  // namespace tree

void run_tree(const app::Cli& cli, const app::TreeArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  std::optional<types::Kind> kind;
  if (a.kind) {
    kind = types::kind_parse_str(*a.kind);
    if (!kind)
      throw Error::invalid("kind", "unknown kind `" + *a.kind +
                                       "`; expected md, html, table, base, sheet, workbook, canvas or asset");
  }
  std::string label = ".";
  if (a.path) label = vault::vault_relative_path(vault->root(), *a.path);
  // A subfolder's rows only; its totals need every level below it, so the depth cuts later.
  tree::Nodes nodes = vault->tree(a.path ? std::string_view(label) : std::string_view(), std::nullopt);
  if (a.path) {
    auto sub = vault::tree::subtree(nodes, label);
    if (!sub) throw Error::no_such_file(label);
    nodes = std::move(*sub);
  }
  if (kind) nodes = vault::tree::filter_kind(nodes, *kind);

  tree::FolderTotals folders;
  tree::Totals total = vault::tree::totals(nodes, folders);
  uint64_t dirs = vault::tree::count_dirs(nodes);

  if (a.dirs_only) vault::tree::dirs_only(nodes);
  if (a.depth) vault::tree::prune_depth(nodes, *a.depth);

  if (cli.json) return output::print_record([&](json::PrettyWriter& w) { records::tree_node_to_pretty(w, nodes); });

  std::string text = label + "\n";
  tree::render(nodes, 1, folders, text);
  text += "\n" + std::to_string(dirs) + (dirs == 1 ? " directory, " : " directories, ") + tree::files_text(total.files) +
          ", " + output::format_size(total.bytes) + "\n";
  output::write_stdout(text);
}

}  // namespace norv::cli::commands
