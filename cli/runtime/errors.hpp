// The errors command handlers report, and the conversion of a path a user gave into a vault
// path (NFC, "/"-separated, relative to the root, never climbing above it).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace norv::cli::runtime {

Error io_error_at(std::string_view path, int os_error);
Error invalid_error(std::string_view what, std::string_view detail);
Error patch_target_not_found(std::string what);
Error refusal_error(std::string_view refusal, std::string_view message);

// Throws Invalid ("path", "empty vault path") or NotInVault (the text as given).
std::string vault_relative_path(std::string_view root, std::string_view path);

}  // namespace norv::cli::runtime
