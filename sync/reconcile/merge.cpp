// The three-way text merge: shared insertions, the classic line merge, and the cluster merge that
// resolves the line merge's conflicts by containment or by interleaving word-level changes.
#include <algorithm>
#include <unordered_map>

#include "sync/reconcile/text.hpp"

namespace norv::sync::reconcile {

namespace {

using Units = std::vector<std::string_view>;

std::string join(const Units& u, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += u[i];
  return out;
}

bool ends_with_lf(const Units& u) { return !u.empty() && !u.back().empty() && u.back().back() == '\n'; }

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void append_block_part(std::string& out, const Units& u, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) out += u[i];
  // A marker always starts a line of its own.
  if (!out.empty() && out.back() != '\n') out += '\n';
}

void append_conflict(std::string& out, size_t marker_len, const Units& b, size_t b0, size_t b1, const Units& o,
                     size_t o0, size_t o1, const Units& t, size_t t0, size_t t1) {
  if (!out.empty() && out.back() != '\n') out += '\n';
  out.append(marker_len, '<') += " ours\n";
  append_block_part(out, o, o0, o1);
  out.append(marker_len, '|') += " original\n";
  append_block_part(out, b, b0, b1);
  out.append(marker_len, '=') += "\n";
  append_block_part(out, t, t0, t1);
  out.append(marker_len, '>') += " theirs\n";
}

bool equal_range(const Units& x, size_t x0, size_t x1, const Units& y, size_t y0, size_t y1) {
  return x1 - x0 == y1 - y0 && std::equal(x.begin() + ptrdiff_t(x0), x.begin() + ptrdiff_t(x1), y.begin() + ptrdiff_t(y0));
}

// The three texts cut into lines and both sides aligned with the base, shared by the line merge
// and the cluster merge so the alignments are searched once.
struct Aligned {
  Units b, o, t;
  std::optional<Matches> mo, mt;
  Aligned(std::string_view base, std::string_view ours, std::string_view theirs)
      : b(lines(base)), o(lines(ours)), t(lines(theirs)) {
    mo = diff_units(b, o);
    if (mo) mt = diff_units(b, t);
  }
};

Diff3 diff3_of(const Aligned& al, size_t marker_len, size_t reserve) {
  const Units &b = al.b, &o = al.o, &t = al.t;
  const auto &mo = al.mo, &mt = al.mt;
  Diff3 r;
  r.text.reserve(reserve);
  if (!mo || !mt) {
    // Too different to align: what lies between the lines all three share at both ends is one region.
    size_t g = std::min({b.size(), o.size(), t.size()});
    size_t h = 0;
    while (h < g && b[h] == o[h] && b[h] == t[h]) ++h;
    size_t l = 0;
    while (l < g - h && b[b.size() - 1 - l] == o[o.size() - 1 - l] && b[b.size() - 1 - l] == t[t.size() - 1 - l]) ++l;
    r.text = join(b, 0, h);
    if (equal_range(o, h, o.size() - l, t, h, t.size() - l)) {
      r.text += join(o, h, o.size() - l);
    } else {
      r.conflict = true;
      append_conflict(r.text, marker_len, b, h, b.size() - l, o, h, o.size() - l, t, h, t.size() - l);
    }
    r.text += join(b, b.size() - l, b.size());
    return r;
  }
  size_t pos = 0;
  for (const auto& c : clusters(hunks(*mo, b.size(), o.size()), hunks(*mt, b.size(), t.size()))) {
    for (size_t i = pos; i < c.base_start; ++i) r.text += b[i];
    if (c.ours.empty()) {
      for (size_t i = c.theirs_start; i < c.theirs_end; ++i) r.text += t[i];
    } else if (c.theirs.empty() || equal_range(o, c.ours_start, c.ours_end, t, c.theirs_start, c.theirs_end)) {
      for (size_t i = c.ours_start; i < c.ours_end; ++i) r.text += o[i];
    } else {
      r.conflict = true;
      append_conflict(r.text, marker_len, b, c.base_start, c.base_end, o, c.ours_start, c.ours_end, t,
                      c.theirs_start, c.theirs_end);
    }
    pos = c.base_end;
  }
  for (size_t i = pos; i < b.size(); ++i) r.text += b[i];
  return r;
}

}  // namespace

Diff3 diff3(std::string_view base, std::string_view ours, std::string_view theirs, size_t marker_len) {
  return diff3_of(Aligned(base, ours, theirs), marker_len, std::max(ours.size(), theirs.size()));
}

