// Full-text search over the vault index: a parsed query is compiled into a tree of id-set
// operations (run_fts), planned into a bounded candidate set, ranked with BM25 and verified lazily
// against file text in rank order until enough hits are found. A query that would need every file
// read is refused instead of answered by a scan. Each step has its own header, included here.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/index/index.hpp"
#include "core/search/check.hpp"
#include "core/search/compile.hpp"
#include "core/search/context.hpp"
#include "core/search/grammar.hpp"
#include "core/search/hit.hpp"
#include "core/search/plan.hpp"
#include "core/search/trigrams.hpp"

namespace norv {
class Vault;
}

namespace norv::search {

std::vector<types::Hit> search(index::Index& ix, const ReadFile& read, std::string_view query,
                               const SearchOptions& opt);
std::vector<types::Hit> search(const Vault& vault, std::string_view query, const SearchOptions& opt);
std::vector<types::Hit> search(const Vault& vault, std::string_view query, size_t limit, size_t offset);

}  // namespace norv::search
