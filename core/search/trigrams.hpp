// The trigram prefilter of a `/…/` pattern: the three-character pieces every match must contain,
// read from the pattern's literal runs, and the MATCH text that asks the trigram table for the
// files holding them all. Nothing here touches the index; an empty answer means "no prefilter".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv::search {

// Three-character pieces every match of the pattern contains: the overlapping trigrams of its
// required literal runs, longest runs first, without repeats. Empty when nothing is certain.
std::vector<std::string> required_trigrams(std::string_view pattern, bool case_sensitive);
// Fewer of them, still covering every character of each run: trigrams side by side, the last
// one overlapping. The trigram table answers a conjunction in time with the sum of its lists,
// and the lists of common trigrams are about as long as the vault, so asking for all of them
// cost more than reading the few files they would have kept out.
std::vector<std::string> covering_trigrams(std::string_view pattern, bool case_sensitive);
// The trigram table's MATCH text: each trigram a one-token phrase, joined with AND.
std::string trigram_match_text(const std::vector<std::string>& trigrams);

}  // namespace norv::search
