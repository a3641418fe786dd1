// Secrets read from a named file or piped standard input, and the first non-blank line of such a text.
#include "cli/commands/secret.hpp"

#include <unistd.h>

#include "cli/output/text.hpp"
#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "core/write/read.hpp"

namespace norv::cli::commands {

std::optional<std::string> read_secret_input(std::string_view kind, const std::optional<std::filesystem::path>& path,
                                             int input_fd) {
  if (path) {
    std::string shown = error::display_path(path->string());
    std::string text = write::read_utf8_named(path->string());
    std::string_view trimmed = text::trim_unicode_ws(text);
    if (trimmed.empty()) throw Error::invalid(kind, shown + " is empty");
    return std::string(trimmed);
  }
  // A terminal would wait for typing that echoes: give up at once and let the caller explain.
  if (::isatty(input_fd) == 1) return std::nullopt;
  std::string text = output::read_all(input_fd);
  std::string_view trimmed = text::trim_unicode_ws(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_secret_input(std::string_view kind, const std::optional<std::filesystem::path>& path) {
  return read_secret_input(kind, path, STDIN_FILENO);
}

std::optional<std::string> first_nonblank_line(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = text::trim_unicode_ws(line);
    if (!trimmed.empty()) return std::string(trimmed);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace norv::cli::commands
