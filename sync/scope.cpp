// Sync scopes: the vault paths of the personal vault or of a shared space's mount mapped to the paths
// its files have on the server, and back.
#include "sync/scope.hpp"

namespace norv::sync::scope {

namespace {

// Translates paths between the vault and the server for one scope. `Scope::space` and
// `personal_scope_holding` choose the kind and fill the fields that kind uses; `to_remote` and
// `to_local` then switch on it and return nothing for a path outside the scope. Exclusions are
// matched against the server-side path in both directions, while holes are cut from a whole-vault
// scope by vault path.
bool in_hole(const std::vector<Mount>& holes, std::string_view p, bool& all_out) {
  for (const auto& h : holes) {
    if (h.path.empty()) {
      all_out = true;
      return true;
    }
    if (p == h.path || (!h.note && below(p, h.path))) return true;
  }
  return false;
}

bool is_excluded(const std::vector<std::string>& excluded, std::string_view p) {
  for (const auto& e : excluded)
    if (p == e || below(p, e)) return true;
  return false;
}

}  // namespace

// The slash test keeps siblings apart: `team/a` is below `team`, but `teams/a` and `team` itself
// are not.
bool below(std::string_view q, std::string_view p) {
  return q.size() > p.size() && q.substr(0, p.size()) == p && q[p.size()] == '/';
}

Scope Scope::space(const Mount& m) {
  Scope s;
  s.is_space = true;
  if (m.path.empty()) {
    s.kind = Kind::Whole;
    s.excluded = {".norv/users"};
  } else if (m.note) {
    s.kind = Kind::Note;
    s.local = m.path;
    auto slash = m.path.rfind('/');
    // An explicit remote name wins; otherwise the last path part is used, so `notes/plan.md`
    // becomes `plan.md`.
    s.remote = m.remote ? *m.remote : slash == std::string::npos ? m.path : m.path.substr(slash + 1);
    s.excluded = {".norv"};
  } else {
    s.kind = Kind::Folder;
    s.prefix = m.path;
    s.excluded = {".norv"};
  }
  return s;
}

std::optional<std::string> Scope::to_remote(std::string_view p) const {
  std::string cand;
  switch (kind) {
    case Kind::Whole: {
      bool all = false;
      if (in_hole(holes, p, all)) return std::nullopt;
      cand = p;
      break;
    }
    case Kind::Subtree:
      if (!below(p, prefix)) return std::nullopt;
      cand = p;
      break;
    case Kind::Folder:
      if (!below(p, prefix)) return std::nullopt;
      // Drops the prefix and its slash: with prefix `team`, `team/a.md` becomes `a.md`. `to_local`
      // puts them back.
      cand = p.substr(prefix.size() + 1);
      break;
    case Kind::Note:
      if (p != local) return std::nullopt;
      cand = remote;
      break;
  }
  if (is_excluded(excluded, cand)) return std::nullopt;
  return cand;
}

std::optional<std::string> Scope::to_local(std::string_view p) const {
  if (p.empty() || is_excluded(excluded, p)) return std::nullopt;
  switch (kind) {
    case Kind::Whole: {
      bool all = false;
      if (in_hole(holes, p, all)) return std::nullopt;
      return std::string(p);
    }
    case Kind::Subtree:
      if (!below(p, prefix)) return std::nullopt;
      return std::string(p);
    case Kind::Folder:
      return prefix + "/" + std::string(p);
    case Kind::Note:
      if (p != remote) return std::nullopt;
      return local;
  }
  return std::nullopt;
}

std::optional<Scope> personal_scope_holding(const std::vector<Mount>& all, const std::optional<std::string>& user,
                                            const std::vector<Mount>& held) {
  std::vector<Mount> holes = all;
  for (const auto& h : held) {
    bool listed = false;
    for (const auto& m : all) listed = listed || m == h;
    // Old locations that still hold a space's files become holes too, so those files are not taken
    // for personal ones.
    if (!listed) holes.push_back(h);
  }
  Scope s;
  for (const auto& h : holes) {
    // One mount at the root decides the result, wherever it stands in the list, and the other
    // holes are then not used.
    if (!h.path.empty()) continue;
    if (!user) return std::nullopt;
    s.kind = Scope::Kind::Subtree;
    s.prefix = ".norv/users/" + *user;
    return s;
  }
  s.kind = Scope::Kind::Whole;
  s.holes = std::move(holes);
  return s;
}

}  // namespace norv::sync::scope
