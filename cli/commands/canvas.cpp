// The canvas command: boards are changed through ops and created in their canonical text, each
// under the hash the caller last saw.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>

#include "cli/commands/canvas.hpp"
#include "cli/commands/common.hpp"
#include "cli/desktop/client.hpp"
#include "cli/desktop/commands.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/canvas.hpp"
#include "cli/runtime/errors.hpp"
#include "core/canvas/edit/file.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/layout/linear.hpp"
#include "core/canvas/edit/outline.hpp"
#include "core/canvas/draw/svg.hpp"
#include "core/design/classes.hpp"
#include "core/index/index.hpp"
#include "core/vault/own.hpp"
#include "core/vault_render/app.hpp"
#include "core/render/host.hpp"
#include "core/render/vault_host.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/out.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/vault.hpp"
#include "core/write/atomic.hpp"
#include "core/write/within.hpp"
#include "core/write/hash.hpp"

namespace norv::cli::commands {

namespace {

// The ops text from a file named on the command line, relative to the working directory.
std::string read_ops_file(const std::string& path) {
  int fd = platform::fs::open_read(path);
  if (fd < 0) throw runtime::io_error_at(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A directory opens but does not read; either failure names the file.
  return output::read_all(fd, path);
}

void apply(const app::canvas::ApplyArgs& a, const std::string& root) {
  // The ops are read and parsed first, so a bad ops text is reported whatever the path.
  std::string text = a.ops == "-" ? output::read_stdin() : read_ops_file(a.ops);
  std::vector<canvas::ops::Op> ops = canvas::ops::parse_ops(text);
  std::string agent = canvas::file::agent_name("cli");
  if (ops.empty()) throw Error::invalid("canvas ops", "no ops given");
  auto vault = open_vault(root);
  std::string path = vault::writable_path(*vault, a.path);
  records::print_canvas_apply_result(canvas::file::apply_ops(*vault, path, ops, a.if_match, agent));
}

void create(const app::canvas::NewArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  std::string path = vault::writable_path(*vault, a.path);
  canvas::file::Source source{a.from_note, a.depth, a.from_glob};
  if (source.from_note) source.from_note = vault::readable_path(*vault, *source.from_note);
  // Boards built from links read the index; an empty board needs none.
  if (source.from_note || source.from_glob) open_index(*vault, true);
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
  vault::readable_path(*vault, a.path);
  canvas::OutlineText t = canvas::canvas_outline(*vault, a.path, opts);
  if (cli.json && a.format != app::CanvasReadFormat::json) {
    json::Value out = json::Value::object();
    out["hash"] = t.hash;
    out["path"] = t.path;
    out["text"] = t.text;
    output::print_json(out);
    return;
  }
  // The board's JSON is printed as stored; the outline and the flowchart carry ids, colours and
  // labels from the file, whose control characters must not reach the terminal.
  if (a.format == app::CanvasReadFormat::json) return output::write_stdout_exact(t.text);
  output::write_stdout(t.text);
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
  vault::refuse_not_writable(*vault, path);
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

// Writes an output file (see vault::write_out). Returns the path written.
std::string write_output(Vault& vault, const std::string& out, std::string_view bytes, bool create_only) {
  return vault::write_out(vault, out, bytes, create_only).path;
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


// The extension of the last path component, ASCII-lower-cased; none for "..", a name without
// ".", or one whose only "." comes first.
std::optional<std::string> out_extension(std::string_view out) {
  size_t slash = out.rfind('/');
  std::string_view name = slash == std::string_view::npos ? out : out.substr(slash + 1);
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!text::valid_utf8(ext)) return std::nullopt;
  return text::ascii_lower(ext);
}

}  // namespace

std::optional<SvgAttr> svg_attr_number(std::string_view s, std::string_view name) {
  std::string pattern = " " + std::string(name) + "=\"";
  size_t at = s.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + pattern.size();
  size_t end = s.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(s.substr(start, end - start));
  double v = 0;
  auto r = std::from_chars(value.data(), value.data() + value.size(), v);
  if (r.ec != std::errc() || r.ptr != value.data() + value.size() || value.empty()) return std::nullopt;
  return SvgAttr{v, start, end};
}

uint32_t pixel_size(double v, double scale) {
  double px = std::round(v * scale);
  if (std::isnan(px) || px < 1) px = 1;
  if (px >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(px);
}

std::string canvas_svg(Vault& vault, const std::string& path, std::string_view text, const output::RootPrefix& prefix) {
  canvas::CJson board = canvas::json::parse(text);
  auto url_of = [&](std::string_view target) {
    if (prefix.kind == output::RootPrefix::Kind::Relative) return prefix.text + text::percent_encode(target, "/");
    std::string joined = prefix.text;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += target;
    for (char& c : joined)
      if (c == '\\') c = '/';
    return "file://" + text::percent_encode(joined, "/");
  };
  // The index's answer, read from the board's folder as the index reads the board's links.
  std::function<std::optional<std::string>(std::string_view, types::LinkKind)> resolve_link =
      [&](std::string_view t, types::LinkKind kind) { return render::index_answer(vault, path, kind, t); };
  auto resolve = [&](std::string_view t) { return resolve_link(t, types::LinkKind::Wiki); };
  auto link_href = [&](std::string_view p) { return url_of(p); };
  auto asset_url = [&](std::string_view p) { return url_of(p); };
  render::VaultCallbacks vc(vault);
  render::RenderHost host{resolve, link_href, asset_url, vc.read, vc.diagram};
  host.chart_data = &vc.chart_data;
  host.draw_board = canvas::svg::draw;
  host.resolve_link = &resolve_link;
  // The file is opened on its own by a browser: raw HTML on cards is filtered as embedded HTML is.
  host.filter_html = true;
  return canvas::svg::to_svg_document(board, path, host);
}

namespace {

void export_png(const app::Cli& cli, Vault& vault, const std::string& path, std::string_view text,
                const std::string& out) {
  // Only ever inside the vault, and never where `note write` may not write: the app writes the
  // picture, so a folder that leads out of the vault is refused here as a write refuses it.
  std::optional<std::string> inside = vault::out_path(vault, out);
  std::string out_path = inside ? *inside : vault::vault_relative_path(vault.root(), out);
  vault::check_inside(vault.root(), out_path);
  std::string page = render::app::canvas_fragment(vault, text, path, std::nullopt, true);
  const std::string open = "<svg class=\"" + std::string(design::cls::canvas_static) + '"';
  size_t from = 0, tag_start = 0, tag_end = 0;
  std::optional<SvgAttr> w, h;
  while (true) {
    size_t at = page.find(open, from);
    size_t gt = at == std::string::npos ? std::string::npos : page.find('>', at);
    if (gt == std::string::npos) throw Error::invalid(path, "the canvas render has no size");
    std::string_view tag = std::string_view(page).substr(at, gt + 1 - at);
    w = svg_attr_number(tag, "width");
    h = svg_attr_number(tag, "height");
    if (w && h) {
      tag_start = at;
      tag_end = gt + 1;
      break;
    }
    from = gt + 1;
  }
  double m = std::isnan(w->value) ? h->value : std::isnan(h->value) ? w->value : std::max(w->value, h->value);
  double scale = std::isnan(m) ? 1 : std::min(4096 / m, 1.0);
  uint32_t pw = pixel_size(w->value, scale), ph = pixel_size(h->value, scale);
  std::string tag = page.substr(tag_start, tag_end - tag_start);
  // The later value first, so the earlier one's offsets stay valid.
  std::pair<SvgAttr, uint32_t> first{*w, pw}, second{*h, ph};
  if (first.first.start < second.first.start) std::swap(first, second);
  tag.replace(first.first.start, first.first.end - first.first.start, std::to_string(first.second));
  tag.replace(second.first.start, second.first.end - second.first.start, std::to_string(second.second));
  std::string shot = page.substr(0, tag_start) + tag + page.substr(tag_end);
  if (size_t head = shot.find("</head>"); head != std::string::npos)
    shot.insert(head, "<style>html,body{margin:0;padding:0;overflow:hidden}svg." + std::string(design::cls::canvas_static) +
                          "{display:block}</style>");

  const std::string cache = ".norv/cache/canvas-shot-" + write::hash_bytes(text).substr(0, 8) + ".html";
  // A page of the vault's own cache, written as every file of the vault is; the folder is made
  // when missing.
  vault::check_inside(vault.root(), cache);
  const std::string abs = vault.abs_path(cache);
  vault::own::write(abs, shot);
  json::Value req = json::Value::object();
  req["cwd"] = desktop::cwd_text();
  req["vault"] = error::display_path(vault.root());
  req["path"] = cache;
  req["out"] = out_path;
  req["width"] = uint64_t(pw);
  req["height"] = uint64_t(ph);
  req["network"] = false;
  desktop::AppOutcome r = desktop::app_request("shot", req);
  try {
    vault::own::remove(abs);
  } catch (const Error&) {
  }
  if (auto* e = std::get_if<desktop::AppError>(&r))
    throw desktop::app_refusal_to_error("shot", "render the canvas to an image", *e, cli.json);
  const json::Value& reply = std::get<json::Value>(r);
  if (cli.json) {
    output::print_json(reply);
    return;
  }
  std::string written = out_path;
  uint64_t bytes = 0;
  if (reply.is_object()) {
    if (auto o = reply.find("out"); o != reply.end() && o->is_string()) written = o->get<std::string>();
    if (auto b = reply.find("bytes"); b != reply.end()) {
      if (b->is_number_unsigned()) bytes = b->get<uint64_t>();
      else if (b->is_number_integer() && b->get<int64_t>() >= 0) bytes = uint64_t(b->get<int64_t>());
    }
  }
  output::print_line("wrote " + written + " (" + output::format_size(bytes) + ")");
}

void export_board(const app::Cli& cli, const app::canvas::ExportArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  std::string path = canvas::resolve_canvas_path(*vault, a.path);
  std::string text = vault->read_to_string(path);
  std::optional<std::string> ext = out_extension(a.out);
  if (ext != "svg" && ext != "png") throw Error::invalid("out", "name a .svg or a .png file");
  // File cards resolve their links through the index, opened quietly as for every content command.
  open_index(*vault, true);
  if (ext == "png") return export_png(cli, *vault, path, text, a.out);
  std::string svg = canvas_svg(*vault, path, text, output::root_prefix(vault->root(), a.out));
  std::string written = write_output(*vault, a.out, svg, false);
  report_written(cli.json, path, written, svg.size());
}

}  // namespace

void run_canvas(const app::Cli& cli, const app::CanvasCommand& cmd, const std::string& root) {
  if (const auto* a = std::get_if<app::canvas::ApplyArgs>(&cmd.sub)) return apply(*a, root);
  if (const auto* a = std::get_if<app::canvas::NewArgs>(&cmd.sub)) return create(*a, root);
  if (const auto* a = std::get_if<app::canvas::ReadArgs>(&cmd.sub)) return read(cli, *a, root);
  if (const auto* a = std::get_if<app::canvas::LayoutArgs>(&cmd.sub)) return layout(*a, root);
  if (std::holds_alternative<app::canvas::Schema>(cmd.sub)) return schema(cli);
  if (const auto* a = std::get_if<app::canvas::ToNoteArgs>(&cmd.sub)) return to_note(cli, *a, root);
  return export_board(cli, std::get<app::canvas::ExportArgs>(cmd.sub), root);
}

}  // namespace norv::cli::commands
