// Text and output helpers.
#include "cli/output/text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/runtime/internal.hpp"
#include "core/error.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/path.hpp"

namespace norv::cli::output {

// A UTF-8 continuation byte has the form 10xxxxxx, so counting the bytes outside that pattern
// counts characters: "né" is three bytes, one of them a continuation, which gives 2.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad_to_width(std::string_view s, size_t width) {
  std::string out(s);
  // Measured in characters, so "né" at width 5 gains three spaces. The test below keeps the
  // unsigned subtraction from wrapping when the text is already wider.
  size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

size_t column_width(const std::vector<std::string>& items, std::string_view header) {
  size_t w = char_count(header);
  for (const auto& i : items) w = std::max(w, char_count(i));
  return w;
}

std::string read_all(int fd, std::string_view name) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any byte arrives; that is no failure, so read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error::io(name, runtime::os_error_text(errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // Checked only once everything is read, since a character may be split between two chunks.
  if (!norv::text::valid_utf8(data)) throw Error::io(name, "stream did not contain valid UTF-8");
  return data;
}

std::string read_stdin() { return read_all(0); }

// Adds one "../" for each directory above the file: "a/b/c.md" gives "../../", and a file directly
// in the root gives an empty prefix.
RootPrefix root_prefix(std::string_view root, std::string_view path) {
  try {
    std::string vp = vault::vault_relative_path(root, path);
    std::string prefix;
    for (char c : vp)
      if (c == '/') prefix += "../";
    return {RootPrefix::Kind::Relative, prefix};
  } catch (const Error&) {
    // No relative path could be formed, so the caller gets the root itself, marked Absolute.
    return {RootPrefix::Kind::Absolute, std::string(root)};
  }
}

std::string_view value_type_name(const bases::Value& v) { return v.kind_name(); }

std::string short_cid(const std::array<uint8_t, 32>& cid) {
  return "cid:" + norv::text::hex_lower(std::span(cid).first<4>());
}

std::optional<std::string> split_list_next(std::string_view text, size_t& pos, bool trimmed) {
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    // Moves past the comma, or to size + 1 after the last piece, which ends the loop. "a,,b"
    // yields "a" (pos 2), then "b" (pos 5), then nullopt.
    pos = end + 1;
    if (norv::text::trim_ascii_ws(piece).empty()) continue;
    return std::string(trimmed ? norv::text::trim_ascii_ws(piece) : piece);
  }
  return std::nullopt;
}

json::Value check_fix_line_json(std::string_view path, uint64_t line, std::string_view before, std::string_view after) {
  json::Value o = json::Value::object();
  o["path"] = std::string(path);
  o["line"] = line;
  o["before"] = std::string(before);
  o["after"] = std::string(after);
  return o;
}

}  // namespace norv::cli::output
