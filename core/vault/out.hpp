// Output files (`--out`): a path inside the vault is written by the vault's writer, with the
// places `note write` refuses refused too; any other is the user's own file, replaced atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/vault/vault.hpp"

namespace norv::vault {

// The vault path an output file names, refused as writable_path refuses, so that no output lands
// where `note write` may not write; none when it lies outside the vault. A path outside by its
// text that leads in through a link to a folder of the vault counts as inside.
std::optional<std::string> out_path(const Vault& vault, const std::string& out);

struct OutWritten {
  std::string path;  // the vault path when inside, else `out` as given
  std::string hash;  // the written bytes' content hash
};

// Writes `bytes` to the output file `out`. With `create_only` an existing file is not replaced
// (Changed inside the vault, AlreadyExists naming `out` outside it).
OutWritten write_out(Vault& vault, const std::string& out, std::string_view bytes, bool create_only = false);

}  // namespace norv::vault
