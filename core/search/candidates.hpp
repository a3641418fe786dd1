// A query's candidates in rank order: by score, then newer first, then by path. Only runs of
// equal scores need times and paths, and only the runs the hits reach are ordered at all: a
// short run by row lookups, a long one by one scan of covering indexes. Rows are read once.
#pragma once

#include <cstdint>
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
  };
  // The time, path and kind of a candidate of a long run, read without its row.
  struct Stamp {
    int64_t mtime_ms = 0;
    std::string path;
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
  // Reads the rows of the first `count` candidates (in rank order before ties are ordered) in
  // the order of their ids, when they are many: looked up in rank order, each would read its own
  // page of the table. row() gives them as before.
  void prefetch_rows(size_t count);
  // The stamp of a candidate whose run was ordered by the scan, else nullptr.
  const Stamp* stamp(int64_t id) const;

  // Reads into `ctx` the blocks and heading starts of every candidate, where a scope of `e`
  // needs them.
  void load_regions(const SetExpr& e, Context& ctx) const;

 private:
  void load_stamps(size_t i, size_t j);
  void order_run_at(size_t i);

  index::Connection& c_;
  std::vector<Ranked> ranked_;
  std::unordered_map<int64_t, std::optional<FileRow>> rows_;
  index::Stmt row_stmt_;
  std::unordered_map<int64_t, Stamp> stamps_;
  size_t ordered_to_ = 0;
};

}  // namespace norv::search
