// Containment of a vault path on disk: the lexical checks of vault paths cannot see a symlinked
// folder, so operations that create or move files look at the folders that already exist.
#pragma once

#include <string>
#include <string_view>

namespace norv::vault {

// Refuses (NotInVault) a path whose deepest existing parent folder resolves outside `root`.
void check_parents_inside(const std::string& root, std::string_view vault_path);

}  // namespace norv::vault
