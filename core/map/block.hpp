// Keeping the map on disk: the digest as the marked block of a Markdown file (by default
// AGENTS.md), touching nothing outside the block, and the whole map as .norv/map.json. Neither
// file is rewritten when only its generated time would change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/map/record.hpp"
#include "core/vault/vault.hpp"

namespace norv::map {

inline constexpr std::string_view kBeginMarker = "<!-- norv:map:begin -->";
inline constexpr std::string_view kEndMarker = "<!-- norv:map:end -->";

// The begin marker, the digest and the end marker, each on its own line.
std::string block_text(std::string_view digest);

// The file's text with its first block's content replaced by the digest, or the block appended
// (after an empty line) when the text has no marker. Invalid (subject `file`) when the markers
// do not pair.
std::string splice_block(std::string_view old_text, std::string_view digest, std::string_view file);

// The lines of a text: split at "\n", a "\r" before it part of the break, no line after a final "\n".
std::vector<std::string_view> digest_lines(std::string_view text);
// True when the two texts have the same lines once their generated lines are dropped.
bool block_unchanged(std::string_view old_text, std::string_view new_text);
// The lines of a JSON text without its "generated_at" member.
std::vector<std::string_view> map_json_lines(std::string_view json_text);

// "wrote .norv/map.json (1.2 KB)" or ".norv/map.json already up to date (1.2 KB)".
std::string full_map_line(bool written, uint64_t size);

// Writes the map's JSON text to .norv/map.json unless the file already holds it but for its
// generated time; returns whether it wrote.
bool write_full_map(Vault& vault, std::string_view json_text);

// Refuses (NotInVault) a target that no write may name: .norv itself and its machine-local
// parts (the index, sync state, per-user files, trash), and a path that leaves the vault through
// a link.
void check_writable_target(const Vault& vault, std::string_view file);

struct BlockWrite {
  bool written = false;
  std::optional<std::string> hash;  // the file's new content hash when written
  bool updated = false;             // the file held a begin marker before
};

// Brings the block of `file` (a vault path) in step with the digest. The file is read, spliced
// and replaced under the vault's write lock; with `if_match` only while its hash is that
// (Changed otherwise), which is not checked when the block is already up to date.
BlockWrite write_block(Vault& vault, std::string_view file, std::string_view digest,
                       const std::optional<std::string>& if_match);

}  // namespace norv::map
