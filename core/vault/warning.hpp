// Warning-level diagnostic events of the vault's writes. Nothing receives them unless a sink is
// installed (tests and embedders do); the program installs none, so they print nothing.
#pragma once

#include <functional>
#include <string>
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

}  // namespace norv::vault
