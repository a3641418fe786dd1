// The sync protocol's text frames: writing the client's and reading the server's.
#include "proto/frames.hpp"

#include <functional>

#include "core/json/write.hpp"
#include "core/text/hex.hpp"

namespace norv::proto::frames {

using json::Content;
using json::JsonReadError;

namespace {

using Member = std::pair<std::string, Content>;
using Members = std::vector<const Member*>;

constexpr std::string_view kTags[] = {"ready", "op", "ops_end", "accepted", "rejected",
                                      "blob", "url", "history", "pong", "err"};
constexpr std::string_view kVariantNames[] = {"Ready", "Op", "OpsEnd", "Accepted", "Rejected",
                                              "Blob", "Url", "History", "Pong", "Err"};

std::string tick(std::string_view n) { return "`" + std::string(n) + "`"; }

[[noreturn]] void duplicate(std::string_view name) { throw JsonReadError("duplicate field " + tick(name)); }
[[noreturn]] void missing(std::string_view name) { throw JsonReadError("missing field " + tick(name)); }

// A JSON string naming one of `names`, or the one-key object form.
size_t read_enum(const Content& v, const std::vector<std::string_view>& names) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.s;
  } else if (v.is_object()) {
    if (v.members.size() != 1) invalid_value(v, "map with a single key");
    text = &v.members[0].first;
  } else {
    invalid_type(v, "string or map");
  }
  size_t i = 0;
  while (i < names.size() && names[i] != *text) ++i;
  if (i == names.size()) throw JsonReadError("unknown variant " + tick(*text) + ", expected " + json::expected_names(names));
  if (v.is_object()) {
    const Content& unit = v.members[0].second;
    if (!unit.is_null() && !(unit.is_object() && unit.members.empty())) invalid_type(unit, "unit");
  }
  return i;
}

OpKind read_kind(const Content& v) { return OpKind(read_enum(v, {"put", "del", "mv"})); }
RejectCode read_code(const Content& v) { return RejectCode(read_enum(v, {"stale", "quota", "too_big"})); }
UrlMethod read_method(const Content& v) { return UrlMethod(read_enum(v, {"get", "put"})); }

std::optional<cas::Cid> read_opt_cid(const Content& v) {
  if (v.is_null()) return std::nullopt;
  return read_cid(v);
}

template <class T, class F>
std::vector<T> read_list(const Content& v, F each) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Content& item : v.items) out.push_back(each(item));
  return out;
}

// One record's fields: their names in declared order, which are required, and how each is set.
template <class T>
struct Shape {
  std::string_view record;  // for the array form's length message
  std::vector<std::string_view> names;
  std::vector<bool> required;
  std::function<void(T&, size_t, const Content&)> set;
  size_t array_minimum;  // fields the array form must hold
};

// Reads the members naming fields of `shape` in order; the others go to `rest` when given,
// else are ignored. Then the first missing required field, in declared order, fails.
template <class T>
void read_members(T& out, const Shape<T>& shape, const Members& members, Members* rest) {
  std::vector<bool> given(shape.names.size(), false);
  for (const Member* m : members) {
    size_t i = 0;
    while (i < shape.names.size() && shape.names[i] != m->first) ++i;
    if (i == shape.names.size()) {
      if (rest) rest->push_back(m);
      continue;
    }
    if (given[i]) duplicate(shape.names[i]);
    given[i] = true;
    shape.set(out, i, m->second);
  }
  for (size_t i = 0; i < shape.names.size(); ++i)
    if (shape.required[i] && !given[i]) missing(shape.names[i]);
}

