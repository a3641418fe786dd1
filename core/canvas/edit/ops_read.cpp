// Reading canvas ops from JSON: the tag, then the variant's fields in object or array form,
// with the messages of a derive-style reader so agents see the same texts everywhere.
#include <array>
#include <cmath>

#include "core/canvas/edit/ops.hpp"
#include "core/error.hpp"
#include "core/json/fields.hpp"
#include "core/text/trim.hpp"

namespace norv::canvas::ops {

namespace {

using norv::json::Content;
using norv::json::JsonReadError;

// The position is the op's number everywhere: kVariants, the cases of read_body, integer tags and
// the alternatives of Op, which tag_of looks up by index, must all keep this order. Inserting a
// tag in the middle shifts them all.
constexpr std::array<std::string_view, 15> kTags = {"add_node", "update",   "delete",     "move",  "move_to",
                                                    "connect",  "disconnect", "group",    "ungroup", "align",
                                                    "distribute", "tidy",   "layout",     "draw",  "from_mermaid"};
// Used for the wording of errors about array forms that are too short; input is matched against
// kTags.
constexpr std::array<std::string_view, 15> kVariants = {"AddNode", "Update",     "Delete", "Move",   "MoveTo",
                                                        "Connect", "Disconnect", "Group",  "Ungroup", "Align",
                                                        "Distribute", "Tidy",    "Layout", "Draw",   "FromMermaid"};

// A tag problem (reported with the reader's position in the line form) as opposed to a field one.
struct TagError {
  // Plain text without a position. op_at and op_from_content both turn it into a JsonReadError, so
  // this type does not leave the file.
  std::string message;
};

// Being noreturn lets value-returning readers end on this call without a dummy return.
[[noreturn]] void wrong_type(const Content& c, std::string_view expected) {
  throw JsonReadError("invalid type: " + norv::json::describe(c) + ", expected " + std::string(expected));
}

std::vector<std::string_view> names_of(const std::string_view* first, size_t n) { return {first, first + n}; }

// Nothing is converted: a number or a boolean given where text is expected is an error.
std::string read_text(const Content& c) {
  if (!c.is_string()) wrong_type(c, "a string");
  return c.s;
}

// An empty array is accepted and gives an empty list; one element that is not a string fails the
// whole list.
std::vector<std::string> read_texts(const Content& c) {
  if (!c.is_array()) wrong_type(c, "a sequence");
  std::vector<std::string> out;
  for (const Content& e : c.items) out.push_back(read_text(e));
  return out;
}

// Integers are accepted wherever a float is expected, so 10 and 10.0 read alike. Above 2^53 the
// conversion may round to a neighbouring double.
double read_f64(const Content& c) {
  switch (c.type) {
    case Content::Type::U64: return static_cast<double>(c.u);
    case Content::Type::I64: return static_cast<double>(c.i);
    case Content::Type::F64: return c.f;
    default: wrong_type(c, "f64");
  }
}

// The length of the inner lists is left open here: [[1,2],[3,4,0.5]] gives one list of two numbers
// and one of three.
std::vector<std::vector<double>> read_points(const Content& c) {
  if (!c.is_array()) wrong_type(c, "a sequence");
  std::vector<std::vector<double>> out;
  for (const Content& p : c.items) {
    if (!p.is_array()) wrong_type(p, "a sequence");
    std::vector<double> pt;
    for (const Content& n : p.items) pt.push_back(read_f64(n));
    out.push_back(std::move(pt));
  }
  return out;
}

// Numbers are handed to CJson as text, so integers keep all their digits: 18446744073709551615
// arrives unchanged, which a detour through double would not manage.
CJson read_cjson(const Content& c) {
  switch (c.type) {
    case Content::Type::Null: return CJson::null();
    case Content::Type::Bool: return CJson::boolean(c.b);
    case Content::Type::U64: return CJson::number(std::to_string(c.u));
    case Content::Type::I64: return CJson::number(std::to_string(c.i));
    case Content::Type::F64:
      // JSON has no notation for NaN or infinity, so such a value is stopped here before it can be
      // formatted into the document.
      if (!std::isfinite(c.f)) throw JsonReadError("a number must be finite");
      return CJson::number(norv::json::format_float(c.f));
    case Content::Type::String: return CJson::string(c.s);
    case Content::Type::Array: {
      CJson a = CJson::array();
      for (const Content& e : c.items) a.items.push_back(read_cjson(e));
      return a;
    }
    case Content::Type::Object: {
      CJson o = CJson::object();
      for (const auto& [k, v] : c.members) o.set(k, read_cjson(v));
      return o;
    }
  }
  // Reached only by a type that has no case above.
  return CJson::null();
}

// Returns the position of the name, which callers cast straight to an enum. Two spellings are
// accepted: the bare string "left", or an object with that single key whose value is null or
// empty, as in {"left":null} or {"left":{}}.
template <size_t N>
size_t read_enum(const Content& c, const std::array<std::string_view, N>& names) {
  std::string_view name;
  if (c.is_string()) {
    name = c.s;
  } else if (c.is_object()) {
    // Checked before members[0] is touched, so an empty object ends in this error rather than in
    // an out-of-range access.
    if (c.members.size() != 1) throw JsonReadError("invalid value: map, expected map with a single key");
    const Content& v = c.members[0].second;
    if (!v.is_null() && !(v.is_object() && v.members.empty())) wrong_type(v, "unit");
    name = c.members[0].first;
  } else {
    wrong_type(c, "string or map");
  }
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  throw JsonReadError("unknown variant `" + std::string(name) + "`, expected " + norv::json::expected_names(names_of(names.data(), N)));
}

// In this and the following tables the order is the contract: read_enum returns a position that is
// cast to the matching enum, so "link" becomes NodeKind value 2. Reordering a table without its
// enum changes the meaning of input without any compile error.
constexpr std::array<std::string_view, 4> kKinds = {"text", "file", "link", "group"};
constexpr std::array<std::string_view, 4> kSides = {"top", "right", "bottom", "left"};
constexpr std::array<std::string_view, 2> kEnds = {"none", "arrow"};
constexpr std::array<std::string_view, 6> kAlign = {"left", "center_x", "right", "top", "center_y", "bottom"};
constexpr std::array<std::string_view, 2> kAxes = {"x", "y"};
constexpr std::array<std::string_view, 2> kTools = {"pen", "highlighter"};
constexpr std::array<std::string_view, 3> kAlgos = {"tree", "layered", "grid"};
constexpr std::array<std::string_view, 2> kDirections = {"right", "down"};
constexpr std::array<std::string_view, 4> kNearDirs = {"right", "left", "up", "down"};

// Only a count of one drops the s: "1 element", but "0 elements" and "3 elements".
std::string plural(size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// Takes {"id":"a","gap":40} or the array form ["a",null,40]. Unlike read_variant, the array form
// may stop early, so ["a"] is enough and leaves dir and gap unset.
Near read_near(const Content& c) {
  Near n;
  constexpr std::array<std::string_view, 3> names = {"id", "dir", "gap"};
  if (c.is_object()) {
    norv::json::Fields f({names.begin(), names.end()});
    f.read(c, [&](size_t i, const Content& v) {
      // The id is tested before null is skipped, so a null id fails as a wrong type instead of
      // passing as absent.
      if (i == 0) n.id = read_text(v);
      else if (v.is_null()) return;
      else if (i == 1) n.dir = static_cast<NearDir>(read_enum(v, kNearDirs));
      else n.gap = read_f64(v);
    });
    f.require({0});
    return n;
  }
  if (c.is_array()) {
    size_t k = c.items.size();
    if (k == 0) throw JsonReadError("invalid length 0, expected struct Near with 3 elements");
    n.id = read_text(c.items[0]);
    if (k > 1 && !c.items[1].is_null()) n.dir = static_cast<NearDir>(read_enum(c.items[1], kNearDirs));
    if (k > 2 && !c.items[2].is_null()) n.gap = read_f64(c.items[2]);
    // Surplus elements are counted last, so a wrong type among the first three is reported in
    // preference to the length.
    if (k > 3) throw JsonReadError("invalid length " + std::to_string(k) + ", expected 3 elements in sequence");
    return n;
  }
  wrong_type(c, "struct Near");
}

// One field of a variant: its name, presence ('r' required, 'o' optional, 'd' defaulted) and reader.
template <class T>
struct Field {
  std::string_view name;
  // 'o' treats null as absent, while 'd' passes null on to the reader, which rejects it. In the
  // array form it is the other way round with omission: a trailing 'd' field may be left off, but
  // an 'o' field must be written out as null.
  char presence;
  // A plain function pointer, so the lambdas in read_body must not capture anything.
  void (*read)(T&, const Content&);
};

// Both input forms run through the same field list: objects are matched by name, arrays by
// position in the list. Fields that are not given keep the values of a value-initialised T.
template <class T>
T read_variant(const Content& body, size_t tag, const std::vector<Field<T>>& fields) {
  T out{};
  auto take = [&](size_t i, const Content& v) {
    // Leaves the member untouched, which makes an explicit null equal to leaving the key out of an
    // object.
    if (fields[i].presence == 'o' && v.is_null()) return;
    fields[i].read(out, v);
  };
  if (body.is_object()) {
    std::vector<std::string_view> names;
    for (const auto& f : fields) names.push_back(f.name);
    norv::json::Fields f(names);
    f.read(body, take);
    std::vector<size_t> required;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].presence == 'r') required.push_back(i);
    // Runs after all members have been read, since the keys of an object may come in any order.
    f.require(required);
    return out;
  }
  // The body must be an array from here on; read_op builds nothing but objects and arrays.
  size_t n = body.items.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= n) {
      // With ["move",["a"],5] the body has two elements and dy keeps its default. With
      // ["connect",null,"a","b"] the body has three, and the missing from_side gives "invalid
      // length 3, expected struct variant Op::Connect with 10 elements".
      if (fields[i].presence == 'd') continue;
      throw JsonReadError("invalid length " + std::to_string(n) + ", expected struct variant Op::" +
                          std::string(kVariants[tag]) + " with " + plural(fields.size(), "element"));
    }
    take(i, body.items[i]);
  }
  // Checked after the known fields were read, so a bad value among them is reported before the
  // excess length.
  if (n > fields.size())
    throw JsonReadError("invalid length " + std::to_string(n) + ", expected " + plural(fields.size(), "element") +
                        " in sequence");
  return out;
}

