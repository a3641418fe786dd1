// Two names on disk for one vault path: a file system that keeps names' bytes as given can hold
// a name in NFC beside the same name in NFD (a note copied from a Mac beside this device's own).
// The vault reads one of them, so sync would carry only that one and the other would never reach
// another device. Each of the others is renamed to a name of its own, named as a conflict copy,
// and syncs from then on as a file (or folder) of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/names.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/entries.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/walk.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/within.hpp"
#include "sync/engine/apply.hpp"
#include "sync/engine/engine.hpp"

namespace norv::sync::engine {

namespace {

namespace fs = std::filesystem;

// Names tried for one renamed twin before it is left as it is.
constexpr int kTwinNames = 999;

bool exists(const std::string& abs) {
  struct stat sb{};
  return platform::fs::link_status(abs, sb) == 0;
}

struct Sweep {
  const std::string& root;
  const vault::Ignores& ignores;
  const std::string stamp;
  std::vector<SetAside> out;

  // `dir` is the folder on disk, `rel` its vault path ("" for the root).
  void folder(const std::string& dir, const std::string& rel) {
    std::vector<std::string> names;
    std::vector<std::string> folders;
    const platform::fs::DirListing listed = platform::fs::list_dir(dir);
    for (const auto& e : listed.entries) {
      std::string name = e.name;
      if (rel.empty() && name == ".norv") continue;
      struct stat st;
      if (e.type == DT_DIR || (e.type == DT_UNKNOWN && platform::fs::link_status(dir + "/" + name, st) == 0 && S_ISDIR(st.st_mode)))
        folders.push_back(name);
      names.push_back(std::move(name));
    }
    for (const auto& [form, group] : platform::names::same_nfc(names)) {
      const std::string path = rel.empty() ? form : rel + "/" + form;
      // The name the vault reads stays: the exact NFC bytes when one has them, else the first.
      const std::string& kept = std::find(group.begin(), group.end(), form) != group.end() ? form : group.front();
      for (const auto& name : group) {
        if (name == kept) continue;
        const bool is_folder = std::find(folders.begin(), folders.end(), name) != folders.end();
        if (ignores.is_ignored(is_folder ? path + "/x" : path)) continue;
        for (int n = 1; n <= kTwinNames; ++n) {
          const std::string leaf = apply::copy_name(form, stamp, n);
          const std::string to = dir + "/" + leaf;
          if (exists(to)) continue;
          int e;
          try {
            e = vault::rename_entry(dir + "/" + name, to, false);
          } catch (const norv::Error&) {
            break;  // its folder leads out of the vault now
          }
          if (e == EEXIST) continue;
          if (e) break;
          std::replace(folders.begin(), folders.end(), name, leaf);
          out.push_back({path, rel.empty() ? leaf : rel + "/" + leaf});
          break;
        }
      }
    }
    for (const auto& f : folders) {
      const std::string below = rel.empty() ? text::nfc(f) : rel + "/" + text::nfc(f);
      if (!ignores.is_ignored(below + "/x")) folder(dir + "/" + f, below);
    }
  }
};

}  // namespace

std::vector<SetAside> set_twins_aside(Vault& vault) {
  vault::WriteLock lock(vault.root());
  Sweep s{vault.root(), vault.ignores(), apply::copy_stamp(state::now_iso()), {}};
  s.folder(vault.root(), "");
  return std::move(s.out);
}

}  // namespace norv::sync::engine