std::string elements(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// The array form: the fields in declared order, `first` being the index of the first field.
template <class T>
void read_elements(T& out, const Shape<T>& shape, const std::vector<Content>& items, size_t first) {
  size_t given = items.size() - first;
  if (given < shape.array_minimum)
    throw JsonReadError("invalid length " + std::to_string(given) + ", expected " + std::string(shape.record) +
                        " with " + elements(shape.names.size()));
  if (given > shape.names.size())
    throw JsonReadError("invalid length " + std::to_string(given) + ", expected " + elements(shape.names.size()) +
                        " in sequence");
  for (size_t i = 0; i < given; ++i) shape.set(out, i, items[first + i]);
}

Members all_members(const Content& object) {
  Members ms;
  ms.reserve(object.members.size());
  for (const auto& m : object.members) ms.push_back(&m);
  return ms;
}

const Shape<FileOp>& file_op_shape() {
  static const Shape<FileOp> s{
      "struct FileOp",
      {"path_id", "path_hash", "enc_path", "kind", "cid", "chunks", "prev_cid", "size", "mtime_ms", "ctime_ms", "epoch"},
      {true, true, true, true, false, false, false, true, true, true, false},
      [](FileOp& o, size_t i, const Content& v) {
        switch (i) {
          case 0: o.path_id = read_uuid(v); break;
          case 1: o.path_hash = read_path_hash(v); break;
          case 2: o.enc_path = base64_decode_field(v); break;
          case 3: o.kind = read_kind(v); break;
          case 4: o.cid = read_opt_cid(v); break;
          case 5: o.chunks = read_list<cas::Cid>(v, read_cid); break;
          case 6: o.prev_cid = read_opt_cid(v); break;
          case 7: o.size = read_u64(v); break;
          case 8: o.mtime_ms = read_i64(v); break;
          case 9: o.ctime_ms = read_i64(v); break;
          case 10: o.epoch = read_u32(v); break;
        }
      },
      7};
  return s;
}

const Shape<HistoryItem>& history_item_shape() {
  static const Shape<HistoryItem> s{"struct HistoryItem",
                                    {"seq", "kind", "size", "mtime_ms", "device_id", "cid"},
                                    {true, true, true, true, true, false},
                                    [](HistoryItem& o, size_t i, const Content& v) {
                                      switch (i) {
                                        case 0: o.seq = read_i64(v); break;
                                        case 1: o.kind = read_kind(v); break;
                                        case 2: o.size = read_u64(v); break;
                                        case 3: o.mtime_ms = read_i64(v); break;
                                        case 4: o.device_id = read_uuid(v); break;
                                        case 5: o.cid = read_opt_cid(v); break;
                                      }
                                    },
                                    6};
  return s;
}

HistoryItem read_history_item(const Content& v) {
  HistoryItem h;
  if (v.is_object()) read_members(h, history_item_shape(), all_members(v), nullptr);
  else if (v.is_array()) read_elements(h, history_item_shape(), v.items, 0);
  else invalid_type(v, "struct HistoryItem");
  return h;
}

// Record names of the variants' array forms, kept alive for the shapes' views.
const std::string& variant_record(size_t tag) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (auto n : kVariantNames) v.push_back("struct variant ServerFrame::" + std::string(n));
    return v;
  }();
  return names[tag];
}

template <class T>
const Shape<T>& shape_of();

template <>
const Shape<server::Ready>& shape_of() {
  static const Shape<server::Ready> s{variant_record(0),
                                      {"seq", "storage_used", "storage_limit", "server_time_ms"},
                                      {true, true, true, true},
                                      [](server::Ready& o, size_t i, const Content& v) {
                                        switch (i) {
                                          case 0: o.seq = read_i64(v); break;
                                          case 1: o.storage_used = read_u64(v); break;
                                          case 2: o.storage_limit = read_u64(v); break;
                                          case 3: o.server_time_ms = read_i64(v); break;
                                        }
                                      },
                                      4};
  return s;
}
template <>
const Shape<server::Op>& shape_of() {
  static const Shape<server::Op> s{variant_record(1),
                                   {"seq", "device_id", "author"},
                                   {true, true, false},
                                   [](server::Op& o, size_t i, const Content& v) {
                                     switch (i) {
                                       case 0: o.seq = read_i64(v); break;
                                       case 1: o.device_id = read_uuid(v); break;
                                       case 2:
                                         if (v.is_null()) o.author.reset();
                                         else o.author = read_uuid(v);
                                         break;
                                     }
                                   },
                                   3};
  return s;
}
template <>
const Shape<server::OpsEnd>& shape_of() {
  static const Shape<server::OpsEnd> s{variant_record(2), {"seq"}, {true},
                                       [](server::OpsEnd& o, size_t, const Content& v) { o.seq = read_i64(v); }, 1};
  return s;
}
template <>
const Shape<server::Accepted>& shape_of() {
  static const Shape<server::Accepted> s{variant_record(3),
                                         {"client_op_id", "seq", "need"},
                                         {true, true, false},
                                         [](server::Accepted& o, size_t i, const Content& v) {
                                           switch (i) {
                                             case 0: o.client_op_id = read_uuid(v); break;
                                             case 1: o.seq = read_i64(v); break;
                                             case 2: o.need = read_list<cas::Cid>(v, read_cid); break;
                                           }
                                         },
                                         2};
  return s;
}
template <>
const Shape<server::Rejected>& shape_of() {
  static const Shape<server::Rejected> s{variant_record(4),
                                         {"client_op_id", "code", "head_seq", "head_cid"},
                                         {true, true, true, false},
                                         [](server::Rejected& o, size_t i, const Content& v) {
                                           switch (i) {
                                             case 0: o.client_op_id = read_uuid(v); break;
                                             case 1: o.code = read_code(v); break;
                                             case 2: o.head_seq = read_i64(v); break;
                                             case 3: o.head_cid = read_opt_cid(v); break;
                                           }
                                         },
                                         4};
  return s;
}
template <>
const Shape<server::Blob>& shape_of() {
  static const Shape<server::Blob> s{variant_record(5),
                                     {"cid", "size", "n_frames"},
                                     {true, true, true},
                                     [](server::Blob& o, size_t i, const Content& v) {
                                       switch (i) {
                                         case 0: o.cid = read_cid(v); break;
                                         case 1: o.size = read_u64(v); break;
                                         case 2: o.n_frames = read_u32(v); break;
                                       }
                                     },
                                     3};
  return s;
}
template <>
const Shape<server::Url>& shape_of() {
  static const Shape<server::Url> s{variant_record(6),
                                    {"cid", "method", "url", "expires_at"},
                                    {true, true, true, true},
                                    [](server::Url& o, size_t i, const Content& v) {
                                      switch (i) {
                                        case 0: o.cid = read_cid(v); break;
                                        case 1: o.method = read_method(v); break;
                                        case 2: o.url = read_text(v); break;
                                        case 3: o.expires_at = read_i64(v); break;
                                      }
                                    },
                                    4};
  return s;
}
template <>
const Shape<server::History>& shape_of() {
  static const Shape<server::History> s{variant_record(7),
                                        {"items", "more"},
                                        {true, true},
                                        [](server::History& o, size_t i, const Content& v) {
                                          if (i == 0) o.items = read_list<HistoryItem>(v, read_history_item);
                                          else o.more = read_bool(v);
                                        },
                                        2};
  return s;
}
template <>
const Shape<server::Pong>& shape_of() {
  static const Shape<server::Pong> s{variant_record(8), {"seq"}, {true},
                                     [](server::Pong& o, size_t, const Content& v) { o.seq = read_i64(v); }, 1};
  return s;
}
template <>
const Shape<server::Err>& shape_of() {
  static const Shape<server::Err> s{variant_record(9),
                                    {"code", "msg", "fatal"},
                                    {true, true, true},
                                    [](server::Err& o, size_t i, const Content& v) {
                                      switch (i) {
                                        case 0: o.code = read_text(v); break;
                                        case 1: o.msg = read_text(v); break;
                                        case 2: o.fatal = read_bool(v); break;
                                      }
                                    },
                                    3};
  return s;
}

