// Ordering a query's candidates by rank, ties included, with the rows, stamps and regions the
// later steps read them by.
#include "core/search/candidates.hpp"

#include <algorithm>
#include <cstring>

namespace norv::search {

using grammar::ScopeKind;

namespace {

constexpr size_t kMaxParams = 900;
// Runs of equal scores longer than this are ordered from one scan of the stamp index.
constexpr size_t kLongRun = 64;

// Larger first by the IEEE total order (NaN above +inf when positive, below -inf when negative).
bool score_before(double a, double b) {
  auto key = [](double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) > key(b);
}

bool has_scope(const SetExpr& e, ScopeKind k) {
  if (e.type == SetExprType::Within && e.region == k) return true;
  for (const auto& c : e.children)
    if (has_scope(c, k)) return true;
  return false;
}

const std::string kNoPath;

}  // namespace

RankedCandidates::RankedCandidates(index::Connection& c, const IdSet& ids,
                                   const std::unordered_map<int64_t, double>& rank)
    : c_(c), row_stmt_(c.prepare("SELECT path, title, mtime_ms, kind FROM files WHERE id = ?1 AND kind != 'config'")) {
  // By score first; only runs of equal scores need the rows' times and paths to be ordered.
  ranked_.reserve(ids.size());
  for (int64_t id : ids) {
    auto r = rank.find(id);
    ranked_.push_back({r == rank.end() ? 0.0 : r->second, 0, {}, id});
  }
  std::sort(ranked_.begin(), ranked_.end(), [](const Ranked& a, const Ranked& b) {
    if (score_before(a.score, b.score)) return true;
    if (score_before(b.score, a.score)) return false;
    return a.id < b.id;
  });
}

const RankedCandidates::Ranked& RankedCandidates::at(size_t i) {
  order_run_at(i);
  return ranked_[i];
}

const std::optional<FileRow>& RankedCandidates::row(int64_t id) {
  auto [at, fresh] = rows_.try_emplace(id);
  if (fresh) {
    row_stmt_.reset();
    row_stmt_.bind(1, id);
    if (row_stmt_.step()) {
      FileRow r;
      r.id = id;
      r.path = row_stmt_.col_text(0);
      r.title = row_stmt_.col_opt_text(1);
      r.mtime_ms = row_stmt_.col_int(2);
      r.kind = types::kind_parse_str(row_stmt_.col_text(3)).value_or(types::Kind::Md);
      at->second = std::move(r);
    }
  }
  return at->second;
}

void RankedCandidates::prefetch_rows(size_t count) {
  count = std::min(count, ranked_.size());
  if (count <= kLongRun) return;
  std::vector<int64_t> ids;
  ids.reserve(count);
  for (size_t k = 0; k < count; ++k)
    if (!rows_.count(ranked_[k].id)) ids.push_back(ranked_[k].id);
  std::sort(ids.begin(), ids.end());
  rows_.reserve(rows_.size() + ids.size());
  for (int64_t id : ids) row(id);
}

const RankedCandidates::Stamp* RankedCandidates::stamp(int64_t id) const {
  auto st = stamps_.find(id);
  return st == stamps_.end() ? nullptr : &st->second;
}

// The time, path and kind of each candidate of a long run, read in one pass over the covering
// index of paths and times rather than a row lookup per candidate; the table's rows are wide, and
// reading them all cost three times as much. Kinds come from the kind index: every file not
// listed there as another kind is a note.
void RankedCandidates::load_stamps(size_t i, size_t j) {
  // A vanished row keeps the time and path of one, like row() gives it; a configuration
  // file keeps its own, as it is never shown.
  std::unordered_map<int64_t, size_t> at;
  at.reserve(j - i);
  for (size_t k = i; k < j; ++k) {
    at.emplace(ranked_[k].id, k);
    ranked_[k].mtime_ms = 0;
    ranked_[k].path = kNoPath;
  }
  index::Stmt s = c_.prepare("SELECT id, mtime_ms, path FROM files");
  while (s.step()) {
    auto it = at.find(s.col_int(0));
    if (it == at.end()) continue;
    Stamp& st = stamps_[it->first];
    st.mtime_ms = s.col_int(1);
    st.path = s.col_text(2);
    st.kind = types::Kind::Md;
    ranked_[it->second].mtime_ms = st.mtime_ms;
    ranked_[it->second].path = st.path;
  }
  index::Stmt k = c_.prepare("SELECT id, kind FROM files WHERE kind < 'md' OR kind > 'md'");
  while (k.step()) {
    auto st = stamps_.find(k.col_int(0));
    if (st != stamps_.end() && at.count(st->first))
      st->second.kind = types::kind_parse_str(k.col_text(1)).value_or(types::Kind::Md);
  }
}

void RankedCandidates::order_run_at(size_t i) {
  if (i < ordered_to_) return;
  size_t j = i + 1;
  while (j < ranked_.size() && !score_before(ranked_[i].score, ranked_[j].score)) ++j;
  if (j - i > kLongRun) {
    load_stamps(i, j);
  } else if (j - i > 1) {
    for (size_t k = i; k < j; ++k) {
      const auto& found = row(ranked_[k].id);
      ranked_[k].mtime_ms = found ? found->mtime_ms : 0;
      ranked_[k].path = found ? std::string_view(found->path) : std::string_view(kNoPath);
    }
  }
  if (j - i > 1) {
    std::sort(ranked_.begin() + std::ptrdiff_t(i), ranked_.begin() + std::ptrdiff_t(j),
              [](const Ranked& a, const Ranked& b) {
                if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
                return a.path < b.path;
              });
  }
  ordered_to_ = j;
}

void RankedCandidates::load_regions(const SetExpr& e, Context& ctx) const {
  const bool want_blocks = has_scope(e, ScopeKind::Block);
  const bool want_headings = has_scope(e, ScopeKind::Section);
  if ((want_blocks || want_headings) && !ranked_.empty()) {
    for (size_t at = 0; at < ranked_.size(); at += kMaxParams) {
      size_t n = std::min(kMaxParams, ranked_.size() - at);
      std::string marks;
      for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
      auto run = [&](const std::string& sql, bool blocks) {
        index::Stmt s = c_.prepare(sql);
        for (size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), ranked_[at + i].id);
        while (s.step()) {
          if (blocks)
            ctx.block_ranges[s.col_int(0)].emplace_back(static_cast<uint64_t>(s.col_int(1)),
                                                        static_cast<uint64_t>(s.col_int(2)));
          else
            ctx.heading_starts[s.col_int(0)].push_back(static_cast<uint64_t>(s.col_int(1)));
        }
      };
      if (want_blocks) run("SELECT file_id, b_start, b_end FROM blocks WHERE file_id IN (" + marks + ")", true);
      if (want_headings) run("SELECT file_id, b_start FROM headings WHERE file_id IN (" + marks + ")", false);
    }
  }
}

}  // namespace norv::search
