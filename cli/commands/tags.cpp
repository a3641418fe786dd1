// The tags command: every tag of the vault with the number of notes carrying it, most used first.
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"

namespace norv::cli::commands {

// Takes the tag and count pairs from the index once and builds either output from them, keeping
// the index's order.
void run_tags(const app::Cli& cli, const app::TagsArgs&, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  auto tags = vault->index().tags();
  // A note carrying three tags adds three here, so this total can exceed the number of notes.
  int64_t uses = 0;
  for (const auto& t : tags) uses += t.second;

  if (cli.json) {
    json::Value list = json::Value::array();
    for (const auto& [tag, count] : tags) list.push_back({{"count", count}, {"tag", tag}});
    json::Value o = json::Value::object();
    o["tags"] = std::move(list);
    o["total_tags"] = tags.size();
    o["total_uses"] = uses;
    return output::print_json(o);
  }
  // Checked after the JSON branch, so an empty vault still gives JSON an empty list and zero
  // totals.
  if (tags.empty()) return output::print_line("no tags");
  // The widest count sets the column, so the padding below cannot go negative: with counts 120 and
  // 7, the 7 gets two spaces.
  size_t width = 0;
  for (const auto& t : tags) width = std::max(width, std::to_string(t.second).size());
  std::string text;
  for (const auto& [tag, count] : tags) {
    std::string n = std::to_string(count);
    text += std::string(width - n.size(), ' ') + n + "  #" + tag + "\n";
  }
  text += "\n" + std::to_string(tags.size()) + " tag" + (tags.size() == 1 ? "" : "s") + ", " + std::to_string(uses) +
          " use" + (uses == 1 ? "" : "s") + "\n";
  output::write_stdout(text);
}

}  // namespace norv::cli::commands