size_t read_tag(const Content& v) {
  if (!v.is_string()) invalid_type(v, "variant identifier");
  for (size_t i = 0; i < std::size(kTags); ++i)
    if (kTags[i] == v.s) return i;
  throw JsonReadError("unknown variant " + tick(v.s) + ", expected " +
                      json::expected_names(std::vector<std::string_view>(std::begin(kTags), std::end(kTags))));
}

template <size_t I>
ServerFrame from_object(const Members& kept) {
  using T = std::variant_alternative_t<I, decltype(ServerFrame::v)>;
  T out{};
  if constexpr (std::is_same_v<T, server::Op>) {
    Members rest;
    read_members(out, shape_of<T>(), kept, &rest);
    read_members(out.op, file_op_shape(), rest, nullptr);
  } else {
    read_members(out, shape_of<T>(), kept, nullptr);
  }
  return ServerFrame{decltype(ServerFrame::v)(std::in_place_index<I>, std::move(out))};
}

template <size_t I>
ServerFrame from_array(const std::vector<Content>& items) {
  using T = std::variant_alternative_t<I, decltype(ServerFrame::v)>;
  T out{};
  if constexpr (std::is_same_v<T, server::Op>) {
    throw JsonReadError("invalid type: sequence, expected struct variant ServerFrame::Op");
  } else {
    read_elements(out, shape_of<T>(), items, 1);
  }
  return ServerFrame{decltype(ServerFrame::v)(std::in_place_index<I>, std::move(out))};
}

template <size_t... I>
ServerFrame dispatch(size_t tag, const Members* kept, const std::vector<Content>* items, std::index_sequence<I...>) {
  using Fn = ServerFrame (*)(const Members*, const std::vector<Content>*);
  static constexpr Fn table[] = {+[](const Members* k, const std::vector<Content>* it) {
    return k ? from_object<I>(*k) : from_array<I>(*it);
  }...};
  return table[tag](kept, items);
}

ServerFrame interpret(const Content& c) {
  constexpr auto seq = std::make_index_sequence<std::size(kTags)>();
  if (c.is_object()) {
    std::optional<size_t> tag;
    Members kept;
    kept.reserve(c.members.size());
    for (const auto& m : c.members) {
      if (m.first == "t") {
        if (tag) duplicate("t");
        tag = read_tag(m.second);
      } else {
        kept.push_back(&m);
      }
    }
    if (!tag) missing("t");
    return dispatch(*tag, &kept, nullptr, seq);
  }
  if (c.is_array()) {
    if (c.items.empty()) missing("t");
    return dispatch(read_tag(c.items[0]), nullptr, &c.items, seq);
  }
  invalid_type(c, "internally tagged enum ServerFrame");
}

