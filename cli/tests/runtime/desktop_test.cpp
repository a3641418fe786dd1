// The desktop-app client: reading a reply, the request line, its waits against slow or silent
// listeners, the socket path, and the bootstrap reply.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "cli/desktop/client.hpp"
#include "cli/records/bootstrap.hpp"
#include "core/json/read.hpp"
#include "tests/support/temp_dir.hpp"

using namespace norv::cli::desktop;
using namespace std::chrono_literals;

namespace {
// Turns an AppOutcome into one line, so that a case can state the kind of result, the code and the
// text in a single expected string: a value gives "ok" with compact JSON, a refusal gives its code
// or "-", and other errors give "wedged" or "absent" by whether the app was reached. The client is
// tested from the inside out: parsing a reply, building a request, then app_request with
// substitute bodies and with a real socket. The socket path comes from the environment, which the
// whole process shares, so tests that change it undo that at their end.
std::string outcome(const AppOutcome& o) {
  if (auto* v = std::get_if<norv::json::Value>(&o)) return "ok " + norv::json::compact(*v);
  const auto& e = std::get<AppError>(o);
  // Only a refusal came from a reply, so only it can carry a code. The connected flag is what
  // separates a hung app from one that is not there.
  if (e.kind == AppError::Kind::Refused)
    return "refused " + (e.code ? std::to_string(*e.code) : std::string("-")) + " " + e.message;
  return std::string(e.connected ? "wedged " : "absent ") + e.detail;
}
}  // namespace

// Success needs "ok" to be the boolean true; the string "true" counts as a refusal. A code outside
// the signed 64-bit range is dropped, not wrapped: 9223372036854775808 is one past the maximum and
// shows as "-". An "error" that is not a string, such as 5, gives way to the default text. White
// space around the reply is accepted, but a second value is not: in the last case it starts at
// column 13, after 11 characters and a space.
TEST(AppClient, ReadReply) {
  struct Case { const char* in; const char* want; };
  for (auto c : {Case{R"({"ok":true,"x":1})", R"(ok {"ok":true,"x":1})"},
                 Case{" \t{\"ok\":true}\r\n", R"(ok {"ok":true})"},
                 Case{R"({"ok":false,"code":4,"error":"abc"})", "refused 4 abc"},
                 Case{R"({"ok":false,"code":9223372036854775808,"error":"big"})", "refused - big"},
                 Case{R"({"ok":false,"code":-2,"error":5})", "refused -2 the app refused the request"},
                 Case{R"({"ok":"true"})", "refused - the app refused the request"},
                 Case{"{}", "refused - the app refused the request"},
                 Case{"true", "refused - the app refused the request"},
                 Case{"ok", "refused - the app sent something that is not a reply (expected value at line 1 column 1): ok"},
                 Case{"{\"ok\":true} {}", "refused - the app sent something that is not a reply (trailing characters at line 1 column 13): {\"ok\":true} {}"}})
    EXPECT_EQ(outcome(read_reply(c.in)), c.want) << c.in;
}

// The parameters are merged with "cmd" into one object whose keys come out sorted, and the newline
// ends the request. A "v" given by the caller stands, here 2. Parameters that are not an object,
// such as 3, are dropped and the line carries "v":1. A null member is sent as null instead of
// being left out.
TEST(AppClient, RequestLine) {
  norv::json::Value p = {{"v", 2}, {"path", "a"}, {"cwd", "/w"}, {"focus", false}, {"vault", nullptr}};
  EXPECT_EQ(request_line("open", p), "{\"cmd\":\"open\",\"cwd\":\"/w\",\"focus\":false,\"path\":\"a\",\"v\":2,\"vault\":null}\n");
  EXPECT_EQ(request_line("shot", norv::json::Value(3)), "{\"cmd\":\"shot\",\"v\":1}\n");
}

