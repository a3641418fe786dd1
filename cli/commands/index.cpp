// `norv index`: brings the index up to date with the files on disk (every file re-parsed with
// --rebuild), optionally compacts it, and reports the scan and the size of the cache.
#include <sys/stat.h>

#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/index/index.hpp"
#include "core/platform/fs.hpp"
#include "core/reindex/reindex.hpp"

namespace norv::cli::commands {

namespace {

// A file that is missing or cannot be stat'ed counts 0: the -wal and -shm files come and go.
uint64_t file_size(const std::string& path) {
  struct stat st;
  return platform::fs::status(path, st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

void run_index(const app::Cli& cli, const app::IndexArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  auto report =
      reindex::whole_vault(*vault, args.rebuild, cli.json ? reindex::Progress{} : reindex::terminal_progress(), true);
  auto& index = vault->index();
  if (args.maintain) index.maintain();
  const std::string& db = index.path();
  const uint64_t cache = file_size(db) + file_size(db + "-wal") + file_size(db + "-shm");
  // Only the statistics show the counts; without them the query would be most of a no-change run.
  auto [notes_i, md_bytes_i] = args.stats ? index.counts() : std::pair<int64_t, int64_t>{0, 0};
  const uint64_t notes = uint64_t(notes_i), md_bytes = uint64_t(md_bytes_i);
  const uint64_t per_note = notes == 0 ? 0 : cache / notes;

  if (cli.json) {
    json::Value v = json::Value::object();
    v["cache_bytes"] = cache;
    v["ms"] = report.ms;
    v["removed"] = report.removed;
    v["scanned"] = report.scanned;
    v["updated"] = report.updated;
    if (args.stats) {
      v["cache_bytes_per_note"] = per_note;
      v["markdown_bytes"] = md_bytes;
      v["notes"] = notes;
    }
    output::print_json(v);
    return;
  }
  // A file the index cannot hold is named, so that its absence from every listing is explained.
  std::string skipped;
  for (const auto& [path, why] : report.unreadable) skipped += "norv: cannot read " + path + ": " + why + "\n";
  if (!skipped.empty()) output::write_stderr(skipped);
  std::string out = "scanned " + std::to_string(report.scanned) + "  updated " + std::to_string(report.updated) +
                    "  removed " + std::to_string(report.removed) + "  in " + std::to_string(report.ms) + " ms\n";
  out += "cache   " + output::format_size(cache) + "\n";
  if (args.stats) {
    out += "notes   " + std::to_string(notes) + "\n";
    out += "markdown " + output::format_size(md_bytes) + "\n";
    out += "per note " + output::format_size(per_note) + " of cache\n";
  }
  output::write_stdout(out);
}

}  // namespace norv::cli::commands
