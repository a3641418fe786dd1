// Test-only stand-ins for the guarded write and the per-path re-index, so these tests link
// before the real ones exist. Remove this file once the vault's own write and re-index land.

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/parse/note.hpp"
#include "core/types.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace vaultops_test {
std::function<void(std::string_view)> before_write;
}

namespace norv {

std::string Vault::write(std::string_view p, std::string_view bytes, const std::optional<std::string>& if_match) {
  if (vaultops_test::before_write) vaultops_test::before_write(p);
  std::string abs = abs_path(p);
  if (if_match) {
    std::string current;
    struct stat st;
    if (::stat(abs.c_str(), &st) == 0) current = write::hash_file(abs);
    if (current != *if_match) throw Error::changed(p, current);
  }
  std::string hash = write::write_atomic(abs, bytes);
  remember_write(p, hash);
  try {
    reindex_path(p);
  } catch (const Error&) {
  }
  return hash;
}

void Vault::reindex_path(std::string_view p) {
  std::string abs = abs_path(p);
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0) {
    index_->write_tx([&](index::Tx& tx) { index::Index::remove_path(tx, p); });
    return;
  }
  std::string bytes = read(p);
  types::Kind kind = types::vault_file_kind(p);
  types::ParsedNote parsed = parse::parse(kind, bytes);
  std::string hash = write::hash_bytes(bytes);
  index_->write_tx([&](index::Tx& tx) {
    index::Index::upsert(tx, p, kind, st.st_size, vault::mtime_ms(st), vault::mtime_ms(st), hash, parsed);
  });
  index_->resolve_links_touching(p);
}

}  // namespace norv
