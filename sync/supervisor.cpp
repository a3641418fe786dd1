// The supervisor of a continuous sync, running the vault's engine and one per mounted shared space,
// and the reasons a mounted space cannot start yet.
#include "sync/supervisor.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "service/error.hpp"
#include "sync/engine/space.hpp"

namespace norv::sync::supervisor {

namespace ns = ::norv::sync;
using ns::EventLevel;
using ns::scope::Mounted;
using ns::scope::Mounts;
using Relocation = ns::space::Relocation;

// Runs one engine thread for the vault and one for each mounted shared space that can start, and
// keeps that set in step with the mounts and the account's space list. A tick about once a second
// looks for a stop request or the vault engine's end, collects ended space engines, rereads the
// mounts, refreshes the space list and decides for each mounted space. The supervisor's own
// members are touched only by the thread that calls run; an engine thread shares its stop flag and
// result slot with it. clone_space_entry derives a run context from a template, with its own sink
// and a fresh stop flag.
EngineRunContext clone_space_entry(const EngineRunContext& tmpl, EventFn sink, std::optional<json::Uuid> space,
                                   bool fail_fast) {
  EngineRunContext c;
  c.root = tmpl.root;
  c.endpoint = tmpl.endpoint;
  c.token = tmpl.token;
  c.sink = std::move(sink);
  c.stop = std::make_shared<std::atomic<bool>>(false);
  c.changes = tmpl.changes;
  c.activity = tmpl.activity;
  c.space = space;
  c.fail_fast = fail_fast;
  return c;
}

// Copies entry and mount, so that a running space can still be compared with later lists after
// mounts_ has been replaced.
Mounted clone_space_record(const Mounted& m) { return Mounted{m.entry, m.mount}; }

namespace {

// Good for one run: run moves engine_ away, so it must not be called a second time.
class RealJob final : public EngineJob {
 public:
  // The engine takes the change counter's value now, so a batch that comes before its thread
  // runs still wakes it.
  RealJob(std::unique_ptr<ns::engine::EngineCore> e, EngineRunContext c) : engine_(std::move(e)), ctx_(std::move(c)) {
    if (ctx_.changes) engine_->attach_wake(ctx_.changes);
  }
  std::optional<ns::error::Error> run(StopFlag stop) override {
    // For setup only: once engine_ has been moved into run_inner below, this reference must not be
    // used.
    ns::engine::EngineCore& e = *engine_;
    e.stop = stop;
    e.on_event = ctx_.sink;
    // Without an activity callback the engine keeps the on_busy it came with.
    if (ctx_.activity) e.on_busy = ctx_.activity;
    ns::engine::EngineRun run;
    run.root = ctx_.root;
    run.url = ctx_.endpoint;
    run.token = ctx_.token;
    run.on_event = ctx_.sink;
    run.stop = stop;
    run.space = ctx_.space;
    run.fail_fast = ctx_.fail_fast;
    // An exception that leaves a thread's function ends the process, so both error types become
    // the returned value, which the supervisor picks up when it joins the thread.
    try {
      return ns::engine::EngineCore::run_inner(std::move(engine_), std::move(run));
    } catch (const ns::error::Error& err) {
      return err;
    } catch (const norv::Error& err) {
      return ns::error::Error(err);
    }
  }

 private:
  std::unique_ptr<ns::engine::EngineCore> engine_;
  EngineRunContext ctx_;
};

// One engine thread: its stop flag, the thread, and where the thread leaves its result.
struct EngineHandle {
  // done is stored after result, so whoever reads done as true also sees the finished result.
  struct Slot {
    std::atomic<bool> done{false};
    std::optional<ns::error::Error> result;
  };
  StopFlag stop;
  std::thread thread;
  std::shared_ptr<Slot> slot;

