// Following a shared space whose mount moved: its files moved on disk, the paths of its state
// rewritten and the new mount recorded, or everything left as it is and the reason said.
#include "sync/relocate.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/entries.hpp"
#include "core/vault/inside.hpp"
#include "core/write/within.hpp"
#include "sync/error.hpp"
#include "sync/state.hpp"

namespace norv::sync::space {

namespace fs = std::filesystem;
using scope::Mount;
using R = Relocation::Kind;

namespace {

// Brings a space's files and saved state in line with its new mount path. `relocate` compares the
// recorded mount with the present one, refuses the cases it cannot settle, renames on disk where
// needed, then rewrites the paths in the loaded state and saves it last. `relocate_all` runs this
// for each mounted space, turns errors into blocked results and collects the old locations that
// still hold files.
fs::path abs_of(const std::string& root, const std::string& vault_path) {
  fs::path p(root);
  size_t start = 0;
  while (start <= vault_path.size()) {
    size_t slash = vault_path.find('/', start);
    if (slash == std::string::npos) slash = vault_path.size();
    // Empty parts are skipped, so `a//b/` becomes `a/b` under the root. Joining a path with a
    // leading slash in one piece would discard the root.
    if (slash > start) p /= vault_path.substr(start, slash - start);
    start = slash + 1;
  }
  return p;
}

// Works in three passes because a new key can equal an old one that has not moved yet, when the
// two mounts overlap. Taking the moving entries out first keeps them from overwriting each other.
// An entry already at a new key is replaced. Returns how many keys moved.
template <class V>
size_t rekey(std::map<std::string, V>& m, const Mount& old, const std::string& to) {
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& [k, v] : m)
    if (auto n = scope::moved(old, k, to)) moves.emplace_back(k, *n);
  std::vector<std::pair<std::string, V>> taken;
  for (const auto& [k, n] : moves) {
    taken.emplace_back(n, std::move(m.at(k)));
    m.erase(k);
  }
  for (auto& [n, v] : taken) m.insert_or_assign(n, std::move(v));
  return moves.size();
}

void remap(std::string& path, const Mount& old, const std::string& to) {
  if (auto n = scope::moved(old, path, to)) path = *n;
}

}  // namespace

Relocation relocate(const std::string& root, const scope::Mounted& space) {
  const std::string& to = space.mount.path;
  fs::path file = fs::path(state::space_dir(root, space.entry.vault_id)) / "state.json";
  struct stat st;
  if (platform::fs::status(file, st) != 0) return {};
  state::State s = state::State::load_space(root, space.entry.vault_id);
  // A state without a recorded mount, or one already at the new path, needs nothing and counts as
  // unchanged.
  if (!s.mount || *s.mount == to) return {};
  const std::string from = *s.mount;
  if (from.empty() || to.empty()) return {R::Blocked, from, "a shared vault root is not a folder that can move"};
  // Registries arrive through sync: a destination through a linked folder would move the
  // space's files out of the vault.
  try {
    vault::check_parents_inside(root, to);
  } catch (const norv::error::Error&) {
    return {R::Blocked, from, "`" + to + "` leads outside the vault through a linked folder"};
  }
  Mount old{from, std::nullopt, space.mount.note};
  fs::path a = abs_of(root, from), b = abs_of(root, to);
  struct stat sa, sb;
  // Looks at the links themselves, so a symbolic link whose target is gone still counts as
  // present.
  bool has_from = platform::fs::link_status(a, sa) == 0, has_to = platform::fs::link_status(b, sb) == 0;
  bool move = false;
  if (has_from && !has_to) move = true;
  else if (has_from && has_to) {
    // Both names lead to the same entry, as when only letter case changes on a case-insensitive
    // file system. The rename still has to happen, and must be allowed to land on an existing
    // name.
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) move = true;
    else
      return {R::Blocked, from,
              "it is mounted at `" + to + "` now, but `" + from + "`, where its files were, and `" + to +
                  "` both exist on this device: move or rename the one that is not the shared folder"};
  }
  // The disk comes before the state. If saving fails after the rename, the next run finds the old
  // path gone and the new one there, skips the move and rewrites the state.
  if (move) {
    // Through the folders held inside the vault (the destination's made when missing).
    try {
      if (int e = norv::vault::rename_entry(a.string(), b.string(), has_to))
        throw norv::error::Error::io_errno(a.string(), e);
    } catch (const norv::error::Error& e) {
      throw error::Error(e);
    }
  }
  size_t renamed = rekey(s.paths, old, to);
  // `rekey` changes the keys only, so each record's own copy of its path is set again from its
  // key.
  for (auto& [k, p] : s.paths) p.path = k;
  rekey(s.reserved, old, to);
  rekey(s.blocked, old, to);
  for (auto& c : s.conflicts) {
    remap(c.path, old, to);
    remap(c.sidecar, old, to);
  }
  if (s.pending) {
    for (auto& o : s.pending->outcomes) remap(o.path, old, to);
    for (auto& src : s.pending->sources) remap(src.path, old, to);
  }
  if (renamed) s.reindex_ids();
  s.mount = to;
  s.save(root);
  state::emit("relocated a moved mount", {{"space", json::uuid_text(space.entry.vault_id)},
                                          {"from", from},
                                          {"to", to},
                                          {"renamed", std::to_string(renamed)},
                                          {"moved", move ? "true" : "false"}});
  return {move ? R::Moved : R::Renamed, from, ""};
}

Relocations relocate_all(const scope::Mounts& mounts, const std::string& root) {
  Relocations out;
  for (const auto& m : mounts.mounted) {
    Relocation r;
    try {
      r = relocate(root, m);
    } catch (const error::Error& e) {
      r = {R::Blocked, "", e.message()};
    } catch (const norv::error::Error& e) {
      r = {R::Blocked, "", e.what()};
    }
    if (r.kind == R::Unchanged) continue;
    // The old location is held only when the refusal names it; a space that failed with an error
    // has an empty `from` and adds nothing to `held`.
    if (r.kind == R::Blocked && !r.from.empty()) out.held.push_back(Mount{r.from, std::nullopt, m.mount.note});
    out.relocations.emplace_back(m.entry.vault_id, std::move(r));
  }
  return out;
}

}  // namespace norv::sync::space
