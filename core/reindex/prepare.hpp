// One file on its way into the index: the record every re-index fills (stamps, hash, parse), the
// reading of a file's bytes, and the one function that turns those bytes into what the index
// holds of them. Nothing here takes a lock or writes a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/types/kind.hpp"
#include "core/types/note.hpp"

namespace norv {
class Vault;
}

namespace norv::reindex {

// A file as a re-index sees it: its stamps (from the walk or a stat), then, once prepared, its
// content hash and what its bytes yield.
struct PreparedFile {
  std::string path;
  types::Kind kind = types::Kind::Asset;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  // The hash the index held for the file when it was looked up; absent for a file without a row.
  std::optional<std::string> old_hash;
  std::string hash;
  // Absent when the stored hash already equals `hash` (only the stamps change).
  std::optional<types::ParsedNote> parsed;
  // The text `parsed` was made from (empty without it), for the trigram row.
  std::string text;
};

// Hash and, for the kinds whose text is indexed, the bytes. Assets and configuration
// files are streamed through the hasher so a huge file never sits in memory.
struct IndexRead {
  std::string hash;
  std::optional<std::string> bytes;
};
bool streams_for_index(types::Kind kind);
IndexRead read_for_index(const std::string& abs_path, types::Kind kind);

// The text a file is parsed from, which its trigram row also holds: empty for the streamed kinds,
// else the bytes as UTF-8 with invalid bytes replaced by U+FFFD.
std::string index_text(types::Kind kind, std::optional<std::string> bytes);
// `bytes` unchanged when valid UTF-8, else with each ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string bytes);

// The one place where a file's bytes become its indexed content: sets `f.text` (index_text) and
// `f.parsed` (the parse of that text for `f.kind`). Every re-index goes through here.
void fill_content(PreparedFile& f, std::optional<std::string> bytes);

// `walked` read and hashed; parsed unless its stored hash equals the new one and `full` is false.
// Nothing when the file cannot be read (it vanished or is unreadable): it is left out of the run,
// and `why`, when given, gets the reason unless the file simply vanished.
std::optional<PreparedFile> prepare_file(const Vault& v, const PreparedFile& walked, bool full,
                                         std::string* why = nullptr);

}  // namespace norv::reindex