  bool ended() const { return slot->done.load(); }
};

// The thread captures its own copies of slot and stop, not the handle, so a handle may be moved
// into a map while the thread runs. It must be joined before it is destroyed, as destroying a
// joinable std::thread ends the process.
EngineHandle spawn(std::unique_ptr<EngineJob> job, const SupervisorDeps& deps) {
  EngineHandle h;
  h.stop = std::make_shared<std::atomic<bool>>(false);
  h.slot = std::make_shared<EngineHandle::Slot>();
  auto slot = h.slot;
  auto stop = h.stop;
  try {
    h.thread = std::thread([job = std::move(job), slot, stop]() mutable {
      slot->result = job->run(stop);
      // Destroyed before done is set, so that once ended() is true the job is already gone.
      job.reset();
      slot->done.store(true);
    });
  } catch (const std::system_error& e) {
    // A thread that cannot be started is not returned as an error: the hook gets the message, then
    // the process aborts.
    if (deps.no_thread) deps.no_thread(std::string("failed to spawn thread: ") + e.what());
    std::abort();
  }
  return h;
}

// Blocks until the thread ends. The result is moved out, so it is to be taken once per handle.
std::optional<ns::error::Error> join_engine_thread(EngineHandle& h) {
  if (h.thread.joinable()) h.thread.join();
  return std::move(h.slot->result);
}

// Raises the flag and waits. The engine's result is dropped, so this fits only where its error
// need not be reported.
void stop_and_join(EngineHandle& h) {
  h.stop->store(true);
  join_engine_thread(h);
}

// labels, epoch and epochs are what the engine was started with; decide compares them with the
// current listing and restarts the engine when one differs.
struct RunningSpace {
  Mounted mount;
  EngineHandle handle;
  std::map<json::Uuid, std::string> labels;
  uint32_t epoch = 0;
  std::vector<uint32_t> epochs;
};

std::string error_text(const std::exception& e) {
  if (auto* s = dynamic_cast<const ns::error::Error*>(&e)) return s->message();
  return e.what();
}

// The error that ends the run, as the command layer shows it.
norv::Error to_core(const ns::error::Error& e) { return e.to_core(); }

class Supervisor {
 public:
  Supervisor(SupervisorDeps& d) : d_(d) {}

  std::optional<norv::Error> run(std::unique_ptr<EngineJob> vault_engine, const ns::space::Relocations& first_report,
                                 const Mounts& first_mounts) {
    vault_ = spawn(std::move(vault_engine), d_);
    blocked_ = blocked_space_ids(first_report.relocations);
    mounts_ = first_mounts;
    // Said directly and recorded in announced_, so that a later change of the mounts does not
    // repeat the same text.
    for (const auto& [id, text] : mounts_.problems) {
      say(EventLevel::Warn, "Shared space " + json::uuid_text(id) + " is not synced: " + text);
      announced_[id] = text;
    }
    std::optional<norv::Error> result;
    try {
      result = loop();
    } catch (const norv::Error& e) {
      result = e;
    }
    // Space engines first, one after the other, then the vault's.
    for (auto& [id, rs] : running_) stop_and_join(rs.handle);
    running_.clear();
    // vault_ is still set when the loop ended for another reason than the vault engine's own end,
    // as on a stop request. The loop's error wins; without one, an error the vault engine returned
    // while stopping becomes the result.
    if (vault_) {
      vault_->stop->store(true);
      auto r = join_engine_thread(*vault_);
      vault_.reset();
      if (result) return result;
      if (r) return to_core(*r);
      return std::nullopt;
    }
    return result;
  }

 private:
  void say(EventLevel level, const std::string& message) {
    if (d_.vault_sink) d_.vault_sink(SyncEvent::make(level, message));
  }

  // Reports `text` for `id` unless it was the last thing reported for it.
  void announce(const json::Uuid& id, EventLevel level, const std::string& message, const std::string& text) {
    auto it = announced_.find(id);
    // Only the latest text is remembered for an id, so the sequence A, A, B, A is said three
    // times.
    if (it != announced_.end() && it->second == text) return;
    say(level, message);
    announced_[id] = text;
  }

  // The record leaves running_ before the wait, and the call returns only when the engine's thread
  // has ended. An id that is not running is ignored.
  void stop_space(const json::Uuid& id) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    EngineHandle h = std::move(it->second.handle);
    running_.erase(it);
    stop_and_join(h);
  }