// The case numbers are positions in kTags. Within a case, the order of the fields defines the
// array form, so a new field belongs at the end: put in the middle, it would shift the meaning of
// every later element. Even at the end, array input written for the shorter list fails unless the
// field is 'd'.
Op read_body(size_t tag, const Content& body) {
  switch (tag) {
    // Only kind is required by name, but the array form needs all 15 elements after the tag, with
    // null for those not wanted. Conflicting fields are not compared here; place refuses near
    // together with inside.
    case 0:
      return read_variant<AddNode>(
          body, tag,
          {{"id", 'o', [](AddNode& o, const Content& v) { o.id = read_text(v); }},
           {"kind", 'r', [](AddNode& o, const Content& v) { o.kind = static_cast<NodeKind>(read_enum(v, kKinds)); }},
           {"text", 'o', [](AddNode& o, const Content& v) { o.text = read_text(v); }},
           {"file", 'o', [](AddNode& o, const Content& v) { o.file = read_text(v); }},
           {"subpath", 'o', [](AddNode& o, const Content& v) { o.subpath = read_text(v); }},
           {"url", 'o', [](AddNode& o, const Content& v) { o.url = read_text(v); }},
           {"label", 'o', [](AddNode& o, const Content& v) { o.label = read_text(v); }},
           {"x", 'o', [](AddNode& o, const Content& v) { o.x = read_f64(v); }},
           {"y", 'o', [](AddNode& o, const Content& v) { o.y = read_f64(v); }},
           {"width", 'o', [](AddNode& o, const Content& v) { o.width = read_f64(v); }},
           {"height", 'o', [](AddNode& o, const Content& v) { o.height = read_f64(v); }},
           {"near", 'o', [](AddNode& o, const Content& v) { o.near = read_near(v); }},
           {"inside", 'o', [](AddNode& o, const Content& v) { o.inside = read_text(v); }},
           {"color", 'o', [](AddNode& o, const Content& v) { o.color = read_text(v); }},
           {"style", 'o', [](AddNode& o, const Content& v) { o.style = read_cjson(v); }}});
    // A null set counts as absent, yet nulls nested inside set survive, because read_cjson copies
    // them. A null unset is an error, since it is a defaulted field.
    case 1:
      return read_variant<Update>(body, tag,
                                  {{"id", 'r', [](Update& o, const Content& v) { o.id = read_text(v); }},
                                   {"set", 'o', [](Update& o, const Content& v) { o.set = read_cjson(v); }},
                                   {"unset", 'd', [](Update& o, const Content& v) { o.unset = read_texts(v); }}});
    case 2:
      return read_variant<Delete>(body, tag, {{"ids", 'r', [](Delete& o, const Content& v) { o.ids = read_texts(v); }}});
    case 3:
      // dx and dy may each be left out, so a move along one axis needs just that one value in the
      // object form.
      return read_variant<Move>(body, tag,
                                {{"ids", 'r', [](Move& o, const Content& v) { o.ids = read_texts(v); }},
                                 {"dx", 'd', [](Move& o, const Content& v) { o.dx = read_f64(v); }},
                                 {"dy", 'd', [](Move& o, const Content& v) { o.dy = read_f64(v); }}});
    case 4:
      return read_variant<MoveTo>(body, tag,
                                  {{"id", 'r', [](MoveTo& o, const Content& v) { o.id = read_text(v); }},
                                   {"x", 'r', [](MoveTo& o, const Content& v) { o.x = read_f64(v); }},
                                   {"y", 'r', [](MoveTo& o, const Content& v) { o.y = read_f64(v); }}});
    case 5:
      // Both ends are required, while the edge's own id may be absent. Sides and end markers go
      // through read_enum, so a misspelt one fails here with the list of valid names.
      return read_variant<Connect>(
          body, tag,
          {{"id", 'o', [](Connect& o, const Content& v) { o.id = read_text(v); }},
           {"from", 'r', [](Connect& o, const Content& v) { o.from = read_text(v); }},
           {"to", 'r', [](Connect& o, const Content& v) { o.to = read_text(v); }},
           {"from_side", 'o', [](Connect& o, const Content& v) { o.from_side = static_cast<Side>(read_enum(v, kSides)); }},
           {"to_side", 'o', [](Connect& o, const Content& v) { o.to_side = static_cast<Side>(read_enum(v, kSides)); }},
           {"label", 'o', [](Connect& o, const Content& v) { o.label = read_text(v); }},
           {"color", 'o', [](Connect& o, const Content& v) { o.color = read_text(v); }},
           {"from_end", 'o', [](Connect& o, const Content& v) { o.from_end = static_cast<EdgeEnd>(read_enum(v, kEnds)); }},
           {"to_end", 'o', [](Connect& o, const Content& v) { o.to_end = static_cast<EdgeEnd>(read_enum(v, kEnds)); }},
           {"style", 'o', [](Connect& o, const Content& v) { o.style = read_cjson(v); }}});
    case 6:
      return read_variant<Disconnect>(body, tag,
                                      {{"ids", 'r', [](Disconnect& o, const Content& v) { o.ids = read_texts(v); }}});
    case 7:
      return read_variant<Group>(body, tag,
                                 {{"ids", 'r', [](Group& o, const Content& v) { o.ids = read_texts(v); }},
                                  {"label", 'o', [](Group& o, const Content& v) { o.label = read_text(v); }},
                                  {"color", 'o', [](Group& o, const Content& v) { o.color = read_text(v); }},
                                  {"padding", 'o', [](Group& o, const Content& v) { o.padding = read_f64(v); }}});
    case 8:
      return read_variant<Ungroup>(body, tag, {{"id", 'r', [](Ungroup& o, const Content& v) { o.id = read_text(v); }}});
    case 9:
      return read_variant<Align>(
          body, tag,
          {{"ids", 'r', [](Align& o, const Content& v) { o.ids = read_texts(v); }},
           {"to", 'r', [](Align& o, const Content& v) { o.to = static_cast<AlignTo>(read_enum(v, kAlign)); }}});
    case 10:
      return read_variant<Distribute>(
          body, tag,
          {{"ids", 'r', [](Distribute& o, const Content& v) { o.ids = read_texts(v); }},
           {"axis", 'r', [](Distribute& o, const Content& v) { o.axis = static_cast<Axis>(read_enum(v, kAxes)); }}});
    // Absent ids and an empty list stay distinguishable: null or a missing key leaves the member
    // unset, while [] assigns an empty list.
    case 11:
      return read_variant<Tidy>(body, tag,
                                {{"ids", 'o', [](Tidy& o, const Content& v) { o.ids = read_texts(v); }},
                                 {"gap", 'o', [](Tidy& o, const Content& v) { o.gap = read_f64(v); }}});
    // As an object {"op":"layout","algo":"tree"} is complete; as an array the same op is
    // ["layout","tree",null,null,null].
    case 12:
      return read_variant<Layout>(
          body, tag,
          {{"algo", 'r', [](Layout& o, const Content& v) { o.algo = static_cast<LayoutAlgo>(read_enum(v, kAlgos)); }},
           {"root", 'o', [](Layout& o, const Content& v) { o.root = read_text(v); }},
           {"direction", 'o',
            [](Layout& o, const Content& v) { o.direction = static_cast<LayoutDirection>(read_enum(v, kDirections)); }},
           {"ids", 'o', [](Layout& o, const Content& v) { o.ids = read_texts(v); }}});
    case 13:
      return read_variant<Draw>(
          body, tag,
          {{"points", 'r', [](Draw& o, const Content& v) { o.points = read_points(v); }},
           {"tool", 'o', [](Draw& o, const Content& v) { o.tool = static_cast<InkTool>(read_enum(v, kTools)); }},
           {"color", 'o', [](Draw& o, const Content& v) { o.color = read_text(v); }},
           {"size", 'o', [](Draw& o, const Content& v) { o.size = read_f64(v); }}});
    // Stands for tag 14, from_mermaid. read_tag returns nothing above that, so no other number
    // ends up here; a fifteenth case has to be added before it.
    default:
      return read_variant<FromMermaid>(body, tag,
                                       {{"source", 'r', [](FromMermaid& o, const Content& v) { o.source = read_text(v); }},
                                        {"near", 'o', [](FromMermaid& o, const Content& v) { o.near = read_near(v); }},
                                        {"x", 'o', [](FromMermaid& o, const Content& v) { o.x = read_f64(v); }},
                                        {"y", 'o', [](FromMermaid& o, const Content& v) { o.y = read_f64(v); }}});
  }
}

