// Small text helpers the command reports share: widths counted in characters, byte sizes,
// standard input, the relative prefix back to the vault root, comma-separated lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bases/value.hpp"
#include "core/json/write.hpp"
#include "core/text/number.hpp"

namespace norv::cli::output {

// Unicode scalar values in UTF-8 text (continuation bytes do not count).
size_t char_count(std::string_view s);
// The text followed by spaces up to `width` characters; never cut.
std::string pad_to_width(std::string_view s, size_t width);
// The widest of the header and the items, in characters.
size_t column_width(const std::vector<std::string>& items, std::string_view header);
// "512 B", "1.5 KB", ..., "1024.0 TB".
inline std::string format_size(uint64_t bytes) { return norv::text::size_text(bytes); }
// All of standard input as UTF-8; Io("<stdin>", ...) otherwise.
std::string read_stdin();
// All of a descriptor's bytes as UTF-8; Io(`name`, ...) otherwise.
std::string read_all(int fd, std::string_view name = "<stdin>");

struct RootPrefix {
  enum class Kind { Relative, Absolute };
  Kind kind;
  std::string text;  // "../" repeated, or the vault root
};
RootPrefix root_prefix(std::string_view root, std::string_view path);

// The lower-case type name of a computed value: "number", "html", "error", ...
std::string_view value_type_name(const bases::Value& v);

// "cid:" and the hex of the first four bytes.
std::string short_cid(const std::array<uint8_t, 32>& cid);

// The next item of a comma-separated text from `pos` on; blank pieces are skipped. `trimmed`
// returns pieces without their surrounding white space.
std::optional<std::string> split_list_next(std::string_view text, size_t& pos, bool trimmed);

// {"after","before","line","path"} of one repaired frontmatter line.
json::Value check_fix_line_json(std::string_view path, uint64_t line, std::string_view before, std::string_view after);

}  // namespace norv::cli::output
