// The canvas command: boards are changed through ops and created in their canonical text, each
// under the hash the caller last saw.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/canvas.hpp"
#include "cli/runtime/errors.hpp"
#include "core/canvas/file.hpp"
#include "core/canvas/json.hpp"
#include "core/canvas/linear.hpp"
#include "core/canvas/outline.hpp"
#include "core/canvas/ops.hpp"
#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace norv::cli::commands {

namespace {

// The ops text from a file named on the command line, relative to the working directory.
std::string read_ops_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw runtime::io_error_at(path, errno);
  std::string bytes = output::read_all(fd);
  ::close(fd);
  if (!text::valid_utf8(bytes)) throw Error::io(path, "stream did not contain valid UTF-8");
  return bytes;
}

void apply(const app::canvas::ApplyArgs& a, const std::string& root) {
  // The ops are read and parsed first, so a bad ops text is reported whatever the path.
  std::string text = a.ops == "-" ? output::read_stdin() : read_ops_file(a.ops);
  std::vector<canvas::ops::Op> ops = canvas::ops::parse_ops(text);
  std::string agent = canvas::file::agent_name("cli");
  if (ops.empty()) throw Error::invalid("canvas ops", "no ops given");
  auto vault = open_vault(root);
  std::string path = runtime::vault_relative_path(vault->root(), a.path);
  records::print_canvas_apply_result(canvas::file::apply_ops(*vault, path, ops, a.if_match, agent));
}

void create(const app::canvas::NewArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  std::string path = runtime::vault_relative_path(vault->root(), a.path);
  canvas::file::Source source{a.from_note, a.depth, a.from_glob};
  canvas::file::Created c = canvas::file::create(*vault, path, source, a.if_match);
  json::Value out = json::Value::object();
  out["created"] = c.ids;
  out["hash"] = c.hash;
  out["path"] = path;
  output::print_json(out);
}

void read(const app::Cli& cli, const app::canvas::ReadArgs& a, const std::string& root) {
  canvas::OutlineOptions opts;
  if (a.region) opts.region = canvas::parse_region(*a.region);
  opts.format = static_cast<canvas::OutlineFormat>(a.format);
  opts.ids = a.ids;
  opts.ink = a.ink;
  auto vault = open_vault(root);
  canvas::OutlineText t = canvas::canvas_outline(*vault, a.path, opts);
  if (cli.json && a.format != app::CanvasReadFormat::json) {
    json::Value out = json::Value::object();
    out["hash"] = t.hash;
    out["path"] = t.path;
    out["text"] = t.text;
    output::print_json(out);
    return;
  }
  output::write_stdout_exact(t.text);
}

void layout(const app::canvas::LayoutArgs& a, const std::string& root) {
  canvas::ops::Layout op;
  op.algo = static_cast<canvas::ops::LayoutAlgo>(a.algo);
  op.root = a.root;
  if (a.direction) op.direction = static_cast<canvas::ops::LayoutDirection>(*a.direction);
  op.ids = a.ids;
  std::string agent = canvas::file::agent_name("cli");
  auto vault = open_vault(root);
  std::string path = canvas::resolve_canvas_path(*vault, a.path);
  records::print_canvas_apply_result(canvas::file::apply_ops(*vault, path, {op}, a.if_match, agent));
}

void schema(const app::Cli& cli) {
  if (cli.json) {
    json::Value out = json::Value::object();
    out["guide"] = std::string(canvas::kCanvasGuide);
    output::print_json(out);
    return;
  }
  output::write_stdout_exact(canvas::kCanvasGuide);
}

// Writes an output file: through the vault when the path lies inside it, else as a plain file
// relative to the working directory. Returns the path written.
std::string write_output(Vault& vault, const std::string& out, std::string_view bytes, bool create_only) {
  std::optional<std::string> inside;
  try {
    inside = runtime::vault_relative_path(vault.root(), out);
  } catch (const Error&) {
  }
  if (inside) {
    vault.write(*inside, bytes, create_only ? std::optional<std::string>("") : std::nullopt);
    return *inside;
  }
  try {
    if (create_only) {
      write::write_atomic_new(out, bytes);
    } else {
      write::write_atomic(out, bytes);
    }
  } catch (const Error& e) {
    if (e.kind() == error::Kind::AlreadyExists) throw Error::already_exists(out);
    throw;
  }
  return out;
}

void report_written(bool as_json, const std::string& board, const std::string& written, uint64_t bytes) {
  if (as_json) {
    json::Value v = json::Value::object();
    v["bytes"] = bytes;
    v["ok"] = true;
    v["out"] = written;
    v["path"] = board;
    output::print_json(v);
    return;
  }
  output::print_line("wrote " + written + " (" + output::format_size(bytes) + ")");
}

void to_note(const app::Cli& cli, const app::canvas::ToNoteArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  std::string path = canvas::resolve_canvas_path(*vault, a.path);
  std::string md = canvas::linear::to_markdown(canvas::json::parse(vault->read_to_string(path)));
  if (!a.out) {
    output::write_stdout_exact(md);
    return;
  }
  std::string written = write_output(*vault, *a.out, md, true);
  report_written(cli.json, path, written, md.size());
}

}  // namespace

void run_canvas(const app::Cli& cli, const app::CanvasCommand& cmd, const std::string& root) {
  if (const auto* a = std::get_if<app::canvas::ApplyArgs>(&cmd.sub)) return apply(*a, root);
  if (const auto* a = std::get_if<app::canvas::NewArgs>(&cmd.sub)) return create(*a, root);
  if (const auto* a = std::get_if<app::canvas::ReadArgs>(&cmd.sub)) return read(cli, *a, root);
  if (const auto* a = std::get_if<app::canvas::LayoutArgs>(&cmd.sub)) return layout(*a, root);
  if (std::holds_alternative<app::canvas::Schema>(cmd.sub)) return schema(cli);
  if (const auto* a = std::get_if<app::canvas::ToNoteArgs>(&cmd.sub)) return to_note(cli, *a, root);
  // Pictures of a board need the SVG export.
  throw Error::other("", "canvas is not available yet");
}

}  // namespace norv::cli::commands
