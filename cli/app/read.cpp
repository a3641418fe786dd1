// Reading command values out of a parsed command tree (see read.hpp).
#include "cli/app/read.hpp"

#include "cli/app/grammar.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace norv::cli::app {

namespace {

// Turns an id into the spelling CLI11 keeps in get_lnames(), which has no leading dashes:
// "dry_run" becomes "dry-run".
std::string long_name(std::string_view id) {
  std::string s(id);
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

// Returns null when nothing matches, which arg_by_id turns into an error. Declared ids get a whole
// pass of their own first, so an id set through with_id wins even if an earlier option has the
// same long name.
const CLI::Option* find_arg(const CLI::App& cmd, std::string_view id) {
  const std::string lname = long_name(id);
  for (const CLI::Option* o : cmd.get_options())
    if (auto declared = declared_id(*o); declared && *declared == id) return o;
  for (const CLI::Option* o : cmd.get_options()) {
    // A positional is compared with the id as written, underscores kept; only long names use the
    // hyphenated form.
    if (o->get_positional() && o->get_lnames().empty() && o->get_name() == id) return o;
    for (const auto& n : o->get_lnames())
      if (n == lname) return o;
  }
  return nullptr;
}

// Given values, else the default as one value, else nothing.
std::vector<std::string> values_of(const CLI::Option& o) {
  if (o.count() > 0) return o.results();
  if (has_default(o)) return {o.get_default_str()};
  return {};
}

// The last value wins when there are several. A declared empty default still counts as a value, so
// the result is then an empty text and not nullopt.
std::optional<std::string> single(const CLI::App& cmd, std::string_view id) {
  auto v = values_of(arg_by_id(cmd, id));
  if (v.empty()) return std::nullopt;
  return v.back();
}

// The whole text must convert, otherwise std::logic_error is thrown.
template <class T>
T to_number(const std::string& s, std::string_view id) {
  T out{};
  if constexpr (std::is_floating_point_v<T>) {
    char* end = nullptr;
    out = static_cast<T>(std::strtod(s.c_str(), &end));
    // For an empty text strtod leaves `end` at the start, which is also the end, so the position
    // test alone would accept it as 0.
    if (s.empty() || end != s.c_str() + s.size())
      throw std::logic_error("value of " + std::string(id) + " read under the wrong type");
  } else {
    std::string_view v(s);
    // std::from_chars rejects a leading "+", so "+5" is cut to "5" here. Signed types keep the
    // sign and fail on it.
    if (std::is_unsigned_v<T> && !v.empty() && v.front() == '+') v.remove_prefix(1);
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // from_chars stops without an error at the "x" of "12x"; only comparing `p` with the end
    // catches that.
    if (v.empty() || ec != std::errc() || p != v.data() + v.size())
      throw std::logic_error("value of " + std::string(id) + " read under the wrong type");
  }
  return out;
}

// A declared default goes through the same conversion as a typed value.
template <class T>
std::optional<T> opt_number(const CLI::App& cmd, std::string_view id) {
  auto s = single(cmd, id);
  if (!s) return std::nullopt;
  return to_number<T>(*s, id);
}

template <class T>
T req_number(const CLI::App& cmd, std::string_view id) {
  auto v = opt_number<T>(cmd, id);
  if (!v) throw missing_argument(id);
  return *v;
}

}  // namespace

// These three functions only build the error; the caller has to throw it.
ArgsReadError missing_subcommand() { return ArgsReadError("a subcommand is required but one was not provided"); }
ArgsReadError unrecognized_subcommand(std::string_view name) {
  return ArgsReadError("the subcommand '" + std::string(name) + "' wasn't recognized");
}
ArgsReadError missing_argument(std::string_view id) {
  return ArgsReadError("the following required argument was not provided: " + std::string(id));
}

// Throws only when the command declares no such argument. One that is declared but was not typed
// is returned with count() 0, so callers check that themselves.
const CLI::Option& arg_by_id(const CLI::App& cmd, std::string_view id) {
  const CLI::Option* o = find_arg(cmd, id);
  if (!o) throw missing_argument(id);
  return *o;
}

bool read_flag(const CLI::App& cmd, std::string_view id) { return arg_by_id(cmd, id).count() > 0; }

std::string read_text(const CLI::App& cmd, std::string_view id) {
  auto v = single(cmd, id);
  if (!v) throw missing_argument(id);
  return *v;
}

std::optional<std::string> read_opt_text(const CLI::App& cmd, std::string_view id) { return single(cmd, id); }

// Unlike read_text, this ignores a declared default: an absent argument gives an empty list.
std::vector<std::string> read_list(const CLI::App& cmd, std::string_view id) {
  const auto& o = arg_by_id(cmd, id);
  return o.count() > 0 ? o.results() : std::vector<std::string>{};
}

std::optional<std::vector<std::string>> read_opt_list(const CLI::App& cmd, std::string_view id) {
  const auto& o = arg_by_id(cmd, id);
  if (o.count() == 0) return std::nullopt;
  return o.results();
}

uint64_t read_u64(const CLI::App& cmd, std::string_view id) { return req_number<uint64_t>(cmd, id); }
std::optional<uint64_t> read_opt_u64(const CLI::App& cmd, std::string_view id) {
  return opt_number<uint64_t>(cmd, id);
}
// The result type sets the range: "4294967296" overflows uint32_t in from_chars and ends in
// std::logic_error.
uint32_t read_u32(const CLI::App& cmd, std::string_view id) { return req_number<uint32_t>(cmd, id); }
std::optional<uint32_t> read_opt_u32(const CLI::App& cmd, std::string_view id) {
  return opt_number<uint32_t>(cmd, id);
}
int64_t read_i64(const CLI::App& cmd, std::string_view id) { return req_number<int64_t>(cmd, id); }
std::optional<int64_t> read_opt_i64(const CLI::App& cmd, std::string_view id) {
  return opt_number<int64_t>(cmd, id);
}
double read_f64(const CLI::App& cmd, std::string_view id) { return req_number<double>(cmd, id); }
std::optional<double> read_opt_f64(const CLI::App& cmd, std::string_view id) { return opt_number<double>(cmd, id); }

// Without a filter, get_subcommands() lists the subcommands that were parsed, not all those
// declared.
const CLI::App& chosen_subcommand(const CLI::App& group) {
  auto subs = group.get_subcommands();
  if (subs.empty()) throw missing_subcommand();
  return *subs.front();
}

}  // namespace norv::cli::app
