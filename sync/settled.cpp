// The swap keeps both versions on disk at every moment: the current version goes to a file beside
// the saved copy before the file is overwritten, and only then replaces the saved copy.
#include "sync/settled.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/own.hpp"
#include "core/vault/vault.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "core/write/read.hpp"
#include "core/write/within.hpp"
#include "sync/config.hpp"
#include "sync/error.hpp"
#include "sync/state.hpp"

namespace norv::sync::settled {

namespace fs = std::filesystem;

// Lists the settled conflicts of the personal vault and its spaces, and swaps a saved version back
// into place. `restore` accepts only a path that some record names as its saved copy, and takes
// the file to replace from that record. The version being replaced is first written to a temporary
// file, which takes over the saved copy's name once the write has succeeded, so a second restore
// swaps the two back.
std::vector<state::ResolvedRecord> records(const std::string& root) {
  std::vector<state::ResolvedRecord> out = state::State::load_space(root, std::nullopt).resolved;
  const platform::fs::DirListing spaces = platform::fs::list_dir((fs::path(config::sync_dir(root)) / "spaces").string());
  for (const auto& [name, type] : spaces.entries) {
    auto id = state::parse_uuid(name);
    if (!id) continue;
    struct stat st {};
    // A space folder without a state file is passed over and not loaded.
    if (platform::fs::status((fs::path(state::space_dir(root, *id)) / "state.json"), st) != 0) continue;
    auto space = state::State::load_space(root, *id);
    out.insert(out.end(), space.resolved.begin(), space.resolved.end());
  }
  // Compares `at` as text. Equal times keep the order of collection, with the personal vault's
  // records first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return out;
}

namespace {

// Refuses a `..` part anywhere, but a name that merely contains two dots, such as `a..b`, passes.
bool is_saved_path(std::string_view s) {
  if (s.substr(0, 16) != ".norv/conflicts/") return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string restore(Vault& vault, std::string_view saved) {
  std::string s(saved);
  // Backslashes become slashes first, since both the prefix check and the lookup among the records
  // compare text exactly.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!is_saved_path(s)) throw error::Error(Error::invalid("sync", fmt::format("not a saved version: {}", s)));
  auto all = records(vault.root());
  auto rec = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.saved == s; });
  if (rec == all.end())
    throw error::Error(Error::invalid("sync", fmt::format("no settled conflict saved at {}", s)));
  try {
    vault::check_inside(vault.root(), s);
    const std::string saved_abs = vault.abs_path(s);
    auto copy = write::read_whole(saved_abs);
    if (copy.err) throw copy.regular ? Error::io_errno(saved_abs, copy.err) : write::read_failure(saved_abs, copy);

    std::string current, expected;
    try {
      current = vault.read(rec->path);
      expected = write::hash_bytes(current);
    } catch (const Error& e) {
      // Only a missing file may pass, leaving `current` and `expected` empty; another read error
      // ends the restore before anything is written.
      if (e.kind() != norv::error::Kind::NoSuchFile) throw;
    }

    // The current version is held on disk beside the saved copy before the file is replaced.
    fs::path target(saved_abs);
    // The holding file sits in the saved copy's own folder, so the later rename stays within one
    // directory. The process id and random bits keep its name from meeting another one.
    std::random_device rd;
    const std::string hold =
        (target.parent_path() / write::temp_name(target.filename().string(), ::getpid(), (uint64_t(rd()) << 32) | rd()))
            .string();
    vault::own::write(hold, current);
    try {
      vault.write(rec->path, copy.bytes, expected);
    } catch (...) {
      platform::fs::remove_file(hold);
      throw;
    }
    // If this rename fails, the holding file is left in place, because it now has the only copy of
    // the replaced version.
    if (int e = vault::own::rename(hold, saved_abs, true)) throw Error::io_errno(saved_abs, e);
    write::sync_dir(target.parent_path().string());
    return rec->path;
  } catch (const Error& e) {
    throw error::Error(e);
  }
}

}  // namespace norv::sync::settled
