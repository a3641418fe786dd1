// Full-text search over the vault index: a parsed query is compiled into a tree of id-set
// operations (run_fts), planned into a bounded candidate set, ranked with BM25 and verified lazily
// against file text in rank order until enough hits are found. A query that would need every file
// read is refused instead of answered by a scan.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/search/grammar.hpp"
#include "core/search/hit.hpp"
#include "core/search/regex.hpp"
#include "core/types.hpp"

namespace norv {
class Vault;
}

namespace norv::search {

using IdSet = std::unordered_set<int64_t>;

// One indexed file as search reads it (config files are never loaded).
struct FileRow {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> title;
  int64_t mtime_ms = 0;
  types::Kind kind = types::Kind::Md;
};

enum class SetExprType { All, And, Or, Not, Set, Term, Regex, Within };

// A compiled query. Indices refer to the Context it was compiled with.
struct SetExpr {
  SetExprType type = SetExprType::All;
  std::vector<SetExpr> children;  // And/Or: list; Not/Within: one
  uint32_t set = 0;               // Set, Term
  uint32_t matcher = 0;           // Term
  uint32_t regex = 0;             // Regex
  bool case_sensitive = false;    // Term: the FTS set only holds candidates the matcher confirms
  grammar::ScopeKind region = grammar::ScopeKind::Task;  // Within
  std::optional<uint32_t> restrict;                      // Within: task-state set
};

struct Context {
  index::Connection* conn = nullptr;
  std::vector<IdSet> sets;
  std::vector<Regex> matchers;  // term expressions
  std::vector<Regex> regexes;   // pattern expressions
  std::vector<std::optional<IdSet>> regex_candidates;
  std::unordered_map<std::string, uint32_t> set_memo, matcher_memo, regex_memo;
  // Rows of FTS phrases already read with the ranking, by phrase; taken by the first term using one.
  std::unordered_map<std::string, IdSet> phrase_rows;
  // Filled by the search before verification.
  std::unordered_map<int64_t, std::vector<std::pair<uint64_t, uint64_t>>> block_ranges;
  std::unordered_map<int64_t, std::vector<uint64_t>> heading_starts;

  // Every indexed file but configuration, read from `conn` on first use: most queries need
  // neither, and reading every row of a large vault costs more than the rest of the search.
  const IdSet& universe();
  const std::vector<std::pair<int64_t, std::string>>& all_paths();

 private:
  std::optional<IdSet> universe_;
  std::optional<std::vector<std::pair<int64_t, std::string>>> all_paths_;
};

// ---- leaf helpers ----
// An ASCII letter or digit, a Unicode alphabetic or numeric character, `_` or `-`.
bool has_word_char(std::string_view text);
// The FTS5 phrase of a Text node: quoted, `*` unless quoted, `({body} : …)` when content-only.
std::string fts_phrase(const grammar::Node& text_node);
// `\b` (when the text starts with a word character), the words escaped, joined by `\s+`.
Regex term_regex(const grammar::Node& text_node);
// A `/…/` pattern as written, case-insensitive unless the leaf is case-sensitive.
Regex compile_regex(const grammar::Node& regex_node);
// Three-character pieces every match of the pattern contains: the overlapping trigrams of its
// required literal runs, longest runs first, without repeats. Empty when nothing is certain.
std::vector<std::string> required_trigrams(std::string_view pattern, bool case_sensitive);
// The trigram table's MATCH text: each trigram a one-token phrase, joined with AND.
std::string trigram_match_text(const std::vector<std::string>& trigrams);

SetExpr run_fts(Context& ctx, const grammar::Node& node);

// ---- planning and verification ----
enum class CandidateKind { Exact, Possible, Unbounded };
struct CandidateSet {
  CandidateKind kind = CandidateKind::Unbounded;
  IdSet ids;
};
CandidateSet plan_candidates(const SetExpr& e, Context& ctx);

// A candidate file's text as read. Patterns are checked against it as it is: the trigram table
// holds the same text, so the prefilter neither drops a match nor lets one through unchecked.
class FileText {
 public:
  explicit FileText(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

bool file_matches(const SetExpr& e, Context& ctx, int64_t id, const FileText& file);
bool range_matches(const SetExpr& e, Context& ctx, int64_t id, std::string_view range, const FileText& file);

// ---- the search ----
struct SearchOptions {
  size_t limit = 20;
  size_t offset = 0;
  bool paths_only = false;  // no snippets are cut, and exact matches are not read at all
};

// Reads a file's text; nothing when it cannot be read.
using ReadFile = std::function<std::optional<std::string>(const FileRow&)>;

std::vector<types::Hit> search(index::Index& ix, const ReadFile& read, std::string_view query,
                               const SearchOptions& opt);
std::vector<types::Hit> search(const Vault& vault, std::string_view query, const SearchOptions& opt);
std::vector<types::Hit> search(const Vault& vault, std::string_view query, size_t limit, size_t offset);

}  // namespace norv::search