void write_i64(std::string& out, int64_t n) { out += std::to_string(n); }
void write_u64(std::string& out, uint64_t n) { out += std::to_string(n); }

void write_cids(std::string& out, const std::vector<cas::Cid>& cids) {
  out += '[';
  for (size_t i = 0; i < cids.size(); ++i) {
    if (i) out += ',';
    write_cid(out, cids[i]);
  }
  out += ']';
}

}  // namespace

std::string_view text_of(OpKind k) {
  static constexpr std::string_view t[] = {"put", "del", "mv"};
  return t[size_t(k)];
}
std::string_view text_of(RejectCode c) {
  static constexpr std::string_view t[] = {"stale", "quota", "too_big"};
  return t[size_t(c)];
}
std::string_view text_of(UrlMethod m) { return m == UrlMethod::Get ? "get" : "put"; }

void FileOp::write(std::string& out) const {
  out += "{\"path_id\":";
  write_uuid(out, path_id);
  out += ",\"path_hash\":\"";
  out += text::hex_lower(path_hash);
  out += "\",\"enc_path\":";
  base64_encode_field(out, enc_path);
  out += ",\"kind\":\"";
  out += text_of(kind);
  out += '"';
  if (cid) {
    out += ",\"cid\":";
    write_cid(out, *cid);
  }
  if (!chunks.empty()) {
    out += ",\"chunks\":";
    write_cids(out, chunks);
  }
  if (prev_cid) {
    out += ",\"prev_cid\":";
    write_cid(out, *prev_cid);
  }
  out += ",\"size\":";
  write_u64(out, size);
  out += ",\"mtime_ms\":";
  write_i64(out, mtime_ms);
  out += ",\"ctime_ms\":";
  write_i64(out, ctime_ms);
  if (epoch != 0) {
    out += ",\"epoch\":";
    write_u64(out, epoch);
  }
  out += '}';
}

FileOp FileOp::read(const Content& object) {
  if (!object.is_object()) invalid_type(object, "struct FileOp");
  FileOp op;
  read_members(op, file_op_shape(), all_members(object), nullptr);
  return op;
}

std::string ClientFrame::to_json() const {
  std::string out;
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, client::Hello>) {
          out += "{\"t\":\"hello\",\"v\":";
          write_u64(out, f.v);
          out += ",\"token\":";
          json::write_string_unchecked(out, f.token);
          out += ",\"vault_id\":";
          write_uuid(out, f.vault_id);
          out += ",\"key_hash\":";
          base64_encode_field(out, f.key_hash);
          out += ",\"since_seq\":";
          write_i64(out, f.since_seq);
          out += ",\"device_id\":";
          write_uuid(out, f.device_id);
          out += ",\"device_name\":";
          json::write_string_unchecked(out, f.device_name);
          out += ",\"caps\":[";
          for (size_t i = 0; i < f.caps.size(); ++i) {
            if (i) out += ',';
            json::write_string_unchecked(out, f.caps[i]);
          }
          out += ']';
          if (f.epoch != 0) {
            out += ",\"epoch\":";
            write_u64(out, f.epoch);
          }
        } else if constexpr (std::is_same_v<T, client::Commit>) {
          out += "{\"t\":\"commit\",\"client_op_id\":";
          write_uuid(out, f.client_op_id);
          out += ",\"base_seq\":";
          write_i64(out, f.base_seq);
          out += ",\"ops\":[";
          for (size_t i = 0; i < f.ops.size(); ++i) {
            if (i) out += ',';
            f.ops[i].write(out);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, client::Blob>) {
          out += "{\"t\":\"blob\",\"cid\":";
          write_cid(out, f.cid);
          out += ",\"size\":";
          write_u64(out, f.size);
          out += ",\"n_frames\":";
          write_u64(out, f.n_frames);
        } else if constexpr (std::is_same_v<T, client::Want>) {
          out += "{\"t\":\"want\",\"cids\":";
          write_cids(out, f.cids);
        } else if constexpr (std::is_same_v<T, client::History>) {
          out += "{\"t\":\"history\",\"path_id\":";
          write_uuid(out, f.path_id);
          out += ",\"before_seq\":";
          write_i64(out, f.before_seq);
          out += ",\"limit\":";
          write_u64(out, f.limit);
        } else if constexpr (std::is_same_v<T, client::Restore>) {
          out += "{\"t\":\"restore\",\"path_id\":";
          write_uuid(out, f.path_id);
          out += ",\"seq\":";
          write_i64(out, f.seq);
        } else {
          out += "{\"t\":\"ping\"";
        }
        out += '}';
      },
      v);
  return out;
}

ServerFrame ServerFrame::decode(std::string_view text) {
  return json::read_whole(text, [](const Content& c) { return interpret(c); });
}

}  // namespace norv::proto::frames