// Maps a tag to its position in kTags. With index_tags set, an integer is accepted as well: 0
// means add_node and 14 from_mermaid.
size_t read_tag(const Content& c, bool index_tags) {
  if (c.is_string()) {
    for (size_t i = 0; i < kTags.size(); ++i)
      if (kTags[i] == c.s) return i;
    throw TagError{"unknown variant `" + c.s + "`, expected " + norv::json::expected_names({kTags.begin(), kTags.end()})};
  }
  // Negative numbers and floats are not U64, so -1 and 3.0 fall through to the type error below,
  // as does any integer when index_tags is off.
  if (index_tags && c.type == Content::Type::U64) {
    if (c.u < kTags.size()) return static_cast<size_t>(c.u);
    // The 15 in the text is a literal and has to follow the size of kTags by hand.
    throw TagError{"invalid value: integer `" + std::to_string(c.u) + "`, expected variant index 0 <= i < 15"};
  }
  throw TagError{"invalid type: " + norv::json::describe(c) + ", expected variant identifier"};
}

// Splits an op into its tag and a body without the tag, then lets read_body interpret the body.
// Everything wrong with the tag is thrown as TagError, everything wrong with a field as
// JsonReadError, and op_at relies on that difference.
Op read_op(const Content& c, bool index_tags) {
  if (c.is_object()) {
    const Content* tag = nullptr;
    Content rest;
    rest.type = Content::Type::Object;
    size_t index = 0;
    for (const auto& m : c.members) {
      if (m.first == "op") {
        // A second op key is refused even when it repeats the same value.
        if (tag) throw TagError{"duplicate field `op`"};
        tag = &m.second;
        // Read at once rather than after the loop, so an unknown tag is reported before a later
        // duplicate of the key.
        index = read_tag(m.second, index_tags);
      } else {
        // The other members are copied in order, repeats included, so the field reader sees the
        // object as it was written apart from op.
        rest.members.push_back(m);
      }
    }
    if (!tag) throw TagError{"missing field `op`"};
    return read_body(index, rest);
  }
  if (c.is_array()) {
    // Must come before items[0] is read; an empty array counts as an op without a tag.
    if (c.items.empty()) throw TagError{"missing field `op`"};
    size_t index = read_tag(c.items[0], index_tags);
    Content rest;
    rest.type = Content::Type::Array;
    // Dropping the tag makes element 0 of the body line up with field 0 of the variant.
    rest.items.assign(c.items.begin() + 1, c.items.end());
    return read_body(index, rest);
  }
  throw TagError{"invalid type: " + norv::json::describe(c) + ", expected internally tagged enum Op"};
}

