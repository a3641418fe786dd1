// The desktop-app socket client.
#include "cli/desktop/client.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/json/read.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::desktop {

namespace {

std::string os_text(int err) { return runtime::os_error_text(err); }

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s) {
  // Gives the byte length of the white-space character that t starts with, or 0 when there is none
  // or t is empty. Both trimming loops rest on it: the front loop cuts until it returns 0, and the
  // back loop tries it on short tails.
  auto ws_len_front = [](std::string_view t) -> size_t {
    if (t.empty()) return 0;
    auto c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0)) return 2;
    if (t.size() >= 3) {
      auto b = static_cast<unsigned char>(t[1]), d = static_cast<unsigned char>(t[2]);
      if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;                          // U+1680
      if (c == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
      if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;                          // U+205F
      if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;                          // U+3000
    }
    return 0;
  };
  while (size_t n = ws_len_front(s)) s.remove_prefix(n);
  for (;;) {
    bool cut = false;
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
      // A tail counts only when one white-space character fills it exactly. For "a" followed by C2
      // A0, the 1-byte tail A0 gives 0 and the 2-byte tail gives 2, so two bytes go. Without the
      // comparison with n, the 3-byte tail " ab" would give 1 and text would be cut away.
      if (s.size() >= n && ws_len_front(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}

// Removes a stale socket only when it is one: the path may come from the environment, and a
// regular file there (which also refuses connections) must never be deleted.
enum class Cleanup { Removed, NotOurSocket, Failed };
// Type and owner are both tested before the delete. Failed stands for a path that could not be
// examined as well as for a delete that went wrong; connect_app_socket then adds nothing to its
// message.
Cleanup remove_stale_socket(const std::string& path) {
  struct stat st{};
  if (platform::fs::link_status(path, st) != 0) return Cleanup::Failed;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return Cleanup::NotOurSocket;
  return platform::fs::remove_file(path) == 0 ? Cleanup::Removed : Cleanup::Failed;
}

}  // namespace

namespace {

std::string fallback_socket_folder() { return "/tmp/norv-" + std::to_string(::geteuid()); }

// The folder of the shared-/tmp fallback must be the user's own and closed to others: anyone can
// make /tmp/norv-UID first, and a socket there could take the request and answer it falsely.
bool foreign_fallback_folder(const std::string& path) {
  const std::string folder = fallback_socket_folder();
  // Only the exact fallback path is put to the folder test, whichever way it was chosen; any other
  // path gives false here and is connected to as it stands.
  if (path != folder + "/cli.sock") return false;
  struct stat st{};
  if (platform::fs::link_status(folder, st) != 0) return false;  // no folder: "no socket at" says it
  // The mask 077 catches every group and other permission bit: mode 0700 passes, while 0750 leaves
  // 050 and counts as foreign.
  return !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0;
}

}  // namespace

std::string app_socket_path() {
  // An empty or non-UTF-8 value is passed over as if the variable were unset, and the platform's
  // default applies.
  if (const char* s = std::getenv("NORV_CLI_SOCKET"); s && *s && norv::text::valid_utf8(s)) return s;
#ifdef __APPLE__
  const std::string tail = "Library/Application Support/norv/cli.sock";
  const char* home = std::getenv("HOME");
  if (!home || !norv::text::valid_utf8(home)) return tail;
  std::string h = home;
  // An empty HOME gets no slash, so the result stays relative instead of turning into a path under
  // the root.
  if (!h.empty() && h.back() != '/') h += '/';
  return h + tail;
#else
  // The runtime folder is the user's alone and goes at logout, as a socket should; a relative
  // value is not one.
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/' && norv::text::valid_utf8(r)) {
    std::string d = r;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // Trailing slashes are gone by now except for the root itself, which is swapped for an empty
    // string to avoid a double slash: "/run/user/1000//" gives "/run/user/1000/norv/cli.sock" and
    // "/" gives "/norv/cli.sock".
    return (d == "/" ? "" : d) + "/norv/cli.sock";
  }
  return fallback_socket_folder() + "/cli.sock";
#endif
}

// ---- channel --------------------------------------------------------------------------------

void ProgressChannel::send(AppProgress p) {
  {
    // The lock covers only the push and is released before the notify, so a woken waiter does not
    // run straight into a mutex still held here.
    std::lock_guard<std::mutex> l(m_);
    q_.push_back(std::move(p));
  }
  cv_.notify_all();
}

// Called from the destructor of ProgressSender, so the waiter wakes even when the connection body
// returns or drops its sender without a message.
void ProgressChannel::sender_done() {
  {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
  }
  cv_.notify_all();
}

std::optional<AppProgress> ProgressChannel::wait(std::chrono::milliseconds limit, bool& ended) {
  std::unique_lock<std::mutex> l(m_);
  ended = false;
  // The deadline is fixed once on the steady clock, so neither a spurious wake-up nor a change of
  // the wall clock stretches the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  cv_.wait_until(l, deadline, [&] { return !q_.empty() || done_; });
  // The queue is looked at before done_, so messages sent just before the sender ended are still
  // delivered. After Connected, Answered and the end, two calls return the messages and a third
  // returns nullopt with ended set.
  if (!q_.empty()) {
    AppProgress p = std::move(q_.front());
    q_.pop_front();
    return p;
  }
  ended = done_;
  return std::nullopt;
}

