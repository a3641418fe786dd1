// Link fixes for the health check: an unresolved link whose text names exactly one file up to
// letter case is retargeted at the shortest text that resolves to that file; only the target
// inside the link's range changes. Writes are guarded by the hash of the bytes read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norv {
class Vault;
}

namespace norv::check {

struct LinkFix {
  std::string path, from, to;
  uint32_t line = 0;
  uint64_t b_start = 0, b_end = 0;
};

// Proposals for the vault or the one file `scope`, in the order of the unresolved links.
std::vector<LinkFix> propose_link_fixes(Vault& vault, const std::optional<std::string>& scope);
// Applies the fixes whose range still holds their `from` text; returns how many were applied.
// An edit made on disk since the read fails with Changed.
uint64_t apply_link_fixes(Vault& vault, const std::vector<LinkFix>& fixes);

}  // namespace norv::check
