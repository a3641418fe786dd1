// The note command: read, write, patch, move and rm of one vault file per call (new and batches
// live in note_new.cpp and note_batch.cpp). Every change goes through a vault operation that
// re-indexes what it touched; --if-match guards against clobbering a concurrent edit.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <optional>
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/note_common.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/reindex/prepare.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/write/hash.hpp"

namespace norv::cli::commands {

namespace note {

// Turns each parsed subcommand into one vault operation and prints its result as JSON or as a
// single line, except that a text read prints the note itself. Paths are first resolved against
// the vault, through readable_path for reading and writable_path for changes. Argument errors are
// thrown before the vault is changed. Changes pass the caller's if_match on to the vault
// operation, which returns the new hash or the new location to report.
std::string vault_path(const Vault& vault, std::string_view text) {
  return vault::readable_path(vault, text);
}

}  // namespace note

namespace {

using output::print_json;
using output::print_line;
using runtime::invalid_error;

// Empty text means the side was left out and gives the fallback. One leading plus is accepted, so
// "+12" is 12, while "+", "-1" and "1x" are errors.
uint64_t parse_byte_offset(std::string_view text, uint64_t fallback) {
  if (text.empty()) return fallback;
  std::string_view digits = text;
  if (digits[0] == '+') digits.remove_prefix(1);
  bool ok = !digits.empty();
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    const uint64_t d = uint64_t(c - '0');
    // Tests for overflow before multiplying, as the sum itself would wrap. With n at
    // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes; a 6 lowers the
    // limit by one and is refused.
    if (n > (UINT64_MAX - d) / 10) {
      ok = false;
      break;
    }
    n = n * 10 + d;
  }
  if (!ok) throw invalid_error("range", "`" + std::string(text) + "` is not a byte offset");
  return n;
}

void run_read(Vault& vault, const app::note::ReadArgs& a, bool json) {
  const std::string path = note::vault_path(vault, a.path);
  const std::string bytes = vault.read(path);
  // Hash and size describe the whole file even when a range is read, so they do not vary with the
  // part selected.
  const std::string hash = write::hash_bytes(bytes);
  const uint64_t len = bytes.size();
  uint64_t start = 0, end = len;
  if (a.range) {
    const std::string& r = *a.range;
    size_t colon = r.find(':');
    if (colon == std::string::npos) throw invalid_error("range", "`" + r + "` is not START:END");
    // Either side may be missing. In a 20-byte file ":10" selects 0 to 10, "5:" selects 5 to 20,
    // and "5:100" is cut to 5 to 20.
    start = parse_byte_offset(std::string_view(r).substr(0, colon), 0);
    uint64_t raw_end = parse_byte_offset(std::string_view(r).substr(colon + 1), len);
    if (start > len)
      throw invalid_error("range", "start " + std::to_string(start) + " is past the end of a " + std::to_string(len) +
                                       "-byte file");
    end = std::min(raw_end, len);
    // start is already known to be at most len, so together with this test it cannot exceed the
    // clamped end, and end - start below cannot wrap.
    if (raw_end < start)
      throw invalid_error("range", "start " + std::to_string(start) + " is after end " + std::to_string(end));
  }
  const std::string_view selected = std::string_view(bytes).substr(start, end - start);
  if (!json) {
    output::write_stdout_exact(selected);
    return;
  }
  json::Value o = json::Value::object();
  // A byte range can cut a multi-byte character in half, and JSON strings must be valid Unicode,
  // so broken sequences are replaced here. The text output above writes the bytes unchanged.
  o["content"] = reindex::lossy_utf8(std::string(selected));
  o["hash"] = hash;
  o["path"] = path;
  if (a.range) o["range"] = json::Value::array({start, end});
  o["size"] = len;
  print_json(o);
}

void print_written(std::string_view path, uint64_t size, std::string_view hash, bool json) {
  if (json) {
    json::Value o = json::Value::object();
    o["hash"] = hash;
    o["path"] = path;
    o["size"] = size;
    add_kept_versions(o);
    print_json(o);
  } else {
    print_line(std::string(path) + "  " + output::format_size(size) + "  " + std::string(hash));
  }
}

void run_write(Vault& vault, const app::note::WriteArgs& a, bool json) {
  // Batch mode is settled first because it takes its paths from stdin, while a single write
  // requires one on the command line.
  if (a.batch.batch) {
    if (*a.batch.batch != U'-')
      throw invalid_error("batch", "only `--batch -` is supported; operations are read from stdin");
    if (a.path || a.content || a.if_match)
      throw invalid_error("batch", "`--batch -` carries every operation on stdin; drop the path and the other flags");
    note::run_batch(vault, json);
    return;
  }
  if (!a.path) throw invalid_error("path", "a note path is required unless you pass `--batch -`");
  const std::string path = vault::writable_path(vault, *a.path);
  std::string content;
  if (a.content && a.stdin_) throw invalid_error("content", "--content and --stdin are mutually exclusive");
  if (a.content) content = *a.content;
  else if (a.stdin_) content = output::read_stdin();
  else throw invalid_error("content", "pass --content TEXT, or --stdin to read the note from stdin");
  const std::string hash = vault.write(path, content, a.if_match);
  print_written(path, content.size(), hash, json);
}

// Shortens the search text for an error message to at most 60 code points, with an ellipsis only
// if something was cut off.
std::string shown_find(std::string_view find) {
  size_t i = 0, chars = 0;
  while (i < find.size() && chars < 60) {
    uint32_t cp;
    // Advances by the byte length of the decoded character, so the cut falls between characters
    // and not inside one.
    i += text::decode_utf8(find, i, cp);
    ++chars;
  }
  std::string head(find.substr(0, i));
  if (i < find.size()) head += "\u2026";
  // Non-printable characters and combining marks as \u{hex}, so the message shows what was typed.
  return text::quoted(head, {text::Letters::LinesAndNul, text::Hidden::Unprintable});
}

void run_patch(Vault& vault, const app::note::PatchArgs& a, bool json) {
  const std::string path = vault::writable_path(vault, a.path);
  // An empty string would also keep the counting loop below at the same position forever, since it
  // steps by the length of the search text.
  if (a.find.empty()) throw invalid_error("find", "empty --find matches everywhere");
  // Both are filled in by the callback and read after edit_text returns, for the report.
  uint64_t count = 0;
  size_t size = 0;
  // The text is read and replaced under the vault's write lock, so no other writer's change is
  // lost and, without --if-match, none makes this patch fail.
  const std::string hash = vault.edit_text(
      path,
      [&](const std::string& text) {
        // Counts matches without overlap, stepping as the replacement loop does, so the reported
        // number equals the replacements made: "aa" occurs twice in "aaaa", not three times.
        for (size_t at = text.find(a.find); at != std::string::npos; at = text.find(a.find, at + a.find.size())) ++count;
        // Throwing inside the callback leaves edit_text without a new text, so a missing or
        // ambiguous match changes nothing.
        if (count == 0) throw invalid_error(path, "--find text not present: " + shown_find(a.find));
        if (count > 1 && !a.all)
          throw invalid_error(path, "--find text occurs " + std::to_string(count) +
                                        " times; pass --all to replace every one, or extend --find until it is unique");
        std::string next;
        size_t from = 0;
        // Searches the original text and builds a separate result, so a replacement that contains
        // the search text is not matched again: replacing "a" with "aa" in "aba" gives "aabaa".
        for (size_t at = text.find(a.find); at != std::string::npos; at = text.find(a.find, from)) {
          next.append(text, from, at - from);
          next += a.replace;
          from = at + a.find.size();
        }
        next.append(text, from, std::string::npos);
        size = next.size();
        return next;
      },
      a.if_match);
  if (json) {
    json::Value o = json::Value::object();
    o["hash"] = hash;
    o["path"] = path;
    o["replacements"] = count;
    o["size"] = size;
    add_kept_versions(o);
    print_json(o);
  } else {
    print_line(path + "  " + std::to_string(count) + " replacement" + (count == 1 ? "" : "s") + "  " + hash);
  }
}

// Both ends must be writable paths, since a move takes the file from one and creates it at the
// other.
void run_move(Vault& vault, const app::note::MoveArgs& a, bool json) {
  const std::string from = vault::writable_path(vault, a.from);
  const std::string to = vault::writable_path(vault, a.to);
  vault.move_path(from, to, a.if_match);
  if (json) {
    json::Value o = json::Value::object();
    o["from"] = from;
    o["to"] = to;
    print_json(o);
  } else {
    print_line(from + " -> " + to);
  }
}

void run_rm(Vault& vault, const app::note::RmArgs& a, bool json) {
  const std::string path = vault::writable_path(vault, a.path);
  // The file is moved to the trash instead of being erased, and its new location is reported so
  // that it can be found again.
  const std::string trashed = vault.trash(path, a.if_match);
  if (json) {
    json::Value o = json::Value::object();
    o["path"] = path;
    o["trashed_to"] = trashed;
    print_json(o);
  } else {
    print_line(path + " -> " + trashed);
  }
}

}  // namespace

void run_note(const app::Cli& cli, const app::NoteCommand& cmd, const std::string& root) {
  auto vault = open_vault(root);
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        // The types differ in their fields, so the choice is made at compile time. The last else
        // is for RmArgs; a new subcommand needs a branch ahead of it.
        if constexpr (std::is_same_v<A, app::note::ReadArgs>) run_read(*vault, a, cli.json);
        else if constexpr (std::is_same_v<A, app::note::WriteArgs>) run_write(*vault, a, cli.json);
        else if constexpr (std::is_same_v<A, app::note::PatchArgs>) run_patch(*vault, a, cli.json);
        else if constexpr (std::is_same_v<A, app::note::NewArgs>) note::run_new(*vault, a, cli.json);
        else if constexpr (std::is_same_v<A, app::note::MoveArgs>) run_move(*vault, a, cli.json);
        else run_rm(*vault, a, cli.json);
      },
      cmd.sub);
}

}  // namespace norv::cli::commands
