// Containment of a vault path on disk: the lexical checks of vault paths cannot see a symlinked
// folder or file, so operations that read, create or move files look at what already exists.
#pragma once

#include <string>
#include <string_view>

namespace norv::vault {

// Refuses (NotInVault) a path whose deepest existing parent folder resolves outside `root`.
void check_parents_inside(const std::string& root, std::string_view vault_path);
// Refuses (NotInVault) a path that resolves outside `root`: the file itself when it exists (a
// symlinked file), else its deepest existing parent folder. Links that stay inside are fine.
void check_inside(const std::string& root, std::string_view vault_path);
// As check_inside, for a root resolved already (no link among its own parts, as a vault's root
// is once open): only the parts below the root are looked at, unless one of them is a link.
void check_inside_resolved_root(const std::string& root, std::string_view vault_path);
// Whether the path's parts are all names: none empty, "." or "..", and no NUL. Such a path
// below a resolved root, opened with no link on its way, is inside the root.
bool plain_parts(std::string_view vault_path);

}  // namespace norv::vault
