// Changes of vault entries that no note's record or re-index follows: a stale temporary of an
// interrupted write removed, a twin name set aside, a moved mount's folder renamed. Their callers
// re-index what they moved themselves. Through the folders held inside the vault, as every vault
// write, so a folder swapped for a link carries nothing out of it.
#pragma once

#include <string>

namespace norv::vault {

// Renames the entry at `abs_from` to `abs_to` (its folder made when missing); `replace` false:
// never over anything there. 0 or the errno value; a folder that leads out of the vault is
// Error::NotInVault.
int rename_entry(const std::string& abs_from, const std::string& abs_to, bool replace);
// Removes the file (or link) at `abs`; 0 or the errno value, the folder's errors as above.
int remove_entry(const std::string& abs);

}  // namespace norv::vault
