// The sync protocol's text frames: each frame and record is one table of its fields, which the
// client's writer and the server frames' reader (object form and array form) read alike.
#include "proto/frames.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "core/text/base64.hpp"
#include "core/text/hex.hpp"

namespace norv::proto::frames {

using json::Content;
using json::Field;
using json::JsonReadError;
using json::Need;

namespace {

// Entry order must match the enumerators of OpKind, and likewise for the two tables below: the
// index read_enum finds is cast to the enum, and writing indexes the table by the enum's value.
constexpr std::string_view kOpKinds[] = {"put", "del", "mv"};
constexpr std::string_view kRejectCodes[] = {"stale", "quota", "too_big"};
constexpr std::string_view kUrlMethods[] = {"get", "put"};

std::string tick(std::string_view n) { return "`" + std::string(n) + "`"; }

std::string expected(std::span<const std::string_view> names) {
  return json::expected_names(std::vector<std::string_view>(names.begin(), names.end()));
}

// A JSON string naming one of `names`, or the one-key object form.
size_t read_enum(const Content& v, std::span<const std::string_view> names) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.s;
  } else if (v.is_object()) {
    // {"put": null} is accepted as well as "put", and both give index 0; the single key names the
    // variant.
    if (v.members.size() != 1) invalid_value(v, "map with a single key");
    text = &v.members[0].first;
  } else {
    invalid_type(v, "string or map");
  }
  size_t i = 0;
  while (i < names.size() && names[i] != *text) ++i;
  if (i == names.size()) throw JsonReadError("unknown variant " + tick(*text) + ", expected " + expected(names));
  if (v.is_object()) {
    // These variants carry no data, so the value beside the key has to be null or an empty object.
    const Content& unit = v.members[0].second;
    if (!unit.is_null() && !(unit.is_object() && unit.members.empty())) invalid_type(unit, "unit");
  }
  return i;
}

// How one value of a field is read (with the JSON reader's messages) and written.
namespace codec {

// Each codec pairs read, from parsed JSON to the field's type, with write, from that type to a
// writer W. A field table names one codec per member, and codecs nest: List<ContentId> handles
// each element through ContentId. Those with present() also tell when a field may be left out.
struct Id {
  static Uuid read(const Content& v) { return read_uuid(v); }
  template <class W>
  static void write(W& w, const Uuid& u) { w.str(u.to_text()); }
};
struct Hash {
  static PathHash read(const Content& v) { return read_path_hash(v); }
  template <class W>
  static void write(W& w, const PathHash& h) { w.str(text::hex_lower(h)); }
};
struct Bytes {
  static std::vector<uint8_t> read(const Content& v) { return base64_decode_field(v); }
  template <class W>
  static void write(W& w, const std::vector<uint8_t>& b) { w.str(text::base64_encode(b)); }
};
struct ContentId {
  static cas::Cid read(const Content& v) { return read_cid(v); }
  template <class W>
  static void write(W& w, const cas::Cid& c) { w.str(c.to_hex()); }
};
struct I64 {
  static int64_t read(const Content& v) { return read_i64(v); }
  template <class W>
  static void write(W& w, int64_t n) { w.i64(n); }
};
struct U64 {
  static uint64_t read(const Content& v) { return read_u64(v); }
  template <class W>
  static void write(W& w, uint64_t n) { w.u64(n); }
};
struct U32 {
  static uint32_t read(const Content& v) { return read_u32(v); }
  template <class W>
  static void write(W& w, uint32_t n) { w.u64(n); }
};
// Left out while 0.
struct Epoch : U32 {
  static bool present(uint32_t e) { return e != 0; }
};
struct Flag {
  static bool read(const Content& v) { return read_bool(v); }
  template <class W>
  static void write(W& w, bool b) { w.boolean(b); }
};
struct Text {
  static std::string read(const Content& v) { return read_text(v); }
  template <class W>
  static void write(W& w, const std::string& s) { w.str(s); }
};
template <class E, const auto& Names>
struct Enum {
  // read_enum returns an index below the table's size or throws, which is what makes the cast to E
  // valid.
  static E read(const Content& v) { return E(read_enum(v, Names)); }
  template <class W>
  static void write(W& w, E e) { w.str(Names[size_t(e)]); }
};
using Kind = Enum<OpKind, kOpKinds>;
using Code = Enum<RejectCode, kRejectCodes>;
using Method = Enum<UrlMethod, kUrlMethods>;

// Left out while absent; null reads as absent.
template <class C>
struct Opt {
  using V = decltype(C::read(std::declval<const Content&>()));
  static std::optional<V> read(const Content& v) {
    if (v.is_null()) return std::nullopt;
    return C::read(v);
  }
  static bool present(const std::optional<V>& o) { return o.has_value(); }
  // Dereferences without a check, so it may be called only for a value for which present() is
  // true.
  template <class W>
  static void write(W& w, const std::optional<V>& o) { C::write(w, *o); }
};

// A sequence; where the field is optional, left out while empty.
template <class C>
struct List {
  using V = decltype(C::read(std::declval<const Content&>()));
  static std::vector<V> read(const Content& v) {
    // null is not taken for an empty list; a list that is sent has to be an array.
    if (!v.is_array()) invalid_type(v, "a sequence");
    std::vector<V> out;
    out.reserve(v.items.size());
    for (const Content& item : v.items) out.push_back(C::read(item));
    return out;
  }
  static bool present(const std::vector<V>& xs) { return !xs.empty(); }
  template <class W>
  static void write(W& w, const std::vector<V>& xs) {
    json::write_array(w, xs, [](W& w, const V& x) { C::write(w, x); });
  }
};

}  // namespace codec

