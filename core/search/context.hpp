// What the steps of a search share: the rows and reader files are read by, the options a search
// is asked with, a query compiled into a tree of id-set operations (SetExpr), and the Context
// holding the sets, expressions and per-file regions that tree's indices refer to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/index/db.hpp"
#include "core/search/grammar.hpp"
#include "core/regex/regex.hpp"
#include "core/types/kind.hpp"

namespace norv::search {

using regex::Regex;
using regex::regex_escape;
using IdSet = std::unordered_set<int64_t>;

// One indexed file as search reads it (config files are never loaded).
struct FileRow {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> title;
  int64_t mtime_ms = 0;
  types::Kind kind = types::Kind::Md;
};

// A file's text as a reader gives it, and whether the reader found it UTF-8 already, so that
// patterns need not check it again.
struct ReadText {
  ReadText(std::string text, bool utf8_checked = false) : text(std::move(text)), utf8_checked(utf8_checked) {}
  std::string text;
  bool utf8_checked;
};
// Reads a file's text; nothing when it cannot be read.
using ReadFile = std::function<std::optional<ReadText>(const FileRow&)>;

struct SearchOptions {
  size_t limit = 20;
  size_t offset = 0;
  // Hits carry their path and score only: no title is read, no snippets are cut, and exact
  // matches are not read at all.
  bool paths_only = false;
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
  // Per pattern expression: the MATCH text of all its required trigrams, where its candidates
  // were read by a covering few of them (a superset); read only should a check need the
  // exact set.
  std::vector<std::optional<std::string>> regex_full_match;
  std::optional<IdSet> full_prefilter_candidates;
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

// Ends a search with a message for the user: a query the index or the matcher cannot answer.
[[noreturn]] void fail(std::string message);

}  // namespace norv::search
