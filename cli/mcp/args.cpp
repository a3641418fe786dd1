// The readers of tool arguments, each failing the call with a JSON-RPC error that names the argument,
// and the calendar's sources read from them.
#include "cli/mcp/args.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include <fmt/format.h>

#include "cli/mcp/cap.hpp"
#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/write/hash.hpp"

namespace norv::cli::mcp {

namespace {

// Validates the arguments of a tool call and hands them to handlers as typed values.
// check_arguments holds the whole object to the tool's schema first; the arg_ readers and
// calendar::sources then each fetch one member by name. All lookups go through member, which
// consults a per-thread pointer to the current schema, set and restored by CheckedSchema. Bad
// input from the caller ends in fail_rpc, while a mistake in a handler or a schema raises
// std::logic_error. The readers check types again, so they also work when no schema is set.
thread_local const json::Value* checked_schema = nullptr;

// Returns a pointer into args, so it is valid only while args lives unchanged. A present null
// comes back as a pointer to a null value, which lets arg_required tell it from a missing member.
const json::Value* member(const json::Value& args, std::string_view name) {
  // Tested before the lookup, so a misspelled name in a handler shows up on its first call,
  // whether or not the caller sent such a member.
  if (checked_schema && !checked_schema->at("properties").contains(name))
    throw std::logic_error(fmt::format("a handler reads \"{}\", which its tool's schema does not list", name));
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

const json::Value* given(const json::Value& args, std::string_view name) {
  const json::Value* v = member(args, name);
  return v && !v->is_null() ? v : nullptr;
}

[[noreturn]] void wrong(std::string_view name, std::string_view want, const json::Value& v) {
  fail_rpc(fmt::format("\"{}\" must be {}, got {}", name, want, type_word(v)));
}

// Builds the list shown in enum errors, such as "a, b, c". Entries are read as strings, so an enum
// that can fail must hold strings only.
std::string joined(const json::Value& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n.get<std::string>();
  }
  return out;
}

// The text is composed through Error::invalid for its wording, but it is raised as a JSON-RPC
// error, not as that Error.
[[noreturn]] void not_one_of(std::string_view name, const json::Value& names, const json::Value& v) {
  const std::string shown = v.is_string() ? quoted_text(v.get_ref<const std::string&>()) : json::compact(v);
  fail_rpc(Error::invalid(name, shown + " is not one of " + joined(names)).message());
}

void check_enum(std::string_view name, const json::Value& prop, const json::Value& v) {
  auto e = prop.find("enum");
  if (e == prop.end()) return;
  for (const auto& allowed : *e)
    if (allowed == v) return;
  not_one_of(name, *e, v);
}

void check_integer(std::string_view name, const json::Value& prop, const json::Value& v) {
  if (!v.is_number()) wrong(name, "an integer", v);
  // The unsigned test comes before the signed read, so a value above the int64 range is never read
  // as signed. A fraction or -1 is refused here with its value shown, while a string was already
  // refused above by its type.
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0))
    fail_rpc(fmt::format("\"{}\" must be a non-negative integer, got {}", name, json::compact(v)));
  const uint64_t n = v.is_number_unsigned() ? v.get<uint64_t>() : uint64_t(v.get<int64_t>());
  // Both bounds are inclusive and optional: with minimum 1 and maximum 50, the values 1 and 50
  // pass, and 0 fails with "must be at least 1, got 0".
  if (auto m = prop.find("minimum"); m != prop.end() && n < m->get<uint64_t>())
    fail_rpc(fmt::format("\"{}\" must be at least {}, got {}", name, m->get<uint64_t>(), n));
  if (auto m = prop.find("maximum"); m != prop.end() && n > m->get<uint64_t>())
    fail_rpc(fmt::format("\"{}\" must be at most {}, got {}", name, m->get<uint64_t>(), n));
}

void check_items(std::string_view name, const json::Value& items, const json::Value& v) {
  // An item schema must carry "type", since at() throws without it.
  const std::string& type = items.at("type").get_ref<const std::string&>();
  for (const auto& item : v) {
    if (type == "string" && !item.is_string())
      fail_rpc(fmt::format("\"{}\" must hold strings, got {}", name, type_word(item)));
    if (type == "object" && !item.is_object())
      fail_rpc(fmt::format("\"{}\" must hold objects, got {}", name, type_word(item)));
    // The enum here belongs to the items, so each element is compared by itself; an enum on the
    // array property is compared with the whole array in check_member.
    check_enum(name, items, item);
  }
}