using json::field;
using json::field_if;

// The one description of a file operation on the wire. FileOp::read and FileOp::write use it, as
// do the commit frame through codec::Op and the server's op frame, so a change here changes them
// all at once.
constexpr Field<FileOp> kFileOp[] = {
    field<&FileOp::path_id, codec::Id>("path_id"),
    field<&FileOp::path_hash, codec::Hash>("path_hash"),
    field<&FileOp::enc_path, codec::Bytes>("enc_path"),
    field<&FileOp::kind, codec::Kind>("kind"),
    field_if<&FileOp::cid, codec::Opt<codec::ContentId>>("cid"),
    field_if<&FileOp::chunks, codec::List<codec::ContentId>>("chunks"),
    field_if<&FileOp::prev_cid, codec::Opt<codec::ContentId>>("prev_cid"),
    field<&FileOp::size, codec::U64>("size"),
    field<&FileOp::mtime_ms, codec::I64>("mtime_ms"),
    field<&FileOp::ctime_ms, codec::I64>("ctime_ms"),
    field_if<&FileOp::epoch, codec::Epoch>("epoch"),
};

// Entry order is also the position of each value in the array form that codec::Item reads, so
// reordering entries changes what is accepted.
constexpr Field<HistoryItem> kHistoryItem[] = {
    field<&HistoryItem::seq, codec::I64>("seq"),
    field<&HistoryItem::kind, codec::Kind>("kind"),
    field<&HistoryItem::size, codec::U64>("size"),
    field<&HistoryItem::mtime_ms, codec::I64>("mtime_ms"),
    field<&HistoryItem::device_id, codec::Id>("device_id"),
    field_if<&HistoryItem::cid, codec::Opt<codec::ContentId>>("cid", Need::InArray),
};

namespace codec {
// Lets the commit frame hold operations in a List; unlike Item, it reads only the object form.
struct Op {
  static FileOp read(const Content& v) { return FileOp::read(v); }
  template <class W>
  static void write(W& w, const FileOp& op) { json::write_object(w, op, kFileOp); }
};
struct Item {
  static HistoryItem read(const Content& v) {
    HistoryItem h;
    // Both forms are read. An array starts at index 0, since a history item has no tag in front.
    if (v.is_object()) json::read_object(h, kHistoryItem, v);
    else if (v.is_array()) json::read_array(h, kHistoryItem, v.items, 0, "struct HistoryItem");
    else invalid_type(v, "struct HistoryItem");
    return h;
  }
  template <class W>
  static void write(W& w, const HistoryItem& h) { json::write_object(w, h, kHistoryItem); }
};
}  // namespace codec

