// Record tables: a record's fields, one row each (its name, whether it must stand, how its value is
// read and written), from which the record's object form and array form are read and the record
// is written, compact or pretty, members in table order. Knows nothing of what the records hold.
#pragma once

#include <bitset>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace norv::json {

// Compact JSON (no white space) with the calls PrettyWriter has, so that one field row writes
// either layout. Strings go unchecked: the records' texts are UTF-8 by construction.
class CompactWriter {
 public:
  std::string take() { return std::move(out_); }

  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  void end_object() { close('}'); }
  void end_array() { close(']'); }
  void begin_item() {
    if (filled_) out_ += ',';
  }
  void field(std::string_view k) {
    begin_item();
    write_string_unchecked(out_, k);
    out_ += ':';
  }

  void null() { put("null"); }
  void boolean(bool b) { put(b ? "true" : "false"); }
  void i64(int64_t n) { put(std::to_string(n)); }
  void u64(uint64_t n) { put(std::to_string(n)); }
  void str(std::string_view s) {
    write_string_unchecked(out_, s);
    filled_ = true;
  }

 private:
  void open(char c) {
    out_ += c;
    filled_ = false;
  }
  void close(char c) { put(std::string_view(&c, 1)); }
  void put(std::string_view text) {
    out_ += text;
    filled_ = true;
  }
  std::string out_;
  bool filled_ = false;  // the innermost open container has an item
};

// Whether a record must carry a field.
enum class Need : uint8_t {
  Required,
  // May be left out of the object form, where it reads as absent, but not off the end of the
  // array form.
  InArray,
  Optional,
};

// One field of record R. `present`, when set, says whether the field is written (an optional
// one is left out while absent or empty); without it the field is always written. `write` is
// given as one generic function and kept for both layouts.
template <class R>
struct Field {
  std::string_view name;
  Need need;
  void (*read)(R&, const Content&);
  bool (*present)(const R&);
  void (*pretty)(PrettyWriter&, const R&);
  void (*compact)(CompactWriter&, const R&);

  template <class Write>
  constexpr Field(std::string_view n, Need nd, void (*rd)(R&, const Content&), bool (*p)(const R&), Write w)
      : name(n), need(nd), read(rd), present(p), pretty(w), compact(w) {}
};

template <class M>
struct MemberOf;
template <class R, class V>
struct MemberOf<V R::*> {
  using Record = R;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;

// A field held in member M, its value read and written by Codec: `static V read(const Content&)`
// and `template <class W> static void write(W&, const V&)`.
template <auto M, class Codec>
constexpr Field<RecordOf<M>> field(std::string_view name, Need need = Need::Required) {
  using R = RecordOf<M>;
  return {name, need, [](R& r, const Content& v) { r.*M = Codec::read(v); }, nullptr,
          [](auto& w, const R& r) { Codec::write(w, r.*M); }};
}

// The same, written only while `Codec::present(value)` holds.
template <auto M, class Codec>
constexpr Field<RecordOf<M>> field_if(std::string_view name, Need need = Need::Optional) {
  using R = RecordOf<M>;
  return {name, need, [](R& r, const Content& v) { r.*M = Codec::read(v); },
          [](const R& r) { return Codec::present(r.*M); }, [](auto& w, const R& r) { Codec::write(w, r.*M); }};
}

// Reads the members of `object` that name fields of `table` into `out`, in text order, skipping
// the others (a record of another version may carry fields this one does not know); a field
// given twice is refused. Then the first required field missing, in table order, fails. Whether
// the value is an object at all is the caller's test: its message names the record. A table
// holds at most 64 fields.
template <class R, class Table>
void read_object(R& out, const Table& table, const Content& object) {
  std::bitset<64> given;
  for (const auto& [key, value] : object.members) {
    size_t i = 0;
    while (i < std::size(table) && table[i].name != key) ++i;
    if (i == std::size(table)) continue;
    if (given[i]) throw JsonReadError("duplicate field `" + key + "`");
    given[i] = true;
    table[i].read(out, value);
  }
  for (size_t i = 0; i < std::size(table); ++i)
    if (table[i].need == Need::Required && !given[i])
      throw JsonReadError("missing field `" + std::string(table[i].name) + "`");
}

// The array form: the fields in table order from `items[first]` on; `record` names the record
// in the length message. Fields may be left off the end while they are Optional.
template <class R, class Table>
void read_array(R& out, const Table& table, const std::vector<Content>& items, size_t first, std::string_view record) {
  const size_t n = std::size(table);
  size_t minimum = n;
  while (minimum > 0 && table[minimum - 1].need == Need::Optional) --minimum;
  auto elements = [](size_t k) { return std::to_string(k) + (k == 1 ? " element" : " elements"); };
  const size_t given = items.size() - first;
  if (given < minimum)
    throw JsonReadError("invalid length " + std::to_string(given) + ", expected " + std::string(record) + " with " +
                        elements(n));
  if (given > n) throw JsonReadError("invalid length " + std::to_string(given) + ", expected " + elements(n) + " in sequence");
  for (size_t i = 0; i < given; ++i) table[i].read(out, items[first + i]);
}

// The fields of `r` into the object `w` has open.
template <class W, class R, class Table>
void write_fields(W& w, const R& r, const Table& table) {
  for (const auto& f : table) {
    if (f.present && !f.present(r)) continue;
    w.field(f.name);
    if constexpr (std::is_same_v<W, CompactWriter>) f.compact(w, r);
    else f.pretty(w, r);
  }
}

template <class W, class R, class Table>
void write_object(W& w, const R& r, const Table& table) {
  w.begin_object();
  write_fields(w, r, table);
  w.end_object();
}

// An array of `xs`, each written by `each(w, x)`.
template <class W, class X, class F>
void write_array(W& w, const std::vector<X>& xs, F each) {
  w.begin_array();
  for (const auto& x : xs) {
    w.begin_item();
    each(w, x);
  }
  w.end_array();
}

}  // namespace norv::json
