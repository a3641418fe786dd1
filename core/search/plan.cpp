// Planning a compiled query's candidates from its id sets: intersected for AND, joined for OR,
// complemented for an exact NOT; and refusing a query that no set bounds, naming what it lacks.
#include "core/search/plan.hpp"

#include <fmt/format.h>

namespace norv::search {

using grammar::Node;
using grammar::NodeType;

// Walks a SetExpr tree from the leaves up, giving each node a set of file ids and a kind that says
// how far the set can be relied on. Each operator decides how its children's kinds combine, since
// a wrong Exact would let a later complement drop real hits. bounded_candidates runs the walk and
// refuses an Unbounded result. in_full_prefilter runs it again after putting narrower pattern sets
// into the shared Context, so a plan depends on what the Context holds when it is made.
CandidateSet plan_candidates(const SetExpr& e, Context& ctx) {
  switch (e.type) {
    case SetExprType::All: return {CandidateKind::Exact, ctx.universe()};
    case SetExprType::Set: return {CandidateKind::Exact, ctx.sets[e.set]};
    case SetExprType::Term:
      return {e.case_sensitive ? CandidateKind::Possible : CandidateKind::Exact, ctx.sets[e.set]};
    case SetExprType::Regex: {
      // An empty optional means nothing bounds the pattern; an optional holding an empty set is a
      // real bound that admits no file.
      const auto& c = ctx.regex_candidates[e.regex];
      if (c) return {CandidateKind::Possible, *c};
      return {CandidateKind::Unbounded, {}};
    }
    case SetExprType::And: {
      std::optional<IdSet> acc;
      bool exact = true;
      for (const auto& c : e.children) {
        CandidateSet s = plan_candidates(c, ctx);
        if (s.kind != CandidateKind::Exact) exact = false;
        // A conjunct without a bound cannot add files, so it is skipped and only costs exactness:
        // {1,2} AND an unbounded pattern gives {1,2}, Possible.
        if (s.kind == CandidateKind::Unbounded) continue;
        if (!acc) {
          acc = std::move(s.ids);
        } else {
          // The smaller set keeps its members the other holds: no set is built anew, and the
          // terms of a conjunction, whose sets are often the same, drop nothing.
          if (s.ids.size() < acc->size()) std::swap(*acc, s.ids);
          std::erase_if(*acc, [&](int64_t id) { return !s.ids.count(id); });
        }
      }
      if (!acc) return {CandidateKind::Unbounded, {}};
      return {exact ? CandidateKind::Exact : CandidateKind::Possible, std::move(*acc)};
    }
    case SetExprType::Or: {
      IdSet acc;
      bool exact = true;
      for (const auto& c : e.children) {
        CandidateSet s = plan_candidates(c, ctx);
        // One unbounded branch could match a file in none of the other sets, so no union would
        // cover the hits.
        if (s.kind == CandidateKind::Unbounded) return {CandidateKind::Unbounded, {}};
        if (s.kind != CandidateKind::Exact) exact = false;
        acc.insert(s.ids.begin(), s.ids.end());
      }
      return {exact ? CandidateKind::Exact : CandidateKind::Possible, std::move(acc)};
    }
    case SetExprType::Not: {
      CandidateSet s = plan_candidates(e.children[0], ctx);
      // Only an exact set may be complemented. With files 1, 2, 3 and a Possible {1,2} of which
      // only 1 matches, the complement {3} would lose file 2.
      if (s.kind != CandidateKind::Exact) return {CandidateKind::Unbounded, {}};
      IdSet out;
      for (int64_t id : ctx.universe())
        if (!s.ids.count(id)) out.insert(id);
      return {CandidateKind::Exact, std::move(out)};
    }
    case SetExprType::Within: {
      CandidateSet s = plan_candidates(e.children[0], ctx);
      if (s.kind == CandidateKind::Unbounded) return s;
      if (e.restrict) {
        const IdSet& r = ctx.sets[*e.restrict];
        std::erase_if(s.ids, [&](int64_t id) { return !r.count(id); });
      }
      // Even an exact child becomes Possible: its ids speak for whole files, not for where in the
      // text the matches lie.
      s.kind = CandidateKind::Possible;
      return s;
    }
  }
  return {};
}

bool in_full_prefilter(const SetExpr& e, Context& ctx, int64_t id) {
  if (!ctx.full_prefilter_candidates) {
    bool narrowed = false;
    for (size_t i = 0; i < ctx.regex_full_match.size(); ++i) {
      auto& match = ctx.regex_full_match[i];
      if (!match) continue;
      index::Stmt s = ctx.conn->prepare("SELECT rowid FROM notes_tri WHERE notes_tri MATCH ?1");
      s.bind(1, *match);
      IdSet ids;
      while (s.step()) ids.insert(s.col_int(0));
      ctx.regex_candidates[i] = std::move(ids);
      match.reset();
      narrowed = true;
    }
    // With no pattern to narrow, nothing is ruled out and nothing is cached.
    if (!narrowed) return true;
    // Only the ids are kept. An unbounded plan would leave an empty set that rejects every id, so
    // `e` must be one bounded_candidates has accepted.
    ctx.full_prefilter_candidates = plan_candidates(e, ctx).ids;
  }
  return ctx.full_prefilter_candidates->count(id) > 0;
}

namespace {

const Node* first_regex(const Node& n) {
  if (n.type == NodeType::Regex) return &n;
  for (const auto& c : n.children)
    if (const Node* r = first_regex(c)) return r;
  return nullptr;
}

}  // namespace

// `root` serves only the message: depth first, the first pattern in it is the one named.
CandidateSet bounded_candidates(const SetExpr& e, Context& ctx, const Node& root) {
  CandidateSet plan = plan_candidates(e, ctx);
  if (plan.kind == CandidateKind::Unbounded) {
    if (const Node* re = first_regex(root))
      fail(fmt::format(
          "the pattern /{}/ contains no literal three-character run to prefilter on, so answering it would mean "
          "reading every file in the vault; add a term, a `path:` filter, or a longer literal substring",
          re->text));
    fail("this query has no positive constraint to search on; add a term or a filter such as `tag:`, `path:` or "
         "`prop:`");
  }
  return plan;
}

}  // namespace norv::search