// Converts a parsed nlohmann value, recursively, into the type the readers above take, so one set
// of readers serves both sources.
Content content_of(const norv::json::Value& v) {
  Content c;
  switch (v.type()) {
    case nlohmann::detail::value_t::boolean: c.type = Content::Type::Bool; c.b = v.get<bool>(); break;
    case nlohmann::detail::value_t::number_unsigned: c.type = Content::Type::U64; c.u = v.get<uint64_t>(); break;
    case nlohmann::detail::value_t::number_integer:
      c.type = Content::Type::I64;
      c.i = v.get<int64_t>();
      // nlohmann keeps 5 as signed when it was set from a C++ int but as unsigned when parsed from
      // text. Both become U64 here, and I64 is left for negative numbers.
      if (c.i >= 0) { c.type = Content::Type::U64; c.u = static_cast<uint64_t>(c.i); }
      break;
    case nlohmann::detail::value_t::number_float: c.type = Content::Type::F64; c.f = v.get<double>(); break;
    case nlohmann::detail::value_t::string: c.type = Content::Type::String; c.s = v.get<std::string>(); break;
    case nlohmann::detail::value_t::array:
      c.type = Content::Type::Array;
      for (const auto& e : v) c.items.push_back(content_of(e));
      break;
    case nlohmann::detail::value_t::object:
      c.type = Content::Type::Object;
      // An nlohmann object holds each key once, so the duplicate op error cannot arise from this
      // path.
      for (auto it = v.begin(); it != v.end(); ++it) c.members.emplace_back(it.key(), content_of(it.value()));
      break;
    // Null and the types without a case leave c as it was default-constructed.
    default: break;
  }
  return c;
}

