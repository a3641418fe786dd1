// Applying ops to a .canvas file and creating one, always in the canonical text and always
// under a content hash, so an agent that read a board cannot overwrite a change made since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canvas/edit/ops.hpp"

namespace norv {
class Vault;
}

namespace norv::canvas::file {

struct ApplyResult {
  std::string hash;
  std::vector<std::string> created, changed, deleted;
  uint64_t skipped = 0;
};

// Where a new board comes from: nothing (an empty board), a note's neighbourhood, or a glob.
struct Source {
  std::optional<std::string> from_note;
  std::optional<uint8_t> depth;
  std::optional<std::string> from_glob;
};

struct Created {
  std::string hash;
  std::vector<std::string> ids;  // nodes, then edges, in array order
};

ApplyResult apply(Vault& vault, std::string_view path, const std::vector<ops::Op>& ops,
                  const std::optional<std::string>& if_match, const std::optional<std::string>& agent, int64_t now_ms);
Created create(Vault& vault, std::string_view path, const Source& source, const std::optional<std::string>& if_match);

// The one road of an edit from every front end: refuses an empty list ({"canvas ops", "no ops
// given"}), stamps with `agent` at the current wall-clock time and calls apply.
ApplyResult apply_ops(Vault& vault, std::string_view path, const std::vector<ops::Op>& ops,
                      const std::optional<std::string>& if_match, const std::string& agent);
// NORV_AGENT when set to a text that is not blank (used untrimmed), else `fallback`.
std::string agent_name(std::string_view fallback);
// Milliseconds since the Unix epoch, 0 before it.
int64_t wall_clock_ms();

// The ".canvas" ending check (ASCII case ignored); Error::Invalid {path, "not a .canvas file"}.
void check_canvas_path(std::string_view path);

}  // namespace norv::canvas::file
