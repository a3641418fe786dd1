// The small shared vocabularies of the vault library: file kinds, property types, frontmatter
// values, diagnostic records and what parsing one file yields for the index.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace norv::types {

// ---- File kinds -------------------------------------------------------------------------------

enum class Kind : uint8_t { Md, Html, Table, Base, Sheet, Workbook, Canvas, Asset, Config };

std::string_view kind_name(Kind k);
// The kind named by the file's extension (ASCII-lower-cased); never Kind::Config.
Kind kind_from_path(std::string_view path);
// Kind::Config for vault paths under ".norv/", else kind_from_path.
Kind vault_file_kind(std::string_view vault_path);
// The eight names other than "config", exactly.
std::optional<Kind> kind_parse_str(std::string_view s);

// ---- Property types ---------------------------------------------------------------------------

enum class PropType : uint8_t {
  Text, Number, Checkbox, Date, Datetime, List, Tags, Link, Links, Select, Multiselect, Object, Objects
};

std::string_view prop_type_name(PropType t);
std::optional<PropType> prop_type_parse_str(std::string_view s);

// ---- Frontmatter values -----------------------------------------------------------------------

class FmValue;
using FmList = std::vector<FmValue>;
using FmPairs = std::vector<std::pair<std::string, FmValue>>;

class FmValue {
 public:
  enum class Type : uint8_t { Text, Number, Bool, Date, Datetime, List, Object, Null };

  FmValue() : type_(Type::Null) {}
  static FmValue text(std::string s) { return FmValue(Type::Text, std::move(s)); }
  static FmValue number(double d) { FmValue v; v.type_ = Type::Number; v.num_ = d; return v; }
  static FmValue boolean(bool b) { FmValue v; v.type_ = Type::Bool; v.bool_ = b; return v; }
  static FmValue date(std::string s) { return FmValue(Type::Date, std::move(s)); }
  static FmValue datetime(std::string s) { return FmValue(Type::Datetime, std::move(s)); }
  static FmValue list(FmList items) { FmValue v; v.type_ = Type::List; v.list_ = std::move(items); return v; }
  static FmValue object(FmPairs pairs) { FmValue v; v.type_ = Type::Object; v.pairs_ = std::move(pairs); return v; }
  static FmValue null() { return FmValue(); }

  Type type() const { return type_; }
  bool is_text() const { return type_ == Type::Text; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_date() const { return type_ == Type::Date; }
  bool is_datetime() const { return type_ == Type::Datetime; }
  bool is_list() const { return type_ == Type::List; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_null() const { return type_ == Type::Null; }

  // Text of Text, Date and Datetime.
  const std::string& str() const { return str_; }
  double num() const { return num_; }
  bool b() const { return bool_; }
  const FmList& items() const { return list_; }
  FmList& items() { return list_; }
  const FmPairs& pairs() const { return pairs_; }
  FmPairs& pairs() { return pairs_; }

  // The type name of the JSON form: "text", "number", "bool", "date", "datetime", "list",
  // "object", "null".
  std::string_view type_name() const;

  // Compact JSON form {"t":...,"v":...}.
  std::string serialize() const;
  void serialize(std::string& out) const;
  // Reads the JSON form; throws norv::Error (Invalid, subject "json") with the reader's message.
  static FmValue deserialize(std::string_view json);

  std::string to_search_text() const;

  // Structural equality: NaN never equals, 0.0 equals -0.0, objects compare by position.
  bool eq(const FmValue& o) const;
  bool operator==(const FmValue& o) const { return eq(o); }

 private:
  FmValue(Type t, std::string s) : type_(t), str_(std::move(s)) {}
  Type type_;
  double num_ = 0;
  bool bool_ = false;
  std::string str_;
  FmList list_;
  FmPairs pairs_;
};

// A note's properties, ordered by key bytes.
using PropMap = std::map<std::string, FmValue>;

// Number text used by search text and cell text: integers below 1e15 without a fraction,
// otherwise the shortest round-trip decimal written out without an exponent.
std::string number_search_text(double d);

// ---- Diagnostics --------------------------------------------------------------------------------

enum class DiagnosticCode : uint8_t {
  InvalidYaml, TypeMismatch, UnknownOption, PathCollision, UnresolvedLink, DuplicateBlockId,
  BaseSyntax, BaseUnknownViewType, BaseExpression, BaseDivergence, SchemaUnknownKey,
  SheetSyntax, SheetFormula, SheetCycle, DiagramUnrendered, BomFrontmatter, StaleTempFile, UnreadableFile,
  InvalidIgnore
};

std::string_view diagnostic_code_name(DiagnosticCode c);

struct Diagnostic {
  std::string path;
  std::string message;
  std::optional<uint32_t> line;
  std::optional<uint32_t> column;
  DiagnosticCode code = DiagnosticCode::InvalidYaml;
  bool operator==(const Diagnostic&) const = default;
};

// ---- Parsed note records ----------------------------------------------------------------------

struct Heading {
  uint8_t level = 1;
  std::string text;
  std::string slug;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const Heading&) const = default;
};

enum class LinkKind : uint8_t { Wiki, Md, Embed, Fm };
std::string_view link_kind_name(LinkKind k);

struct LinkRef {
  std::string dst_path;
  std::optional<std::string> anchor;
  std::optional<std::string> alias;
  LinkKind kind = LinkKind::Wiki;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const LinkRef&) const = default;
};

struct BlockRef {
  std::string block_id;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  uint32_t line_start = 0;
  uint32_t line_end = 0;
  bool operator==(const BlockRef&) const = default;
};

struct DateRef {
  std::string day;
  std::optional<std::string> at;
  std::optional<std::string> key;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const DateRef&) const = default;
};

struct ParsedNote {
  std::vector<std::string> tags;
  std::vector<Heading> headings;
  std::vector<LinkRef> links;
  std::vector<BlockRef> blocks;
  std::vector<DateRef> dates;
  std::string body;
  std::optional<std::string> title;
  std::optional<std::string> fm_error;
  PropMap fm;
  uint64_t body_start = 0;
  uint32_t tasks_total = 0;
  uint32_t tasks_done = 0;
  bool fm_ok = true;
};

}  // namespace norv::types

namespace norv::parse {
// Makes the slugs of one note's headings unique: intro, intro-1, intro-2, ...
void dedupe_slugs(std::vector<types::Heading>& headings);
}  // namespace norv::parse

namespace norv {
using types::FmValue;
using types::Kind;
}  // namespace norv
