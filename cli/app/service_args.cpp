// Helpers shared by the auth, sync, spaces and publish trees. The grammar's own checks (value
// kinds, UUID shape) run before these readers, so a failed conversion here is a programming error.
#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

#include <stdexcept>

namespace norv::cli::app::svc {

std::string text(std::initializer_list<std::string_view> paragraphs) {
  std::string out;
  for (auto p : paragraphs) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

CLI::Option* add_path(CLI::App& cmd, const std::string& id, const std::string& value_name, const std::string& help) {
  return kind_path(add_value(cmd, id, value_name, help));
}

std::optional<Path> read_opt_path(const CLI::App& cmd, std::string_view id) {
  auto s = read_opt_text(cmd, id);
  if (!s) return std::nullopt;
  return Path(*s);
}

std::optional<Uuid> read_opt_uuid(const CLI::App& cmd, std::string_view id) {
  auto s = read_opt_text(cmd, id);
  if (!s) return std::nullopt;
  try {
    return Uuid::parse(*s);
  } catch (const norv::uuid::UuidParseError&) {
    throw std::logic_error("value of " + std::string(id) + " read under the wrong type");
  }
}

Uuid read_uuid(const CLI::App& cmd, std::string_view id) {
  auto u = read_opt_uuid(cmd, id);
  if (!u) throw missing_argument(id);
  return *u;
}

}  // namespace norv::cli::app::svc