  // Nothing while ticking goes on; else the end of the loop with its result.
  std::optional<std::optional<norv::Error>> tick() {
    // The two optional layers differ: an empty outer one goes on ticking, an outer one holding an
    // empty value ends the run cleanly, and one holding an error ends it with that error.
    if (d_.stop_requested && d_.stop_requested()) return std::optional<norv::Error>();
    // The vault engine's end ends the whole run, with or without an error; a space engine's end
    // does not.
    if (vault_ && vault_->ended()) {
      auto r = join_engine_thread(*vault_);
      vault_.reset();
      if (r) return std::optional<norv::Error>(to_core(*r));
      return std::optional<norv::Error>();
    }
    // Comes before decide, so that a space whose engine ended can be started again in the same
    // tick.
    reap();
    if (auto end = refresh_mounts()) return end;
    if (mounts_.mounted.empty()) return std::nullopt;
    refresh_spaces();
    // A copy: deciding for one space never changes the list being walked.
    std::vector<Mounted> mounted = mounts_.mounted;
    for (const auto& m : mounted) decide(m);
    return std::nullopt;
  }

  std::optional<norv::Error> loop() {
    for (;;) {
      if (auto end = tick()) return *end;
      pause();
    }
  }

  // A tick's work runs once a second, but a stop request is looked for every fifth of it, so
  // that `sync stop` ends an idle runner at once rather than up to a second later.
  void pause() {
    constexpr Millis kTick{1000}, kSlice{200};
    for (Millis slept{0}; slept < kTick; slept += kSlice) {
      d_.sleep(kSlice);
      if (d_.stop_requested && d_.stop_requested()) return;
    }
  }

  // The ids are collected first, since erasing inside the walk over running_ would invalidate its
  // iterator. An engine that ended without an error sets no waiting time.
  void reap() {
    std::vector<json::Uuid> ended;
    for (const auto& [id, rs] : running_)
      if (rs.handle.ended()) ended.push_back(id);
    for (const auto& id : ended) {
      auto it = running_.find(id);
      EngineHandle h = std::move(it->second.handle);
      running_.erase(it);
      auto r = join_engine_thread(h);
      if (!r) continue;
      // After a key rotation the listing at hand is out of date: clearing last_refresh_ makes the
      // next refresh_spaces fetch at once, and no wait is set. Another error keeps the space from
      // starting for 60 seconds.
      if (r->kind() == ns::error::Kind::KeyRotated) last_refresh_.reset();
      else retry_after_[id] = d_.now() + std::chrono::seconds(60);
    }
  }

  std::optional<std::optional<norv::Error>> refresh_mounts() {
    Mounts next;
    try {
      next = d_.read_mounts();
    } catch (const std::exception& e) {
      std::string text = error_text(e);
      if (mounts_error_ != text) {
        say(EventLevel::Warn, "Could not read the shared spaces list (" + text + "); keeping the last one");
        mounts_error_ = text;
      }
      return std::nullopt;
    }
    if (same_mounts(next, mounts_)) return std::nullopt;

    mounts_error_.reset();
    for (const auto& [id, text] : next.problems)
      announce(id, EventLevel::Warn, "Shared space " + json::uuid_text(id) + " is not synced: " + text, text);
    bool reopen = false;
    // The vault engine's scope is derived from the mounts, so when they change it is stopped here
    // and reopened below with a new scope. An error it returns ends the run. A change in mounted
    // or problems alone leaves it running.
    if (next.mounts != mounts_.mounts) {
      if (vault_) {
        vault_->stop->store(true);
        auto r = join_engine_thread(*vault_);
        vault_.reset();
        if (r) return std::optional<norv::Error>(to_core(*r));
      }
      reopen = true;
    }
    // A space is kept only under the same id and the same mount; one whose mount changed is
    // stopped here and left to decide to start anew.
    std::vector<json::Uuid> gone;
    for (const auto& [id, rs] : running_) {
      bool kept = std::any_of(next.mounted.begin(), next.mounted.end(), [&id = id, &rs = rs](const Mounted& m) {
        return m.entry.vault_id == id && m.mount == rs.mount.mount;
      });
      if (!kept) gone.push_back(id);
    }
    for (const auto& id : gone) stop_space(id);
    // Has to compare with the old mounts_, before it is replaced below. A newly mounted space may
    // be younger than the fetched list, so a fetch is forced instead of waiting out the minute.
    for (const auto& m : next.mounted) {
      bool known = std::any_of(mounts_.mounted.begin(), mounts_.mounted.end(),
                               [&](const Mounted& o) { return o.entry.vault_id == m.entry.vault_id; });
      if (!known) last_refresh_.reset();
    }
    mounts_ = std::move(next);
    if (!reopen) return std::nullopt;

    // Runs after the vault engine and the engines of removed or changed mounts have been joined,
    // so none of those is still at work during relocate_all.
    ns::space::Relocations report = d_.relocate_all(mounts_);
    blocked_ = blocked_space_ids(report.relocations);
    auto scope = d_.personal_scope(mounts_, report.held);
    if (!scope)
      return std::optional<norv::Error>(norv::Error::invalid(
          "sync",
          "this vault's root is a shared space, and the personal engine keeps only this account's settings: set "
          "NORV_ACCOUNT_ID (or NORV_ACCOUNT_TOKEN) so it knows whose"));
    try {
      vault_ = spawn(d_.reopen_vault(*scope), d_);
    } catch (const ns::error::Error& e) {
      return std::optional<norv::Error>(to_core(e));
    } catch (const norv::Error& e) {
      return std::optional<norv::Error>(e);
    }
    return std::nullopt;
  }

