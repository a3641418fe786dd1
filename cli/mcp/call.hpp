// The dispatch of a tools/call to its handler by the tool's exact name, and the handlers
// themselves. Handlers read their arguments in a fixed order and check all of them before
// anything is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/mcp/args.hpp"
#include "cli/mcp/cap.hpp"
#include "core/index/read.hpp"
#include "core/json/write.hpp"
#include "core/vault/tree.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::mcp {

using CallOutcome = std::variant<std::string, CallError>;

CallOutcome call_tool(Vault& vault, std::string_view name, const json::Value& args);

// The plain JSON of a frontmatter value (numbers as floats, NaN and infinities null).
json::Value fm_value_json(const types::FmValue& v);

// Handlers with functions of their own; each takes the vault and the arguments and returns the
// result text, throwing the call's error.
namespace call {
std::string query(Vault& vault, const json::Value& args);
std::string base_view(Vault& vault, const json::Value& args);
std::string shot(Vault& vault, const json::Value& args);
}  // namespace call
namespace sheet {
std::string read(Vault& vault, const json::Value& args);
std::string set(Vault& vault, const json::Value& args);
std::string edit(Vault& vault, const json::Value& args);
}  // namespace sheet
namespace canvas {
std::string create(Vault& vault, const json::Value& args);
std::string layout(Vault& vault, const json::Value& args);
}  // namespace canvas
namespace calendar {
std::string calendar(Vault& vault, const json::Value& args);
}  // namespace calendar

}  // namespace norv::cli::mcp
