// Frontmatter repair for the health check: a block the YAML reader rejects is re-quoted line by
// line where a top-level value reads as YAML syntax, kept only when the block then parses; it
// never invents a value. Writes are guarded by the hash of the bytes the repair was planned from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {
class Vault;
}

namespace norv::check {

struct RequoteCandidate {
  std::string key, value, line_text;
  uint32_t line = 0;
};

struct LineChange {
  std::string before, after;
  uint32_t line = 0;
};

struct FmRepair {
  std::string path;
  std::vector<LineChange> changes;
  std::string text;
  std::string read_hash;  // hash of the bytes the repair was planned from
};

struct SkippedFile {
  std::string path, reason;
};

struct RepairResult {
  std::vector<FmRepair> repairs;
  std::vector<SkippedFile> skipped;
  uint64_t repaired = 0;
};

// Top-level `key: value` lines of the block whose unquoted value YAML would read as syntax.
std::vector<RequoteCandidate> requote_candidates(std::string_view text);
// The candidate lines as they read in the repaired text, where they changed.
std::vector<LineChange> line_changes(const std::vector<RequoteCandidate>& candidates, std::string_view repaired);
// Plans the repair of the one file `scope` or of every note the index holds as invalid; with
// `yes`, writes it. An edit made on disk since the read fails with Changed.
RepairResult repair_frontmatter(Vault& vault, const std::optional<std::string>& scope, bool yes);

}  // namespace norv::check