// One op read from text: syntax errors already carry a position; tag errors get the position
// where the op's reading ended, field errors get it only when `fields_positioned`.
Op op_at(norv::json::Reader& r, const Content& c, bool fields_positioned) {
  // The op's text has been consumed by now, so this is the offset just behind it. In the line form
  // expect_end has run as well.
  size_t end = r.pos();
  try {
    // Text input has to name its tag; integer tags are refused here in both text forms.
    return read_op(c, false);
  } catch (const TagError& e) {
    r.fail_at(e.message, end);
  } catch (const JsonReadError& e) {
    // An error that already has a position is left alone, so a message never gets two.
    if (fields_positioned && !e.has_position()) r.fail_at(e.bare(), end);
    // The bare throw passes on the original exception, not a copy made from e.
    throw;
  }
}

}  // namespace

// Relies on the alternatives of Op standing in the same order as kTags.
std::string_view tag_of(const Op& op) { return kTags[op.index()]; }

// There is no text behind a Content, so a tag problem becomes an ordinary reader error without a
// position.
Op op_from_content(const Content& c, bool index_tags) {
  try {
    return read_op(c, index_tags);
  } catch (const TagError& e) {
    throw JsonReadError(e.message);
  }
}

// The batch form, where integer tags are allowed: [3,["a"],10,0] reads the same as
// ["move",["a"],10,0]. The first bad op throws, and the ops read before it are discarded.
std::vector<Op> ops_from_content(const Content& c) {
  if (!c.is_array()) wrong_type(c, "a sequence");
  std::vector<Op> out;
  for (const Content& e : c.items) out.push_back(op_from_content(e, true));
  return out;
}

