// A query's candidates in rank order: by score, then newer first, then by path. Only runs of
// equal scores need times and paths, and only the runs the hits reach are ordered at all: a
// short run by row lookups, long ones by one scan of covering indexes for them all. Rows are
// read once.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/index/db.hpp"
#include "core/search/context.hpp"

namespace norv::search {

class RankedCandidates {
 public:
  struct Ranked {
    double score;
    int64_t mtime_ms;
    std::string_view path;
    int64_t id;
    uint32_t stamp = 0;  // 1 + its place among the stamps, or 0
  };
  // The time, path and kind of a candidate, read by a scan without its row.
  struct Stamp {
    int64_t mtime_ms = 0;
    std::string_view path;
    types::Kind kind = types::Kind::Config;
  };

  // `c` must outlive this; a candidate without a score scores 0.
  RankedCandidates(index::Connection& c, const IdSet& ids, const std::unordered_map<int64_t, double>& scores);
  RankedCandidates(const RankedCandidates&) = delete;
  RankedCandidates& operator=(const RankedCandidates&) = delete;

  size_t size() const { return ranked_.size(); }
  // The candidate at rank `i`, once the run of equal scores holding it is ordered.
  const Ranked& at(size_t i);
  // A candidate's row; nothing for a configuration file or a vanished row.
  const std::optional<FileRow>& row(int64_t id);
  // Readies the candidates of the first `count` ranks (and the rest of the run holding the
  // last) to be walked in order: when they are so many that a row lookup each would cost more
  // than a scan of the whole table, they are all stamped by one scan; else, when more than a few,
  // their rows are read in the order of their ids (looked up in rank order, each would read its
  // own page of the table).
  void prepare(size_t count);
  // Reads the rows of these candidates in the order of their ids, when they are many.
  void prefetch_rows(std::vector<int64_t> ids);
  // The stamp of a candidate stamped by a scan, else nullptr. One whose row is gone, or is a
  // configuration file's, has the kind Config: it is never shown.
  const Stamp* stamp(const Ranked& r) const { return r.stamp ? &stamps_[r.stamp - 1] : nullptr; }

  // Reads into `ctx` the blocks and heading starts of every candidate, where a scope of `e`
  // needs them.
  void load_regions(const SetExpr& e, Context& ctx) const;

 private:
  size_t run_end(size_t i) const;
  bool scan_pays(size_t members);
  void load_stamps(const std::vector<size_t>& ranks);
  void stamp_long_runs_from(size_t i);
  void order_run_at(size_t i);

  index::Connection& c_;
  std::vector<Ranked> ranked_;
  std::unordered_map<int64_t, std::optional<FileRow>> rows_;
  index::Stmt row_stmt_;
  std::deque<Stamp> stamps_;
  std::deque<std::string> stamp_paths_;  // the paths of each scan, end to end
  size_t ordered_to_ = 0;
  std::optional<int64_t> table_rows_;  // an estimate of the files table's size, read when first needed
};

}  // namespace norv::search
