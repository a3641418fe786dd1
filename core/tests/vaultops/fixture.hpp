// A throw-away vault in a temporary folder, with helpers to put files in it and index them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/index/dirs.hpp"
#include "core/index/index.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"

namespace vaultops_test {

namespace fs = std::filesystem;

// Called by the test write at its start, to play an outside edit racing the vault's own write.
inline auto& before_write = norv::vault::testing::before_write;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

struct TempVault {
  fs::path dir;
  std::shared_ptr<norv::Vault> v;
  TempVault() {
    char tmpl[] = "/tmp/norv-vaultops-XXXXXX";
    dir = ::mkdtemp(tmpl);
    v = norv::Vault::open_with(dir.string());
  }
  ~TempVault() {
    v.reset();
    fs::remove_all(dir);
  }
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
