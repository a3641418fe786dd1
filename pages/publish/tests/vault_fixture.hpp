// A vault in a fresh temporary folder, with a second folder outside it for links and symlinks
// that leave the vault; both are removed after the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/vault/vault.hpp"

namespace norv::pages::testing {

struct VaultFixture : ::testing::Test {
  std::filesystem::path dir, outside;
  std::shared_ptr<Vault> v;
  void SetUp() override {
    char tmpl[] = "/tmp/norv-publish-XXXXXX";
    dir = ::mkdtemp(tmpl);
    char tmpl2[] = "/tmp/norv-outside-XXXXXX";
    outside = ::mkdtemp(tmpl2);
    v = Vault::open_with(dir.string());
  }
  void TearDown() override {
    v.reset();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(outside);
  }
  void put(const std::string& rel, const std::string& bytes = "x") {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }
};

}  // namespace norv::pages::testing
