// Tool results and errors as an agent receives them, and the cap that cuts a long result and says
// how to read on.
#include "cli/mcp/cap.hpp"

#include <fmt/format.h>

#include "cli/output/print.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::mcp {

// A failed tool is still a result, told apart only by isError, so the agent gets its text to read;
// argument problems take the JSON-RPC error route instead.
json::Value tool_result(std::string text, bool is_error) {
  json::Value item = json::Value::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  json::Value out = json::Value::object();
  // Pushed, not listed: a braced list would copy the text.
  out["content"] = json::Value::array();
  out["content"].push_back(std::move(item));
  out["isError"] = is_error;
  return out;
}

std::string render_written(const std::function<void(json::PrettyWriter&)>& write) {
  // The callback runs inside the try as well, so a throw while building the record drops the
  // partial JSON and gives the caller a plain error text. RpcFailure and ToolFailure do not derive
  // from std::exception and pass through.
  try {
    json::PrettyWriter w;
    write(w);
    return w.take();
  } catch (const std::exception& e) {
    output::write_stderr(fmt::format("norv mcp: cannot render result: {}\n", e.what()));
    return fmt::format("error: cannot render result: {}", e.what());
  }
}

std::string render_result(const json::Value& v) {
  return render_written([&](json::PrettyWriter& w) { w.value(v); });
}

std::string bounded_text(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // s[cut] is the first byte to be dropped; while it is a UTF-8 continuation byte the cut moves
  // back, so no character is split. With max 4, "abc€" (6 bytes) cuts at 3 and gives "abc... (3
  // more bytes)".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} more bytes)", s.substr(0, cut), s.size() - cut);
}

std::string core_error_text(const Error& e) {
  using error::Kind;
  const std::string path = bounded_text(e.path());
  switch (e.kind()) {
    case Kind::NotInVault: return "outside_vault: " + path;
    case Kind::NoSuchFile: return "not_found: " + path;
    case Kind::AlreadyExists: return "already_exists: " + path;
    case Kind::Changed:
      return fmt::format(
          "precondition_failed: {} changed on disk since the hash you passed. Current hash is {}. Retry with "
          "if_match \"{}\" to overwrite that version, or read the note again first.",
          path, e.current_hash(), e.current_hash());
    case Kind::UnsafeFrontmatter:
      return fmt::format(
          "frontmatter_unsupported: {} was not modified ({}). Edit the YAML block as raw text with norv_note_patch.",
          path, bounded_text(e.reason()));
    default: return "error: " + bounded_text(e.message());
  }
}

namespace cap {

namespace {

// Byte offset just after the first `n` characters (the whole text when it has fewer).
size_t offset_after_chars(std::string_view s, size_t n) {
  size_t i = 0;
  // Stepping at least one byte keeps the loop moving whatever utf8_len returns, and the min below
  // covers a last sequence that would run past the end.
  for (size_t c = 0; c < n && i < s.size(); ++c) i += std::max<size_t>(1, text::utf8_len(s, i));
  return std::min(i, s.size());
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string cap_result(std::string text, const Paging& paging, uint64_t start_line) {
  // Each character is at least a byte: most results need no count.
  if (text.size() <= kCapChars) return text;
  const size_t total = count_chars(text);
  if (total <= kCapChars) return text;
  // The kept part is at most 100000 - 512 = 99488 characters, which leaves room for the notice
  // under the cap.
  const size_t limit = offset_after_chars(text, kCapChars - kNoticeRoom);
  // Prefer to cut after the last whole line that fits; without a newline in that stretch the cut
  // falls at the character limit.
  const size_t nl = std::string_view(text).substr(0, limit).rfind('\n');
  const bool at_line_end = nl != std::string::npos;
  const size_t kept_bytes = at_line_end ? nl + 1 : limit;
  const std::string_view kept_part = std::string_view(text).substr(0, kept_bytes);
  const size_t kept = count_chars(kept_part);
  const uint64_t s = start_line;
  std::string hint;
  switch (paging.kind) {
    case Paging::Kind::None: hint = " Narrow the request to see the rest; this tool has no paging argument."; break;
    case Paging::Kind::Argument: hint = fmt::format(" Adjust the \"{}\" argument to see the rest.", paging.arg); break;
    case Paging::Kind::Lines:
      if (at_line_end) {
        uint64_t n = 0;
        for (char c : kept_part)
          if (c == '\n') ++n;
        hint = fmt::format(" Covered lines {}-{}; continue with \"{}\": {}.", s, s + n - 1, paging.arg, s + n);
      } else {
        hint = fmt::format(
            " Line {} alone is longer than the cap, so this cut is mid-line; \"{}\": {} resumes at the following "
            "line and skips the rest of line {}.",
            s, paging.arg, s + 1, s);
      }
      break;
  }
  std::string out;
  out.reserve(kept_bytes + kNoticeRoom);
  out.append(kept_part);
  // All three figures count characters, not bytes, in line with the cap itself.
  out += fmt::format("\n\n[norv: truncated after {} of {} characters; {} omitted.{}]", kept, total, total - kept, hint);
  return out;
}

}  // namespace cap

}  // namespace norv::cli::mcp