// ---- the exchange ---------------------------------------------------------------------------

std::string request_line(std::string_view cmd, const json::Value& params) {
  json::Value req = json::Value::object();
  req["v"] = 1;
  req["cmd"] = std::string(cmd);
  // Members of params are copied after "v" and "cmd", so one with either name replaces the value
  // set above. Params that are not an object add nothing.
  if (params.is_object())
    for (auto it = params.begin(); it != params.end(); ++it) req[it.key()] = it.value();
  std::string line;
  json::write_compact(line, req);
  line += '\n';
  return line;
}

// Runs on the detached thread and reports only through tx. It sends either a single ConnectFailed,
// or Connected followed by exactly one of ExchangeFailed and Answered; app_request relies on that
// order.
void connect_app_socket(ProgressSender tx, std::string line) {
  std::string path = app_socket_path();
  int fd = -1;
  int err = 0;
  sockaddr_un addr{};
  // The limit of 103 bytes leaves room for the terminating zero in the 104-byte sun_path of macOS,
  // and fits the larger Linux one too. The zero itself comes from addr being value-initialized, as
  // memcpy copies only the path.
  if (path.find('\0') != std::string::npos || path.size() > 103) {
    err = EINVAL;
  } else if (foreign_fallback_folder(path)) {
    tx.send({AppProgress::Kind::ConnectFailed,
             "not connecting to " + path + ": " + fallback_socket_folder() + " is not a folder of yours alone"});
    return;
  } else {
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
    } else {
      int r;
      do r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      while (r != 0 && errno == EINTR);
      if (r != 0) {
        // errno is saved before close, which may overwrite it.
        err = errno;
        ::close(fd);
        fd = -1;
      }
    }
  }
  if (fd < 0) {
    std::string detail;
    // A refused connection means the path exists but nobody listens there, as after a crash, so
    // this is the one error that leads to a clean-up attempt.
    if (err == ECONNREFUSED) {
      detail = "nothing is listening on " + path;
      switch (remove_stale_socket(path)) {
        case Cleanup::Removed: detail += "; removed the stale socket left by a crashed app"; break;
        case Cleanup::NotOurSocket: detail += "; left it in place because it is not a socket owned by you"; break;
        case Cleanup::Failed: break;
      }
    } else if (err == ENOENT) {
      detail = "no socket at " + path;
    } else {
      detail = path + ": " + os_text(err);
    }
    tx.send({AppProgress::Kind::ConnectFailed, detail});
    return;
  }
  // Each single read or send may block for 20 seconds. That is longer than the default reply wait
  // of 10 seconds, so with the defaults the caller gives up first; an expired time-out shows up
  // below as an ordinary error and ends the exchange.
  timeval tv{20, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Sent before the request is written, so the caller moves from its first wait to the longer
  // reply wait, and later failures count as those of a running app.
  tx.send({AppProgress::Kind::Connected, {}});

  std::string failure;
  std::string_view rest = line;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole process. A send may take only part of the data, so rest shrinks by what was
    // accepted until it is empty.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { failure = os_text(errno); break; }
    if (n == 0) { failure = "failed to write whole buffer"; break; }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string reply;
  if (failure.empty()) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) { failure = os_text(errno); break; }
      // End of stream also ends the reply, so a last line without a newline still reaches
      // read_reply.
      if (n == 0) break;
      std::string_view got(buf, static_cast<size_t>(n));
      auto nl = got.find('\n');
      if (nl != std::string_view::npos) {
        // The reply ends at its first newline, and bytes that came after it in the same read are
        // dropped.
        reply.append(got.substr(0, nl + 1));
        break;
      }
      reply.append(got);
    }
    // Checked on the joined reply and not on each chunk, because a multi-byte character may be
    // split between two reads.
    if (failure.empty() && !norv::text::valid_utf8(reply)) failure = "stream did not contain valid UTF-8";
  }
  ::close(fd);
  if (!failure.empty()) tx.send({AppProgress::Kind::ExchangeFailed, failure});
  else tx.send({AppProgress::Kind::Answered, reply});
}

