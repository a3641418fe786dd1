// The errors command handlers report. A path a user gave becomes a vault path through
// vault::vault_relative_path (core/vault/path.hpp).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace norv::cli::runtime {

Error io_error_at(std::string_view path, int os_error);
Error invalid_error(std::string_view what, std::string_view detail);
Error patch_target_not_found(std::string what);
Error refusal_error(std::string_view refusal, std::string_view message);

}  // namespace norv::cli::runtime
