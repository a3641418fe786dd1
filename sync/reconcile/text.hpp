// Merging concurrent edits of one text: the units texts are compared in (lines, word tokens,
// characters), their bounded alignment, the hunks and clusters of two sides against one base,
// the containment tests that take the side whose edit holds the other's, and the three-way merge
// with its line, cluster and token steps. Everything here is a pure function over borrowed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::sync::reconcile {

// ---- units and alignment

using Matches = std::vector<std::pair<size_t, size_t>>;

struct Hunk {
  size_t base_start = 0, base_end = 0, side_start = 0, side_end = 0;
  bool operator==(const Hunk&) const = default;
};

struct Cluster {
  std::vector<Hunk> ours, theirs;
  size_t base_start = 0, base_end = 0;
  size_t ours_start = 0, ours_end = 0;
  size_t theirs_start = 0, theirs_end = 0;
};

struct Distance {
  bool within = false;
  size_t distance = 0;
};

inline constexpr size_t kUnitBound = 2000;
inline constexpr size_t kCharBound = 1000;

bool is_word_char(char32_t c);
bool is_joining_word_char(char32_t c);

std::vector<std::string_view> lines(std::string_view text);
std::vector<std::string_view> tokenize(std::string_view text);
std::u32string decode(std::string_view text);

std::optional<Matches> diff_units(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);
std::optional<Matches> diff_chars(std::u32string_view a, std::u32string_view b);
Distance edit_distance(std::u32string_view a, std::u32string_view b, size_t bound);
std::vector<Hunk> hunks(const Matches& matches, size_t len_a, size_t len_b);
std::vector<Cluster> clusters(const std::vector<Hunk>& ours, const std::vector<Hunk>& theirs);

// ---- containment

enum class Side { Ours, Theirs, Neither };

bool extends(std::u32string_view a, std::u32string_view b, std::u32string_view c);
bool extends_loosely(std::u32string_view a, std::u32string_view b, std::u32string_view c);
Side pick_side(std::string_view base, std::string_view ours, std::string_view theirs);
Side pick_side_trimmed(std::string_view base, std::string_view ours, std::string_view theirs);

// ---- three-way merge

struct TextMerge {
  enum class Kind { Clean, Conflicted };
  Kind kind = Kind::Clean;
  std::string text;
  bool clean() const { return kind == Kind::Clean; }
  bool operator==(const TextMerge&) const = default;
};

// The classic three-way line merge: both sides' changes where they do not collide, conflict
// blocks (markers of `marker_len` characters, the base section labelled "original") where they
// do. An alignment past the bound makes the whole differing middle one conflict, so texts that
// differ everywhere cost bounded work.
struct Diff3 {
  bool conflict = false;
  std::string text;
};
Diff3 diff3(std::string_view base, std::string_view ours, std::string_view theirs, size_t marker_len = 7);

std::optional<std::string> union_insertions(const std::vector<std::string_view>& p,
                                            const std::vector<std::string_view>& q);
// With `ours_first`, where both sides inserted lines at one place, ours' run is written first
// (else theirs').
std::optional<std::string> merge_insertions(std::string_view base, std::string_view ours, std::string_view theirs,
                                            bool ours_first = false);
TextMerge merge_lines(std::string_view base, std::string_view ours, std::string_view theirs, bool prose,
                      bool ours_first = false);

}  // namespace norv::sync::reconcile
