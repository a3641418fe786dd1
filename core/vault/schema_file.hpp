// The vault's property schema file, `.norv/properties.yaml`: seeded when missing and changed by
// a declaration only through the vault's writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/fm/schema.hpp"

namespace norv {
class Vault;
}

namespace norv::vault {

// The schema of the vault at `root`; a missing file is seeded first (never one that exists but
// cannot be read: that is an error). Another norv process that seeded it meanwhile wins.
fm::schema::PropertySchema load_schema(const std::string& root);

// Declares a property by splicing the file, read and replaced under the write lock; refusals
// leave it unchanged, read and write failures throw. `dry_run`: only the outcome, nothing written.
fm::schema::DeclareOutcome declare_property(Vault& vault, std::string_view name, types::PropType type,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& completed, bool dry_run);

}  // namespace norv::vault
