// The per-file records of a scope's sync state and the commit in flight, each read from JSON and
// written back through one table of its fields.
#include "sync/records.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/text/base64.hpp"

namespace norv::sync::state {

using json::Content;
using json::JsonReadError;
using T = Content::Type;

namespace {

// Turns parsed JSON into the sync state's records and writes them back. Most record types have a
// constant table of field rows; `read_record` and `write_fields` walk that table, so a field's
// name and its handling in both directions stand in one row. File operations are written by hand,
// and a push block adds its tag around its table. `path_state_direct` is a second way in that
// fills a path's record straight from the reader and gives up with an empty result on input it
// does not settle itself. Bad values surface as `JsonReadError`.
[[noreturn]] void type_error(const Content& c, std::string_view expected) {
  throw JsonReadError("invalid type: " + json::describe(c) + ", expected " + std::string(expected));
}

// The first bad entry throws, so a partly read list never reaches the record. Null is not a
// sequence and is refused, unlike in `opt_cid`.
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
  // Blank text has no character to point at, so the error goes back without a position.
  if (end == std::string_view::npos) return e;
  size_t line = 1, col = 1;
  // Stops short of `end` itself, so `col` is the one-based column of that character and not of the
  // place after it. Columns count bytes.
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

// A missing field has no place of its own in the text, so the error `require` throws is moved to
// the end of `text` before it goes on.
void require_in(std::string_view text, const json::Fields& fields, const std::vector<size_t>& required) {
  try {
    fields.require(required);
  } catch (const json::JsonReadError& e) {
    throw at_end(text, e);
  }
}

// A single `cid` wins over `chunks`. With neither set the result is an empty list.
std::vector<Cid> PathState::content_ids() const {
  if (cid) return {*cid};
  return chunks;
}

// Builds the path's record from this outcome and the given sequence number. `lineage` is not
// filled and `deleted` is not carried over, so a caller has to look at that flag itself.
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

// True when `prev` differs from the present `cid` but stands in `lineage`. With `cid` C and
// lineage A, B, a `prev` of B gives true, while C and an unrelated D give false. Without a `cid`,
// as when only `chunks` are set, the answer is false.
bool PathState::forked_at(const std::optional<Cid>& prev) const {
  if (!prev || !cid || *prev == *cid) return false;
  return std::find(lineage.begin(), lineage.end(), *prev) != lineage.end();
}

// The other half of `forked_at`: both ids are known and differ, and `prev` is not in `lineage`.
// When either id is missing, or they are equal, both methods return false, so one being false does
// not imply that the other is true.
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

// The hex parser's own `ValueError` is rethrown as `JsonReadError`, so that callers reading a
// record have one kind of error to catch for a malformed id.
Cid cid(const Content& c) {
  if (!c.is_string()) type_error(c, "a content id");
  try {
    return Cid::from_hex(c.s);
  } catch (const proto::ValueError& e) {
    throw JsonReadError(e.what());
  }
}

// An integer held as I64 is the right kind but refused as a value; anything that is not an integer
// is refused as a type. The two messages differ for that reason.
uint64_t u64(const Content& c) {
  if (c.type == T::U64) return c.u;
  if (c.type == T::I64) throw JsonReadError("invalid value: " + json::describe(c) + ", expected u64");
  // `type_error` does not return, which is why no value follows it here or in the readers below.
  type_error(c, "u64");
}

// The bound is checked before the cast, which would otherwise drop the high bits: 4294967295
// passes, 4294967296 is an invalid value and not a wrapped 0.
uint32_t u32(const Content& c) {
  if (c.type == T::U64 && c.u <= std::numeric_limits<uint32_t>::max()) return uint32_t(c.u);
  if (c.type == T::U64 || c.type == T::I64) throw JsonReadError("invalid value: " + json::describe(c) + ", expected u32");
  type_error(c, "u32");
}

int64_t i64(const Content& c) {
  if (c.type == T::I64) return c.i;
  if (c.type == T::U64) {
    // An unsigned value fits up to 9223372036854775807. One more would turn negative in the cast,
    // so it is refused first.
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

// Only null becomes absent; an empty string stays a present value.
std::optional<std::string> opt_text(const Content& c) {
  if (c.is_null()) return std::nullopt;
  return text(c);
}

// Hands each known member to `on` with its index in `names`, and skips unknown ones. The returned
// `Fields` knows which members were seen, so the caller still has to call `require` for a missing
// one to be noticed.
json::Fields fields(const Content& c, std::string_view expected, std::vector<std::string_view> names,
                    const std::function<void(size_t, const Content&)>& on) {
  if (!c.is_object()) type_error(c, expected);
  json::Fields f(std::move(names), json::Fields::Unknown::Skip);
  f.read(c, on);
  return f;
}

namespace {

using W = json::PrettyWriter;

// One field of a record: its name, whether a record must carry it, how its value is read,
// whether it is written (an optional one is left out while absent or empty; null: always) and
// how its value is written. A record's fields stand in the order its writer writes them, which
// is also the order the first missing one is looked for in.
template <class R>
struct FieldRow {
  std::string_view name;
  bool required;
  // Plain function pointers let a row be a compile-time constant, so a lambda placed in a row must
  // not capture anything.
  void (*read)(R&, const Content&);
  bool (*present)(const R&);
  void (*write)(W&, const R&);
};

// Names are collected in table order, so the index that `fields` reports is also the row's index.
// Required fields are checked after the whole object is read, which means a bad value is reported
// ahead of a missing field.
template <class R, size_t N>
R read_record(const Content& c, std::string_view expected, const FieldRow<R> (&table)[N]) {
  std::vector<std::string_view> names;
  std::vector<size_t> required;
  names.reserve(N);
  for (size_t i = 0; i < N; ++i) {
    names.push_back(table[i].name);
    if (table[i].required) required.push_back(i);
  }
  // An optional field that does not appear keeps the value this default construction gave it.
  R r;
  auto m = fields(c, expected, std::move(names), [&](size_t i, const Content& v) { table[i].read(r, v); });
  m.require(required);
  return r;
}

// The fields of `r` into the object the writer has open.
template <class R, size_t N>
void write_fields(W& w, const R& r, const FieldRow<R> (&table)[N]) {
  for (const auto& f : table) {
    // Must come before the name is written: once the name is out, the writer needs a value to
    // follow it.
    if (f.present && !f.present(r)) continue;
    w.field(f.name);
    f.write(w, r);
  }
}

// Opening and closing the object is kept apart from `write_fields` so that `write::push_block` can
// put its tag into the same object.
template <class R, size_t N>
void write_record(W& w, const R& r, const FieldRow<R> (&table)[N]) {
  w.begin_object();
  write_fields(w, r, table);
  w.end_object();
}

template <class M>
struct MemberOf;
// Matches a pointer to a member and takes the record type out of it, so a row needs only the
// member: `&Blocked::size` yields `Blocked`.
template <class R, class V>
struct MemberOf<V R::*> {
  using Record = R;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;

// Fields of the usual kinds, by the member that holds them.
template <auto M>
constexpr FieldRow<RecordOf<M>> text_field(std::string_view name) {
  using R = RecordOf<M>;
  // `M` is a template argument and not a variable, so the lambdas can use it without a capture and
  // still convert to function pointers.
  return {name, true, [](R& r, const Content& v) { r.*M = text(v); }, nullptr, [](W& w, const R& r) { w.str(r.*M); }};
}

// Left out while absent; null reads as absent.
template <auto M>
constexpr FieldRow<RecordOf<M>> opt_text_field(std::string_view name) {
  using R = RecordOf<M>;
  // The writer dereferences the optional without a check, relying on `write_fields` to have asked
  // `present` first. The same holds for the optional content id below.
  return {name, false, [](R& r, const Content& v) { r.*M = opt_text(v); },
          [](const R& r) { return (r.*M).has_value(); }, [](W& w, const R& r) { w.str(*(r.*M)); }};
}

template <auto M>
constexpr FieldRow<RecordOf<M>> uuid_field(std::string_view name) {
  using R = RecordOf<M>;
  return {name, true, [](R& r, const Content& v) { r.*M = uuid(v); }, nullptr,
          [](W& w, const R& r) { w.str(json::uuid_text(r.*M)); }};
}

template <auto M>
constexpr FieldRow<RecordOf<M>> u64_field(std::string_view name) {
  using R = RecordOf<M>;
  return {name, true, [](R& r, const Content& v) { r.*M = u64(v); }, nullptr, [](W& w, const R& r) { w.u64(r.*M); }};
}

template <auto M>
constexpr FieldRow<RecordOf<M>> i64_field(std::string_view name) {
  using R = RecordOf<M>;
  return {name, true, [](R& r, const Content& v) { r.*M = i64(v); }, nullptr, [](W& w, const R& r) { w.i64(r.*M); }};
}

template <auto M>
constexpr FieldRow<RecordOf<M>> bool_field(std::string_view name, bool required = true) {
  using R = RecordOf<M>;
  // With `required` false a missing field leaves the member's default, but the field is still
  // written each time because `present` is null.
  return {name, required, [](R& r, const Content& v) { r.*M = boolean(v); }, nullptr,
          [](W& w, const R& r) { w.boolean(r.*M); }};
}

template <auto M>
constexpr FieldRow<RecordOf<M>> cid_field(std::string_view name) {
  using R = RecordOf<M>;
  return {name, true, [](R& r, const Content& v) { r.*M = cid(v); }, nullptr,
          [](W& w, const R& r) { w.str((r.*M).to_hex()); }};
}

// Left out while absent; null reads as absent.
template <auto M>
constexpr FieldRow<RecordOf<M>> opt_cid_field(std::string_view name) {
  using R = RecordOf<M>;
  return {name, false, [](R& r, const Content& v) { r.*M = opt_cid(v); }, [](const R& r) { return (r.*M).has_value(); },
          [](W& w, const R& r) { w.str((r.*M)->to_hex()); }};
}

// Left out while empty.
template <auto M>
constexpr FieldRow<RecordOf<M>> cid_list_field(std::string_view name) {
  using R = RecordOf<M>;
  // An empty array and a missing field read the same, and writing the record back leaves the field
  // out in both cases.
  return {name, false, [](R& r, const Content& v) { r.*M = cid_list(v); }, [](const R& r) { return !(r.*M).empty(); },
          [](W& w, const R& r) { cid_array(w, r.*M); }};
}

// `one` reads a single element and throws on a bad one. The list is built apart and assigned by
// the caller when complete.
template <class X>
std::vector<X> list_of(const Content& v, X (*one)(const Content&)) {
  if (!v.is_array()) type_error(v, "a sequence");
  std::vector<X> out;
  out.reserve(v.items.size());
  for (const auto& e : v.items) out.push_back(one(e));
  return out;
}

// The order here is both the order of the written text and the numbering that `path_state_direct`
// uses for its shortcuts. Moving a row means changing those numbers too. Places 3 and 9, the two
// id lists, have no shortcut and are read through their rows.
constexpr FieldRow<PathState> kPathState[] = {
    uuid_field<&PathState::path_id>("path_id"),  text_field<&PathState::path>("path"),
    opt_cid_field<&PathState::cid>("cid"),       cid_list_field<&PathState::chunks>("chunks"),
    text_field<&PathState::hash>("hash"),        u64_field<&PathState::size>("size"),
    i64_field<&PathState::mtime_ms>("mtime_ms"), i64_field<&PathState::ctime_ms>("ctime_ms"),
    i64_field<&PathState::seq>("seq"),           cid_list_field<&PathState::lineage>("lineage"),
};
constexpr size_t kPathStateFields = std::size(kPathState);
// The direct reader takes the usual value of these by their place.
static_assert(kPathState[0].name == "path_id" && kPathState[1].name == "path" && kPathState[2].name == "cid" &&
              kPathState[4].name == "hash" && kPathState[5].name == "size" && kPathState[6].name == "mtime_ms" &&
              kPathState[7].name == "ctime_ms" && kPathState[8].name == "seq");

constexpr FieldRow<Blocked> kBlocked[] = {u64_field<&Blocked::size>("size"), text_field<&Blocked::at>("at")};

constexpr FieldRow<Dropped> kDropped[] = {text_field<&Dropped::path>("path"), text_field<&Dropped::reason>("reason"),
                                          text_field<&Dropped::at>("at")};

constexpr FieldRow<AsideOp> kAsideOp[] = {
    {"op", true, [](AsideOp& a, const Content& v) { a.op = file_op(v); }, nullptr,
     [](W& w, const AsideOp& a) { write::file_op(w, a.op); }},
    opt_text_field<&AsideOp::author>("author"),
    i64_field<&AsideOp::seq>("seq"),
    uuid_field<&AsideOp::device_id>("device_id"),
    opt_text_field<&AsideOp::path>("path"),
    opt_text_field<&AsideOp::reason>("reason"),
};

constexpr FieldRow<ConflictRecord> kConflict[] = {
    text_field<&ConflictRecord::path>("path"), text_field<&ConflictRecord::sidecar>("sidecar"),
    text_field<&ConflictRecord::at>("at"), uuid_field<&ConflictRecord::from_device>("from_device"),
    opt_text_field<&ConflictRecord::author_name>("author_name")};

constexpr FieldRow<ResolvedRecord> kResolved[] = {
    text_field<&ResolvedRecord::path>("path"),
    text_field<&ResolvedRecord::saved>("saved"),
    {"kept", true,
     [](ResolvedRecord& r, const Content& v) {
       // Only the two exact spellings are accepted, so a new `Kept` value needs a branch here and
       // in the writer, which puts out `theirs` for whatever is not `Ours`.
       if (!v.is_string()) type_error(v, "enum Kept");
       if (v.s == "ours") r.kept = Kept::Ours;
       else if (v.s == "theirs") r.kept = Kept::Theirs;
       else throw JsonReadError("unknown variant `" + v.s + "`, expected `ours` or `theirs`");
     },
     nullptr, [](W& w, const ResolvedRecord& r) { w.str(r.kept == Kept::Ours ? "ours" : "theirs"); }},
    text_field<&ResolvedRecord::at>("at"),
    uuid_field<&ResolvedRecord::from_device>("from_device"),
    opt_text_field<&ResolvedRecord::author_name>("author_name"),
};

constexpr FieldRow<BlobSource> kSource[] = {cid_field<&BlobSource::cid>("cid"), text_field<&BlobSource::path>("path"),
                                            u64_field<&BlobSource::start>("start"), u64_field<&BlobSource::len>("len")};

// The first eight fields are the ones `agreed_at` copies into a `PathState`; a field added to both
// records has to be added there as well.
constexpr FieldRow<Outcome> kOutcome[] = {
    uuid_field<&Outcome::path_id>("path_id"),  text_field<&Outcome::path>("path"),
    opt_cid_field<&Outcome::cid>("cid"),       cid_list_field<&Outcome::chunks>("chunks"),
    text_field<&Outcome::hash>("hash"),        u64_field<&Outcome::size>("size"),
    i64_field<&Outcome::mtime_ms>("mtime_ms"), i64_field<&Outcome::ctime_ms>("ctime_ms"),
    bool_field<&Outcome::deleted>("deleted"),
};

// The three lists are required and written even when empty, unlike the content id lists, which are
// left out. `accepted_seq` may be missing or null, and both read as not set.
constexpr FieldRow<Pending> kPending[] = {
    uuid_field<&Pending::client_op_id>("client_op_id"),
    i64_field<&Pending::base_seq>("base_seq"),
    {"ops", true, [](Pending& p, const Content& v) { p.ops = list_of(v, file_op); }, nullptr,
     [](W& w, const Pending& p) { array_of(w, p.ops, write::file_op); }},
    {"sources", true, [](Pending& p, const Content& v) { p.sources = list_of(v, source); }, nullptr,
     [](W& w, const Pending& p) { array_of(w, p.sources, write::source); }},
    {"outcomes", true, [](Pending& p, const Content& v) { p.outcomes = list_of(v, outcome); }, nullptr,
     [](W& w, const Pending& p) { array_of(w, p.outcomes, write::outcome); }},
    text_field<&Pending::fingerprint>("fingerprint"),
    {"attempts", true, [](Pending& p, const Content& v) { p.attempts = u32(v); }, nullptr,
     [](W& w, const Pending& p) { w.u64(p.attempts); }},
    {"accepted_seq", false,
     [](Pending& p, const Content& v) { p.accepted_seq = v.is_null() ? std::nullopt : std::optional<int64_t>(i64(v)); },
     [](const Pending& p) { return p.accepted_seq.has_value(); },
     [](W& w, const Pending& p) { w.i64(*p.accepted_seq); }},
    // Written always, though a record of an earlier version may lack it.
    bool_field<&Pending::needs_replan>("needs_replan", false),
};

// The members beside the tag.
constexpr FieldRow<PushBlock> kPushBlock[] = {
    u64_field<&PushBlock::used>("used"), u64_field<&PushBlock::limit>("limit"), text_field<&PushBlock::since>("since")};

}  // namespace

PathState path_state(const Content& c) { return read_record(c, "struct PathState", kPathState); }

// Returns nothing when the value is not an object, a known member is repeated, a shortcut value
// does not fit or a required member is missing. By then the reader has usually moved on, so
// another attempt must start from the value's beginning. Syntax errors and bad values in the
// buffered branch throw instead.
std::optional<PathState> path_state_direct(json::Reader& r) {
  if (r.peek() != '{') return std::nullopt;
  r.begin_object();
  PathState p;
  bool given[kPathStateFields] = {};
  std::string key, digits;
  while (r.next_key(key)) {
    // Stays -1 for an unknown member, whose value must still be consumed before the next key can
    // be read.
    int i = -1;
    for (size_t f = 0; f < kPathStateFields && i < 0; ++f)
      if (kPathState[f].name == key) i = int(f);
    if (i >= 0) {
      // Only known members are tracked in `given`, so a repeated unknown one does not end the
      // direct reading.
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
        // Both id kinds are read into one reused buffer and then parsed. A malformed id ends the
        // direct reading with an empty result, where `uuid` and `cid` would throw.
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
    // Places 5 to 8 are `size`, `mtime_ms`, `ctime_ms` and `seq`. A value that does not start like
    // a number falls through to the buffered branch, where the row's reader refuses it by type.
    if ((next == '-' || (next >= '0' && next <= '9')) && i >= 5 && i <= 8) {
      json::Number n = r.read_number();
      if (i == 5) {
        // `size` takes only an unsigned integer, so -1 gives an empty result here and not an
        // exception.
        if (n.type != T::U64) return std::nullopt;
        p.size = n.u;
        continue;
      }
      int64_t v = 0;
      // Keeps the same range as `i64`: a signed value is taken as it is, an unsigned one only up
      // to the signed maximum, and a fraction is turned away.
      if (n.type == T::I64) v = n.i;
      else if (n.type == T::U64 && n.u <= uint64_t(std::numeric_limits<int64_t>::max())) v = int64_t(n.u);
      else return std::nullopt;
      (i == 6 ? p.mtime_ms : i == 7 ? p.ctime_ms : p.seq) = v;
      continue;
    }
    // Null ids, the two id lists and unknown members arrive here. The value is read whole even
    // when `i` is -1, and is then dropped.
    Content v = r.read_content();
    if (i >= 0) kPathState[i].read(p, v);
  }
  // `cid`, `chunks` and `lineage` are not required, so a record without them passes.
  for (size_t f = 0; f < kPathStateFields; ++f)
    if (kPathState[f].required && !given[f]) return std::nullopt;
  return p;
}

Blocked blocked(const Content& c) { return read_record(c, "struct Blocked", kBlocked); }

Dropped dropped(const Content& c) { return read_record(c, "struct Dropped", kDropped); }

AsideOp aside_op(const Content& c) { return read_record(c, "struct AsideOp", kAsideOp); }

ConflictRecord conflict(const Content& c) { return read_record(c, "struct ConflictRecord", kConflict); }

ResolvedRecord resolved(const Content& c) { return read_record(c, "struct ResolvedRecord", kResolved); }

FileOp file_op(const Content& c) { return FileOp::read(c); }

BlobSource source(const Content& c) { return read_record(c, "struct BlobSource", kSource); }

Outcome outcome(const Content& c) { return read_record(c, "struct Outcome", kOutcome); }

Pending pending(const Content& c) { return read_record(c, "struct Pending", kPending); }

// Goes over the object twice: once for the tag alone, then for the other members, where the tag
// counts as unknown and is skipped.
PushBlock push_block(const Content& c) {
  // The tag may stand anywhere, so it is looked for before the other members.
  const Content* reason = nullptr;
  auto tag = fields(c, "internally tagged enum PushBlock", {"reason"}, [&](size_t, const Content& v) { reason = &v; });
  // Must precede the use of `reason`, which is still null when the object has no such member;
  // `require` throws in that case.
  tag.require({0});
  if (!reason->is_string()) type_error(*reason, "variant identifier");
  if (reason->s != "quota") throw JsonReadError("unknown variant `" + reason->s + "`, expected `quota`");
  return read_record(c, "internally tagged enum PushBlock", kPushBlock);
}

std::map<std::string, Uuid> reserved(const Content& c) {
  if (!c.is_object()) type_error(c, "a map");
  std::map<std::string, Uuid> out;
  // A path that occurs twice keeps the later id, since assignment overwrites.
  for (const auto& [k, v] : c.members) out[k] = uuid(v);
  return out;
}

}  // namespace read

namespace write {

void path_state(json::PrettyWriter& w, const PathState& p) { write_record(w, p, read::kPathState); }

void blocked(json::PrettyWriter& w, const Blocked& b) { write_record(w, b, read::kBlocked); }

void dropped(json::PrettyWriter& w, const Dropped& d) { write_record(w, d, read::kDropped); }

void aside_op(json::PrettyWriter& w, const AsideOp& a) { write_record(w, a, read::kAsideOp); }

void conflict(json::PrettyWriter& w, const ConflictRecord& r) { write_record(w, r, read::kConflict); }

void resolved(json::PrettyWriter& w, const ResolvedRecord& r) { write_record(w, r, read::kResolved); }

// Has no table, so these names and the forms of the values must be kept in step with
// `FileOp::read` by hand. The ids, the chunk list and the epoch are optional in the output; the
// remaining fields are written each time.
void file_op(json::PrettyWriter& w, const FileOp& op) {
  w.begin_object();
  w.field_str("path_id", op.path_id.to_text());
  w.field_str("path_hash", Cid(op.path_hash).to_hex());
  // The encrypted path is raw bytes, which a JSON string cannot carry as they are, hence base64.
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
  // Zero is left out, so a missing `epoch` stands for zero in the written form.
  if (op.epoch != 0) w.field_u64("epoch", op.epoch);
  w.end_object();
}

void source(json::PrettyWriter& w, const BlobSource& s) { write_record(w, s, read::kSource); }

void outcome(json::PrettyWriter& w, const Outcome& o) { write_record(w, o, read::kOutcome); }

void pending(json::PrettyWriter& w, const Pending& p) { write_record(w, p, read::kPending); }

// The tag is written first, though `read::push_block` accepts it in any place. `quota` is the one
// variant that reader knows, so both sides have to change together.
void push_block(json::PrettyWriter& w, const PushBlock& b) {
  w.begin_object();
  w.field_str("reason", "quota");
  write_fields(w, b, read::kPushBlock);
  w.end_object();
}

}  // namespace write

std::string to_text(const PathState& p) {
  json::PrettyWriter w;
  write::path_state(w, p);
  return w.take();
}

}  // namespace norv::sync::state
