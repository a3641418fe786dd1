// Ordering a query's candidates by rank, ties included, with the rows, stamps and regions the
// later steps read them by.
#include "core/search/candidates.hpp"

#include <algorithm>
#include <cstring>

namespace norv::search {

using grammar::ScopeKind;

namespace {

constexpr size_t kMaxParams = 900;
// Runs of equal scores longer than this are ordered from one scan of the stamp index, when
// they are many enough for it to pay.
constexpr size_t kLongRun = 64;
constexpr int64_t kLookupsPerScan = 16;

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

// A row's kind; configuration files are a kind of their own, never shown.
types::Kind kind_of(std::string_view text) {
  if (text == "config") return types::Kind::Config;
  return types::kind_parse_str(text).value_or(types::Kind::Md);
}

// The ranks of a scan's candidates by id, in one open-addressed table: a node for each of tens of
// thousands of candidates would cost more than the scan itself.
class RankOfId {
 public:
  explicit RankOfId(size_t n) {
    int bits = 4;
    while ((size_t{1} << bits) < 2 * n) ++bits;
    slots_.assign(size_t{1} << bits, {0, 0});
    mask_ = (size_t{1} << bits) - 1;
    shift_ = 64 - bits;
  }
  void put(int64_t id, size_t rank) {
    for (size_t h = hash(id);; h = (h + 1) & mask_)
      if (slots_[h].second == 0 || slots_[h].first == id) {
        slots_[h] = {id, rank + 1};
        return;
      }
  }
  std::optional<size_t> find(int64_t id) const {
    for (size_t h = hash(id);; h = (h + 1) & mask_) {
      if (slots_[h].second == 0) return std::nullopt;
      if (slots_[h].first == id) return slots_[h].second - 1;
    }
  }

 private:
  size_t hash(int64_t id) const { return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift_); }
  std::vector<std::pair<int64_t, size_t>> slots_;  // id, 1 + rank; 0 when empty
  size_t mask_ = 0;
  int shift_ = 60;
};

}  // namespace

