// The check command's steps that tests reach directly: the frontmatter repair (re-quoting the
// unquoted scalar behind a block the YAML reader rejects) and the link fixes (retargeting an
// unresolved link at the one file its text names up to letter case).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/records/listing.hpp"
#include "core/types.hpp"

namespace norv {
class Vault;
}

namespace norv::cli::commands::check {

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

struct LinkFix {
  std::string path, from, to;
  uint32_t line = 0;
  uint64_t b_start = 0, b_end = 0;
};

std::map<std::string, uint64_t> count_by_code(const std::vector<types::Diagnostic>& ds);

std::vector<RequoteCandidate> requote_candidates(std::string_view text);
std::vector<LineChange> line_changes(const std::vector<RequoteCandidate>& candidates, std::string_view repaired);
RepairResult repair_frontmatter(Vault& vault, const std::optional<std::string>& scope, bool yes);
void print_repairs(const RepairResult& r, bool yes);

std::vector<LinkFix> propose_link_fixes(Vault& vault, const std::optional<std::string>& scope);
uint64_t apply_link_fixes(Vault& vault, const std::vector<LinkFix>& fixes);
void print_link_fixes(const std::vector<LinkFix>& fixes, bool yes, uint64_t applied);

}  // namespace norv::cli::commands::check