// Each frame: its tag, the fields beside the tag, and for a server frame the name its array
// form's messages give.
template <class T>
struct Frame;

// A Frame specialisation ties a C++ type to the wire: to_json takes tag and fields for client
// frames, and decoding takes tag, fields and name for server frames. An alternative of either
// variant that has none fails to compile.
template <>
struct Frame<client::Hello> {
  using H = client::Hello;
  static constexpr std::string_view tag = "hello";
  static constexpr Field<H> fields[] = {
      field<&H::v, codec::U32>("v"),
      field<&H::token, codec::Text>("token"),
      field<&H::vault_id, codec::Id>("vault_id"),
      field<&H::key_hash, codec::Bytes>("key_hash"),
      field<&H::since_seq, codec::I64>("since_seq"),
      field<&H::device_id, codec::Id>("device_id"),
      field<&H::device_name, codec::Text>("device_name"),
      field<&H::caps, codec::List<codec::Text>>("caps"),
      field_if<&H::epoch, codec::Epoch>("epoch"),
  };
};
template <>
struct Frame<client::Commit> {
  using C = client::Commit;
  static constexpr std::string_view tag = "commit";
  static constexpr Field<C> fields[] = {
      field<&C::client_op_id, codec::Id>("client_op_id"),
      field<&C::base_seq, codec::I64>("base_seq"),
      field<&C::ops, codec::List<codec::Op>>("ops"),
  };
};
template <>
struct Frame<client::Blob> {
  using B = client::Blob;
  static constexpr std::string_view tag = "blob";
  static constexpr Field<B> fields[] = {
      field<&B::cid, codec::ContentId>("cid"),
      field<&B::size, codec::U64>("size"),
      field<&B::n_frames, codec::U32>("n_frames"),
  };
};
template <>
struct Frame<client::Want> {
  static constexpr std::string_view tag = "want";
  static constexpr Field<client::Want> fields[] = {field<&client::Want::cids, codec::List<codec::ContentId>>("cids")};
};
template <>
struct Frame<client::History> {
  using H = client::History;
  static constexpr std::string_view tag = "history";
  static constexpr Field<H> fields[] = {
      field<&H::path_id, codec::Id>("path_id"),
      field<&H::before_seq, codec::I64>("before_seq"),
      field<&H::limit, codec::U32>("limit"),
  };
};
template <>
struct Frame<client::Restore> {
  using R = client::Restore;
  static constexpr std::string_view tag = "restore";
  static constexpr Field<R> fields[] = {field<&R::path_id, codec::Id>("path_id"), field<&R::seq, codec::I64>("seq")};
};
template <>
struct Frame<client::Ping> {
  static constexpr std::string_view tag = "ping";
  // An empty span, because C++ has no arrays of length zero; write_fields then has nothing to add
  // after the tag.
  static constexpr std::span<const Field<client::Ping>> fields{};
};

