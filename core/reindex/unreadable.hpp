// Files of the vault that the index cannot hold because they cannot be opened for reading
// (permissions, for example). The whole-vault re-index leaves them out; the check names them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norv {
class Vault;
}

namespace norv::reindex {

// (vault path, the system's reason) in walk order; only `scope` when it is given.
std::vector<std::pair<std::string, std::string>> unreadable_files(const Vault& v,
                                                                  const std::optional<std::string>& scope);

}  // namespace norv::reindex
