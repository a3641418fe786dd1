// The board tools that create a board and arrange one: thin readers of the arguments in front of
// the same create and edit operations the canvas command uses.
#include <fmt/format.h>

#include "cli/mcp/call.hpp"
#include "cli/records/canvas.hpp"
#include "core/canvas/edit/file.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/error.hpp"
#include "core/reindex/ready.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::mcp::call {

using json::Value;

std::string canvas_create(Vault& vault, const Value& args) {
  const std::optional<uint64_t> depth = arg_uint(args, "depth");
  if (depth && *depth != 1 && *depth != 2) fail_rpc(fmt::format("\"depth\" is 1 or 2, not {}", *depth));
  norv::canvas::file::Source source;
  if (auto v = arg_str(args, "from_note")) source.from_note = std::string(*v);
  if (depth) source.depth = uint8_t(*depth);
  if (auto v = arg_str(args, "from_glob")) source.from_glob = std::string(*v);
  // Not given: the hash of a missing file, so an existing board is never replaced by accident.
  const std::optional<std::string_view> given = arg_str(args, "if_match");
  const std::string if_match(given.value_or(""));
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  if (source.from_note) source.from_note = vault::readable_path(vault, *source.from_note);
  if (source.from_note || source.from_glob) reindex::open_index(vault, true);
  norv::canvas::file::Created c;
  try {
    c = norv::canvas::file::create(vault, path, source, if_match);
  } catch (const Error& e) {
    // With no hash passed, the only mismatch is a board already there.
    if (!given && e.kind() == error::Kind::Changed) throw Error::already_exists(path);
    throw;
  }
  Value o = Value::object();
  o["created"] = c.ids;
  o["hash"] = c.hash;
  o["path"] = path;
  return render_result(o);
}

std::string canvas_layout(Vault& vault, const Value& args) {
  namespace ops = norv::canvas::ops;
  ops::Layout op;
  const std::string_view algo = arg_required(args, "algo");
  if (algo == "tree") op.algo = ops::LayoutAlgo::Tree;
  else if (algo == "layered") op.algo = ops::LayoutAlgo::Layered;
  else if (algo == "grid") op.algo = ops::LayoutAlgo::Grid;
  else fail_rpc(fmt::format("\"algo\" is tree, layered or grid, not `{}`", algo));
  if (auto d = arg_str(args, "direction")) {
    if (*d == "right") op.direction = ops::LayoutDirection::Right;
    else if (*d == "down") op.direction = ops::LayoutDirection::Down;
    else fail_rpc(fmt::format("\"direction\" is right or down, not `{}`", *d));
  }
  if (auto r = arg_str(args, "root")) op.root = std::string(*r);
  op.ids = arg_ids(args);
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  std::optional<std::string> if_match;
  if (auto m = arg_str(args, "if_match")) if_match = std::string(*m);
  const std::string agent = norv::canvas::file::agent_name("mcp");
  return render_result(records::canvas_apply_json(norv::canvas::file::apply_ops(vault, path, {op}, if_match, agent)));
}

}  // namespace norv::cli::mcp::call