template <>
struct Frame<server::Ready> {
  using R = server::Ready;
  static constexpr std::string_view tag = "ready", name = "Ready";
  // In the array form values follow this order after the tag: seq is item 1, storage_used item 2,
  // and so on.
  static constexpr Field<R> fields[] = {
      field<&R::seq, codec::I64>("seq"),
      field<&R::storage_used, codec::U64>("storage_used"),
      field<&R::storage_limit, codec::U64>("storage_limit"),
      field<&R::server_time_ms, codec::I64>("server_time_ms"),
  };
};
// The op's own fields (kFileOp) stand beside these; the frame has no array form.
template <>
struct Frame<server::Op> {
  using O = server::Op;
  static constexpr std::string_view tag = "op", name = "Op";
  // Only the fields beside the operation; from_object fills O::op from the same JSON object with
  // kFileOp.
  static constexpr Field<O> fields[] = {
      field<&O::seq, codec::I64>("seq"),
      field<&O::device_id, codec::Id>("device_id"),
      field_if<&O::author, codec::Opt<codec::Id>>("author"),
  };
};
template <>
struct Frame<server::OpsEnd> {
  static constexpr std::string_view tag = "ops_end", name = "OpsEnd";
  static constexpr Field<server::OpsEnd> fields[] = {field<&server::OpsEnd::seq, codec::I64>("seq")};
};
template <>
struct Frame<server::Accepted> {
  using A = server::Accepted;
  static constexpr std::string_view tag = "accepted", name = "Accepted";
  static constexpr Field<A> fields[] = {
      field<&A::client_op_id, codec::Id>("client_op_id"),
      field<&A::seq, codec::I64>("seq"),
      field_if<&A::need, codec::List<codec::ContentId>>("need"),
  };
};
template <>
struct Frame<server::Rejected> {
  using R = server::Rejected;
  static constexpr std::string_view tag = "rejected", name = "Rejected";
  static constexpr Field<R> fields[] = {
      field<&R::client_op_id, codec::Id>("client_op_id"),
      field<&R::code, codec::Code>("code"),
      field<&R::head_seq, codec::I64>("head_seq"),
      field_if<&R::head_cid, codec::Opt<codec::ContentId>>("head_cid", Need::InArray),
  };
};
template <>
struct Frame<server::Blob> {
  using B = server::Blob;
  static constexpr std::string_view tag = "blob", name = "Blob";
  static constexpr Field<B> fields[] = {
      field<&B::cid, codec::ContentId>("cid"),
      field<&B::size, codec::U64>("size"),
      field<&B::n_frames, codec::U32>("n_frames"),
  };
};
template <>
struct Frame<server::Url> {
  using U = server::Url;
  static constexpr std::string_view tag = "url", name = "Url";
  static constexpr Field<U> fields[] = {
      field<&U::cid, codec::ContentId>("cid"),
      field<&U::method, codec::Method>("method"),
      field<&U::url, codec::Text>("url"),
      field<&U::expires_at, codec::I64>("expires_at"),
  };
};
template <>
struct Frame<server::History> {
  using H = server::History;
  static constexpr std::string_view tag = "history", name = "History";
  static constexpr Field<H> fields[] = {
      field<&H::items, codec::List<codec::Item>>("items"),
      field<&H::more, codec::Flag>("more"),
  };
};
template <>
struct Frame<server::Pong> {
  static constexpr std::string_view tag = "pong", name = "Pong";
  static constexpr Field<server::Pong> fields[] = {field<&server::Pong::seq, codec::I64>("seq")};
};
template <>
struct Frame<server::Err> {
  using E = server::Err;
  static constexpr std::string_view tag = "err", name = "Err";
  static constexpr Field<E> fields[] = {
      field<&E::code, codec::Text>("code"),
      field<&E::msg, codec::Text>("msg"),
      field<&E::fatal, codec::Flag>("fatal"),
  };
};

using Server = decltype(ServerFrame::v);

// Expands to one tag per alternative, so a frame added to the variant extends the list by itself,
// and an index into it is always the variant's own index.
template <size_t... I>
constexpr auto tags_of(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{Frame<std::variant_alternative_t<I, Server>>::tag...};
}
// The server's tags in the variant's order, which is also the order of the unknown-tag message.
constexpr auto kServerTags = tags_of(std::make_index_sequence<std::variant_size_v<Server>>());

// Turns the tag into the variant index that dispatch uses. An unknown tag throws, so the result is
// always below kServerTags.size().
size_t read_tag(const Content& v) {
  if (!v.is_string()) invalid_type(v, "variant identifier");
  for (size_t i = 0; i < kServerTags.size(); ++i)
    if (kServerTags[i] == v.s) return i;
  throw JsonReadError("unknown variant " + tick(v.s) + ", expected " + expected(kServerTags));
}

// The object form; the tag's member is skipped as no field of any frame.
template <size_t I>
ServerFrame from_object(const Content& object) {
  using T = std::variant_alternative_t<I, Server>;
  T out{};
  json::read_object(out, Frame<T>::fields, object);
  // A second pass over the same members fills the operation's own fields, because they lie flat
  // beside seq and device_id and not in a nested object. Each pass therefore has to skip keys it
  // does not know, the other pass's among them.
  if constexpr (std::is_same_v<T, server::Op>) json::read_object(out.op, kFileOp, object);
  return ServerFrame{Server(std::in_place_index<I>, std::move(out))};
}

