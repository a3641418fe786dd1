// Frontmatter merge: one outcome per property, a list union when both sides changed a list,
// the later moment for timestamp properties, and a flag that breaks every other tie.
#include "core/fm/merge.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "core/fm/text.hpp"
#include "core/time/day.hpp"
#include "core/time/offset.hpp"
#include "core/types/kind.hpp"

namespace norv::fm {

using types::FmValue;

namespace {

// Merges two edited versions of a note's properties against their common base. merge_frontmatter
// walks the sorted union of the keys and takes the side that differs from the base; when both
// sides hold a property that both changed or both added, conflict decides by list union, then by
// the later timestamp, then by prefer_theirs. A result left unset means that the property is
// omitted from the merged map.
bool is_timestamp_key(std::string_view key) {
  std::string l(key);
  for (auto& c : l)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (auto k : {"updated", "lastmod", "modified", "updated_at", "last_updated", "last_modified", "date_modified"})
    if (l == k) return true;
  return false;
}

std::optional<int64_t> value_moment(const FmValue& v) {
  if (!(v.is_text() || v.is_date() || v.is_datetime())) return std::nullopt;
  return time::moment_ms(text::trim(v.str()), time::local_offset_minutes());
}

FmValue conflict(std::string_view key, const FmValue& o, const FmValue& t, bool prefer_theirs) {
  if (o.eq(t)) return o;
  if (o.is_list() && t.is_list()) {
    // Our items come first, then those of theirs that are not yet in the list: [a, b] and [b, c]
    // give [a, b, c]. The base is not consulted, so an item that one side removed stays if the
    // other still has it.
    types::FmList out = o.items();
    for (const auto& item : t.items()) {
      bool seen = false;
      for (const auto& have : out)
        if (have.eq(item)) {
          seen = true;
          break;
        }
      if (!seen) out.push_back(item);
    }
    return FmValue::list(std::move(out));
  }
  if (is_timestamp_key(key)) {
    auto mo = value_moment(o), mt = value_moment(t);
    // Equal moments, or one that cannot be read, fall through to the flag.
    if (mo && mt && *mo != *mt) return *mo < *mt ? t : o;
  }
  return prefer_theirs ? t : o;
}

}  // namespace

types::PropMap merge_frontmatter(const types::PropMap& base, const types::PropMap& ours,
                                 const types::PropMap& theirs, bool prefer_theirs) {
  std::set<std::string> keys;
  for (const auto* m : {&base, &ours, &theirs})
    for (const auto& kv : *m) keys.insert(kv.first);
  types::PropMap out;
  for (const auto& k : keys) {
    auto bi = base.find(k), oi = ours.find(k), ti = theirs.find(k);
    const FmValue* B = bi == base.end() ? nullptr : &bi->second;
    const FmValue* O = oi == ours.end() ? nullptr : &oi->second;
    const FmValue* T = ti == theirs.end() ? nullptr : &ti->second;
    std::optional<FmValue> r;
    if (!B) {
      if (O && !T) r = *O;
      else if (!O && T) r = *T;
      else if (O && T) r = conflict(k, *O, *T, prefer_theirs);
    } else if (O && !T) {
      // Their side removed the property. If ours left it unchanged the removal stands; if ours
      // changed it, our value survives only without prefer_theirs.
      if (!O->eq(*B) && !prefer_theirs) r = *O;
    } else if (!O && T) {
      if (!T->eq(*B) && prefer_theirs) r = *T;
    } else if (O && T) {
      bool oc = !O->eq(*B), tc = !T->eq(*B);
      if (!oc && !tc) r = *B;
      else if (!oc) r = *T;
      else if (!tc) r = *O;
      else r = conflict(k, *O, *T, prefer_theirs);
    }
    if (r) out.emplace(k, std::move(*r));
  }
  return out;
}

void ensure_frontmatter_supported(std::string_view path) {
  types::Kind k = types::kind_from_path(path);
  if (k == types::Kind::Md) return;
  throw Error::unsafe_frontmatter(
      path, fmt::format("{} files have no frontmatter; properties are a markdown convention", types::kind_name(k)));
}

Error with_path(const Error& err, std::string_view path) {
  // Errors of other kinds keep the path they were raised with.
  if (err.kind() == error::Kind::UnsafeFrontmatter) return err.with_path(path);
  return err;
}

}  // namespace norv::fm
