// The one way results reach standard output and reports reach standard error. A failed write
// of a result fails the command with the Io error for "<stdout>"; a closed pipe ends the run
// quietly with status 0. Text reports and messages reach the terminal without control
// characters; JSON and a file's own bytes are written exactly.
#pragma once

#include <functional>
#include <string_view>

#include "core/json/write.hpp"

namespace norv::cli::output {

// Writes the whole of a text report to standard output, control characters replaced
// (text::terminal_safe). Throws Io("<stdout>", ...) when the write fails.
void write_stdout(std::string_view text);
// The same for bytes written exactly as given: a file's content, or a report whose parts were
// made terminal-safe by the caller around deliberate markup.
void write_stdout_exact(std::string_view bytes);
// Best effort, exact: returns false when the text could not be written (the caller decides).
bool try_write_stdout(std::string_view text);
// A message on standard error, control characters replaced.
void write_stderr(std::string_view text);

// Whether a report bound for a terminal may carry escape sequences (highlights): not when
// NO_COLOR is set, whatever its value, nor when TERM is "dumb".
bool escapes_allowed();

// The line and "\n", as a text report.
void print_line(std::string_view line);
// The value in the pretty layout and "\n". A value that cannot be written prints
// "norv: cannot serialize output: ..." on standard error instead and marks the run as failed.
void print_json(const json::Value& v);
// A record written straight by the pretty writer, and "\n"; a failure of the writer is
// reported as for print_json.
void print_record(const std::function<void(json::PrettyWriter&)>& write);

// A large record written in pieces as it is made: `write` calls `flush` whenever it likes, and
// what the writer holds goes to standard output. `check` runs first and throws json::WriteError
// for a value that cannot be written, which is then reported as for print_json with nothing on
// standard output.
void stream_record(const std::function<void()>& check,
                   const std::function<void(json::PrettyWriter&, const std::function<void()>& flush)>& write);

// True once a result could not be serialised; process entry then exits with status 1.
bool output_failed();

}  // namespace norv::cli::output
