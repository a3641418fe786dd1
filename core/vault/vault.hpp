// The open vault: the one object through which commands, the MCP server, the watcher and the
// sync engines reach the vault's files, configuration, index and property schema. Opening a
// folder that has never been a vault initialises it, so "open" and "init" are one operation.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/fm/schema.hpp"
#include "core/index/index.hpp"
#include "core/scan.hpp"
#include "core/vault/config.hpp"

namespace norv {

class Vault {
 public:
  // Opens (and when needed initialises) the vault at `root`; the index file defaults to
  // `.norv/cache.sqlite3` under the canonical root.
  static std::shared_ptr<Vault> open_with(const std::string& root, const std::optional<std::string>& index_path = {});

  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  const std::string& root() const { return root_; }
  const VaultConfig& config() const { return config_; }
  index::Index& index() const { return *index_; }
  const fm::schema::PropertySchema& schema() const { return schema_; }
  const scan::Ignores& ignores() const { return ignores_; }

  std::string abs_path(std::string_view vault_path) const;
  std::string read(std::string_view vault_path) const;
  std::string read_to_string(std::string_view vault_path) const;

  // The handle's own recent writes (vault path -> content hash), for recognising echoes.
  void remember_write(std::string_view vault_path, std::string_view hash);
  // True when (path, hash) is a recorded own write; the entry is consumed. Any other hash for the
  // path drops the entry, so a later outside edit that restores the same bytes is not skipped.
  bool take_own_write(std::string_view vault_path, std::string_view hash);

 private:
  Vault() = default;
  std::string root_;
  VaultConfig config_;
  std::unique_ptr<index::Index> index_;
  fm::schema::PropertySchema schema_;
  scan::Ignores ignores_;
  mutable std::mutex last_written_mu_;
  std::unordered_map<std::string, std::string> last_written_;
};

namespace vault {
extern const std::string_view kGitignoreSeed;
// The required .gitignore entries the text lacks, in their fixed order.
std::vector<std::string> missing_gitignore_entries(std::string_view text);
}  // namespace vault

}  // namespace norv
