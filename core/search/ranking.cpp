// The BM25 ranking of a query's phrases: the phrase-hit query that also hands the terms their
// rows, and the plain ranking query it falls back to.
#include "core/search/ranking.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/search/compile.hpp"

namespace norv::search {

using grammar::Node;
using grammar::NodeType;

namespace {

void ranking_phrases(const Node& n, std::vector<std::string>& out) {
  switch (n.type) {
    case NodeType::And:
    case NodeType::Or:
    case NodeType::Scoped:
      for (const auto& c : n.children) ranking_phrases(c, out);
      return;
    case NodeType::Text:
      if (has_word_char(n.text)) out.push_back(fts_phrase(n));
      return;
    default: return;
  }
}

// A conjunction of word terms and nothing else: its candidates are exactly the rows of the
// phrases ANDed.
bool only_terms_anded(const Node& n) {
  if (n.type == NodeType::Text) return has_word_char(n.text);
  if (n.type != NodeType::And) return false;
  for (const auto& c : n.children)
    if (!only_terms_anded(c)) return false;
  return true;
}

}  // namespace

Ranking rank_with_phrase_hits(index::Connection& c, const Node& root, Context& ctx) {
  Ranking r;
  auto& rank = r.scores;
  auto& phrases = r.phrases;
  ranking_phrases(root, phrases);
  std::sort(phrases.begin(), phrases.end());
  phrases.erase(std::unique(phrases.begin(), phrases.end()), phrases.end());
  std::string& joined = r.joined;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (i) joined += " OR ";
    joined += phrases[i];
  }
  // The ranking query also says which phrases each row holds, so the terms' own rows need no
  // query of their own. Should the index refuse it, the terms and the ranking are queried one
  // by one as before, failures and their messages included.
  //
  // For a conjunction of terms only the rows holding every phrase can be hits, so the phrases
  // are ANDed: the scores are those of the OR query (bm25 sums each phrase's part, in the same
  // order), computed for fewer rows, and each term's rows then cover the candidates exactly.
  if (!phrases.empty() && phrases.size() <= 63) {
    std::string match = joined;
    if (phrases.size() > 1 && only_terms_anded(root)) {
      match.clear();
      for (size_t i = 0; i < phrases.size(); ++i) match += (i ? " AND " : "") + phrases[i];
    }
    try {
      index::Stmt s = c.prepare(
          "SELECT rowid, bm25(notes_fts, 8.0, 4.0, 1.0, 2.0), phrase_hits(notes_fts)\n"
          "             FROM notes_fts WHERE notes_fts MATCH ?1");
      s.bind(1, match);
      std::vector<IdSet> own(phrases.size());
      while (s.step()) {
        int64_t id = s.col_int(0);
        rank[id] = -s.col_double(1);
        auto mask = static_cast<uint64_t>(s.col_int(2));
        for (size_t i = 0; mask; ++i, mask >>= 1)
          if (mask & 1) own[i].insert(id);
      }
      for (size_t i = 0; i < phrases.size(); ++i) ctx.phrase_rows.emplace(phrases[i], std::move(own[i]));
      r.ranked = true;
    } catch (const Error& e) {
      if (e.kind() != error::Kind::Index) throw;
      rank.clear();
      ctx.phrase_rows.clear();
    }
  }
  return r;
}

void rank_alone(index::Connection& c, Ranking& r) {
  static constexpr const char* kRankSql =
      "SELECT rowid, bm25(notes_fts, 8.0, 4.0, 1.0, 2.0)\n"
      "             FROM notes_fts WHERE notes_fts MATCH ?1";
  if (r.phrases.empty() || r.ranked) return;
  try {
    index::Stmt s = c.prepare(kRankSql);
    s.bind(1, r.joined);
    while (s.step()) r.scores[s.col_int(0)] = -s.col_double(1);
  } catch (const Error& e) {
    // A damaged database is no fault of the query: it travels on, to be set aside and rebuilt.
    if (e.kind() != error::Kind::Index || index::Index::is_corrupt(e)) throw;
    fail(fmt::format("the index rejected the query expression `{}`: {}", r.joined, e.message()));
  }
}

}  // namespace norv::search
