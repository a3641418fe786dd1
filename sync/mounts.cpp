// The shared-space registries read, where each entry is mounted, and the overlap rules over the
// vault's mounts that decide which of the account's spaces run.
#include "sync/mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/json/read.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/types/kind.hpp"
#include "core/write/read.hpp"
#include "sync/error.hpp"
#include "sync/state_records.hpp"

namespace norv::sync {

namespace fs = std::filesystem;
using json::Content;
using json::JsonReadError;

namespace space {

namespace {

// fields hands each known member to the callback with its position in the name list, so the case
// numbers must follow the order of that list. Adding or moving a name means renumbering the switch
// and the require call below.
Entry entry(const Content& c) {
  Entry e;
  auto f = state::read::fields(c, "struct Entry", {"vault_id", "prefix", "name", "role", "joined_at", "remote"},
                               [&](size_t i, const Content& v) {
                                 switch (i) {
                                   case 0: e.vault_id = state::read::uuid(v); break;
                                   case 1: e.prefix = state::read::text(v); break;
                                   case 2: e.name = state::read::text(v); break;
                                   case 3: e.role = state::read::text(v); break;
                                   case 4: e.joined_at = state::read::opt_text(v); break;
                                   case 5: e.remote = state::read::opt_text(v); break;
                                 }
                               });
  // Only vault_id and prefix must be present. A missing name or role stays an empty string, and a
  // missing joined_at or remote stays nullopt.
  f.require({0, 1});
  return e;
}

// What can be read of an entry that does not read as a whole.
BadEntry salvage(const Content& c, size_t index, std::string reason) {
  BadEntry b;
  b.index = index;
  b.reason = std::move(reason);
  // Something other than an object yields just its index and the reason.
  if (!c.is_object()) return b;
  // The try sits inside the loop so that an unreadable vault_id does not cost the prefix, which
  // the caller needs to keep that folder out of the personal scope. When a key is repeated, the
  // first value that reads wins.
  for (const auto& [k, v] : c.members) {
    try {
      if (k == "vault_id" && !b.vault_id) b.vault_id = state::read::uuid(v);
      if (k == "prefix" && !b.prefix) b.prefix = state::read::text(v);
    } catch (const JsonReadError&) {
    }
  }
  return b;
}

}  // namespace

std::string registry_path(const std::string& root, const std::string& account) {
  return (fs::path(root) / ".norv" / "users" / account / "spaces.json").string();
}

std::vector<Entry> read(const std::string& root, const std::string& account, std::vector<BadEntry>* bad) {
  std::string path = registry_path(root, account);
  norv::write::FileBytes in = norv::write::read_whole(path);
  // Only a missing file means an account without spaces. Any other failure to open throws, so it
  // cannot pass for an empty list.
  if (!in.opened) {
    if (in.err == ENOENT) return {};
    throw error::Error(norv::error::Error::io_errno(path, in.err));
  }
  std::string text = std::move(in.bytes);
  // The file opened but could not be read to its end; a partial text must not reach the parser.
  // This is reported as EIO whatever in.err holds.
  if (in.err) throw error::Error(norv::error::Error::io_errno(path, EIO));
  if (!text::valid_utf8(text))
    throw error::Error(norv::error::Error::io(path, std::string_view("the file is not valid UTF-8 text")));
  uint32_t version = 0;
  std::vector<Entry> spaces;
  try {
    Content c = json::parse_content(text);
    auto f = state::read::fields(c, "struct Registry", {"version", "spaces"}, [&](size_t i, const Content& v) {
      if (i == 0) {
        version = state::read::u32(v);
        return;
      }
      if (!v.is_array()) throw JsonReadError("invalid type: " + json::describe(v) + ", expected a sequence");
      for (size_t k = 0; k < v.items.size(); ++k) {
        // Without `bad`, the first JsonReadError leaves the loop for the outer catch and the whole
        // file fails as StateUnreadable.
        if (!bad) {
          spaces.push_back(entry(v.items[k]));
          continue;
        }
        // With `bad`, the error stops at this one entry and the loop goes on, so the order of the
        // good entries is kept. The index recorded counts from 0 and includes the bad entries.
        try {
          spaces.push_back(entry(v.items[k]));
        } catch (const JsonReadError& e) {
          bad->push_back(salvage(v.items[k], k, e.what()));
        }
      }
    });
    // Only the version is demanded; a registry without "spaces" reads as an empty list.
    state::require_in(text, f, {0});
  } catch (const JsonReadError& e) {
    throw error::Error::state_unreadable(path, e.what());
  }
  if (version != 1)
    throw error::Error::state_unreadable(path, "version " + std::to_string(version) + ", this build reads version 1");
  return spaces;
}

}  // namespace space

namespace scope {

namespace {

std::string last_segment(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// True when both cannot run together: the same space twice, the same place twice, or one place
// inside the other. An empty path is the vault root, which overlaps everything. A note holds
// nothing below it, so containment counts only when the outer mount is a folder.
bool overlaps(const Mounted& a, const space::Entry& e, const Mount& m) {
  if (a.entry.vault_id == e.vault_id) return true;
  if (a.mount.path.empty() || m.path.empty() || a.mount.path == m.path) return true;
  if (!a.mount.note && below(m.path, a.mount.path)) return true;
  return !m.note && below(a.mount.path, m.path);
}

}  // namespace

// Surrounding whitespace and trailing slashes are dropped, so " Team/Plans/ " gives "Team/Plans".
// An empty prefix or one of slashes alone means the vault root, and that is settled before the
// leading slash test, which refuses "/Team".
std::optional<Mount> resolve(const std::string& root, const std::string& prefix) {
  std::string t(text::trim_unicode_ws(prefix));
  size_t a = t.find_first_not_of('/');
  if (a == std::string::npos) return Mount{};
  size_t b = t.find_last_not_of('/');
  std::string p = t.substr(a, b - a + 1);
  if (t[0] == '/' || p.find('\\') != std::string::npos) return std::nullopt;
  fs::path abs(root);
  size_t start = 0;
  bool first = true;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    std::string seg = p.substr(start, slash - start);
    // An empty segment refuses "Team//Plans", and the dot segments would let the path name another
    // place than it spells. ".norv" is refused only as the first segment, where the program keeps
    // its own state.
    if (seg.empty() || seg == "." || seg == ".." || (first && seg == ".norv")) return std::nullopt;
    abs /= seg;
    first = false;
    start = slash + 1;
  }
  Mount m;
  m.path = p;
  struct stat st;
  // What stands on disk decides: a regular file is a note, anything else a folder. If the status
  // cannot be had, for instance because nothing is there yet, the kind told by the path decides.
  if (platform::fs::status(abs, st) == 0) m.note = S_ISREG(st.st_mode);
  else m.note = types::kind_from_path(p) != types::Kind::Asset;
  return m;
}

// With the mount at "Team" and `to` "Work/Team", "Team/a.md" becomes "Work/Team/a.md". A mount at
// the vault root cannot be moved.
std::optional<std::string> moved(const Mount& m, const std::string& path, const std::string& to) {
  if (to.empty() || m.path.empty()) return std::nullopt;
  if (path == m.path) return to;
  if (!m.note && below(path, m.path)) return to + "/" + path.substr(m.path.size() + 1);
  return std::nullopt;
}

// `mounts` gathers the places of all accounts listed, while `mounted` and `problems` concern the
// current account alone. Without an account, just `mounts` is filled. An error thrown by
// space::read ends the whole call.
Mounts Mounts::read(const std::string& root, const std::optional<std::string>& account) {
  Mounts out;
  std::vector<std::string> names;
  const std::string users = (fs::path(root) / ".norv" / "users").string();
  const norv::platform::fs::DirListing listed = norv::platform::fs::list_dir(users);
  for (const auto& [name, type] : listed.entries) {
    struct stat st;
    // A stray file here must be passed over: opening spaces.json below it would fail with ENOTDIR,
    // which space::read throws.
    if (norv::platform::fs::link_status(users + "/" + name, st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (text::valid_utf8(name)) names.push_back(name);
  }
  // Directory order is unspecified; sorting keeps the order of `mounts` the same from run to run.
  std::sort(names.begin(), names.end());
  for (const auto& u : names) {
    bool current = account && *account == u;
    std::vector<space::BadEntry> bad;
    std::vector<space::Entry> entries = space::read(root, u, &bad);
    for (const auto& b : bad) {
      if (b.prefix)
        if (auto m = resolve(root, *b.prefix); m && std::find(out.mounts.begin(), out.mounts.end(), *m) == out.mounts.end())
          out.mounts.push_back(*m);
      if (current)
        out.problems.emplace_back(b.vault_id.value_or(json::Uuid{}), "entry " + std::to_string(b.index + 1) + " of .norv/users/" + u +
                                                                          "/spaces.json does not read: " + b.reason);
    }
    for (auto& e : entries) {
      auto m = resolve(root, e.prefix);
      if (!m) {
        if (current) out.problems.emplace_back(e.vault_id, "`" + e.prefix + "` is not a folder or note in this vault");
        continue;
      }
      // The remote name is kept only for a note whose name there differs from its local one. A
      // note at "Notes/plan.md" with remote "roadmap.md" keeps it; with "plan.md" there is nothing
      // to keep. This comes before the copies into `mounts` and `mounted`, so both carry it.
      if (m->note && e.remote && !e.remote->empty() && e.remote->find('/') == std::string::npos &&
          *e.remote != last_segment(m->path))
        m->remote = e.remote;
      // Added before the overlap test, so a mount that will not run still counts for the personal
      // scope.
      if (std::find(out.mounts.begin(), out.mounts.end(), *m) == out.mounts.end()) out.mounts.push_back(*m);
      if (!current) continue;
      // Only mounts already accepted are compared, so the earlier entry wins and a rejected one
      // blocks nobody. The pointer stays valid because `mounted` grows only when there is no
      // clash.
      const Mounted* clash = nullptr;
      for (const auto& a : out.mounted)
        if (overlaps(a, e, *m)) {
          clash = &a;
          break;
        }
      if (clash) {
        out.problems.emplace_back(e.vault_id, "`" + m->path + "` overlaps the mount of \u201c" + clash->entry.name +
                                                  "\u201d at `" + clash->mount.path + "`");
        continue;
      }
      // The entry is moved from here, so anything that reads `e` must come before this.
      out.mounted.push_back(Mounted{std::move(e), *m});
    }
  }
  return out;
}

}  // namespace scope
}  // namespace norv::sync