  // Fetches at most once in 60 seconds unless last_refresh_ was cleared. A failed fetch keeps the
  // previous list and still sets last_refresh_, so it too is tried again only after the wait.
  void refresh_spaces() {
    Instant now = d_.now();
    if (last_refresh_ && now - *last_refresh_ < std::chrono::seconds(60)) return;
    if (d_.fetch_spaces) {
      try {
        space_list_ = d_.fetch_spaces();
      } catch (const service::error::Error& e) {
        say(EventLevel::Warn, std::string("Could not refresh shared spaces (") + e.into_core("auth").what() + ")");
      } catch (const std::exception& e) {
        say(EventLevel::Warn, std::string("Could not refresh shared spaces (") + e.what() + ")");
      }
    }
    last_refresh_ = d_.now();
  }

  // The checks run in order: can the space be unlocked, is its engine already the right one, is a
  // wait still on, is it blocked; only then is an engine opened. A refusal returns, and a later
  // tick asks again.
  void decide(const Mounted& m) {
    const json::Uuid& id = m.entry.vault_id;
    const std::string& name = m.entry.name;
    UnlockVerdict v = space_unlock_blocker(d_.has_identity, bool(d_.fetch_spaces), space_list_, id);
    if (auto* why = std::get_if<std::string>(&v)) {
      // A running engine is stopped as well, for instance when a refreshed list no longer contains
      // the space.
      stop_space(id);
      announce(id, EventLevel::Warn, "“" + name + "” is not syncing: " + *why, *why);
      return;
    }
    // A copy: the list may be replaced while this space's engine runs.
    const SpaceListing listing = *std::get<const SpaceListing*>(v);
    std::vector<uint32_t> epochs = ns::engine::listing_epochs(listing);
    auto labels = ns::engine::member_labels(listing);
    if (auto it = running_.find(id); it != running_.end()) {
      const RunningSpace& rs = it->second;
      // A new epoch, a changed list of epochs or a changed member label restarts the engine, since
      // it was opened with the earlier listing.
      if (rs.epoch == listing.epoch && rs.epochs == epochs && rs.labels == labels) return;
      stop_space(id);
    }
    Instant now = d_.now();
    // Reached only when the space has no engine running, so the wait holds back a start and does
    // not stop anything.
    if (auto it = retry_after_.find(id); it != retry_after_.end() && now < it->second) return;
    // A space blocked at the last relocation is tried again here. While it stays blocked, or
    // relocate throws, the next try waits 60 seconds; otherwise the id leaves blocked_ and the
    // start goes on in this same call.
    if (auto b = std::find(blocked_.begin(), blocked_.end(), id); b != blocked_.end()) {
      std::optional<std::string> reason;
      try {
        Relocation r = d_.relocate(m);
        if (r.kind == Relocation::Kind::Blocked) reason = r.reason;
      } catch (const std::exception& e) {
        reason = error_text(e);
      }
      if (reason) {
        announce(id, EventLevel::Warn, "“" + name + "” is not syncing: " + *reason, *reason);
        retry_after_[id] = d_.now() + std::chrono::seconds(60);
        return;
      }
      blocked_.erase(b);
    }
    const std::string display = name.empty() ? listing.name : name;
    std::unique_ptr<EngineJob> job;
    try {
      job = d_.open_space(m, listing, display);
    } catch (const std::exception& e) {
      std::string text = error_text(e);
      announce(id, EventLevel::Error, "“" + display + "” could not start: " + text, text);
      retry_after_[id] = d_.now() + std::chrono::seconds(60);
      return;
    }
    // Forgetting the last text lets the same problem be reported again if it returns after a
    // successful start.
    announced_.erase(id);
    retry_after_.erase(id);
    say(EventLevel::Info, "Syncing shared space “" + display + "” at " +
                              (m.mount.path.empty() ? std::string("the vault root") : m.mount.path));
    RunningSpace rs{clone_space_record(m), spawn(std::move(job), d_), std::move(labels), listing.epoch, std::move(epochs)};
    // The id is not in running_ at this point: a running space has either returned above or been
    // stopped. Otherwise emplace would discard rs with its thread still joinable.
    running_.emplace(id, std::move(rs));
  }