// One member that is given (not null) against its property schema.
void check_member(std::string_view name, const json::Value& prop, const json::Value& v) {
  auto t = prop.find("type");
  if (t == prop.end()) return;  // any value
  const std::string& type = t->get_ref<const std::string&>();
  if (type == "string") {
    if (!v.is_string()) wrong(name, "a string", v);
  } else if (type == "boolean") {
    if (!v.is_boolean()) wrong(name, "a boolean", v);
  } else if (type == "integer") {
    check_integer(name, prop, v);
  } else if (type == "array") {
    if (!v.is_array()) wrong(name, "an array", v);
    if (auto items = prop.find("items"); items != prop.end()) check_items(name, *items, v);
  } else {
    // The schema is at fault here, not the call: a type without a branch above, such as "number",
    // must get one before a tool can use it.
    throw std::logic_error(fmt::format("schema type \"{}\" of \"{}\" is not checked", type, name));
  }
  // Runs after the type checks, so a value of the wrong kind is reported by its type and not as a
  // missing enum choice.
  check_enum(name, prop, v);
}

}  // namespace

// The order decides which error a caller sees when several apply: unknown names first, then
// missing required members, then values in the order of the schema's properties. The schema must
// have both "properties" and "required", even if the latter is empty, because both are read with
// at().
void check_arguments(std::string_view tool, const json::Value& schema, const json::Value& args) {
  const json::Value& props = schema.at("properties");
  if (!args.is_object()) fail_rpc("\"arguments\" must be an object");
  for (auto it = args.begin(); it != args.end(); ++it)
    if (!props.contains(it.key())) fail_rpc(fmt::format("{} is not an argument of {}", quoted_text(it.key()), tool));
  for (const auto& r : schema.at("required")) {
    const std::string& name = r.get_ref<const std::string&>();
    // Only presence is tested, so a required member sent as null gets past this loop and is dealt
    // with in the next one.
    if (!args.contains(name)) {
      if (name == "at") at_required();  // the row and column tool's own wording
      fail_rpc(fmt::format("\"{}\" is required", name));
    }
  }
  for (auto it = props.begin(); it != props.end(); ++it) {
    auto v = args.find(it.key());
    if (v == args.end()) continue;
    if (v->is_null()) {
      // Null is "not given"; for a required member of a type that is no answer.
      bool required = false;
      for (const auto& r : schema.at("required")) required = required || r == it.key();
      // A required member whose schema names no type may be null, as null is then a value like
      // another. With type "integer" the message is "must be an integer, got null".
      if (required && it->contains("type")) {
        const std::string& type = it->at("type").get_ref<const std::string&>();
        wrong(it.key(), (type == "integer" || type == "array" ? "an " : "a ") + type, *v);
      }
      continue;
    }
    check_member(it.key(), *it, *v);
  }
}

// Keeps only the address, so the schema must outlive this object. The former pointer is saved,
// which lets scopes nest on one thread; they must end in reverse order, on the thread that began
// them.
CheckedSchema::CheckedSchema(const json::Value& schema) : previous_(checked_schema) { checked_schema = &schema; }
CheckedSchema::~CheckedSchema() { checked_schema = previous_; }

// For 250 ASCII bytes the first 200 are quoted and "... (50 more bytes)" follows. If byte 200
// continues a two-byte character that began at 199, the cut moves back to 199 and the count
// becomes 51.
std::string quoted_text(std::string_view s) {
  constexpr text::Quoting how{text::Letters::None, text::Hidden::AsciiControls};
  if (s.size() <= kQuotedBytes) return text::quoted(s, how);
  // Cut before a continuation byte, so the prefix ends on a whole character.
  size_t cut = kQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} more bytes)", text::quoted(s.substr(0, cut), how), s.size() - cut);
}

