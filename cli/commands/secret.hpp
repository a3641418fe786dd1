// Secrets a command needs (an account password, a one-time code, a vault password) arrive from a
// file named on the command line or from piped standard input. Never from the arguments, which
// every user can read in the process list, and never from a prompt: this program cannot turn
// terminal echo off, and an echoed secret stays in the scrollback.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norv::cli::commands {

// With a path: the file's text, trimmed; an unreadable file is the Io error at that path, an
// empty one Invalid{kind, "{path} is empty"}. Without one: none when standard input is a
// terminal (nothing is read), else all of it, trimmed, none when that leaves nothing.
std::optional<std::string> read_secret_input(std::string_view kind, const std::optional<std::filesystem::path>& path);
// The same, reading from the given descriptor instead of standard input.
std::optional<std::string> read_secret_input(std::string_view kind, const std::optional<std::filesystem::path>& path,
                                             int input_fd);

// The first line (ending at a line feed, a carriage return before it dropped) that is not blank,
// trimmed; none when every line is blank.
std::optional<std::string> first_nonblank_line(std::string_view text);

}  // namespace norv::cli::commands