  SupervisorDeps& d_;
  // Empty once the vault engine has been joined, be it at the end or while a changed scope is
  // prepared.
  std::optional<EngineHandle> vault_;
  std::unordered_map<json::Uuid, RunningSpace, uuid::Hash> running_;
  std::unordered_map<json::Uuid, Instant, uuid::Hash> retry_after_;
  std::unordered_map<json::Uuid, std::string, uuid::Hash> announced_;
  Mounts mounts_;
  std::optional<std::string> mounts_error_;
  std::vector<json::Uuid> blocked_;
  // Empty until a fetch succeeds, which is reported as waiting for the list; a list with no
  // entries instead means that the account is a member of no space.
  std::optional<std::vector<SpaceListing>> space_list_;
  std::optional<Instant> last_refresh_;
};

}  // namespace

// Building the job already attaches the wake counter, before a thread exists for it.
std::unique_ptr<EngineJob> engine_job(std::unique_ptr<ns::engine::EngineCore> engine, EngineRunContext ctx) {
  return std::make_unique<RealJob>(std::move(engine), std::move(ctx));
}

std::vector<json::Uuid> blocked_space_ids(const std::vector<std::pair<json::Uuid, Relocation>>& outcomes) {
  std::vector<json::Uuid> out;
  for (const auto& [id, r] : outcomes)
    if (r.kind == Relocation::Kind::Blocked) out.push_back(id);
  return out;
}

// Returns the reason a space cannot start, or a pointer into list that holds only while the list
// is neither changed nor replaced. Missing credentials are named before the list is looked at, so
// that their absence is not reported as waiting for it.
UnlockVerdict space_unlock_blocker(bool has_identity, bool has_account,
                                   const std::optional<std::vector<SpaceListing>>& list, const json::Uuid& id) {
  if (!has_identity)
    return std::string("this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked");
  if (!has_account) return std::string("no account token (NORV_ACCOUNT_TOKEN), so the space's keys cannot be fetched");
  if (!list) return std::string("waiting for the account's space list");
  auto it = std::find_if(list->begin(), list->end(), [&](const SpaceListing& l) { return l.id == id; });
  if (it == list->end()) return std::string("this account is not a member of it");
  // The space is listed, but its key is not there yet. The owner is named by display name, or by
  // e-mail address when the name is missing or only whitespace.
  if (!it->wrapped) {
    const auto& dn = it->owner.display_name;
    const std::string& who = dn && !text::trim_unicode_ws(*dn).empty() ? *dn : it->owner.email;
    return "waiting for " + who + " to finish sharing it (no key for this account yet)";
  }
  return &*it;
}

// Compares by position, so the same spaces in another order count as a change. The sizes are
// compared first, which keeps the index within both lists.
bool same_mounts(const Mounts& a, const Mounts& b) {
  if (a.mounts != b.mounts || a.problems != b.problems || a.mounted.size() != b.mounted.size()) return false;
  for (size_t i = 0; i < a.mounted.size(); ++i)
    if (!(a.mounted[i].entry == b.mounted[i].entry) || !(a.mounted[i].mount == b.mounted[i].mount)) return false;
  return true;
}

// Returns normally after a clean end; an error is thrown only after run has joined its engines.
void spaces_supervisor(SupervisorDeps& deps, std::unique_ptr<EngineJob> vault_engine,
                       const ns::space::Relocations& first_report, const Mounts& first_mounts) {
  Supervisor s(deps);
  if (auto err = s.run(std::move(vault_engine), first_report, first_mounts)) throw *err;
}

}  // namespace norv::sync::supervisor
