// The account command's pieces that need no server: the e-mail and new-password checks, the
// two-step refusal mapping and the text of `auth whoami`.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "service/accounts.hpp"
#include "service/error.hpp"

namespace norv::cli::commands::auth {

// Shortest account password `signup` accepts, in characters of the trimmed password.
inline constexpr size_t kMinPasswordChars = 10;

// The trimmed address, or Invalid{"email", ...} when it has no "@" after its first character
// or no "." after the "@".
std::string check_email(std::string_view text);
// Invalid{"password", ...} for a new password under the minimum.
void check_new_password(std::string_view trimmed);
// Refusals the caller must tell apart (a one-time code is needed or was wrong) stay refusals;
// everything else becomes Invalid{"auth", ...}.
Error map_two_step_refusal(const service::error::Error& e);
std::string whoami_text(const service::accounts::Me& me);

}  // namespace norv::cli::commands::auth
