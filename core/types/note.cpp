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
