// A YAML reader: libyaml's event stream turned into a plain node tree with our own scalar
// resolution. Aliases become copies, quoted scalars stay strings, floats keep their source
// text, and failures carry libyaml's problem text with its position. Knows nothing of notes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv::yaml {

struct MapEntry;

struct Node {
  enum class Kind : uint8_t { Null, Bool, Int, Float, Str, Seq, Map, Invalid };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string text;             // the string, or a float's source text
  std::vector<Node> items;      // Seq
  std::vector<MapEntry> entries;  // Map, in document order

  bool is_null() const { return kind == Kind::Null; }
  bool is_str() const { return kind == Kind::Str; }
  bool is_map() const { return kind == Kind::Map; }
  bool is_seq() const { return kind == Kind::Seq; }
  bool is_scalar() const {
    return kind == Kind::Bool || kind == Kind::Int || kind == Kind::Float || kind == Kind::Str;
  }
  // The value under a string key of a mapping (the last one when repeated), or nullptr.
  const Node* get(std::string_view key) const;
};

struct MapEntry {
  Node key;
  Node value;
};

// A failure to load: libyaml's problem text, a 1-based line and a 0-based column.
struct LoadError {
  std::string message;
  uint32_t line = 1;
  uint32_t column = 0;
};

struct LoadResult {
  std::vector<Node> documents;
  bool ok = true;
  LoadError error;
};

// Loads every document of the text.
LoadResult load_all(std::string_view text);

// How a plain (unquoted, untagged) scalar resolves.
Node resolve_plain(std::string_view text);
// True when a plain scalar of this text would not read back as a string.
bool plain_is_non_string(std::string_view text);

}  // namespace norv::yaml
