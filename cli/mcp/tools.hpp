// The fixed table of the server's tools, one row each: name, title, the three behaviour hints,
// the argument that continues a capped result, whether the tool answers from the index, the
// handler that runs it, description and input schema. Listed unchanged by tools/list; looked up
// by exact name by tools/call, which runs the row's handler, so no tool is listed that cannot be
// called.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/mcp/cap.hpp"
#include "core/json/write.hpp"

namespace norv {
class Vault;
}

namespace norv::cli::mcp {

// Takes the vault and the arguments; returns the result text or throws the call's error.
using Handler = std::string (*)(Vault& vault, const json::Value& args);

// A row names its members (`.read_only = true`); a hint or flag it leaves out is false.
struct ToolDef {
  std::string_view name;
  std::string_view title;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  Paging paging;
  // An index never built is built before the call (the calendar, daily and board tools see to
  // it themselves).
  bool reads_index = false;
  // The tool's name without "norv_", in namespace call: norv_note_read runs call::note_read.
  Handler run = nullptr;
  std::string_view description;
  json::Value input_schema;
};

// Built once, on first use.
const std::vector<ToolDef>& tool_table();
const ToolDef* find_tool(std::string_view name);
// The listed form: {annotations, description, inputSchema, name, title}.
json::Value listed(const ToolDef& t);

// {additionalProperties: false, properties, required, type: "object"}.
json::Value object_schema(json::Value properties, const std::vector<std::string_view>& required);

}  // namespace norv::cli::mcp
