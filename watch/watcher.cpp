// The file watcher: settled events turned into reindexes and the paths reported back.
#include "watch/watcher.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "watch/debounce.hpp"
#include "watch/no_stale_create.hpp"

namespace norv::watch {

using platform::events::Event;
using platform::events::Kind;

namespace {

void handle_path(VaultPort& vault, const std::string& abs, std::vector<WatchEvent>& out) {
  if (!vault.is_indexable(abs)) return;
  std::string vp;
  try {
    vp = vault.normalize_path(abs);
  } catch (const Error&) {
    return;  // outside the root, above it, not UTF-8, or the root itself
  }
  // The file the vault path reads, which is not the event's own name when another name on disk
  // with the same normal form has the vault path's exact bytes.
  const std::string disk = vault::abs_path(vault.root(), vp);
  struct stat st;
  bool exists = platform::fs::status(disk, st) == 0;
  bool is_dir = exists && S_ISDIR(st.st_mode);

  if (!exists) {
    vault.forget_echo(vp);
  } else if (!is_dir) {
    std::optional<std::string> hash;
    try {
      hash = vault.hash_file(disk);
    } catch (const Error&) {
      // Unreadable now: let the re-index decide what the file is.
    }
    if (hash && vault.consume_echo(vp, *hash)) return;
  }

  ReindexReport report;
  try {
    report = vault.reindex_tree(vp);
  } catch (const Error&) {
    return;  // picked up by the next change of the path or the next full re-index
  }

  if (!is_dir) out.push_back(WatchEvent{vp, !exists});
  for (auto& p : report.reindexed)
    if (is_dir || p != vp) out.push_back(WatchEvent{std::move(p), false});
  for (auto& p : report.removed)
    if (is_dir || p != vp) out.push_back(WatchEvent{std::move(p), true});
}

// Events whose every path the vault never indexes are dropped as they arrive: the index's own
// database and journal under .norv change with every commit, and queueing, debouncing and then
// skipping each of their events would cost more than the edit's other work around them.
platform::events::SourceFactory only_indexable(std::shared_ptr<VaultPort> vault,
                                               platform::events::SourceFactory inner) {
  return [vault = std::move(vault), inner = std::move(inner)](platform::events::Handler h) {
    platform::events::Handler filtered;
    filtered.error = std::move(h.error);
    filtered.event = [vault, next = std::move(h.event)](Event e) {
      for (const auto& p : e.paths)
        if (vault->is_indexable(p)) {
          if (next) next(std::move(e));
          return;
        }
    };
    return inner(std::move(filtered));
  };
}

// Every error of the source marks the watch as missing changes, at once, on the source's own
// thread: the start's error is known before the start is reported.
platform::events::SourceFactory marking_misses(std::shared_ptr<std::atomic<bool>> missed,
                                               platform::events::SourceFactory inner) {
  if (!missed) return inner;
  return [missed = std::move(missed), inner = std::move(inner)](platform::events::Handler h) {
    h.error = [missed, next = std::move(h.error)](std::string e) {
      missed->store(true, std::memory_order_release);
      if (next) next(std::move(e));
    };
    return inner(std::move(h));
  };
}

}  // namespace

std::vector<WatchEvent> handle_events(VaultPort& vault, const std::vector<Event>& events) {
  std::vector<WatchEvent> out;
  for (const auto& e : events) {
    if (e.kind == Kind::Access && !e.close_write) continue;
    for (const auto& p : e.paths) handle_path(vault, p, out);
  }
  return out;
}

void run(std::shared_ptr<VaultPort> vault, std::chrono::nanoseconds debounce, MsgSender tx, MsgReceiver rx,
         StartSender start, OnChange on_change, std::shared_ptr<std::atomic<bool>> missed) {
  std::optional<MsgReceiver> receiver(std::move(rx));
  std::unique_ptr<Debouncer> debouncer;
  try {
    debouncer = std::make_unique<Debouncer>(
        debounce, marking_misses(missed, only_indexable(vault, NoStaleCreate::over(platform::events::make_inotify))),
        [tx](std::vector<Event> batch) {
          tx.send(WatchMsg{WatchMsg::Kind::Events, std::move(batch), {}});
        },
        [tx](std::vector<std::string> errors) {
          tx.send(WatchMsg{WatchMsg::Kind::Errors, {}, std::move(errors)});
        });
    debouncer->watch(vault->root());
  } catch (const std::exception& e) {
    debouncer.reset();
    start.set_value("cannot watch the vault: " + std::string(e.what()));
    return;
  }
  start.set_value(std::nullopt);

  while (auto msg = receiver->recv()) {
    if (msg->kind == WatchMsg::Kind::Stop) break;
    if (msg->kind == WatchMsg::Kind::Errors) continue;  // nothing to re-index from them
    auto out = handle_events(*vault, msg->events);
    if (!out.empty()) on_change(std::move(out));
  }
  receiver.reset();
  debouncer.reset();
  on_change = nullptr;
}

std::variant<Watcher, std::string> watch(std::shared_ptr<VaultPort> vault, std::chrono::nanoseconds debounce,
                                         OnChange on_change) {
  auto [tx, rx] = Channel<WatchMsg>::make();
  MsgSender handle_tx = tx;
  StartSender start;
  auto started = start.get_future();
  auto missed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([vault = std::move(vault), debounce, tx = std::move(tx), rx = std::move(rx),
                          start = std::move(start), on_change = std::move(on_change), missed]() mutable {
      platform::events::name_this_thread("norv-watch");
      try {
        run(std::move(vault), debounce, std::move(tx), std::move(rx), std::move(start), std::move(on_change),
            std::move(missed));
      } catch (...) {
        // The thread just ends; a caller still waiting for the start hears it exited early.
      }
    });
  } catch (const std::system_error& e) {
    return "cannot start the watcher thread: " + e.code().message();
  }

  std::optional<std::string> failed;
  try {
    failed = started.get();
  } catch (const std::future_error&) {
    thread.join();
    return std::string("the watcher thread exited before the watch started");
  }
  if (failed) {
    thread.join();
    return std::move(*failed);
  }
  return Watcher(std::move(handle_tx), std::move(thread), std::move(missed));
}

Watcher::~Watcher() {
  if (thread_.joinable()) thread_.detach();
}

void Watcher::close(Watcher watcher) {
  if (watcher.tx_) watcher.tx_->send(WatchMsg{WatchMsg::Kind::Stop, {}, {}});
  if (!watcher.thread_.joinable()) return;
  if (watcher.thread_.get_id() == std::this_thread::get_id()) {
    watcher.tx_.reset();
    watcher.thread_.detach();
    return;
  }
  watcher.thread_.join();
  watcher.tx_.reset();
}

}  // namespace norv::watch
