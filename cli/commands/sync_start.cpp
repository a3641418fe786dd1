// `sync start`: the foreground runner. It loads the enrolment and the secrets, derives the vault
// keys, finds the account and the personal scope, takes the runner lease before any state is
// written, and then runs one cycle for the vault and each mounted space (--once) or keeps them
// in sync under the supervisor until `sync stop`.
#include <unistd.h>

#include <atomic>
#include <memory>

#include "cli/commands/spaces.hpp"
#include "cli/commands/sync.hpp"
#include "cli/commands/sync_events.hpp"
#include "cli/commands/sync_shared.hpp"
#include "cli/commands/sync_start.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/listing.hpp"
#include "cli/runtime/internal.hpp"
#include "core/crypto/keys.hpp"
#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "proto/ws.hpp"
#include "service/error.hpp"
#include "sync/config.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/space.hpp"
#include "sync/enrol.hpp"
#include "sync/lease.hpp"
#include "sync/mounts.hpp"
#include "sync/relocate.hpp"
#include "sync/state.hpp"
#include "sync/supervisor.hpp"
#include "watch/vault_adapter.hpp"
#include "watch/watcher.hpp"

namespace norv::cli::commands::sync {

namespace ns = ::norv::sync;
using ns::EventLevel;
using ns::supervisor::clone_space_entry;
using ns::supervisor::engine_job;
using ns::supervisor::EngineRunContext;
using ns::supervisor::spaces_supervisor;
using ns::supervisor::SupervisorDeps;

namespace {

const char* const kNoPersonalScope =
    "this vault's root is a shared space, and the personal engine keeps only this account's settings: set "
    "NORV_ACCOUNT_ID (or NORV_ACCOUNT_TOKEN) so it knows whose";

// A line on standard error that the next one replaces, only at a terminal and without JSON.
class Transient {
 public:
  // Written as is: the line's own carriage return and erase sequence are its point.
  Transient(bool on, const char* text) : on_(on && ::isatty(2)) {
    std::string line = std::string("\r") + text + "\033[K";
    if (on_) (void)!::write(2, line.data(), line.size());
  }
  ~Transient() {
    if (on_) (void)!::write(2, "\r\033[K", 4);
  }

