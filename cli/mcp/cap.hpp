// What an agent receives from one tool call: the tool result object, the pretty rendering of a
// handler's JSON, the error of a call (a JSON-RPC error, a core error or a ready message) and the
// result cap, which cuts a long text and says exactly what was left out and how to continue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/json/write.hpp"

namespace norv::cli::mcp {

// An argument problem: answered as a JSON-RPC error, not as a tool result.
struct RpcError {
  int64_t code = -32602;
  std::string message;
};
// A ready message shown to the agent as a failed tool result.
struct ToolError {
  std::string message;
};

// Thrown by handlers and readers; call_tool turns it into a CallError.
struct RpcFailure {
  RpcError error;
};
struct ToolFailure {
  ToolError error;
};
[[noreturn]] inline void fail_rpc(std::string message) { throw RpcFailure{RpcError{-32602, std::move(message)}}; }

using CallError = std::variant<RpcError, Error, ToolError>;

// How a cut result continues.
struct Paging {
  enum class Kind { None, Argument, Lines };
  Kind kind = Kind::None;
  std::string_view arg;
};

inline constexpr size_t kCapChars = 100000;
inline constexpr size_t kNoticeRoom = 512;

// {"content": [{"text", "type": "text"}], "isError"}.
json::Value tool_result(std::string text, bool is_error);
// Pretty JSON, two-space indentation, no final newline; a value that cannot be written gives the
// fallback text (and a line on standard error).
std::string render_result(const json::Value& v);
// The same text written straight by a record writer, whose members come in the order it writes.
std::string render_written(const std::function<void(json::PrettyWriter&)>& write);
// The text of a failed tool for a core error, starting with its keyword; each value in it is
// bounded as bounded_text bounds it.
std::string core_error_text(const Error& e);

// Messages carry at most this many bytes of any one value an agent sent: an argument can be
// megabytes, and a client that does not drain standard error stalls on a log line that size.
inline constexpr size_t kMessageBytes = 1024;
// `s` when it is at most `max` bytes; else its first bytes up to a whole character and
// "... (N more bytes)".
std::string bounded_text(std::string_view s, size_t max = kMessageBytes);

namespace cap {
// The text as sent: unchanged up to the cap, else the kept part and the truncation notice.
// `start_line` is the first line of a Lines-paged text.
std::string cap_result(std::string text, const Paging& paging, uint64_t start_line);
}  // namespace cap

}  // namespace norv::cli::mcp
