// The sync state of one scope: its file loaded, set aside or taken over, saved, and the in-memory
// operations the engine uses.
#include "sync/state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/error.hpp"
#include "core/json/array_of.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/own.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "core/write/read.hpp"
#include "sync/config.hpp"
#include "sync/error.hpp"

namespace norv::sync::state {

namespace fs = std::filesystem;
using json::Content;
using json::JsonReadError;

namespace {

std::mutex sink_mu;
DiagnosticSink sink;

void warn(std::string_view message, const std::vector<Field>& fields) {
  std::lock_guard lock(sink_mu);
  if (sink) sink(message, fields);
}

int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

error::Error core_io(const std::string& path, std::error_code ec) { return error::Error(norv::error::Error::io(path, ec)); }

// Reads the whole file in one read of its size; nullopt when it does not exist.
std::optional<std::string> read_file(const std::string& path) {
  norv::write::FileBytes r = norv::write::read_whole(path);
  if (!r.opened && r.err == ENOENT) return std::nullopt;
  if (r.err) throw error::Error(r.regular ? norv::error::Error::io_errno(path, r.err) : norv::write::read_failure(path, r));
  return std::move(r.bytes);
}

std::string file_of(const std::string& root, const std::optional<Uuid>& space) {
  return space ? (fs::path(space_dir(root, *space)) / "state.json").string() : state_path(root);
}

void set_aside(const std::string& path, const std::string& reason) {
  std::string kept = path.substr(0, path.size() - 4) + "json.broken-" + std::to_string(now_ms());
  warn("sync state kept aside", {{"path", path}, {"kept", kept}, {"reason", reason}});
  if (std::error_code ec = platform::fs::rename_path(path, kept)) throw core_io(path, ec);
}

}  // namespace

namespace testing {
std::function<std::optional<std::string>()> machine_id;
}

std::optional<std::string> machine_mark() {
  std::optional<std::string> id;
  if (testing::machine_id) {
    id = testing::machine_id();
  } else {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      std::optional<std::string> text;
      try {
        text = read_file(file);
      } catch (const std::exception&) {
        continue;
      }
      if (!text) continue;
      while (!text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\r')) text->pop_back();
      if (!text->empty()) {
        id = std::move(*text);
        break;
      }
    }
  }
  if (!id || id->empty()) return std::nullopt;
  return norv::write::hash_bytes("norv sync machine " + *id);
}

namespace {

std::optional<Uuid> salvage_device_id(const std::string& root) {
  try {
    auto text = read_file(state_path(root));
    if (!text) return std::nullopt;
    Content c = json::parse_content(*text);
    if (!c.is_object()) return std::nullopt;
    const Content *origin = nullptr, *device = nullptr, *machine = nullptr;
    for (const auto& [k, v] : c.members) {
      if (k == "origin") origin = &v;
      if (k == "device_id") device = &v;
      if (k == "machine") machine = &v;
    }
    if (!origin || !origin->is_string() || origin->s != root_text(root)) return std::nullopt;
    if (machine && machine->is_string())
      if (auto here = machine_mark(); here && *here != machine->s) return std::nullopt;
    if (!device || !device->is_string()) return std::nullopt;
    return parse_uuid(device->s);
  } catch (...) {
    return std::nullopt;
  }
}

template <class M, class F>
void keyed(json::PrettyWriter& w, const M& map, F f) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.begin_item();
    w.key(k);
    f(w, v);
  }
  w.end_object();
}

}  // namespace

void emit(std::string_view message, const std::vector<Field>& fields) { warn(message, fields); }

void set_diagnostic_sink(DiagnosticSink s) {
  std::lock_guard lock(sink_mu);
  sink = std::move(s);
}

