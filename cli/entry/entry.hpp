// Process entry: start-up (SIGPIPE ignored, the internal-error handler installed), parsing,
// dispatch, and turning the outcome into the exit status and the error report. This folder sits
// above every other module of the command; only main.cpp and tests include it.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace norv::cli::entry {

// The exit status of a command's error: 4 for the content-changed error, else 1.
int error_status(const Error& e);
// The compact JSON error object, without the final line break.
std::string error_object(const Error& e, int status);
// Writes the report of `e` (the JSON object first when `json`) and returns the status.
int report_error(const Error& e, bool json);

// Parses `args` (args[0] is the program name), runs the command, returns 0, 1 or 4. The
// parser, the desktop-app client and the internal-error handler may end the process earlier.
int cli_main(const std::vector<std::string>& args);

// The whole process: start-up, cli_main, exit status. Ends the process itself, without running
// static destructors.
[[noreturn]] int process_main(int argc, char** argv);

}  // namespace norv::cli::entry
