// Readers of tool arguments, and the check of a call's arguments against its tool's input schema
// that runs before any handler. Each reader looks up one member by its exact name; a missing
// member and a null mean "not given" (except to arg_required), and a value of the wrong kind fails
// the call with a JSON-RPC error naming the argument.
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
// A text in double quotes, a double quote, a backslash or a control character escaped. Only the
// first kQuotedBytes bytes of a longer text are quoted, followed by the count left out: a message
// never carries a whole argument, which can be megabytes.
inline constexpr size_t kQuotedBytes = 200;
std::string quoted_text(std::string_view s);

// Holds the arguments to the schema (an object schema of properties with "type", "minimum",
// "maximum", "enum" and "items", and "required"): an unknown member, a value of another type, a
// bound or an enum broken and a required member missing each fail the call with a JSON-RPC error
// naming the member. A null stands for a member not given, as it does to the readers.
void check_arguments(std::string_view tool, const json::Value& schema, const json::Value& args);

// While a handler runs, the schema its arguments were checked against: a reader asked for a
// member that schema does not list is a fault of the handler (std::logic_error, which the call
// answers as an internal error), since that member can never arrive.
class CheckedSchema {
 public:
  explicit CheckedSchema(const json::Value& schema);
  ~CheckedSchema();
  CheckedSchema(const CheckedSchema&) = delete;
  CheckedSchema& operator=(const CheckedSchema&) = delete;

 private:
  const json::Value* previous_;
};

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
