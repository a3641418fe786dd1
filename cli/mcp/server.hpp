// `norv mcp`: a Model Context Protocol server on standard input and output. One JSON-RPC message
// per line in, one compact JSON line per request out, strictly in order, on the main thread;
// everything said to a person goes to standard error as "norv mcp: ..." lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/write.hpp"

namespace norv::cli::mcp {

inline constexpr std::string_view kProtocolRevision = "2026-07-28";
// Longer lines are answered with a parse error and skipped, never held in memory whole.
inline constexpr size_t kMaxLineBytes = size_t(64) << 20;

extern const std::string_view kInstructions;

json::Value write_response(const json::Value& id, json::Value result);
json::Value jsonrpc_error(const json::Value& id, int64_t code, std::string_view message);

// The revision answered to a client that asked for `requested` (none: unstated).
std::string_view served_revision(const std::string* requested);

// Opens the vault at `root` and serves until standard input ends or the client goes away.
// Throws the vault's opening error, or Io for "<stdin>"/"<stdout>".
void serve_mcp(const std::string& root);

}  // namespace norv::cli::mcp
