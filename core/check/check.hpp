// The vault health check: findings about the whole vault or one file (schema load warnings,
// path case collisions, frontmatter YAML and schema validation, unresolved links, duplicate
// block ids, frontmatter behind a byte-order mark, temporary files of interrupted writes), read
// from the index, the schema and the folders, returned sorted. Only the removal of stale
// temporary files changes anything.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/diagnostic.hpp"

namespace norv {
class Vault;
}

namespace norv::check {

// One wiki link, embed or frontmatter link whose target is not a file.
struct UnresolvedLink {
  std::string path;
  std::string dst_path;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const UnresolvedLink&) const = default;
};

// One file of the line cache: its whole text, or nothing when it could not be read, and the
// offsets its lines start at, filled on the first line asked for.
struct CachedFile {
  std::optional<std::string> text;
  std::vector<size_t> line_starts;
};
// Vault path -> the file as read; one per run.
using LineCache = std::map<std::string, CachedFile, std::less<>>;

// Notes read so far by the pass that reads every note, out of all of them; called on the calling
// thread, last with done == total.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Findings about the vault, or about the one file at `path` (NoSuchFile when it is not there).
std::vector<types::Diagnostic> collect(Vault& vault, const std::optional<std::string>& path,
                                       const Progress& progress = {});
// NoSuchFile unless something is at the vault path `path` or the index holds a file there.
void require_in_vault(Vault& vault, std::string_view path);
std::vector<UnresolvedLink> unresolved_links(Vault& vault, const std::optional<std::string>& path);
// 1-based line of `offset` in the file (filling the cache); absent when the file is unreadable.
std::optional<uint32_t> line_of(Vault& vault, LineCache& cache, std::string_view path, uint64_t offset);
// The cached text of the file, reading it on a miss; nullptr when unreadable.
const std::string* cached_text(Vault& vault, LineCache& cache, std::string_view path);
// Temporary files of atomic writes that no live writer can own (the process named in the file
// name is not running, or the file is a day old), for the vault or beside one note; sorted
// vault paths.
std::vector<std::string> stale_temp_files(Vault& vault, const std::optional<std::string>& path);
// Removes those files; returns the vault paths removed.
std::vector<std::string> remove_stale_temp_files(Vault& vault, const std::optional<std::string>& path);
types::Diagnostic invalid_yaml(std::string_view path, const std::optional<std::string>& detail);
// Appends the findings of the sheets and workbooks (all, or the one path when it is one).
void sheets(Vault& vault, const std::optional<std::string>& path, std::vector<types::Diagnostic>& out);

// One mermaid code fence of a note: the 1-based line of its opening fence (counted from the
// file's first byte) and its content.
struct MermaidFence {
  uint32_t line = 1;
  std::string source;
};
// The mermaid fences of a Markdown text, in document order.
std::vector<MermaidFence> mermaid_fences(std::string_view text);

// Appends a finding for every mermaid fence of the notes (or of the one path when it is a note)
// whose picture the index's diagram cache does not hold.
void diagrams(Vault& vault, const std::optional<std::string>& path, std::vector<types::Diagnostic>& out,
              const Progress& progress = {});

}  // namespace norv::check
