// Whether one side's edit of a text already contains the other's, so that side can be taken whole.
#include <algorithm>

#include "core/text/unicode.hpp"
#include "sync/reconcile/text.hpp"

namespace norv::sync::reconcile {

namespace {

using U = std::u32string_view;

// Word number of every character (a maximal run of joining word characters), or -1.
std::vector<int64_t> word_ids(U s) {
  std::vector<int64_t> ids(s.size(), -1);
  int64_t w = -1;
  bool open = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_joining_word_char(s[i])) {
      if (!open) ++w, open = true;
      ids[i] = w;
    } else {
      open = false;
    }
  }
  return ids;
}

bool same_word(const std::vector<int64_t>& ids, size_t i, size_t j) { return ids[i] >= 0 && ids[i] == ids[j]; }

// Flags over b: true where the character has no match in the alignment (a, b).
std::vector<bool> unmatched_b(const Matches& m, size_t len_b) {
  std::vector<bool> out(len_b, true);
  for (auto [i, j] : m) out[j] = false;
  return out;
}

size_t absdiff(size_t x, size_t y) { return x > y ? x - y : y - x; }

}  // namespace

bool extends(U a, U b, U c) {
  auto ac = edit_distance(a, c, kUnitBound);
  if (!ac.within) return false;
  auto ab = edit_distance(a, b, std::min(ac.distance, kCharBound));
  if (!ab.within) return false;
  auto bc = edit_distance(b, c, std::min(ac.distance - ab.distance, kCharBound));
  if (!bc.within) return false;
  if (ab.distance + bc.distance != ac.distance || bc.distance != absdiff(c.size(), b.size())) return false;
  auto mbc = diff_chars(b, c);
  if (!mbc) return false;
  if (c.size() < b.size()) {
    // C only deletes from B: it may not glue two of B's words into one...
    std::vector<size_t> c_to_b(c.size(), 0);
    for (auto [i, j] : *mbc) c_to_b[j] = i;
    auto wb = word_ids(b);
    for (size_t j = 1; j < c.size(); ++j)
      if (is_joining_word_char(c[j - 1]) && is_joining_word_char(c[j]) && !same_word(wb, c_to_b[j - 1], c_to_b[j]))
        return false;
    // ...nor delete at or next to text B wrote.
    auto mab = diff_chars(a, b);
    if (!mab) return false;
    auto hab = hunks(*mab, a.size(), b.size());
    auto hbc = hunks(*mbc, b.size(), c.size());
    for (const auto& d : hbc)
      for (const auto& w : hab)
        if (w.side_start < w.side_end && d.base_start <= w.side_end && w.side_start <= d.base_end) return false;
    return true;
  }
  auto mab = diff_chars(a, b);
  if (!mab) return false;
  auto fresh = unmatched_b(*mab, b.size());
  std::vector<size_t> b_to_c(b.size(), 0);
  for (auto [i, j] : *mbc) b_to_c[i] = j;
  auto wc = word_ids(c);
  // An insertion may split a word only where B's new text meets old text.
  for (size_t i = 1; i < b.size(); ++i)
    if (is_joining_word_char(b[i - 1]) && is_joining_word_char(b[i]) && fresh[i - 1] == fresh[i] &&
        !same_word(wc, b_to_c[i - 1], b_to_c[i]))
      return false;
  return true;
}

bool extends_loosely(U a, U b, U c) {
  // The search without its stored passes tells first, and cheaper, whether the alignment exists.
  if (!edit_distance(a, b, kCharBound).within) return false;
  auto mab = diff_chars(a, b);
  if (!mab) return false;
  auto fresh = unmatched_b(*mab, b.size());
  auto mbc = diff_chars(b, c);
  if (!mbc) return false;
  std::vector<bool> survives(b.size(), false);
  for (auto [i, j] : *mbc) survives[i] = true;
  if (std::all_of(survives.begin(), survives.end(), [](bool v) { return v; })) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (!survives[i] && !(fresh[i] && is_joining_word_char(b[i]))) return false;
  auto wb = word_ids(b);
  // Per word: its start, length and how many of its letters were lost.
  struct Word {
    size_t start = 0, len = 0, lost = 0;
  };
  std::vector<Word> words;
  for (size_t i = 0; i < b.size(); ++i) {
    if (wb[i] < 0) continue;
    if (size_t(wb[i]) == words.size()) words.push_back({i, 0, 0});
    auto& w = words.back();
    ++w.len;
    if (!survives[i]) ++w.lost;
  }
  for (const auto& w : words)
    if (w.lost != 0 && !(w.lost < 3 && w.lost < w.len)) return false;
  for (size_t i = 0; i < b.size();) {
    if (!fresh[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    bool lost = false;
    while (j < b.size() && fresh[j]) lost |= !survives[j], ++j;
    if (lost) {
      bool anchored = false;
      for (const auto& w : words)
        if (w.start >= i && w.start + w.len <= j && w.len >= 3 && w.lost == 0) anchored = true;
      if (!anchored) return false;
    }
    i = j;
  }
  std::u32string k;
  for (size_t i = 0; i < b.size(); ++i)
    if (survives[i]) k.push_back(b[i]);
  return extends(a, k, c);
}

Side pick_side(std::string_view base, std::string_view ours, std::string_view theirs) {
  if (ours == theirs) return Side::Ours;
  auto a = decode(base), o = decode(ours), t = decode(theirs);
  if (extends(a, t, o)) return Side::Ours;
  if (extends(a, o, t)) return Side::Theirs;
  if (extends_loosely(a, t, o)) return Side::Ours;
  if (extends_loosely(a, o, t)) return Side::Theirs;
  return Side::Neither;
}

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Side pick_side_trimmed(std::string_view base, std::string_view ours, std::string_view theirs) {
  size_t n = std::min({base.size(), ours.size(), theirs.size()});
  size_t p = 0;
  while (p < n && base[p] == ours[p] && base[p] == theirs[p]) ++p;
  // The shared ends never cut into a word, so the containment tests see whole words.
  while (p > 0 && p < base.size() && continuation(static_cast<unsigned char>(base[p]))) --p;
  while (p > 0) {
    size_t q = p - 1;
    while (q > 0 && continuation(static_cast<unsigned char>(base[q]))) --q;
    uint32_t cp = 0;
    text::decode_utf8(base, q, cp);
    if (!is_joining_word_char(char32_t(cp))) break;
    p = q;
  }
  size_t s = 0;
  while (s < n - p && base[base.size() - 1 - s] == ours[ours.size() - 1 - s] &&
         base[base.size() - 1 - s] == theirs[theirs.size() - 1 - s])
    ++s;
  while (s > 0 && continuation(static_cast<unsigned char>(base[base.size() - s]))) --s;
  while (s > 0) {
    uint32_t cp = 0;
    size_t len = text::decode_utf8(base, base.size() - s, cp);
    if (!is_joining_word_char(char32_t(cp))) break;
    s -= std::min(len, s);
  }
  return pick_side(base.substr(p, base.size() - s - p), ours.substr(p, ours.size() - s - p),
                   theirs.substr(p, theirs.size() - s - p));
}

}  // namespace norv::sync::reconcile
