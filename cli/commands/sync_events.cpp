#include "cli/commands/sync_events.hpp"

#include <chrono>
#include <system_error>

#include "cli/output/print.hpp"
#include "cli/runtime/internal.hpp"
#include "core/text/terminal.hpp"
#include "core/text/unicode.hpp"
#include "sync/error.hpp"

namespace norv::cli::commands::sync {

namespace ns = ::norv::sync;
namespace st = ::norv::sync::engine::status;
using json::Value;

namespace {

std::string_view level_word(ns::EventLevel l) {
  switch (l) {
    case ns::EventLevel::Info: return "info";
    case ns::EventLevel::Warn: return "warn";
    default: return "error";
  }
}

Value conflict_value(const ns::state::ConflictRecord& r) {
  Value o = Value::object();
  o["at"] = r.at;
  if (r.author_name) o["author_name"] = *r.author_name;
  o["from_device"] = json::uuid_text(r.from_device);
  o["path"] = r.path;
  o["sidecar"] = r.sidecar;
  return o;
}

Value resolved_value(const ns::state::ResolvedRecord& r) {
  Value o = Value::object();
  o["at"] = r.at;
  if (r.author_name) o["author_name"] = *r.author_name;
  o["from_device"] = json::uuid_text(r.from_device);
  o["kept"] = r.kept == ns::state::Kept::Theirs ? "theirs" : "ours";
  o["path"] = r.path;
  o["saved"] = r.saved;
  return o;
}

Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value opt_uuid(const std::optional<json::Uuid>& u) { return u ? Value(json::uuid_text(*u)) : Value(nullptr); }

void activity_line(bool active) {
  output::write_stdout_exact(active ? "{\"active\":true,\"t\":\"activity\"}\n" : "{\"active\":false,\"t\":\"activity\"}\n");
}

}  // namespace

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

void print_sync_event(const EventSink& sink, ns::SyncEvent event) {
  std::string line;
  try {
    line = event_line(sink, event);
  } catch (const json::WriteError&) {
    // A JSON string must be UTF-8; the event still reaches the reader, its bad bytes replaced.
    event.message = text::lossy_utf8(event.message, text::Replace::EachByte);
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
  return [sink = std::move(sink)](const ns::SyncEvent& e) { print_sync_event(*sink, e); };
}

std::optional<ActivityReporter> activity_reporter(bool json_events) {
  if (!json_events) return std::nullopt;
  auto pushing = std::make_shared<std::atomic<uint64_t>>(0);
  return ActivityReporter([pushing](bool active) {
    if (active) {
      if (pushing->fetch_add(1) == 0) activity_line(true);
    } else if (pushing->fetch_sub(1) == 1) {
      activity_line(false);
    }
  });
}

Value status_line_value(const st::Status& s) {
  Value o = Value::object();
  Value blocked = Value::array();
  for (const auto& [path, b] : s.blocked) blocked.push_back(Value{{"at", b.at}, {"path", path}, {"size", b.size}});
  o["blocked"] = std::move(blocked);
  o["configured"] = s.configured;
  // Only while there are any, so that the line keeps its shape otherwise.
  if (!s.dropped.empty()) {
    Value dropped = Value::array();
    for (const auto& d : s.dropped) dropped.push_back(Value{{"at", d.at}, {"path", d.path}, {"reason", d.reason}});
    o["dropped"] = std::move(dropped);
  }
  if (!s.damaged.empty()) {
    Value damaged = Value::array();
    for (const auto& d : s.damaged) damaged.push_back(Value{{"path", d.path}, {"reason", d.reason}});
    o["damaged"] = std::move(damaged);
  }
  if (!s.unsent.empty()) {
    Value unsent = Value::array();
    for (const auto& [path, why] : s.unsent) unsent.push_back(Value{{"path", path}, {"reason", why}});
    o["unsent"] = std::move(unsent);
  }
  Value conflicts = Value::array();
  for (const auto& c : s.conflicts) conflicts.push_back(conflict_value(c));
  o["conflicts"] = std::move(conflicts);
  o["device_id"] = opt_uuid(s.device_id);
  o["device_name"] = s.device_name;
  o["last_error"] = opt_text(s.last_error);
  o["last_seq"] = s.last_seq;
  o["last_sync_at"] = opt_text(s.last_sync_at);
  o["pending_client_op_id"] = opt_uuid(s.pending_client_op_id);
  o["pending_ops"] = s.pending_ops;
  o["phase"] = std::string(st::phase_name(s.phase));
  if (s.push_block)
    o["push_block"] = Value{{"limit", s.push_block->limit},
                            {"reason", "quota"},
                            {"since", s.push_block->since},
                            {"used", s.push_block->used}};
  else
    o["push_block"] = nullptr;
  Value resolved = Value::array();
  for (const auto& r : s.resolved) resolved.push_back(resolved_value(r));
  o["resolved"] = std::move(resolved);
  if (s.runner)
    o["runner"] = Value{{"age_ms", s.runner->age_ms},
                        {"connected", s.runner->connected},
                        {"pid", s.runner->pid},
                        {"stale", s.runner->stale},
                        {"started_at", s.runner->started_at}};
  else
    o["runner"] = nullptr;
  o["server"] = opt_text(s.server);
  o["stop_requested"] = s.stop_requested;
  o["storage_limit"] = s.storage_limit;
  o["storage_used"] = s.storage_used;
  o["tracked"] = s.tracked;
  o["updated_at"] = s.updated_at;
  return o;
}

void write_status_record(json::PrettyWriter& w, const st::Status& s) {
  auto opt_uuid_field = [&](std::string_view k, const std::optional<json::Uuid>& u) {
    w.field(k);
    if (u) w.str(json::uuid_text(*u)); else w.null();
  };
  w.begin_object();
  w.field_str("phase", st::phase_name(s.phase));
  w.field_bool("configured", s.configured);
  opt_uuid_field("device_id", s.device_id);
  w.field_str("device_name", s.device_name);
  w.field_opt_str("server", s.server);
  w.field_i64("last_seq", s.last_seq);
  w.field_u64("tracked", s.tracked);
  w.field_u64("storage_used", s.storage_used);
  w.field_u64("storage_limit", s.storage_limit);
  w.field_u64("pending_ops", s.pending_ops);
  opt_uuid_field("pending_client_op_id", s.pending_client_op_id);
  w.field("push_block");
  if (s.push_block) {
    w.begin_object();
    w.field_str("reason", "quota");
    w.field_u64("used", s.push_block->used);
    w.field_u64("limit", s.push_block->limit);
    w.field_str("since", s.push_block->since);
    w.end_object();
  } else {
    w.null();
  }
  w.field("blocked");
  w.begin_array();
  for (const auto& [path, b] : s.blocked) {
    w.begin_item();
    w.begin_object();
    w.field_str("path", path);
    w.field_u64("size", b.size);
    w.field_str("at", b.at);
    w.end_object();
  }
  w.end_array();
  // Only while there are any, so that the record keeps its shape otherwise.
  if (!s.dropped.empty()) {
    w.field("dropped");
    w.begin_array();
    for (const auto& d : s.dropped) {
      w.begin_item();
      w.begin_object();
      w.field_str("path", d.path);
      w.field_str("reason", d.reason);
      w.field_str("at", d.at);
      w.end_object();
    }
    w.end_array();
  }
  auto path_list = [&](std::string_view key, const auto& items, auto path_of, auto reason_of) {
    if (items.empty()) return;
    w.field(key);
    w.begin_array();
    for (const auto& i : items) {
      w.begin_item();
      w.begin_object();
      w.field_str("path", path_of(i));
      w.field_str("reason", reason_of(i));
      w.end_object();
    }
    w.end_array();
  };
  // Each only while there are any, as above.
  path_list("damaged", s.damaged, [](const auto& d) { return d.path; }, [](const auto& d) { return d.reason; });
  path_list("unsent", s.unsent, [](const auto& u) { return u.first; }, [](const auto& u) { return u.second; });
  w.field("conflicts");
  w.begin_array();
  for (const auto& c : s.conflicts) {
    w.begin_item();
    w.begin_object();
    w.field_str("path", c.path);
    w.field_str("sidecar", c.sidecar);
    w.field_str("at", c.at);
    w.field_str("from_device", json::uuid_text(c.from_device));
    if (c.author_name) w.field_str("author_name", *c.author_name);
    w.end_object();
  }
  w.end_array();
  w.field("resolved");
  w.begin_array();
  for (const auto& r : s.resolved) {
    w.begin_item();
    w.begin_object();
    w.field_str("path", r.path);
    w.field_str("saved", r.saved);
    w.field_str("kept", r.kept == ns::state::Kept::Theirs ? "theirs" : "ours");
    w.field_str("at", r.at);
    w.field_str("from_device", json::uuid_text(r.from_device));
    if (r.author_name) w.field_str("author_name", *r.author_name);
    w.end_object();
  }
  w.end_array();
  w.field("runner");
  if (s.runner) {
    w.begin_object();
    w.field_u64("pid", s.runner->pid);
    w.field_i64("age_ms", s.runner->age_ms);
    w.field_bool("stale", s.runner->stale);
    w.field_str("started_at", s.runner->started_at);
    w.field_bool("connected", s.runner->connected);
    w.end_object();
  } else {
    w.null();
  }
  w.field_bool("stop_requested", s.stop_requested);
  w.field_opt_str("last_error", s.last_error);
  w.field_opt_str("last_sync_at", s.last_sync_at);
  w.field_str("updated_at", s.updated_at);
  w.end_object();
}

std::optional<std::string> StatusPasses::next() {
  std::string line, compare;
  try {
    Value v = status_line_value(st::offline_status(root_));
    line.reserve(128);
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
  last_ = std::move(compare);
  line += '\n';
  return line;
}

StatusStream::~StatusStream() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<StatusStream> spawn_status_stream(const std::string& root) {
  std::unique_ptr<StatusStream> s(new StatusStream());
  s->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    s->thread_ = std::thread([root, stop = s->stop_] {
      StatusPasses passes(root);
      for (;;) {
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
