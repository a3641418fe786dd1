// Output files: the one rule for where a `--out` file is written and by which writer.
#include "core/vault/out.hpp"

#include <filesystem>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/write/atomic.hpp"

namespace norv::vault {

std::optional<std::string> out_path(const Vault& vault, const std::string& out) {
  namespace fs = std::filesystem;
  auto checked = [&](const std::string& text) -> std::optional<std::string> {
    try {
      vault_relative_path(vault.root(), text);
    } catch (const Error& e) {
      if (e.kind() != error::Kind::NotInVault) throw;
      return std::nullopt;
    }
    return writable_path(vault, text);
  };
  if (auto inside = checked(out)) return inside;
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(out), ec);
  if (ec) return std::nullopt;
  // The deepest folder of the path that exists, resolved; what follows it cannot hold a link.
  fs::path rest;
  fs::path dir = abs.parent_path();
  struct stat st;
  while (!dir.empty() && platform::fs::status(dir.string(), st) != 0) {
    rest = dir.filename() / rest;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  const std::optional<std::string> real = platform::fs::real_path(dir.string());
  if (!real) return std::nullopt;
  return checked((fs::path(*real) / rest / abs.filename()).lexically_normal().string());
}

OutWritten write_out(Vault& vault, const std::string& out, std::string_view bytes, bool create_only) {
  if (std::optional<std::string> inside = out_path(vault, out)) {
    std::string hash = vault.write(*inside, bytes, create_only ? std::optional<std::string>("") : std::nullopt);
    return {*inside, std::move(hash)};
  }
  // A file outside the vault is the user's own: replaced whole like any written file, not indexed.
  try {
    return {out, create_only ? write::write_atomic_new(out, bytes) : write::write_atomic(out, bytes)};
  } catch (const Error& e) {
    if (e.kind() == error::Kind::AlreadyExists) throw Error::already_exists(out);
    throw;
  }
}

}  // namespace norv::vault
