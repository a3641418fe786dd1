// Conflicts the sync engine settled without asking: listing their records across every scope,
// and swapping a saved version back into its file's place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sync/state_records.hpp"

namespace norv {
class Vault;
}

namespace norv::sync::settled {

// Every scope's settled-conflict records, oldest first; throws sync::error::Error.
std::vector<state::ResolvedRecord> records(const std::string& root);

// Swaps the version saved at `saved` with the file it was saved for; returns that file's vault
// path. Throws sync::error::Error.
std::string restore(Vault& vault, std::string_view saved);

}  // namespace norv::sync::settled
