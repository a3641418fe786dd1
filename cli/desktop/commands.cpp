// open, shot and bootstrap: one request each, printed as the reply says.
#include "cli/desktop/commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "cli/desktop/client.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/bootstrap.hpp"
#include "cli/runtime/internal.hpp"
#include "core/error.hpp"
#include "core/json/read.hpp"

namespace norv::cli::desktop {

namespace {

// Asks the desktop app to do the work of three commands, with one request per command and no state
// kept between them. Each parameter object starts with the working directory and the vault, which
// is null when the command line names none. A command builds its parameters, passes them through
// request_or_fail, and prints the reply as JSON or as text. A refusal leaves as an exception
// before anything is printed. The text of open and shot falls back to defaults when a reply field
// is absent or mistyped, while bootstrap fails on a reply it cannot read.
json::Value vault_value(const app::Cli& cli) {
  if (!cli.vault) return nullptr;
  return error::display_path(*cli.vault);
}

// Callers receive only a successful reply: the AppError case is thrown here, so the std::get below
// cannot meet the wrong alternative.
json::Value request_or_fail(std::string_view cmd, const json::Value& params, std::string_view purpose, bool json) {
  AppOutcome r = app_request(cmd, params);
  if (auto* e = std::get_if<AppError>(&r)) throw app_refusal_to_error(cmd, purpose, *e, json);
  return std::get<json::Value>(std::move(r));
}

std::optional<uint64_t> non_negative(const json::Value& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> string_member(const json::Value& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string cwd_text() {
  std::string buf(4096, '\0');
  // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...) and the call is
  // repeated. Other failures end the loop as an Io error.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) throw Error::io(".", runtime::os_error_text(errno));
    buf.resize(buf.size() * 2);
  }
  // Going through c_str() stops at the terminating NUL; passing buf itself would include the
  // unused rest of the buffer.
  return error::display_path(buf.c_str());
}

json::Value open_params(const app::Cli& cli, const app::OpenArgs& a) {
  json::Value p = json::Value::object();
  p["cwd"] = cwd_text();
  p["vault"] = vault_value(cli);
  p["path"] = a.path ? json::Value(*a.path) : json::Value(nullptr);
  p["focus"] = a.focus;
  return p;
}

json::Value shot_params(const app::Cli& cli, const app::ShotArgs& a) {
  json::Value p = json::Value::object();
  p["cwd"] = cwd_text();
  p["vault"] = vault_value(cli);
  p["path"] = a.path;
  p["network"] = a.network;
  // Options that were not given are left out altogether, unlike the vault, whose key is sent even
  // when it is null.
  if (a.out) p["out"] = *a.out;
  if (a.width) p["width"] = *a.width;
  if (a.height) p["height"] = *a.height;
  // JSON has no infinity or NaN, so a scale such as inf is sent as null, and 2.0 goes out as it
  // is.
  if (a.scale) p["scale"] = std::isfinite(*a.scale) ? json::Value(*a.scale) : json::Value(nullptr);
  if (a.wait) p["waitMs"] = *a.wait;
  return p;
}

json::Value bootstrap_params(const app::Cli& cli, const app::BootstrapArgs& a) {
  json::Value p = json::Value::object();
  p["cwd"] = cwd_text();
  p["vault"] = vault_value(cli);
  // No named harness is sent as null, not as an empty array.
  p["targets"] = a.harness.empty() ? json::Value(nullptr) : json::Value(a.harness);
  // global_only is tested first, so it decides the scope if both flags are set.
  p["scope"] = a.global_only ? "global" : a.vault_only ? "vault" : "all";
  p["dryRun"] = a.dry_run;
  return p;
}

json::Value app_open(const app::Cli& cli, const app::OpenArgs& a, bool json) {
  return request_or_fail("open", open_params(cli, a), "open a note in a window", json);
}

void run_open(const app::Cli& cli, const app::OpenArgs& a, bool json) {
  json::Value reply = app_open(cli, a, json);
  if (json) return output::print_json(reply);
  std::string root = string_member(reply, "root").value_or("the vault");
  if (auto path = string_member(reply, "path")) output::print_line("opened " + *path + " in " + root);
  else output::print_line("opened " + root);
}

void run_shot(const app::Cli& cli, const app::ShotArgs& a, bool json) {
  json::Value params = shot_params(cli, a);
  json::Value reply = request_or_fail("shot", params, "render a page to an image", json);
  if (json) return output::print_json(reply);
  std::string out = string_member(reply, "out").value_or(a.path);
  uint64_t w = 0, h = 0, bytes = 0;
  // non_negative calls find directly, so a reply that is not an object must skip it and keep the
  // zeros.
  if (reply.is_object()) {
    w = non_negative(reply, "width").value_or(0);
    h = non_negative(reply, "height").value_or(0);
    bytes = non_negative(reply, "bytes").value_or(0);
  }
  output::print_line("wrote " + out + " (" + std::to_string(w) + "x" + std::to_string(h) + " px, " +
                     output::format_size(bytes) + ")");
}

void run_bootstrap(const app::Cli& cli, const app::BootstrapArgs& a, bool json) {
  json::Value params = bootstrap_params(cli, a);
  json::Value reply = request_or_fail("bootstrap", params, "set up your agent harnesses", json);
  // The reply is printed before it is parsed, so JSON output carries it even when the reading
  // below fails.
  if (json) output::print_json(reply);
  records::Reply r;
  try {
    r = records::bootstrap_reply_from_value(reply);
  } catch (const json::JsonReadError& e) {
    throw Error::invalid("bootstrap", "unreadable reply: " + e.bare());
  }
  if (!json) {
    if (r.actions.empty()) {
      output::print_line("nothing to set up: no supported harness was detected");
      return;
    }
    // The first pass measures and the second pads: effects "create" and "skip" give a width of 6,
    // so "skip" gets two spaces. The file column needs no width, since only an optional reason
    // follows it.
    size_t we = 0, wk = 0, wt = 0;
    for (const auto& x : r.actions) {
      we = std::max(we, output::char_count(x.effect));
      wk = std::max(wk, output::char_count(x.kind));
      wt = std::max(wt, output::char_count(x.target));
    }
    std::string text;
    for (const auto& x : r.actions) {
      text += output::pad_to_width(x.effect, we) + "  " + output::pad_to_width(x.kind, wk) + "  " +
              output::pad_to_width(x.target, wt) + "  " + x.file;
      if (x.reason) text += "  (" + *x.reason + ")";
      text += '\n';
    }
    text += '\n';
    if (a.dry_run)
      text += std::to_string(r.actions.size()) + " action(s) planned; nothing written (--dry-run)\n";
    else
      text += std::to_string(r.applied) + " file(s) written of " + std::to_string(r.actions.size()) + " action(s)\n";
    for (const auto& f : r.failed) text += "failed  " + f.file + "  " + f.error + "\n";
    output::write_stdout(text);
  }
  // Comes after the printing and applies to JSON output too: a partial failure shows its full
  // report and still ends the command with an error.
  if (!r.failed.empty())
    throw Error::invalid("bootstrap", std::to_string(r.failed.size()) + " file(s) could not be written");
}

}  // namespace norv::cli::desktop
