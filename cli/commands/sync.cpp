// The `sync` command's dispatch and the branches that read local files only: status, stop, and
// the conflicts the engine settled by itself (listing them and swapping a saved version back).
#include "cli/commands/sync.hpp"

#include <string>
#include <variant>
#include <vector>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/sync_events.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/json/write.hpp"
#include "core/text/terminal.hpp"
#include "service/error.hpp"
#include "sync/engine/status.hpp"
#include "sync/error.hpp"
#include "sync/lease.hpp"
#include "sync/settled.hpp"

namespace norv::cli::commands {

namespace sync {

namespace ns = ::norv::sync;
namespace st = ::norv::sync::engine::status;
using output::format_size;
using output::print_line;

namespace {

// Used by both the JSON and the text listing, so the two cannot drift apart. Any value other than
// Theirs reads as "ours".
std::string kept_word(ns::state::Kept k) { return k == ns::state::Kept::Theirs ? "theirs" : "ours"; }

// Names and messages inside one line of the report.
std::string shown(const std::string& s) { return text::terminal_line(s); }

}  // namespace

// Builds the whole report as one string and prints nothing itself. Short labels are padded to
// eight columns so the values line up, and indented lines continue the one above them.
std::string status_report_text(const st::Status& s) {
  std::string out;
  auto line = [&](const std::string& l) { out += l + "\n"; };
  // Without a configuration the report is just these two lines; none of the other fields are
  // looked at.
  if (!s.configured) {
    line("sync    not configured for this vault");
    line("        write .norv/sync/config.json to enable it");
    return out;
  }
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new phase. Until it is added here, such a phase would print no line.
  switch (s.phase) {
    case st::Phase::Offline: line("phase   offline"); break;
    case st::Phase::Idle: line("phase   up to date"); break;
    case st::Phase::PullOnly: line("phase   pulling only (pushes suspended)"); break;
    case st::Phase::Working: line("phase   syncing"); break;
  }
  line("server  " + (s.server ? shown(*s.server) : std::string("(none)")));
  if (s.device_id) line("device  " + shown(s.device_name) + " (" + json::uuid_text(*s.device_id) + ")");
  else line("device  " + shown(s.device_name) + " (not registered yet)");
  line("seq     " + std::to_string(s.state.last_seq));
  line("tracked " + std::to_string(s.tracked) + " paths");
  // A limit of 0 means no limit. With a limit set the line appears even at zero use; with limit 0
  // and nothing used there is no storage line at all.
  if (s.state.storage_limit != 0)
    line("storage " + format_size(s.state.storage_used) + " of " + format_size(s.state.storage_limit));
  else if (s.state.storage_used != 0) line("storage " + format_size(s.state.storage_used) + " (no limit)");
  // The presence of an operation id decides whether this line appears, not the count of pending
  // operations.
  if (s.pending_client_op_id)
    line("pending " + std::to_string(s.pending_ops) + " op(s), client_op_id " + json::uuid_text(*s.pending_client_op_id));
  // These figures come from the block record itself, not from the storage fields used above, so
  // the two lines can show different amounts.
  if (s.state.push_block) {
    line("quota   over limit since " + s.state.push_block->since + " (" + format_size(s.state.push_block->used) +
         " of " + format_size(s.state.push_block->limit) + ")");
    line("        pulling continues; pushing is suspended until space frees up");
  }
  for (const auto& [path, b] : s.state.blocked)
    line("refused " + shown(path) + " (" + format_size(b.size) + ", since " + b.at + ")");
  for (const auto& d : s.dropped) line("dropped " + shown(d.path) + " from another device (" + shown(d.reason) + ", since " + d.at + ")");
  for (const auto& d : s.damaged)
    line("damaged " + shown(d.path) + " from another device (" + shown(d.reason) + "); tried again at every cycle");
  for (const auto& [path, why] : s.state.refused_names) line("unsent  " + shown(path) + " (" + shown(why) + ")");
  for (const auto& c : s.state.conflicts) line("conflict " + shown(c.path) + "  ->  " + shown(c.sidecar));
  if (!s.state.resolved.empty()) line("resolved " + std::to_string(s.state.resolved.size()) + " (norv sync resolved)");
  // Three cases: no lease, a lease whose holder has gone stale, and a running one. The runner
  // pointer must be tested before stale is read.
  if (!s.runner) line("runner  not running");
  else if (s.runner->stale)
    line("runner  none (stale lease from pid " + std::to_string(s.runner->pid) + ", " + std::to_string(s.runner->age_ms) +
         " ms old)");
  else
    line("runner  pid " + std::to_string(s.runner->pid) + " since " + s.runner->started_at + " (heartbeat " +
         std::to_string(s.runner->age_ms) + " ms ago)");
  // Indented as a continuation of the runner line, so it has to stay directly after it.
  if (s.stop_requested) line("        a stop has been requested");
  if (s.state.last_sync_at) line("last    " + *s.state.last_sync_at);
  if (s.state.last_error) line("error   " + shown(*s.state.last_error));
  return out;
}

// Collects one phrase per kind of trouble, in a fixed order. One conflict and two blocked files
// give "1 unresolved conflict sidecar; 2 file(s) this server refuses for size". Settled conflicts,
// the last error and a runner that is not running are not counted.
std::optional<std::string> status_outstanding(const st::Status& s) {
  std::vector<std::string> parts;
  if (!s.state.conflicts.empty())
    parts.push_back(std::to_string(s.state.conflicts.size()) + " unresolved conflict " +
                    (s.state.conflicts.size() == 1 ? "sidecar" : "sidecars"));
  if (s.state.push_block)
    parts.push_back("over quota (" + format_size(s.state.push_block->used) + " of " +
                    format_size(s.state.push_block->limit) + "); still pulling, not pushing");
  if (!s.state.blocked.empty())
    parts.push_back(std::to_string(s.state.blocked.size()) + " file(s) this server refuses for size");
  if (!s.dropped.empty())
    parts.push_back(std::to_string(s.dropped.size()) + " file(s) from other devices whose names this device refuses");
  if (!s.damaged.empty())
    parts.push_back(std::to_string(s.damaged.size()) + " file(s) from other devices whose content from the server is damaged");
  if (!s.state.refused_names.empty())
    parts.push_back(std::to_string(s.state.refused_names.size()) +
                    " file(s) here not uploaded: other devices cannot hold their names");
  // None, not an empty string, is what tells status() to finish without an error.
  if (parts.empty()) return std::nullopt;
  std::string message;
  for (const auto& p : parts) message += (message.empty() ? "" : "; ") + p;
  return message;
}

// The report is written first and the outcome decided afterwards, so the user sees the full status
// even when the command ends in an error.
void status(const std::string& root, bool quiet, bool json) {
  st::Status s = st::offline_status(root);
  if (json) {
    json::PrettyWriter w;
    try {
      write_status_record(w, s);
      // Serialization finishes in memory before anything is written, so a WriteError leaves no
      // half-written JSON on stdout.
      output::write_stdout_exact(w.take() + "\n");
    } catch (const json::WriteError& e) {
      // The exit status is still the outcome's below.
      output::write_stderr(std::string("norv: cannot serialize output: ") + e.what() + "\n");
    }
  } else {
    output::write_stdout(status_report_text(s));
  }
  // quiet suppresses only the error; the report above is printed either way.
  if (auto message = status_outstanding(s); message && !quiet) throw runtime::invalid_error("sync", *message);
}

void stop(const std::string& root, bool json) {
  // Read before the stop is requested, so the answer describes the runner as it was when the
  // command began.
  auto lease = ns::state::Lease::read(root);
  bool alive = lease && lease->live(ns::state::lease_now_ms());
  // The request is made even when no runner is alive, which is why the last branch says that sync
  // is paused.
  ns::state::request_stop(root);
  if (json) {
    // The bool parameter json does not get in the way here: name lookup before :: ignores
    // variables and finds the namespace.
    json::Value v = json::Value::object();
    v["ok"] = true;
    // A lease that exists but is no longer live gives its pid together with was_running false; pid
    // is null only when there is no lease.
    v["pid"] = lease ? json::Value(lease->pid) : json::Value(nullptr);
    v["was_running"] = alive;
    output::print_json(v);
  } else if (alive) {
    print_line("asked the runner (pid " + std::to_string(lease->pid) + ") to stop after its current cycle");
  } else {
    print_line("sync paused; it was not running");
  }
}

void resolved(const std::string& root, bool json) {
  std::vector<ns::state::ResolvedRecord> records = ns::settled::records(root);
  // Reversed once for both formats, so the last record returned is listed first.
  std::vector<ns::state::ResolvedRecord> newest(records.rbegin(), records.rend());
  if (json) {
    json::Value list = json::Value::array();
    for (const auto& r : newest) {
      json::Value o = json::Value::object();
      o["at"] = r.at;
      // The key is left out, not set to null, when no author name was recorded.
      if (r.author_name) o["author_name"] = *r.author_name;
      o["from_device"] = json::uuid_text(r.from_device);
      o["kept"] = kept_word(r.kept);
      o["path"] = r.path;
      o["saved"] = r.saved;
      list.push_back(std::move(o));
    }
    // JSON is handled before the empty check, so an empty history gives an empty "resolved" array
    // and not the sentence below.
    output::print_json(json::Value{{"resolved", std::move(list)}});
    return;
  }
  if (newest.empty()) {
    print_line("no settled conflicts");
    return;
  }
  std::string out;
  for (const auto& r : newest) out += "resolved " + shown(r.path) + "  kept " + kept_word(r.kept) + "  saved " + shown(r.saved) + "  " + r.at + "\n";
  output::write_stdout(out);
}

void restore(const app::sync::RestoreArgs& args, Vault& vault, bool json) {
  // The swap happens here, before any output, and returns the path that is reported. If it throws,
  // no success message is printed.
  std::string path = ns::settled::restore(vault, args.saved);
  // Only this copy for display has its backslashes turned into slashes; restore() received the
  // argument as typed. For example, a\b.md is reported as a/b.md.
  std::string shown = args.saved;
  for (char& c : shown)
    if (c == '\\') c = '/';
  if (json) {
    output::print_json(json::Value{{"ok", true}, {"path", path}, {"saved", shown}});
    return;
  }
  print_line("swapped " + path + " with " + shown);
}

}  // namespace sync

void run_sync(const app::Cli& cli, const app::SyncCommand& cmd, const std::string& found_root) {
  const bool json = cli.json;
  try {
    // Opened inside the try block, so sync or service errors raised while opening are converted
    // like those from a branch.
    std::shared_ptr<Vault> vault = open_vault(found_root);
    // A reference obtained from the vault, so the shared pointer must stay alive until the branch
    // returns.
    const std::string& root = vault->root();
    // Each alternative needs its own arm: the chain has no final else, so an unlisted type would
    // compile and do nothing.
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, app::sync::StatusArgs>) sync::status(root, a.quiet, json);
          else if constexpr (std::is_same_v<A, app::sync::StartArgs>) sync::start(cli, a, vault);
          else if constexpr (std::is_same_v<A, app::sync::Stop>) sync::stop(root, json);
          else if constexpr (std::is_same_v<A, app::sync::CreateVaultArgs>) sync::create_vault(a, root, json);
          else if constexpr (std::is_same_v<A, app::sync::KeyHashArgs>) sync::key_hash(a, json);
          else if constexpr (std::is_same_v<A, app::sync::EnrolArgs>) sync::enrol(a, root, json);
          else if constexpr (std::is_same_v<A, app::sync::Resolved>) sync::resolved(root, json);
          else if constexpr (std::is_same_v<A, app::sync::RestoreArgs>) sync::restore(a, *vault, json);
        },
        static_cast<const app::SyncCommand::variant&>(cmd));
  } catch (const ::norv::sync::error::Error& e) {
    // Only the two library error types are translated. Other exceptions pass through unchanged,
    // including the one status() throws for outstanding items if it is neither of these types.
    throw e.to_core();
  } catch (const ::norv::service::error::Error& e) {
    throw e.into_core("auth");
  }
}

}  // namespace norv::cli::commands
