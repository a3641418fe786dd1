// The fixed table of the server's 30 tools: name, title, description, input schema, the three
// behaviour hints and the argument that continues a capped result. Listed unchanged by
// tools/list; looked up by exact name by tools/call.
#pragma once

#include <string_view>
#include <vector>

#include "cli/mcp/cap.hpp"
#include "core/json/write.hpp"

namespace norv::cli::mcp {

struct ToolDef {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  json::Value input_schema;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  Paging paging;
};

// Built once, on first use.
const std::vector<ToolDef>& tool_table();
const ToolDef* find_tool(std::string_view name);
// The listed form: {annotations, description, inputSchema, name, title}.
json::Value listed(const ToolDef& t);

// {additionalProperties: false, properties, required, type: "object"}.
json::Value object_schema(json::Value properties, const std::vector<std::string_view>& required);

}  // namespace norv::cli::mcp
