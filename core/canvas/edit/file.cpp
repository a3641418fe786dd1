// Applying ops to a .canvas file and creating one, in the canonical text under a content hash.
#include "core/canvas/edit/file.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>

#include "core/canvas/edit/build.hpp"
#include "core/canvas/document/format.hpp"
#include "core/platform/clock.hpp"
#include "core/text/trim.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"

namespace norv::canvas::file {

// Carries edits and new boards between the vault and the JSON model. An edit enters through
// apply_ops, which adds the time, and goes on to apply, where a callback given to the vault parses
// the text, runs the ops and returns the new text. A new board goes through create, which builds
// the whole document before it writes. Both apply and create check the path's ending before they
// use the vault, and both return the hash the vault reports, which a caller can pass as if_match
// next time.
void check_canvas_path(std::string_view path) {
  constexpr std::string_view ext = ".canvas";
  // Guards the subtraction below, which is unsigned and would wrap for a shorter path. For a.md, 4
  // characters against 7, ok starts false and the loop never runs.
  bool ok = path.size() >= ext.size();
  for (size_t i = 0; ok && i < ext.size(); ++i) {
    char c = path[path.size() - ext.size() + i];
    // Folds A to Z only, so Plan.CANVAS passes whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    ok = c == ext[i];
  }
  if (!ok) throw Error::invalid(path, "not a .canvas file");
}

// The report is copied out from inside the callback, while the hash is known only once the edit
// returns. A failed check, parse or op throws before the callback has any text to return. An empty
// op list is not refused here; that is left to apply_ops.
ApplyResult apply(Vault& vault, std::string_view path, const std::vector<ops::Op>& list,
                  const std::optional<std::string>& if_match, const std::optional<std::string>& agent, int64_t now_ms) {
  check_canvas_path(path);
  ApplyResult out;
  // The board is read, changed and replaced under the vault's write lock, so no other writer's
  // change is lost.
  out.hash = vault.edit(
      path,
      [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        const std::string& bytes = *current;
        // Comes before the parser so that bad bytes are reported against the path.
        if (!text::valid_utf8(bytes)) throw Error::invalid(path, "not UTF-8 text");
        CJson board = json::parse(bytes);
        ops::ApplyReport report = ops::apply(board, list, agent, now_ms);
        // These are assignments rather than appends, so the result describes exactly one run of
        // the ops.
        out.created = std::move(report.created);
        out.changed = std::move(report.changed);
        out.deleted = std::move(report.deleted);
        out.skipped = report.skipped;
        // The text as read, not its canonical form: a board not yet canonical is rewritten so.
        return format::format(board);
      },
      if_match, true);
  return out;
}

// A bad source or an unknown note throws while the board is built, before anything is written.
// Whether an existing file may be replaced is left to the vault, which receives if_match
// unchanged.
Created create(Vault& vault, std::string_view path, const Source& source, const std::optional<std::string>& if_match) {
  check_canvas_path(path);
  CJson board = build::from_notes(vault, {source.from_note, source.depth, source.from_glob});
  Created out;
  out.hash = vault.write(path, format::format(board), if_match);
  for (const char* key : {"nodes", "edges"})
    if (const CJson* arr = board.get(key); arr && arr->is_array())
      for (const CJson& e : arr->items)
        if (const CJson* id = e.get("id"); id && id->is_string()) out.ids.push_back(id->text);
  return out;
}

// The null test must come first, as the later checks read the text. A value that is not UTF-8 or
// holds only white space gives the fallback. Trimming serves the test alone, so surrounding spaces
// are kept in the name returned.
std::string agent_name(std::string_view fallback) {
  const char* v = std::getenv("NORV_AGENT");
  if (v && text::valid_utf8(v) && !text::trim_unicode_ws(v).empty()) return v;
  return std::string(fallback);
}

int64_t wall_clock_ms() {
  auto since = platform::clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  // Splits the time into whole seconds and a remainder, then drops what is below a millisecond:
  // 2.0059 seconds gives 2 and 5900000 nanoseconds, hence 2005.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  int64_t s = secs.count();
  // Caps the result where multiplying the seconds by 1000 would overflow.
  if (s > std::numeric_limits<int64_t>::max() / 1000) return std::numeric_limits<int64_t>::max();
  return s * 1000 + nanos / 1000000;
}

// The clock is read once, so all ops of a batch share one time. The empty list is refused before
// the path is looked at.
ApplyResult apply_ops(Vault& vault, std::string_view path, const std::vector<ops::Op>& ops,
                      const std::optional<std::string>& if_match, const std::string& agent) {
  if (ops.empty()) throw Error::invalid("canvas ops", "no ops given");
  return apply(vault, path, ops, if_match, agent, wall_clock_ms());
}

}  // namespace norv::canvas::file
