// A tools/call run by the handler its tool's row names, and the handlers themselves. Handlers
// read their arguments in a fixed order and check all of them before anything is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/mcp/args.hpp"
#include "cli/mcp/cap.hpp"
#include "cli/mcp/tools.hpp"
#include "core/index/read.hpp"
#include "core/json/write.hpp"
#include "core/vault/tree.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::mcp {

using CallOutcome = std::variant<std::string, CallError>;

// Runs the tool's handler; a failure it throws is the call's error.
CallOutcome call_tool(Vault& vault, const ToolDef& tool, const json::Value& args);

// The plain JSON of a frontmatter value (numbers as floats, NaN and infinities null).
json::Value fm_value_json(const types::FmValue& v);

// The handlers the tool table names, one per tool, each named as its tool without "norv_"; each
// takes the vault and the arguments and returns the result text, throwing the call's error.
namespace call {
// call.cpp
std::string note_read(Vault& vault, const json::Value& args);
std::string note_write(Vault& vault, const json::Value& args);
std::string note_patch(Vault& vault, const json::Value& args);
std::string note_move(Vault& vault, const json::Value& args);
std::string note_delete(Vault& vault, const json::Value& args);
std::string prop_get(Vault& vault, const json::Value& args);
std::string prop_set(Vault& vault, const json::Value& args);
std::string prop_remove(Vault& vault, const json::Value& args);
std::string search(Vault& vault, const json::Value& args);
std::string links(Vault& vault, const json::Value& args);
std::string tags(Vault& vault, const json::Value& args);
std::string tree(Vault& vault, const json::Value& args);
std::string schema(Vault& vault, const json::Value& args);
std::string map(Vault& vault, const json::Value& args);
std::string check(Vault& vault, const json::Value& args);
std::string query(Vault& vault, const json::Value& args);
std::string base(Vault& vault, const json::Value& args);
std::string sheet_convert(Vault& vault, const json::Value& args);
std::string design_system(Vault& vault, const json::Value& args);
std::string shot(Vault& vault, const json::Value& args);
std::string canvas_read(Vault& vault, const json::Value& args);
std::string canvas_schema(Vault& vault, const json::Value& args);
std::string canvas_apply(Vault& vault, const json::Value& args);
std::string daily(Vault& vault, const json::Value& args);
// sheet.cpp
std::string sheet_read(Vault& vault, const json::Value& args);
std::string sheet_set(Vault& vault, const json::Value& args);
std::string sheet_edit(Vault& vault, const json::Value& args);
// canvas.cpp
std::string canvas_layout(Vault& vault, const json::Value& args);
std::string canvas_create(Vault& vault, const json::Value& args);
// calendar.cpp
std::string calendar(Vault& vault, const json::Value& args);
}  // namespace call

}  // namespace norv::cli::mcp