RankedCandidates::RankedCandidates(index::Connection& c, const IdSet& ids,
                                   const std::unordered_map<int64_t, double>& rank)
    : c_(c), row_stmt_(c.prepare("SELECT path, title, mtime_ms, kind FROM files WHERE id = ?1 AND kind != 'config'")) {
  // By score first; only runs of equal scores need the rows' times and paths to be ordered.
  ranked_.reserve(ids.size());
  for (int64_t id : ids) {
    auto r = rank.find(id);
    ranked_.push_back({r == rank.end() ? 0.0 : r->second, 0, {}, id, 0});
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

size_t RankedCandidates::run_end(size_t i) const {
  size_t j = i + 1;
  while (j < ranked_.size() && !score_before(ranked_[i].score, ranked_[j].score)) ++j;
  return j;
}

// A scan reads every row of the covering index, a lookup a path from the root of the table: the
// scan pays for itself once the candidates number more than about a sixteenth of the table.
bool RankedCandidates::scan_pays(size_t members) {
  if (members <= kLongRun) return false;
  if (!table_rows_) {
    index::Stmt s = c_.prepare("SELECT max(id) FROM files");
    table_rows_ = s.step() ? s.col_int(0) : 0;
  }
  return int64_t(members) * kLookupsPerScan >= *table_rows_;
}

void RankedCandidates::prefetch_rows(std::vector<int64_t> ids) {
  if (ids.size() <= kLongRun) return;
  std::erase_if(ids, [&](int64_t id) { return rows_.count(id) > 0; });
  std::sort(ids.begin(), ids.end());
  rows_.reserve(rows_.size() + ids.size());
  for (int64_t id : ids) row(id);
}

void RankedCandidates::prepare(size_t count) {
  count = std::min(count, ranked_.size());
  if (count == 0 || count <= ordered_to_) return;
  const size_t end = run_end(count - 1);
  if (scan_pays(end)) {
    std::vector<size_t> ranks;
    ranks.reserve(end);
    for (size_t k = 0; k < end; ++k)
      if (!ranked_[k].stamp) ranks.push_back(k);
    load_stamps(ranks);
    return;
  }
  std::vector<int64_t> ids;
  ids.reserve(count);
  for (size_t k = 0; k < count; ++k) ids.push_back(ranked_[k].id);
  prefetch_rows(std::move(ids));
}

// The time, path and kind of each candidate at these ranks, read in one pass over the covering
// index of paths and times rather than a row lookup per candidate; the table's rows are wide, and
// reading them all cost three times as much. Kinds come from the kind index: every file not
// listed there as another kind is a note.
void RankedCandidates::load_stamps(const std::vector<size_t>& ranks) {
  if (ranks.empty()) return;
  // A vanished row keeps the time and path of one, like row() gives it; a configuration
  // file keeps its own, as it is never shown.
  const size_t first = stamps_.size();
  RankOfId at(ranks.size());
  for (size_t k : ranks) {
    at.put(ranked_[k].id, k);
    stamps_.emplace_back();
    ranked_[k].stamp = static_cast<uint32_t>(stamps_.size());
    ranked_[k].mtime_ms = 0;
    ranked_[k].path = kNoPath;
  }
  // Paths are laid end to end while the scan runs and viewed once it is done.
  std::string& paths = stamp_paths_.emplace_back();
  paths.reserve(ranks.size() * 48);
  std::vector<std::pair<size_t, size_t>> spans(ranks.size());
  index::Stmt s = c_.prepare("SELECT id, mtime_ms, path FROM files");
  while (s.step()) {
    const std::optional<size_t> k = at.find(s.col_int(0));
    if (!k) continue;
    Stamp& st = stamps_[ranked_[*k].stamp - 1];
    st.mtime_ms = s.col_int(1);
    st.kind = types::Kind::Md;
    std::string_view path = s.col_view(2);
    spans[ranked_[*k].stamp - 1 - first] = {paths.size(), path.size()};
    paths.append(path);
  }
  for (size_t k : ranks) {
    Stamp& st = stamps_[ranked_[k].stamp - 1];
    auto [off, len] = spans[ranked_[k].stamp - 1 - first];
    st.path = std::string_view(paths).substr(off, len);
    ranked_[k].mtime_ms = st.mtime_ms;
    ranked_[k].path = st.path;
  }
  index::Stmt kinds = c_.prepare("SELECT id, kind FROM files WHERE kind < 'md' OR kind > 'md'");
  while (kinds.step()) {
    if (const std::optional<size_t> k = at.find(kinds.col_int(0)))
      stamps_[ranked_[*k].stamp - 1].kind = kind_of(kinds.col_view(1));
  }
}

// Every long run from rank `i` on is stamped by the one scan, when together they are enough to
// pay for it: a scan for each would read the table once per run.
void RankedCandidates::stamp_long_runs_from(size_t i) {
  std::vector<size_t> ranks;
  for (size_t r = i; r < ranked_.size();) {
    size_t j = run_end(r);
    if (j - r > kLongRun && !ranked_[r].stamp)
      for (size_t k = r; k < j; ++k) ranks.push_back(k);
    r = j;
  }
  if (scan_pays(ranks.size())) {
    load_stamps(ranks);
    return;
  }
  const size_t j = run_end(i);
  std::vector<int64_t> ids;
  for (size_t k = i; k < j; ++k) ids.push_back(ranked_[k].id);
  prefetch_rows(std::move(ids));
}

void RankedCandidates::order_run_at(size_t i) {
  if (i < ordered_to_) return;
  const size_t j = run_end(i);
  if (j - i > 1) {
    // A stamped run has its times and paths already (runs are stamped whole).
    if (!ranked_[i].stamp) {
      if (j - i > kLongRun) stamp_long_runs_from(i);
      if (!ranked_[i].stamp) {
        for (size_t k = i; k < j; ++k) {
          const auto& found = row(ranked_[k].id);
          ranked_[k].mtime_ms = found ? found->mtime_ms : 0;
          ranked_[k].path = found ? std::string_view(found->path) : std::string_view(kNoPath);
        }
      }
    }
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
