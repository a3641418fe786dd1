// Process entry and the error report.
#include "cli/entry/entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

#include "cli/app/cli.hpp"
#include "cli/entry/dispatch.hpp"
#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/json/write.hpp"
#include "core/platform/fs.hpp"

namespace norv::cli::entry {

int error_status(const Error& e) { return e.kind() == error::Kind::Changed ? 4 : 1; }

std::string error_object(const Error& e, int status) {
  json::Value o = json::Value::object();
  o["code"] = status;
  o["error"] = e.message();
  o["ok"] = false;
  if (e.kind() == error::Kind::Other && !e.refusal().empty()) o["refusal"] = e.refusal();
  std::string s;
  try {
    json::write_compact(s, o);
  } catch (const json::WriteError&) {
    // A message with bytes that are not UTF-8 still gets a readable object.
    o["error"] = error::display_path(e.message());
    if (o.contains("refusal")) o["refusal"] = error::display_path(e.refusal());
    s.clear();
    json::write_compact(s, o);
  }
  return s;
}

int report_error(const Error& e, bool json) {
  int status = error_status(e);
  // The object is written on a best-effort basis: a closed standard output must not turn a
  // failed command into a quiet success, so the status and the stderr line still follow.
  if (json) (void)output::try_write_stdout(error_object(e, status) + "\n");
  output::write_stderr("norv: " + e.message() + "\n");
  return status;
}

int cli_main(const std::vector<std::string>& args) {
  app::ParseOutcome parsed = app::parse(args);
  if (!parsed.cli) {
    try {
      if (!parsed.out.empty()) output::write_stdout(parsed.out);
    } catch (const Error& e) {
      return report_error(e, false);
    }
    if (!parsed.err.empty()) output::write_stderr(parsed.err);
    return parsed.exit_code;
  }
  app::Cli cli = std::move(*parsed.cli);
  bool json = cli.json && !std::holds_alternative<app::McpArgs>(cli.command);
  try {
    run_command(std::move(cli), args);
  } catch (const Error& e) {
    return report_error(e, json);
  } catch (const std::exception& e) {
    // Out of memory is the machine's limit, not a fault: told one way, with status 1.
    if (error::out_of_memory(e)) return report_error(Error::other("", error::kOutOfMemory), json);
    runtime::internal_error(e.what());
  }
  return output::output_failed() ? 1 : 0;
}

namespace {
// A standard stream that was closed at start would be the first descriptor some file opened
// later takes, and output meant for the stream would land in that file. A placeholder opened the
// other way round keeps the number taken and still fails every use, as the closed stream did.
void hold_closed_standard_streams() {
  for (int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = platform::fs::open_null(fd == 0);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}
}  // namespace

int process_main(int argc, char** argv) {
  hold_closed_standard_streams();
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG, reported as that write's error,
  // instead of ending the process in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
  runtime::install_internal_error_hook();
  std::vector<std::string> args(argv, argv + argc);
  int status = cli_main(args);
  // The command has written its output and closed its vault by now; what exit() would add is
  // the destructors of static objects (parser tables, library registries) and the main thread's
  // per-thread buffers, whose code pages would be faulted in only to free memory the kernel
  // frees anyway. Buffered C streams are flushed first, as exit() would.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace norv::cli::entry
