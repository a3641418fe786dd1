// Cutting texts into units and aligning two unit sequences with a bounded shortest edit script.
#include <algorithm>
#include <cstdint>
#include <span>

#include "core/text/unicode.hpp"
#include "sync/reconcile/text.hpp"

namespace norv::sync::reconcile {

bool is_word_char(char32_t c) { return c == U'_' || text::is_alnum(uint32_t(c)); }

// tokenize cuts by this test: characters that pass run together into one word, and any other
// becomes a unit of its own. U+4E2D, for example, falls in 0x4E00 to 0x9FFF and so stands alone
// although it may be alphanumeric.
bool is_joining_word_char(char32_t c) {
  if (!is_word_char(c)) return false;
  // Scripts written without spaces between words: every character stands alone.
  static constexpr std::pair<char32_t, char32_t> alone[] = {
      {0x0E00, 0x0EFF}, {0x1000, 0x109F}, {0x1780, 0x17FF}, {0x3040, 0x30FF},
      {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x3134F}};
  for (auto [lo, hi] : alone)
    if (c >= lo && c <= hi) return false;
  return true;
}

// Each line keeps its newline, so the pieces joined give back the text: "a\nb" gives "a\n" and
// "b", and an empty text gives none. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> lines(std::string_view t) {
  std::vector<std::string_view> out;
  out.reserve(size_t(std::count(t.begin(), t.end(), '\n')) + 1);
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    out.push_back(t.substr(start, end - start));
    start = end;
  }
  return out;
}

// "foo, bar" gives "foo", ",", " " and "bar". Nothing is dropped, so the tokens joined give back
// the text, and they are views into it.
std::vector<std::string_view> tokenize(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  std::optional<size_t> word;
  while (i < t.size()) {
    uint32_t cp = 0;
    size_t len = text::decode_utf8(t, i, cp);
    if (is_joining_word_char(char32_t(cp))) {
      if (!word) word = i;
    } else {
      if (word) out.push_back(t.substr(*word, i - *word));
      word.reset();
      out.push_back(t.substr(i, len));
    }
    i += len;
  }
  // A word that runs to the end has no following character to close it.
  if (word) out.push_back(t.substr(*word));
  return out;
}

std::u32string decode(std::string_view t) {
  // A code point takes at least one byte, so the byte count is room enough; the string is cut to
  // the real count at the end.
  std::u32string out(t.size(), U'\0');
  size_t n = 0;
  for (size_t i = 0; i < t.size();) {
    if (static_cast<unsigned char>(t[i]) < 0x80) {
      out[n++] = char32_t(static_cast<unsigned char>(t[i++]));
      continue;
    }
    uint32_t cp = 0;
    i += text::decode_utf8(t, i, cp);
    out[n++] = char32_t(cp);
  }
  out.resize(n);
  return out;
}