// Integers and fractions share the word "number", which is why check_integer prints the value
// itself when it refuses one of them.
std::string_view type_word(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// The view points into args and must not outlive it.
std::optional<std::string_view> arg_str(const json::Value& args, std::string_view name) {
  const json::Value* v = given(args, name);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong(name, "a string", *v);
  return std::string_view(v->get_ref<const std::string&>());
}

// Uses member instead of given, so null is reported as a wrong type and only a truly absent member
// as required. The view returned points into args.
std::string_view arg_required(const json::Value& args, std::string_view name) {
  const json::Value* v = member(args, name);
  if (!v) fail_rpc(fmt::format("\"{}\" is required", name));
  if (!v->is_string()) wrong(name, "a string", *v);
  return v->get_ref<const std::string&>();
}

std::optional<bool> arg_bool(const json::Value& args, std::string_view name) {
  const json::Value* v = given(args, name);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrong(name, "a boolean", *v);
  return v->get<bool>();
}

// Returns the number without looking at bounds; minimum and maximum are enforced only by
// check_arguments.
std::optional<uint64_t> arg_uint(const json::Value& args, std::string_view name) {
  const json::Value* v = given(args, name);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrong(name, "an integer", *v);
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  fail_rpc(fmt::format("\"{}\" must be a non-negative integer, got {}", name, json::compact(*v)));
}

// An empty array or a blank string gives an empty list, which is distinct from nullopt for a
// member not given.
std::optional<std::vector<std::string>> arg_ids(const json::Value& args) {
  const json::Value* v = given(args, "ids");
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_array()) {
    for (const auto& item : *v) {
      if (!item.is_string()) fail_rpc(fmt::format("\"ids\" must hold strings, got {}", type_word(item)));
      // Array items are kept exactly as sent; trimming and dropping of blanks apply only to the
      // comma-separated form.
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  if (!v->is_string()) wrong("ids", "an array of ids", *v);
  const std::string& s = v->get_ref<const std::string&>();
  size_t from = 0;
  // The bound is <= so that the piece after the last comma is visited too; setting comma to the
  // size then moves from past the end and stops the loop. "a, b,,c" yields a, b and c.
  while (from <= s.size()) {
    size_t comma = s.find(',', from);
    if (comma == std::string::npos) comma = s.size();
    std::string piece = s.substr(from, comma - from);
    size_t a = piece.find_first_not_of(" \t\r\n"), b = piece.find_last_not_of(" \t\r\n");
    if (a != std::string::npos) out.push_back(piece.substr(a, b - a + 1));
    from = comma + 1;
  }
  return out;
}

// Returns quietly when no if_match is given or it equals the current hash, so a handler has to
// call it before it changes the file.
void arg_if_match(const json::Value& args, const Vault& vault, std::string_view vault_path) {
  const json::Value* v = given(args, "if_match");
  if (!v) return;
  if (!v->is_string()) wrong("if_match", "a string", *v);
  const std::string abs = vault.abs_path(vault_path);
  struct stat st;
  // A file whose status cannot be read counts as having an empty hash, so a caller holding the
  // hash of a file since deleted gets Changed and not a read error.
  const std::string current = platform::fs::status(abs, st) == 0 ? write::hash_file(abs) : std::string();
  if (v->get_ref<const std::string&>() != current) throw Error::changed(vault_path, current);
}

void value_required() { fail_rpc("\"value\" is required"); }
void at_required() { fail_rpc("\"at\" is required and is 1-based"); }

namespace calendar {

using norv::calendar::Source;

// Null or absent gives the default list, but an empty array or a blank string gives an empty one.
// The order sent is kept, and a repeated name is repeated in the result.
std::vector<Source> sources(const json::Value& args) {
  const json::Value* v = given(args, "sources");
  if (!v) return norv::calendar::kDefaultSources;
  std::vector<std::string> pieces;
  if (v->is_array()) {
    for (const auto& item : *v) {
      if (!item.is_string()) fail_rpc(fmt::format("\"sources\" must hold strings, got {}", type_word(item)));
      pieces.push_back(item.get<std::string>());
    }
  } else if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    size_t from = 0;
    while (from <= s.size()) {
      size_t comma = s.find(',', from);
      if (comma == std::string::npos) comma = s.size();
      std::string piece = s.substr(from, comma - from);
      // Blank pieces are dropped for the string form only; a blank array item is kept and fails
      // below as an unknown name. The piece stays untrimmed here because the matching loop trims.
      if (piece.find_first_not_of(" \t\r\n\f\v") != std::string::npos) pieces.push_back(piece);
      from = comma + 1;
    }
  } else {
    wrong("sources", "an array of names", *v);
  }
  static constexpr std::pair<std::string_view, Source> kNames[] = {{"events", Source::events},
                                                                     {"tasks", Source::tasks},
                                                                     {"daily", Source::daily},
                                                                     {"notes", Source::notes},
                                                                     {"mentions", Source::mentions}};
  std::vector<Source> out;
  for (const std::string& piece : pieces) {
    size_t a = piece.find_first_not_of(" \t\r\n\f\v"), b = piece.find_last_not_of(" \t\r\n\f\v");
    // The view refers to piece, which lives in pieces for the whole loop, so no copy is needed.
    // From " tasks " it takes "tasks".
    std::string_view name = a == std::string::npos ? std::string_view() : std::string_view(piece).substr(a, b - a + 1);
    bool found = false;
    for (const auto& [n, s] : kNames)
      if (text::ascii_iequal(name, n)) {
        out.push_back(s);
        found = true;
        break;
      }
    // One unknown name fails the whole call, even after others matched, and the message quotes the
    // piece with its surrounding spaces.
    if (!found)
      fail_rpc(Error::invalid("sources", quoted_text(piece) + " is not one of events, tasks, daily, notes, mentions").message());
  }
  return out;
}

}  // namespace calendar

}  // namespace norv::cli::mcp
