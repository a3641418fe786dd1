// Internal errors: states that cannot occur, and standard output whose reader went away.
// They all end in one handler, which reports on standard error and ends the process with 70;
// only the closed pipe ends quietly with 0 (other failed writes of results are command errors).
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace norv::cli::runtime {

// Why the process stops: a failed internal assertion or state, or standard output whose
// reader closed the pipe (the one case that ends with status 0).
enum class InternalCause { Failure, StdoutClosed };

// "panicked at <file>:<line>:<column>" and, with a message, ":\n<message>".
std::string internal_error_text(const std::source_location& loc, const std::optional<std::string>& message);

[[noreturn]] void internal_error_hook(const std::source_location& loc, const std::optional<std::string>& message,
                                      InternalCause cause = InternalCause::Failure);

[[noreturn]] void internal_error(std::string message, std::source_location loc = std::source_location::current());

// A write of a result to standard output failed with errno `err`.
[[noreturn]] void stdout_write_failed(int err, std::source_location loc = std::source_location::current());

// "<text> (os error <n>)", the form OS errors take in messages.
std::string os_error_text(int err);

// Makes uncaught exceptions and std::terminate end in the handler.
void install_internal_error_hook();

}  // namespace norv::cli::runtime
