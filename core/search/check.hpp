// Taking a query's hits in rank order. Exact candidates are hits as they are; the others are
// checked against their file text (patterns, case-sensitive terms, line/block/section/task
// scopes) in growing windows on the worker pool, a failure counting once the ranking reaches it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/search/candidates.hpp"
#include "core/search/context.hpp"
#include "core/search/hit.hpp"

namespace norv::search {

// A candidate file's text as read. Patterns are checked against it as it is: the trigram table
// holds the same text, so the prefilter neither drops a match nor lets one through unchecked.
class FileText {
 public:
  // `utf8_checked`: the reader found the text UTF-8 already.
  explicit FileText(std::string_view text, bool utf8_checked = false);
  std::string_view text() const { return text_; }
  // Whether the text is UTF-8, checked once (here or by the reader) for every pattern matched
  // against it.
  bool utf8() const { return utf8_; }

 private:
  std::string_view text_;
  bool utf8_ = false;
};

bool file_matches(const SetExpr& e, Context& ctx, int64_t id, const FileText& file);
bool range_matches(const SetExpr& e, Context& ctx, int64_t id, std::string_view range, const FileText& file);

// The page of hits `opt` asks for, with their snippets unless only paths are wanted.
std::vector<types::Hit> take_hits(RankedCandidates& ranked, const SetExpr& e, Context& ctx, const ReadFile& read,
                                  const SearchOptions& opt);

}  // namespace norv::search