std::optional<std::string> union_insertions(const Units& p, const Units& q) {
  if (!ends_with_lf(p) || !ends_with_lf(q)) return std::nullopt;
  std::string a = join(p, 0, p.size()), b = join(q, 0, q.size());
  auto ua = decode(a), ub = decode(b);
  if (extends(U"", ub, ua)) return a;
  if (extends(U"", ua, ub)) return b;
  size_t g = std::min(p.size(), q.size());
  size_t t = 0;
  while (t < g && p[t] == q[t]) ++t;
  size_t s = 0;
  while (s < g - t && p[p.size() - 1 - s] == q[q.size() - 1 - s]) ++s;
  std::string out;
  out.reserve(a.size() + b.size());
  out += join(q, 0, t);
  out += join(q, t, q.size() - s);
  // A line both runs hold is one edit both sides have (they share changes their base does not
  // know of): written once, where theirs has it. Blank lines stay, so paragraphs stay apart.
  std::unordered_map<std::string_view, size_t> theirs;
  for (size_t i = t; i < q.size() - s; ++i) ++theirs[q[i]];
  for (size_t i = t; i < p.size() - s; ++i) {
    auto it = theirs.find(p[i]);
    if (it != theirs.end() && it->second > 0 && !is_blank_line(p[i])) {
      --it->second;
      continue;
    }
    out += p[i];
  }
  out += join(q, q.size() - s, q.size());
  return out;
}

std::optional<std::string> merge_insertions(std::string_view base, std::string_view ours, std::string_view theirs,
                                            bool ours_first) {
  if (base.empty()) return std::nullopt;
  Units lb = lines(base), lo = lines(ours), lt = lines(theirs);
  size_t g = std::min({lb.size(), lo.size(), lt.size()});
  size_t h = 0;
  while (h < g && lb[h] == lo[h] && lb[h] == lt[h]) ++h;
  size_t l = 0;
  while (l < g - h && lb[lb.size() - 1 - l] == lo[lo.size() - 1 - l] && lb[lb.size() - 1 - l] == lt[lt.size() - 1 - l])
    ++l;
  if (h + l != lb.size()) return std::nullopt;
  const Units o(lo.begin() + ptrdiff_t(h), lo.end() - ptrdiff_t(l)), t(lt.begin() + ptrdiff_t(h), lt.end() - ptrdiff_t(l));
  auto u = ours_first ? union_insertions(t, o) : union_insertions(o, t);
  if (!u) return std::nullopt;
  std::string out = join(lb, 0, h);
  out += *u;
  out += join(lb, h, lb.size());
  return out;
}

namespace {

struct Sides {
  const Units& b;
  const Units& o;
  const Units& t;
};

// One token cluster changed on both sides: both sides' changes applied when they do not collide.
std::optional<std::string> interleave(const Cluster& c, const Sides& u) {
  auto same_tokens = [&](const Hunk& h, const Hunk& x) {
    return h.base_start == x.base_start && h.base_end == x.base_end &&
           equal_range(u.o, h.side_start, h.side_end, u.t, x.side_start, x.side_end);
  };
  std::vector<Hunk> theirs;
  for (const auto& x : c.theirs)
    if (std::none_of(c.ours.begin(), c.ours.end(), [&](const Hunk& h) { return same_tokens(h, x); }))
      theirs.push_back(x);
  for (const auto& h : c.ours)
    for (const auto& x : theirs) {
      bool overlap = x.base_start < h.base_end && h.base_start < x.base_end;
      bool both_insert = h.side_start < h.side_end && x.side_start < x.side_end && x.base_start <= h.base_end &&
                         h.base_start <= x.base_end;
      if (overlap || both_insert) return std::nullopt;
    }
  struct Item {
    Hunk h;
    const Units* side;
  };
  std::vector<Item> items;
  for (const auto& h : c.ours) items.push_back({h, &u.o});
  for (const auto& x : theirs) items.push_back({x, &u.t});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::pair(a.h.base_start, a.h.base_end) < std::pair(b.h.base_start, b.h.base_end);
  });
  std::string out;
  size_t pos = c.base_start;
  for (const auto& it : items) {
    for (size_t i = pos; i < it.h.base_start; ++i) out += u.b[i];
    for (size_t i = it.h.side_start; i < it.h.side_end; ++i) out += (*it.side)[i];
    pos = it.h.base_end;
  }
  for (size_t i = pos; i < c.base_end; ++i) out += u.b[i];
  return out;
}

std::optional<std::string> merge_tokens(const std::string& cb, const std::string& co, const std::string& ct) {
  Units b = tokenize(cb), o = tokenize(co), t = tokenize(ct);
  auto mo = diff_units(b, o);
  if (!mo) return std::nullopt;
  auto mt = diff_units(b, t);
  if (!mt) return std::nullopt;
  std::string out;
  size_t pos = 0;
  for (const auto& c : clusters(hunks(*mo, b.size(), o.size()), hunks(*mt, b.size(), t.size()))) {
    for (size_t i = pos; i < c.base_start; ++i) out += b[i];
    if (c.theirs.empty()) {
      out += join(o, c.ours_start, c.ours_end);
    } else if (c.ours.empty()) {
      out += join(t, c.theirs_start, c.theirs_end);
    } else {
      std::string xb = join(b, c.base_start, c.base_end), xo = join(o, c.ours_start, c.ours_end),
                  xt = join(t, c.theirs_start, c.theirs_end);
      switch (pick_side(xb, xo, xt)) {
        case Side::Ours: out += xo; break;
        case Side::Theirs: out += xt; break;
        case Side::Neither: {
          auto r = interleave(c, Sides{b, o, t});
          if (!r) return std::nullopt;
          out += *r;
        }
      }
    }
    pos = c.base_end;
  }
  for (size_t i = pos; i < b.size(); ++i) out += b[i];
  return out;
}

