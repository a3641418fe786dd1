// Edge end pairs, outgoing link order, barycentres and closed SVG paths, shared by the layouts.
#include "core/canvas/layout/geometry.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text/unicode.hpp"

namespace norv::canvas {

namespace {

void push_coord(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  // Half up on v x 100 itself: adding 0.5 first could carry a value just below a half over it.
  double x = v * 100, f = std::floor(x);
  // Halves go up, also below zero: -0.125 becomes -0.12.
  if (x - f >= 0.5) f += 1;
  double r = f / 100;
  // Catches negative zero, so "-0" is not written, and values whose product with 100 overflowed.
  if (r == 0 || !std::isfinite(r)) {
    out += '0';
    return;
  }
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

// Maps a double to an integer with the same order by flipping the lower 63 bits of negatives. -0
// sorts just before +0 and a NaN gets a fixed place, which keeps the comparison consistent for
// sorting.
int64_t total_key(double d) {
  int64_t i;
  std::memcpy(&i, &d, sizeof i);
  return i < 0 ? i ^ INT64_MAX : i;
}

}  // namespace

void geometry::push_pt(std::string& out, Point p) {
  push_coord(out, p.x);
  out += ' ';
  push_coord(out, p.y);
}

void geometry::closed_path(std::string& out, const std::vector<std::pair<char, Point>>& segments) {
  for (const auto& [letter, p] : segments) {
    out += letter;
    push_pt(out, p);
  }
  out += 'Z';
}

std::vector<std::pair<size_t, size_t>> layout::edge_pairs(const std::vector<EdgeView>& edges,
                                                          const std::unordered_map<std::string_view, size_t>& numbers) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& e : edges) {
    auto f = numbers.find(e.from), t = numbers.find(e.to);
    if (f != numbers.end() && t != numbers.end()) out.emplace_back(f->second, t->second);
  }
  return out;
}

// A node with a key gets the mean of its sums entry, so sum 6 and count 4 give 1.5; one without
// keeps its present position. A missing table entry throws.
double layout::barycenter(size_t node, const BarycenterTables& t) {
  if (node < t.key_of.size() && t.key_of[node]) {
    const auto& [sum, count] = t.sums.at(*t.key_of[node]);
    return sum / static_cast<double>(count);
  }
  return t.position.at(node);
}

bool layout::barycenter_cmp(size_t i, size_t j, const BarycenterTables& t, const std::vector<double>& tie) {
  int64_t a = total_key(barycenter(i, t)), b = total_key(barycenter(j, t));
  if (a != b) return a < b;
  a = total_key(t.position.at(i));
  b = total_key(t.position.at(j));
  if (a != b) return a < b;
  return total_key(tie.at(i)) < total_key(tie.at(j));
}

// Labelled links come first, ordered without regard to case, then by exact text: "Api" precedes
// "api", and both precede "Box". Equal labels, or two links without one, fall back to the target's
// rank.
bool linear::outgoing_cmp(const Outgoing& a, const Outgoing& b, const std::vector<uint64_t>& ranks) {
  if (a.label && !b.label) return true;
  if (!a.label && b.label) return false;
  if (a.label && b.label) {
    std::string la = text::to_lower(*a.label), lb = text::to_lower(*b.label);
    if (la != lb) return la < lb;
    if (*a.label != *b.label) return *a.label < *b.label;
  }
  return ranks.at(a.target) < ranks.at(b.target);
}

}  // namespace norv::canvas
