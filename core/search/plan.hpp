// Which files can be hits of a compiled query: the candidate set its sets bound, exact where
// the sets alone decide, possible where the file text must confirm, or unbounded, in which case
// the query is refused rather than answered by reading every file.
#pragma once

#include "core/search/context.hpp"
#include "core/search/grammar.hpp"

namespace norv::search {

enum class CandidateKind { Exact, Possible, Unbounded };
struct CandidateSet {
  CandidateKind kind = CandidateKind::Unbounded;
  IdSet ids;
};
CandidateSet plan_candidates(const SetExpr& e, Context& ctx);

// Whether `id` is among the candidates `e` would have with every pattern prefiltered by all of
// its required trigrams rather than a covering few: a file outside them cannot match, so a
// failure to check it does not count. The exact sets are read on the first call.
bool in_full_prefilter(const SetExpr& e, Context& ctx, int64_t id);

// plan_candidates of `e`, compiled from `root`; a query whose candidates are unbounded ends with
// the message saying what it lacks.
CandidateSet bounded_candidates(const SetExpr& e, Context& ctx, const grammar::Node& root);

}  // namespace norv::search