namespace {

// Lengths of the shared start and the shared end of two sequences.
template <class T>
struct Ends {
  size_t p = 0, s = 0;
};

template <class T>
Ends<T> strip(std::span<const T> a, std::span<const T> b) {
  Ends<T> e;
  size_t n = a.size(), m = b.size();
  while (e.p < n && e.p < m && a[e.p] == b[e.p]) ++e.p;
  // The shared end may use only what the shared start left, or the two would overlap. For "aa" and
  // "aaa" the start takes 2, the limit is 0, and the middle is 0 against 1 units.
  size_t lim = std::min(n, m) - e.p;
  while (e.s < lim && a[n - 1 - e.s] == b[m - 1 - e.s]) ++e.s;
  return e;
}

// The previous diagonal of the traced path: the same choice the forward pass made.
inline int64_t prev_diag(int64_t k, int64_t d, int64_t vkm1, int64_t vkp1) {
  // At either edge only one neighbour was reached. Going back to k + 1 undoes an insertion from b,
  // going back to k - 1 a deletion from a. A tie goes to the deletion, and this must stay equal to
  // the choice in align's forward loop, or the trace leaves the path that was found.
  if (k == -d) return k + 1;
  if (k == d) return k - 1;
  return vkm1 < vkp1 ? k + 1 : k - 1;
}

// Myers' greedy search: pass d finds how far d insertions and deletions can get on each diagonal k
// = x - y. The matches come in ascending order; nullopt means more than `bound` edits are needed,
// not that nothing matches. A replaced unit costs 2, so "abc" and "axc" have distance 2 and match
// at (0,0) and (2,2).
template <class T>
std::optional<Matches> align(std::span<const T> a, std::span<const T> b, size_t bound) {
  size_t n = a.size(), m = b.size();
  auto [p, s] = strip(a, b);
  size_t N = n - p - s, M = m - p - s;
  Matches out;
  auto finish = [&, p = p, s = s](Matches middle) {
    out.reserve(p + middle.size() + s);
    for (size_t i = 0; i < p; ++i) out.emplace_back(i, i);
    for (auto [x, y] : middle) out.emplace_back(x + p, y + p);
    for (size_t i = 0; i < s; ++i) out.emplace_back(n - s + i, m - s + i);
    return out;
  };
  if (N == 0 || M == 0) {
    if (N + M > bound) return std::nullopt;
    return finish({});
  }
  // Each edit changes the length difference by one, so a difference above the bound settles it
  // without a search.
  if ((N > M ? N - M : M - N) > bound) return std::nullopt;
  const T* A = a.data() + p;
  const T* Bv = b.data() + p;
  // Only diagonals up to the bound are ever reached, so the vector of reaches is sized by it.
  int64_t dmax = int64_t(std::min(N + M, bound));
  // Diagonals run from -dmax to dmax and the loop also looks at one neighbour beyond, hence the
  // offset and the 2 * dmax + 3 slots. The zeros matter too: pass 0 starts from V[off + 1].
  int64_t off = dmax + 1;
  std::vector<int64_t> V(size_t(2 * dmax + 3), 0);
  // The reaches of every pass, one after the other: pass d holds 2d + 1 values from offset d * d.
  std::vector<int32_t> passes;
  // The sum of 2d + 1 over passes 0 to dmax. Memory grows with the square of the bound, not with
  // the lengths of the texts.
  passes.reserve(size_t((dmax + 1) * (dmax + 1)));
  int64_t end_d = -1;
  for (int64_t d = 0; d <= dmax && end_d < 0; ++d) {
    // After d edits only diagonals of the same parity as d can be reached; the slots between still
    // hold the reaches of pass d - 1, which this pass reads.
    for (int64_t k = -d; k <= d; k += 2) {
      int64_t x = (k == -d || (k != d && V[off + k - 1] < V[off + k + 1])) ? V[off + k + 1] : V[off + k - 1] + 1;
      int64_t y = x - k;
      while (x < int64_t(N) && y < int64_t(M) && A[x] == Bv[y]) ++x, ++y;
      V[off + k] = x;
      if (x >= int64_t(N) && y >= int64_t(M)) {
        end_d = d;
        break;
      }
    }
    for (int64_t k = -d; k <= d; ++k) passes.push_back(int32_t(V[off + k]));
  }
  if (end_d < 0) return std::nullopt;
  Matches mid;
  int64_t x = int64_t(N), y = int64_t(M);
  // Walks back from the end, one edit per round, using the reaches of pass d - 1 because those are
  // what pass d chose from.
  for (int64_t d = end_d; d >= 1; --d) {
    const int32_t* pv = passes.data() + (d - 1) * (d - 1);
    auto at = [&](int64_t k) -> int64_t {
      int64_t i = k + (d - 1);
      // Diagonals that pass d - 1 did not have read as -1, below any real reach.
      return (i < 0 || i > 2 * (d - 1)) ? -1 : pv[i];
    };
    int64_t k = x - y;
    int64_t pk = prev_diag(k, d, at(k - 1), at(k + 1));
    int64_t px = at(pk), py = px - pk;
    // The equal units that followed the edit. The loop ends when one coordinate meets the previous
    // point; the step left over is the edit itself.
    while (x > px && y > py) {
      mid.emplace_back(size_t(x - 1), size_t(y - 1));
      --x, --y;
    }
    x = px, y = py;
  }
  while (x > 0 && y > 0) {
    mid.emplace_back(size_t(x - 1), size_t(y - 1));
    --x, --y;
  }
  // The trace collected the matches from the end, while hunks needs them ascending.
  std::reverse(mid.begin(), mid.end());
  return finish(std::move(mid));
}

}  // namespace

std::optional<Matches> diff_units(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return align<std::string_view>(std::span(a), std::span(b), kUnitBound);
}

std::optional<Matches> diff_chars(std::u32string_view a, std::u32string_view b) {
  return align<char32_t>(std::span(a.data(), a.size()), std::span(b.data(), b.size()), kCharBound);
}

