// The `spaces` command: whose registries to read, the listing of mounted spaces in text or JSON,
// and relocation of the spaces whose mounts moved.
#include "cli/commands/spaces.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "cli/commands/sync_events.hpp"
#include "cli/commands/sync_shared.hpp"
#include "cli/output/print.hpp"
#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "proto/values.hpp"
#include "sync/lease.hpp"
#include "sync/state.hpp"

namespace norv::cli::commands {

namespace ns = ::norv::sync;

namespace spaces {

namespace testing {
// Empty unless a test assigns it, so relocate() checks it first: calling an empty std::function
// throws std::bad_function_call.
std::function<void()> during_relocate;
}

std::optional<std::string> account_id_from_env() {
  const char* raw = std::getenv("NORV_ACCOUNT_ID");
  // The UTF-8 check comes before trimming and before the value can be quoted in the error below,
  // so only valid text reaches either.
  if (!raw || !text::valid_utf8(raw)) return std::nullopt;
  std::string t(text::trim_unicode_ws(raw));
  if (t.empty()) return std::nullopt;
  try {
    // Parsing and writing back gives one spelling per id. That matters because the result is used
    // as the user folder name when the registry is read.
    return proto::Uuid::parse(t).to_text();
  } catch (const std::exception&) {
    throw Error::invalid("NORV_ACCOUNT_ID", "`" + t + "` is not an account id (a UUID)");
  }
}

namespace {

// The folder names under .norv/users/ that hold a registry, in the order the directory lists them.
std::vector<std::string> space_users(const std::string& root) {
  std::vector<std::string> out;
  std::string dir = root + "/.norv/users";
  const platform::fs::DirListing listed = platform::fs::list_dir(dir);
  for (const auto& [name, type] : listed.entries) {
    if (!text::valid_utf8(name)) continue;
    struct stat st;
    // The listed entry type is ignored: a name counts only when the registry path built from it
    // can be stat'ed, so stray files and folders without a registry drop out.
    if (platform::fs::status(ns::space::registry_path(root, name), st) == 0) out.push_back(name);
  }
  return out;
}

// A --user value names one folder under .norv/users/: nothing that climbs out of it.
std::string checked_user(const std::string& given) {
  std::string u(text::trim_unicode_ws(given));
  // The empty test must come first because u[0] is read next. Refusing a leading dot covers "."
  // and ".." as well as hidden names, and refusing both separators keeps the value a single
  // component: " ../x " trims to "../x" and is rejected.
  if (u.empty() || u[0] == '.' || u.find('/') != std::string::npos || u.find('\\') != std::string::npos)
    throw Error::invalid("spaces", "`" + u + "` is not a user folder under .norv/users/");
  return u;
}

// --user wins, and the environment is then not read at all, so a malformed NORV_ACCOUNT_ID cannot
// fail a command that names its user. With neither given the result is none, which list() takes as
// all users and relocate() as an error.
std::optional<std::string> which_user(const app::spaces::ListArgs& a) {
  if (a.user) return checked_user(*a.user);
  return account_id_from_env();
}

struct Kind {
  const char* json;
  const char* text;
};

// The order matters: none is ruled out before the mount is dereferenced, and an empty path means
// the whole vault whatever the note flag says.
Kind kind_of(const std::optional<ns::scope::Mount>& m) {
  if (!m) return {"invalid", "invalid prefix"};
  if (m->path.empty()) return {"vault", "vault"};
  if (m->note) return {"note", "note"};
  return {"folder", "folder"};
}

using sync::sync_call;

void list(const app::Cli& cli, const app::spaces::ListArgs& a, const std::string& root) {
  std::vector<std::string> users;
  if (auto u = which_user(a)) users.push_back(*u);
  else {
    users = space_users(root);
    // Directory order is not specified, so sorting keeps the output the same from run to run.
    std::sort(users.begin(), users.end());
  }
  json::Value rows = json::Value::array();
  std::string text;
  for (const auto& user : users) {
    auto entries = sync_call([&] { return ns::space::read(root, user); });
    for (const auto& e : entries) {
      // A prefix that does not resolve still gets a row, with kind "invalid", so a bad registry
      // entry stays visible.
      Kind k = kind_of(ns::scope::resolve(root, e.prefix));
      json::Value r = json::Value::object();
      r["joined_at"] = json::json_opt_string(e.joined_at);
      r["kind"] = k.json;
      r["name"] = e.name;
      r["prefix"] = e.prefix;
      r["remote"] = json::json_opt_string(e.remote);
      // JSON carries the role as stored, even when empty; only the text line replaces an empty
      // role with "member".
      r["role"] = e.role;
      r["user"] = user;
      r["vault_id"] = json::uuid_text(e.vault_id);
      rows.push_back(std::move(r));
      text += (e.prefix.empty() ? std::string("(the whole vault)") : e.prefix) + "  ←  “" + e.name + "”  " +
              (e.role.empty() ? std::string("member") : e.role) + ", " + k.text + "  [" + json::uuid_text(e.vault_id) +
              "]  user " + user + "\n";
    }
  }
  // Rows are moved away only inside the JSON branch, so the rows.empty() test after it sees them
  // intact. With nothing mounted, JSON still prints an empty "spaces" array.
  if (cli.json) {
    json::Value out = json::Value::object();
    out["spaces"] = std::move(rows);
    output::print_json(out);
  } else if (rows.empty()) {
    output::print_line("no shared spaces are mounted in this vault");
  } else {
    output::write_stdout(text);
  }
}

const char* outcome_word(ns::space::Relocation::Kind k) {
  switch (k) {
    case ns::space::Relocation::Kind::Renamed: return "renamed";
    case ns::space::Relocation::Kind::Moved: return "moved";
    default: return "blocked";
  }
}

void relocate(const app::Cli& cli, const app::spaces::ListArgs& a, const std::string& root) {
  auto user = which_user(a);
  if (!user) throw Error::invalid("spaces", "whose mounts? pass --user <account id> or set NORV_ACCOUNT_ID");
  auto mounts = sync_call([&] { return ns::scope::Mounts::read(root, user); });
  // The lease is taken only if at least one mounted space has a state.json on this device.
  // Otherwise the report stays empty and nothing is moved.
  bool any_state = std::any_of(mounts.mounted.begin(), mounts.mounted.end(), [&](const ns::scope::Mounted& m) {
    struct stat st;
    return platform::fs::status((ns::state::space_dir(root, m.entry.vault_id) + "/state.json"), st) == 0;
  });
  ns::space::Relocations report;
  if (any_state) {
    auto device = sync_call([&] { return ns::state::State::load_space(root, std::nullopt).device_id; });
    // The keeper beats every 2 s, so a long relocation is never taken for a stale runner.
    auto keeper = sync_call([&] { return ns::state::LeaseKeeper::acquire(root, device); });
    if (testing::during_relocate) testing::during_relocate();
    sync::EventFn sink;
    // With --json the progress events are dropped, and the outcome is reported once, as the
    // "moves" array below.
    if (cli.json) sink = [](const ns::SyncEvent& e) { sync::discard_event(e); };
    else sink = sync::event_printer(std::make_shared<const sync::EventSink>());
    report = sync::relocate_moved_spaces(root, mounts, sink);
    // Lets go of the lease before any output is written; if the relocation throws, leaving the
    // scope destroys the keeper instead.
    keeper.reset();
  }
  if (cli.json) {
    json::Value moves = json::Value::array();
    for (const auto& [id, r] : report.relocations) {
      // The report gives only the old place, so the destination is looked up by vault id among the
      // mounts read earlier. The first match wins, and the text stays empty if none matches.
      std::string to;
      for (const auto& m : mounts.mounted)
        if (m.entry.vault_id == id) {
          to = m.mount.path;
          break;
        }
      json::Value o = json::Value::object();
      o["from"] = r.from;
      o["outcome"] = outcome_word(r.kind);
      o["reason"] = r.kind == ns::space::Relocation::Kind::Blocked ? r.reason : std::string();
      o["to"] = to;
      o["vault_id"] = json::uuid_text(id);
      moves.push_back(std::move(o));
    }
    json::Value out = json::Value::object();
    out["moves"] = std::move(moves);
    output::print_json(out);
  } else if (report.relocations.empty()) {
    // A report with relocations prints nothing here, since in text mode the event printer was
    // handed the events during the run.
    output::print_line("every shared space is where its registry says");
  }
}

}  // namespace
}  // namespace spaces

// The command derives from its variant, hence the cast to the base for std::visit. Every
// alternative other than List goes to relocate(), so a new subcommand needs its own branch here.
void run_spaces(const app::Cli& cli, const app::SpacesCommand& cmd, const std::string& root) {
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, app::spaces::List>) spaces::list(cli, c, root);
        else spaces::relocate(cli, c, root);
      },
      static_cast<const app::SpacesCommand::variant&>(cmd));
}

}  // namespace norv::cli::commands
