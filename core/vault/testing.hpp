// Test seams of the vault's guarded write: a hook run just before the expected-hash check, so a
// test can play an outside edit that races a read-modify-write.
#pragma once

#include <functional>
#include <string_view>

namespace norv::vault::testing {
extern std::function<void(std::string_view vault_path)> before_write;
}  // namespace norv::vault::testing
