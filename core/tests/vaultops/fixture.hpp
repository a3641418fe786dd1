// A throw-away vault in a temporary folder, with helpers to put files in it and index them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/index/dirs.hpp"
#include "core/index/index.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace vaultops_test {

namespace fs = std::filesystem;

// Called by the test write at its start, to play an outside edit racing the vault's own write.
inline auto& before_write = norv::vault::testing::before_write;

using norv::test_support::read_file;
using norv::test_support::write_file;
inline std::string slurp(const fs::path& p) { return read_file(p); }
inline void spit(const fs::path& p, std::string_view s) { write_file(p, s); }

struct TempVault {
  norv::test_support::TempDir tmp{"norv-vaultops"};
  fs::path dir = tmp.path();
  // Declared after the folder, so the vault closes before the folder goes.
  std::shared_ptr<norv::Vault> v = norv::Vault::open_with(dir.string());
  fs::path at(std::string_view vault_path) const { return fs::path(v->root()) / vault_path; }
  std::string read(std::string_view vault_path) const { return slurp(at(vault_path)); }
  // Writes the file behind the vault's back, then indexes it.
  void put(std::string_view vault_path, std::string_view bytes) {
    spit(at(vault_path), bytes);
    v->reindex_path(vault_path);
  }
  void add_dir(std::string_view folder) {
    fs::create_directories(at(folder));
    v->index().write_tx([&](norv::index::Tx& tx) { norv::index::dirs::insert(tx, folder); });
  }
};

}  // namespace vaultops_test
