// Link kind names, and unique heading slugs within one note.
#include "core/types/note.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace norv::types {

namespace {
constexpr std::string_view kLinkNames[] = {"wiki", "md", "embed", "fm"};
}  // namespace

std::string_view link_kind_name(LinkKind k) { return kLinkNames[static_cast<int>(k)]; }

bool is_external_target(std::string_view d) {
  if (d.substr(0, 2) == "//") return true;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (d.empty() || !letter(d[0])) return false;
  for (size_t i = 1; i < d.size(); ++i) {
    char c = d[i];
    if (c == ':') return true;
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return false;
}

}  // namespace norv::types

namespace norv::parse {

void dedupe_slugs(std::vector<types::Heading>& headings) {
  std::unordered_set<std::string> seen;
  // The number each slug's next candidate starts from: a candidate once taken stays taken, so
  // resuming there gives what counting from 1 would, without recounting for every duplicate.
  std::unordered_map<std::string, uint64_t> next;
  for (auto& h : headings) {
    if (seen.insert(h.slug).second) continue;
    uint64_t& n = next.try_emplace(h.slug, 1).first->second;
    std::string cand;
    for (;; ++n) {
      cand = h.slug + "-" + std::to_string(n);
      if (seen.insert(cand).second) break;
    }
    ++n;
    h.slug = std::move(cand);
  }
}

}  // namespace norv::parse
