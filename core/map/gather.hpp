// Gathering the vault map from the index in its current state: note rows and their cached
// frontmatter in one pass, then tags, conflict files, the views of each `.base` file and the
// unresolved-link count. Reads only; never reindexes. Shared by the map command and the MCP tool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/map/record.hpp"
#include "core/types/fm_value.hpp"
#include "core/vault/vault.hpp"

namespace norv::map {

// A note's cached frontmatter (the index's fm_json text) read back: one JSON object of tagged
// values, a repeated key keeping its last value. It reads everything the index writes, numbers
// stored as null (non-finite ones) included. Nullopt when the text is anything else.
std::optional<std::map<std::string, FmValue>> read_cached_frontmatter(std::string_view fm_json);

// Adds the digests of the value's non-empty texts (each list element on its own; null adds none).
void add_distinct_values(const FmValue& value, std::unordered_set<uint64_t>& digests);

// The links of kinds wiki, embed and fm whose target resolves to no indexed file; every
// occurrence counts, except those in the file at `left_out`.
uint64_t count_unresolved_links(Vault& vault, std::string_view left_out = {});

// Told the path of each note whose cached frontmatter does not read; the caller warns as it likes.
using UnreadableNote = std::function<void(std::string_view path)>;

// The whole map, or the first error met. A note whose cached frontmatter does not read is still
// counted in the totals and its folder, and adds no property. The file at the vault path
// `left_out` counts nowhere: the file that holds the map's digest would otherwise change the map
// each time the digest is written into it.
VaultMap collect_map(Vault& vault, const UnreadableNote& unreadable = {}, std::string_view left_out = {});

}  // namespace norv::map
