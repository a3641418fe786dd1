// Link fixes for `norv check --fix-links`: an unresolved link whose text names exactly one file
// up to letter case is retargeted at the shortest text that resolves to that file; only the
// target inside the link's range changes, aliases and anchors stay.
#include "core/check/links.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/check/check.hpp"
#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"

namespace norv::check {

namespace {

bool on_boundary(std::string_view text, uint64_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

bool range_ok(std::string_view text, uint64_t b_start, uint64_t b_end) {
  return b_start <= b_end && b_end <= text.size() && on_boundary(text, b_start) && on_boundary(text, b_end);
}

std::string_view leaf_of(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Every non-configuration path with its full Unicode lower-case form, grouped by the last
// segment. Folding both sides in our code keeps non-ASCII names matching, which SQLite's
// ASCII-only lower() would not; the grouping keeps each lookup to the few same-named files.
struct FoldedPaths {
  std::vector<std::pair<std::string, std::string>> rows;  // (lower-cased, path)
  std::unordered_map<std::string, std::vector<size_t>> by_leaf;

  static FoldedPaths load(Vault& vault) {
    FoldedPaths f;
    auto& ix = vault.index();
    ix.writer();
    ix.with_reader([&](index::Connection& db) {
      auto s = db.prepare("SELECT path FROM files WHERE kind != 'config'");
      while (s.step()) {
        std::string p = s.col_text(0);
        f.rows.emplace_back(text::to_lower(p), std::move(p));
      }
    });
    for (size_t i = 0; i < f.rows.size(); ++i) f.by_leaf[std::string(leaf_of(f.rows[i].first))].push_back(i);
    return f;
  }

  // The one path the lower-cased target names (itself, with ".md", or as its last segments);
  // none when no path or several do. Each of these forms shares the target's last segment,
  // with or without ".md".
  std::optional<std::string> unique_match(const std::string& target) const {
    std::string with_md = target + ".md", seg = "/" + target, seg_md = "/" + target + ".md";
    std::string leaf(leaf_of(target));
    std::optional<std::string> found;
    for (const std::string& key : {leaf, leaf + ".md"}) {
      auto it = by_leaf.find(key);
      if (it == by_leaf.end()) continue;
      for (size_t i : it->second) {
        const auto& [lower, path] = rows[i];
        if (lower == target || lower == with_md || lower.ends_with(seg) || lower.ends_with(seg_md)) {
          if (found) return std::nullopt;
          found = path;
        }
      }
    }
    return found;
  }
};

size_t occurrences(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

std::vector<LinkFix> propose_link_fixes(Vault& vault, const std::optional<std::string>& scope) {
  std::vector<LinkFix> out;
  auto links = unresolved_links(vault, scope);
  if (links.empty()) return out;
  auto paths = FoldedPaths::load(vault);
  LineCache cache;
  auto& ix = vault.index();
  for (const auto& l : links) {
    auto match = paths.unique_match(text::to_lower(l.dst_path));
    if (!match) continue;
    const std::string& p = *match;
    std::string stem = p.ends_with(".md") ? p.substr(0, p.size() - 3) : p;
    size_t slash = stem.rfind('/');
    std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);
    std::optional<std::string> target;
    for (const std::string* cand : std::initializer_list<const std::string*>{&name, &stem, &p})
      if (ix.resolve_target(*cand) == p) {
        target = *cand;
        break;
      }
    if (!target || *target == l.dst_path) continue;
    auto line = line_of(vault, cache, l.path, l.b_start);
    const std::string* text = cached_text(vault, cache, l.path);
    if (!line || !text) continue;
    if (!range_ok(*text, l.b_start, l.b_end)) continue;
    std::string from = text->substr(l.b_start, l.b_end - l.b_start);
    if (occurrences(from, l.dst_path) != 1) continue;
    std::string to = from;
    to.replace(to.find(l.dst_path), l.dst_path.size(), *target);
    out.push_back({l.path, std::move(from), std::move(to), *line, l.b_start, l.b_end});
  }
  return out;
}

uint64_t apply_link_fixes(Vault& vault, const std::vector<LinkFix>& fixes) {
  std::map<std::string, std::vector<const LinkFix*>> by_note;
  for (const auto& f : fixes) by_note[f.path].push_back(&f);
  uint64_t applied = 0;
  for (auto& [path, list] : by_note) {
    // Highest range first, so that a replacement never moves a range still to be applied.
    std::stable_sort(list.begin(), list.end(), [](const LinkFix* a, const LinkFix* b) { return a->b_start > b->b_start; });
    uint64_t here = 0;
    // Applied to the note as it is under the vault's write lock: a fix whose text has moved or
    // gone is skipped, and no concurrent edit is overwritten.
    vault.edit_text(
        path,
        [&, &list = list](const std::string& current) {
          std::string text = current;
          here = 0;
          for (const LinkFix* f : list) {
            if (!range_ok(text, f->b_start, f->b_end)) continue;
            if (text.compare(f->b_start, f->b_end - f->b_start, f->from) != 0) continue;
            text.replace(f->b_start, f->b_end - f->b_start, f->to);
            ++here;
          }
          return text;
        },
        std::nullopt);
    applied += here;
  }
  return applied;
}

}  // namespace norv::check