std::vector<Op> ops_from_value(const norv::json::Value& v) {
  std::vector<Op> out;
  for (const auto& e : v) {
    // Only a string names the tag here: a JSON value carries no batch-line index form.
    out.push_back(op_from_content(content_of(e), false));
  }
  return out;
}

// Accepts one JSON array of ops or one op per line, told apart by the first character that is not
// blank. Input whose first line is an op in array form therefore counts as the array of ops:
// ["delete",["a"]] fails on its first element, the string "delete". Later lines may use the array
// form.
std::vector<Op> parse_ops(std::string_view input) {
  std::string_view t = text::trim_unicode_ws(input);
  std::vector<Op> out;
  // Blank input is not an error; it means no ops.
  if (t.empty()) return out;
  if (t.front() == '[') {
    try {
      norv::json::Reader r(t);
      r.begin_array();
      while (r.next_element()) {
        // The element is read completely before op_at interprets it, so a syntax error in an op
        // comes out before any complaint about its tag or fields.
        Content c = r.read_content();
        out.push_back(op_at(r, c, true));
      }
      // Rejects anything that follows the closing bracket.
      r.expect_end();
    } catch (const JsonReadError& e) {
      throw Error::invalid("canvas ops", e.what());
    }
    return out;
  }
  size_t pos = 0, n = 0;
  // The last line has no newline, so pos is set to size + 1 to end the loop. For "a\nb" pos goes
  // 0, 2, 4, and 4 is past the size of 3.
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    std::string_view line = t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? t.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_unicode_ws(line);
    if (line.empty()) continue;
    ++n;
    try {
      norv::json::Reader r(line);
      Content c = r.read_content();
      // Allows one value per line. It runs before op_at, so trailing text is reported ahead of a
      // bad tag or field.
      r.expect_end();
      // Field errors get no position here; the line number added below locates them. Tag errors
      // still carry one, counted within the trimmed line.
      out.push_back(op_at(r, c, false));
    } catch (const JsonReadError& e) {
      throw Error::invalid("canvas ops", "line " + std::to_string(n) + ": " + e.what());
    }
  }
  return out;
}

}  // namespace norv::canvas::ops
