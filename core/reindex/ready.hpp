// Index readiness for the commands and tools that read the index: build it once when it was
// never built (a new vault, a deleted, reset or damaged cache), catch up when a re-index of our
// own could not be written, and take a damaged database for what it is, a cache to build anew.
#pragma once

#include <utility>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/vault/vault.hpp"

namespace norv::reindex {

// Before a command reads the index. `quiet` keeps the first-build notice off standard error
// (text output has a notice sink installed; JSON output and the MCP server pass true). A vault
// whose index cannot be written is answered from the index as it stands.
void open_index(Vault& vault, bool quiet);
// The same for a one-shot command that only reads: an index found current by one reader is read
// without opening the writer (see Index::read_without_writer); anything else takes open_index's
// road. Not for long-lived handles, whose caches must see other processes' commits.
void open_index_to_read(Vault& vault, bool quiet);

// Builds the index anew after discard_if_corrupt set the damaged one aside.
void rebuild_after_discard(Vault& vault);

// Runs `read`, a reading of the index; when the database turns out damaged it is set aside,
// built anew, and `read` runs once more.
template <class F>
auto read_index(Vault& vault, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Error& e) {
    if (!vault.index().discard_if_corrupt(e)) throw;
  }
  rebuild_after_discard(vault);
  return read();
}

}  // namespace norv::reindex
