// The internal-error handler and its routes.
#include "cli/runtime/internal.hpp"

#include "core/error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/text/terminal.hpp"

namespace norv::cli::runtime {

namespace {
void write_all_stderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Repository-relative file names read better than build-machine paths.
std::string_view short_file(std::string_view f) {
  for (std::string_view root : {"/cli/", "/core/"}) {
    auto at = f.rfind(root);
    if (at != std::string_view::npos) return f.substr(at + 1);
  }
  return f;
}
}  // namespace

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string internal_error_text(const CodeLocation& loc, const std::optional<std::string>& message) {
  std::string t = "panicked at " + std::string(short_file(loc.file)) + ":" + std::to_string(loc.line) + ":" +
                  std::to_string(loc.column);
  if (message) t += ":\n" + *message;
  return t;
}

void internal_error_hook(const CodeLocation& loc, const std::optional<std::string>& message,
                         InternalCause cause) {
  // Only a closed standard output ends quietly; an error that merely mentions a broken pipe
  // (a socket of another thread, say) is a real failure.
  if (cause == InternalCause::StdoutClosed) std::_Exit(0);
  write_all_stderr(text::terminal_safe("norv: internal error: " + internal_error_text(loc, message) + "\n"));
  std::_Exit(70);
}

void internal_error(std::string message, CodeLocation loc) { internal_error_hook(loc, std::move(message)); }

void stdout_write_failed(int err, CodeLocation loc) {
  internal_error_hook(loc, "failed printing to stdout: " + os_error_text(err),
                      err == EPIPE ? InternalCause::StdoutClosed : InternalCause::Failure);
}

void install_internal_error_hook() {
  std::set_terminate([] {
    std::optional<std::string> msg;
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        // Out of memory on a thread of its own: told as on the main thread, with status 1.
        if (error::out_of_memory(x)) {
          write_all_stderr(std::string("norv: ") + error::kOutOfMemory + "\n");
          std::_Exit(1);
        }
        msg = x.what();
      } catch (...) {
        msg = "unknown exception";
      }
    }
    internal_error_hook(CodeLocation::current(), msg);
  });
}

}  // namespace norv::cli::runtime
