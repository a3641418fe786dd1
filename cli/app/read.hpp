// Reading command values out of a parsed command tree. Every builder's reader takes its values
// by argument id through these helpers, so a grammar that lacks an argument a reader expects
// fails the same way everywhere (a ArgsReadError, reported like a usage error).
#pragma once

#include <CLI/CLI.hpp>

#include "cli/app/lists.hpp"

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norv::cli::app {

// A command line the grammar accepted but a reader could not turn into values; its message is
// the complete error text (without the "error: " prefix and usage line the reporter adds).
struct ArgsReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The three reading errors.
ArgsReadError missing_subcommand();
ArgsReadError unrecognized_subcommand(std::string_view name);
ArgsReadError missing_argument(std::string_view id);

// The argument with this id: the positional named `id`, or the option "--id" with each "_" as "-".
// Throws the missing-argument ArgsReadError when the command has no such argument.
const CLI::Option& arg_by_id(const CLI::App& cmd, std::string_view id);


// A flag: true when given.
bool read_flag(const CLI::App& cmd, std::string_view id);

// A required or defaulted value: the given value, else the declared default, else the
// missing-argument ArgsReadError.
std::string read_text(const CLI::App& cmd, std::string_view id);

// An optional value: the given value, else the declared default when there is one, else none.
std::optional<std::string> read_opt_text(const CLI::App& cmd, std::string_view id);

// Every value of a repeatable argument (split at its delimiter), in command-line order.
std::vector<std::string> read_list(const CLI::App& cmd, std::string_view id);

// None when the argument never occurred, else its list.
std::optional<std::vector<std::string>> read_opt_list(const CLI::App& cmd, std::string_view id);

// Numbers. The grammar's validators have already checked the form, so a failed conversion here
// is a programming error and throws std::logic_error.
uint64_t read_u64(const CLI::App& cmd, std::string_view id);
std::optional<uint64_t> read_opt_u64(const CLI::App& cmd, std::string_view id);
std::optional<uint32_t> read_opt_u32(const CLI::App& cmd, std::string_view id);
std::optional<int64_t> read_opt_i64(const CLI::App& cmd, std::string_view id);
int64_t read_i64(const CLI::App& cmd, std::string_view id);
uint32_t read_u32(const CLI::App& cmd, std::string_view id);
std::optional<double> read_opt_f64(const CLI::App& cmd, std::string_view id);
double read_f64(const CLI::App& cmd, std::string_view id);

// A value-list member; the grammar's list check makes a failed match a programming error.
template <class E>
std::optional<E> read_opt_enum(const CLI::App& cmd, std::string_view id) {
  auto t = read_opt_text(cmd, id);
  if (!t) return std::nullopt;
  auto e = read_value<E>(*t);
  if (!e) throw std::logic_error("value of " + std::string(id) + " read under the wrong type");
  return e;
}

template <class E>
E read_enum(const CLI::App& cmd, std::string_view id) {
  auto e = read_opt_enum<E>(cmd, id);
  if (!e) throw missing_argument(id);
  return *e;
}

template <class E>
std::optional<std::vector<E>> read_opt_enum_list(const CLI::App& cmd, std::string_view id) {
  auto l = read_opt_list(cmd, id);
  if (!l) return std::nullopt;
  std::vector<E> out;
  for (auto& t : *l) {
    auto e = read_value<E>(t);
    if (!e) throw std::logic_error("value of " + std::string(id) + " read under the wrong type");
    out.push_back(*e);
  }
  return out;
}

// The subcommand chosen under a group; the missing-subcommand ArgsReadError when none was.
const CLI::App& chosen_subcommand(const CLI::App& group);

// ---- readers as tables ----
// A command value is read as a table of its members, each by id and by the member's type, so a
// reader lists what it takes instead of spelling out one call per member.

template <class> inline constexpr bool is_optional_v = false;
template <class T> inline constexpr bool is_optional_v<std::optional<T>> = true;

// One member by its type: text, flag, list, number or value-list member, each optional or not.
template <class M>
void read_member(const CLI::App& cmd, std::string_view id, M& out) {
  if constexpr (std::is_same_v<M, std::string>) out = read_text(cmd, id);
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) out = read_opt_text(cmd, id);
  else if constexpr (std::is_same_v<M, bool>) out = read_flag(cmd, id);
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) out = read_list(cmd, id);
  else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>) out = read_opt_list(cmd, id);
  else if constexpr (std::is_same_v<M, uint64_t>) out = read_u64(cmd, id);
  else if constexpr (std::is_same_v<M, std::optional<uint64_t>>) out = read_opt_u64(cmd, id);
  else if constexpr (std::is_same_v<M, uint32_t>) out = read_u32(cmd, id);
  else if constexpr (std::is_same_v<M, std::optional<uint32_t>>) out = read_opt_u32(cmd, id);
  else if constexpr (std::is_same_v<M, int64_t>) out = read_i64(cmd, id);
  else if constexpr (std::is_same_v<M, std::optional<int64_t>>) out = read_opt_i64(cmd, id);
  else if constexpr (std::is_same_v<M, double>) out = read_f64(cmd, id);
  else if constexpr (std::is_same_v<M, std::optional<double>>) out = read_opt_f64(cmd, id);
  else if constexpr (std::is_enum_v<M>) out = read_enum<M>(cmd, id);
  else if constexpr (is_optional_v<M> && std::is_enum_v<typename M::value_type>)
    out = read_opt_enum<typename M::value_type>(cmd, id);
  else static_assert(sizeof(M) == 0, "no reader for this member type");
}

// A table entry: the member `member` of A from the argument `id`.
template <class A, class M>
auto field(std::string_view id, M A::*member) {
  return [id, member](A& a, const CLI::App& cmd) { read_member(cmd, id, a.*member); };
}

// The same with a reader of its own, for member types only some trees know: `read(cmd, id)`.
template <class A, class M, class R>
auto field(std::string_view id, M A::*member, R read) {
  return [id, member, read](A& a, const CLI::App& cmd) { a.*member = read(cmd, id); };
}

// The reader of A that fills its members entry by entry, in table order (so the first missing
// argument is the one reported). An entry is a `field` or any callable taking (A&, cmd).
template <class A, class... F>
auto fields(F... entries) {
  return [=](const CLI::App& cmd) {
    A a{};
    (entries(a, cmd), ...);
    return a;
  };
}

// What a subcommand's reader gives: the alternative held in `Command::sub`, or the command
// itself when it is the variant.
template <class Command>
struct chosen_value {
  using type = Command;
};
template <class Command>
  requires requires(Command c) { c.sub; }
struct chosen_value<Command> {
  using type = decltype(Command::sub);
};

// A group's subcommands by name, each with the reader of its value.
template <class Command>
struct Subcommand {
  std::string_view name;
  std::function<typename chosen_value<Command>::type(const CLI::App&)> read;
};

// The value of the chosen subcommand; the unrecognized-subcommand ArgsReadError for a name not in the table.
template <class Command>
Command read_chosen(const CLI::App& group, std::initializer_list<Subcommand<Command>> table) {
  const CLI::App& m = chosen_subcommand(group);
  const std::string& name = m.get_name();
  for (const auto& s : table)
    if (name == s.name) return Command{s.read(m)};
  throw unrecognized_subcommand(name);
}

}  // namespace norv::cli::app
