// The board document: the board's own JSON value with its strict reader, and (model.hpp) a
// read-only view of its nodes, edges and strokes. It sits below everything that reads a board:
// the parsers that index it, the render host, and the layout, editing and drawing beside it.
//
// A board keeps member order and the exact text of every number through a round trip, and each
// string remembers where its raw contents stood in the file so the indexer can point links into
// it. No other JSON code reads a board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::canvas {

struct CJson {
  enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, CJson>;

  Type type = Type::Null;
  bool b = false;
  std::string text;  // a number's source text, or a string's decoded text
  // Raw contents of a string read from a file: bytes [start, end) of the source; 0 and 0 otherwise.
  uint64_t start = 0, end = 0;
  std::vector<CJson> items;
  std::vector<Member> members;

  static CJson null() { return {}; }
  static CJson boolean(bool v) { CJson j; j.type = Type::Bool; j.b = v; return j; }
  static CJson number(std::string t) { CJson j; j.type = Type::Number; j.text = std::move(t); return j; }
  static CJson string(std::string t) { CJson j; j.type = Type::String; j.text = std::move(t); return j; }
  static CJson array(std::vector<CJson> v = {}) { CJson j; j.type = Type::Array; j.items = std::move(v); return j; }
  static CJson object(std::vector<Member> m = {}) { CJson j; j.type = Type::Object; j.members = std::move(m); return j; }

  bool is_null() const { return type == Type::Null; }
  bool is_bool() const { return type == Type::Bool; }
  bool is_number() const { return type == Type::Number; }
  bool is_string() const { return type == Type::String; }
  bool is_array() const { return type == Type::Array; }
  bool is_object() const { return type == Type::Object; }

  // The first member of that key (exact bytes), or nullptr; also nullptr on a non-object.
  const CJson* get(std::string_view key) const;
  CJson* get(std::string_view key);
  // Position of the member in `members`, or none.
  std::optional<size_t> find(std::string_view key) const;
  // Replaces the member in place or appends it; false (nothing changes) on a non-object.
  bool set(std::string_view key, CJson value);
  // Removes the member, keeping the others' order; none when absent or not an object.
  std::optional<CJson> remove(std::string_view key);
  // Structural equality: numbers by value when their texts differ, objects member by member in order.
  bool eq(const CJson& o) const;
  CJson clone() const { return *this; }

  // A number member read as a float (none when not a number or its text does not read).
  std::optional<double> as_f64() const;
  // The text of a string, or nullptr.
  const std::string* as_str() const { return is_string() ? &text : nullptr; }
};

// A number text read as a 64-bit float, or none.
std::optional<double> number_text_f64(std::string_view t);

namespace json {

// Reads a whole board text. Failures are Error::Invalid {"canvas JSON", "<detail> at byte N"}.
CJson parse(std::string_view text);

// What a reader that needs only part of a board keeps of a value, so that reading a large board
// for one purpose costs its bytes and not a tree of all of it. Whatever is not kept is still
// read and checked as strictly, and the same texts fail; it is read as null.
struct Keep {
  enum class Kind : uint8_t {
    all,      // the whole value
    nothing,  // null
    string,   // a string as it is; any other value as null
    members,  // of an object, the members listed (first place, last value); others as null
    items,    // of an array, each item as `item` keeps it; others as null
  };
  // Takes each item of an array as soon as it is read, instead of the array keeping it. begin()
  // comes first whenever a value read with this keep starts, whatever its type, so that a
  // repeated key's earlier items can be dropped.
  struct Sink {
    virtual ~Sink() = default;
    virtual void begin() = 0;
    virtual void take(CJson item) = 0;
  };
  Kind kind = Kind::all;
  std::vector<std::pair<std::string_view, const Keep*>> members;
  const Keep* item = nullptr;
  Sink* sink = nullptr;
};
CJson parse(std::string_view text, const Keep& keep);

// The text of raw string contents holding escapes, or the offset of the first bad escape's
// backslash within `raw`.
struct Decoded {
  std::optional<std::string> text;
  size_t bad_at = 0;
};
Decoded decode(std::string_view raw);

// One escape at the start of `s` (which begins with a backslash): the code point and the bytes
// it takes, or none.
struct Escape {
  uint32_t cp;
  size_t len;
};
std::optional<Escape> decode_escape(std::string_view s);
std::optional<uint16_t> hex4(std::string_view s);

}  // namespace json
}  // namespace norv::canvas
