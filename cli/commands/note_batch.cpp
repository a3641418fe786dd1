// Note batches (`note write --batch -`): every NDJSON line of standard input is read and checked
// before the first operation runs; then the operations run in order, each a complete atomic
// change of its own, and the first failure stops the batch with what was applied before it.
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/common.hpp"
#include "cli/commands/note_common.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/note_batch.hpp"
#include "cli/runtime/errors.hpp"
#include "core/canvas/edit/file.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/error.hpp"
#include "core/fm/infer.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands::note {

namespace {

using records::BatchOp;
namespace batch = records::batch;

// Every line passes through here before parsing, so a line holding nothing but whitespace counts
// as blank and is skipped.
std::string_view trim_ws(std::string_view s) { return text::trim_unicode_ws(s); }

// Read errors and run errors share this label, so both point at a line the same way.
std::string line_label(uint64_t line) { return "batch line " + std::to_string(line); }

// One operation held between reading and running. The line number travels with it because blank
// lines are skipped, so its index in the vector can differ from its place in the input.
struct Parsed {
  uint64_t line;
  BatchOp op;
  std::vector<canvas::ops::Op> canvas_ops;  // the ops of a canvas_apply line, read with the line
};

// Turns the whole input into operations or throws on the first bad line. Since run_batch calls
// this before its loop, a malformed last line means that no operation has run.
std::vector<Parsed> read_batch(const std::string& input) {
  std::vector<Parsed> out;
  uint64_t number = 0;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t nl = input.find('\n', pos);
    std::string_view line = std::string_view(input).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // Without a final line feed the position jumps to the end, so the last line is still read.
    // After a trailing line feed the loop simply stops and no extra empty line is counted.
    pos = nl == std::string::npos ? input.size() : nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_ws(line);
    if (line.empty()) continue;
    BatchOp op;
    try {
      op = records::batch_op_from_str(line);
    } catch (const json::JsonReadError& e) {
      throw runtime::invalid_error(line_label(number), e.what());
    }
    std::vector<canvas::ops::Op> canvas_ops;
    // Canvas operations are decoded here and not in run_op, so that a mistake inside the list is
    // found while reading and carries this line's number.
    if (const auto* c = std::get_if<batch::CanvasApply>(&op)) {
      // The reader takes a single content node, so the line's items are wrapped in an array node
      // first.
      json::Content list;
      list.type = json::Content::Type::Array;
      list.items = c->ops;
      try {
        canvas_ops = canvas::ops::ops_from_content(list);
      } catch (const json::JsonReadError& e) {
        throw runtime::invalid_error(line_label(number), e.what());
      }
    }
    out.push_back({number, std::move(op), std::move(canvas_ops)});
  }
  return out;
}

// Appends to the file as it is under the vault's write lock (a missing file is created), so no
// other writer's change is lost.
std::string append(Vault& vault, std::string_view path, std::string_view content) {
  return vault.edit(
      path,
      [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        // A missing file arrives as no value and is treated as empty text, which also skips the
        // separator below.
        std::string text = current.value_or(std::string());
        if (!text::valid_utf8(text)) throw Error::invalid(path, "file is not valid UTF-8");
        // Puts the addition on its own line: "a" plus "b" becomes "a\nb", while "a\n" plus "b"
        // gets no second break. The added content itself is not given a closing line feed.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += content;
        return text;
      },
      std::nullopt);
}

