// A vault in a temporary folder for tests that link the core: the folder (by default with
// `.norv/`), the files it starts with, and the open handle, closed before the folder goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::test_support {

struct TempVault {
  TempDir tmp;
  std::filesystem::path dir = tmp.path();
  std::shared_ptr<Vault> v = Vault::open_with(dir.string());

  explicit TempVault(std::string prefix = "norv-vault", Files files = {})
      : tmp({.prefix = std::move(prefix), .norv_folder = true, .files = std::move(files)}) {}
  explicit TempVault(TempDirOptions options) : tmp(std::move(options)) {}

  std::string abs(std::string_view rel) const { return tmp.abs(rel); }
  void put(std::string_view rel, std::string_view bytes) const { tmp.write(rel, bytes); }
  std::string get(std::string_view rel) const { return tmp.read(rel); }
};

}  // namespace norv::test_support