std::string root_text(const std::string& root) {
  std::string out;
  size_t i = 0;
  while (i < root.size()) {
    unsigned char b = root[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len && i + len <= root.size() && text::valid_utf8(std::string_view(root).substr(i, len))) {
      out.append(root, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string state_path(const std::string& root) { return (fs::path(config::sync_dir(root)) / "state.json").string(); }

std::string space_dir(const std::string& root, const Uuid& space_id) {
  return (fs::path(config::sync_dir(root)) / "spaces" / json::uuid_text(space_id)).string();
}

bool exists(const std::string& root) {
  struct stat st;
  return platform::fs::status(state_path(root), st) == 0;
}

bool exists_under(const std::string& root, std::string_view vault_path) {
  fs::path p(root);
  size_t start = 0;
  while (start <= vault_path.size()) {
    size_t slash = vault_path.find('/', start);
    if (slash == std::string_view::npos) slash = vault_path.size();
    auto seg = vault_path.substr(start, slash - start);
    if (!seg.empty()) p /= std::string(seg);
    start = slash + 1;
  }
  struct stat st;
  return platform::fs::status(p, st) == 0;
}

std::string iso_of(int64_t unix_ns) {
  int64_t secs = unix_ns / 1000000000, ns = unix_ns % 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    --secs;
  }
  std::time_t t = std::time_t(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return "";
  char buf[40];
  if (std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec) <= 0)
    return "";
  std::string out = buf;
  if (ns) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", (long long)ns);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::string now_iso() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock::now().time_since_epoch()).count();
  return iso_of(ns);
}

// The paths member's value as the last save wrote it, and each entry's key, state and place in
// that text: a save with no path changed appends the text whole, one with a few changed formats
// only those and copies the rest.
struct State::SavedPaths {
  struct Entry {
    std::string key;
    PathState state;
    size_t from = 0;  // the entry's key and value, without the separator before it
    size_t len = 0;
  };
  std::string text;
  std::vector<Entry> entries;
  // The whole file's length at that save, so the next text is made in a buffer of its size.
  size_t file_size = 0;
  // The buffer of the last file text, kept for the next one: a fresh one of some megabytes costs
  // more to allocate and fault in than the text costs to copy.
  std::string spare;
};

namespace {

bool same_entries(const std::map<std::string, PathState>& paths, const State::SavedPaths& saved) {
  if (paths.size() != saved.entries.size()) return false;
  auto e = saved.entries.begin();
  for (const auto& [k, v] : paths) {
    if (e->key != k || !(e->state == v)) return false;
    ++e;
  }
  return true;
}

// The paths member's value, each state's text taken from `saved` when the state is the one it
// was written for, and `saved` brought up to date.
void paths_member(json::PrettyWriter& w, const std::map<std::string, PathState>& paths, State::SavedPaths* saved) {
  if (!saved) {
    keyed(w, paths, write::path_state);
    return;
  }
  if (!saved->text.empty() && same_entries(paths, *saved)) {
    w.raw_value(saved->text);
    return;
  }
  std::string& out = w.buffer();
  const size_t base = out.size();
  std::vector<State::SavedPaths::Entry> next;
  next.reserve(paths.size());
  auto at = saved->entries.begin();
  // A failure part way leaves records moved out: the next save formats every entry anew.
  struct Drop {
    State::SavedPaths* saved;
    ~Drop() {
      if (!saved) return;
      saved->entries.clear();
      saved->text.clear();
    }
  } drop{saved};
  w.begin_object();
  for (const auto& [k, v] : paths) {
    while (at != saved->entries.end() && at->key < k) ++at;
    w.begin_item();
    const size_t from = out.size();
    if (at != saved->entries.end() && at->key == k && at->state == v) {
      out.append(saved->text, at->from, at->len);
      w.raw_value("");
      // The old record is replaced by `next` below: its key and state move over, not copied.
      const size_t len = at->len;
      next.push_back(std::move(*at));
      next.back().from = from - base;
      next.back().len = len;
      ++at;
      continue;
    }
    w.key(k);
    write::path_state(w, v);
    next.push_back({k, v, from - base, out.size() - from});
  }
  w.end_object();
  saved->text.assign(out, base, std::string::npos);
  saved->entries = std::move(next);
  drop.saved = nullptr;
}

// A keyed member read from an object value: every entry through `one`.
template <class M, class F>
void read_keyed(M& map, const Content& v, F one) {
  if (!v.is_object()) throw JsonReadError("invalid type: " + json::describe(v) + ", expected a map");
  for (const auto& [k, e] : v.members) map[k] = one(e);
}

template <class X, class F>
void read_listed(std::vector<X>& xs, const Content& v, F one) {
  if (!v.is_array()) throw JsonReadError("invalid type: " + json::describe(v) + ", expected a sequence");
  for (const auto& e : v.items) xs.push_back(one(e));
}

// The paths member read straight from the text, for the usual shape; false sends the whole file
// to the buffered reading.
bool paths_direct(State& s, json::Reader& r) {
  if (r.peek() != '{') return false;
  r.begin_object();
  std::string path;
  while (r.next_key(path)) {
    auto p = read::path_state_direct(r);
    if (!p) return false;
    // A save lists paths in order, so each goes in at the end; a repeated key keeps its last state.
    s.paths.insert_or_assign(s.paths.end(), std::move(path), std::move(*p));
  }
  return true;
}

// One member of the state file: its name, whether a file must carry it, how its value is read,
// whether a save writes it (an optional one is left out while absent or empty; null: always) and
// how its value is written. The rows stand in the order a save writes them; both readers and
// the writer go by this table alone.
struct StateMember {
  std::string_view name;
  bool required;
  void (*read)(State&, const Content&);
  bool (*present)(const State&);
  void (*write)(json::PrettyWriter&, const State&, State::SavedPaths*);
  // Reads the value from the text itself, where the buffered tree would cost too much.
  bool (*read_direct)(State&, json::Reader&) = nullptr;
};

using W = json::PrettyWriter;
using Saved = State::SavedPaths;

const StateMember kMembers[] = {
    {"version", true, [](State& s, const Content& v) { s.version = read::u32(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.u64(s.version); }},
    {"device_id", true, [](State& s, const Content& v) { s.device_id = read::uuid(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.str(json::uuid_text(s.device_id)); }},
    {"origin", true, [](State& s, const Content& v) { s.origin = read::text(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.str(s.origin); }},
    {"machine", false, [](State& s, const Content& v) { s.machine = read::opt_text(v); },
     [](const State& s) { return s.machine.has_value(); },
     [](W& w, const State& s, Saved*) { w.str(*s.machine); }},
    {"last_seq", true, [](State& s, const Content& v) { s.last_seq = read::i64(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.i64(s.last_seq); }},
    {"rebound", true, [](State& s, const Content& v) { s.rebound = read::boolean(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.boolean(s.rebound); }},
    {"paths", true, [](State& s, const Content& v) { read_keyed(s.paths, v, read::path_state); }, nullptr,
     [](W& w, const State& s, Saved* saved) { paths_member(w, s.paths, saved); }, paths_direct},
    {"pending", false,
     [](State& s, const Content& v) {
       if (!v.is_null()) s.pending = read::pending(v);
     },
     [](const State& s) { return s.pending.has_value(); },
     [](W& w, const State& s, Saved*) { write::pending(w, *s.pending); }},
    {"push_block", false,
     [](State& s, const Content& v) {
       if (!v.is_null()) s.push_block = read::push_block(v);
     },
     [](const State& s) { return s.push_block.has_value(); },
     [](W& w, const State& s, Saved*) { write::push_block(w, *s.push_block); }},
    {"blocked", false, [](State& s, const Content& v) { read_keyed(s.blocked, v, read::blocked); },
     [](const State& s) { return !s.blocked.empty(); },
     [](W& w, const State& s, Saved*) { keyed(w, s.blocked, write::blocked); }},
    {"dropped", false, [](State& s, const Content& v) { read_keyed(s.dropped, v, read::dropped); },
     [](const State& s) { return !s.dropped.empty(); },
     [](W& w, const State& s, Saved*) { keyed(w, s.dropped, write::dropped); }},
    {"set_aside", false, [](State& s, const Content& v) { read_listed(s.set_aside_ops, v, read::aside_op); },
     [](const State& s) { return !s.set_aside_ops.empty(); },
     [](W& w, const State& s, Saved*) { json::array_of(w, s.set_aside_ops, write::aside_op); }},
    {"refused_names", false, [](State& s, const Content& v) { read_keyed(s.refused_names, v, read::text); },
     [](const State& s) { return !s.refused_names.empty(); },
     [](W& w, const State& s, Saved*) { keyed(w, s.refused_names, [](W& w, const std::string& why) { w.str(why); }); }},
    {"conflicts", false, [](State& s, const Content& v) { read_listed(s.conflicts, v, read::conflict); },
     [](const State& s) { return !s.conflicts.empty(); },
     [](W& w, const State& s, Saved*) { json::array_of(w, s.conflicts, write::conflict); }},
    {"resolved", false, [](State& s, const Content& v) { read_listed(s.resolved, v, read::resolved); },
     [](const State& s) { return !s.resolved.empty(); },
     [](W& w, const State& s, Saved*) { json::array_of(w, s.resolved, write::resolved); }},
    {"reserved", false, [](State& s, const Content& v) { s.reserved = read::reserved(v); },
     [](const State& s) { return !s.reserved.empty(); },
     [](W& w, const State& s, Saved*) {
       keyed(w, s.reserved, [](W& w, const Uuid& u) { w.str(json::uuid_text(u)); });
     }},
    {"storage_used", false, [](State& s, const Content& v) { s.storage_used = read::u64(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.u64(s.storage_used); }},
    {"storage_limit", false, [](State& s, const Content& v) { s.storage_limit = read::u64(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.u64(s.storage_limit); }},
    {"last_error", false, [](State& s, const Content& v) { s.last_error = read::opt_text(v); },
     [](const State& s) { return s.last_error.has_value(); },
     [](W& w, const State& s, Saved*) { w.str(*s.last_error); }},
    {"last_sync_at", false, [](State& s, const Content& v) { s.last_sync_at = read::opt_text(v); },
     [](const State& s) { return s.last_sync_at.has_value(); },
     [](W& w, const State& s, Saved*) { w.str(*s.last_sync_at); }},
    {"updated_at", true, [](State& s, const Content& v) { s.updated_at = read::text(v); }, nullptr,
     [](W& w, const State& s, Saved*) { w.str(s.updated_at); }},
    {"mount", false, [](State& s, const Content& v) { s.mount = read::opt_text(v); },
     [](const State& s) { return s.mount.has_value(); }, [](W& w, const State& s, Saved*) { w.str(*s.mount); }},
};
constexpr size_t kMemberCount = std::size(kMembers);

const std::vector<std::string_view>& member_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& m : kMembers) out.push_back(m.name);
    return out;
  }();
  return names;
}

const std::vector<size_t>& required_members() {
  static const std::vector<size_t> required = [] {
    std::vector<size_t> out;
    for (size_t i = 0; i < kMemberCount; ++i)
      if (kMembers[i].required) out.push_back(i);
    return out;
  }();
  return required;
}

std::string state_text(const State& s, State::SavedPaths* saved) {
  json::PrettyWriter w;
  if (saved) {
    w.buffer().swap(saved->spare);
    w.buffer().clear();
    w.buffer().reserve(saved->file_size + 4096);
  }
  w.begin_object();
  for (const auto& m : kMembers) {
    if (m.present && !m.present(s)) continue;
    w.field(m.name);
    m.write(w, s, saved);
  }
  w.end_object();
  if (saved) saved->file_size = w.buffer().size();
  return w.take();
}

}  // namespace

std::string to_json(const State& s) { return state_text(s, nullptr); }

std::vector<MemberName> file_members() {
  std::vector<MemberName> out;
  for (const auto& m : kMembers) out.push_back({m.name, m.required});
  return out;
}

namespace {

// The engine relies on one outcome per op; a commit that breaks that is planned again.
void drop_mismatched_pending(State& s) {
  if (s.pending && s.pending->outcomes.size() != s.pending->ops.size()) s.pending.reset();
}

// A file of the usual shape read straight from the text: the tree of some ten thousand path
// objects would cost more to allocate and free than the reading itself. None (or a JsonReadError)
// for anything else, syntax faults and refused values included; what it returns is what
// from_json_buffered returns for the same text.
std::optional<State> from_text(std::string_view text) {
  json::Reader r(text);
  if (r.peek() != '{') return std::nullopt;
  r.begin_object();
  State s;
  bool given[kMemberCount] = {};
  std::string key;
  const auto& names = member_names();
  while (r.next_key(key)) {
    auto at = std::find(names.begin(), names.end(), key);
    if (at == names.end()) {
      (void)r.read_content();  // skipped, but its syntax and nesting still count
      continue;
    }
    size_t i = size_t(at - names.begin());
    if (given[i]) return std::nullopt;
    given[i] = true;
    const StateMember& m = kMembers[i];
    if (!m.read_direct) m.read(s, r.read_content());
    else if (!m.read_direct(s, r)) return std::nullopt;
  }
  r.expect_end();
  for (size_t i : required_members())
    if (!given[i]) return std::nullopt;
  drop_mismatched_pending(s);
  return s;
}

}  // namespace

State from_json(std::string_view text) {
  try {
    if (auto s = from_text(text)) return std::move(*s);
  } catch (const std::exception&) {
    // Whatever stopped it, the buffered reading says what the file's fault is, in its order.
  }
  return from_json_buffered(text);
}

// The whole text as one buffered tree, then read member by member: its messages, and the order
// it finds faults in (every syntax fault before any refused value), are the file's.
State from_json_buffered(std::string_view text) {
  Content c = json::parse_content(text);
  State s;
  auto f = read::fields(c, "struct State", member_names(), [&](size_t i, const Content& v) { kMembers[i].read(s, v); });
  require_in(text, f, required_members());
  drop_mismatched_pending(s);
  return s;
}

State State::fresh(const std::string& root) {
  State s;
  s.device_id = new_uuid_v7();
  s.origin = root_text(root);
  s.machine = machine_mark();
  s.updated_at = now_iso();
  return s;
}

State State::load_space(const std::string& root, const std::optional<Uuid>& space_id) {
  State s = load_space_unindexed(root, space_id);
  s.reindex_ids();
  return s;
}

State State::load_space_unindexed(const std::string& root, const std::optional<Uuid>& space_id) {
  std::string path = file_of(root, space_id);
  auto text = read_file(path);
  if (text && !text::valid_utf8(*text))
    throw error::Error(norv::error::Error::io(path, std::string_view("the file is not valid UTF-8 text")));
  std::optional<State> loaded;
  if (text) {
    try {
      loaded = from_json(*text);
    } catch (const JsonReadError& e) {
      set_aside(path, std::string("unparseable: ") + e.what());
    }
    if (loaded && loaded->version != 1) {
      set_aside(path, "version " + std::to_string(loaded->version) + ", expected 1");
      loaded.reset();
    }
  }
  State s;
  if (loaded) {
    s = std::move(*loaded);
    std::string here = root_text(root);
    const std::optional<std::string> machine = machine_mark();
    const bool other_machine = s.machine && machine && *s.machine != *machine;
    if (s.origin != here || other_machine) {
      if (s.origin != here)
        warn("sync state came from a different vault path; treating this as a copied vault and taking a new device identity",
             {{"from", s.origin}, {"to", here}});
      else
        warn("sync state came from another machine; treating this as a copied vault and taking a new device identity",
             {{"path", here}});
      std::optional<Uuid> salvaged = space_id ? salvage_device_id(root) : std::nullopt;
      s.device_id = salvaged ? *salvaged : new_uuid_v7();
      s.origin = here;
      s.last_seq = 0;
      s.rebound = false;
      s.pending.reset();
      s.push_block.reset();
      s.last_error.reset();
    }
    // A state kept before machines were told apart takes this one's mark from now on.
    if (machine) s.machine = machine;
  } else {
    s = fresh(root);
    if (space_id)
      if (auto id = salvage_device_id(root)) s.device_id = *id;
  }
  s.space_id = space_id;
  return s;
}

void State::save(const std::string& root) {
  config::ensure_sync_dir(root);
  updated_at = now_iso();
  std::string path = state_path(root);
  if (space_id) {
    std::string dir = space_dir(root, *space_id);
    if (std::error_code ec = platform::fs::make_dirs(dir)) throw core_io(dir, ec);
    path = (fs::path(dir) / "state.json").string();
  }
  std::string text;
  try {
    // A copy of this state may hold the same record; it is never changed under another owner.
    if (!saved_paths || saved_paths.use_count() > 1) saved_paths = std::make_shared<SavedPaths>();
    text = state_text(*this, saved_paths.get());
  } catch (const json::WriteError& e) {
    throw error::Error::state_unreadable(path, e.what());
  }
  try {
    norv::vault::own::write_unhashed(path, text);
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
  saved_paths->spare = std::move(text);
}

void State::reindex_ids() {
  id_index.clear();
  id_index.reserve(paths.size());
  for (const auto& [k, p] : paths) id_index[p.path_id] = k;
}

void record_error_in(const std::string& root, const std::optional<Uuid>& space_id, std::string_view message) {
  State s = State::load_space(root, space_id);
  s.last_error = std::string(message);
  s.save(root);
}

std::optional<Uuid> State::path_id_for(const std::string& path) {
  if (auto it = paths.find(path); it != paths.end()) return it->second.path_id;
  if (auto it = reserved.find(path); it != reserved.end()) return it->second;
  if (!rebound) return std::nullopt;
  Uuid id = new_uuid_v7();
  reserved[path] = id;
  return id;
}

void State::upsert(PathState n) {
  const Uuid i = n.path_id;
  const std::string p = n.path;
  if (auto known = id_index.find(i); known != id_index.end()) {
    const std::string q = known->second;
    // Only the state that still carries this id is its history; a state another id took over
    // at `q` is not.
    if (auto old = paths.find(q); old != paths.end() && old->second.path_id == i) {
      std::vector<Cid> lin = old->second.lineage;
      const auto& ocid = old->second.cid;
      if (ocid && (!n.cid || *n.cid != *ocid) && std::find(lin.begin(), lin.end(), *ocid) == lin.end())
        lin.push_back(*ocid);
      if (n.cid) lin.erase(std::remove(lin.begin(), lin.end(), *n.cid), lin.end());
      if (lin.size() > kLineageMax) lin.erase(lin.begin(), lin.end() - kLineageMax);
      n.lineage = std::move(lin);
    }
    if (q != p)
      if (auto old = paths.find(q); old != paths.end() && old->second.path_id == i) paths.erase(old);
  }
  // The state this one replaces at `p` may carry another id: that id no longer names a path.
  if (auto displaced = paths.find(p); displaced != paths.end() && displaced->second.path_id != i) {
    auto d = id_index.find(displaced->second.path_id);
    if (d != id_index.end() && d->second == p) id_index.erase(d);
  }
  id_index[i] = p;
  paths[p] = std::move(n);
}

const PathState* State::by_id(const Uuid& id) const {
  auto it = id_index.find(id);
  if (it == id_index.end()) return nullptr;
  auto p = paths.find(it->second);
  if (p == paths.end() || p->second.path_id != id) return nullptr;
  return &p->second;
}

std::optional<PathState> State::forget_id(const Uuid& id) {
  auto it = id_index.find(id);
  if (it == id_index.end()) return std::nullopt;
  std::string path = it->second;
  id_index.erase(it);
  auto p = paths.find(path);
  if (p == paths.end() || p->second.path_id != id) return std::nullopt;
  PathState out = std::move(p->second);
  paths.erase(p);
  return out;
}

void State::note_conflict(ConflictRecord r) {
  for (const auto& c : conflicts)
    if (c.sidecar == r.sidecar) return;
  conflicts.push_back(std::move(r));
}

void State::note_resolved(ResolvedRecord r) {
  resolved.push_back(std::move(r));
  if (resolved.size() > kResolvedMax) resolved.erase(resolved.begin(), resolved.end() - kResolvedMax);
}

void State::prune_conflicts(const std::string& root) {
  std::erase_if(conflicts, [&](const ConflictRecord& r) { return !exists_under(root, r.sidecar); });
}

void State::prune_resolved(const std::string& root) {
  std::erase_if(resolved, [&](const ResolvedRecord& r) { return !exists_under(root, r.saved); });
}

}  // namespace norv::sync::state