// The same search as align without the stored passes, so memory grows only linearly with the
// bound. When `within` is false the distance is not to be used, since most failing paths return 0.
Distance edit_distance(std::u32string_view a, std::u32string_view b, size_t bound) {
  std::span<const char32_t> sa(a.data(), a.size()), sb(b.data(), b.size());
  auto [p, s] = strip(sa, sb);
  size_t N = a.size() - p - s, M = b.size() - p - s;
  if (N == 0 || M == 0) return {N + M <= bound, N + M};
  if ((N > M ? N - M : M - N) > bound) return {false, 0};
  const char32_t* A = a.data() + p;
  const char32_t* B = b.data() + p;
  int64_t dmax = int64_t(std::min(N + M, bound));
  int64_t off = dmax + 1;
  std::vector<int64_t> V(size_t(2 * dmax + 3), 0);
  for (int64_t d = 0; d <= dmax; ++d)
    for (int64_t k = -d; k <= d; k += 2) {
      int64_t x = (k == -d || (k != d && V[off + k - 1] < V[off + k + 1])) ? V[off + k + 1] : V[off + k - 1] + 1;
      int64_t y = x - k;
      while (x < int64_t(N) && y < int64_t(M) && A[x] == B[y]) ++x, ++y;
      V[off + k] = x;
      if (x >= int64_t(N) && y >= int64_t(M)) return {true, size_t(d)};
    }
  return {false, 0};
}

// Each gap between matches becomes one hunk of half-open ranges, base first and then side. Matches
// (0,0) and (2,2) over lengths 3 and 3 give the single hunk 1 to 2 against 1 to 2. A pure
// insertion has an empty base range.
std::vector<Hunk> hunks(const Matches& matches, size_t len_a, size_t len_b) {
  std::vector<Hunk> out;
  size_t x = 0, y = 0;
  auto step = [&](size_t i, size_t j) {
    if (x < i || y < j) out.push_back({x, i, y, j});
    x = i + 1, y = j + 1;
  };
  for (auto [i, j] : matches) step(i, j);
  if (x < len_a || y < len_b) out.push_back({x, len_a, y, len_b});
  return out;
}

// Groups hunks of both sides whose base ranges overlap or touch. Both lists must be ascending and
// made against the same base. The shifts hold how much longer each side has become through the
// hunks of earlier clusters, which turns a base position into a position on that side.
std::vector<Cluster> clusters(const std::vector<Hunk>& ours, const std::vector<Hunk>& theirs) {
  std::vector<Cluster> out;
  size_t io = 0, it = 0;
  int64_t ours_shift = 0, theirs_shift = 0;
  auto delta = [](const Hunk& h) {
    return int64_t(h.side_end - h.side_start) - int64_t(h.base_end - h.base_start);
  };
  while (io < ours.size() || it < theirs.size()) {
    size_t start = io < ours.size() && it < theirs.size() ? std::min(ours[io].base_start, theirs[it].base_start)
                   : io < ours.size()                     ? ours[io].base_start
                                                          : theirs[it].base_start;
    size_t end = start;
    Cluster c;
    for (;;) {
      while (io < ours.size() && ours[io].base_start <= end) {
        end = std::max(end, ours[io].base_end);
        c.ours.push_back(ours[io++]);
      }
      // Theirs is taken one at a time, then ours is tried again, because the new end may now reach
      // further hunks of ours. Touching is enough: two insertions at the same place form one
      // cluster.
      if (it < theirs.size() && theirs[it].base_start <= end) {
        end = std::max(end, theirs[it].base_end);
        c.theirs.push_back(theirs[it++]);
        continue;
      }
      break;
    }
    c.base_start = start;
    c.base_end = end;
    // The starts use the shifts before this cluster's hunks are added and the ends those after.
    // With ours 1 to 2 against 1 to 3 and theirs 2 to 3 against 2 to 2, the base is 1 to 3, ours 1
    // to 4 and theirs 1 to 2.
    c.ours_start = size_t(int64_t(start) + ours_shift);
    c.theirs_start = size_t(int64_t(start) + theirs_shift);
    for (const auto& h : c.ours) ours_shift += delta(h);
    for (const auto& h : c.theirs) theirs_shift += delta(h);
    c.ours_end = size_t(int64_t(end) + ours_shift);
    c.theirs_end = size_t(int64_t(end) + theirs_shift);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace norv::sync::reconcile