// The array form, the tag first.
template <size_t I>
ServerFrame from_array(const std::vector<Content>& items) {
  using T = std::variant_alternative_t<I, Server>;
  // Goes into the error texts, for example "struct variant ServerFrame::Ready".
  const std::string record = "struct variant ServerFrame::" + std::string(Frame<T>::name);
  T out{};
  // An op frame's fields come from two tables and so have no single order of positions; its array
  // form is refused as a read error. The other frames start at item 1, since item 0 is the tag.
  if constexpr (std::is_same_v<T, server::Op>) throw JsonReadError("invalid type: sequence, expected " + record);
  else json::read_array(out, Frame<T>::fields, items, 1, record);
  return ServerFrame{Server(std::in_place_index<I>, std::move(out))};
}

template <size_t... I>
ServerFrame dispatch(size_t tag, const Content& c, std::index_sequence<I...>) {
  using Fn = ServerFrame (*)(const Content&);
  static constexpr Fn table[] = {+[](const Content& c) { return c.is_object() ? from_object<I>(c) : from_array<I>(c.items); }...};
  // Needs no bounds check, as tag comes from read_tag.
  return table[tag](c);
}

// Finds the tag first, then hands the whole value to dispatch. {"t":"pong","seq":5} and ["pong",5]
// both give a Pong with seq 5.
ServerFrame interpret(const Content& c) {
  constexpr auto seq = std::make_index_sequence<std::variant_size_v<Server>>();
  if (c.is_object()) {
    std::optional<size_t> tag;
    // The tag may stand anywhere among the members, so the walk covers them all; going on after
    // the first t is what finds a duplicate.
    for (const auto& m : c.members) {
      if (m.first != "t") continue;
      if (tag) throw JsonReadError("duplicate field `t`");
      tag = read_tag(m.second);
    }
    if (!tag) throw JsonReadError("missing field `t`");
    return dispatch(*tag, c, seq);
  }
  if (c.is_array()) {
    // An empty array has no tag, and this check keeps items[0] below in range.
    if (c.items.empty()) throw JsonReadError("missing field `t`");
    return dispatch(read_tag(c.items[0]), c, seq);
  }
  invalid_type(c, "internally tagged enum ServerFrame");
}

}  // namespace

// The wire name, from the same table the codec uses. The view refers to static text and never
// dangles; a value outside the enumerators would index past the table.
std::string_view text_of(OpKind k) { return kOpKinds[size_t(k)]; }
std::string_view text_of(RejectCode c) { return kRejectCodes[size_t(c)]; }
std::string_view text_of(UrlMethod m) { return kUrlMethods[size_t(m)]; }

// kFileOp sits in an unnamed namespace, so other sources reach it through this span, which stays
// valid for the whole program.
std::span<const Field<FileOp>> file_op_fields() { return kFileOp; }

// Appends the object to out and keeps what is already there.
void FileOp::write(std::string& out) const {
  json::CompactWriter w;
  json::write_object(w, *this, kFileOp);
  out += w.take();
}

FileOp FileOp::read(const Content& object) {
  // An array is refused, so the operations inside a list must be objects too.
  if (!object.is_object()) invalid_type(object, "struct FileOp");
  FileOp op;
  json::read_object(op, kFileOp, object);
  return op;
}

// std::visit passes the alternative that is held, and its type T selects the tag and the field
// table at compile time. The tag is written first, so a Ping comes out as {"t":"ping"}.
std::string ClientFrame::to_json() const {
  json::CompactWriter w;
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        w.begin_object();
        w.field("t");
        w.str(Frame<T>::tag);
        // Adds members to the object already open, so that they stand beside the tag and not in an
        // object of their own.
        json::write_fields(w, f, Frame<T>::fields);
        w.end_object();
      },
      v);
  return w.take();
}

// The text is first parsed into a Content tree, since the tag may come after fields whose meaning
// depends on it.
ServerFrame ServerFrame::decode(std::string_view text) {
  return json::read_whole(text, [](const Content& c) { return interpret(c); });
}

}  // namespace norv::proto::frames