AppOutcome read_reply(std::string_view text) {
  std::string_view t = trim_unicode(text);
  json::Value v;
  try {
    v = json::parse(t);
  } catch (const json::JsonReadError& e) {
    // Text that does not parse counts as Refused, not Unreachable: the app did answer, so
    // app_error_message shows this message without advice to start or restart it.
    AppError f;
    f.kind = AppError::Kind::Refused;
    f.message = "the app sent something that is not a reply (" + std::string(e.what()) + "): " + std::string(t);
    return f;
  }
  // The failure is filled in with a general message first; "code" and "error" refine it only when
  // present and of the right type, so a malformed refusal still gives a usable error.
  AppError f;
  f.kind = AppError::Kind::Refused;
  f.message = "the app refused the request";
  if (!v.is_object() || v.empty()) return f;
  auto ok = v.find("ok");
  if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) return v;
  if (auto c = v.find("code"); c != v.end()) {
    // Signed and unsigned values are read apart so that nothing wraps: 9223372036854775808 is
    // above INT64_MAX and leaves the code unset instead of turning negative.
    if (c->is_number_integer() && !c->is_number_unsigned()) f.code = c->get<int64_t>();
    else if (c->is_number_unsigned() && c->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      f.code = static_cast<int64_t>(c->get<uint64_t>());
  }
  if (auto m = v.find("error"); m != v.end() && m->is_string()) f.message = m->get<std::string>();
  return f;
}

// Starts the body on its own thread, then waits at most twice: for the first progress message and,
// after Connected, for the outcome. The thread shares ownership of the channel and holds its own
// copies of the body and line, so it can go on after this function has returned.
AppOutcome app_request(std::string_view cmd, const json::Value& params, const AppWaits& waits,
                       const ConnectionBody& body) {
  std::string line = request_line(cmd, params);
  auto ch = std::make_shared<ProgressChannel>();
  // Detached: a stuck app must not hold the process beyond the waits; the thread ends at the
  // latest when its socket time-outs expire.
  std::thread([body, ch, line]() mutable { body(ProgressSender(ch), std::move(line)); }).detach();

  auto unreachable = [](bool connected, std::string detail) {
    AppError e;
    e.kind = AppError::Kind::Unreachable;
    e.connected = connected;
    e.detail = std::move(detail);
    return e;
  };
  auto secs = [](std::chrono::milliseconds ms) {
    auto n = ms.count();
    // Whole seconds print without a fraction, so 1000 ms gives "1"; other values, such as 1500 ms,
    // go through the float formatter as 1.5.
    return n % 1000 == 0 ? std::to_string(n / 1000) : json::format_float(static_cast<double>(n) / 1000.0);
  };
  bool ended = false;
  auto first = ch->wait(waits.first, ended);
  if (!first) {
    // The body dropped its sender without sending anything, which is known at once and is not a
    // time-out.
    if (ended) return unreachable(false, "the connection attempt ended without an answer");
    return unreachable(false, app_socket_path() + " did not accept a connection within " + secs(waits.first) + "s");
  }
  std::string reply;
  switch (first->kind) {
    case AppProgress::Kind::ConnectFailed: return unreachable(false, first->text);
    case AppProgress::Kind::ExchangeFailed: return unreachable(true, first->text);
    // A body passed in by the caller may answer without reporting Connected first; the reply is
    // then used directly.
    case AppProgress::Kind::Answered: reply = first->text; break;
    case AppProgress::Kind::Connected: {
      auto second = ch->wait(waits.reply, ended);
      if (!second)
        return unreachable(true, app_socket_path() + " accepted the connection but sent no reply within " +
                                     secs(waits.reply) + "s");
      switch (second->kind) {
        case AppProgress::Kind::Connected:
        case AppProgress::Kind::ConnectFailed:
          return unreachable(true, "the connection attempt reported progress out of order");
        case AppProgress::Kind::ExchangeFailed: return unreachable(true, second->text);
        case AppProgress::Kind::Answered: reply = second->text; break;
      }
      break;
    }
  }
  return read_reply(reply);
}

std::string app_error_message(const AppError& e, std::string_view purpose) {
  if (e.kind == AppError::Kind::Refused) return e.message;
  if (!e.connected)
    return "the norv app is not running, so it cannot " + std::string(purpose) + " (" + e.detail +
           "). Start norv and try again; every other norv command works without it.";
  return "the norv app is running but did not answer (" + e.detail +
         "). It is wedged rather than absent, so restarting it is the fix; every other norv command works without it.";
}

void app_unavailable(std::string_view purpose, const AppError& e, bool json) {
  std::string msg = app_error_message(e, purpose);
  if (json) {
    json::Value o = {{"code", 3}, {"error", msg}, {"ok", false}};
    std::string s;
    try {
      json::write_compact(s, o);
    } catch (const json::WriteError&) {
      // Drops whatever the failed write had already appended, so the second attempt starts from an
      // empty string and prints one object.
      s.clear();
      o["error"] = error::display_path(msg);
      json::write_compact(s, o);
    }
    (void)output::try_write_stdout(s + "\n");
  }
  output::write_stderr("norv: " + msg + "\n");
  // Ends at once without running static destructors, since the detached connection thread may
  // still be running and using shared state.
  std::_Exit(3);
}

Error app_refusal_to_error(std::string_view what, std::string_view purpose, const AppError& e, bool json) {
  // This call never returns, so the lines below deal only with refusals; one without a code falls
  // through to Error::invalid.
  if (e.kind == AppError::Kind::Unreachable) app_unavailable(purpose, e, json);
  if (e.code && *e.code == 4) return Error::changed(what, e.message);
  return Error::invalid(what, e.message);
}

}  // namespace norv::cli::desktop
