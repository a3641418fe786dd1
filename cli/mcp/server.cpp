// `norv mcp`: the instructions given to agents, the bounded line reader, and the JSON-RPC handling of
// each message (initialize, ping, tools/list, tools/call) with its replies and errors.
#include "cli/mcp/server.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <optional>

#include "cli/mcp/call.hpp"
#include "cli/mcp/tools.hpp"
#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/error.hpp"
#include "core/platform/memory.hpp"
#include "core/json/read.hpp"
#include "core/reindex/ready.hpp"
#include "core/reindex/reindex.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"
#include "watch/vault_adapter.hpp"
#include "watch/watcher.hpp"

namespace norv::cli::mcp {

const std::string_view kInstructions =
    "Read norv_map first. It is the vault's shape in one call \u2014 folders, the property schema you must write "
    "against, the tag vocabulary and the .base views available \u2014 so you do not have to discover those by listing "
    "files.\n\n"
    "This vault is plain files on disk; the index is a disposable cache. A path is either absolute inside the vault, "
    "or relative to the vault root \u2014 never relative to the process working directory, whatever that happens to "
    "be. Every path in a result is vault-relative. A path that resolves outside the vault is refused.\n\n"
    "Writes are atomic. Pass `if_match` with the hash you last saw to make a write conditional: on a mismatch the "
    "tool returns `precondition_failed` together with the current hash, so you can retry in one round trip instead "
    "of clobbering someone else's edit.\n\n"
    "Frontmatter is edited by line splice, never reformatted. A property whose YAML cannot be edited safely is "
    "refused rather than rewritten; edit that block as raw text with norv_note_patch.\n\n"
    "A .canvas board is JSON another app also writes. Never edit one with norv_note_write: read norv_canvas_schema "
    "once, then norv_canvas_read, norv_canvas_apply with if_match, and norv_canvas_layout after adding several "
    "cards.\n\n"
    "Answer schedule questions from norv_calendar, which merges event notes, daily notes, task dates and dated notes "
    "by day. Get a daily note's path from norv_daily (create: true makes it from the vault's template when it is "
    "missing, never replacing one) instead of guessing its file name.\n\n"
    "Results are capped at 100000 characters. A capped result ends with a marker that states exactly how many "
    "characters were omitted and the argument value to continue from \u2014 for norv_note_read that is an absolute "
    "line number, so you never have to guess one.";

json::Value write_response(const json::Value& id, json::Value result) {
  json::Value o = json::Value::object();
  o["id"] = id;
  o["jsonrpc"] = "2.0";
  o["result"] = std::move(result);
  return o;
}

json::Value jsonrpc_error(const json::Value& id, int64_t code, std::string_view message) {
  json::Value e = json::Value::object();
  e["code"] = code;
  e["message"] = bounded_text(message);
  json::Value o = json::Value::object();
  o["error"] = std::move(e);
  o["id"] = id;
  o["jsonrpc"] = "2.0";
  return o;
}

std::string_view served_revision(const std::string* requested) {
  // Earlier revisions whose tool calls are the same on the wire: answering them keeps clients
  // that cannot speak the newest revision working.
  static constexpr std::string_view kAlso[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  if (requested)
    for (auto r : kAlso)
      if (*requested == r) return r;
  return kProtocolRevision;
}

namespace {

void log(std::string_view line) { output::write_stderr(fmt::format("norv mcp: {}\n", bounded_text(line))); }

// Set when the watcher cannot see every outside edit (no watcher, or the system's watch limit
// left folders unwatched): the vault is then re-read before each message, and the agent told.
std::atomic<bool> g_partly_watched{false};
constexpr std::string_view kPartlyWatched =
    "\n\nThis machine lets the server watch only part of this vault for edits made by other programs: the rest is "
    "re-read before each call, so an edit made while a call runs may show only in the next one.";

// Lines of standard input, each read whole up to the bound; longer ones are skipped.
class LineReader {
 public:
  enum class Got { Line, TooLong, End };

  Got next(std::string& line) {
    line.clear();
    bool too_long = false;
    for (;;) {
      size_t nl = buf_.find('\n', pos_);
      size_t end = nl == std::string::npos ? buf_.size() : nl + 1;
      if (!too_long) {
        if (line.size() + (end - pos_) > kMaxLineBytes) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(buf_, pos_, end - pos_);
        }
      }
      pos_ = end;
      if (nl != std::string::npos) return too_long ? Got::TooLong : Got::Line;
      if (!fill()) {
        if (too_long) return Got::TooLong;
        return line.empty() ? Got::End : Got::Line;
      }
    }
  }

 private:
  bool fill() {
    buf_.resize(1 << 16);
    pos_ = 0;
    for (;;) {
      ssize_t n = ::read(0, buf_.data(), buf_.size());
      if (n > 0) {
        buf_.resize(size_t(n));
        return true;
      }
      if (n == 0) {
        buf_.clear();
        return false;
      }
      if (errno == EINTR) continue;
      throw Error::io("<stdin>", runtime::os_error_text(errno));
    }
  }
  std::string buf_;
  size_t pos_ = 0;
};

// False when the client has closed its end.
bool send(const json::Value& reply) {
  std::string out;
  out.reserve(128);
  try {
    json::write_compact(out, reply);
  } catch (const std::exception& e) {
    log(fmt::format("cannot serialize response: {}", e.what()));
    return true;
  }
  out += '\n';
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n >= 0) {
      done += size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) return false;
    throw Error::io("<stdout>", runtime::os_error_text(errno));
  }
  return true;
}

