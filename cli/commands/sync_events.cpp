// The lines a running sync prints: events, activity, and the status stream's thread with the JSON
// status record it writes.
#include "cli/commands/sync_events.hpp"

#include <chrono>
#include <system_error>

#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/json/array_of.hpp"
#include "core/json/read.hpp"
#include "core/text/terminal.hpp"
#include "core/text/unicode.hpp"
#include "sync/error.hpp"

namespace norv::cli::commands::sync {

namespace ns = ::norv::sync;
namespace st = ::norv::sync::engine::status;
using json::Value;

namespace {

// Info and Warn have words of their own. Whatever else the enum holds prints as "error", so a
// level added later reads as an error until it gets a case here.
std::string_view level_word(ns::EventLevel l) {
  switch (l) {
    case ns::EventLevel::Info: return "info";
    case ns::EventLevel::Warn: return "warn";
    default: return "error";
  }
}

// Both lines are fixed text with their members already sorted by name and the newline included, so
// no JSON writer is involved.
void activity_line(bool active) {
  output::write_stdout_exact(active ? "{\"active\":true,\"t\":\"activity\"}\n" : "{\"active\":false,\"t\":\"activity\"}\n");
}

}  // namespace

// The text form cleans the space name and the message separately. The JSON form is put together by
// hand, so the order of the appends is the order of the members: at, level, message, path, space,
// t. Keep a new member in its alphabetical place.
std::string event_line(const EventSink& sink, const ns::SyncEvent& event) {
  // A name in the message comes from a file or another device: it must not break the line.
  if (!sink.json)
    return sink.space ? "[" + text::terminal_line(sink.space->name) + "] " + text::terminal_line(event.message)
                      : text::terminal_line(event.message);
  std::string out = "{\"at\":";
  json::write_string(out, event.at);
  out += ",\"level\":";
  json::write_string(out, level_word(event.level));
  out += ",\"message\":";
  json::write_string(out, event.message);
  // A missing path or space is left out of the object, not written as null.
  if (event.path) {
    out += ",\"path\":";
    json::write_string(out, *event.path);
  }
  if (sink.space) {
    out += ",\"space\":{\"id\":\"" + json::uuid_text(sink.space->id) + "\",\"name\":";
    json::write_string(out, sink.space->name);
    out += "}";
  }
  out += ",\"t\":\"log\"}";
  return out;
}

// The event is taken by value because the retry below rewrites its message and path. The caller's
// event keeps its original bytes.
void print_sync_event(const EventSink& sink, ns::SyncEvent event) {
  std::string line;
  try {
    line = event_line(sink, event);
  } catch (const json::WriteError&) {
    // A JSON string must be UTF-8; the event still reaches the reader, its bad bytes replaced.
    event.message = text::lossy_utf8(event.message, text::Replace::EachByte);
    // The path goes through the same JSON string writer as the message, so it has to be repaired
    // before the second attempt as well.
    if (event.path) event.path = text::lossy_utf8(*event.path, text::Replace::EachByte);
    line = event_line(sink, event);
  }
  line += '\n';
  // Events are the user's to read: text lines lose their control characters, JSON stays exact.
  if (sink.json) output::write_stdout_exact(line);
  else if (sink.to_stderr) output::write_stderr(line);
  else output::write_stdout(line);
}

void discard_event(ns::SyncEvent) {}

std::function<void(const ns::SyncEvent&)> event_printer(std::shared_ptr<const EventSink> sink) {
  // The callback holds its own share of the sink, so it stays usable after the caller has let go
  // of its pointer.
  return [sink = std::move(sink)](const ns::SyncEvent& e) { print_sync_event(*sink, e); };
}

std::optional<ActivityReporter> activity_reporter(bool json_events) {
  if (!json_events) return std::nullopt;
  // A std::function is copied freely, and each copy copies its captures. The counter sits behind a
  // shared pointer so that all copies count the same engines.
  auto pushing = std::make_shared<std::atomic<uint64_t>>(0);
  return ActivityReporter([pushing](bool active) {
    if (active) {
      // fetch_add and fetch_sub return the value from before the change. With two engines, the
      // first true sees 0 and prints, the second sees 1 and is silent; the first false sees 2 and
      // is silent, the last sees 1 and prints. Every false needs an earlier true, because the
      // unsigned count would wrap below 0.
      if (pushing->fetch_add(1) == 0) activity_line(true);
    } else if (pushing->fetch_sub(1) == 1) {
      activity_line(false);
    }
  });
}

namespace {

using W = json::PrettyWriter;
using S = st::Status;

// A missing id is written as null, so the member itself stays in the record.
void opt_uuid(W& w, const std::optional<json::Uuid>& u) {
  if (u) w.str(json::uuid_text(*u));
  else w.null();
}

void path_and_reason(W& w, std::string_view path, std::string_view reason) {
  w.begin_object();
  w.field_str("path", path);
  w.field_str("reason", reason);
  w.end_object();
}

// One member of the status record: its name, whether this status carries it (some only while
// there is something to list, so that the record keeps its shape otherwise), and its value.
// The `--json` record lists the rows in this order; the stream's line is the same members sorted.
struct StatusMember {
  std::string_view name;
  bool (*shown)(const S&);  // null: always
  // Has to write exactly one JSON value, because write_status_record has already written the
  // member's name.
  void (*value)(W&, const S&);
};

// A new row appears in both the record and the stream's line, as the line is parsed from the
// record. The lambdas capture nothing, which is what lets them convert to the plain function
// pointers of StatusMember.
const StatusMember kStatusMembers[] = {
    {"phase", nullptr, [](W& w, const S& s) { w.str(st::phase_name(s.phase)); }},
    {"configured", nullptr, [](W& w, const S& s) { w.boolean(s.configured); }},
    {"device_id", nullptr, [](W& w, const S& s) { opt_uuid(w, s.device_id); }},
    {"device_name", nullptr, [](W& w, const S& s) { w.str(s.device_name); }},
    {"server", nullptr, [](W& w, const S& s) { w.opt_str(s.server); }},
    {"last_seq", nullptr, [](W& w, const S& s) { w.i64(s.state.last_seq); }},
    {"tracked", nullptr, [](W& w, const S& s) { w.u64(s.tracked); }},
    {"storage_used", nullptr, [](W& w, const S& s) { w.u64(s.state.storage_used); }},
    {"storage_limit", nullptr, [](W& w, const S& s) { w.u64(s.state.storage_limit); }},
    {"pending_ops", nullptr, [](W& w, const S& s) { w.u64(s.pending_ops); }},
    {"pending_client_op_id", nullptr, [](W& w, const S& s) { opt_uuid(w, s.pending_client_op_id); }},
    {"push_block", nullptr,
     [](W& w, const S& s) {
       if (s.state.push_block) ns::state::write::push_block(w, *s.state.push_block);
       else w.null();
     }},
    {"blocked", nullptr,
     [](W& w, const S& s) {
       // Each entry is a pair: the path is the key, and the size and time are in the mapped value.
       // This member is listed even with no entries, unlike "dropped", "damaged" and "unsent".
       json::array_of(w, s.state.blocked, [](W& w, const auto& b) {
         w.begin_object();
         w.field_str("path", b.first);
         w.field_u64("size", b.second.size);
         w.field_str("at", b.second.at);
         w.end_object();
       });
     }},
    {"dropped", [](const S& s) { return !s.dropped.empty(); },
     [](W& w, const S& s) {
       json::array_of(w, s.dropped, [](W& w, const ns::state::Dropped& d) {
         w.begin_object();
         w.field_str("path", d.path);
         w.field_str("reason", d.reason);
         w.field_str("at", d.at);
         w.end_object();
       });
     }},
    {"damaged", [](const S& s) { return !s.damaged.empty(); },
     [](W& w, const S& s) {
       json::array_of(w, s.damaged, [](W& w, const S::Damaged& d) { path_and_reason(w, d.path, d.reason); });
     }},
    {"unsent", [](const S& s) { return !s.state.refused_names.empty(); },
     [](W& w, const S& s) {
       json::array_of(w, s.state.refused_names, [](W& w, const auto& u) { path_and_reason(w, u.first, u.second); });
     }},
    {"conflicts", nullptr, [](W& w, const S& s) { json::array_of(w, s.state.conflicts, ns::state::write::conflict); }},
    {"resolved", nullptr, [](W& w, const S& s) { json::array_of(w, s.state.resolved, ns::state::write::resolved); }},
    {"runner", nullptr,
     [](W& w, const S& s) {
       if (!s.runner) {
         w.null();
         return;
       }
       w.begin_object();
       w.field_u64("pid", s.runner->pid);
       // StatusPasses::next looks this member up by the names "runner" and "age_ms". Rename it in
       // both places, or every beat of the lease prints a line.
       w.field_i64("age_ms", s.runner->age_ms);
       w.field_bool("stale", s.runner->stale);
       w.field_str("started_at", s.runner->started_at);
       w.field_bool("connected", s.runner->connected);
       w.end_object();
     }},
    {"stop_requested", nullptr, [](W& w, const S& s) { w.boolean(s.stop_requested); }},
    {"last_error", nullptr, [](W& w, const S& s) { w.opt_str(s.state.last_error); }},
    {"last_sync_at", nullptr, [](W& w, const S& s) { w.opt_str(s.state.last_sync_at); }},
    {"updated_at", nullptr, [](W& w, const S& s) { w.str(s.state.updated_at); }},
};

}  // namespace

void write_status_record(json::PrettyWriter& w, const st::Status& s) {
  w.begin_object();
  for (const auto& m : kStatusMembers) {
    if (m.shown && !m.shown(s)) continue;
    w.field(m.name);
    m.value(w, s);
  }
  w.end_object();
}

// The line is the record read back, so that the two never list different members or values.
Value status_line_value(const st::Status& s) {
  json::PrettyWriter w;
  write_status_record(w, s);
  return json::parse(w.buffer());
}

std::optional<std::string> StatusPasses::next() {
  std::string line, compare;
  try {
    Value v = status_line_value(st::offline_status(root_));
    line.reserve(128);
    // The line is written before the age is blanked, so the reader gets the real age while only
    // the comparison ignores it. If one pass finds age_ms 100 and the next 350 with all else
    // equal, both compare texts hold null there and the second pass prints nothing.
    json::write_compact(line, v);
    // The lease's age alone changes with every beat; it must not make a line of its own.
    if (auto r = v.find("runner"); r != v.end() && r->is_object() && r->contains("age_ms")) (*r)["age_ms"] = nullptr;
    compare.reserve(128);
    json::write_compact(compare, v);
  } catch (const ns::error::Error&) {
    return std::nullopt;
  } catch (const norv::error::Error&) {
    return std::nullopt;
  } catch (const json::WriteError&) {
    return std::nullopt;
  }
  if (compare == last_) return std::nullopt;
  // Reached only when a line is about to be returned. The failures above leave before it, so the
  // next good pass is compared with the last line handed out.
  last_ = std::move(compare);
  line += '\n';
  return line;
}

StatusStream::~StatusStream() {
  // The flag must be set before the join, or the thread would never leave its loop. The join can
  // last as long as one sleep of 250 ms plus the last pass. A stream whose thread never started is
  // not joinable and skips it.
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<StatusStream> spawn_status_stream(const std::string& root) {
  // The constructor is private and open to this friend function, which std::make_unique is not,
  // hence the plain new.
  std::unique_ptr<StatusStream> s(new StatusStream());
  s->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread gets its own copy of the root and a share of the flag, and holds no pointer to
    // the StatusStream.
    s->thread_ = std::thread([root, stop = s->stop_] {
      StatusPasses passes(root);
      for (;;) {
        // The flag is read before the pass, not after it. If it is set while a pass is running,
        // the loop goes round once more, so a status saved just before the stream was dropped is
        // still printed.
        bool last = stop->load();
        if (auto line = passes.next()) output::write_stdout_exact(*line);
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  } catch (const std::system_error& e) {
    runtime::internal_error(std::string("failed to spawn thread: ") + e.what());
  }
  return s;
}

}  // namespace norv::cli::commands::sync