 private:
  bool on_;
};

std::vector<std::string> conflict_paths(const CycleSummary& s) {
  std::vector<std::string> out;
  for (const auto& a : s.applied) {
    if (auto* c = std::get_if<ns::engine::applied::Settled>(&a)) out.push_back(c->saved);
    else if (auto* t = std::get_if<ns::engine::applied::Taken>(&a)) out.push_back(t->copy);
  }
  return out;
}

}  // namespace

void print_cycle_summary(const std::string& prefix, const CycleSummary& s) {
  std::string text = prefix + "applied " + std::to_string(s.applied.size()) + " op(s), pushed " +
                     std::to_string(s.pushed_ops) + " op(s), " + output::format_size(s.pushed_bytes) +
                     " uploaded, seq " + std::to_string(s.last_seq) + "\n";
  for (const auto& p : conflict_paths(s)) text += "conflict sidecar " + p + "\n";
  if (s.partial) text += "more local changes remain; run again\n";
  output::write_stdout(text);
}

json::Value cycle_summary_json(const CycleSummary& s) {
  json::Value o = json::Value::object();
  o["applied"] = uint64_t(s.applied.size());
  o["conflicts"] = json::value_array_from_strs(conflict_paths(s));
  o["last_seq"] = s.last_seq;
  o["more_to_push"] = s.partial;
  std::optional<records::QuotaBlock> q;
  if (s.push_block) q = records::QuotaBlock{s.push_block->used, s.push_block->limit, s.push_block->since};
  o["push_blocked"] = records::quota_block_json(q);
  o["pushed"] = s.pushed_ops;
  o["uploaded_bytes"] = s.pushed_bytes;
  return o;
}

void print_once_summary(const CycleSummary& summary, const std::vector<SpaceCycleResult>& spaces, bool json) {
  if (!json) {
    print_cycle_summary("", summary);
    for (const auto& r : spaces) {
      std::string prefix = "[" + r.mount.entry.name + "] ";
      if (auto* why = std::get_if<std::string>(&r.outcome)) output::print_line(prefix + "not synced: " + *why);
      else print_cycle_summary(prefix, std::get<CycleSummary>(r.outcome));
    }
    return;
  }
  json::Value out = cycle_summary_json(summary);
  json::Value list = json::Value::array();
  for (const auto& r : spaces) {
    json::Value o = json::Value::object();
    if (auto* why = std::get_if<std::string>(&r.outcome)) o["error"] = *why;
    else o = cycle_summary_json(std::get<CycleSummary>(r.outcome));
    o["name"] = r.mount.entry.name;
    o["prefix"] = r.mount.entry.prefix;
    o["vault_id"] = json::uuid_text(r.mount.entry.vault_id);
    list.push_back(std::move(o));
  }
  out["spaces"] = std::move(list);
  output::print_json(out);
}

namespace {

// The enrolment, and what the password and token files give: the vault keys, derived once (the
// password and the master key are gone right after; every (re)opened engine gets a copy), and
// the sync token.
struct Enrolled {
  ns::config::Config config;
  crypto::VaultKeys keys;
  crypto::SharedSecret token;
};

Enrolled load_enrolment(const std::string& root, const app::sync::StartArgs& args, bool progress) {
  auto config = sync_call([&] { return ns::config::Config::load(root); });
  auto path_text = [](const std::optional<app::Path>& p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    return p->string();
  };
  auto creds = sync_call(
      [&] { return ns::config::Credentials::resolve(path_text(args.token_file), path_text(args.password_file)); });
  auto salt = sync_call([&] { return ns::config::parse_salt(config.salt); });
  crypto::VaultKeys vault_keys = [&] {
    Transient line(progress, "deriving the vault keys…");
    return ns::keys_from_password(std::move(creds.password), salt);
  }();
  crypto::SharedSecret sync_token(std::move(creds.token));
  return Enrolled{std::move(config), std::move(vault_keys), std::move(sync_token)};
}

// The account (when a token names one) and this device's identity; without an account token
// the vault syncs alone, and without knowing whose account it is no shared space syncs.
struct Account {
  AccountContext context;
  std::optional<std::string> id;
};

Account find_account(const ns::config::Config& config, const EventFn& vault_events) {
  auto endpoints = sync_call([&] { return ns::enrol::endpoints(config.server); });
  Account account;
  try {
    std::string token = service::accounts::resolve_token(std::nullopt);
    account.context.client.emplace(AccountClient::with_token(endpoints.origin, token));
    crypto::wipe(token);
  } catch (const std::exception&) {
    // Without an account token the vault syncs alone.
  }
  {
    auto id = sync_call([] { return ns::config::Credentials::identity(std::nullopt); });
    if (id) account.context.identity.emplace(std::move(*id));
  }
  account.id = spaces::account_id_from_env();
  if (!account.id && account.context.client) {
    try {
      account.id = account.context.client->me().account_id.to_text();
    } catch (const service::error::Error& e) {
      vault_events(SyncEvent::make(EventLevel::Warn, std::string("Could not tell which account this is (") +
                                                         e.into_core("auth").what() +
                                                         "); shared spaces are not synced this session"));
    }
  }
  return account;
}

// The runner lease, taken before the engine loads and saves any state, so a second runner
// refused here leaves the first runner's files as they are.
std::unique_ptr<ns::state::LeaseKeeper> take_lease(const std::string& root, bool once,
                                                   const ns::state::StartMark& started) {
  auto device = sync_call([&] { return ns::state::State::load_space(root, std::nullopt).device_id; });
  // A stop request older than this start goes before the lease is taken; a newer one (a `sync
  // stop` that came before this runner's lease did) stays and ends the run at once, and one
  // meant for another living runner is left to it.
  if (!once) {
    std::optional<ns::state::Lease> held;
    try {
      held = ns::state::Lease::read(root);
    } catch (const std::exception&) {
      // An unreadable lease holds no one; taking the lease below says what is wrong with it.
    }
    if (!held || !held->live(ns::state::lease_now_ms())) ns::state::clear_stop_before(root, started);
  }
  return sync_call([&] { return ns::state::LeaseKeeper::acquire(root, device); });
}

// One cycle of the vault's engine over a link of its own; the error of a link that cannot be
// made is recorded in the state before it is thrown.
CycleSummary cycle_once(ns::engine::EngineCore& engine, const std::string& root, const ns::config::Config& config,
                        const crypto::SharedSecret& sync_token, bool progress) {
  CycleSummary summary;
  Transient line(progress, "syncing…");
  std::unique_ptr<proto::ws::WsTransport> link;
  try {
    link = proto::ws::WsTransport::connect(config.server);
  } catch (const proto::LinkError& e) {
    auto err = ns::error::Error::from_link(e);
    try {
      ns::state::record_error_in(root, std::nullopt, err.message());
    } catch (const std::exception&) {
    }
    throw err.to_core();
  }
  sync_call([&] {
    // Why the cycle did not get through stays in the state for sync status to show.
    try {
      engine.handshake(*link, sync_token.text());
      summary = engine.run_cycle(*link);
    } catch (const ns::error::Error& err) {
      engine.save_after_error(err);
      throw;
    } catch (const norv::Error& err) {
      engine.save_after_error(ns::error::Error(err));
      throw;
    }
    engine.state.save(root);
  });
  return summary;
}

// The watcher that counts the vault's changes into `changes`; none (told) when it cannot start,
// and the runner looks every poll instead.
std::optional<watch::Watcher> watch_changes(const std::string& root,
                                            const std::shared_ptr<std::atomic<uint64_t>>& changes, uint64_t poll_ms,
                                            const EventFn& vault_events) {
  std::optional<watch::Watcher> watcher;
  std::string failure;
  try {
    auto second = Vault::open_with(root);
    auto started = watch::watch(std::make_shared<watch::VaultAdapter>(second), std::chrono::milliseconds(300),
                                [changes](std::vector<watch::WatchEvent>) { changes->fetch_add(1); });
    if (auto* w = std::get_if<watch::Watcher>(&started)) watcher.emplace(std::move(*w));
    else failure = std::get<std::string>(started);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!watcher)
    vault_events(SyncEvent::make(EventLevel::Warn, "Not watching the vault for changes (" + failure +
                                                       "); checking every " + std::to_string((poll_ms + 999) / 1000) +
                                                       " s instead"));
  return watcher;
}

// What the supervisor's callbacks reach for; all of it lives in `start` until the run ends.
struct Supervised {
  const std::string& root;
  const std::shared_ptr<Vault>& vault;
  const ns::config::Config& config;
  std::function<crypto::VaultKeys()> keys;
  const AccountContext& account;
  const std::optional<std::string>& account_id;
  const std::shared_ptr<AccountClient>& client;
  const EventFn& vault_events;
  SpaceSinkFn space_sink;
  const EngineRunContext& tmpl;
  const ns::state::LeaseLink& lease;
};

// How the supervisor reads the mounts and the account's spaces, follows moves and (re)opens the
// engines of the vault and of each space.
SupervisorDeps supervisor_deps(const Supervised& p) {
  SupervisorDeps deps;
  deps.stop_requested = [&root = p.root] { return ns::state::stop_requested(root); };
  deps.read_mounts = [&root = p.root, account_id = p.account_id] { return ns::scope::Mounts::read(root, account_id); };
  if (p.client) deps.fetch_spaces = [client = p.client] { return client->spaces(); };
  deps.has_identity = p.account.identity.has_value();
  deps.relocate = [&root = p.root](const ns::scope::Mounted& m) { return ns::space::relocate(root, m); };
  deps.relocate_all = [&root = p.root, vault_events = p.vault_events](ns::scope::Mounts& ms) {
    return relocate_moved_spaces(root, ms, vault_events);
  };
  deps.personal_scope = [account_id = p.account_id](const ns::scope::Mounts& ms,
                                                    const std::vector<ns::scope::Mount>& held) {
    return ms.personal_scope_holding(account_id, held);
  };
  deps.reopen_vault = [&p](const ns::scope::Scope& s) {
    auto e = ns::engine::Engine<ns::VaultCrypto>::open_scoped(p.vault, ns::VaultCrypto(p.keys()), p.config, s);
    e->on_event = p.vault_events;
    e->attach_lease(p.lease);
    return engine_job(std::move(e), clone_space_entry(p.tmpl, p.vault_events, std::nullopt, false));
  };
  deps.open_space = [&p](const ns::scope::Mounted& m, const SpaceListing& l, const std::string& display) {
    EventFn events = p.space_sink(l.id, display);
    auto e = ns::engine::open_space_engine(p.vault, p.config, *p.account.identity, m, l, events);
    return engine_job(std::move(e), clone_space_entry(p.tmpl, events, l.id, false));
  };
  deps.vault_sink = p.vault_events;
  deps.no_thread = [](const std::string& message) { runtime::internal_error(message); };
  return deps;
}

void print_stopped(bool json) {
  if (json) {
    json::Value o = json::Value::object();
    o["ok"] = true;
    o["stopped"] = true;
    output::print_json(o);
  } else {
    output::print_line("sync stopped");
  }
}

}  // namespace

void start(const app::Cli& cli, const app::sync::StartArgs& args, const std::shared_ptr<Vault>& vault) {
  // A `sync stop` typed after this moment is meant for this runner, however early it comes.
  const ns::state::StartMark started = ns::state::start_mark();
  const std::string root = vault->root();
  const bool progress = !cli.json && !args.json_events;
  const Enrolled enrolled = load_enrolment(root, args, progress);
  const ns::config::Config& config = enrolled.config;
  auto keys = [&enrolled] { return enrolled.keys.copy(); };
  const crypto::SharedSecret& sync_token = enrolled.token;

  const bool events_to_stderr = cli.json && !args.json_events;
  auto sink = std::make_shared<const EventSink>(EventSink{std::nullopt, args.json_events, events_to_stderr});
  EventFn vault_events = event_printer(sink);
  Account found = find_account(config, vault_events);
  AccountContext& account = found.context;
  const std::optional<std::string> account_id = found.id;

  auto mounts = sync_call([&] { return ns::scope::Mounts::read(root, account_id); });
  auto scope = mounts.personal_scope_holding(account_id, {});
  if (!scope) throw Error::invalid("sync", kNoPersonalScope);

  // The stream starts before the lease, so its first line shows the vault as it was.
  std::unique_ptr<StatusStream> stream;
  if (args.json_events) stream = spawn_status_stream(root);
  auto keeper = take_lease(root, args.once, started);

  auto engine = sync_call([&] {
    return ns::engine::Engine<ns::VaultCrypto>::open_scoped(vault, ns::VaultCrypto(keys()), config, *scope);
  });
  engine->on_event = vault_events;
  engine->attach_lease(keeper->link());

  // Follow moved spaces; blocked ones keep their old folder out of the vault's scope.
  auto report = relocate_moved_spaces(root, mounts, vault_events);
  if (!report.held.empty()) {
    scope = mounts.personal_scope_holding(account_id, report.held);
    if (!scope) throw Error::invalid("sync", kNoPersonalScope);
    engine->forget_out_of_scope(*scope);
  }

  auto space_sink = [json_events = args.json_events, events_to_stderr](const json::Uuid& id, const std::string& name) {
    return event_printer(
        std::make_shared<const EventSink>(EventSink{SpaceLabel{id, name}, json_events, events_to_stderr}));
  };

  if (args.once) {
    CycleSummary summary = cycle_once(*engine, root, config, sync_token, progress);
    auto spaces = sync_spaces_once(vault, config, sync_token.text(), account, mounts, space_sink);
    print_once_summary(summary, spaces, cli.json);
    return;
  }

  // The change counter and the watcher (the old stop request went before the lease).
  auto changes = std::make_shared<std::atomic<uint64_t>>(0);
  std::optional<watch::Watcher> watcher = watch_changes(root, changes, config.poll_ms, vault_events);

  // The supervisor and its engines.
  EngineRunContext tmpl;
  tmpl.root = root;
  tmpl.endpoint = config.server;
  tmpl.token = sync_token;
  tmpl.changes = changes;
  if (auto reporter = activity_reporter(args.json_events)) tmpl.activity = *reporter;
  auto client = account.client ? std::make_shared<AccountClient>(std::move(*account.client)) : nullptr;
  ns::state::LeaseLink lease = keeper->link();

  const Supervised parts{root, vault, config, keys, account, account_id, client, vault_events, space_sink, tmpl, lease};
  SupervisorDeps deps = supervisor_deps(parts);

  std::optional<norv::Error> failed;
  try {
    spaces_supervisor(deps, engine_job(std::move(engine), clone_space_entry(tmpl, vault_events, std::nullopt, true)),
                      report, mounts);
  } catch (const norv::Error& e) {
    failed = e;
  }
  if (watcher) watch::Watcher::close(std::move(*watcher));
  if (failed) throw *failed;
  print_stopped(cli.json);
}

}  // namespace norv::cli::commands::sync
