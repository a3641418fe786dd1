// Builders and value checks shared by the auth, sync, spaces and publish trees: every option
// takes one value at most once, and typed values are checked by the parser so readers cannot fail.
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

#include <boost/uuid/string_generator.hpp>

#include <charconv>
#include <limits>

namespace norv::cli::app::svc {

namespace {

std::optional<Uuid> parse_uuid(const std::string& s) {
  try {
    return boost::uuids::string_generator()(s);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decimal digits with an optional "+": a "-", a base prefix or white space is refused.
template <class T>
bool parse_unsigned(std::string_view s, T& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

template <class T>
CLI::Option* unsigned_value(CLI::Option* o) {
  o->check(CLI::Validator(
      [](std::string& s) -> std::string {
        T v{};
        if (parse_unsigned(s, v)) return {};
        return "'" + s + "' is not a whole number from 0 to " + std::to_string(std::numeric_limits<T>::max());
      },
      ""));
  return o;
}

}  // namespace

std::string text(std::initializer_list<std::string_view> paragraphs) {
  std::string out;
  for (auto p : paragraphs) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

CLI::App* command(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* c = parent.add_subcommand(name, description);
  c->footer("");  // the root's footer is not a subcommand's
  return c;
}

CLI::App* group(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* g = command(parent, name, description);
  g->require_subcommand(1);
  return g;
}

CLI::Option* option(CLI::App& cmd, const std::string& name, const std::string& value_name, const std::string& help) {
  CLI::Option* o = cmd.add_option(name, CLI::callback_t{}, help);
  o->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return o;
}

CLI::Option* flag(CLI::App& cmd, const std::string& name, const std::string& help) {
  CLI::Option* o = cmd.add_flag(name, help);
  o->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
  return o;
}

CLI::Option* positional(CLI::App& cmd, const std::string& id, const std::string& value_name,
                        const std::string& help) {
  CLI::Option* o = cmd.add_option(id, CLI::callback_t{}, help);
  o->type_name(value_name)->expected(1)->required();
  return o;
}

CLI::Option* uuid_value(CLI::Option* o) {
  o->check(CLI::Validator(
      [](std::string& s) -> std::string {
        if (parse_uuid(s)) return {};
        return "'" + s + "' is not a UUID";
      },
      ""));
  return o;
}

CLI::Option* u32_value(CLI::Option* o) { return unsigned_value<uint32_t>(o); }
CLI::Option* u64_value(CLI::Option* o) { return unsigned_value<uint64_t>(o); }

std::optional<Path> read_opt_path(const CLI::App& cmd, std::string_view id) {
  auto s = read_opt_text(cmd, id);
  if (!s) return std::nullopt;
  return Path(*s);
}

std::optional<Uuid> read_opt_uuid(const CLI::App& cmd, std::string_view id) {
  auto s = read_opt_text(cmd, id);
  if (!s) return std::nullopt;
  auto u = parse_uuid(*s);
  if (!u) throw std::logic_error("value of " + std::string(id) + " read under the wrong type");
  return u;
}

Uuid read_uuid(const CLI::App& cmd, std::string_view id) {
  auto u = read_opt_uuid(cmd, id);
  if (!u) throw missing_argument(id);
  return *u;
}

}  // namespace norv::cli::app::svc
