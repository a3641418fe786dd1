#include "sync/records.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text/base64.hpp"

namespace norv::sync::state {

using json::Content;
using json::JsonReadError;
using T = Content::Type;

namespace {

[[noreturn]] void type_error(const Content& c, std::string_view expected) {
  throw JsonReadError("invalid type: " + json::describe(c) + ", expected " + std::string(expected));
}

std::vector<Cid> cid_list(const Content& c) {
  if (!c.is_array()) type_error(c, "a sequence");
  std::vector<Cid> out;
  out.reserve(c.items.size());
  for (const auto& e : c.items) out.push_back(read::cid(e));
  return out;
}

std::optional<Cid> opt_cid(const Content& c) {
  if (c.is_null()) return std::nullopt;
  return read::cid(c);
}

void cid_array(json::PrettyWriter& w, const std::vector<Cid>& ids) {
  w.begin_array();
  for (const auto& id : ids) {
    w.begin_item();
    w.str(id.to_hex());
  }
  w.end_array();
}

template <class X, class F>
void array_of(json::PrettyWriter& w, const std::vector<X>& xs, F f) {
  w.begin_array();
  for (const auto& x : xs) {
    w.begin_item();
    f(w, x);
  }
  w.end_array();
}

}  // namespace

json::JsonReadError at_end(std::string_view text, const json::JsonReadError& e) {
  if (e.has_position()) return e;
  size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return e;
  size_t line = 1, col = 1;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return json::JsonReadError(e.bare(), line, col);
}

void require_in(std::string_view text, const json::Fields& fields, const std::vector<size_t>& required) {
  try {
    fields.require(required);
  } catch (const json::JsonReadError& e) {
    throw at_end(text, e);
  }
}

std::vector<Cid> PathState::content_ids() const {
  if (cid) return {*cid};
  return chunks;
}

PathState Outcome::agreed_at(int64_t seq) const {
  PathState ps;
  ps.path = path;
  ps.path_id = path_id;
  ps.size = size;
  ps.mtime_ms = mtime_ms;
  ps.ctime_ms = ctime_ms;
  ps.cid = cid;
  ps.chunks = chunks;
  ps.hash = hash;
  ps.seq = seq;
  return ps;
}

bool PathState::forked_at(const std::optional<Cid>& prev) const {
  if (!prev || !cid || *prev == *cid) return false;
  return std::find(lineage.begin(), lineage.end(), *prev) != lineage.end();
}

bool PathState::never_held(const std::optional<Cid>& prev) const {
  return prev && cid && *prev != *cid && !forked_at(prev);
}

namespace read {

Uuid uuid(const Content& c) {
  if (!c.is_string()) type_error(c, "a UUID string");
  auto u = parse_uuid(c.s);
  if (!u) throw JsonReadError("invalid value: string " + json::quote(c.s) + ", expected a UUID");
  return *u;
}

Cid cid(const Content& c) {
  if (!c.is_string()) type_error(c, "a content id");
  try {
    return Cid::from_hex(c.s);
  } catch (const proto::ValueError& e) {
    throw JsonReadError(e.what());
  }
}

uint64_t u64(const Content& c) {
  if (c.type == T::U64) return c.u;
  if (c.type == T::I64) throw JsonReadError("invalid value: " + json::describe(c) + ", expected u64");
  type_error(c, "u64");
}

uint32_t u32(const Content& c) {
  if (c.type == T::U64 && c.u <= std::numeric_limits<uint32_t>::max()) return uint32_t(c.u);
  if (c.type == T::U64 || c.type == T::I64)
    throw JsonReadError("invalid value: " + json::describe(c) + ", expected u32");
  type_error(c, "u32");
}

int64_t i64(const Content& c) {
  if (c.type == T::I64) return c.i;
  if (c.type == T::U64) {
    if (c.u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(c.u);
    throw JsonReadError("invalid value: " + json::describe(c) + ", expected i64");
  }
  type_error(c, "i64");
}

bool boolean(const Content& c) {
  if (c.type != T::Bool) type_error(c, "a boolean");
  return c.b;
}

std::string text(const Content& c) {
  if (!c.is_string()) type_error(c, "a string");
  return c.s;
}

std::optional<std::string> opt_text(const Content& c) {
  if (c.is_null()) return std::nullopt;
  return text(c);
}

json::Fields fields(const Content& c, std::string_view expected, std::vector<std::string_view> names,
                    const std::function<void(size_t, const Content&)>& on) {
  if (!c.is_object()) type_error(c, expected);
  json::Fields f(std::move(names), json::Fields::Unknown::Skip);
  f.read(c, on);
  return f;
}

namespace {
// A path state's members, in the order both readers number them, and those it must have.
constexpr std::array<std::string_view, 10> kPathStateNames = {"path_id", "path",     "cid",      "chunks", "hash",
                                                               "size",    "mtime_ms", "ctime_ms", "seq",    "lineage"};
constexpr std::array<size_t, 7> kPathStateRequired = {0, 1, 4, 5, 6, 7, 8};

// One member of a path state from its buffered value, by its declared index.
void path_state_member(PathState& p, size_t i, const Content& v) {
  switch (i) {
    case 0: p.path_id = uuid(v); break;
    case 1: p.path = text(v); break;
    case 2: p.cid = opt_cid(v); break;
    case 3: p.chunks = cid_list(v); break;
    case 4: p.hash = text(v); break;
    case 5: p.size = u64(v); break;
    case 6: p.mtime_ms = i64(v); break;
    case 7: p.ctime_ms = i64(v); break;
    case 8: p.seq = i64(v); break;
    case 9: p.lineage = cid_list(v); break;
  }
}
}  // namespace

PathState path_state(const Content& c) {
  PathState p;
  auto m = fields(c, "struct PathState", {kPathStateNames.begin(), kPathStateNames.end()},
                  [&](size_t i, const Content& v) { path_state_member(p, i, v); });
  m.require({kPathStateRequired.begin(), kPathStateRequired.end()});
  return p;
}

std::optional<PathState> path_state_direct(json::Reader& r) {
  if (r.peek() != '{') return std::nullopt;
  r.begin_object();
  PathState p;
  bool given[10] = {};
  std::string key, digits;
  while (r.next_key(key)) {
    const auto at = std::find(kPathStateNames.begin(), kPathStateNames.end(), key);
    const int i = at == kPathStateNames.end() ? -1 : int(at - kPathStateNames.begin());
    if (i >= 0) {
      if (given[i]) return std::nullopt;
      given[i] = true;
    }
    const char next = r.peek();
    // The usual value of each member is taken as it stands; any other goes through the buffered
    // readers (an unknown member's too: its syntax and nesting count as in the tree).
    if (next == '"' && (i == 0 || i == 1 || i == 2 || i == 4)) {
      if (i == 1) {
        r.read_string(p.path);
      } else if (i == 4) {
        r.read_string(p.hash);
      } else {
        r.read_string(digits);
        if (i == 0) {
          auto u = parse_uuid(digits);
          if (!u) return std::nullopt;
          p.path_id = *u;
        } else {
          try {
            p.cid = Cid::from_hex(digits);
          } catch (const proto::ValueError&) {
            return std::nullopt;
          }
        }
      }
      continue;
    }
    if ((next == '-' || (next >= '0' && next <= '9')) && i >= 5 && i <= 8) {
      json::Number n = r.read_number();
      if (i == 5) {
        if (n.type != T::U64) return std::nullopt;
        p.size = n.u;
        continue;
      }
      int64_t v = 0;
      if (n.type == T::I64) v = n.i;
      else if (n.type == T::U64 && n.u <= uint64_t(std::numeric_limits<int64_t>::max())) v = int64_t(n.u);
      else return std::nullopt;
      (i == 6 ? p.mtime_ms : i == 7 ? p.ctime_ms : p.seq) = v;
      continue;
    }
    Content v = r.read_content();
    if (i >= 0) path_state_member(p, size_t(i), v);
  }
  for (size_t i : kPathStateRequired)
    if (!given[i]) return std::nullopt;
  return p;
}

Blocked blocked(const Content& c) {
  Blocked b;
  auto m = fields(c, "struct Blocked", {"size", "at"}, [&](size_t i, const Content& v) {
    if (i == 0) b.size = u64(v);
    else b.at = text(v);
  });
  m.require({0, 1});
  return b;
}

Dropped dropped(const Content& c) {
  Dropped d;
  auto m = fields(c, "struct Dropped", {"path", "reason", "at"}, [&](size_t i, const Content& v) {
    if (i == 0) d.path = text(v);
    else if (i == 1) d.reason = text(v);
    else d.at = text(v);
  });
  m.require({0, 1, 2});
  return d;
}

AsideOp aside_op(const Content& c) {
  AsideOp a;
  auto m = fields(c, "struct AsideOp", {"op", "author", "seq", "device_id", "path", "reason"},
                  [&](size_t i, const Content& v) {
                    switch (i) {
                      case 0: a.op = file_op(v); break;
                      case 1: a.author = opt_text(v); break;
                      case 2: a.seq = i64(v); break;
                      case 3: a.device_id = uuid(v); break;
                      case 4: a.path = opt_text(v); break;
                      case 5: a.reason = opt_text(v); break;
                    }
                  });
  m.require({0, 2, 3});
  return a;
}

ConflictRecord conflict(const Content& c) {
  ConflictRecord r;
  auto m = fields(c, "struct ConflictRecord", {"path", "sidecar", "at", "from_device", "author_name"},
                  [&](size_t i, const Content& v) {
                    switch (i) {
                      case 0: r.path = text(v); break;
                      case 1: r.sidecar = text(v); break;
                      case 2: r.at = text(v); break;
                      case 3: r.from_device = uuid(v); break;
                      case 4: r.author_name = opt_text(v); break;
                    }
                  });
  m.require({0, 1, 2, 3});
  return r;
}

ResolvedRecord resolved(const Content& c) {
  ResolvedRecord r;
  auto m = fields(c, "struct ResolvedRecord", {"path", "saved", "kept", "at", "from_device", "author_name"},
                  [&](size_t i, const Content& v) {
                    switch (i) {
                      case 0: r.path = text(v); break;
                      case 1: r.saved = text(v); break;
                      case 2: {
                        if (!v.is_string()) type_error(v, "enum Kept");
                        if (v.s == "ours") r.kept = Kept::Ours;
                        else if (v.s == "theirs") r.kept = Kept::Theirs;
                        else throw JsonReadError("unknown variant `" + v.s + "`, expected `ours` or `theirs`");
                        break;
                      }
                      case 3: r.at = text(v); break;
                      case 4: r.from_device = uuid(v); break;
                      case 5: r.author_name = opt_text(v); break;
                    }
                  });
  m.require({0, 1, 2, 3, 4});
  return r;
}

FileOp file_op(const Content& c) { return FileOp::read(c); }

BlobSource source(const Content& c) {
  BlobSource s;
  auto m = fields(c, "struct BlobSource", {"cid", "path", "start", "len"}, [&](size_t i, const Content& v) {
    switch (i) {
      case 0: s.cid = cid(v); break;
      case 1: s.path = text(v); break;
      case 2: s.start = u64(v); break;
      case 3: s.len = u64(v); break;
    }
  });
  m.require({0, 1, 2, 3});
  return s;
}

Outcome outcome(const Content& c) {
  Outcome o;
  auto m = fields(c, "struct Outcome",
                  {"path_id", "path", "cid", "chunks", "hash", "size", "mtime_ms", "ctime_ms", "deleted"},
                  [&](size_t i, const Content& v) {
                    switch (i) {
                      case 0: o.path_id = uuid(v); break;
                      case 1: o.path = text(v); break;
                      case 2: o.cid = opt_cid(v); break;
                      case 3: o.chunks = cid_list(v); break;
                      case 4: o.hash = text(v); break;
                      case 5: o.size = u64(v); break;
                      case 6: o.mtime_ms = i64(v); break;
                      case 7: o.ctime_ms = i64(v); break;
                      case 8: o.deleted = boolean(v); break;
                    }
                  });
  m.require({0, 1, 4, 5, 6, 7, 8});
  return o;
}

Pending pending(const Content& c) {
  Pending p;
  auto list = [](const Content& v, auto f) {
    if (!v.is_array()) type_error(v, "a sequence");
    std::vector<decltype(f(v))> out;
    out.reserve(v.items.size());
    for (const auto& e : v.items) out.push_back(f(e));
    return out;
  };
  auto m = fields(c, "struct Pending",
                  {"client_op_id", "base_seq", "ops", "sources", "outcomes", "fingerprint", "attempts", "accepted_seq",
                   "needs_replan"},
                  [&](size_t i, const Content& v) {
                    switch (i) {
                      case 0: p.client_op_id = uuid(v); break;
                      case 1: p.base_seq = i64(v); break;
                      case 2: p.ops = list(v, file_op); break;
                      case 3: p.sources = list(v, source); break;
                      case 4: p.outcomes = list(v, outcome); break;
                      case 5: p.fingerprint = text(v); break;
                      case 6: p.attempts = u32(v); break;
                      case 7: p.accepted_seq = v.is_null() ? std::nullopt : std::optional<int64_t>(i64(v)); break;
                      case 8: p.needs_replan = boolean(v); break;
                    }
                  });
  m.require({0, 1, 2, 3, 4, 5, 6});
  return p;
}

PushBlock push_block(const Content& c) {
  // The tag may stand anywhere, so it is looked for before the other members.
  const Content* reason = nullptr;
  auto tag = fields(c, "internally tagged enum PushBlock", {"reason"}, [&](size_t, const Content& v) { reason = &v; });
  tag.require({0});
  if (!reason->is_string()) type_error(*reason, "variant identifier");
  if (reason->s != "quota") throw JsonReadError("unknown variant `" + reason->s + "`, expected `quota`");
  PushBlock b;
  auto m = fields(c, "internally tagged enum PushBlock", {"used", "limit", "since"},
                  [&](size_t i, const Content& v) {
                    switch (i) {
                      case 0: b.used = u64(v); break;
                      case 1: b.limit = u64(v); break;
                      case 2: b.since = text(v); break;
                    }
                  });
  m.require({0, 1, 2});
  return b;
}

std::map<std::string, Uuid> reserved(const Content& c) {
  if (!c.is_object()) type_error(c, "a map");
  std::map<std::string, Uuid> out;
  for (const auto& [k, v] : c.members) out[k] = uuid(v);
  return out;
}

}  // namespace read

namespace write {

void path_state(json::PrettyWriter& w, const PathState& p) {
  w.begin_object();
  w.field_str("path_id", json::uuid_text(p.path_id));
  w.field_str("path", p.path);
  if (p.cid) w.field_str("cid", p.cid->to_hex());
  if (!p.chunks.empty()) {
    w.field("chunks");
    cid_array(w, p.chunks);
  }
  w.field_str("hash", p.hash);
  w.field_u64("size", p.size);
  w.field_i64("mtime_ms", p.mtime_ms);
  w.field_i64("ctime_ms", p.ctime_ms);
  w.field_i64("seq", p.seq);
  if (!p.lineage.empty()) {
    w.field("lineage");
    cid_array(w, p.lineage);
  }
  w.end_object();
}

void blocked(json::PrettyWriter& w, const Blocked& b) {
  w.begin_object();
  w.field_u64("size", b.size);
  w.field_str("at", b.at);
  w.end_object();
}

void dropped(json::PrettyWriter& w, const Dropped& d) {
  w.begin_object();
  w.field_str("path", d.path);
  w.field_str("reason", d.reason);
  w.field_str("at", d.at);
  w.end_object();
}

void aside_op(json::PrettyWriter& w, const AsideOp& a) {
  w.begin_object();
  w.field("op");
  file_op(w, a.op);
  if (a.author) w.field_str("author", *a.author);
  w.field_i64("seq", a.seq);
  w.field_str("device_id", json::uuid_text(a.device_id));
  if (a.path) w.field_str("path", *a.path);
  if (a.reason) w.field_str("reason", *a.reason);
  w.end_object();
}

void conflict(json::PrettyWriter& w, const ConflictRecord& r) {
  w.begin_object();
  w.field_str("path", r.path);
  w.field_str("sidecar", r.sidecar);
  w.field_str("at", r.at);
  w.field_str("from_device", json::uuid_text(r.from_device));
  if (r.author_name) w.field_str("author_name", *r.author_name);
  w.end_object();
}

void resolved(json::PrettyWriter& w, const ResolvedRecord& r) {
  w.begin_object();
  w.field_str("path", r.path);
  w.field_str("saved", r.saved);
  w.field_str("kept", r.kept == Kept::Ours ? "ours" : "theirs");
  w.field_str("at", r.at);
  w.field_str("from_device", json::uuid_text(r.from_device));
  if (r.author_name) w.field_str("author_name", *r.author_name);
  w.end_object();
}

void file_op(json::PrettyWriter& w, const FileOp& op) {
  w.begin_object();
  w.field_str("path_id", op.path_id.to_text());
  w.field_str("path_hash", Cid(op.path_hash).to_hex());
  w.field_str("enc_path", text::base64_encode(op.enc_path));
  w.field_str("kind", proto::frames::text_of(op.kind));
  if (op.cid) w.field_str("cid", op.cid->to_hex());
  if (!op.chunks.empty()) {
    w.field("chunks");
    cid_array(w, op.chunks);
  }
  if (op.prev_cid) w.field_str("prev_cid", op.prev_cid->to_hex());
  w.field_u64("size", op.size);
  w.field_i64("mtime_ms", op.mtime_ms);
  w.field_i64("ctime_ms", op.ctime_ms);
  if (op.epoch != 0) w.field_u64("epoch", op.epoch);
  w.end_object();
}

void source(json::PrettyWriter& w, const BlobSource& s) {
  w.begin_object();
  w.field_str("cid", s.cid.to_hex());
  w.field_str("path", s.path);
  w.field_u64("start", s.start);
  w.field_u64("len", s.len);
  w.end_object();
}

void outcome(json::PrettyWriter& w, const Outcome& o) {
  w.begin_object();
  w.field_str("path_id", json::uuid_text(o.path_id));
  w.field_str("path", o.path);
  if (o.cid) w.field_str("cid", o.cid->to_hex());
  if (!o.chunks.empty()) {
    w.field("chunks");
    cid_array(w, o.chunks);
  }
  w.field_str("hash", o.hash);
  w.field_u64("size", o.size);
  w.field_i64("mtime_ms", o.mtime_ms);
  w.field_i64("ctime_ms", o.ctime_ms);
  w.field_bool("deleted", o.deleted);
  w.end_object();
}

void pending(json::PrettyWriter& w, const Pending& p) {
  w.begin_object();
  w.field_str("client_op_id", json::uuid_text(p.client_op_id));
  w.field_i64("base_seq", p.base_seq);
  w.field("ops");
  array_of(w, p.ops, file_op);
  w.field("sources");
  array_of(w, p.sources, source);
  w.field("outcomes");
  array_of(w, p.outcomes, outcome);
  w.field_str("fingerprint", p.fingerprint);
  w.field_u64("attempts", p.attempts);
  if (p.accepted_seq) w.field_i64("accepted_seq", *p.accepted_seq);
  w.field_bool("needs_replan", p.needs_replan);
  w.end_object();
}

void push_block(json::PrettyWriter& w, const PushBlock& b) {
  w.begin_object();
  w.field_str("reason", "quota");
  w.field_u64("used", b.used);
  w.field_u64("limit", b.limit);
  w.field_str("since", b.since);
  w.end_object();
}

}  // namespace write

std::string to_text(const PathState& p) {
  json::PrettyWriter w;
  write::path_state(w, p);
  return w.take();
}

}  // namespace norv::sync::state
