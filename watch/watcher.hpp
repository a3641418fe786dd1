// The file watcher: keeps the index in step with what other programs change in the vault while
// a long-running command is active. Settled changes that are not the vault's own writes are
// re-indexed, and the caller hears which vault paths were re-indexed or removed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/platform/events.hpp"
#include "watch/channel.hpp"
#include "watch/vault_port.hpp"

namespace norv::watch {

struct WatchEvent {
  std::string path;  // vault path
  bool removed;      // the path no longer exists and its rows were removed

  bool operator==(const WatchEvent&) const = default;
};

using OnChange = std::function<void(std::vector<WatchEvent>)>;

// What the watcher thread receives.
struct WatchMsg {
  enum class Kind { Events, Errors, Stop };
  Kind kind;
  std::vector<platform::events::Event> events;  // Events: one debounced batch, ascending time
  std::vector<std::string> errors;              // Errors: reported by the event source
};

using MsgSender = Channel<WatchMsg>::Sender;
using MsgReceiver = Channel<WatchMsg>::Receiver;
// The start message: nothing once the watch has started, else the error text.
using StartSender = std::promise<std::optional<std::string>>;

class Watcher {
 public:
  Watcher(Watcher&& o) noexcept : tx_(std::move(o.tx_)), thread_(std::move(o.thread_)), missed_(std::move(o.missed_)) {
    o.tx_.reset();
  }
  Watcher& operator=(Watcher&&) = delete;
  // Dropping a watcher that was never closed leaves the thread watching: close is the only stop.
  ~Watcher();

  // Stops the watcher and waits for its thread, unless called on that thread (from the
  // callback), where it returns at once and the thread ends after the current batch.
  static void close(Watcher watcher);

  // False once the event source told of changes it cannot see (the system's watch limit left
  // folders unwatched, or its queue overflowed): the index then needs re-reading to be right.
  bool sees_everything() const { return !missed_ || !missed_->load(std::memory_order_acquire); }

 private:
  friend std::variant<Watcher, std::string> watch(std::shared_ptr<VaultPort>, std::chrono::nanoseconds, OnChange);
  Watcher(MsgSender tx, std::thread thread, std::shared_ptr<std::atomic<bool>> missed)
      : tx_(std::move(tx)), thread_(std::move(thread)), missed_(std::move(missed)) {}
  std::optional<MsgSender> tx_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> missed_;
};

// Starts the watcher thread ("norv-watch") over the vault root and returns once the whole tree is
// watched, or returns the error text (no thread is left running then).
std::variant<Watcher, std::string> watch(std::shared_ptr<VaultPort> vault, std::chrono::nanoseconds debounce,
                                         OnChange on_change);

// The watcher thread's body: builds the debouncing layer, watches the root, reports on `start`,
// then handles batches until Stop or until no sender is left. `missed`, when given, is set as
// soon as the event source reports an error (before the start is reported, for the start's).
void run(std::shared_ptr<VaultPort> vault, std::chrono::nanoseconds debounce, MsgSender tx, MsgReceiver rx,
         StartSender start, OnChange on_change, std::shared_ptr<std::atomic<bool>> missed = nullptr);

// One debounced batch: the echo test and re-index per path, and the events to report.
std::vector<WatchEvent> handle_events(VaultPort& vault, const std::vector<platform::events::Event>& events);

}  // namespace norv::watch
