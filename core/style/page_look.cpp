// A note's page look read from .norv/explorer.json, and the attributes that carry it.
#include "core/style/page_look.hpp"

#include "core/json/read.hpp"
#include "core/vault/vault.hpp"

namespace norv::style {

namespace {

using json::Content;

// A value names one option: a string, or an object whose single key is the name and whose value
// is null. Anything else, or an unknown name, is refused.
template <class E, size_t N>
bool read_choice(const Content& v, const std::pair<const char*, E> (&names)[N], std::optional<E>& out) {
  // The pointer borrows the text held in v, so nothing is copied. Both accepted forms, "serif" and
  // {"serif": null}, end in the same lookup.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.s;
  } else if (v.is_object() && v.members.size() == 1 && v.members[0].second.is_null()) {
    name = &v.members[0].first;
  } else {
    return false;
  }
  // The match is exact, so "Serif" is refused. out is written only on a match, which leaves the
  // field unset after a refusal.
  for (const auto& [n, e] : names)
    if (*name == n) {
      out = e;
      return true;
    }
  return false;
}

constexpr std::pair<const char*, PageWidth> kWidths[] = {{"full", PageWidth::Full}, {"normal", PageWidth::Normal}};
constexpr std::pair<const char*, PageFont> kFonts[] = {
    {"sans", PageFont::Sans}, {"serif", PageFont::Serif}, {"mono", PageFont::Mono}};
constexpr std::pair<const char*, PageRule> kRules[] = {
    {"line", PageRule::Line}, {"dotted", PageRule::Dotted}, {"dashed", PageRule::Dashed}, {"thick", PageRule::Thick}};

// Reads both shapes of an entry, an object with named members or an array by position. One bad
// value drops the whole look, not just that field.
std::optional<PageLook> read_entry(const Content& e) {
  PageLook look;
  if (e.is_object()) {
    bool seen_w = false, seen_f = false, seen_r = false;
    for (const auto& [k, v] : e.members) {
      // The pointer picks the flag of a known member; null means an unknown key, which is skipped
      // rather than refused.
      bool* seen = k == "width" ? &seen_w : k == "font" ? &seen_f : k == "rule" ? &seen_r : nullptr;
      if (!seen) continue;
      // The flag is set before the null check below, so {"width": null, "width": "full"} counts as
      // a repeat too.
      if (*seen) return std::nullopt;  // a member given twice
      *seen = true;
      if (v.is_null()) continue;
      bool ok = k == "width" ? read_choice(v, kWidths, look.width)
                : k == "font" ? read_choice(v, kFonts, look.font)
                              : read_choice(v, kRules, look.rule);
      if (!ok) return std::nullopt;
    }
  } else if (e.is_array()) {
    // Positions are font, rule, width. A shorter array leaves the rest unset: [null, "dotted"]
    // sets just the rule.
    if (e.items.size() > 3) return std::nullopt;
    for (size_t i = 0; i < e.items.size(); ++i) {
      const Content& v = e.items[i];
      if (v.is_null()) continue;
      bool ok = i == 0 ? read_choice(v, kFonts, look.font)
                : i == 1 ? read_choice(v, kRules, look.rule)
                         : read_choice(v, kWidths, look.width);
      if (!ok) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // An entry that is empty or all null gives no look, so a returned look has at least one field
  // set.
  if (!look.width && !look.font && !look.rule) return std::nullopt;
  return look;
}

}  // namespace

// The order is font, rule, width, which differs from the order of the fields in the struct. An
// unset field adds no attribute.
std::vector<std::pair<std::string, std::string>> PageLook::attrs() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (font) out.emplace_back("data-prose", *font == PageFont::Sans ? "sans" : *font == PageFont::Serif ? "serif" : "mono");
  if (rule)
    out.emplace_back("data-norv-rule", *rule == PageRule::Line     ? "line"
                                       : *rule == PageRule::Dotted ? "dotted"
                                       : *rule == PageRule::Dashed ? "dashed"
                                                                   : "thick");
  if (width) out.emplace_back("data-width", *width == PageWidth::Normal ? "normal" : "full");
  return out;
}

std::optional<PageLook> page_look_from(std::string_view text, std::string_view vault_path) {
  Content top;
  try {
    top = json::parse_content(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!top.is_object()) return std::nullopt;
  const Content* styles = nullptr;
  // Without a break, the last "pageStyle" member wins if there are several; the note paths below
  // are treated the same way.
  for (const auto& [k, v] : top.members)
    if (k == "pageStyle") styles = &v;
  if (!styles || !styles->is_object()) return std::nullopt;
  const Content* entry = nullptr;
  // Paths are compared exactly, with no change of case or separators.
  for (const auto& [k, v] : styles->members)
    if (k == vault_path) entry = &v;
  if (!entry) return std::nullopt;
  return read_entry(*entry);
}

std::optional<PageLook> page_look(const Vault& vault, std::string_view vault_path) {
  std::string text;
  try {
    text = vault.read_to_string(".norv/explorer.json");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return page_look_from(text, vault_path);
}

}  // namespace norv::style
