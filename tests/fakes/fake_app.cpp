// The fake desktop app.
#include "tests/fakes/fake_app.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace norv::fakes {

namespace {
// Hands back a listening descriptor that the caller must close. The socket file it creates
// outlives that descriptor.
int bind_listener(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused as well, because one byte must remain for the terminator
  // that the zeroed address supplies.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long for the fake");
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed at " + path + ": " + std::strerror(errno));
  }
  return fd;
}

// Waits for `fd` to become readable, giving up when stopped or after the fake's lifetime.
bool wait_readable(int fd, const std::atomic<bool>& stop, std::chrono::steady_clock::time_point until) {
  while (!stop && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Polls in slices of 50 ms so that a stop request or the deadline is noticed soon; a timeout
    // or an error just goes round again.
    int r = ::poll(&p, 1, 50);
    if (r > 0) return true;
  }
  return false;
}
}  // namespace

FakeApp::FakeApp(std::string socket_path, Script script) : path_(std::move(socket_path)), script_(std::move(script)) {
  // Listening starts before the thread does, so a test may connect as soon as the constructor
  // returns.
  listener_ = bind_listener(path_);
  thread_ = std::thread([this] { serve(); });
}

FakeApp::~FakeApp() {
  // Set before the join, which could otherwise last until the 30 second deadline. The listener is
  // closed after it because serve() uses it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  ::unlink(path_.c_str());
}

void FakeApp::serve() {
  // The fake ends by itself well before a test would time out, even if nobody connects.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  if (!wait_readable(listener_, stop_, until)) return;
  int c = ::accept(listener_, nullptr, nullptr);
  if (c < 0) return;
  std::string line;
  char buf[4096];
  // One read may bring only part of the line, so pieces are gathered until a line break, the end
  // of input, a stop or the deadline.
  while (line.find('\n') == std::string::npos && wait_readable(c, stop_, until)) {
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  {
    // Stored before any reply goes out, under the mutex request() takes.
    std::lock_guard<std::mutex> l(m_);
    request_ = line;
  }
  if (script_.kind == Script::Kind::Reply) {
    (void)::send(c, script_.bytes.data(), script_.bytes.size(), MSG_NOSIGNAL);
  } else if (script_.kind == Script::Kind::Silence) {
    // Reads and discards without answering until the client hangs up, the fake is stopped or its
    // time is over.
    while (wait_readable(c, stop_, until))
      if (::read(c, buf, sizeof buf) <= 0) break;
  }
  ::close(c);
}

std::string FakeApp::request() {
  if (thread_.joinable()) {
    // Cuts short a serve() that is still waiting, so call this once the client has finished. Later
    // calls skip the join and return the same text.
    stop_ = true;
    thread_.join();
  }
  std::lock_guard<std::mutex> l(m_);
  return request_;
}

void FakeApp::make_stale_socket(const std::string& path) {
  int fd = bind_listener(path);
  ::close(fd);  // the file stays; nobody listens
}

}  // namespace norv::fakes