std::optional<std::string> merge_clusters(const Aligned& al, bool prose, bool ours_first, size_t reserve) {
  const Units &b = al.b, &o = al.o, &t = al.t;
  const auto &mo = al.mo, &mt = al.mt;
  if (!mo || !mt) return std::nullopt;
  std::string out;
  out.reserve(reserve);
  size_t pos = 0;
  for (const auto& c : clusters(hunks(*mo, b.size(), o.size()), hunks(*mt, b.size(), t.size()))) {
    for (size_t i = pos; i < c.base_start; ++i) out += b[i];
    pos = c.base_end;
    if (c.ours.empty()) {
      out += join(t, c.theirs_start, c.theirs_end);
      continue;
    }
    if (c.theirs.empty()) {
      out += join(o, c.ours_start, c.ours_end);
      continue;
    }
    if (prose && c.base_start == c.base_end && !b.empty()) {
      const Units xo(o.begin() + ptrdiff_t(c.ours_start), o.begin() + ptrdiff_t(c.ours_end)),
          xt(t.begin() + ptrdiff_t(c.theirs_start), t.begin() + ptrdiff_t(c.theirs_end));
      auto u = ours_first ? union_insertions(xt, xo) : union_insertions(xo, xt);
      if (u) {
        out += *u;
        continue;
      }
    }
    std::string xb = join(b, c.base_start, c.base_end), xo = join(o, c.ours_start, c.ours_end),
                xt = join(t, c.theirs_start, c.theirs_end);
    switch (pick_side(xb, xo, xt)) {
      case Side::Ours: out += xo; break;
      case Side::Theirs: out += xt; break;
      case Side::Neither: {
        auto r = merge_tokens(xb, xo, xt);
        if (!r) return std::nullopt;
        out += *r;
      }
    }
  }
  for (size_t i = pos; i < b.size(); ++i) out += b[i];
  return out;
}

// The line merge labels its base section "original"; the blocks read "base".
std::string relabel(const std::string& text) {
  static constexpr std::string_view from = "||||||| original", to = "||||||| base";
  std::string out;
  out.reserve(text.size());
  for (auto line : lines(text)) {
    bool lf = !line.empty() && line.back() == '\n';
    std::string_view body = lf ? line.substr(0, line.size() - 1) : line;
    if (body == from) {
      out += to;
      if (lf) out += '\n';
    } else {
      out += line;
    }
  }
  return out;
}

// Rules, fences and table rules hold no letter or digit: two such lines are as likely two
// blocks' own as one edit.
bool has_word(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c & 0x80);
  });
}

// A line each side holds once and the base not at all is one edit both sides have, as in a union
// of insertions: written once, where the merge first puts it. A side may hold it with a base too
// old to know it (a device stopped after a merge but before it recorded it, or whose own commit
// was taken but never answered), or where the two sides ordered lines inserted at one place
// apart; the merge then wrote it twice.
std::string once_each(std::string merged, const Aligned& al) {
  std::unordered_map<std::string_view, size_t> in_base, in_ours, in_theirs;
  for (auto line : al.b) ++in_base[line];
  for (auto line : al.o) ++in_ours[line];
  for (auto line : al.t) ++in_theirs[line];
  auto shared_edit = [&](std::string_view line) {
    auto o = in_ours.find(line), t = in_theirs.find(line);
    return has_word(line) && !in_base.count(line) && o != in_ours.end() && o->second == 1 &&
           t != in_theirs.end() && t->second == 1;
  };
  std::unordered_map<std::string_view, size_t> seen;
  std::string out;
  out.reserve(merged.size());
  bool dropped = false;
  for (auto line : lines(merged)) {
    if (shared_edit(line) && seen[line]++ > 0) {
      dropped = true;
      continue;
    }
    out += line;
  }
  return dropped ? out : merged;
}

}  // namespace

TextMerge merge_lines(std::string_view base, std::string_view ours, std::string_view theirs, bool prose,
                      bool ours_first) {
  const Aligned al(base, ours, theirs);
  const size_t reserve = std::max(ours.size(), theirs.size());
  auto d = diff3_of(al, 7, reserve);
  if (!d.conflict) return {TextMerge::Kind::Clean, prose ? once_each(std::move(d.text), al) : std::move(d.text)};
  if (auto r = merge_clusters(al, prose, ours_first, reserve))
    return {TextMerge::Kind::Clean, prose ? once_each(std::move(*r), al) : std::move(*r)};
  return {TextMerge::Kind::Conflicted, relabel(d.text)};
}

}  // namespace norv::sync::reconcile
