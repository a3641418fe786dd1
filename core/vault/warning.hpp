// Warning-level diagnostic events of the vault's writes. Nothing receives them unless a sink is
// installed (tests and embedders do); the program installs none, so they print nothing. A write
// that succeeded while the index could not follow is also told to the person running the command,
// through the index's message sink (core/index/notice.hpp).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::vault {

struct WarningEvent {
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};
using WarningSink = std::function<void(const WarningEvent&)>;
// Installs the process-wide sink (an empty function removes it); returns the previous one.
WarningSink set_warning_sink(WarningSink sink);
void emit_warning(const WarningEvent& ev);

// Tells the user that `doing` ("writing notes/a.md") changed the files while the index could not
// be updated, and why. The caller has marked the index stale where it could: the next command
// that can write the index catches up, as `norv index` does.
void warn_index_behind(std::string_view doing, std::string_view cause);
// The same for a failure the caller handed to Vault::index_behind: a damaged index was set aside
// there, and the next command that reads the index builds it anew, which the line says instead.
void warn_index_behind(std::string_view doing, const std::exception& e);

}  // namespace norv::vault
