// Internal errors: states that cannot occur, and standard output whose reader went away.
// They all end in one handler, which reports on standard error and ends the process with 70;
// only the closed pipe ends quietly with 0 (other failed writes of results are command errors).
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace norv::cli::runtime {

// Where in the code a call was made: the caller's place when taken as a default argument.
// clang 14 with GCC's standard library has no std::source_location, but it has the column
// builtin, which GCC 12 lacks; each compiler reports the place the way it did before.
struct CodeLocation {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;
#if __has_builtin(__builtin_COLUMN)
  static constexpr CodeLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                        unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr CodeLocation current(std::source_location at = std::source_location::current()) {
    return {at.file_name(), at.line(), at.column()};
  }
#endif
};

// Why the process stops: a failed internal assertion or state, or standard output whose
// reader closed the pipe (the one case that ends with status 0).
enum class InternalCause { Failure, StdoutClosed };

// "panicked at <file>:<line>:<column>" and, with a message, ":\n<message>".
std::string internal_error_text(const CodeLocation& loc, const std::optional<std::string>& message);

[[noreturn]] void internal_error_hook(const CodeLocation& loc, const std::optional<std::string>& message,
                                      InternalCause cause = InternalCause::Failure);

[[noreturn]] void internal_error(std::string message, CodeLocation loc = CodeLocation::current());

// A write of a result to standard output failed with errno `err`.
[[noreturn]] void stdout_write_failed(int err, CodeLocation loc = CodeLocation::current());

// "<text> (os error <n>)", the form OS errors take in messages.
std::string os_error_text(int err);

// Makes uncaught exceptions and std::terminate end in the handler.
void install_internal_error_hook();

}  // namespace norv::cli::runtime
