// The desktop-app client: one request line over the app's Unix socket and one reply line back,
// with firm waits, and every way of failing turned into a message that says whether the app
// is absent, stale or stuck.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/json/write.hpp"

namespace norv::cli::desktop {

// NORV_CLI_SOCKET when set, UTF-8 and not empty; else the platform's place for the user's
// sockets: on macOS Library/Application Support/norv/cli.sock under HOME (relative to the working
// directory when HOME is unset or not UTF-8); elsewhere norv/cli.sock in XDG_RUNTIME_DIR when
// that is an absolute UTF-8 path, else /tmp/norv-UID/cli.sock, a folder the app makes for the
// user alone.
std::string app_socket_path();

struct AppProgress {
  enum class Kind { Connected, ConnectFailed, ExchangeFailed, Answered };
  Kind kind;
  std::string text;  // the detail, or the reply text
};

// The one-way channel from the connection thread to the waiting caller.
class ProgressChannel {
 public:
  void send(AppProgress p);
  void sender_done();  // the connection thread has ended
  // The next message; nullopt on time-out or when the sender ended with nothing left.
  // `ended` tells the two apart.
  std::optional<AppProgress> wait(std::chrono::milliseconds limit, bool& ended);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<AppProgress> q_;
  bool done_ = false;
};

// Sends into the channel; ends the sender's side when dropped.
class ProgressSender {
 public:
  explicit ProgressSender(std::shared_ptr<ProgressChannel> ch) : ch_(std::move(ch)) {}
  ProgressSender(ProgressSender&& o) noexcept = default;
  ProgressSender(const ProgressSender&) = delete;
  ~ProgressSender() { if (ch_) ch_->sender_done(); }
  void send(AppProgress p) { ch_->send(std::move(p)); }

 private:
  std::shared_ptr<ProgressChannel> ch_;
};

struct AppError {
  enum class Kind { Unreachable, Refused };
  Kind kind = Kind::Unreachable;
  bool connected = false;        // Unreachable: connected but no reply
  std::string detail;            // Unreachable
  std::optional<int64_t> code;   // Refused
  std::string message;           // Refused
};

struct AppWaits {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds reply{10000};
};

// The whole reply object, or the failure.
using AppOutcome = std::variant<json::Value, AppError>;

// The request line: {"v":1,"cmd":...} with the members of `params` merged over them, compact,
// members by name, and "\n".
std::string request_line(std::string_view cmd, const json::Value& params);

// The connection thread's body.
void connect_app_socket(ProgressSender tx, std::string line);

using ConnectionBody = std::function<void(ProgressSender, std::string)>;
AppOutcome app_request(std::string_view cmd, const json::Value& params, const AppWaits& waits = {},
                       const ConnectionBody& body = connect_app_socket);

// Reads a reply text (steps of trimming, JSON, "ok").
AppOutcome read_reply(std::string_view text);

std::string app_error_message(const AppError& e, std::string_view purpose = "serve this request");

// Reports an unreachable app (the JSON error object first with `json`) and ends with status 3.
[[noreturn]] void app_unavailable(std::string_view purpose, const AppError& e, bool json);

// Unreachable: app_unavailable. Refused with code 4: Changed(what, message); else
// Invalid(what, message).
Error app_refusal_to_error(std::string_view what, std::string_view purpose, const AppError& e, bool json);

}  // namespace norv::cli::desktop
