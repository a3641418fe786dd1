// The shared-space registries under `.norv/users/<account>/spaces.json` (read only: another
// device or the desktop app writes them), where each entry is mounted in the vault, and the
// vault's mounts with the overlap rules that decide which of the current account's spaces run.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "sync/scope.hpp"

namespace norv::sync::space {

struct Entry {
  json::Uuid vault_id{};
  std::string prefix;
  std::string name;
  std::string role;
  std::optional<std::string> joined_at;
  std::optional<std::string> remote;
  bool operator==(const Entry&) const = default;
};

// An entry of the list that does not read: where it stands, what could be read of it, and why.
struct BadEntry {
  size_t index = 0;
  std::optional<json::Uuid> vault_id;
  std::optional<std::string> prefix;
  std::string reason;
};

std::string registry_path(const std::string& root, const std::string& account);
// An account's entries; empty when the file is missing. Core Io or StateUnreadable otherwise.
// With `bad`, an entry that does not read is put there instead of failing the whole list.
std::vector<Entry> read(const std::string& root, const std::string& account, std::vector<BadEntry>* bad = nullptr);

}  // namespace norv::sync::space

namespace norv::sync::scope {

// Where a registry prefix mounts a space; nothing for a place that is not acceptable.
std::optional<Mount> resolve(const std::string& root, const std::string& prefix);
// The vault path `path` has once mount `m` sits at `to`; nothing when it is not the mount's.
std::optional<std::string> moved(const Mount& m, const std::string& path, const std::string& to);

struct Mounted {
  space::Entry entry;
  Mount mount;
};

struct Mounts {
  std::vector<Mounted> mounted;
  std::vector<Mount> mounts;
  std::vector<std::pair<json::Uuid, std::string>> problems;

  // Every account's registry must read: skipping one would let the personal scope take in that
  // account's mounted folders. A single entry that does not read is reported and skipped; the
  // folder it names, when that much reads, stays out of the personal scope.
  static Mounts read(const std::string& root, const std::optional<std::string>& account);
  std::optional<Scope> personal_scope_holding(const std::optional<std::string>& user, const std::vector<Mount>& held) const {
    return scope::personal_scope_holding(mounts, user, held);
  }
};

}  // namespace norv::sync::scope
