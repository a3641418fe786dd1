// Bringing an older cache's trigram table up to what patterns are checked against: rows that
// held each file's searchable body are rewritten once from the file text, batch by batch, and a
// marker in the index says it is done, so later searches pay one meta lookup.
#pragma once

#include "core/index/index.hpp"
#include "core/search/context.hpp"

namespace norv::search {

// Whether the trigram rows hold the files' text (the marker the rewrite leaves), on `c` as it reads.
bool trigrams_hold_file_text(index::Connection& c);

// Rewrites them unless they do.
void refill_trigrams_once(index::Index& ix, const ReadFile& read);

}  // namespace norv::search