// Unicode white space at both ends.
std::string_view trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b) {
    uint32_t cp;
    size_t n = text::decode_utf8(s, a, cp);
    if (!text::is_white_space(cp)) break;
    a += n;
  }
  while (b > a) {
    size_t start = b - 1;
    while (start > a && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    uint32_t cp;
    text::decode_utf8(s, start, cp);
    if (!text::is_white_space(cp)) break;
    b = start;
  }
  return s.substr(a, b - a);
}

json::Value initialize(const json::Value& params) {
  std::optional<std::string> requested;
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) requested = it->get<std::string>();
  }
  const std::string_view served = served_revision(requested ? &*requested : nullptr);
  if (!requested || *requested != kProtocolRevision)
    log(fmt::format("client requested protocol {}; serving {}", requested ? *requested : "(unstated)", served));
  if (params.is_object()) {
    auto caps = params.find("capabilities");
    if (caps != params.end() && caps->is_object() && caps->contains("roots"))
      log("client advertises roots; serving the resolved vault only");
  }
  json::Value tools = json::Value::object();
  tools["listChanged"] = false;
  json::Value caps = json::Value::object();
  caps["tools"] = std::move(tools);
  json::Value info = json::Value::object();
  info["name"] = "norv";
  info["title"] = "norv vault";
  info["version"] = "1.6.0";
  json::Value r = json::Value::object();
  r["capabilities"] = std::move(caps);
  r["instructions"] = std::string(kInstructions) +
                      (g_partly_watched.load(std::memory_order_acquire) ? std::string(kPartlyWatched) : std::string());
  r["protocolVersion"] = std::string(served);
  r["serverInfo"] = std::move(info);
  return r;
}

json::Value tools_call(Vault& vault, const json::Value& id, const json::Value& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    return jsonrpc_error(id, -32602, "tools/call requires a string \"name\"");
  const std::string name = params["name"].get<std::string>();
  json::Value empty = json::Value::object();
  const json::Value* args = &empty;
  if (auto it = params.find("arguments"); it != params.end()) {
    if (!it->is_object()) return jsonrpc_error(id, -32602, "\"arguments\" must be an object");
    args = &*it;
  }
  const ToolDef* tool = find_tool(name);
  if (!tool) return jsonrpc_error(id, -32602, "unknown tool: " + name);
  uint64_t start = 1;
  if (tool->paging.kind == Paging::Kind::Lines) {
    try {
      if (auto v = arg_uint(*args, tool->paging.arg); v && *v >= 1) start = *v;
    } catch (const RpcFailure&) {
      // The handler reads the argument again and reports it.
    }
  }
  // A tool that answers from the index builds one that was never built (a new vault, a deleted
  // cache) once, quietly, as the reading commands do; otherwise an agent would take an unindexed
  // vault for an empty one. Once per served vault: from then on the server's watcher keeps the
  // index in step, and a search need not pay for the readiness check again.
  // Checked again once the database was set aside as damaged or found replaced under the server
  // (a deleted file or journal): its rows are then behind the notes, or gone.
  static std::string ready_root;
  static uint64_t ready_reopens = 0;
  auto& ix = vault.index();
  ix.reopen_if_replaced();
  const bool reopened = ready_root == vault.root() && ix.reopens() != ready_reopens;
  if ((tool->reads_index && ready_root != vault.root()) || reopened) {
    try {
      reindex::open_index(vault, true);
      ready_root = vault.root();
      ready_reopens = ix.reopens();
    } catch (const Error& e) {
      log(fmt::format("{} failed: {}", name, e.message()));
      return write_response(id, tool_result(core_error_text(e), true));
    }
  }
  CallOutcome out = call_tool(vault, *tool, *args);
  if (auto* text = std::get_if<std::string>(&out))
    return write_response(id, tool_result(cap::cap_result(std::move(*text), tool->paging, start), false));
  CallError& err = std::get<CallError>(out);
  if (auto* rpc = std::get_if<RpcError>(&err)) return jsonrpc_error(id, rpc->code, rpc->message);
  if (auto* core = std::get_if<Error>(&err)) {
    log(fmt::format("{} failed: {}", name, core->message()));
    return write_response(id, tool_result(core_error_text(*core), true));
  }
  const ToolError& tool_err = std::get<ToolError>(err);
  log(fmt::format("{} failed: {}", name, tool_err.message));
  return write_response(id, tool_result(bounded_text(tool_err.message), true));
}

