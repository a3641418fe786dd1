// The search as a pipeline of its steps: parse, refill an older trigram table, rank and compile,
// plan (or refuse), order the candidates, and take the hits, all on one read connection.
#include "core/search/search.hpp"

#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/search/candidates.hpp"
#include "core/search/ranking.hpp"
#include "core/search/refill.hpp"
#include "core/sheet/workbook.hpp"
#include "core/vault/vault.hpp"

namespace norv::search {

std::vector<types::Hit> search(index::Index& ix, const ReadFile& read, std::string_view query, const SearchOptions& opt) {
  const grammar::Node root = grammar::parse_query(query);
  // One read connection for the whole search: file rows are looked up as the ranking reaches them.
  // Its statements read one snapshot, in one read transaction, rather than opening one each. The
  // trigram rows' marker is read in that snapshot too; an older cache's rows are rewritten outside
  // it (the rewrite writes), and the search then starts again. A handle that saw the marker
  // already (the readiness check reads it) does not look again.
  for (bool refilled = false;; refilled = true) {
    bool refill = false;
    auto hits = ix.with_reader([&](index::Connection& c) {
      index::ReadSnapshot snapshot(c);
      if (!refilled && !ix.trigram_text_seen() && !trigrams_hold_file_text(c)) {
        refill = true;
        return std::vector<types::Hit>{};
      }
      Context ctx;
      ctx.conn = &c;
      Ranking ranking = rank_with_phrase_hits(c, root, ctx);
      SetExpr expr = run_fts(ctx, root);
      rank_alone(c, ranking);
      CandidateSet plan = bounded_candidates(expr, ctx, root);
      if (opt.limit == 0) return std::vector<types::Hit>{};
      RankedCandidates ranked(c, plan.ids, ranking.scores);
      ranked.load_regions(expr, ctx);
      return take_hits(ranked, expr, ctx, read, opt);
    });
    if (!refill) return hits;
    refill_trigrams_once(ix, read);
  }
}

std::vector<types::Hit> search(const Vault& vault, std::string_view query, const SearchOptions& opt) {
  return search(
      vault.index(),
      [&vault](const FileRow& row) -> std::optional<ReadText> {
        try {
          // Patterns are checked against what the index holds: a workbook's cell text.
          if (row.kind == types::Kind::Workbook) return sheet::workbook_index_text(row.path, vault.read(row.path));
          return ReadText(vault.read_to_string(row.path), true);
        } catch (const Error&) {
          return std::nullopt;
        }
      },
      query, opt);
}

std::vector<types::Hit> search(const Vault& vault, std::string_view query, size_t limit, size_t offset) {
  SearchOptions opt;
  opt.limit = limit;
  opt.offset = offset;
  return search(vault, query, opt);
}

}  // namespace norv::search
