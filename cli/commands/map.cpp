// `norv map`: the vault map's digest, printed as the block it would store or, with --write, kept
// as the marked block of AGENTS.md (or FILE) beside the whole map in .norv/map.json.
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/records/map.hpp"
#include "core/error.hpp"
#include "core/json/write.hpp"
#include "core/map/block.hpp"
#include "core/map/digest.hpp"
#include "core/map/gather.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands {

void run_map(const app::Cli& cli, const app::MapArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  // A FILE outside the vault fails before anything is read, with or without --write.
  std::string file = vault::vault_relative_path(vault->root(), args.file);
  // A target that may not be written is refused before either file is.
  if (args.write) {
    vault::refuse_not_writable(*vault, file);
    map::check_writable_target(*vault, file);
  }
  // The target itself is left out of the map, so writing the block does not change the next map.
  map::VaultMap m = map::collect_map(
      *vault,
      [](std::string_view path) {
        output::write_stderr("norv: cached frontmatter for " + std::string(path) + " is unreadable; skipped in map\n");
      },
      file);
  std::string digest = map::render_map_digest(m);

  if (!args.write) {
    if (cli.json) return records::print_map_result({file, false, std::nullopt, std::nullopt, digest, std::move(m)});
    return output::write_stdout(map::block_text(digest) + "\n");
  }

  std::string json_text;
  try {
    json_text = map::map_json_text(m);
  } catch (const json::WriteError& e) {
    throw Error::invalid(map::kFullMapPath, std::string("cannot serialize the map: ") + e.what());
  }
  bool full_written = map::write_full_map(*vault, json_text);
  map::BlockWrite b = map::write_block(*vault, file, digest, args.if_match);

  if (cli.json) {
    std::optional<std::string> full = full_written ? std::optional<std::string>(map::kFullMapPath) : std::nullopt;
    return records::print_map_result({file, b.written, b.hash, full, digest, std::move(m)});
  }
  std::string text;
  if (b.written) {
    // In two appends: GCC 12 reports a false array-bounds fault for a leading std::string temporary here.
    text += b.updated ? "updated" : "created";
    text += " the norv:map block in " + file + " (" + std::to_string(m.notes) + " notes, " +
            std::to_string(m.folders.size()) + " folders, " + std::to_string(m.properties.size()) + " properties, " +
            std::to_string(m.tags.size()) + " tags, " + std::to_string(map::view_count(m)) + " base views)\n";
    text += "hash " + *b.hash + "\n";
  } else {
    text += file + " already up to date\n";
  }
  text += map::full_map_line(full_written, json_text.size()) + "\n";
  output::write_stdout(text);
}

}  // namespace norv::cli::commands
