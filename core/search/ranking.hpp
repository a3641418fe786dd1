// Ranking a query's candidates with BM25 over its FTS phrases. One FTS5 query scores them and
// also says which phrases each row holds (its phrase-hit bits), so the terms need no query of
// their own; should the index refuse it, the terms and the plain ranking query run one by one.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/index/db.hpp"
#include "core/search/context.hpp"
#include "core/search/grammar.hpp"

namespace norv::search {

struct Ranking {
  std::unordered_map<int64_t, double> scores;  // by file id; a candidate not here scores 0
  std::vector<std::string> phrases;            // the query's FTS phrases, sorted, without repeats
  std::string joined;                          // the phrases ORed: the plain ranking query's MATCH text
  bool ranked = false;                         // scored with the phrase-hit query
};

// Scores the query's phrases with the phrase-hit query, leaving each phrase's rows in
// ctx.phrase_rows. Run before the query is compiled; when the index refuses the query, nothing
// is scored and nothing left.
Ranking rank_with_phrase_hits(index::Connection& c, const grammar::Node& root, Context& ctx);
// The plain ranking query, when rank_with_phrase_hits could not score. Run after the query is
// compiled, so that a term's own failure is reported first.
void rank_alone(index::Connection& c, Ranking& r);

}  // namespace norv::search
