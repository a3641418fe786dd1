// A vault in a fresh temporary folder, with a second folder outside it for links and symlinks
// that leave the vault; both are removed after the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::pages::testing {

struct VaultFixture : ::testing::Test {
  test_support::TempDir tmp{"norv-publish"}, outside_tmp{"norv-outside"};
  std::filesystem::path dir = tmp.path(), outside = outside_tmp.path();
  std::shared_ptr<Vault> v;
  void SetUp() override { v = Vault::open_with(dir.string()); }
  void TearDown() override { v.reset(); }
  void put(const std::string& rel, const std::string& bytes = "x") { tmp.write(rel, bytes); }
};

}  // namespace norv::pages::testing
