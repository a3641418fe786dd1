// Standard output and standard error writers.
#include "cli/output/print.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <mutex>

#include "cli/runtime/errors.hpp"
#include "cli/runtime/internal.hpp"
#include "core/text/terminal.hpp"

namespace norv::cli::output {

namespace {
std::atomic<bool> g_failed{false};
// Several threads print whole lines at once (a running sync's engines, its status stream and
// the command thread): one write of a line at a time, so lines never mix.
std::mutex g_stdout;

// 0 on success, else the errno of the failed write.
int write_fd(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}
}  // namespace

void write_stdout_exact(std::string_view bytes) {
  int err;
  {
    std::lock_guard<std::mutex> hold(g_stdout);
    err = write_fd(1, bytes);
  }
  if (!err) return;
  // A reader that went away ends the run quietly; any other failure is the command's.
  if (err == EPIPE) runtime::stdout_write_failed(err);
  throw runtime::io_error_at("<stdout>", err);
}

void write_stdout(std::string_view text) { write_stdout_exact(text::terminal_safe(text)); }

bool try_write_stdout(std::string_view text) {
  std::lock_guard<std::mutex> hold(g_stdout);
  return write_fd(1, text) == 0;
}

void write_stderr(std::string_view text) { (void)write_fd(2, text::terminal_safe(text)); }

void print_line(std::string_view line) {
  std::string s(line);
  s += '\n';
  write_stdout(s);
}

void print_json(const json::Value& v) {
  std::string s;
  try {
    json::write_pretty(s, v);
  } catch (const json::WriteError& e) {
    write_stderr(std::string("norv: cannot serialize output: ") + e.what() + "\n");
    g_failed = true;
    return;
  }
  s += '\n';
  write_stdout_exact(s);
}

void stream_record(const std::function<void()>& check,
                   const std::function<void(json::PrettyWriter&, const std::function<void()>& flush)>& write) {
  json::PrettyWriter w;
  try {
    check();
    write(w, [&] {
      write_stdout_exact(w.buffer());
      w.buffer().clear();
    });
  } catch (const json::WriteError& e) {
    write_stderr(std::string("norv: cannot serialize output: ") + e.what() + "\n");
    g_failed = true;
    return;
  }
  w.buffer() += '\n';
  write_stdout_exact(w.buffer());
}

void print_record(const std::function<void(json::PrettyWriter&)>& write) {
  json::PrettyWriter w;
  try {
    write(w);
  } catch (const json::WriteError& e) {
    write_stderr(std::string("norv: cannot serialize output: ") + e.what() + "\n");
    g_failed = true;
    return;
  }
  std::string s = w.take();
  s += '\n';
  write_stdout_exact(s);
}

bool output_failed() { return g_failed; }

bool escapes_allowed() {
  if (std::getenv("NO_COLOR")) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::string_view(term) == "dumb");
}

}  // namespace norv::cli::output
