// The per-file records of a scope's sync state and the commit in flight, each read from JSON and
// written back through one table of its fields.
#include "sync/state_records.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace norv::sync::state {

using json::Content;
using json::JsonReadError;
using T = Content::Type;

namespace {

// Turns parsed JSON values into the sync state's records and writes the records back. A constexpr
// table for a record names each member, the codec that reads and writes it, and whether it is
// required; read_record walks the table for reading, and the writers hand the same table to the
// json layer, so both sides agree on names and order. The scalar readers refuse a wrong kind of
// value with a JsonReadError, and the codecs call them. path_state_direct is a second route for
// PathState: it fills the record straight from the reader and gives up where the buffered route
// has to decide.
[[noreturn]] void type_error(const Content& c, std::string_view expected) {
  throw JsonReadError("invalid type: " + json::describe(c) + ", expected " + std::string(expected));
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

// A missing member shows only once the whole object has been read, when the failure has no place
// of its own, so it is caught here and given one by at_end before it goes on.
void require_in(std::string_view text, const json::Fields& fields, const std::vector<size_t>& required) {
  try {
    fields.require(required);
  } catch (const json::JsonReadError& e) {
    throw at_end(text, e);
  }
}

// A whole-content id wins over the chunk list: with both set, the chunks are not returned. With
// neither, the result is empty.
std::vector<Cid> PathState::content_ids() const {
  if (cid) return {*cid};
  return chunks;
}

// Copies the members that the two records share and adds seq. lineage stays empty, so a caller
// that wants earlier versions remembered has to fill it; deleted has no counterpart in PathState
// and is dropped.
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

// Needs both ids, so a change without prev or a state without cid is no fork. With cid C and
// lineage {A, B}, prev B gives true; prev C gives false, as the change was made from the agreed
// version; an unknown D gives false too.
bool PathState::forked_at(const std::optional<Cid>& prev) const {
  if (!prev || !cid || *prev == *cid) return false;
  return std::find(lineage.begin(), lineage.end(), *prev) != lineage.end();
}

// Splits the differing ids with forked_at: for cid C and lineage {A, B}, D gives true here, while
// A, B and C give false. Without prev or cid both functions answer false, so a false here does not
// prove that the version was held.
bool PathState::never_held(const std::optional<Cid>& prev) const {
  return prev && cid && *prev != *cid && !forked_at(prev);
}

namespace read {

// A value of another kind is an invalid type; a string that parse_uuid cannot read is an invalid
// value, quoted in the message.
Uuid uuid(const Content& c) {
  if (!c.is_string()) type_error(c, "a UUID string");
  auto u = parse_uuid(c.s);
  if (!u) throw JsonReadError("invalid value: string " + json::quote(c.s) + ", expected a UUID");
  return *u;
}

// from_hex reports bad text with the protocol's own ValueError; it is rethrown as JsonReadError so
// that callers have one error type to catch for a bad record.
Cid cid(const Content& c) {
  if (!c.is_string()) type_error(c, "a content id");
  try {
    return Cid::from_hex(c.s);
  } catch (const proto::ValueError& e) {
    throw JsonReadError(e.what());
  }
}

// An integer held as I64 is a number, but not one this type takes, so it gets "invalid value"; any
// other kind gets "invalid type". type_error does not return, which is why no return follows it.
uint64_t u64(const Content& c) {
  if (c.type == T::U64) return c.u;
  if (c.type == T::I64) throw JsonReadError("invalid value: " + json::describe(c) + ", expected u64");
  type_error(c, "u64");
}

// The bound is checked before the narrowing cast: 4294967295 is taken, while 4294967296 is refused
// as an invalid value instead of wrapping to 0.
uint32_t u32(const Content& c) {
  if (c.type == T::U64 && c.u <= std::numeric_limits<uint32_t>::max()) return uint32_t(c.u);
  if (c.type == T::U64 || c.type == T::I64) throw JsonReadError("invalid value: " + json::describe(c) + ", expected u32");
  type_error(c, "u32");
}

// Takes both integer kinds, because a value may arrive as U64 although the member is signed. The
// limit is cast to uint64_t to keep the comparison unsigned: 9223372036854775807 passes and one
// more is refused, where the cast would have made it negative.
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

// Only a null becomes an empty optional; an empty string stays a present value.
std::optional<std::string> opt_text(const Content& c) {
  if (c.is_null()) return std::nullopt;
  return text(c);
}

// The kind is checked first so that the message can name the expected record. The Fields object is
// returned because which members were seen is known only after the read; the caller can then call
// require on it with the places of the names it needs.
json::Fields fields(const Content& c, std::string_view expected, std::vector<std::string_view> names,
                    const std::function<void(size_t, const Content&)>& on) {
  if (!c.is_object()) type_error(c, expected);
  json::Fields f(std::move(names), json::Fields::Unknown::Skip);
  f.read(c, on);
  return f;
}

namespace {

using json::Field;
using json::Need;

// How one value of a state record is read (with the state file's messages) and written.
namespace codec {
// A codec is a pair of static functions: read takes the parsed value and throws on a wrong one,
// write emits it at the writer's position. The codecs for optional members add present, which
// tells whether there is anything to write.
struct Text {
  static std::string read(const Content& v) { return text(v); }
  template <class W>
  static void write(W& w, const std::string& s) { w.str(s); }
};
// Left out while absent; null reads as absent.
struct OptText {
  static std::optional<std::string> read(const Content& v) { return opt_text(v); }
  static bool present(const std::optional<std::string>& s) { return s.has_value(); }
  // Dereferences without a check, so it may run only after present has returned true.
  template <class W>
  static void write(W& w, const std::optional<std::string>& s) { w.str(*s); }
};
struct Id {
  static Uuid read(const Content& v) { return uuid(v); }
  template <class W>
  static void write(W& w, const Uuid& u) { w.str(json::uuid_text(u)); }
};
struct U64 {
  static uint64_t read(const Content& v) { return u64(v); }
  template <class W>
  static void write(W& w, uint64_t n) { w.u64(n); }
};
struct U32 {
  static uint32_t read(const Content& v) { return u32(v); }
  // Widened for writing; the 32-bit range is enforced on the way in, by u32.
  template <class W>
  static void write(W& w, uint32_t n) { w.u64(n); }
};
struct I64 {
  static int64_t read(const Content& v) { return i64(v); }
  template <class W>
  static void write(W& w, int64_t n) { w.i64(n); }
};
// Left out while absent; null reads as absent.
struct OptI64 {
  static std::optional<int64_t> read(const Content& v) {
    return v.is_null() ? std::nullopt : std::optional<int64_t>(i64(v));
  }
  static bool present(const std::optional<int64_t>& n) { return n.has_value(); }
  template <class W>
  static void write(W& w, const std::optional<int64_t>& n) { w.i64(*n); }
};
struct Flag {
  static bool read(const Content& v) { return boolean(v); }
  template <class W>
  static void write(W& w, bool b) { w.boolean(b); }
};
struct ContentId {
  static Cid read(const Content& v) { return cid(v); }
  template <class W>
  static void write(W& w, const Cid& c) { w.str(c.to_hex()); }
};
// Left out while absent; null reads as absent.
struct OptCid {
  static std::optional<Cid> read(const Content& v) {
    if (v.is_null()) return std::nullopt;
    return cid(v);
  }
  static bool present(const std::optional<Cid>& c) { return c.has_value(); }
  template <class W>
  static void write(W& w, const std::optional<Cid>& c) { w.str(c->to_hex()); }
};
// Each element read and written by C; where the field is optional, left out while empty.
template <class C>
struct List {
  using V = decltype(C::read(std::declval<const Content&>()));
  // One bad element throws and refuses the whole list. Order and duplicates are kept as they
  // stand.
  static std::vector<V> read(const Content& v) {
    if (!v.is_array()) type_error(v, "a sequence");
    std::vector<V> out;
    out.reserve(v.items.size());
    for (const auto& e : v.items) out.push_back(C::read(e));
    return out;
  }
  // Matters for the members made with field_if: chunks and lineage are left out when empty, while
  // the three lists of Pending are plain required fields.
  static bool present(const std::vector<V>& xs) { return !xs.empty(); }
  template <class W>
  static void write(W& w, const std::vector<V>& xs) {
    json::write_array(w, xs, [](W& w, const V& x) { C::write(w, x); });
  }
};
struct KeptSide {
  // Matches the two lower-case names exactly, so "Ours" is refused as an unknown variant. write
  // must keep to the same two names.
  static Kept read(const Content& v) {
    if (!v.is_string()) type_error(v, "enum Kept");
    if (v.s == "ours") return Kept::Ours;
    if (v.s == "theirs") return Kept::Theirs;
    throw JsonReadError("unknown variant `" + v.s + "`, expected `ours` or `theirs`");
  }
  template <class W>
  static void write(W& w, Kept k) { w.str(k == Kept::Ours ? "ours" : "theirs"); }
};
// The protocol's own record, by its own table.
struct Op {
  static FileOp read(const Content& v) { return file_op(v); }
  // Uses the table from proto::frames, so a change to the protocol's form of a file operation also
  // changes how the pending commit and the ops set aside are stored.
  template <class W>
  static void write(W& w, const FileOp& op) { json::write_object(w, op, proto::frames::file_op_fields()); }
};
}  // namespace codec

// r starts from the record's default member values, so an optional member that is absent keeps its
// default: accepted_seq stays empty and needs_replan false. The object check comes first to put
// the record's own name in the message.
template <class R, size_t N>
R read_record(const Content& c, std::string_view expected, const Field<R> (&table)[N]) {
  if (!c.is_object()) type_error(c, expected);
  R r;
  json::read_object(r, table, c);
  return r;
}

// Fields of the usual kinds, by the member that holds them.
template <auto M>
constexpr Field<json::RecordOf<M>> text_field(std::string_view name) {
  return json::field<M, codec::Text>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> opt_text_field(std::string_view name) {
  return json::field_if<M, codec::OptText>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> uuid_field(std::string_view name) {
  return json::field<M, codec::Id>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> u64_field(std::string_view name) {
  return json::field<M, codec::U64>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> i64_field(std::string_view name) {
  return json::field<M, codec::I64>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> bool_field(std::string_view name, Need need = Need::Required) {
  return json::field<M, codec::Flag>(name, need);
}
template <auto M>
constexpr Field<json::RecordOf<M>> cid_field(std::string_view name) {
  return json::field<M, codec::ContentId>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> opt_cid_field(std::string_view name) {
  return json::field_if<M, codec::OptCid>(name);
}
template <auto M>
constexpr Field<json::RecordOf<M>> cid_list_field(std::string_view name) {
  return json::field_if<M, codec::List<codec::ContentId>>(name);
}

// The order here is the order of the written members and also the numbering that path_state_direct
// uses to tell members apart: strings at 0, 1, 2 and 4, integers at 5 to 8. Moving one of those
// means changing the numbers there as well. chunks and lineage are read through their table entry
// and depend on no fixed place.
constexpr Field<PathState> kPathState[] = {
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

constexpr Field<Blocked> kBlocked[] = {u64_field<&Blocked::size>("size"), text_field<&Blocked::at>("at")};

constexpr Field<Dropped> kDropped[] = {text_field<&Dropped::path>("path"), text_field<&Dropped::reason>("reason"),
                                          text_field<&Dropped::at>("at")};

// op is a nested object in the protocol's form; author, path and reason may be absent or null.
constexpr Field<AsideOp> kAsideOp[] = {
    json::field<&AsideOp::op, codec::Op>("op"),
    opt_text_field<&AsideOp::author>("author"),
    i64_field<&AsideOp::seq>("seq"),
    uuid_field<&AsideOp::device_id>("device_id"),
    opt_text_field<&AsideOp::path>("path"),
    opt_text_field<&AsideOp::reason>("reason"),
};

constexpr Field<ConflictRecord> kConflict[] = {
    text_field<&ConflictRecord::path>("path"), text_field<&ConflictRecord::sidecar>("sidecar"),
    text_field<&ConflictRecord::at>("at"), uuid_field<&ConflictRecord::from_device>("from_device"),
    opt_text_field<&ConflictRecord::author_name>("author_name")};

constexpr Field<ResolvedRecord> kResolved[] = {
    text_field<&ResolvedRecord::path>("path"),
    text_field<&ResolvedRecord::saved>("saved"),
    json::field<&ResolvedRecord::kept, codec::KeptSide>("kept"),
    text_field<&ResolvedRecord::at>("at"),
    uuid_field<&ResolvedRecord::from_device>("from_device"),
    opt_text_field<&ResolvedRecord::author_name>("author_name"),
};

constexpr Field<BlobSource> kSource[] = {cid_field<&BlobSource::cid>("cid"), text_field<&BlobSource::path>("path"),
                                            u64_field<&BlobSource::start>("start"), u64_field<&BlobSource::len>("len")};

// The first eight members match those of kPathState in name and order; deleted then takes the
// place of seq and lineage.
constexpr Field<Outcome> kOutcome[] = {
    uuid_field<&Outcome::path_id>("path_id"),  text_field<&Outcome::path>("path"),
    opt_cid_field<&Outcome::cid>("cid"),       cid_list_field<&Outcome::chunks>("chunks"),
    text_field<&Outcome::hash>("hash"),        u64_field<&Outcome::size>("size"),
    i64_field<&Outcome::mtime_ms>("mtime_ms"), i64_field<&Outcome::ctime_ms>("ctime_ms"),
    bool_field<&Outcome::deleted>("deleted"),
};

namespace codec {
// These two codecs stand apart from the others because their write functions use kSource and
// kOutcome, which must be declared first; kPending below needs both.
struct Source {
  static BlobSource read(const Content& v) { return source(v); }
  template <class W>
  static void write(W& w, const BlobSource& s) { json::write_object(w, s, kSource); }
};
struct Result {
  static Outcome read(const Content& v) { return outcome(v); }
  template <class W>
  static void write(W& w, const Outcome& o) { json::write_object(w, o, kOutcome); }
};
}  // namespace codec

// ops, sources and outcomes are required even when they hold nothing, so an object without one of
// them is refused. accepted_seq may be missing or null.
constexpr Field<Pending> kPending[] = {
    uuid_field<&Pending::client_op_id>("client_op_id"),
    i64_field<&Pending::base_seq>("base_seq"),
    json::field<&Pending::ops, codec::List<codec::Op>>("ops"),
    json::field<&Pending::sources, codec::List<codec::Source>>("sources"),
    json::field<&Pending::outcomes, codec::List<codec::Result>>("outcomes"),
    text_field<&Pending::fingerprint>("fingerprint"),
    json::field<&Pending::attempts, codec::U32>("attempts"),
    json::field_if<&Pending::accepted_seq, codec::OptI64>("accepted_seq"),
    // Written always, though a record of an earlier version may lack it.
    bool_field<&Pending::needs_replan>("needs_replan", Need::Optional),
};

// The members beside the tag.
constexpr Field<PushBlock> kPushBlock[] = {
    u64_field<&PushBlock::used>("used"), u64_field<&PushBlock::limit>("limit"), text_field<&PushBlock::since>("since")};

}  // namespace

PathState path_state(const Content& c) { return read_record(c, "struct PathState", kPathState); }

// An empty result after the opening brace leaves r partway through the object, so the caller has
// to go back to the start of the value before reading it buffered. Errors raised by r itself, or
// by a codec for a buffered member, pass through as exceptions.
std::optional<PathState> path_state_direct(json::Reader& r) {
  if (r.peek() != '{') return std::nullopt;
  r.begin_object();
  PathState p;
  // Marks the members met, by table index. It catches a repeat before the second value could
  // overwrite the first, and shows at the end which ones are missing.
  bool given[kPathStateFields] = {};
  std::string key, digits;
  while (r.next_key(key)) {
    // Stays -1 for a name that is not in the table.
    int i = -1;
    for (size_t f = 0; f < kPathStateFields && i < 0; ++f)
      if (kPathState[f].name == key) i = int(f);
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
        // Ids have to be parsed, so their text goes through digits, one buffer kept across
        // members; path and hash are read straight into the record.
        r.read_string(digits);
        if (i == 0) {
          auto u = parse_uuid(digits);
          // A malformed id gives up instead of throwing, which leaves the wording of the error to
          // the buffered reader.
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
    // Only a minus sign or a digit at an integer member comes in here. A string or null in these
    // places falls through to the member's codec, which refuses it.
    if ((next == '-' || (next >= '0' && next <= '9')) && i >= 5 && i <= 8) {
      json::Number n = r.read_number();
      if (i == 5) {
        // size is unsigned, so a number such as -1 ends the direct read.
        if (n.type != T::U64) return std::nullopt;
        p.size = n.u;
        continue;
      }
      // The same range rule as in i64: a U64 up to 9223372036854775807 is converted, and a larger
      // one or a number of another kind gives up.
      int64_t v = 0;
      if (n.type == T::I64) v = n.i;
      else if (n.type == T::U64 && n.u <= uint64_t(std::numeric_limits<int64_t>::max())) v = int64_t(n.u);
      else return std::nullopt;
      (i == 6 ? p.mtime_ms : i == 7 ? p.ctime_ms : p.seq) = v;
      continue;
    }
    // A null cid, the two lists and unknown members arrive here. The value is read even when i is
    // -1, since the reader has to move past it to reach the next key.
    Content v = r.read_content();
    if (i >= 0) kPathState[i].read(p, v);
  }
  // Only members marked Required count, so a state without cid, chunks or lineage is still
  // complete.
  for (size_t f = 0; f < kPathStateFields; ++f)
    if (kPathState[f].need == Need::Required && !given[f]) return std::nullopt;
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

// Reads the object twice: first for the tag alone, then for the members of kPushBlock, to which
// "reason" is just an unknown member to skip.
PushBlock push_block(const Content& c) {
  // The tag may stand anywhere, so it is looked for before the other members.
  const Content* reason = nullptr;
  auto tag = fields(c, "internally tagged enum PushBlock", {"reason"}, [&](size_t, const Content& v) { reason = &v; });
  // Has to come before reason is followed: the pointer is set only when the tag was met, and
  // require throws when it was not.
  tag.require({0});
  if (!reason->is_string()) type_error(*reason, "variant identifier");
  if (reason->s != "quota") throw JsonReadError("unknown variant `" + reason->s + "`, expected `quota`");
  return read_record(c, "internally tagged enum PushBlock", kPushBlock);
}

// The keys are data here, not member names, so any key is taken. One value that is not a UUID
// refuses the whole map, and a key that occurs twice keeps its later value.
std::map<std::string, Uuid> reserved(const Content& c) {
  if (!c.is_object()) type_error(c, "a map");
  std::map<std::string, Uuid> out;
  for (const auto& [k, v] : c.members) out[k] = uuid(v);
  return out;
}

}  // namespace read

namespace write {

// The writers take their tables from read, so a member added to a table is both read and written
// with no change here.
void path_state(json::PrettyWriter& w, const PathState& p) { json::write_object(w, p, read::kPathState); }

void blocked(json::PrettyWriter& w, const Blocked& b) { json::write_object(w, b, read::kBlocked); }

void dropped(json::PrettyWriter& w, const Dropped& d) { json::write_object(w, d, read::kDropped); }

void aside_op(json::PrettyWriter& w, const AsideOp& a) { json::write_object(w, a, read::kAsideOp); }

void conflict(json::PrettyWriter& w, const ConflictRecord& r) { json::write_object(w, r, read::kConflict); }

void resolved(json::PrettyWriter& w, const ResolvedRecord& r) { json::write_object(w, r, read::kResolved); }

void file_op(json::PrettyWriter& w, const FileOp& op) { read::codec::Op::write(w, op); }

void source(json::PrettyWriter& w, const BlobSource& s) { json::write_object(w, s, read::kSource); }

void outcome(json::PrettyWriter& w, const Outcome& o) { json::write_object(w, o, read::kOutcome); }

void pending(json::PrettyWriter& w, const Pending& p) { json::write_object(w, p, read::kPending); }

// The tag is not a member of PushBlock, so it is written by hand ahead of the table's members,
// inside an object opened and closed here.
void push_block(json::PrettyWriter& w, const PushBlock& b) {
  w.begin_object();
  w.field_str("reason", "quota");
  json::write_fields(w, b, read::kPushBlock);
  w.end_object();
}

}  // namespace write

std::string to_text(const PathState& p) {
  json::PrettyWriter w;
  write::path_state(w, p);
  return w.take();
}

}  // namespace norv::sync::state
