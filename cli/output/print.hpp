// The one way results reach standard output and reports reach standard error. A failed write
// of a result is an internal error (a closed pipe ends the run quietly with status 0).
#pragma once

#include <functional>
#include <string_view>

#include "core/json/write.hpp"

namespace norv::cli::output {

// Writes the whole text to standard output or ends the process.
void write_stdout(std::string_view text);
// Best effort: returns false when the text could not be written (the caller decides).
bool try_write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The line and "\n".
void print_line(std::string_view line);
// The value in the pretty layout and "\n". A value that cannot be written prints
// "norv: cannot serialize output: ..." on standard error instead and marks the run as failed.
void print_json(const json::Value& v);
// A record written straight by the pretty writer, and "\n"; a failure of the writer is
// reported as for print_json.
void print_record(const std::function<void(json::PrettyWriter&)>& write);

// True once a result could not be serialised; process entry then exits with status 1.
bool output_failed();

}  // namespace norv::cli::output