// The reply to one message, or none.
std::optional<json::Value> handle(Vault& vault, std::string_view text) {
  json::Value msg;
  try {
    // A lone surrogate escape is still JSON: the request is answered, not its id lost.
    msg = json::parse_replacing_lone_surrogates(text);
  } catch (const json::JsonReadError& e) {
    log(fmt::format("parse error: {}", e.what()));
    return jsonrpc_error(nullptr, -32700, fmt::format("parse error: {}", e.what()));
  }
  if (msg.is_array())
    return jsonrpc_error(nullptr, -32600,
                         fmt::format("JSON-RPC batching is not part of MCP revision {}; send one message per line",
                                     kProtocolRevision));
  if (!msg.is_object() || msg.empty()) {
    log("notification ");
    return std::nullopt;
  }
  std::string method;
  auto method_it = msg.find("method");
  if (method_it != msg.end() && method_it->is_string()) method = method_it->get<std::string>();
  json::Value params = nullptr;
  if (auto it = msg.find("params"); it != msg.end()) params = *it;
  // Only a message without an id is a notification; a null id is a request answered with null.
  auto id_it = msg.find("id");
  if (id_it == msg.end()) {
    log("notification " + method);
    return std::nullopt;
  }
  const json::Value& id = *id_it;
  // An id is a text, a number or null; anything else cannot be echoed as one.
  if (!id.is_null() && !id.is_string() && !id.is_number()) return jsonrpc_error(nullptr, -32600, "invalid request");
  if (method_it == msg.end() || !method_it->is_string()) return jsonrpc_error(id, -32600, "invalid request");
  if (method == "ping") return write_response(id, json::Value::object());
  if (method == "initialize") return write_response(id, initialize(params));
  if (method == "tools/list") {
    json::Value list = json::Value::array();
    for (const auto& t : tool_table()) list.push_back(listed(t));
    json::Value r = json::Value::object();
    r["tools"] = std::move(list);
    return write_response(id, std::move(r));
  }
  if (method == "tools/call") return tools_call(vault, id, params);
  return jsonrpc_error(id, -32601, "method not found: " + method);
}

}  // namespace

void serve_mcp(const std::string& root) {
  std::shared_ptr<Vault> vault = Vault::open_with(root);
  // A long-lived writer: journal checkpoints run beside the calls, not inside an edit's reply.
  vault->index().checkpoint_in_background();
  // Likewise the full-text tables' merging, once the calls pause.
  vault->index().merge_in_background();
  log(fmt::format("protocol {}, vault {}", kProtocolRevision, error::display_path(vault->root())));
  // Other programs edit the vault while an agent works: the watcher keeps the index in step, and
  // the server's own writes are recognised as echoes.
  std::optional<watch::Watcher> watcher;
  {
    auto started = watch::watch(std::make_shared<watch::VaultAdapter>(vault), std::chrono::milliseconds(100),
                                [](std::vector<watch::WatchEvent>) {});
    if (auto* w = std::get_if<watch::Watcher>(&started)) watcher.emplace(std::move(*w));
    else
      log(fmt::format("not watching the vault for outside edits: {}; it is re-read before each call",
                      std::get<std::string>(started)));
    if (watcher && !watcher->sees_everything())
      log("the system's watch limit leaves part of the vault unwatched; it is re-read before each call");
  }
  // What the watcher cannot see is caught up before each message, so results stay right.
  auto catch_up = [&] {
    if (watcher && watcher->sees_everything()) return;
    g_partly_watched.store(true, std::memory_order_release);
    try {
      reindex::whole_vault(*vault, false);
    } catch (const std::exception& e) {
      log(fmt::format("re-reading the vault failed: {}", e.what()));
    }
  };
  if (!watcher || !watcher->sees_everything()) g_partly_watched.store(true, std::memory_order_release);
  struct StopWatcher {
    std::optional<watch::Watcher>& w;
    ~StopWatcher() {
      if (w) watch::Watcher::close(std::move(*w));
    }
  } stop{watcher};

  LineReader reader;
  std::string line;
  for (;;) {
    LineReader::Got got = reader.next(line);
    if (got == LineReader::Got::End) {
      log("client closed stdin; exiting");
      return;
    }
    std::optional<json::Value> reply;
    if (got == LineReader::Got::TooLong) {
      const std::string what = fmt::format("message line is longer than {} bytes", kMaxLineBytes);
      log("parse error: " + what);
      reply = jsonrpc_error(nullptr, -32700, "parse error: " + what);
    } else {
      if (!text::valid_utf8(line)) throw Error::io("<stdin>", "stream did not contain valid UTF-8");
      std::string_view body = trim(line);
      if (body.empty()) continue;
      catch_up();
      reply = handle(*vault, body);
    }
    if (reply && !send(*reply)) {
      log("client closed the transport; exiting");
      return;
    }
    // The allocator keeps what a call freed for the next; over thousands of calls, and across the
    // worker threads' arenas, that grows the server without bound.
    reply.reset();
    platform::release_free_memory();
  }
}

}  // namespace norv::cli::mcp