// Runs one operation; returns (path as written in the line, hash when the op yields one).
std::pair<std::string, std::optional<std::string>> run_op(Vault& vault, const BatchOp& op,
                                                          const std::vector<canvas::ops::Op>& canvas_ops) {
  // Each alternative has its own branch, and the assertion in the last one makes the build fail if
  // a new kind of operation is added without one.
  return std::visit(
      [&](const auto& o) -> std::pair<std::string, std::optional<std::string>> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, batch::Write>) {
          return {o.path, vault.write(vault::writable_path(vault, o.path), o.content, o.if_match)};
        } else if constexpr (std::is_same_v<O, batch::Append>) {
          return {o.path, append(vault, vault::writable_path(vault, o.path), o.content)};
        } else if constexpr (std::is_same_v<O, batch::Delete>) {
          // A deletion leaves no content to hash, so the result carries none and the text report
          // shows "-".
          vault.trash(vault::writable_path(vault, o.path));
          return {o.path, std::nullopt};
        } else if constexpr (std::is_same_v<O, batch::Move>) {
          // Both ends are resolved before the move, so a destination that is refused throws while
          // the source is still in place.
          const std::string from = vault::writable_path(vault, o.from);
          const std::string to = vault::writable_path(vault, o.to);
          vault.move_path(from, to);
          // Reports the source path, not the destination, because that is the first path written
          // in the line.
          return {o.from, std::nullopt};
        } else if constexpr (std::is_same_v<O, batch::PropSet>) {
          const std::string p = vault::writable_path(vault, o.path);
          // The JSON value is converted before the edit, so an unsupported value throws without
          // the note being edited.
          types::FmValue v = fm::prop_from_json(o.key, o.value);
          // Property and sheet lines pass no expected hash, whereas write and canvas lines hand
          // over their own `if_match`.
          return {o.path, vault::set_prop_at(vault, p, o.key, v, std::nullopt)};
        } else if constexpr (std::is_same_v<O, batch::PropRemove>) {
          return {o.path, vault::remove_prop_at(vault, vault::writable_path(vault, o.path), o.key, std::nullopt)};
        } else if constexpr (std::is_same_v<O, batch::CanvasApply>) {
          // Uses the list decoded by read_batch, not the raw operations still held in `o`.
          return {o.path, canvas::file::apply_ops(vault, vault::writable_path(vault, o.path), canvas_ops, o.if_match,
                                                  canvas::file::agent_name("cli"))
                              .hash};
        } else if constexpr (std::is_same_v<O, batch::SheetSet>) {
          const std::string p = vault::writable_path(vault, o.path);
          const auto [row, col] = parse_cell_ref(o.cell);
          return {o.path, sheet::set_cell(vault, p, o.tab, row, col, o.text, std::nullopt)};
        } else {
          static_assert(std::is_same_v<O, batch::SheetStructural>);
          const std::string p = vault::writable_path(vault, o.path);
          // The batch's `at` is the zero-based position the sheet editor takes, as given.
          const sheet::Structural edit = sheet::Structural::parse(o.edit, size_t(o.at));
          return {o.path, sheet::structural(vault, p, o.tab, edit, std::nullopt)};
        }
      },
      op);
}

}  // namespace

// Applies the batch in input order. Nothing is rolled back on failure: the exception leaves the
// function before any report is printed, so the error text is the only record of what was applied.
void run_batch(Vault& vault, bool json) {
  const std::vector<Parsed> ops = read_batch(output::read_stdin());
  records::BatchReport report;
  for (const auto& p : ops) {
    try {
      auto [path, hash] = run_op(vault, p.op, p.canvas_ops);
      // Raised only after run_op returns, so in the error below it counts the completed
      // operations. If the third operation fails, the message ends with "2 applied before this
      // point".
      ++report.applied;
      report.results.push_back({p.line, true, std::move(path), std::move(hash), std::nullopt});
    } catch (const Error& e) {
      throw runtime::invalid_error(line_label(p.line), e.message() + "; " + std::to_string(report.applied) +
                                                           " applied before this point");
    }
  }
  if (json) {
    records::print_batch_result(report);
    return;
  }
  for (const auto& r : report.results)
    output::print_line(std::to_string(r.line) + "  ok  " + r.path + "  " + (r.hash ? *r.hash : std::string("-")));
  output::print_line(std::to_string(report.applied) + " applied, " + std::to_string(report.failed) + " failed");
}

}  // namespace norv::cli::commands::note
