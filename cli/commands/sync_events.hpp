// What a running sync prints while it works: event lines (text, or compact JSON with
// --json-events), activity lines when the first engine starts pushing and the last one ends,
// and the status stream, a thread that prints the vault's status line whenever it changes.
// Engines report from their own threads; every line is one locked write followed by a flush.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "sync/engine/status.hpp"
#include "sync/event.hpp"

namespace norv::cli::commands::sync {

// The shared space an engine syncs, as its event lines name it.
struct SpaceLabel {
  json::Uuid id{};
  std::string name;
};

// How one engine's events are printed; shared by the command thread and that engine's thread.
struct EventSink {
  std::optional<SpaceLabel> space;  // none: the vault's own engine
  bool json = false;                // --json-events
  // --json without --json-events: standard output holds the command's one JSON document, so
  // the text lines go to standard error.
  bool to_stderr = false;
};

// The event line without its newline: the message ("[name] message" for a space), or the
// compact JSON object {"at","level","message","path"?,"space"?,"t":"log"}.
std::string event_line(const EventSink& sink, const ::norv::sync::SyncEvent& event);
// Prints the event line and flushes standard output (standard error for a sink that says so).
void print_sync_event(const EventSink& sink, ::norv::sync::SyncEvent event);
// For callers that must hand over an event callback but print nothing.
void discard_event(::norv::sync::SyncEvent event);
// The callback an engine is given: print_sync_event through a shared sink.
std::function<void(const ::norv::sync::SyncEvent&)> event_printer(std::shared_ptr<const EventSink> sink);

// With --json-events, the one callback every engine of a runner shares: true before a cycle
// pushes, false when that cycle ends. An activity line is printed when the number of pushing
// engines rises from 0 and when it falls back to 0. Without --json-events: none.
using ActivityReporter = std::function<void(bool active)>;
std::optional<ActivityReporter> activity_reporter(bool json_events);

// The status line: the record's members and values, sorted by name, with the lease's age in
// "runner"."age_ms".
json::Value status_line_value(const ::norv::sync::engine::status::Status& s);
// The `sync status` record in its own member order.
void write_status_record(json::PrettyWriter& w, const ::norv::sync::engine::status::Status& s);

// One pass of the status stream after another: the line to print (with its newline) when the
// status changed in anything but the lease's age, else none. A status that cannot be built or
// written gives none and leaves the last line as it was.
class StatusPasses {
 public:
  explicit StatusPasses(std::string root) : root_(std::move(root)) {}
  std::optional<std::string> next();

 private:
  std::string root_;
  std::string last_;
};

// The status stream of `sync start --json-events`. Dropping it sets the stop flag and waits for
// the thread, which makes one last pass before it ends.
class StatusStream {
 public:
  ~StatusStream();
  StatusStream(const StatusStream&) = delete;
  StatusStream& operator=(const StatusStream&) = delete;

 private:
  friend std::unique_ptr<StatusStream> spawn_status_stream(const std::string& root);
  StatusStream() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Starts the stream thread; a thread that cannot be made is an internal error.
std::unique_ptr<StatusStream> spawn_status_stream(const std::string& root);

}  // namespace norv::cli::commands::sync
