// Readers of tool arguments. Each looks up one member by its exact name; a missing member and a
// null mean "not given" (except to arg_required), and a value of the wrong kind fails the call
// with a JSON-RPC error naming the argument. Members no reader asks for are never looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/source.hpp"
#include "core/json/write.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::mcp {

// "null", "boolean", "number", "string", "array", "object".
std::string_view type_word(const json::Value& v);
// A text in double quotes, a double quote, a backslash or a control character escaped.
std::string quoted_text(std::string_view s);

std::optional<std::string_view> arg_str(const json::Value& args, std::string_view name);
std::string_view arg_required(const json::Value& args, std::string_view name);
std::optional<bool> arg_bool(const json::Value& args, std::string_view name);
std::optional<uint64_t> arg_uint(const json::Value& args, std::string_view name);
// "ids": an array of strings, or one string of comma-separated ids.
std::optional<std::vector<std::string>> arg_ids(const json::Value& args);
// "if_match" against the file's hash on disk now: Changed when it differs.
void arg_if_match(const json::Value& args, const Vault& vault, std::string_view vault_path);

[[noreturn]] void value_required();
[[noreturn]] void at_required();

namespace calendar {
// "sources": the default list when not given.
std::vector<norv::calendar::Source> sources(const json::Value& args);
}  // namespace calendar

}  // namespace norv::cli::mcp