// The waits, with bodies standing in for the connection thread. A body that hangs outlives
// its wait by far; one that ends or answers is never waited for in full.
TEST(AppClient, Waits) {
  ::setenv("NORV_CLI_SOCKET", "/tmp/x.sock", 1);
  // The first number limits the time until the connection is reported, the second the time from
  // there to the reply. Each case shortens only the wait it is about, so a 0.05s in the message
  // shows which one ran out.
  const AppWaits first_short{50ms, 10s}, reply_short{10s, 50ms}, long_waits{10s, 10s};
  // A body that hangs waits for this gate, which opens only after every case is decided: the
  // wait can never see such a body end or answer, however slow the machine.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. Being a stored flag, it also lets through a body that reaches the gate after
    // it was opened.
    bool open = false;
  };
  // Shared, because a hanging body can still be waking up when this test returns; the copy held by
  // its closure keeps the mutex and condition variable alive until then.
  auto gate = std::make_shared<Gate>();
  auto hang = [gate] {
    std::unique_lock lock(gate->m);
    // The predicate makes a spurious wakeup go back to sleep and returns at once if the gate is
    // already open.
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  struct Case { const char* name; AppWaits waits; ConnectionBody body; const char* want; };
  // With long_waits a case ends because the body sent something or returned, not because time ran
  // out. "ends after connecting" still says 10s, since the message quotes the configured limit and
  // not the time spent. "answered" sends no Connected first, and the reply is accepted all the
  // same. The texts of ConnectFailed and ExchangeFailed pass through unchanged; the kind decides
  // between absent and wedged.
  for (const auto& c : std::vector<Case>{
           {"never connects", first_short, [hang](ProgressSender, std::string) { hang(); },
            "absent /tmp/x.sock did not accept a connection within 0.05s"},
           {"ends without a word", long_waits, [](ProgressSender, std::string) {},
            "absent the connection attempt ended without an answer"},
           {"silence after connecting", reply_short,
            [hang](ProgressSender tx, std::string) {
              // This ends the first wait and starts the 50ms one. From here on a failure is
              // reported as wedged, no longer as absent.
              tx.send({AppProgress::Kind::Connected, {}});
              hang();
            },
            "wedged /tmp/x.sock accepted the connection but sent no reply within 0.05s"},
           {"ends after connecting", long_waits,
            [](ProgressSender tx, std::string) { tx.send({AppProgress::Kind::Connected, {}}); },
            "wedged /tmp/x.sock accepted the connection but sent no reply within 10s"},
           {"out of order", long_waits,
            [](ProgressSender tx, std::string) {
              tx.send({AppProgress::Kind::Connected, {}});
              // After one Connected only a reply or a failed exchange is expected, so a repeat is
              // an error of its own. It still counts as wedged, because the first report stands.
              tx.send({AppProgress::Kind::Connected, {}});
            },
            "wedged the connection attempt reported progress out of order"},
           {"exchange failed", long_waits,
            [](ProgressSender tx, std::string) {
              tx.send({AppProgress::Kind::Connected, {}});
              tx.send({AppProgress::Kind::ExchangeFailed, "Connection reset by peer (os error 104)"});
            },
            "wedged Connection reset by peer (os error 104)"},
           {"connect failed", long_waits,
            [](ProgressSender tx, std::string) { tx.send({AppProgress::Kind::ConnectFailed, "no socket at /tmp/x.sock"}); },
            "absent no socket at /tmp/x.sock"},
           {"answered", long_waits,
            [](ProgressSender tx, std::string) { tx.send({AppProgress::Kind::Answered, R"({"ok":true})"}); },
            R"(ok {"ok":true})"},
       })
    EXPECT_EQ(outcome(app_request("shot", {}, c.waits, c.body)), c.want) << c.name;
  {
    // The flag has to change under the lock. Otherwise a body that has just read it as false, but
    // is not yet asleep, could miss the notification and hang for good.
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  // Two of the cases hang, so waking a single waiter would leave a thread blocked.
  gate->cv.notify_all();
  ::unsetenv("NORV_CLI_SOCKET");
}

// A real socket whose listener never answers.
TEST(AppClient, SilentListener) {
  norv::test_support::TempDir tmp("norv-app");
  std::string path = tmp.abs("app.sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed, so the path copied in without its terminator still ends in a NUL. The path has to be
  // shorter than sun_path, as the copy is bounded only by the path's own length.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connection from the backlog without any accept. The client therefore
  // sees itself connected and then waits for a reply that nobody writes.
  ASSERT_EQ(::listen(fd, 1), 0);
  ::setenv("NORV_CLI_SOCKET", path.c_str(), 1);
  // No body is passed, so the client's own connection code runs. The connect wait is generous and
  // only the reply wait is short.
  auto o = app_request("shot", {}, {10s, 50ms});
  EXPECT_EQ(outcome(o), "wedged " + path + " accepted the connection but sent no reply within 0.05s");
  AppError e = std::get<AppError>(o);
  // The user's message wraps the detail in parentheses, so the path and the wait are still named
  // there.
  EXPECT_EQ(app_error_message(e),
            "the norv app is running but did not answer (" + e.detail +
                "). It is wedged rather than absent, so restarting it is the fix; every other norv command works without it.");
  ::unsetenv("NORV_CLI_SOCKET");
  ::close(fd);
}

// On Linux the socket lives in the user's runtime folder, or in a per-user folder of /tmp when
// there is none; HOME plays no part.
TEST(AppClient, SocketPath) {
  // For both variables nullptr means unset, while "" means set but empty. The two are set up
  // differently and must lead to the same choice.
  struct Case { const char* sock; const char* runtime; std::string want; };
  const std::string fallback = "/tmp/norv-" + std::to_string(::geteuid()) + "/cli.sock";
  const char* saved_home = std::getenv("HOME");
  // Copied at once, because a later setenv may invalidate the pointer getenv returned. The pointer
  // itself is used afterwards only to tell unset from empty.
  const std::string home = saved_home ? saved_home : "";
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime = saved_runtime ? saved_runtime : "";
  ::setenv("HOME", "/h", 1);
  // NORV_CLI_SOCKET wins when it holds usable text; an empty value or the byte FF, which is not
  // UTF-8, is passed over. The runtime folder must be an absolute path in valid UTF-8, so
  // "run/user/7" and "\xfe" lead to the fallback. A trailing slash does not double: "/run/user/7/"
  // gives "/run/user/7/norv/cli.sock".
  for (const auto& c : {Case{"/s.sock", "/run/user/7", "/s.sock"}, Case{"", "/run/user/7", "/run/user/7/norv/cli.sock"},
                        Case{"\xff", "/run/user/7/", "/run/user/7/norv/cli.sock"}, Case{nullptr, nullptr, fallback},
                        Case{nullptr, "", fallback}, Case{nullptr, "run/user/7", fallback},
                        Case{nullptr, "\xfe", fallback}}) {
    if (c.sock) ::setenv("NORV_CLI_SOCKET", c.sock, 1); else ::unsetenv("NORV_CLI_SOCKET");
    if (c.runtime) ::setenv("XDG_RUNTIME_DIR", c.runtime, 1); else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(app_socket_path(), c.want) << (c.runtime ? c.runtime : "(unset)");
  }
  ::unsetenv("NORV_CLI_SOCKET");
  // A variable that was unset is removed again instead of being left empty, so later tests find
  // the state they started with.
  if (saved_home) ::setenv("HOME", home.c_str(), 1); else ::unsetenv("HOME");
  if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}

// The reader takes each record either as an object or as an array in field order: target, file,
// kind, effect, reason. Members missing at the top level count as empty or zero, but an explicit
// null for "actions" is an error. Only reason may be absent, so four elements pass, three are too
// few and six too many. When a key is repeated the last one counts, so applied 1 then 3 reads as
// 3.
TEST(BootstrapReply, Cases) {
  using norv::cli::records::bootstrap_reply_from_value;
  auto read = [](const char* text) -> std::string {
    try {
      auto r = bootstrap_reply_from_value(norv::json::parse(text));
      // The three leading numbers are the count of actions, the applied value and the count of
      // failures; "0 2 0" therefore means that only "applied" was given.
      std::string s = std::to_string(r.actions.size()) + " " + std::to_string(r.applied) + " " + std::to_string(r.failed.size());
      // A missing reason and a null one both print as "-".
      for (const auto& a : r.actions) s += " [" + a.target + "|" + a.file + "|" + a.kind + "|" + a.effect + "|" + a.reason.value_or("-") + "]";
      return s;
    } catch (const norv::json::JsonReadError& e) {
      return e.what();
    }
  };
  struct Case { const char* in; const char* want; };
  for (auto c : {Case{"{}", "0 0 0"}, Case{R"({"applied": 2, "note": "x"})", "0 2 0"},
                 Case{R"({"applied": -1})", "invalid value: integer `-1`, expected u64"},
                 Case{R"({"applied": 1.5})", "invalid type: floating point `1.5`, expected u64"},
                 Case{R"({"actions": null})", "invalid type: null, expected a sequence"},
                 Case{R"({"actions": [{"kind":"k","effect":"e"}]})", "missing field `target`"},
                 Case{R"({"actions": [{"target":"t","file":"f","kind":"k","effect":"e","reason":null}]})", "1 0 0 [t|f|k|e|-]"},
                 Case{R"({"actions": [{"target":"t","file":"f","kind":"k","effect":3}]})", "invalid type: integer `3`, expected a string"},
                 Case{R"({"actions": [["t","f","k","e"]]})", "1 0 0 [t|f|k|e|-]"},
                 Case{R"({"actions": [["t","f","k","e","r"]]})", "1 0 0 [t|f|k|e|r]"},
                 Case{R"({"actions": [["t","f","k"]]})", "invalid length 3, expected struct Action with 5 elements"},
                 Case{R"({"actions": [["t","f","k","e","r","x"]]})", "invalid length 6, expected fewer elements in array"},
                 Case{R"({"actions": [7]})", "invalid type: integer `7`, expected struct Action"},
                 Case{R"({"failed": [{"file": "a.md"}]})", "missing field `error`"},
                 Case{R"({"failed": [["a.md"]]})", "invalid length 1, expected struct Failure with 2 elements"},
                 Case{R"({"failed": ["x"]})", "invalid type: string \"x\", expected struct Failure"},
                 Case{"[[], 1]", "0 1 0"}, Case{"[[], 1, [], 2]", "invalid length 4, expected fewer elements in array"},
                 Case{R"("x")", "invalid type: string \"x\", expected struct Reply"},
                 Case{R"({"applied": 1, "applied": 3})", "0 3 0"}})
    EXPECT_EQ(read(c.in), c.want) << c.in;
}
