// The readers of tool arguments, each failing the call with a JSON-RPC error that names the argument,
// and the calendar's sources read from them.
#include "cli/mcp/args.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "cli/mcp/cap.hpp"
#include "core/error.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/write/hash.hpp"

namespace norv::cli::mcp {

namespace {

const json::Value* member(const json::Value& args, std::string_view name) {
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

}  // namespace

std::string quoted_text(std::string_view s) {
  return text::quoted(s, {text::Letters::None, text::Hidden::AsciiControls});
}

std::string_view type_word(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

std::optional<std::string_view> arg_str(const json::Value& args, std::string_view name) {
  const json::Value* v = given(args, name);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong(name, "a string", *v);
  return std::string_view(v->get_ref<const std::string&>());
}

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

std::optional<uint64_t> arg_uint(const json::Value& args, std::string_view name) {
  const json::Value* v = given(args, name);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrong(name, "an integer", *v);
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  fail_rpc(fmt::format("\"{}\" must be a non-negative integer, got {}", name, json::compact(*v)));
}

std::optional<std::vector<std::string>> arg_ids(const json::Value& args) {
  const json::Value* v = given(args, "ids");
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_array()) {
    for (const auto& item : *v) {
      if (!item.is_string()) fail_rpc(fmt::format("\"ids\" must hold strings, got {}", type_word(item)));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  if (!v->is_string()) wrong("ids", "an array of ids", *v);
  const std::string& s = v->get_ref<const std::string&>();
  size_t from = 0;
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

void arg_if_match(const json::Value& args, const Vault& vault, std::string_view vault_path) {
  const json::Value* v = given(args, "if_match");
  if (!v) return;
  if (!v->is_string()) wrong("if_match", "a string", *v);
  const std::string abs = vault.abs_path(vault_path);
  struct stat st;
  const std::string current = ::stat(abs.c_str(), &st) == 0 ? write::hash_file(abs) : std::string();
  if (v->get_ref<const std::string&>() != current) throw Error::changed(vault_path, current);
}

void value_required() { fail_rpc("\"value\" is required"); }
void at_required() { fail_rpc("\"at\" is required and is 1-based"); }

namespace calendar {

using norv::calendar::Source;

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
    std::string_view name = a == std::string::npos ? std::string_view() : std::string_view(piece).substr(a, b - a + 1);
    bool found = false;
    for (const auto& [n, s] : kNames)
      if (text::ascii_iequal(name, n)) {
        out.push_back(s);
        found = true;
        break;
      }
    if (!found)
      fail_rpc(Error::invalid("sources", quoted_text(piece) + " is not one of events, tasks, daily, notes, mentions").message());
  }
  return out;
}

}  // namespace calendar

}  // namespace norv::cli::mcp
