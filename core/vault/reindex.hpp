// Re-indexing one path or a subtree: read, hash and parse a file outside any lock (prepare),
// then write the result inside the caller's transaction (apply). The sync batch reuses both
// halves; the whole-vault pass in core/scan/reindex.hpp has its own pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/types.hpp"

namespace norv {
class Vault;
namespace index {
class Tx;
}
}  // namespace norv

namespace norv::vault {

struct Prepared {
  // Ignored or no longer on disk: the rows go.
  struct Gone {
    std::string path;
  };
  struct File {
    std::string path;
    types::Kind kind = types::Kind::Asset;
    std::string hash;
    // Absent when the stored hash already equals `hash` (only the stamps change).
    std::optional<types::ParsedNote> parsed;
    // The text `parsed` was made from (empty without it), for the trigram row.
    std::string text;
    uint64_t size = 0;
    int64_t mtime_ms = 0;
    int64_t ctime_ms = 0;
  };
  std::variant<Gone, File> value;

  const std::string& path() const;
  bool gone() const { return std::holds_alternative<Gone>(value); }
};

struct TreeChanges {
  std::vector<std::string> changed;
  std::vector<std::string> removed;
};

// Hash and, for the kinds whose text is indexed, the bytes. Workbooks, assets and configuration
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

Prepared prepare_path(const Vault& v, std::string_view vault_path);
// Inside the caller's BEGIN IMMEDIATE ... COMMIT.
void apply_prepared(const Vault& v, index::Tx& tx, const Prepared& p, bool resolve_links);

// Warning-level diagnostic events. Nothing receives them unless a sink is installed (tests and
// embedders do); the program installs none, so they print nothing.
struct WarningEvent {
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};
using WarningSink = std::function<void(const WarningEvent&)>;
// Installs the process-wide sink (an empty function removes it); returns the previous one.
WarningSink set_warning_sink(WarningSink sink);
void emit_warning(const WarningEvent& ev);

}  // namespace norv::vault
